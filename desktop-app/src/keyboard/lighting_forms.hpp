#pragma once

// The lighting records the keyboard commands answer with: the RX83154 lighting state built from
// the driver's readout, and the runtime lighting that was applied for a pet state; with the one
// read-only phase of a runtime lighting request. The stored lighting is in device_config.hpp.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "keyboard/device_config.hpp"
#include "orvane_keyboard/keymap_records.hpp"

namespace orvane::keyboard::rx83154 {
struct Rx83154LightingReadout;
}

namespace orvane::voice_keyboard {

enum class OrvaneLightingKind : std::uint8_t { off, steady, custom, animated };
BOOST_DESCRIBE_ENUM(OrvaneLightingKind, off, steady, custom, animated)
json::EnumSpec json_spec(const OrvaneLightingKind*);

// Written only.
struct OrvaneKeyboardLightingState {
    keyboard::OrvaneKeyboardProtocolId protocol = keyboard::OrvaneKeyboardProtocolId::rx83154;
    bool enabled = false;
    std::uint8_t effect = 0;
    std::string effect_name;
    OrvaneLightingKind kind = OrvaneLightingKind::animated;
    std::uint8_t brightness = 0;
    std::uint8_t speed = 0;
    std::uint8_t direction = 0;
    std::uint8_t color_mode = 0;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::string color;
    std::uint8_t color_index = 0;
    friend bool operator==(const OrvaneKeyboardLightingState&, const OrvaneKeyboardLightingState&) = default;
};
BOOST_DESCRIBE_STRUCT(OrvaneKeyboardLightingState, (),
                      (protocol, enabled, effect, effect_name, kind, brightness, speed, direction, color_mode, red,
                       green, blue, color, color_index))
json::RecordSpec json_spec(const OrvaneKeyboardLightingState*);

// "wave" ... "off" for effects 0 to 18, "unknown" above.
std::string_view lighting_effect_name(std::uint8_t effect) noexcept;
OrvaneLightingKind lighting_kind_of_effect(std::uint8_t effect) noexcept;
// The answer of the lighting-mode read and set; pure, cannot fail.
OrvaneKeyboardLightingState lighting_state_from_readout(const keyboard::rx83154::Rx83154LightingReadout& readout);

// How runtime lighting is applied; only read.
enum class OrvaneLightingApplyPhase : std::uint8_t { steady, flash };
BOOST_DESCRIBE_ENUM(OrvaneLightingApplyPhase, steady, flash)
json::EnumSpec json_spec(const OrvaneLightingApplyPhase*);

enum class OrvaneKeyLightingEffect : std::uint8_t { solid, pulse, blink, off };
BOOST_DESCRIBE_ENUM(OrvaneKeyLightingEffect, solid, pulse, blink, off)
json::EnumSpec json_spec(const OrvaneKeyLightingEffect*);

// Written only.
struct OrvaneRuntimeKeyLighting {
    std::uint8_t key_index = 0;
    std::string color;
    OrvaneKeyLightingEffect effect = OrvaneKeyLightingEffect::solid;
    friend bool operator==(const OrvaneRuntimeKeyLighting&, const OrvaneRuntimeKeyLighting&) = default;
};
BOOST_DESCRIBE_STRUCT(OrvaneRuntimeKeyLighting, (), (key_index, color, effect))
json::RecordSpec json_spec(const OrvaneRuntimeKeyLighting*);

struct OrvaneRuntimeLighting {
    OrvaneLightingMode mode = OrvaneLightingMode::static_color;
    std::uint8_t brightness = 0;
    LightingPetState pet_state = LightingPetState::idle;
    std::vector<OrvaneRuntimeKeyLighting> keys;
    friend bool operator==(const OrvaneRuntimeLighting&, const OrvaneRuntimeLighting&) = default;
};
BOOST_DESCRIBE_STRUCT(OrvaneRuntimeLighting, (), (mode, brightness, pet_state, keys))
json::RecordSpec json_spec(const OrvaneRuntimeLighting*);

}  // namespace orvane::voice_keyboard
