// libFuzzer target for the ZMK Studio response decoder: arbitrary payloads, including deep group
// nesting and lengths past the end. A payload either decodes (and its diagnostic text and every
// typed read of its members can be made) or fails with one of the fixed decode texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "orvane_keyboard/zmk_studio_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::keyboard;
    auto decoded = decode_zmk_response(std::span(data, size));
    if (!decoded) {
        constexpr std::string_view prefix = "failed to decode Protobuf message: ";
        if (!decoded.error().message().starts_with(prefix)) std::abort();
        return 0;
    }
    (void)zmk_message_text(*decoded);
    const auto* answer = decoded->message(zmk_fields::response_request_response);
    if (!answer) return 0;
    if (const auto* keymap = answer->message(zmk_fields::subsystem_keymap)) {
        if (const auto* km = keymap->message(1)) (void)zmk_keymap_from(*km);
        if (const auto* save = keymap->message(4)) (void)zmk_save_result_from(*save);
    }
    if (const auto* behaviors = answer->message(zmk_fields::subsystem_behaviors)) {
        if (const auto* list = behaviors->message(1)) (void)zmk_behavior_ids_from(*list);
        if (const auto* details = behaviors->message(2)) (void)zmk_behavior_details_from(*details);
    }
    if (const auto* core = answer->message(zmk_fields::subsystem_core))
        if (const auto* info = core->message(1)) (void)zmk_device_info_from(*info);
    return 0;
}
