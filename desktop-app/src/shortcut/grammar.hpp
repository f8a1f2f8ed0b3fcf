#pragma once

// The three text forms of a shortcut: accelerators (global shortcuts the program registers),
// system hotkeys (combinations the program sends to the focused application) and key names (the
// single key of a key event). All functions here are pure and may run on any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace orvane::shortcut {

// ---- accelerators -------------------------------------------------------------------------------

// The modifier set of a global shortcut. A modifier named twice counts once.
struct HotkeyModifiers {
    bool alt = false;
    bool control = false;
    bool shift = false;
    bool super = false;

    auto operator<=>(const HotkeyModifiers&) const = default;
};

// A parsed accelerator: its modifiers and exactly one key, identified by its UI Events
// KeyboardEvent code ("KeyA", "Digit5", "NumpadAdd", "F12"). `code` points into a static table.
struct GlobalHotkey {
    HotkeyModifiers modifiers;
    std::string_view code;

    bool operator==(const GlobalHotkey&) const = default;
};

// The 123 key codes an accelerator may name, in a fixed order.
std::span<const std::string_view> accelerator_key_codes();

// Validates an accelerator about to be saved or planned; returns the text trimmed at both ends.
Result<std::string> parse_shortcut_accelerator(std::string_view text);
Result<GlobalHotkey> parse_global_hotkey(std::string_view text);

// ---- system hotkeys and key names ---------------------------------------------------------------

enum class SystemHotkeyModifier : std::uint8_t {
    Meta,
    LeftMeta,
    RightMeta,
    Control,
    LeftControl,
    RightControl,
    Alt,
    LeftAlt,
    RightAlt,
    Shift,
    LeftShift,
    RightShift,
};

// A key the input synthesis presses, as named by a key name.
enum class NamedKey : std::uint8_t {
    Up,
    Down,
    Left,
    Right,
    Tab,
    End,
    Home,
    Escape,
    Space,
    Return,
    Delete,
    Backspace,
    PageUp,
    PageDown,
    F1,  // F1..F24 are consecutive
    F24 = F1 + 23,
};

struct CharacterKey {
    char32_t character;  // letters in lower case
    bool operator==(const CharacterKey&) const = default;
};

struct RawKeyCode {
    std::uint16_t code;
    bool operator==(const RawKeyCode&) const = default;
};

// One key of a key event or the key of a system hotkey.
using SystemKey = std::variant<SystemHotkeyModifier, NamedKey, CharacterKey, RawKeyCode>;

struct ParsedSystemHotkey {
    std::vector<SystemHotkeyModifier> modifiers;  // text order, duplicates kept
    std::optional<SystemKey> key;                 // a text of modifiers only has none

    bool operator==(const ParsedSystemHotkey&) const = default;
};

Result<std::string> validate_system_hotkey_shortcut(std::string_view text);
Result<ParsedSystemHotkey> parse_system_hotkey(std::string_view text);
std::optional<SystemHotkeyModifier> parse_system_hotkey_modifier(std::string_view token);

// The name of an ordinary key (not a modifier), already trimmed: a named key, one of the 47
// single characters, or "POWER". Fails with "Unsupported system hotkey key: <name>".
Result<SystemKey> parse_named_system_key(std::string_view name);
// One key, a modifier or an ordinary key; refuses combinations. A key event presses one physical
// key, so the side forms of Meta and Alt give the plain key, while Control and Shift keep their
// sides.
Result<SystemKey> validate_key_event_key(std::string_view name);
// Validates a key name; returns it trimmed at both ends.
Result<std::string> validate_system_key_name(std::string_view name);
// A key name in full Unicode upper case, the form every key and modifier name is compared in.
std::string upper_case_key_name(std::string_view name);

}  // namespace orvane::shortcut
