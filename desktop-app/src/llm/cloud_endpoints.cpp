#include "llm/cloud_endpoints.hpp"

#include "server_addresses/server_addresses.hpp"

// The chat client's names for the one resolver and checker of the cloud's addresses.
namespace orvane::llm {

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

std::string resolve_server_base_url(std::initializer_list<std::string_view> names, std::string_view default_url) {
    return server_addresses::resolve_server_base_url(names, default_url);
}

std::string normalize_openai_compatible_base_url(std::string_view address) {
    return server_addresses::normalize_openai_compatible_base_url(address);
}

std::string cloud_chat_base_url() {
    return server_addresses::normalize_openai_compatible_base_url(server_addresses::voice_http_base_url());
}

Result<std::string> validate_orvane_endpoint_url(std::string_view address, std::string_view scheme) {
    return server_addresses::validate_orvane_endpoint_url(address, scheme);
}

std::optional<std::string> url_origin(std::string_view address) { return server_addresses::url_origin(address); }

bool is_loopback_url(std::string_view address) { return server_addresses::is_loopback_url(address); }

}  // namespace orvane::llm
