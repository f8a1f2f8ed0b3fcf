/*
 * Reads shortcuts written as text, such as "Ctrl+Shift+A", in two grammars: accelerators for
 * global hotkeys, and system hotkeys, which also tell left from right modifiers. Both go through
 * one tokenizer that splits at '+', upper-cases each token and offers it first as a modifier and
 * then as the key; the grammars differ in the name tables they look it up in and in whether a key
 * is required. The validating functions wrap a parser with checks for empty text and control
 * characters, and give back the trimmed text as the user wrote it. The tables are constant or
 * built once, so nothing here changes between calls.
 */
#include "shortcut/grammar.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/utf8.hpp"

namespace orvane::shortcut {
namespace {

// Full Unicode upper case, so that for example "ſhift" names the Shift modifier.
std::string upper(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// General category Cc: U+0000..U+001F and U+007F..U+009F (the latter as C2 80..C2 9F in UTF-8).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // Looks at the byte after a C2 lead only when there is one. C2 80 to C2 9F are refused,
        // while C2 A0, the no-break space, passes.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// The order matters, because accelerator_key computes positions in it: letters at 0 to 25, digits
// at 26 to 35, numpad digits at 63 to 72. An insertion before Numpad9 must move those offsets as
// well. The views point at literals, so a code taken from here stays valid for the whole run.
constexpr std::array<std::string_view, 123> kCodes = {
    "KeyA",
    "KeyB",
    "KeyC",
    "KeyD",
    "KeyE",
    "KeyF",
    "KeyG",
    "KeyH",
    "KeyI",
    "KeyJ",
    "KeyK",
    "KeyL",
    "KeyM",
    "KeyN",
    "KeyO",
    "KeyP",
    "KeyQ",
    "KeyR",
    "KeyS",
    "KeyT",
    "KeyU",
    "KeyV",
    "KeyW",
    "KeyX",
    "KeyY",
    "KeyZ",
    "Digit0",
    "Digit1",
    "Digit2",
    "Digit3",
    "Digit4",
    "Digit5",
    "Digit6",
    "Digit7",
    "Digit8",
    "Digit9",
    "Backquote",
    "Backslash",
    "BracketLeft",
    "BracketRight",
    "Comma",
    "Equal",
    "Minus",
    "Period",
    "Quote",
    "Semicolon",
    "Slash",
    "Backspace",
    "CapsLock",
    "Enter",
    "Space",
    "Tab",
    "Delete",
    "End",
    "Home",
    "Insert",
    "PageDown",
    "PageUp",
    "ArrowDown",
    "ArrowLeft",
    "ArrowRight",
    "ArrowUp",
    "NumLock",
    "Numpad0",
    "Numpad1",
    "Numpad2",
    "Numpad3",
    "Numpad4",
    "Numpad5",
    "Numpad6",
    "Numpad7",
    "Numpad8",
    "Numpad9",
    "NumpadAdd",
    "NumpadDecimal",
    "NumpadDivide",
    "NumpadEnter",
    "NumpadEqual",
    "NumpadMultiply",
    "NumpadSubtract",
    "Escape",
    "PrintScreen",
    "ScrollLock",
    "Pause",
    "MediaPlayPause",
    "MediaStop",
    "MediaTrackNext",
    "MediaTrackPrevious",
    "MediaPlay",
    "MediaPause",
    "AudioVolumeDown",
    "AudioVolumeMute",
    "AudioVolumeUp",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "F13",
    "F14",
    "F15",
    "F16",
    "F17",
    "F18",
    "F19",
    "F20",
    "F21",
    "F22",
    "F23",
    "F24",
    "F25",
    "F26",
    "F27",
    "F28",
    "F29",
    "F30",
};

struct Alias {
    std::string_view name;  // already upper case
    std::string_view code;
};

// Other spellings for codes of the table above. Names are compared exactly with an upper-cased
// token, so a lower-case letter in one would make it unreachable.
constexpr Alias kAliases[] = {
    {"`", "Backquote"},
    {"\\", "Backslash"},
    {"[", "BracketLeft"},
    {"]", "BracketRight"},
    {",", "Comma"},
    {"=", "Equal"},
    {"-", "Minus"},
    {".", "Period"},
    {"'", "Quote"},
    {";", "Semicolon"},
    {"/", "Slash"},
    {"DOWN", "ArrowDown"},
    {"LEFT", "ArrowLeft"},
    {"RIGHT", "ArrowRight"},
    {"UP", "ArrowUp"},
    {"NUMADD", "NumpadAdd"},
    {"NUMPLUS", "NumpadAdd"},
    {"NUMPADPLUS", "NumpadAdd"},
    {"NUMDECIMAL", "NumpadDecimal"},
    {"NUMDIVIDE", "NumpadDivide"},
    {"NUMENTER", "NumpadEnter"},
    {"NUMEQUAL", "NumpadEqual"},
    {"NUMMULTIPLY", "NumpadMultiply"},
    {"NUMSUBTRACT", "NumpadSubtract"},
    {"ESC", "Escape"},
    {"PAUSEBREAK", "Pause"},
    {"MEDIATRACKPREV", "MediaTrackPrevious"},
    {"VOLUMEDOWN", "AudioVolumeDown"},
    {"VOLUMEMUTE", "AudioVolumeMute"},
    {"VOLUMEUP", "AudioVolumeUp"},
};

// Enough for the code names, which are plain ASCII; text typed by a user goes through the full
// Unicode `upper` instead.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Upper-case key name -> code; the letters, digits and numpad digits are matched by rule.
std::optional<std::string_view> accelerator_key(const std::string& name) {
    // Lets a code be written in any case: "keya" arrives as "KEYA" and gives "KeyA".
    for (std::string_view code : kCodes) {
        if (ascii_upper(code) == name) return code;
    }
    for (const Alias& alias : kAliases) {
        if (alias.name == name) return alias.code;
    }
    if (name.size() == 1) {
        const char c = name[0];
        // For "C" the position is 2, which is "KeyC".
        if (c >= 'A' && c <= 'Z') return kCodes[static_cast<std::size_t>(c - 'A')];
        // For "7" the position is 26 + 7 = 33, which is "Digit7".
        if (c >= '0' && c <= '9') return kCodes[26 + static_cast<std::size_t>(c - '0')];
    }
    // The short numpad form: "NUM5" gives position 63 + 5 = 68, "Numpad5". The long form "NUMPAD5"
    // was already found among the codes.
    if (name.size() == 4 && name.starts_with("NUM") && name[3] >= '0' && name[3] <= '9') {
        return kCodes[63 + static_cast<std::size_t>(name[3] - '0')];  // Numpad0..Numpad9
    }
    return std::nullopt;
}

// Gives a set with one flag on, for the caller to merge. Sides are not known to this grammar:
// "LEFTCTRL" is no modifier here, is then tried as a key and fails. CMDORCTRL means Control, while
// CMD alone means Super.
std::optional<HotkeyModifiers> accelerator_modifier(const std::string& name) {
    HotkeyModifiers m;
    if (name == "ALT" || name == "OPTION") {
        m.alt = true;
    } else if (name == "CTRL" || name == "CONTROL" || name == "CMDORCTRL" || name == "CMDORCONTROL" ||
               name == "COMMANDORCTRL" || name == "COMMANDORCONTROL") {
        m.control = true;
    } else if (name == "SHIFT") {
        m.shift = true;
    } else if (name == "CMD" || name == "COMMAND" || name == "SUPER") {
        m.super = true;
    } else {
        return std::nullopt;
    }
    return m;
}

struct ModifierName {
    std::string_view name;
    SystemHotkeyModifier modifier;
};

using M = SystemHotkeyModifier;
// Unlike the accelerator names, these keep the side when one is given, before or after the
// modifier: LEFTCTRL and CTRLLEFT are the same. A name without a side gives the sideless modifier.
constexpr ModifierName kSystemModifiers[] = {
    {"CMD", M::Meta},
    {"COMMAND", M::Meta},
    {"SUPER", M::Meta},
    {"LEFTCMD", M::LeftMeta},
    {"CMDLEFT", M::LeftMeta},
    {"LEFTCOMMAND", M::LeftMeta},
    {"COMMANDLEFT", M::LeftMeta},
    {"LEFTSUPER", M::LeftMeta},
    {"SUPERLEFT", M::LeftMeta},
    {"RIGHTCMD", M::RightMeta},
    {"CMDRIGHT", M::RightMeta},
    {"RIGHTCOMMAND", M::RightMeta},
    {"COMMANDRIGHT", M::RightMeta},
    {"RIGHTSUPER", M::RightMeta},
    {"SUPERRIGHT", M::RightMeta},
    {"CTRL", M::Control},
    {"CONTROL", M::Control},
    {"CMDORCTRL", M::Control},
    {"CMDORCONTROL", M::Control},
    {"COMMANDORCTRL", M::Control},
    {"COMMANDORCONTROL", M::Control},
    {"LEFTCTRL", M::LeftControl},
    {"CTRLLEFT", M::LeftControl},
    {"LEFTCONTROL", M::LeftControl},
    {"CONTROLLEFT", M::LeftControl},
    {"RIGHTCTRL", M::RightControl},
    {"CTRLRIGHT", M::RightControl},
    {"RIGHTCONTROL", M::RightControl},
    {"CONTROLRIGHT", M::RightControl},
    {"ALT", M::Alt},
    {"OPTION", M::Alt},
    {"LEFTALT", M::LeftAlt},
    {"ALTLEFT", M::LeftAlt},
    {"LEFTOPTION", M::LeftAlt},
    {"OPTIONLEFT", M::LeftAlt},
    {"RIGHTALT", M::RightAlt},
    {"ALTRIGHT", M::RightAlt},
    {"RIGHTOPTION", M::RightAlt},
    {"OPTIONRIGHT", M::RightAlt},
    {"SHIFT", M::Shift},
    {"LEFTSHIFT", M::LeftShift},
    {"SHIFTLEFT", M::LeftShift},
    {"RIGHTSHIFT", M::RightShift},
    {"SHIFTRIGHT", M::RightShift},
};
static_assert(std::size(kSystemModifiers) == 44);

std::optional<SystemHotkeyModifier> system_modifier_upper(const std::string& name) {
    for (const ModifierName& m : kSystemModifiers) {
        if (m.name == name) return m.modifier;
    }
    return std::nullopt;
}

// `name` is a view, so the text behind it must outlive the table: either a literal or a static
// string.
struct NamedKeyName {
    std::string_view name;
    SystemKey key;
};

// Filled on the first call, which the language makes safe between threads, and only read
// afterwards.
const std::vector<NamedKeyName>& system_key_names() {
    static const std::vector<NamedKeyName> names = [] {
        std::vector<NamedKeyName> v = {
            {"UP", NamedKey::Up},
            {"ARROWUP", NamedKey::Up},
            {"DOWN", NamedKey::Down},
            {"ARROWDOWN", NamedKey::Down},
            {"LEFT", NamedKey::Left},
            {"ARROWLEFT", NamedKey::Left},
            {"RIGHT", NamedKey::Right},
            {"ARROWRIGHT", NamedKey::Right},
            {"TAB", NamedKey::Tab},
            {"END", NamedKey::End},
            {"HOME", NamedKey::Home},
            {"ESC", NamedKey::Escape},
            {"ESCAPE", NamedKey::Escape},
            {"SPACE", NamedKey::Space},
            {"ENTER", NamedKey::Return},
            {"RETURN", NamedKey::Return},
            {"DELETE", NamedKey::Delete},
            {"BACKSPACE", NamedKey::Backspace},
            {"PAGEUP", NamedKey::PageUp},
            {"PAGEDOWN", NamedKey::PageDown},
            {"POWER", RawKeyCode{0x5E}},
            {"COMMA", CharacterKey{U','}},
            {"PERIOD", CharacterKey{U'.'}},
            {"SLASH", CharacterKey{U'/'}},
            {"SEMICOLON", CharacterKey{U';'}},
            {"QUOTE", CharacterKey{U'\''}},
            {"EQUAL", CharacterKey{U'='}},
            {"MINUS", CharacterKey{U'-'}},
            {"BACKQUOTE", CharacterKey{U'`'}},
            {"BACKSLASH", CharacterKey{U'\\'}},
            {"BRACKETLEFT", CharacterKey{U'['}},
            {"BRACKETRIGHT", CharacterKey{U']'}},
        };
        // Static because the table keeps views into these strings; as locals they would be gone
        // when the lambda returns and the views would dangle.
        static const std::array<std::string, 24> fn = [] {
            std::array<std::string, 24> a;
            for (int i = 0; i < 24; ++i) a[static_cast<std::size_t>(i)] = "F" + std::to_string(i + 1);
            return a;
        }();
        for (int i = 0; i < 24; ++i) {
            // Counts on F1 to F24 having consecutive values in NamedKey: i = 4 pairs "F5" with F1
            // + 4. Names from F25 on, which the accelerator grammar accepts, are not system keys.
            v.push_back({fn[static_cast<std::size_t>(i)], static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + i)});
        }
        // Static for the same reason as the function key names: 26 letter names, then 10 digit
        // names.
        static const std::array<std::string, 36> chars = [] {
            std::array<std::string, 36> a;
            for (int i = 0; i < 26; ++i) a[static_cast<std::size_t>(i)] = std::string("KEY") + char('A' + i);
            for (int i = 0; i < 10; ++i) a[26 + static_cast<std::size_t>(i)] = std::string("DIGIT") + char('0' + i);
            return a;
        }();
        for (int i = 0; i < 26; ++i) {
            // Letters stand for their lower-case character, so "KEYA" gives 'a', as the single
            // letter "A" does in parse_named_system_key.
            v.push_back({chars[static_cast<std::size_t>(i)], CharacterKey{static_cast<char32_t>(U'a' + i)}});
        }
        for (int i = 0; i < 10; ++i) {
            v.push_back({chars[26 + static_cast<std::size_t>(i)], CharacterKey{static_cast<char32_t>(U'0' + i)}});
        }
        return v;
    }();
    return names;
}

// Letters are listed in upper case because the lookup uses an upper-cased name. '+' is absent,
// being the separator between tokens.
constexpr std::string_view kSingleCharacters = "',-./0123456789;=ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]`";
static_assert(kSingleCharacters.size() == 47);

// The shared tokenizer: calls `modifier(upper_token)` (true when the token was a modifier) and
// `key(trimmed_token, upper_token)` (which takes the key or fails) left to right.
template <class OnModifier, class OnKey>
Result<bool> tokenize(std::string_view text, OnModifier&& modifier, OnKey&& key) {
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view raw =
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        const std::string_view token = utf8::trim_white_space(raw);
        // Catches an empty text, a doubled '+' and one at either end. "Ctrl++" fails here on its
        // second token, so the plus key cannot be written as its own character.
        if (token.empty()) return fail("Invalid shortcut: empty token in " + std::string(text));
        // Tested before the token is looked up, so whatever follows the key is refused, modifier
        // or not: "A+Ctrl" fails as "A+B" does.
        if (have_key) {
            return fail("Invalid shortcut: modifiers must precede key in " + std::string(text));
        }
        const std::string up = upper(token);
        // The modifier table comes first; a token is tried as a key only when that table does not
        // know it.
        if (!modifier(up)) {
            if (auto taken = key(token, up); !taken) return std::unexpected(taken.error());
            have_key = true;
        }
        if (plus == std::string_view::npos) break;
        // After a '+' at the very end this equals the text's length, which `substr` allows; it
        // yields the empty token refused above.
        start = plus + 1;
    }
    // Text made of modifiers alone is no error at this point; the caller decides from this value
    // whether a key was needed.
    return have_key;
}

// Runs `parse` just for its verdict and returns the trimmed text, neither upper-cased nor
// rewritten: " ctrl+a " comes back as "ctrl+a". `key_name` selects the wording of the errors.
template <class Parse>
Result<std::string> validate(std::string_view text, bool key_name, Parse&& parse) {
    const std::string_view trimmed = utf8::trim_white_space(text);
    if (trimmed.empty()) return fail(key_name ? "Key cannot be empty" : "Shortcut cannot be empty");
    // Checked on the trimmed text, so whitespace that the trim took off the ends is not held
    // against it.
    if (has_control_character(trimmed)) {
        return fail(key_name ? "Key contains an invalid control character"
                             : "Shortcut contains an invalid control character");
    }
    if (auto parsed = parse(trimmed); !parsed) return std::unexpected(parsed.error());
    return std::string(trimmed);
}

// The key a key event presses for a modifier name: one Meta and one Alt key, but Control and
// Shift on either side.
SystemHotkeyModifier key_event_modifier(SystemHotkeyModifier m) {
    switch (m) {
        case M::LeftMeta:
        case M::RightMeta: return M::Meta;
        case M::LeftAlt:
        case M::RightAlt: return M::Alt;
        default: return m;
    }
}

}  // namespace

