/*
 * Independent helpers without shared state: they check or parse short texts, report fixed protocol
 * values, and build an address path or an event's JSON. Bad input is answered with an error or an
 * empty optional.
 */
#include "llm/small_services.hpp"

#include "base/json/text.hpp"
#include "base/utf8.hpp"

namespace orvane::llm {

Result<void> verify_confirmed_firmware_sha256(std::string_view confirmed, std::string_view latest) {
    // Only the user's digest is trimmed and lowered; the latest one is compared as given, so it
    // has to arrive in lower case to match.
    std::string normalized(utf8::trim_white_space(confirmed));
    for (char& c : normalized)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool valid = normalized.size() == 64 && normalized.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!valid) return fail("confirmed RX83154 firmware SHA-256 is invalid; refresh Settings");
    if (latest.size() != 64 || latest != normalized)
        return fail("RX83154 latest firmware changed after confirmation; refresh Settings and confirm the new image");
    return {};
}

namespace {

// One side of the pair. Empty text, a lone "+" and any non-hexadecimal character give none.
std::optional<std::uint16_t> hex16(std::string_view side) {
    if (!side.empty() && side.front() == '+') side.remove_prefix(1);
    if (side.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : side) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
        // Checking after each digit keeps the sum far from 32-bit overflow: it is at most 0xFFFF *
        // 16 + 15 here. Leading zeros are harmless, so "00001" reads as 1, while "10000" is
        // refused.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_hex_id_pair(std::span<const std::string> texts) {
    if (texts.empty()) return std::nullopt;
    const std::string_view text = texts.front();
    // The split is at the first colon; a second one stays in the right side and makes hex16 refuse
    // it. "1:+fF" gives 1 and 255. Texts after the first are ignored.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto left = hex16(text.substr(0, colon));
    auto right = hex16(text.substr(colon + 1));
    if (!left || !right) return std::nullopt;
    return std::make_pair(*left, *right);
}

KeymapProtocolCapabilities zmk_keymap_capabilities(std::string_view transport) {
    return KeymapProtocolCapabilities{.note = std::nullopt,
                                      .first_flag = true,
                                      .keymap_writable = transport == "usb",
                                      .third_flag = false,
                                      .per_key_lighting = false,
                                      .key_count = 3,
                                      .layer_count = 1};
}

std::uint8_t android_tv_protocol_id() { return 2; }

std::optional<std::size_t> find_v1_segment(std::string_view text) {
    const auto at = text.find("/v1");
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

std::string voice_server_api_base_path(std::string_view path) {
    // At most one suffix is removed. "/voice/audio/speech" becomes "/voice" and then "/voice/v1";
    // "/" or an empty path becomes "/v1".
    for (std::string_view suffix : {"/chat/completions", "/audio/transcriptions", "/audio/speech"}) {
        if (path.ends_with(suffix)) {
            path.remove_suffix(suffix.size());
            break;
        }
    }
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(path) + "/v1";
}

std::string local_agent_serialize_failure(std::string_view cause) {
    std::string out = "{\"kind\":\"failed\",\"message\":";
    // The cause is free text, so it goes through the JSON writer, which escapes quotes and control
    // characters; the fixed parts around it need no escaping.
    json::append_json_string(out, "serialize local agent event: " + std::string(cause));
    out += ",\"turnId\":\"\"}";
    return out;
}

}  // namespace orvane::llm
