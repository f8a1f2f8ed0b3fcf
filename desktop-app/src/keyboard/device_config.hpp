#pragma once

// The voice keyboard's stored configuration: the selected keyboard, its product and model, the key
// mode and bindings, and the lighting. It lives under "orvane_device_config" in settings.json and
// every user puts it through `normalize_orvane_device_config` before trusting it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "orvane_keyboard/device_keymap_records.hpp"
#include "orvane_keyboard/key_actions.hpp"
#include "settings_store/setting_codec.hpp"

namespace orvane::settings_store {
class SettingsStore;
}

namespace orvane::voice_keyboard {

using keyboard::OrvaneKeyBinding;
using keyboard::OrvaneKeyMode;

enum class OrvaneLightingMode : std::uint8_t { pet_state, static_color, blink, off };
BOOST_DESCRIBE_ENUM(OrvaneLightingMode, pet_state, static_color, blink, off)
json::EnumSpec json_spec(const OrvaneLightingMode*);

// The pet's state as the lighting sees it. Read also from "celebrate", "error" and "sleep" (idle)
// and "thinking" (busy); always written as its own text.
enum class LightingPetState : std::uint8_t { idle, busy, listening, pending };
bool json_read(json::Reader& r, json::NodeRef n, LightingPetState& out);
void json_write(json::Sink& s, const LightingPetState& state);

struct OrvanePetStateColor {
    LightingPetState state = LightingPetState::idle;
    std::string color;
    friend bool operator==(const OrvanePetStateColor&, const OrvanePetStateColor&) = default;
};
BOOST_DESCRIBE_STRUCT(OrvanePetStateColor, (), (state, color))
json::RecordSpec json_spec(const OrvanePetStateColor*);

struct OrvaneKeyLightingConfig {
    std::uint8_t key_index = 0;
    std::optional<std::string> static_color;
    std::vector<OrvanePetStateColor> pet_state_colors;
    friend bool operator==(const OrvaneKeyLightingConfig&, const OrvaneKeyLightingConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(OrvaneKeyLightingConfig, (), (key_index, static_color, pet_state_colors))
json::RecordSpec json_spec(const OrvaneKeyLightingConfig*);

inline constexpr std::string_view kDefaultStaticColor = "#20c8bd";

// The four pet states in the lighting's order (idle, listening, busy, pending), each with its
// default colour.
std::vector<OrvanePetStateColor> default_pet_state_colors(std::span<const LightingPetState> states);
std::vector<OrvanePetStateColor> default_pet_state_colors();

struct OrvaneLightingConfig {
    OrvaneLightingMode mode = OrvaneLightingMode::static_color;
    std::uint8_t brightness = 0;
    std::optional<std::uint8_t> effect;
    std::string static_color = std::string(kDefaultStaticColor);
    std::uint8_t preview_flash_speed = 2;
    // Read, never written: a stored configuration keeps no preview parameters.
    std::optional<std::uint8_t> preview_flash_duration_seconds;
    std::optional<std::uint8_t> preview_flash_count;
    std::vector<OrvanePetStateColor> pet_state_colors = default_pet_state_colors();
    std::vector<OrvaneKeyLightingConfig> key_colors;
    friend bool operator==(const OrvaneLightingConfig&, const OrvaneLightingConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(OrvaneLightingConfig, (),
                      (mode, brightness, effect, static_color, preview_flash_speed, preview_flash_duration_seconds,
                       preview_flash_count, pet_state_colors, key_colors))
json::RecordSpec json_spec(const OrvaneLightingConfig*);
// Seven keys at most: "effect" only when set, the two preview values never.
void json_write(json::Sink& s, const OrvaneLightingConfig& lighting);

struct OrvaneDeviceConfig {
    bool enabled = false;
    std::optional<std::string> selected_device_id;
    std::string product = "Orvane";
    std::string model_id;
    OrvaneKeyMode key_mode = OrvaneKeyMode::keymap;
    std::vector<OrvaneKeyBinding> key_bindings;
    OrvaneLightingConfig lighting;
    friend bool operator==(const OrvaneDeviceConfig&, const OrvaneDeviceConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(OrvaneDeviceConfig, (),
                      (enabled, selected_device_id, product, model_id, key_mode, key_bindings, lighting))
json::RecordSpec json_spec(const OrvaneDeviceConfig*);

// The "settings" argument of the backlight command; only read.
struct OrvaneBacklightSettings {
    bool enabled = false;
    friend bool operator==(const OrvaneBacklightSettings&, const OrvaneBacklightSettings&) = default;
};
BOOST_DESCRIBE_STRUCT(OrvaneBacklightSettings, (), (enabled))
json::RecordSpec json_spec(const OrvaneBacklightSettings*);

std::string_view default_device_accent_color() noexcept;
OrvaneLightingConfig default_orvane_lighting_config();
// Disabled, no keyboard, "Orvane" / "Orvane-ZMK", keys "F13" "F14" "F15", the default lighting.
OrvaneDeviceConfig default_orvane_device_config();

// One entry per key from `first` up to `end` (excluded): keys 0 to 2 their own colours, the rest
// `static_color`, each with `key_state_colors` of no own colours.
std::vector<OrvaneKeyLightingConfig> default_key_lighting_configs(std::uint8_t first, std::uint8_t end,
                                                                  std::string_view static_color,
                                                                  std::span<const OrvanePetStateColor> pet_colors);

// "#" and six hexadecimal digits after trimming, in lower case; none otherwise.
std::optional<std::string> normalize_hex_color(std::string_view text);

// Four colours in the lighting's state order: the first own entry of a state when its colour
// normalises, else a copy of the first of `pet_colors` for it, else the state's default.
std::vector<OrvanePetStateColor> key_state_colors(std::span<const OrvanePetStateColor> own,
                                                  std::span<const OrvanePetStateColor> pet_colors);

// One key's colour for the runtime lighting: black when off, else the key's first entry's colour
// when it normalises, else the static colour (or its default).
std::string key_lighting_color(const OrvaneLightingConfig& lighting, std::uint8_t key_index, OrvaneLightingMode mode);

// The one normalisation; idempotent, never fails.
OrvaneDeviceConfig normalize_orvane_device_config(OrvaneDeviceConfig config);

// The stored record, or none when the file, the key or the value is unusable (never reported).
std::optional<OrvaneDeviceConfig> load_orvane_device_config(const settings_store::SettingsStore& settings);
// Puts the record under "orvane_device_config", the other keys kept.
Result<void> save_orvane_device_config_setting(settings_store::SettingsStore& settings,
                                               const OrvaneDeviceConfig& config);

}  // namespace orvane::voice_keyboard

namespace orvane::settings_store {
template <>
struct SettingCodec<voice_keyboard::OrvaneDeviceConfig> {
    static std::optional<voice_keyboard::OrvaneDeviceConfig> decode(const nlohmann::json& value);
    static Result<void> encode(const voice_keyboard::OrvaneDeviceConfig& value, nlohmann::json& out);
};
}  // namespace orvane::settings_store
