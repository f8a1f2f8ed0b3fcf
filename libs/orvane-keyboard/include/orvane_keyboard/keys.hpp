#pragma once

// Key names: the vocabulary the program describes keys with, independent of any keyboard, the
// canonical form of a chord, and the conversions to and from the bindings keyboards store.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orvane_keyboard/keymap_records.hpp"

namespace orvane::keyboard {

struct KeyNameUsage {
    std::string_view name;
    std::uint32_t usage;  // page * 0x10000 + usage id
};

// The 100 named keys, in table order.
std::span<const KeyNameUsage> key_name_table() noexcept;
std::optional<std::uint32_t> key_usage(std::string_view name) noexcept;
std::optional<std::string_view> key_name_for_usage(std::uint32_t usage) noexcept;

// Exactly "Fn", "Disabled" or a table name: no trimming, no case folding.
bool is_keymap_key_name(std::string_view text) noexcept;
// The part without surrounding white space when that is a key name.
std::optional<std::string> canonical_keymap_key_name(std::string_view part);
std::vector<std::string> canonical_keymap_key_names(std::span<const std::string> parts);
// Modifiers first in the modifier order, then the last non-modifier; a standalone key alone;
// nothing when no part is a name.
std::optional<std::vector<std::string>> canonicalize_keymap_chord(std::span<const std::string> parts);

std::optional<KeymapKey> keymap_key_from_device_binding(const DeviceKeyBinding& binding);

struct ZmkBehaviorBinding {
    std::int32_t behavior_id = 0;
    std::uint32_t param1 = 0;
    std::uint32_t param2 = 0;
    friend bool operator==(const ZmkBehaviorBinding&, const ZmkBehaviorBinding&) = default;
};
Result<ZmkBehaviorBinding> zmk_binding_for_keymap_key(const KeymapKey& key, std::int32_t key_press_id,
                                                      std::int32_t none_id);
Result<Rx83154KeyBinding> rx83154_key_code_for_binding(const KeymapKey& key);

// "A", "LeftAlt+Q" or "Disabled": the key as one text.
std::string keymap_key_text(const KeymapKey& key);

}  // namespace orvane::keyboard
