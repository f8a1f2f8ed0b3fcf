/*
 * Checks how key actions are normalised, filtered by key mode, filled in for stored configs,
 * validated before a write and read from JSON. The tests build on one another's rules: an action
 * is first brought to canonical form, then the mode decides whether it may stay, and the stored
 * and write paths apply both ideas to lists of key bindings. Those two paths treat bad input
 * differently, since completing a stored list replaces or drops what does not fit, while the write
 * check returns an error. Most tests are tables of cases run by one loop, and they share no state.
 */
#include "orvane_keyboard/key_actions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::keyboard {
namespace {

using KeyNames = std::vector<std::string>;

// Wraps the name untouched, so padded, empty and unknown names reach the code under test as
// written.
OrvaneKeyAction key_press_action(std::string name) { return KeyActionKey{std::move(name)}; }
OrvaneKeyAction chord_action(KeyNames names) { return KeyActionChord{std::move(names)}; }

// A chord keeps its modifiers in the order Control, Meta, Alt, Shift, whichever side they are on,
// followed by the last plain key; unknown names drop out. So RightShift, nope, RightMeta, LeftAlt,
// Q becomes RightMeta, LeftAlt, RightShift, Q. Names such as Mute, VolumeUp and Fn stand alone:
// they push out modifiers and plain keys, even a plain key that comes later, as in Fn, A. A chord
// left with one name turns into a key action, and one left with only Disabled turns into the
// disabled action.
TEST(KeyActions, CanonicalFormOfAnAction) {
    struct Case {
        OrvaneKeyAction given;
        // Empty when the action has no keymap form: an unknown name, a chord without names, or one
        // of the activate, confirm and cancel actions.
        std::optional<OrvaneKeyAction> canonical;
    };
    const Case cases[] = {
        {key_press_action(" F13 "), key_press_action("F13")},
        {key_press_action("F25"), std::nullopt},
        {key_press_action("a"), std::nullopt},
        {key_press_action(""), std::nullopt},
        {chord_action({"LeftShift", "A", "LeftControl", "B"}), chord_action({"LeftControl", "LeftShift", "B"})},
        {chord_action({"A", "B"}), key_press_action("B")},
        {chord_action({"LeftAlt"}), key_press_action("LeftAlt")},
        {chord_action({"LeftControl", "Mute", "VolumeUp"}), key_press_action("VolumeUp")},
        {chord_action({"Fn", "A"}), key_press_action("Fn")},
        {key_press_action("Disabled"), KeyActionDisabled{}},
        {chord_action({"Disabled", "Disabled"}), KeyActionDisabled{}},
        {chord_action({"Disabled", "Z"}), key_press_action("Z")},
        {chord_action({}), std::nullopt},
        {chord_action({"RightShift", "nope", "RightMeta", "LeftAlt", "Q"}),
         chord_action({"RightMeta", "LeftAlt", "RightShift", "Q"})},
        {KeyActionDisabled{}, KeyActionDisabled{}},
        {KeyActionActivate{}, std::nullopt},
        {KeyActionConfirm{}, std::nullopt},
        {KeyActionCancel{}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The given action is printed as JSON because the cases carry no label of their own.
        EXPECT_EQ(canonicalize_keymap_action(c.given), c.canonical) << json::to_text(c.given);
    }
}

// The three arrays run in parallel, so entry i of each expected array belongs to entry i of the
// input; a new action has to be added to all of them at the same place.
TEST(KeyActions, WhatEachKeyModeAllows) {
    const OrvaneKeyAction all[] = {key_press_action(" A "), chord_action({"LeftAlt", "B"}),
                                   KeyActionActivate{},     KeyActionConfirm{},
                                   KeyActionCancel{},       KeyActionDisabled{}};
    // Keymap mode returns the canonical form, not just a yes or no: " A " comes back as "A".
    // Disabled is the one action here that both modes accept.
    const std::optional<OrvaneKeyAction> keymap[] = {key_press_action("A"), chord_action({"LeftAlt", "B"}),
                                                     std::nullopt,          std::nullopt,
                                                     std::nullopt,          KeyActionDisabled{}};
    const std::optional<OrvaneKeyAction> pad[] = {std::nullopt,       std::nullopt,      KeyActionActivate{},
                                                  KeyActionConfirm{}, KeyActionCancel{}, KeyActionDisabled{}};
    for (std::size_t i = 0; i < std::size(all); ++i) {
        EXPECT_EQ(keymap_action_for_mode(all[i], OrvaneKeyMode::keymap), keymap[i]) << i;
        EXPECT_EQ(keymap_action_for_mode(all[i], OrvaneKeyMode::control_pad), pad[i]) << i;
    }
}

// Defaults depend on position. In keymap mode the first three keys get F13, F14 and F15 and the
// fourth is disabled, while control pad mode starts with activate and confirm.
TEST(KeyActions, DefaultKeymapPerKeyMode) {
    EXPECT_TRUE(default_keymap_bindings(OrvaneKeyMode::keymap, 0).empty());
    EXPECT_EQ(default_keymap_bindings(OrvaneKeyMode::keymap, 4),
              (std::vector<OrvaneKeyBinding>{{0, key_press_action("F13")},
                                             {1, key_press_action("F14")},
                                             {2, key_press_action("F15")},
                                             {3, KeyActionDisabled{}}}));
    EXPECT_EQ(default_keymap_bindings(OrvaneKeyMode::control_pad, 2),
              (std::vector<OrvaneKeyBinding>{{0, KeyActionActivate{}}, {1, KeyActionConfirm{}}}));
}

TEST(KeyActions, KeyCountsByModel) {
    // One model name gives 82 keys and the other names tried here fall back to 3, so a change of
    // case or a leading space is enough to lose 79 keys.
    EXPECT_EQ(stored_config_key_count("RX83154-Zentrova"), 82);
    EXPECT_EQ(stored_config_key_count("Orvane-ZMK"), 3);
    EXPECT_EQ(stored_config_key_count("rx83154-zentrova"), 3);  // exact, case-sensitive
    EXPECT_EQ(stored_config_key_count(" RX83154-Zentrova"), 3);
    EXPECT_EQ(stored_config_key_count("Xiaomi-Bluetooth-Remote-2-Pro"), 3);
    // The write check takes the caller's count for a model it does not know.
    EXPECT_TRUE(validate_keymap_for_write("Remote", 10, {{9, key_press_action("A")}}));
    // The count is an exclusive bound: index 9 needs at least 10 keys.
    EXPECT_FALSE(validate_keymap_for_write("Remote", 9, {{9, key_press_action("A")}}));
    // For a known model the caller's count is ignored in both directions. Index 81 passes although
    // the caller says 3, and on the next line index 3 fails although the caller says 82.
    EXPECT_TRUE(validate_keymap_for_write("RX83154-Zentrova", 3, {{81, key_press_action("A")}}));
    EXPECT_FALSE(validate_keymap_for_write("Orvane-ZMK", 82, {{3, key_press_action("A")}}));
}

TEST(KeyActions, StoredBindingsOfTheVoiceKeyboard) {
    auto rx = complete_key_bindings("RX83154-Zentrova", OrvaneKeyMode::keymap, {});
    // This has to stop the test on a mismatch, because the lines below index into the list without
    // a check.
    ASSERT_EQ(rx.size(), 82u);
    EXPECT_EQ(rx[0], (OrvaneKeyBinding{0, key_press_action("F13")}));
    EXPECT_EQ(rx[1], (OrvaneKeyBinding{1, key_press_action("F14")}));
    EXPECT_EQ(rx[2], (OrvaneKeyBinding{2, key_press_action("F15")}));
    for (std::uint8_t i = 3; i < 82; ++i) EXPECT_EQ(rx[i], (OrvaneKeyBinding{i, KeyActionDisabled{}}));

    // A plain key is not allowed in control pad mode, so the stored entry for key 0 gives way to
    // that mode's default instead of causing an error.
    auto pad = complete_key_bindings("RX83154-Zentrova", OrvaneKeyMode::control_pad, {{0, key_press_action("A")}});
    EXPECT_EQ(pad[0].action, OrvaneKeyAction{KeyActionActivate{}});
}

TEST(KeyActions, StoredBindingsTakeTheFirstOfAKeyAndDropKeysBeyondTheModel) {
    // Key 5 lies beyond the 3 keys and is dropped. Key 2 is settled by its first entry: confirm is
    // not allowed in keymap mode, so the default F15 is used and the later B is not tried. Key 1
    // keeps its first chord, put in canonical order, and D is ignored. Key 0 has no entry and gets
    // F13.
    auto zmk = complete_key_bindings("Orvane-ZMK", OrvaneKeyMode::keymap,
                                     {{5, key_press_action("A")},
                                      {2, KeyActionConfirm{}},
                                      {2, key_press_action("B")},
                                      {1, chord_action({"LeftShift", "LeftControl", "C"})},
                                      {1, key_press_action("D")}});
    EXPECT_EQ(zmk, (std::vector<OrvaneKeyBinding>{{0, key_press_action("F13")},
                                                  {1, chord_action({"LeftControl", "LeftShift", "C"})},
                                                  {2, key_press_action("F15")}}));
    // Index 3 is the first one past the fallback count of 3, so the result holds only the three
    // keys of the model.
    auto other = complete_key_bindings("Some-Board", OrvaneKeyMode::control_pad, {{3, KeyActionCancel{}}});
    EXPECT_EQ(other.size(), 3u);
}

// Accepted bindings come back canonical and sorted by key index. For a repeated key the last entry
// wins, the opposite of completing a stored list: key 2 given as B and then C is written as C.
TEST(KeyActions, WriteCheck) {
    struct Case {
        std::vector<OrvaneKeyBinding> given;
        Result<std::vector<OrvaneKeyBinding>> expected;
    };
    // Entries are checked in the order given and the first failure is reported: with a bad name on
    // key 0 and an index of 7 after it, the error names key 0. An empty list is valid and stays
    // empty.
    const Case cases[] = {
        {{{2, key_press_action("B")}, {0, key_press_action("A")}, {2, key_press_action("C")}},
         std::vector<OrvaneKeyBinding>{{0, key_press_action("A")}, {2, key_press_action("C")}}},
        {{{0, chord_action({"A", "LeftAlt"})}}, std::vector<OrvaneKeyBinding>{{0, chord_action({"LeftAlt", "A"})}}},
        {{{3, key_press_action("A")}}, fail("Orvane key index out of range: 3 >= 3")},
        {{{1, KeyActionActivate{}}}, fail("unsupported Orvane keymap action for key 1")},
        {{{0, key_press_action("nothing")}, {7, key_press_action("A")}},
         fail("unsupported Orvane keymap action for key 0")},
        {{}, std::vector<OrvaneKeyBinding>{}},
    };
    for (const Case& c : cases) {
        auto got = validate_keymap_for_write("Orvane-ZMK", 3, c.given);
        // Both sides must agree on success before the branches below read a value or an error from
        // each of them; a mismatch ends the whole test, not just this case.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        } else {
            EXPECT_EQ(got.error().message(), c.expected.error().message());
        }
    }
}

// The forms, read from value trees so the texts carry no position.
TEST(KeyActions, RecordErrorTexts) {
    using nlohmann::json;
    // 255 is the largest index a u8 can hold, so this is the upper edge that still reads; it is
    // used again for the request at the end.
    const json binding_ok = {{"keyIndex", 255}, {"action", {{"type", "disabled"}}}};
    struct Case {
        std::string_view what;
        Result<void> (*read)(const json&);
        json given;
        std::string_view error;  // empty: reads
    };
    // The plus turns the captureless lambda into a plain function pointer, which is what the case
    // table stores. The value read is discarded so that readers of different types share one
    // signature.
    auto read_binding = +[](const json& j) -> Result<void> {
        // Within this test json means the nlohmann type, so the project's own namespace must be
        // written out as orvane::json.
        ORVANE_TRY(orvane::json::from_value<OrvaneKeyBinding>(j));
        return {};
    };
    auto read_keymap = +[](const json& j) -> Result<void> {
        ORVANE_TRY(orvane::json::from_value<OrvaneKeyboardKeymap>(j));
        return {};
    };
    auto read_request = +[](const json& j) -> Result<void> {
        ORVANE_TRY(orvane::json::from_value<OrvaneKeyboardProfileKeymapWriteRequest>(j));
        return {};
    };
    auto read_protocol = +[](const json& j) -> Result<void> {
        ORVANE_TRY(orvane::json::from_value<OrvaneKeyboardProtocolId>(j));
        return {};
    };
    // Records can also be given as arrays with their fields in order. This one is a single element
    // short of a full keymap; the null added next completes it, which shows that the last field
    // must be present but may be null.
    const json keymap9 = json::array({"kb", "Board", "m", "zmk", "device", true, 3, 0, json::array()});
    json keymap10 = keymap9;
    keymap10.push_back(nullptr);
    json keymap11 = keymap10;
    keymap11.push_back("x");
    // In nlohmann brace lists, a list made up only of pairs that start with a string becomes an
    // object, so json::array is spelled out where an array is meant. The expected texts are
    // compared in full, so changing any wording, backtick or order of variant names in the readers
    // breaks these cases.
    const Case cases[] = {
        {"key index 255", read_binding, binding_ok, ""},
        {"key index 256",
         read_binding,
         {{"keyIndex", 256}, {"action", {{"type", "disabled"}}}},
         "invalid value: integer `256`, expected u8"},
        {"key index -1",
         read_binding,
         {{"keyIndex", -1}, {"action", {{"type", "disabled"}}}},
         "invalid value: integer `-1`, expected u8"},
        {"key index 1.5",
         read_binding,
         {{"keyIndex", 1.5}, {"action", {{"type", "disabled"}}}},
         "invalid type: floating point `1.5`, expected u8"},
        {"key without value", read_binding, {{"keyIndex", 0}, {"action", {{"type", "key"}}}}, "missing field `value`"},
        {"chord of a text",
         read_binding,
         {{"keyIndex", 0}, {"action", {{"type", "chord"}, {"value", "A"}}}},
         "invalid type: string \"A\", expected a sequence"},
        {"case-sensitive kind",
         read_binding,
         {{"keyIndex", 0}, {"action", {{"type", "Key"}, {"value", "A"}}}},
         "unknown variant `Key`, expected one of `key`, `chord`, `activate`, `confirm`, `cancel`, `disabled`"},
        {"unit with content",
         read_binding,
         {{"keyIndex", 0}, {"action", {{"type", "activate"}, {"value", 1}}}},
         "invalid type: integer `1`, expected unit variant OrvaneKeyAction::Activate"},
        {"action of a number",
         read_binding,
         {{"keyIndex", 0}, {"action", 3}},
         "invalid type: integer `3`, expected adjacently tagged enum OrvaneKeyAction"},
        {"action array of one",
         read_binding,
         {{"keyIndex", 0}, {"action", json::array({"confirm"})}},
         "invalid length 1, expected adjacently tagged enum OrvaneKeyAction"},
        {"binding array short", read_binding, json::array({0}),
         "invalid length 1, expected struct OrvaneKeyBinding with 2 elements"},
        {"duplicate key index", read_binding, json::array({0, {{"type", "disabled"}}, 1}),
         "invalid length 3, expected fewer elements in array"},
        {"keymap of ten", read_keymap, keymap10, ""},
        {"keymap of nine", read_keymap, keymap9,
         "invalid length 9, expected struct OrvaneKeyboardKeymap with 10 elements"},
        {"keymap of eleven", read_keymap, keymap11, "invalid length 11, expected fewer elements in array"},
        {"keymap key count 256", read_keymap,
         json::array({"kb", "Board", "m", "zmk", "device", true, 256, 0, json::array(), nullptr}),
         "invalid value: integer `256`, expected u8"},
        {"request without layer", read_request, {{"deviceId", "d"}, {"keyBindings", json::array()}}, ""},
        {"request with null layer",
         read_request,
         {{"deviceId", "d"}, {"layer", nullptr}, {"keyBindings", json::array()}},
         ""},
        {"request without bindings", read_request, {{"deviceId", "d"}}, "missing field `keyBindings`"},
        {"request array short", read_request, json::array({"d", nullptr}),
         "invalid length 2, expected struct OrvaneKeyboardProfileKeymapWriteRequest with 3 elements"},
        {"protocol unknown", read_protocol, "unknown", ""},
        {"protocol as single-key object", read_protocol, {{"rx83154", nullptr}}, ""},
        {"protocol upper case", read_protocol, "RX83154",
         "unknown variant `RX83154`, expected one of `zmk`, `rx83154`, `android_tv`, `unknown`"},
        {"protocol with a hyphen", read_protocol, "android-tv",
         "unknown variant `android-tv`, expected one of `zmk`, `rx83154`, `android_tv`, `unknown`"},
    };
    for (const Case& c : cases) {
        auto got = c.read(c.given);
        if (c.error.empty()) {
            // The message after the macro is evaluated only on failure, so error() is not called
            // on a result that holds a value.
            EXPECT_TRUE(got) << c.what << ": " << got.error().message();
        } else {
            // Ends the test if the read succeeded, since the next line needs an error to look at.
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error().message(), c.error) << c.what;
        }
    }
    // The layer is left out here to show that it arrives as an empty optional, and that the
    // bindings inside the request are read as full records.
    auto request = orvane::json::from_value<OrvaneKeyboardProfileKeymapWriteRequest>(
        json{{"deviceId", "d"}, {"keyBindings", json::array({binding_ok})}});
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (OrvaneKeyboardProfileKeymapWriteRequest{"d", std::nullopt, {{255, KeyActionDisabled{}}}}));
    EXPECT_EQ(orvane::json::to_text(OrvaneKeyboardProtocolId::unknown), "\"unknown\"");
}

}  // namespace
}  // namespace orvane::keyboard
