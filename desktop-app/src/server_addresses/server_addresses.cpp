#include "server_addresses/server_addresses.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <optional>

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"

namespace orvane::server_addresses {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<boost::urls::url_view> parse_absolute(std::string_view address) {
    auto parsed = boost::urls::parse_uri(address);
    if (!parsed) return std::nullopt;
    return *parsed;
}

bool loopback_host(const boost::urls::url_view& url) {
    const std::string host = ascii_lower(url.encoded_host());
    if (host == "localhost" || host == "[::1]") return true;
    return url.host_type() == boost::urls::host_type::ipv4 && host.starts_with("127.");
}

// As a browser's URL parser: a port beyond 65535 makes the address invalid.
bool valid_port(std::string_view port) {
    if (port.size() > 5) return port.find_first_not_of('0') == std::string_view::npos;
    unsigned value = 0;
    for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
    return value <= 65535;
}

// The plain scheme that a loopback host may use in place of the secure one.
std::string_view loopback_form(std::string_view scheme) {
    if (scheme == "https") return "http";
    if (scheme == "wss") return "ws";
    return {};
}

}  // namespace

std::string trim_trailing_slashes(std::string_view text) {
    std::string_view rest = utf8::trim_white_space(text);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    return std::string(rest);
}

std::string resolve_server_base_url(std::initializer_list<std::string_view> names, std::string_view default_url) {
    for (std::string_view name : names) {
        auto value = platform::env_var(name);
        if (!value || !utf8::is_valid(*value)) continue;
        std::string trimmed = trim_trailing_slashes(*value);
        if (!trimmed.empty()) return trimmed;
        break;
    }
    return trim_trailing_slashes(default_url);
}

std::string auth_base_url() {
    return resolve_server_base_url({"ORVANE_AUTH_BASE_URL", "VITE_ORVANE_AUTH_BASE_URL"}, kDefaultAuthBaseUrl);
}
std::string voice_http_base_url() {
    return resolve_server_base_url({"ORVANE_VOICE_HTTP_BASE_URL", "VITE_ORVANE_VOICE_HTTP_BASE_URL",
                                    "ORVANE_VOICE_BASE_URL", "VITE_ORVANE_VOICE_BASE_URL"},
                                   kDefaultVoiceHttpBaseUrl);
}
std::string voice_ws_base_url() {
    return resolve_server_base_url({"ORVANE_VOICE_WS_BASE_URL", "VITE_ORVANE_VOICE_WS_BASE_URL"},
                                   kDefaultVoiceWsBaseUrl);
}

Result<std::string> validate_orvane_endpoint_url(std::string_view address, std::string_view scheme) {
    std::string trimmed = trim_trailing_slashes(address);
    auto url = parse_absolute(trimmed);
    if (!url || !url->has_authority() || url->encoded_host().empty() || !valid_port(url->port()))
        return fail("Orvane endpoint is not a valid URL");
    const std::string parsed_scheme = ascii_lower(url->scheme());
    const std::string required = ascii_lower(scheme);
    const bool plain_loopback =
        !loopback_form(required).empty() && parsed_scheme == loopback_form(required) && loopback_host(*url);
    if (parsed_scheme != required && !plain_loopback)
        return fail("Orvane endpoint must use " + std::string(scheme) + ", except localhost in debug builds");
    // An empty user name without a password ("https://@host") carries no credential.
    if (!url->encoded_user().empty() || url->has_password())
        return fail("Orvane endpoint must not contain user credentials");
    return trimmed;
}

std::string normalize_openai_compatible_base_url(std::string_view address) {
    std::string trimmed = trim_trailing_slashes(address);
    const std::string_view t = trimmed;
    if (t.ends_with("/v1") || t.find("/v1/") != std::string_view::npos || t.ends_with("/chat/completions") ||
        t.ends_with("/audio/transcriptions") || t.ends_with("/audio/speech"))
        return trimmed;
    return trimmed + "/v1";
}

bool is_loopback_url(std::string_view address) {
    auto url = parse_absolute(address);
    return url && url->has_authority() && loopback_host(*url);
}

std::optional<std::string> url_origin(std::string_view address) {
    auto url = parse_absolute(address);
    if (!url || !url->has_authority()) return std::nullopt;
    std::string scheme = ascii_lower(url->scheme());
    std::string port(url->port());
    if (port.empty()) {
        if (scheme == "https" || scheme == "wss")
            port = "443";
        else if (scheme == "http" || scheme == "ws")
            port = "80";
    }
    return scheme + "://" + ascii_lower(url->encoded_host()) + ":" + port;
}

std::string loggable_url(std::string_view address) {
    auto parsed = boost::urls::parse_uri(address);
    if (!parsed) return "<not a URL>";
    boost::urls::url url(*parsed);
    url.remove_userinfo();
    url.remove_query();
    url.remove_fragment();
    return std::string(url.buffer());
}

}  // namespace orvane::server_addresses
