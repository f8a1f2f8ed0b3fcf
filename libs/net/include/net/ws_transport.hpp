#pragma once

// The WebSocket client: plain types over a TCP/TLS/proxy transport whose Boost.Beast code stays
// inside this library. A connection is a sending half and a receiving half; the connection
// stays open until both are dropped, and dropping them without a close frame resets it.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/channel.hpp"
#include "net/transport_error.hpp"

namespace orvane::net {

namespace asio = boost::asio;

struct WsHeader {
    std::string name;
    std::string value;
};

// The target URI plus the header fields the opening handshake carries beside those of RFC 6455.
struct WsClientRequest {
    std::string uri;
    std::string scheme;  // "ws" or "wss"
    std::string host;    // as in the URI: lower-case name, or an IPv6 address in brackets
    std::uint16_t port = 0;
    std::string target;  // path and query, "/" when empty
    std::vector<WsHeader> headers;
};

struct WsHandshakeResponse {
    unsigned status = 0;
    std::string reason;
    std::vector<WsHeader> headers;
};

struct WsMessage {
    enum class Kind : std::uint8_t { text, binary } kind = Kind::binary;
    std::string data;
};
// The peer sent a close frame (the closing handshake was answered).
struct WsClosed {
    std::uint16_t code = 0;
    std::string reason;
};
// The connection ended without a close frame: a reset, end of stream or receive error.
struct WsDropped {
    std::string error;
};
using WsIncoming = std::variant<WsMessage, WsClosed, WsDropped>;

class WsConnectionCore;

// The close code of a normal closure (RFC 6455, 7.4.1).
inline constexpr std::uint16_t kWsNormalClosure = 1000;

// The sending half. One write at a time.
class WsSendHalf {
public:
    explicit WsSendHalf(std::shared_ptr<WsConnectionCore> core) : core_(std::move(core)) {}
    asio::awaitable<std::expected<void, std::string>> send(WsMessage message);
    asio::awaitable<std::expected<void, std::string>> send_binary(std::string data);
    // A close frame with `code` (normal closure unless told). Completes once the frame is on its
    // way, without waiting for the peer's answer: the closing handshake finishes on the
    // connection's own (bounded), and the halves may be dropped meanwhile without cutting it.
    asio::awaitable<std::expected<void, std::string>> close(std::uint16_t code = kWsNormalClosure);

private:
    std::shared_ptr<WsConnectionCore> core_;
};

// The receiving half: messages in arrival order, then one WsClosed or WsDropped, then `closed`.
// Pings are answered by the transport and never appear here.
class WsReceiveHalf {
public:
    WsReceiveHalf(orvane::async::Receiver<WsIncoming> incoming, std::shared_ptr<WsConnectionCore> core)
        : incoming_(std::move(incoming)), core_(std::move(core)) {}
    orvane::async::Receiver<WsIncoming>& incoming() { return incoming_; }

private:
    orvane::async::Receiver<WsIncoming> incoming_;
    std::shared_ptr<WsConnectionCore> core_;
};

struct WsStream {
    WsSendHalf sender;
    WsReceiveHalf receiver;
};

// Where the transport connects: directly, or through an HTTP proxy with a CONNECT head.
struct WsProxyHop {
    std::string host;
    std::uint16_t port = 80;
    std::string connect_head;  // the whole CONNECT request head
    // Judges the proxy's reply head (at most 8192 bytes); the error text becomes the connection
    // error.
    std::function<std::expected<void, std::string>(std::string_view reply_head)> accept_reply;
};

// Every write on a connection: a peer that stops reading fails the write (and the connection)
// instead of holding its writer for ever.
inline constexpr std::chrono::milliseconds kWsWriteDeadline{10'000};

// Looks up a host name: calls `done` once, from any thread, with the addresses (text form) or an
// error text. The system's resolver unless a test brings its own.
using HostResolver = std::function<void(
    std::string host, std::function<void(std::expected<std::vector<std::string>, std::string>)> done)>;

// Name lookup, TCP (through the proxy hop when given), TLS for "wss" with SNI and host name
// verification, then the client handshake; all within `deadline`. A lookup that does not answer
// in time is left behind. Errors are connection errors carrying the texts of the proxy steps, or
// the client's own error text.
asio::awaitable<std::expected<std::pair<WsStream, WsHandshakeResponse>, TransportError>> open_websocket(
    WsClientRequest request, std::optional<WsProxyHop> proxy, std::chrono::milliseconds deadline,
    HostResolver resolver = {});

}  // namespace orvane::net
