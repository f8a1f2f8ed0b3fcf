#pragma once

// Opening the providers' WebSocket connections, and the proxy rules every provider follows: the
// "proxy" setting, the proxy environment variables, NO_PROXY, and the HTTP CONNECT tunnel.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quor_voice_provider/http_client.hpp"
#include "quor_voice_provider/traits.hpp"
#include "quor_voice_provider/ws_transport.hpp"

namespace quor::voice {

struct ProxySetting {
    enum class Kind : std::uint8_t { disabled, system, explicit_url } kind = Kind::disabled;
    std::string text;  // the trimmed text, for explicit_url
};

ProxySetting parse_proxy_setting(const std::optional<std::string>& setting);

// Reads one environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
// The process environment.
EnvLookup process_environment();

// The proxy text the environment gives for a URL scheme, trimmed; the first set variable decides.
std::optional<std::string> proxy_from_environment(std::string_view scheme, const EnvLookup& env);

// Whether NO_PROXY (or no_proxy) exempts the host.
bool no_proxy_matches(std::string_view host, const EnvLookup& env);

// An "http" proxy, as written in its URL; user name and password undecoded.
struct ProxyUrl {
    std::string host;
    std::optional<std::uint16_t> port;
    std::string user;
    std::optional<std::string> password;
};

// None means a direct connection.
std::expected<std::optional<ProxyUrl>, ProviderError> resolve_websocket_proxy(std::string_view target_url,
                                                                              const std::optional<std::string>& setting,
                                                                              const EnvLookup& env);

// The proxy text with any user name and password masked, for error texts and logs.
std::string redact_proxy_text(std::string_view text);

// "CONNECT host:port HTTP/1.1", Host, Connection: close, and Basic credentials when the proxy
// URL names a user.
std::string build_connect_head(std::string_view authority, const ProxyUrl& proxy);

// Judges the proxy's reply head (at most 8192 bytes): the tunnel is open when its first line
// holds " 200 ".
std::expected<void, ProviderError> check_connect_reply(std::string_view reply);

asio::awaitable<std::expected<std::pair<WsStream, WsHandshakeResponse>, ProviderError>> connect_websocket_with_response(
    WsClientRequest request, std::string target_url, std::optional<std::string> setting,
    EnvLookup env = process_environment());

asio::awaitable<std::expected<WsStream, ProviderError>> connect_websocket(WsClientRequest request,
                                                                          std::string target_url,
                                                                          std::optional<std::string> setting,
                                                                          EnvLookup env = process_environment());

asio::awaitable<std::expected<WsStream, ProviderError>> connect_websocket_bearer(std::string target_url,
                                                                                 std::string token,
                                                                                 std::optional<std::string> setting,
                                                                                 EnvLookup env = process_environment());

// An HTTP client builder whose proxy options follow the setting.
std::expected<HttpClientBuilder, ProviderError> build_proxied_http_client(const std::optional<std::string>& setting);

}  // namespace quor::voice
