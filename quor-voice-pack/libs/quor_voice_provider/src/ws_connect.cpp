/*
 * Turns a target URL, a proxy setting and an environment lookup into an open WebSocket, either
 * straight to the server or through an HTTP CONNECT proxy. The bearer variant builds the request
 * and its header, then hands over to connect_websocket and connect_websocket_with_response, which
 * settles the proxy question, checks the headers and opens the transport. The environment arrives
 * as a function argument, so the proxy rules depend on nothing but their inputs. Failures travel
 * as returned values, and where a whole proxy text is quoted in one, its credentials are masked
 * first. The last function applies the same proxy setting to an HTTP client.
 */
#include "quor_voice_provider/ws_connect.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "quor_voice_provider/text.hpp"

namespace quor::voice {
namespace {

// Upper limit on how much of a proxy reply is examined, and so on how much of it can end up in an
// error text.
constexpr std::size_t kMaxConnectReply = 8192;

// Expects a lower-case scheme, so callers lower it first. An unknown scheme gives nothing, which
// callers must handle unless they have already restricted the scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "ws" || scheme == "http") return 80;
    if (scheme == "wss" || scheme == "https") return 443;
    return std::nullopt;
}

// The whole text must be digits: "8080" gives 8080, while "80a" stops early and is refused, as is
// empty text. Parsing into a wider type lets "70000" be read and then rejected by the range test
// instead of being cut down to 16 bits.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The host as a URL serialises it: lower-case name, IPv6 literal in brackets.
std::string serialized_host(const boost::urls::url_view& url) { return ascii_lower(url.encoded_host()); }

// A value that is not valid UTF-8 counts as unset, so callers move on to the next variable name
// instead of failing.
std::optional<std::string> valid_env(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || !orvane::utf8::is_valid(*value)) return std::nullopt;
    return value;
}

// Removes dots at both ends, so ".example.com." becomes "example.com" and a text of dots only
// becomes empty. The result points into the caller's text and must not outlive it.
std::string_view strip_dots(std::string_view text) {
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

}  // namespace

std::expected<WsClientRequest, std::string> make_ws_client_request(std::string_view url_text) {
    auto parsed = boost::urls::parse_uri(url_text);
    if (!parsed) return std::unexpected("URL error: " + parsed.error().message());
    const boost::urls::url_view url = *parsed;
    WsClientRequest request;
    request.uri = std::string(url_text);
    request.scheme = ascii_lower(url.scheme());
    if (request.scheme != "ws" && request.scheme != "wss") {
        return std::unexpected("URL error: URL scheme not supported: " + request.scheme);
    }
    request.host = serialized_host(url);
    // A URL with no authority, such as "ws:chat", still parses and is stopped here.
    if (request.host.empty()) return std::unexpected(std::string("URL error: empty host name"));
    // A colon with no digits after it also counts as no port. The dereference below relies on the
    // scheme check above, because default_port knows both ws and wss.
    if (url.port().empty()) {
        request.port = *default_port(request.scheme);
    } else if (auto port = parse_port(url.port())) {
        request.port = *port;
    } else {
        return std::unexpected(std::string("URL error: invalid port number"));
    }
    // The request target may not be empty, so a missing path becomes "/". A fragment is left out.
    // A bare "?" is kept, because has_query is true even when the query is empty.
    request.target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    if (url.has_query()) request.target += "?" + std::string(url.encoded_query());
    return request;
}

// An absent setting and a blank one give the same default-constructed result. The keywords are
// matched without regard to case, so " Env " selects the system mode; any other text is taken as a
// proxy URL and checked later by whoever uses it.
ProxySetting parse_proxy_setting(const std::optional<std::string>& setting) {
    if (!setting) return {};
    const std::string_view trimmed = trim_unicode(*setting);
    if (trimmed.empty()) return {};
    const std::string lower = ascii_lower(trimmed);
    if (lower == "system" || lower == "env") return {ProxySetting::Kind::system, {}};
    // The trimmed original is stored, not the lowered copy, because credentials inside the URL are
    // case-sensitive.
    return {ProxySetting::Kind::explicit_url, std::string(trimmed)};
}

EnvLookup process_environment() {
    // Each lookup reads the variable at the moment of the call; no snapshot of the environment is
    // taken.
    return [](std::string_view name) { return orvane::platform::env_var(name); };
}

