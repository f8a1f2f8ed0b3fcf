#include "orvane_keyboard/keys.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace orvane::keyboard {

namespace {

constexpr std::uint32_t keyboard_page = 0x07;
constexpr std::uint32_t consumer_page = 0x0C;

constexpr std::uint32_t kb(std::uint32_t id) { return keyboard_page << 16 | id; }
constexpr std::uint32_t cons(std::uint32_t id) { return consumer_page << 16 | id; }

constexpr std::array<KeyNameUsage, 100> key_table{{
    {"A", kb(0x04)},
    {"B", kb(0x05)},
    {"C", kb(0x06)},
    {"D", kb(0x07)},
    {"E", kb(0x08)},
    {"F", kb(0x09)},
    {"G", kb(0x0A)},
    {"H", kb(0x0B)},
    {"I", kb(0x0C)},
    {"J", kb(0x0D)},
    {"K", kb(0x0E)},
    {"L", kb(0x0F)},
    {"M", kb(0x10)},
    {"N", kb(0x11)},
    {"O", kb(0x12)},
    {"P", kb(0x13)},
    {"Q", kb(0x14)},
    {"R", kb(0x15)},
    {"S", kb(0x16)},
    {"T", kb(0x17)},
    {"U", kb(0x18)},
    {"V", kb(0x19)},
    {"W", kb(0x1A)},
    {"X", kb(0x1B)},
    {"Y", kb(0x1C)},
    {"Z", kb(0x1D)},
    {"1", kb(0x1E)},
    {"2", kb(0x1F)},
    {"3", kb(0x20)},
    {"4", kb(0x21)},
    {"5", kb(0x22)},
    {"6", kb(0x23)},
    {"7", kb(0x24)},
    {"8", kb(0x25)},
    {"9", kb(0x26)},
    {"0", kb(0x27)},
    {"Enter", kb(0x28)},
    {"Escape", kb(0x29)},
    {"Backspace", kb(0x2A)},
    {"Tab", kb(0x2B)},
    {"Space", kb(0x2C)},
    {"Minus", kb(0x2D)},
    {"Equal", kb(0x2E)},
    {"LeftBracket", kb(0x2F)},
    {"RightBracket", kb(0x30)},
    {"Backslash", kb(0x31)},
    {"Semicolon", kb(0x33)},
    {"Quote", kb(0x34)},
    {"Grave", kb(0x35)},
    {"Comma", kb(0x36)},
    {"Period", kb(0x37)},
    {"Slash", kb(0x38)},
    {"CapsLock", kb(0x39)},
    {"F1", kb(0x3A)},
    {"F2", kb(0x3B)},
    {"F3", kb(0x3C)},
    {"F4", kb(0x3D)},
    {"F5", kb(0x3E)},
    {"F6", kb(0x3F)},
    {"F7", kb(0x40)},
    {"F8", kb(0x41)},
    {"F9", kb(0x42)},
    {"F10", kb(0x43)},
    {"F11", kb(0x44)},
    {"F12", kb(0x45)},
    {"Home", kb(0x4A)},
    {"PageUp", kb(0x4B)},
    {"Delete", kb(0x4C)},
    {"End", kb(0x4D)},
    {"PageDown", kb(0x4E)},
    {"ArrowRight", kb(0x4F)},
    {"ArrowLeft", kb(0x50)},
    {"ArrowDown", kb(0x51)},
    {"ArrowUp", kb(0x52)},
    {"F13", kb(0x68)},
    {"F14", kb(0x69)},
    {"F15", kb(0x6A)},
    {"F16", kb(0x6B)},
    {"F17", kb(0x6C)},
    {"F18", kb(0x6D)},
    {"F19", kb(0x6E)},
    {"F20", kb(0x6F)},
    {"F21", kb(0x70)},
    {"F22", kb(0x71)},
    {"F23", kb(0x72)},
    {"F24", kb(0x73)},
    {"LeftControl", kb(0xE0)},
    {"LeftShift", kb(0xE1)},
    {"LeftAlt", kb(0xE2)},
    {"LeftMeta", kb(0xE3)},
    {"RightControl", kb(0xE4)},
    {"RightShift", kb(0xE5)},
    {"RightAlt", kb(0xE6)},
    {"RightMeta", kb(0xE7)},
    {"NextTrack", cons(0xB5)},
    {"PreviousTrack", cons(0xB6)},
    {"PlayPause", cons(0xCD)},
    {"Mute", cons(0xE2)},
    {"VolumeUp", cons(0xE9)},
    {"VolumeDown", cons(0xEA)},
}};

// The order every canonical chord lists its modifiers in.
constexpr std::array<std::string_view, 8> modifier_order{"LeftControl", "LeftMeta", "RightControl", "RightMeta",
                                                         "LeftAlt",     "RightAlt", "LeftShift",    "RightShift"};
constexpr std::array<std::string_view, 7> standalone_keys{"Fn",        "Mute",      "VolumeUp",     "VolumeDown",
                                                          "PlayPause", "NextTrack", "PreviousTrack"};

bool is_modifier(std::string_view name) { return std::ranges::find(modifier_order, name) != modifier_order.end(); }

std::uint32_t zmk_modifier_bit(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 8> bits{{
        {"LeftControl", 0x01000000},
        {"LeftShift", 0x02000000},
        {"LeftAlt", 0x04000000},
        {"LeftMeta", 0x08000000},
        {"RightControl", 0x10000000},
        {"RightShift", 0x20000000},
        {"RightAlt", 0x40000000},
        {"RightMeta", 0x80000000},
    }};
    for (auto [n, bit] : bits)
        if (n == name) return bit;
    return 0;
}

std::uint8_t rx_modifier_bit(std::string_view name) {
    if (name == "LeftControl" || name == "RightControl") return 0x01;
    if (name == "LeftShift" || name == "RightShift") return 0x02;
    if (name == "LeftAlt" || name == "RightAlt") return 0x04;
    if (name == "LeftMeta" || name == "RightMeta") return 0x08;
    return 0;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string list_notation(std::span<const std::string> parts) {
    std::string out = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        out += parts[i];
        out += '"';
    }
    out += ']';
    return out;
}

KeymapKey key_from_canonical(std::vector<std::string> names) { return keymap_key_from_names(std::move(names)); }

}  // namespace

