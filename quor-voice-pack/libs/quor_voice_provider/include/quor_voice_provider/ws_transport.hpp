#pragma once

// The WebSocket client as the providers see it: the plain types of the network transport, and
// its failures as provider errors.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/ws_transport.hpp"
#include "quor_voice_provider/deadlines.hpp"
#include "quor_voice_provider/traits.hpp"

namespace quor::voice {

using orvane::net::WsClientRequest;
using orvane::net::WsClosed;
using orvane::net::WsConnectionCore;
using orvane::net::WsDropped;
using orvane::net::WsHandshakeResponse;
using orvane::net::WsHeader;
using orvane::net::WsIncoming;
using orvane::net::WsMessage;
using orvane::net::WsProxyHop;
using orvane::net::WsReceiveHalf;
using orvane::net::WsSendHalf;
using orvane::net::WsStream;

// Builds a request from a "ws" or "wss" URL. The error is the parse error's text.
std::expected<WsClientRequest, std::string> make_ws_client_request(std::string_view url);

// TCP (through the proxy hop when given), TLS for "wss" with SNI and host name verification,
// then the client handshake; all within `deadline`. Errors are connection errors carrying the
// texts of the proxy steps, or the client's own error text.
asio::awaitable<std::expected<std::pair<WsStream, WsHandshakeResponse>, ProviderError>> open_websocket_transport(
    WsClientRequest request, std::optional<WsProxyHop> proxy, std::chrono::milliseconds deadline = kConnectDeadline);

}  // namespace quor::voice
