#include "orvane_keyboard/rx83154_model.hpp"

namespace orvane::keyboard {

KeyboardModelCapabilities Rx83154KeyboardModel::capabilities(std::optional<std::uint32_t> device_key_count) {
    return KeyboardModelCapabilities{
        std::string(note), {true, true, false, true}, device_key_count.value_or(default_key_count), layer_count};
}

std::string Rx83154KeyboardModel::fallback_message(std::string_view read_error) {
    return "RX83154 keymap read failed: " + std::string(read_error) + ". Showing the default keymap.";
}

Result<void> Rx83154KeyboardModel::check_writable(OrvaneKeymapSource source, bool writable) {
    if (source != OrvaneKeymapSource::device || !writable)
        return fail("This keymap is a local fallback draft; reconnect the device before writing.");
    return {};
}

}  // namespace orvane::keyboard