// The span refers to the constant table, so callers may keep it.
std::span<const std::string_view> accelerator_key_codes() { return kCodes; }

std::string upper_case_key_name(std::string_view name) { return upper(name); }

// Reads an accelerator, which needs exactly one key after any modifiers. In "Ctrl+Shift+A" the
// first two tokens set the control and shift flags, and "A" becomes the code "KeyA".
Result<GlobalHotkey> parse_global_hotkey(std::string_view text) {
    GlobalHotkey hotkey;
    auto done = tokenize(
        text,
        [&](const std::string& up) {
            const auto m = accelerator_modifier(up);
            if (!m) return false;
            // Flags are merged, so a repeated modifier changes nothing and the order is lost:
            // "Ctrl+Control+A" equals "Ctrl+A".
            hotkey.modifiers.alt |= m->alt;
            hotkey.modifiers.control |= m->control;
            hotkey.modifiers.shift |= m->shift;
            hotkey.modifiers.super |= m->super;
            return true;
        },
        [&](std::string_view token, const std::string& up) -> Result<void> {
            const auto code = accelerator_key(up);
            // The error quotes the token as it was typed, not its upper-case form.
            if (!code) return fail("Unsupported shortcut key: " + std::string(token));
            hotkey.code = *code;
            return {};
        });
    if (!done) return std::unexpected(done.error());
    // Where "Ctrl+Shift" ends: each token was a modifier and no key came.
    if (!*done) return fail("Invalid shortcut: missing key in " + std::string(text));
    return hotkey;
}

