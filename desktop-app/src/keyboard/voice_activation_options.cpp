/*
 * Gives the JSON layer a type name for the group enum and for the three nested records, with
 * camelCase members for the records, so that writing the outermost record also covers the groups,
 * options and enum values inside it.
 */
#include "keyboard/voice_activation_options.hpp"

namespace orvane::voice_keyboard {

json::EnumSpec json_spec(const KeyboardVoiceActivationGroupId*) {
    return json::EnumSpec("KeyboardVoiceActivationGroupId");
}
json::RecordSpec json_spec(const KeyboardVoiceActivationOption*) {
    return json::RecordSpec("KeyboardVoiceActivationOption").camel_case();
}
json::RecordSpec json_spec(const KeyboardVoiceActivationOptionGroup*) {
    return json::RecordSpec("KeyboardVoiceActivationOptionGroup").camel_case();
}
json::RecordSpec json_spec(const KeyboardVoiceActivationOptions*) {
    return json::RecordSpec("KeyboardVoiceActivationOptions").camel_case();
}

std::string write_keyboard_voice_activation_options(const KeyboardVoiceActivationOptions& options) {
    return json::to_text(options);
}

}  // namespace orvane::voice_keyboard
