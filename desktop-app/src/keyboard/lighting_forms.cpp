#include "keyboard/lighting_forms.hpp"

#include <array>
#include <fmt/format.h>

#include "orvane_keyboard/rx83154_protocol.hpp"

namespace orvane::voice_keyboard {
namespace {

constexpr std::array<std::string_view, 19> kEffectNames{
    "wave",   "cloud",  "neon", "swirl",  "bloom",  "fly",  "rain",     "travel", "spectrum", "breath",
    "steady", "ripple", "tap",  "single", "spread", "scan", "gradient", "custom", "off"};
constexpr std::uint8_t kEffectSteady = 10;
constexpr std::uint8_t kEffectCustom = 17;
constexpr std::uint8_t kEffectOff = 18;

}  // namespace

json::EnumSpec json_spec(const OrvaneLightingKind*) { return json::EnumSpec("OrvaneLightingKind"); }
json::EnumSpec json_spec(const OrvaneLightingApplyPhase*) { return json::EnumSpec("OrvaneLightingApplyPhase"); }
json::EnumSpec json_spec(const OrvaneKeyLightingEffect*) { return json::EnumSpec("OrvaneKeyLightingEffect"); }

json::RecordSpec json_spec(const OrvaneKeyboardLightingState*) {
    return json::RecordSpec("OrvaneKeyboardLightingState").camel_case();
}
json::RecordSpec json_spec(const OrvaneRuntimeKeyLighting*) {
    return json::RecordSpec("OrvaneRuntimeKeyLighting").camel_case();
}
json::RecordSpec json_spec(const OrvaneRuntimeLighting*) {
    return json::RecordSpec("OrvaneRuntimeLighting").camel_case();
}

std::string_view lighting_effect_name(std::uint8_t effect) noexcept {
    return effect < kEffectNames.size() ? kEffectNames[effect] : "unknown";
}

OrvaneLightingKind lighting_kind_of_effect(std::uint8_t effect) noexcept {
    switch (effect) {
        case kEffectOff: return OrvaneLightingKind::off;
        case kEffectSteady: return OrvaneLightingKind::steady;
        case kEffectCustom: return OrvaneLightingKind::custom;
        default: return OrvaneLightingKind::animated;
    }
}

OrvaneKeyboardLightingState lighting_state_from_readout(const keyboard::rx83154::Rx83154LightingReadout& readout) {
    OrvaneKeyboardLightingState state;
    state.protocol = keyboard::OrvaneKeyboardProtocolId::rx83154;
    state.enabled = readout.enabled;
    state.effect = readout.effect;
    state.effect_name = std::string(lighting_effect_name(readout.effect));
    state.kind = lighting_kind_of_effect(readout.effect);
    state.brightness = readout.brightness;
    state.speed = readout.speed;
    state.direction = readout.direction;
    state.color_mode = readout.color_mode;
    state.red = readout.color.red;
    state.green = readout.color.green;
    state.blue = readout.color.blue;
    state.color = fmt::format("#{:02x}{:02x}{:02x}", readout.color.red, readout.color.green, readout.color.blue);
    state.color_index = readout.color_index;
    return state;
}

}  // namespace orvane::voice_keyboard
