#include "llm/cloud_endpoints.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <optional>

#include "platform/environment.hpp"

namespace orvane::llm {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<boost::urls::url_view> parse_absolute(std::string_view address) {
    auto parsed = boost::urls::parse_absolute_uri(address);
    if (!parsed) return std::nullopt;
    return *parsed;
}

}  // namespace

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

std::string resolve_server_base_url(std::initializer_list<std::string_view> names,
                                    std::string_view default_url) {
    for (std::string_view name : names) {
        auto value = platform::env_var(name);
        if (!value) continue;
        std::string_view trimmed = without_trailing_slashes(*value);
        if (trimmed.empty()) break;
        return std::string(trimmed);
    }
    return std::string(without_trailing_slashes(default_url));
}

std::string normalize_openai_compatible_base_url(std::string_view address) {
    if (address.ends_with("/v1") || address.find("/v1/") != std::string_view::npos ||
        address.ends_with("/chat/completions") || address.ends_with("/audio/transcriptions") ||
        address.ends_with("/audio/speech"))
        return std::string(address);
    return std::string(without_trailing_slashes(address)) + "/v1";
}

std::string cloud_chat_base_url() {
    return normalize_openai_compatible_base_url(resolve_server_base_url(
        {"ORVANE_VOICE_HTTP_BASE_URL", "VITE_ORVANE_VOICE_HTTP_BASE_URL", "ORVANE_VOICE_BASE_URL",
         "VITE_ORVANE_VOICE_BASE_URL"},
        kDefaultVoiceServiceBaseUrl));
}

Result<std::string> validate_orvane_endpoint_url(std::string_view address, std::string_view scheme) {
    auto url = parse_absolute(address);
    if (!url || !url->has_authority() || url->host().empty())
        return fail("Orvane endpoint is not a valid URL");
    if (ascii_lower(url->scheme()) != ascii_lower(scheme))
        return fail("Orvane endpoint must use " + std::string(scheme) +
                    ", except localhost in debug builds");
    if (url->has_userinfo()) return fail("Orvane endpoint must not contain user credentials");
    return std::string(without_trailing_slashes(address));
}

std::optional<std::string> url_origin(std::string_view address) {
    auto url = parse_absolute(address);
    if (!url || !url->has_authority()) return std::nullopt;
    std::string scheme = ascii_lower(url->scheme());
    std::string port(url->port());
    if (port.empty()) {
        if (scheme == "https") port = "443";
        else if (scheme == "http") port = "80";
    }
    return scheme + "://" + ascii_lower(url->encoded_host()) + ":" + port;
}

bool is_loopback_url(std::string_view address) {
    auto url = parse_absolute(address);
    if (!url || !url->has_authority()) return false;
    const std::string host = ascii_lower(url->encoded_host());
    if (host == "localhost" || host == "[::1]") return true;
    return url->host_type() == boost::urls::host_type::ipv4 && host.starts_with("127.");
}

}  // namespace orvane::llm
