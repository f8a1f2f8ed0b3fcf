#pragma once

// The keyboard's lights as the device commands and the work-mode profile change them: the RX83154
// main effect read and set, the runtime status lighting of the first three keys (with the main
// effect that goes with it), the backlight switch and the keyboard's own idle backlight timeout.
// Every body here blocks on the keyboard; the program runs them on its blocking pool.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "keyboard/device_config.hpp"
#include "keyboard/discovered_devices.hpp"
#include "keyboard/lighting_forms.hpp"
#include "orvane_keyboard/rx83154_driver.hpp"

namespace orvane::voice_keyboard {

// Runtime lighting writes never overlap: each holds this for all its exchanges. A holder that
// threw poisons it, and every later runtime lighting fails with "Orvane HID lighting lock
// poisoned".
class HidLightingLock {
public:
    template <class F>
    auto with_lock(F&& body) -> decltype(body()) {
        std::lock_guard lock(mutex_);
        if (poisoned_) return fail("Orvane HID lighting lock poisoned");
        try {
            return body();
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
};

inline constexpr std::string_view kBacklightOffRefusal =
    "Backlight off is not supported by this keyboard; nothing was changed";
inline constexpr std::string_view kLightingEffect18ReadOnly =
    "RX83154 main lighting effect 18 is read-only and cannot be written";

// Log forms: "PetState", "Static", "Blink", "Off"; "Idle", "Busy", "Listening", "Pending";
// "None", "Some(Steady)", "Some(Flash)".
std::string_view lighting_mode_debug_name(OrvaneLightingMode mode) noexcept;
std::string_view pet_state_debug_name(LightingPetState state) noexcept;
std::string lighting_phase_debug_text(std::optional<OrvaneLightingApplyPhase> phase);

// Android TV remotes and keyboards of no known protocol have no keymap or lighting.
Result<void> refuse_unsupported_keyboard_protocol(const OrvaneKeyboardDevice& device);

Result<OrvaneKeyboardLightingState> set_rx83154_lighting_mode_blocking(keyboard::KeyboardDrivers& drivers,
                                                                       OrvaneKeyboardDevice device,
                                                                       std::uint8_t effect);
Result<OrvaneKeyboardLightingState> read_rx83154_lighting_mode_blocking(keyboard::KeyboardDrivers& drivers,
                                                                        OrvaneKeyboardDevice device);

// The lighting a configuration shows for a pet state: one entry per key of its model (82 for the
// RX83154, 3 otherwise). Pure.
OrvaneRuntimeLighting build_runtime_lighting_plan(const OrvaneDeviceConfig& config, LightingPetState state);

using LightingRgb = keyboard::rx83154::Rgb;
// "#" and six hexadecimal digits (trimmed, any case); else "invalid Orvane lighting color: <text>".
Result<LightingRgb> parse_lighting_rgb(std::string_view text);

struct RuntimeKeyColor {
    std::uint8_t key_index = 0;
    std::uint8_t device_key_index = 0;
    LightingRgb rgb;
};
// The custom-lighting entries of the key colours: metadata 0 for steady, 1 for flash, and none
// without a phase (the keyboard's own byte stays).
std::vector<keyboard::Rx83154LightingEntry> custom_key_colors_for_phase(std::span<const RuntimeKeyColor> colors,
                                                                        std::optional<OrvaneLightingApplyPhase> phase);

// Shows the pet state on keys 0 to 2 and, on an RX83154, sets the main effect to match. `config`
// is normalised. Answers the lighting that was computed.
Result<OrvaneRuntimeLighting> apply_runtime_lighting_blocking(keyboard::KeyboardDrivers& drivers, HidLightingLock& lock,
                                                              OrvaneKeyboardDevice device, OrvaneDeviceConfig config,
                                                              LightingPetState state,
                                                              std::optional<OrvaneLightingApplyPhase> phase);

// On: the status keys cleared to black, then the custom effect 17. Off cannot be written (its only
// form, effect 18, is read-only), so it is refused with `kBacklightOffRefusal` and nothing is sent.
Result<OrvaneBacklightSettings> apply_backlight_settings_blocking(keyboard::KeyboardDrivers& drivers,
                                                                  OrvaneKeyboardDevice device, bool enabled);

// The RX83154's three idle backlight timers set to `timeout_seconds`; a ZMK keyboard has none, so
// nothing is done for it.
Result<void> apply_idle_backlight_timeout_blocking(keyboard::KeyboardDrivers& drivers, OrvaneKeyboardDevice device,
                                                   std::uint16_t timeout_seconds);

}  // namespace orvane::voice_keyboard
