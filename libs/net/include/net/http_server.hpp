#pragma once

// The loopback HTTP/1.1 server: plain types over a listener whose Boost.Beast code stays inside
// this library (src/http_server.cpp). It listens on 127.0.0.1 only and knows nothing of what it
// serves: a service checks each request head before any of its body is read, then answers the
// whole request with a response or with a stream of text chunks (server-sent events).
//
// Every read and write has a deadline: the head must arrive within `head_deadline`, a kept-alive
// connection waits at most `idle_deadline` for its next request, and bodies and writes have
// `io_deadline`. A body longer than `max_body` is refused while it is read (nothing past the
// limit is buffered). At most `max_connections` connections are open at once; one more is closed
// as soon as it is accepted. A peer that `admit_peer` refuses is closed before any byte is read.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::net {

namespace asio = boost::asio;

struct HttpField {
    std::string name;  // lower case in a request head
    std::string value;
    friend bool operator==(const HttpField&, const HttpField&) = default;
};

struct HttpRequestHead {
    std::string method;  // as sent: "GET", "POST", "TRACE", ...
    std::string target;  // path and query as sent
    std::vector<HttpField> fields;
    // The value of the first field named `lower_name`, if any.
    std::optional<std::string_view> field(std::string_view lower_name) const;
    // How many fields carry that name.
    std::size_t field_count(std::string_view lower_name) const;
};

struct HttpServerRequest {
    HttpRequestHead head;
    std::string body;
    // Completes when the peer hangs up while the request is being handled (and never once it has
    // sent anything more first, such as its next request). A handler that races its work against
    // it ends that work when its caller goes; the others run to their end. Empty where no peer is.
    std::function<asio::awaitable<void>()> peer_gone;
};

struct HttpServerResponse {
    unsigned status = 200;
    std::vector<HttpField> fields;
    std::string body;
};

// Where a streaming answer writes: each `send` writes one chunk of text at once. False when the
// peer has gone (or stopped reading past the write deadline); the stream should then end.
class TextStreamSink {
public:
    virtual ~TextStreamSink() = default;
    virtual asio::awaitable<bool> send(std::string text) = 0;
};

// A response whose body is written piece by piece until `run` returns; the connection then closes.
struct TextStreamReply {
    unsigned status = 200;
    std::vector<HttpField> fields;
    std::function<asio::awaitable<void>(TextStreamSink&)> run;
};

using HttpReply = std::variant<HttpServerResponse, TextStreamReply>;

class HttpService {
public:
    virtual ~HttpService() = default;
    // Before the body is read. A response refuses the request; the connection closes once it is
    // written.
    virtual std::optional<HttpServerResponse> check_head(const HttpRequestHead& head) = 0;
    // The body could not be read (too long, malformed framing); `reason` says why. The connection
    // closes once the answer is written.
    virtual HttpServerResponse body_unreadable(const HttpRequestHead& head, std::string_view reason) = 0;
    // The whole request. It runs to its end even when the peer hangs up meanwhile, unless it races
    // itself against `request.peer_gone`.
    virtual asio::awaitable<HttpReply> handle(HttpServerRequest request) = 0;
};

struct HttpServerLimits {
    std::size_t max_body = 10 * 1024 * 1024;
    std::size_t max_head = 16 * 1024;
    std::chrono::milliseconds head_deadline{10'000};
    std::chrono::milliseconds idle_deadline{60'000};
    std::chrono::milliseconds io_deadline{30'000};
    std::size_t max_connections = 512;
};

// The server's view of one accepted peer: its address and port, and the server's own port on
// 127.0.0.1. Any 127.x.y.z reaches a loopback listener, and two peers on two such addresses may
// hold the same port at once: a peer is known by its address and port together.
struct LoopbackPeer {
    std::uint16_t server_port = 0;
    std::uint16_t peer_port = 0;
    std::uint32_t peer_address = 0;  // IPv4, host order: 0x7f000001 is 127.0.0.1
};

struct HttpServerHooks {
    // False closes the connection before anything is read. Empty admits every peer.
    std::function<bool(const LoopbackPeer&)> admit_peer;
    // A connection past `max_connections` was closed.
    std::function<void()> connection_refused;
};

// A listening socket on 127.0.0.1 and the connections it accepts.
class HttpServer {
public:
    // Binds 127.0.0.1:`port` (0: a port the system picks). The error is the system's text.
    static std::expected<std::shared_ptr<HttpServer>, std::string> bind_loopback(asio::any_io_executor executor,
                                                                                 std::uint16_t port);
    virtual ~HttpServer() = default;

    // The bound port, or the system's text when the socket cannot report its address.
    virtual std::expected<std::uint16_t, std::string> local_port() const = 0;

    // Accepts and serves connections until `stop`; each connection runs on a strand of its own.
    // Ends with the accept error that stopped it, or nothing after `stop`.
    virtual asio::awaitable<std::expected<void, std::string>> serve(std::shared_ptr<HttpService> service,
                                                                    HttpServerLimits limits, HttpServerHooks hooks) = 0;
    // Closes the listener; connections already open run to their end.
    virtual void stop() = 0;
    // Connections open now.
    virtual std::size_t open_connections() const = 0;
};

}  // namespace orvane::net