std::span<const KeyNameUsage> key_name_table() noexcept { return key_table; }

std::optional<std::uint32_t> key_usage(std::string_view name) noexcept {
    for (const auto& entry : key_table)
        if (entry.name == name) return entry.usage;
    return std::nullopt;
}

std::optional<std::string_view> key_name_for_usage(std::uint32_t usage) noexcept {
    for (const auto& entry : key_table)
        if (entry.usage == usage) return entry.name;
    return std::nullopt;
}

bool is_keymap_key_name(std::string_view text) noexcept {
    return text == "Fn" || text == "Disabled" || key_usage(text).has_value();
}

std::optional<std::string> canonical_keymap_key_name(std::string_view part) {
    while (!part.empty() && is_space(part.front())) part.remove_prefix(1);
    while (!part.empty() && is_space(part.back())) part.remove_suffix(1);
    if (part.empty() || !is_keymap_key_name(part)) return std::nullopt;
    return std::string(part);
}

std::vector<std::string> canonical_keymap_key_names(std::span<const std::string> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts)
        if (auto name = canonical_keymap_key_name(part)) out.push_back(std::move(*name));
    return out;
}

std::optional<std::vector<std::string>> canonicalize_keymap_chord(std::span<const std::string> parts) {
    auto names = canonical_keymap_key_names(parts);
    if (names.empty()) return std::nullopt;
    std::erase(names, "Disabled");
    if (names.empty()) return std::vector<std::string>{};
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (std::ranges::find(standalone_keys, *it) != standalone_keys.end()) return std::vector<std::string>{*it};
    std::vector<std::string> out;
    for (auto modifier : modifier_order)
        if (std::ranges::find(names, modifier) != names.end()) out.emplace_back(modifier);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!is_modifier(*it)) {
            out.push_back(*it);
            break;
        }
    }
    return out;
}

std::optional<KeymapKey> keymap_key_from_device_binding(const DeviceKeyBinding& binding) {
    if (const auto* zmk = std::get_if<ZmkKeyBinding>(&binding)) {
        if (zmk->behavior_id < 0 || zmk->param2 != 0) return std::nullopt;
        auto name = key_name_for_usage(zmk->param1 & 0xFFFFFF);
        if (!name) return std::nullopt;
        std::vector<std::string> names;
        for (auto modifier : modifier_order)
            if (zmk->param1 & zmk_modifier_bit(modifier)) names.emplace_back(modifier);
        names.emplace_back(*name);
        auto canonical = canonicalize_keymap_chord(names);
        if (!canonical) return std::nullopt;
        return key_from_canonical(std::move(*canonical));
    }
    const auto& rx = std::get<Rx83154KeyBinding>(binding);
    switch (rx.kind) {
        case 0x00: return KeymapKey{KeymapDisabled{}};
        case 0x10: {
            auto name = key_name_for_usage(keyboard_page << 16 | rx.data2);
            if (!name) return std::nullopt;
            std::vector<std::string> names;
            // Left and right share a bit on this keyboard, so only left modifiers come back.
            if (rx.data1 & 0x01) names.emplace_back("LeftControl");
            if (rx.data1 & 0x08) names.emplace_back("LeftMeta");
            if (rx.data1 & 0x04) names.emplace_back("LeftAlt");
            if (rx.data1 & 0x02) names.emplace_back("LeftShift");
            names.emplace_back(*name);
            auto canonical = canonicalize_keymap_chord(names);
            if (!canonical) return std::nullopt;
            return key_from_canonical(std::move(*canonical));
        }
        case 0x20: {
            auto name = key_name_for_usage(consumer_page << 16 | (std::uint32_t(rx.data2) << 8 | rx.data1));
            if (!name) return std::nullopt;
            return KeymapKey{KeymapKeyName{std::string(*name)}};
        }
        default: return std::nullopt;
    }
}

