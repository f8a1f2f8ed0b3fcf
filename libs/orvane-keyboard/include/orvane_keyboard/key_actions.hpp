#pragma once

// What a keyboard can carry: the key count of a model, the default keymap of each key mode, the
// canonical form of a key action, the bindings the stored device configuration keeps, and the
// check a binding list passes before anything is written to a keyboard. Pure functions on values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "orvane_keyboard/device_keymap_records.hpp"

namespace orvane::keyboard {

// How the keys are used: they send key presses, or they act as activate, confirm and cancel.
enum class OrvaneKeyMode : std::uint8_t { keymap, control_pad };
BOOST_DESCRIBE_ENUM(OrvaneKeyMode, keymap, control_pad)
json::EnumSpec json_spec(const OrvaneKeyMode*);

// The pages' request to write the keyboard profile's bindings to one keyboard; only read.
struct OrvaneKeyboardProfileKeymapWriteRequest {
    std::string device_id;
    std::optional<std::uint8_t> layer;
    std::vector<OrvaneKeyBinding> key_bindings;
    friend bool operator==(const OrvaneKeyboardProfileKeymapWriteRequest&,
                           const OrvaneKeyboardProfileKeymapWriteRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(OrvaneKeyboardProfileKeymapWriteRequest, (), (device_id, layer, key_bindings))
json::RecordSpec json_spec(const OrvaneKeyboardProfileKeymapWriteRequest*);

// The stored configuration's key count: 82 for the RX83154, 3 for every other model.
std::uint8_t stored_config_key_count(std::string_view model_id) noexcept;

// Exactly `key_count` bindings, keys 0 up: the mode's template for keys 0 to 2 ("F13", "F14",
// "F15", or activate, confirm, cancel), disabled for the rest.
std::vector<OrvaneKeyBinding> default_keymap_bindings(OrvaneKeyMode mode, std::uint8_t key_count);

// Trimmed known names only; "Disabled" dropped (all of them: disabled); a media key alone (the
// last); else the modifiers in their order and the last other key. None for the control-pad
// actions and for an action without a known name.
std::optional<OrvaneKeyAction> canonicalize_keymap_action(const OrvaneKeyAction& action);

// The action as the mode allows it: the control pad refuses key presses and keeps its actions
// and disabled; the keymap takes the canonical form.
std::optional<OrvaneKeyAction> keymap_action_for_mode(const OrvaneKeyAction& action, OrvaneKeyMode mode);

// One binding per key of the model, ascending: the first given binding of a key when the mode
// allows it, else the default keymap's.
std::vector<OrvaneKeyBinding> complete_key_bindings(std::string_view model_id, OrvaneKeyMode mode,
                                                    std::vector<OrvaneKeyBinding> bindings);

// The bindings to write, canonical, one per key (the later wins), ascending; fails on the first
// key beyond the model ("Orvane key index out of range: 5 >= 3") or action without a canonical
// form ("unsupported Orvane keymap action for key 4"). A model other than the two known ones
// takes the caller's key count.
Result<std::vector<OrvaneKeyBinding>> validate_keymap_for_write(std::string_view model_id, std::uint8_t key_count,
                                                                std::vector<OrvaneKeyBinding> bindings);

}  // namespace orvane::keyboard
