#include "keyboard/discovered_device.hpp"

#include "orvane_keyboard/device_keymap_records.hpp"

namespace orvane::voice_keyboard {

json::EnumSpec json_spec(const OrvaneKeyboardTransport*) { return json::EnumSpec("OrvaneKeyboardTransport"); }

json::RecordSpec json_spec(const OrvaneKeyboardCapabilities*) {
    return json::RecordSpec("OrvaneKeyboardCapabilities").camel_case();
}

json::RecordSpec json_spec(const OrvaneKeyboardMicrophone*) {
    return json::RecordSpec("OrvaneKeyboardMicrophone").camel_case();
}

json::RecordSpec json_spec(const OrvaneKeyboardDevice*) {
    return json::RecordSpec("OrvaneKeyboardDevice").camel_case();
}

}  // namespace orvane::voice_keyboard