Result<ZmkBehaviorBinding> zmk_binding_for_keymap_key(const KeymapKey& key, std::int32_t key_press_id,
                                                      std::int32_t none_id) {
    auto encode_name = [&](const std::string& name) -> Result<ZmkBehaviorBinding> {
        auto usage = key_usage(name);
        if (!usage) return fail("unsupported keymap key for ZMK Studio write: " + name);
        return ZmkBehaviorBinding{key_press_id, *usage, 0};
    };
    if (const auto* single = std::get_if<KeymapKeyName>(&key)) return encode_name(single->name);
    if (std::holds_alternative<KeymapDisabled>(key)) return ZmkBehaviorBinding{none_id, 0, 0};
    const auto& parts = std::get<KeymapChord>(key).names;
    auto canonical = canonicalize_keymap_chord(parts);
    if (!canonical) return fail("unsupported keymap chord for ZMK Studio write: " + list_notation(parts));
    if (canonical->empty()) return ZmkBehaviorBinding{none_id, 0, 0};
    if (canonical->size() == 1) return encode_name(canonical->front());
    const auto& primary = canonical->back();
    auto usage = key_usage(primary);
    if (!usage || (*usage >> 16) != keyboard_page)
        return fail("unsupported primary key for ZMK Studio chord write: " + primary);
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i + 1 < canonical->size(); ++i) {
        auto bit = zmk_modifier_bit((*canonical)[i]);
        if (!bit) return fail("unsupported modifier key for ZMK Studio chord write: " + (*canonical)[i]);
        bits |= bit;
    }
    return ZmkBehaviorBinding{key_press_id, bits + *usage, 0};
}

Result<Rx83154KeyBinding> rx83154_key_code_for_binding(const KeymapKey& key) {
    auto encode_name = [](const std::string& name) -> Result<Rx83154KeyBinding> {
        auto usage = key_usage(name);
        if (!usage) return fail("unsupported keymap key for RX83154 write: " + name);
        auto page = *usage >> 16;
        auto id = *usage & 0xFFFF;
        if (page == keyboard_page) return Rx83154KeyBinding{0x10, 0, std::uint8_t(id)};
        if (page == consumer_page) return Rx83154KeyBinding{0x20, std::uint8_t(id & 0xFF), std::uint8_t(id >> 8)};
        return fail(fmt::format("unsupported HID usage for RX83154 write: 0x{:08x}", *usage));
    };
    if (const auto* single = std::get_if<KeymapKeyName>(&key)) return encode_name(single->name);
    if (std::holds_alternative<KeymapDisabled>(key)) return Rx83154KeyBinding{0x00, 0, 0};
    const auto& parts = std::get<KeymapChord>(key).names;
    auto canonical = canonicalize_keymap_chord(parts);
    if (!canonical) return fail("unsupported keymap chord for RX83154 write: " + list_notation(parts));
    if (canonical->empty()) return Rx83154KeyBinding{0x00, 0, 0};
    if (canonical->size() == 1) return encode_name(canonical->front());
    const auto& primary = canonical->back();
    auto usage = key_usage(primary);
    if (!usage || (*usage >> 16) != keyboard_page)
        return fail("unsupported primary key for RX83154 chord write: " + primary);
    std::uint8_t bits = 0;
    for (std::size_t i = 0; i + 1 < canonical->size(); ++i) {
        auto bit = rx_modifier_bit((*canonical)[i]);
        if (!bit) return fail("unsupported modifier key for RX83154 chord write: " + (*canonical)[i]);
        bits |= bit;
    }
    return Rx83154KeyBinding{0x10, bits, std::uint8_t(*usage & 0xFF)};
}

std::string keymap_key_text(const KeymapKey& key) {
    if (const auto* single = std::get_if<KeymapKeyName>(&key)) return single->name;
    if (std::holds_alternative<KeymapDisabled>(key)) return "Disabled";
    std::string out;
    for (const auto& name : std::get<KeymapChord>(key).names) {
        if (!out.empty()) out += '+';
        out += name;
    }
    return out;
}

// The records' own small helpers live here too: they are the keys' vocabulary.
std::string_view protocol_text(OrvaneKeyboardProtocolId id) noexcept {
    switch (id) {
        case OrvaneKeyboardProtocolId::zmk: return "zmk";
        case OrvaneKeyboardProtocolId::rx83154: return "rx83154";
        case OrvaneKeyboardProtocolId::android_tv: return "android_tv";
        case OrvaneKeyboardProtocolId::unknown: return "unknown";
    }
    return "android_tv";
}

KeymapKey keymap_key_from_names(std::vector<std::string> names) {
    if (names.empty()) return KeymapDisabled{};
    if (names.size() == 1) return KeymapKeyName{std::move(names.front())};
    return KeymapChord{std::move(names)};
}

}  // namespace orvane::keyboard