// The first usable name decides, with scheme-specific names ahead of the all_proxy pair and lower
// case ahead of upper case. WebSocket schemes share the names of their HTTP counterparts. The
// scheme must already be lower case.
std::optional<std::string> proxy_from_environment(std::string_view scheme, const EnvLookup& env) {
    static constexpr std::string_view kHttp[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    static constexpr std::string_view kHttps[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    static constexpr std::string_view kOther[] = {"all_proxy", "ALL_PROXY"};
    std::span<const std::string_view> names = kOther;
    if (scheme == "ws" || scheme == "http") names = kHttp;
    if (scheme == "wss" || scheme == "https") names = kHttps;
    for (const auto name : names) {
        auto value = valid_env(env, name);
        if (!value) continue;
        const std::string_view trimmed = trim_unicode(*value);
        // A variable that is set but blank ends the search: with https_proxy empty and ALL_PROXY
        // filled in, a wss target gets no proxy. This lets a user switch the proxy off for one
        // scheme.
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    return std::nullopt;
}

// Entries are compared as plain text against the host without its port, so port suffixes and
// address ranges are not interpreted. An IPv6 host arrives here in brackets and matches only an
// entry written the same way.
bool no_proxy_matches(std::string_view host_text, const EnvLookup& env) {
    auto list = valid_env(env, "NO_PROXY");
    // The lower-case name is read only when the upper-case one is unset or not valid UTF-8. An
    // empty NO_PROXY therefore hides no_proxy and matches nothing.
    if (!list) list = valid_env(env, "no_proxy");
    if (!list) return false;
    const std::string host = ascii_lower(strip_dots(trim_unicode(host_text)));
    std::string_view rest = *list;
    for (;;) {
        const auto comma = rest.find(',');
        // On the last entry comma is npos, and substr then takes all that remains.
        const std::string_view piece_raw = trim_unicode(rest.substr(0, comma));
        if (!piece_raw.empty()) {
            if (piece_raw == "*") return true;
            // An entry of dots only becomes empty here. It cannot match a non-empty host, since
            // the host has lost its trailing dots and so fails the dot test below.
            const std::string piece = ascii_lower(strip_dots(piece_raw));
            // A domain entry covers itself and its subdomains. For "example.com", the host
            // "api.example.com" has a dot at index 15 - 11 - 1 = 3 and matches, while
            // "badexample.com" has a "d" at index 2 and does not. The size test comes first so
            // that the index cannot wrap around.
            if (host == piece ||
                (host.size() > piece.size() && host.ends_with(piece) && host[host.size() - piece.size() - 1] == '.')) {
                return true;
            }
        }
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

std::string redact_proxy_text(std::string_view text) {
    const auto at = text.rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    const auto scheme_end = text.find("://");
    // A "://" counts as the end of the scheme only if it stands before the "@"; otherwise masking
    // starts at the first character.
    const std::size_t start = scheme_end != std::string_view::npos && scheme_end < at ? scheme_end + 3 : 0;
    return std::string(text.substr(0, start)) + "***@" + std::string(text.substr(at + 1));
}

std::expected<std::optional<ProxyUrl>, ProviderError> resolve_websocket_proxy(std::string_view target_url,
                                                                              const std::optional<std::string>& setting,
                                                                              const EnvLookup& env) {
    // The target is parsed before the mode is looked at, so a malformed URL fails even when no
    // proxy is wanted. connect_websocket_with_response relies on this when it parses the same text
    // again and uses the result unchecked.
    auto target = boost::urls::parse_uri(target_url);
    if (!target) return std::unexpected(ProviderError::connection("WebSocket URL: " + target.error().message()));
    const ProxySetting mode = parse_proxy_setting(setting);
    std::string text;
    switch (mode.kind) {
        case ProxySetting::Kind::disabled: return std::nullopt;
        case ProxySetting::Kind::system: {
            // The exclusion list is consulted in system mode only; a proxy URL given explicitly is
            // used for every host.
            if (target->has_authority() && !target->encoded_host().empty() &&
                no_proxy_matches(serialized_host(*target), env)) {
                return std::nullopt;
            }
            auto found = proxy_from_environment(ascii_lower(target->scheme()), env);
            if (!found) return std::nullopt;
            text = std::move(*found);
            break;
        }
        case ProxySetting::Kind::explicit_url: text = mode.text; break;
    }
    const std::string trimmed(trim_unicode(text));
    if (trimmed.empty()) return std::nullopt;
    auto parsed = boost::urls::parse_uri(trimmed);
    if (!parsed) {
        // The text may carry credentials: they never reach an error text.
        return std::unexpected(
            ProviderError::connection("proxy URL " + redact_proxy_text(trimmed) + ": " + parsed.error().message()));
    }
    // The scheme tests run from the specific to the general, so that known but unsupported proxy
    // types get a message of their own before the catch-all below.
    const std::string scheme = ascii_lower(parsed->scheme());
    if (scheme == "https") {
        return std::unexpected(ProviderError::unsupported(
            "WebSocket proxy supports http:// forward proxies; https:// proxy is not implemented"));
    }
    if (scheme == "socks5" || scheme == "socks5h") {
        return std::unexpected(ProviderError::unsupported(
            "WebSocket SOCKS proxy is not implemented; set https_proxy=http://host:port for HTTP CONNECT"));
    }
    if (scheme != "http") {
        // Without "//" a user name and password read as a scheme and a path ("alice:s3cret@host"):
        // then the scheme is not quoted, only the text with its credentials masked.
        if (!parsed->has_authority() && trimmed.find('@') != std::string::npos) {
            // Here "alice:s3cret@host" is reported as "***@host".
            return std::unexpected(
                ProviderError::unsupported("unsupported WebSocket proxy scheme in " + redact_proxy_text(trimmed)));
        }
        return std::unexpected(ProviderError::unsupported("unsupported WebSocket proxy scheme: " + scheme));
    }
    ProxyUrl proxy;
    proxy.host = serialized_host(*parsed);
    if (proxy.host.empty()) return std::unexpected(ProviderError::connection("proxy host missing"));
    // An absent port stays unset, and the connecting code then falls back to 80. A port that is
    // present but out of range, such as 70000, is an error and does not fall back.
    if (!parsed->port().empty()) {
        proxy.port = parse_port(parsed->port());
        if (!proxy.port) return std::unexpected(ProviderError::connection("proxy port missing"));
    }
    if (parsed->has_userinfo()) {
        proxy.user = std::string(parsed->encoded_user());
        // An empty password differs from none at all: "user:" keeps the colon in the credentials
        // sent later, "user" does not.
        if (parsed->has_password()) proxy.password = std::string(parsed->encoded_password());
    }
    return proxy;
}

// The authority must already be host and port, as both the request line and the Host header repeat
// it unchanged. The blank line at the end closes the head; without it the proxy would go on
// waiting for more headers.
std::string build_connect_head(std::string_view authority, const ProxyUrl& proxy) {
    std::string head = "CONNECT " + std::string(authority) + " HTTP/1.1\r\n";
    head += "Host: " + std::string(authority) + "\r\n";
    head += "Connection: close\r\n";
    // The user name alone decides whether credentials are sent; a password with an empty user name
    // adds no header.
    if (!proxy.user.empty()) {
        // As written in the URL: percent-escapes are sent undecoded.
        const std::string credentials = proxy.password ? proxy.user + ":" + *proxy.password : proxy.user;
        head += "Proxy-Authorization: Basic " + base64_encode(credentials) + "\r\n";
    }
    head += "\r\n";
    return head;
}

// Judges the proxy by the first line of its reply. "HTTP/1.1 200 OK" passes; "HTTP/1.1 407 Proxy
// Authentication Required" fails, and the line is quoted in the error.
std::expected<void, ProviderError> check_connect_reply(std::string_view reply) {
    const std::string text = orvane::utf8::replace_invalid(reply.substr(0, std::min(reply.size(), kMaxConnectReply)));
    if (text.empty()) return std::unexpected(ProviderError::connection("proxy CONNECT failed: <empty response>"));
    std::string_view line = text;
    // Without a line feed, as when the proxy hangs up early, the whole text counts as the status
    // line.
    if (const auto lf = line.find('\n'); lf != std::string_view::npos) {
        line = line.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    // The spaces on both sides keep a 200 inside a longer number from being taken for the status
    // code.
    if (line.find(" 200 ") != std::string_view::npos) return {};
    return std::unexpected(ProviderError::connection("proxy CONNECT failed: " + std::string(line)));
}

// Adapts the network layer's error to a connection ProviderError by its text. An empty proxy means
// a direct connection.
asio::awaitable<std::expected<std::pair<WsStream, WsHandshakeResponse>, ProviderError>> open_websocket_transport(
    WsClientRequest request, std::optional<WsProxyHop> proxy, std::chrono::milliseconds deadline) {
    auto open = orvane::net::open_websocket(std::move(request), std::move(proxy), deadline);
    auto opened = co_await std::move(open);
    if (!opened) co_return std::unexpected(ProviderError::connection(opened.error().text()));
    co_return std::move(*opened);
}

// The proxy decision and the CONNECT authority come from target_url, while the handshake uses
// request, so both must describe the same server.
asio::awaitable<std::expected<std::pair<WsStream, WsHandshakeResponse>, ProviderError>> connect_websocket_with_response(
    WsClientRequest request, std::string target_url, std::optional<std::string> setting, EnvLookup env) {
    ORVANE_CO_TRY(auto proxy, resolve_websocket_proxy(target_url, setting, env));
    // Header values are checked before any connection is opened, so a bad one costs no network
    // traffic. The error does not quote the value, which may be a token.
    for (const auto& header : request.headers) {
        if (!is_valid_header_value(header.value)) {
            co_return std::unexpected(ProviderError::connection("header: failed to parse header value"));
        }
    }
    if (!proxy) co_return co_await open_websocket_transport(std::move(request), std::nullopt);

    auto target = boost::urls::parse_uri(target_url);  // parsed once already, above
    const std::string host = serialized_host(*target);
    // Resolving the proxy does not insist on a target host, so a URL without one has to be stopped
    // here.
    if (host.empty()) co_return std::unexpected(ProviderError::connection("WebSocket host missing"));
    std::optional<std::uint16_t> port;
    if (!target->port().empty()) {
        port = parse_port(target->port());
    } else {
        port = default_port(ascii_lower(target->scheme()));
    }
    // Reached for a port that does not fit in 16 bits, and for a scheme without a known default.
    if (!port) co_return std::unexpected(ProviderError::connection("WebSocket target port missing"));
    const ProxyUrl& proxy_url = *proxy;
    // The authority spells out the port even when it is the scheme's default, for example
    // "example.com:443", because CONNECT needs one. The reply check captures nothing, so the hop
    // can be moved away without depending on this coroutine's locals.
    WsProxyHop hop{.host = proxy_url.host,
                   .port = proxy_url.port.value_or(80),
                   .connect_head = build_connect_head(host + ":" + std::to_string(*port), proxy_url),
                   .accept_reply = [](std::string_view reply) -> std::expected<void, std::string> {
                       if (auto ok = check_connect_reply(reply); !ok) return std::unexpected(ok.error().text());
                       return {};
                   }};
    co_return co_await open_websocket_transport(std::move(request), std::move(hop));
}

// Same as connect_websocket_with_response, but drops the server's handshake response.
asio::awaitable<std::expected<WsStream, ProviderError>> connect_websocket(WsClientRequest request,
                                                                          std::string target_url,
                                                                          std::optional<std::string> setting,
                                                                          EnvLookup env) {
    ORVANE_CO_TRY(auto connected, co_await connect_websocket_with_response(std::move(request), std::move(target_url),
                                                                           std::move(setting), std::move(env)));
    co_return std::move(connected.first);
}

// The request holds its own copy of the URL text, so target_url can still be moved onwards for the
// proxy decision.
asio::awaitable<std::expected<WsStream, ProviderError>> connect_websocket_bearer(std::string target_url,
                                                                                 std::string token,
                                                                                 std::optional<std::string> setting,
                                                                                 EnvLookup env) {
    auto request = make_ws_client_request(target_url);
    if (!request) co_return std::unexpected(ProviderError::connection(request.error()));
    std::string value = "Bearer " + token;
    // Checked here as well as further down so that the error names the auth header; it leaves the
    // token out.
    if (!is_valid_header_value(value)) {
        co_return std::unexpected(ProviderError::connection("auth header: failed to parse header value"));
    }
    request->headers.push_back({"Authorization", std::move(value)});
    co_return co_await connect_websocket(std::move(*request), std::move(target_url), std::move(setting),
                                         std::move(env));
}

// Reads the setting by the same rules as the WebSocket path. In system mode the environment is
// left to the HTTP client, so proxy_from_environment and no_proxy_matches are not involved.
std::expected<HttpClientBuilder, ProviderError> build_proxied_http_client(const std::optional<std::string>& setting) {
    const ProxySetting mode = parse_proxy_setting(setting);
    HttpClientBuilder builder;
    switch (mode.kind) {
        case ProxySetting::Kind::disabled: builder.proxy_mode(HttpClientBuilder::ProxyMode::none); break;
        case ProxySetting::Kind::system: builder.proxy_mode(HttpClientBuilder::ProxyMode::system); break;
        case ProxySetting::Kind::explicit_url: {
            builder.proxy_mode(HttpClientBuilder::ProxyMode::explicit_);
            // The scheme is not examined here; whatever set_proxy_url refuses is reported with the
            // credentials masked.
            if (auto set = builder.set_proxy_url(mode.text); !set) {
                return std::unexpected(
                    ProviderError::connection("proxy URL " + redact_proxy_text(mode.text) + ": " + set.error()));
            }
            break;
        }
    }
    return builder;
}

}  // namespace quor::voice
