#include "shortcut/grammar.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace orvane::shortcut {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Every key name an accelerator accepts, with the code it names: the 123 codes themselves and
// the 76 aliases.
std::vector<std::pair<std::string, std::string>> all_key_names() {
    std::vector<std::pair<std::string, std::string>> names;
    for (std::string_view code : accelerator_key_codes()) names.emplace_back(code, code);
    for (char c = 'A'; c <= 'Z'; ++c) names.emplace_back(std::string(1, c), std::string("Key") + c);
    for (char c = '0'; c <= '9'; ++c) {
        names.emplace_back(std::string(1, c), std::string("Digit") + c);
        names.emplace_back(std::string("NUM") + c, std::string("Numpad") + c);
    }
    const std::vector<std::pair<std::string, std::string>> rest = {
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
    names.insert(names.end(), rest.begin(), rest.end());
    return names;
}

TEST(AcceleratorGrammar, AcceptsEveryKeyNameInAnyCase) {
    const auto codes = accelerator_key_codes();
    ASSERT_EQ(codes.size(), 123u);
    EXPECT_EQ(std::set<std::string_view>(codes.begin(), codes.end()).size(), 123u);
    const auto names = all_key_names();
    ASSERT_EQ(names.size(), 199u);
    std::set<std::string> distinct;
    for (const auto& [name, code] : names) {
        distinct.insert(lower(name));
        for (const std::string& written : {name, lower(name), "Ctrl+Shift+" + lower(name)}) {
            auto parsed = parse_global_hotkey(written);
            ASSERT_TRUE(parsed) << written << ": " << parsed.error().message();
            EXPECT_EQ(parsed->code, code) << written;
        }
    }
    EXPECT_EQ(distinct.size(), 199u);
}

TEST(AcceleratorGrammar, RefusesKeysOutsideTheVocabulary) {
    for (const char* key :
         {"ShiftLeft", "ControlRight", "MetaLeft", "ContextMenu", "IntlBackslash", "Lang1", "NumpadComma",
          "BrowserBack", "LaunchMail", "F31", "F35", "Meta", "Win", "Windows", "Return", "Plus", "Num10", "!"}) {
        auto parsed = parse_global_hotkey(std::string("Ctrl+") + key);
        ASSERT_FALSE(parsed) << key;
        EXPECT_EQ(parsed.error().message(), std::string("Unsupported shortcut key: ") + key);
    }
}

TEST(AcceleratorGrammar, ModifierNames) {
    struct Case {
        const char* text;
        HotkeyModifiers modifiers;
    };
    const Case cases[] = {
        {"Alt+A", {.alt = true}},
        {"option+A", {.alt = true}},
        {"Ctrl+A", {.control = true}},
        {"CONTROL+A", {.control = true}},
        {"CmdOrCtrl+A", {.control = true}},
        {"CmdOrControl+A", {.control = true}},
        {"CommandOrCtrl+A", {.control = true}},
        {"CommandOrControl+A", {.control = true}},
        {"Shift+A", {.shift = true}},
        {"Cmd+A", {.super = true}},
        {"Command+A", {.super = true}},
        {"super+A", {.super = true}},
        {"Ctrl+Ctrl+A", {.control = true}},
        {"Ctrl+Alt+Shift+Super+A", {true, true, true, true}},
        {"A", {}},
        // Full Unicode upper case: the long s upper-cases to S.
        {"\xC5\xBFhift+A", {.shift = true}},
    };
    for (const Case& c : cases) {
        auto parsed = parse_global_hotkey(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->code, "KeyA") << c.text;
    }
}

struct ErrorCase {
    const char* text;
    const char* error;
};

TEST(AcceleratorGrammar, ValidationErrorsAndTrimming) {
    const ErrorCase cases[] = {
        {"", "Shortcut cannot be empty"},
        {"   \t ", "Shortcut cannot be empty"},
        {"\xE3\x80\x80", "Shortcut cannot be empty"},  // U+3000
        {"Ctrl+\tA", "Shortcut contains an invalid control character"},
        {"Ctrl+\xC2\x85"
         "A",
         "Shortcut contains an invalid control character"},
        {"Ctrl+\x7f", "Shortcut contains an invalid control character"},
        {"Ctrl+", "Invalid shortcut: empty token in Ctrl+"},
        {"+A", "Invalid shortcut: empty token in +A"},
        {"Ctrl++", "Invalid shortcut: empty token in Ctrl++"},
        {"  Ctrl+ +A ", "Invalid shortcut: empty token in Ctrl+ +A"},
        {"A+Ctrl", "Invalid shortcut: modifiers must precede key in A+Ctrl"},
        {"A+B", "Invalid shortcut: modifiers must precede key in A+B"},
        {"A+", "Invalid shortcut: empty token in A+"},
        {"Ctrl+Shift", "Invalid shortcut: missing key in Ctrl+Shift"},
        {"Win+A", "Unsupported shortcut key: Win"},
        {"Ctrl+F31", "Unsupported shortcut key: F31"},
        {"Ctrl Shift+A", "Unsupported shortcut key: Ctrl Shift"},
        {"Ctrl+ meta ", "Unsupported shortcut key: meta"},
    };
    for (const ErrorCase& c : cases) {
        auto result = parse_shortcut_accelerator(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message(), c.error) << c.text;
    }
    EXPECT_EQ(parse_shortcut_accelerator("ctrl+shift+space").value(), "ctrl+shift+space");
    EXPECT_EQ(parse_shortcut_accelerator("  Ctrl  +  A  ").value(), "Ctrl  +  A");
    EXPECT_EQ(parse_shortcut_accelerator("\xC2\xA0"
                                         "F5\n")
                  .value(),
              "F5");
    EXPECT_EQ(parse_global_hotkey("ctrl+shift+space").value(),
              (GlobalHotkey{{.control = true, .shift = true}, "Space"}));
    EXPECT_EQ(parse_global_hotkey("numpadplus")->code, "NumpadAdd");
    EXPECT_EQ(parse_global_hotkey("NumAdd")->code, "NumpadAdd");
    EXPECT_EQ(parse_global_hotkey("mediatrackprev")->code, "MediaTrackPrevious");
    EXPECT_EQ(parse_global_hotkey("CommandOrControl+Q").value(), (GlobalHotkey{{.control = true}, "KeyQ"}));
    EXPECT_EQ(parse_global_hotkey("Cmd+Q").value(), (GlobalHotkey{{.super = true}, "KeyQ"}));
}

using M = SystemHotkeyModifier;

// A key event has one Meta and one Alt key; Control and Shift keep their sides.
M key_event_modifier_of(M modifier) {
    if (modifier == M::LeftMeta || modifier == M::RightMeta) return M::Meta;
    if (modifier == M::LeftAlt || modifier == M::RightAlt) return M::Alt;
    return modifier;
}

TEST(SystemHotkeyGrammar, AllFortyFourModifierNames) {
    const std::vector<std::pair<const char*, M>> names = {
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
    ASSERT_EQ(names.size(), 44u);
    for (const auto& [name, modifier] : names) {
        EXPECT_EQ(parse_system_hotkey_modifier(lower(name)), modifier) << name;
        EXPECT_EQ(validate_key_event_key(name).value(), SystemKey{key_event_modifier_of(modifier)}) << name;
        auto parsed = parse_system_hotkey(std::string(name) + "+" + lower(name) + "+x");
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(parsed->modifiers, (std::vector<M>{modifier, modifier})) << name;
        EXPECT_EQ(parsed->key, SystemKey{CharacterKey{U'x'}}) << name;
    }
    EXPECT_EQ(parse_system_hotkey_modifier("Meta"), std::nullopt);
    EXPECT_EQ(parse_system_hotkey_modifier("Win"), std::nullopt);
}

TEST(SystemHotkeyGrammar, ParsesAndValidates) {
    EXPECT_EQ(parse_system_hotkey("Ctrl+Shift").value(), (ParsedSystemHotkey{{M::Control, M::Shift}, std::nullopt}));
    EXPECT_EQ(parse_system_hotkey("Ctrl+Ctrl+A").value(),
              (ParsedSystemHotkey{{M::Control, M::Control}, CharacterKey{U'a'}}));
    EXPECT_EQ(parse_system_hotkey("RightCmd+C").value(), (ParsedSystemHotkey{{M::RightMeta}, CharacterKey{U'c'}}));
    EXPECT_EQ(parse_system_hotkey("Alt+F4").value(),
              (ParsedSystemHotkey{{M::Alt}, NamedKey{static_cast<int>(NamedKey::F1) + 3}}));
    EXPECT_EQ(validate_system_hotkey_shortcut(" Ctrl+Shift ").value(), "Ctrl+Shift");
    const ErrorCase cases[] = {
        {"", "Shortcut cannot be empty"},
        {"Ctrl+\nA", "Shortcut contains an invalid control character"},
        {"Ctrl+", "Invalid shortcut: empty token in Ctrl+"},
        {"A+Ctrl", "Invalid shortcut: modifiers must precede key in A+Ctrl"},
        {"Ctrl+Insert", "Unsupported system hotkey key: Insert"},
        {"Ctrl+F25", "Unsupported system hotkey key: F25"},
        {"Meta+A", "Unsupported system hotkey key: Meta"},
    };
    for (const ErrorCase& c : cases) {
        auto result = validate_system_hotkey_shortcut(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message(), c.error) << c.text;
    }
}

TEST(KeyNameGrammar, NamedAndCharacterKeys) {
    const std::vector<std::pair<const char*, SystemKey>> cases = {
        {"esc", NamedKey::Escape},
        {" Escape ", NamedKey::Escape},
        {"ESC", NamedKey::Escape},
        {"enter", NamedKey::Return},
        {"return", NamedKey::Return},
        {"Up", NamedKey::Up},
        {"ArrowUp", NamedKey::Up},
        {"arrowdown", NamedKey::Down},
        {"Left", NamedKey::Left},
        {"ARROWRIGHT", NamedKey::Right},
        {"tab", NamedKey::Tab},
        {"End", NamedKey::End},
        {"Home", NamedKey::Home},
        {"space", NamedKey::Space},
        {"Delete", NamedKey::Delete},
        {"Backspace", NamedKey::Backspace},
        {"PageUp", NamedKey::PageUp},
        {"PageDown", NamedKey::PageDown},
        {"F1", NamedKey::F1},
        {"f24", NamedKey::F24},
        {"Power", RawKeyCode{0x5E}},
        {"a", CharacterKey{U'a'}},
        {"A", CharacterKey{U'a'}},
        {"KeyA", CharacterKey{U'a'}},
        {"Digit7", CharacterKey{U'7'}},
        {"7", CharacterKey{U'7'}},
        {"Comma", CharacterKey{U','}},
        {"Period", CharacterKey{U'.'}},
        {"Slash", CharacterKey{U'/'}},
        {"Semicolon", CharacterKey{U';'}},
        {"Quote", CharacterKey{U'\''}},
        {"Equal", CharacterKey{U'='}},
        {"Minus", CharacterKey{U'-'}},
        {"Backquote", CharacterKey{U'`'}},
        {"Backslash", CharacterKey{U'\\'}},
        {"BracketLeft", CharacterKey{U'['}},
        {"BracketRight", CharacterKey{U']'}},
        {"[", CharacterKey{U'['}},
        {"`", CharacterKey{U'`'}},
        {"LeftCmd", M::Meta},
        {"Cmd", M::Meta},
        {"optionright", M::Alt},
        {"LeftCtrl", M::LeftControl},
        {"Ctrl", M::Control},
        {"ShiftRight", M::RightShift},
    };
    for (const auto& [name, key] : cases) {
        auto parsed = validate_key_event_key(name);
        ASSERT_TRUE(parsed) << name << ": " << parsed.error().message();
        EXPECT_EQ(*parsed, key) << name;
    }
    EXPECT_EQ(validate_system_key_name("  LeftShift ").value(), "LeftShift");
    const ErrorCase errors[] = {
        {"", "Key cannot be empty"},
        {" \t", "Key cannot be empty"},
        {"Esc\x01", "Key contains an invalid control character"},
        {"Ctrl+C", "Key event must target one key; use multiple key_event steps for combinations"},
        {"+", "Key event must target one key; use multiple key_event steps for combinations"},
        {"F25", "Unsupported system hotkey key: F25"},
        {"Insert", "Unsupported system hotkey key: Insert"},
        {"NumLock", "Unsupported system hotkey key: NumLock"},
        {"!", "Unsupported system hotkey key: !"},
        {"?", "Unsupported system hotkey key: ?"},
        {"Page Up", "Unsupported system hotkey key: Page Up"},
    };
    for (const ErrorCase& c : errors) {
        auto result = validate_system_key_name(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message(), c.error) << c.text;
    }
}

TEST(KeyNameGrammar, NamedKeysAreExactlyTheTableAndTheFortySevenCharacters) {
    // Every printable ASCII character alone: the 47 of the table are character keys (letters in
    // lower case), every other one is refused.
    const std::string_view accepted = "',-./0123456789;=ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]`abcdefghijklmnopqrstuvwxyz";
    for (char c = 0x21; c < 0x7F; ++c) {
        const std::string name(1, c);
        auto key = parse_named_system_key(name);
        if (accepted.find(c) == std::string_view::npos) {
            ASSERT_FALSE(key) << name;
            EXPECT_EQ(key.error().message(), "Unsupported system hotkey key: " + name);
            continue;
        }
        ASSERT_TRUE(key) << name;
        const char32_t expected = (c >= 'A' && c <= 'Z') ? static_cast<char32_t>(c - 'A' + 'a') : char32_t(c);
        EXPECT_EQ(*key, SystemKey{CharacterKey{expected}}) << name;
    }
    const std::vector<std::pair<const char*, SystemKey>> named = {
        {"F24", NamedKey::F24},         {"power", RawKeyCode{0x5E}},          {"KEYZ", CharacterKey{U'z'}},
        {"digit0", CharacterKey{U'0'}}, {"BracketRight", CharacterKey{U']'}}, {"RETURN", NamedKey::Return},
    };
    for (const auto& [name, key] : named) EXPECT_EQ(parse_named_system_key(name).value(), key) << name;
    // A modifier is not an ordinary key, names are not trimmed here, and the error quotes the name
    // as given, before upper-casing.
    const ErrorCase refused[] = {
        {"Ctrl", "Unsupported system hotkey key: Ctrl"},
        {"leftShift", "Unsupported system hotkey key: leftShift"},
        {" Esc", "Unsupported system hotkey key:  Esc"},
        {"f25", "Unsupported system hotkey key: f25"},
        {"Insert", "Unsupported system hotkey key: Insert"},
        {"BRACKETRIGHTX", "Unsupported system hotkey key: BRACKETRIGHTX"},
        {"", "Unsupported system hotkey key: "},
    };
    for (const ErrorCase& c : refused) {
        auto key = parse_named_system_key(c.text);
        ASSERT_FALSE(key) << c.text;
        EXPECT_EQ(key.error().message(), c.error);
    }
}

}  // namespace
}  // namespace orvane::shortcut