Result<std::string> parse_shortcut_accelerator(std::string_view text) {
    return validate(text, false, [](std::string_view t) { return parse_global_hotkey(t); });
}

// Does not trim, so a caller must pass a token without surrounding spaces.
std::optional<SystemHotkeyModifier> parse_system_hotkey_modifier(std::string_view token) {
    return system_modifier_upper(upper(token));
}

// Finds a key by its name, in any case, or by its single character; "slash" and "/" both give the
// character '/'.
Result<SystemKey> parse_named_system_key(std::string_view name) {
    const std::string up = upper(name);
    // The longest names in the table, such as BRACKETRIGHT, have 12 characters, so longer input is
    // refused without a search. A longer name added to the table would need a higher limit to be
    // found.
    if (up.size() <= 12) {
        for (const NamedKeyName& n : system_key_names()) {
            if (n.name == up) return n.key;
        }
        // The size counts UTF-8 bytes, so a single character outside ASCII has more than one and
        // falls through to the error.
        if (up.size() == 1 && kSingleCharacters.find(up[0]) != std::string_view::npos) {
            char c = up[0];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return CharacterKey{static_cast<char32_t>(c)};
        }
    }
    return fail("Unsupported system hotkey key: " + std::string(name));
}

// Keeps the modifiers as a list in the order written, repeats included, where the accelerator
// parser merges them into flags.
Result<ParsedSystemHotkey> parse_system_hotkey(std::string_view text) {
    ParsedSystemHotkey parsed;
    auto done = tokenize(
        text,
        [&](const std::string& up) {
            const auto m = system_modifier_upper(up);
            if (!m) return false;
            parsed.modifiers.push_back(*m);
            return true;
        },
        [&](std::string_view token, const std::string&) -> Result<void> {
            // Passes the token as typed, so that an error names the user's spelling; the callee
            // upper-cases it again.
            auto key = parse_named_system_key(token);
            if (!key) return std::unexpected(key.error());
            parsed.key = *key;
            return {};
        });
    // Whether a key came is not asked: "LeftCtrl+RightAlt" is accepted with two modifiers, and
    // `key` is left as it was constructed.
    if (!done) return std::unexpected(done.error());
    return parsed;
}

Result<std::string> validate_system_hotkey_shortcut(std::string_view text) {
    return validate(text, false, [](std::string_view t) { return parse_system_hotkey(t); });
}

// Accepts a single key, which may itself be a modifier.
Result<SystemKey> validate_key_event_key(std::string_view name) {
    // Refused before the lookup, so "Ctrl+A" gets a message that points to separate steps instead
    // of an unknown key name.
    if (name.find('+') != std::string_view::npos) {
        return fail("Key event must target one key; use multiple key_event steps for combinations");
    }
    const std::string_view trimmed = utf8::trim_white_space(name);
    // Modifier names are tried first and reduced to the key that is pressed: "LeftCmd" becomes
    // Meta, while "LeftCtrl" stays LeftControl.
    if (auto m = parse_system_hotkey_modifier(trimmed)) return SystemKey{key_event_modifier(*m)};
    return parse_named_system_key(trimmed);
}

// Adds the checks for empty text and control characters, worded for a key, and returns the trimmed
// name instead of the parsed key.
Result<std::string> validate_system_key_name(std::string_view name) {
    return validate(name, true, [](std::string_view t) { return validate_key_event_key(t); });
}

}  // namespace orvane::shortcut
