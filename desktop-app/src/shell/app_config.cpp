/*
 * Turns the build-time window and service constants into run-time values: a window size that fits
 * the screen, the local API's port range, a page that carries the API's address, and the page's
 * Content-Security-Policy. The functions keep no state, and bad input gives a default or an empty
 * result. content_security_policy takes a list of ports such as local_api_ports returns, and names
 * no loopback port outside it.
 */
#include "app_config.hpp"

#include <algorithm>
#include <charconv>

namespace orvane::shell {

WindowFit fit_in_work_area(const WindowSpec& spec, WindowSize work_area) {
    // A work area of nothing (a display that names none) leaves the window as configured.
    auto fitted = [](int wanted, int room) { return room > 0 ? std::min(wanted, room) : wanted; };
    // Width and height are fitted apart. The main window (1280x860, smallest 1024x680) on a
    // 1100x600 work area gets 1100x600, with 1024x600 as its smallest size.
    return {{fitted(spec.inner_size.width, work_area.width), fitted(spec.inner_size.height, work_area.height)},
            {fitted(spec.min_inner_size.width, work_area.width), fitted(spec.min_inner_size.height, work_area.height)}};
}

std::vector<std::uint16_t> local_api_ports(std::optional<std::string_view> configured_port) {
    unsigned base = kDefaultLocalApiPort;
    if (configured_port) {
        unsigned parsed = 0;
        const char* first = configured_port->data();
        const char* last = first + configured_port->size();
        // One leading plus sign is allowed; nothing else but digits.
        if (first != last && *first == '+') ++first;
        auto [end, ec] = std::from_chars(first, last, parsed);
        // The whole text must be a port from 1 to 65535: "+18000" counts, while "", "18000x", "0"
        // and "70000" leave the default in place.
        if (ec == std::errc() && end == last && parsed > 0 && parsed <= 65535) base = parsed;
    }
    std::vector<std::uint16_t> ports;
    // The loop counts in unsigned, so it can pass 65535 without wrapping to port 0. A base of
    // 17831 gives 17831 to 17840; a base of 65530 gives just the six ports up to 65535.
    for (unsigned port = base; port < base + kLocalApiPortSpan && port <= 65535; ++port) {
        ports.push_back(static_cast<std::uint16_t>(port));
    }
    return ports;
}

std::string with_local_api_address(std::string html, std::string_view base_url) {
    std::string meta = "<meta name=\"orvane-local-api\" content=\"";
    for (char c : base_url) {
        // The address is ours, but it is still written as an attribute value.
        if (c == '"' || c == '<' || c == '>' || c == '&') continue;
        meta += c;
    }
    meta += "\">";
    const auto head = html.find("<head>");
    // The 6 is the length of "<head>", so the tag lands right after it. A head tag with attributes
    // does not match, and the tag then goes before everything else.
    const std::size_t at = head == std::string::npos ? 0 : head + 6;
    html.insert(at, meta);
    return html;
}

std::optional<std::uint16_t> local_api_port_of(std::string_view base_url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!base_url.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = base_url.substr(prefix.size());
    unsigned port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

namespace {

void add_loopback(std::string& out, std::string_view scheme, std::span<const std::uint16_t> ports) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
        for (const std::uint16_t port : ports) {
            out += ' ';
            out += scheme;
            out += "://";
            out += host;
            out += ':';
            out += std::to_string(port);
        }
    }
}

}  // namespace

std::string content_security_policy(std::span<const PageHash> hashes, std::span<const std::uint16_t> loopback_ports) {
    std::string policy = "default-src 'self'";
    add_loopback(policy, "http", loopback_ports);
    policy += "; script-src 'self'";
    for (const PageHash& hash : hashes) {
        // Hashes of other kinds stay out of script-src.
        if (hash.kind == PageHash::Kind::Script) {
            policy += ' ';
            policy += hash.text;
        }
    }
    policy += "; style-src 'self' 'unsafe-inline'";
    policy += "; style-src-elem 'self' 'unsafe-inline'";
    policy += "; style-src-attr 'unsafe-inline'";
    policy += "; connect-src 'self' ";
    policy += kAccountServiceOrigin;
    policy += ' ';
    policy += kVoiceServiceHttpOrigin;
    policy += ' ';
    policy += kVoiceServiceWsOrigin;
    // Both schemes are listed, since the pages may open WebSockets as well as plain requests to
    // the same ports.
    add_loopback(policy, "ws", loopback_ports);
    add_loopback(policy, "http", loopback_ports);
    policy += "; frame-src 'self'";
    policy += "; img-src 'self'";
    add_loopback(policy, "http", loopback_ports);
    policy += " data: blob:";
    policy += "; font-src 'self' data:";
    return policy;
}

}  // namespace orvane::shell
