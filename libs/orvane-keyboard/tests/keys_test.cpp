/*
 * Checks the table of key names, the canonical form of chords, and the two device encodings built
 * on them, one for RX83154 and one for ZMK. Names map to numeric usages; a chord is reduced to its
 * canonical names before it is encoded, so whatever that step drops is not seen by the device
 * code. Each encoding is also read back into a key, which shows where the round trip keeps the key
 * and where it loses detail.
 */
#include "orvane_keyboard/keys.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvane::keyboard {
namespace {

using Names = std::vector<std::string>;

// With 100 rows, 100 different names and 100 different usages, the mapping is one to one, so
// lookup works in either direction without ambiguity.
TEST(KeyNames, TableHoldsOneHundredDistinctNamesAndUsages) {
    const auto table = key_name_table();
    ASSERT_EQ(table.size(), 100u);
    std::set<std::string_view> names;
    std::set<std::uint32_t> usages;
    for (const auto& entry : table) {
        names.insert(entry.name);
        usages.insert(entry.usage);
    }
    EXPECT_EQ(names.size(), 100u);
    EXPECT_EQ(usages.size(), 100u);
    struct Case {
        std::string_view name;
        std::uint32_t usage;
    };
    for (auto c :
         {Case{"A", 0x070004}, Case{"Z", 0x07001D}, Case{"1", 0x07001E}, Case{"0", 0x070027},
          Case{"Backslash", 0x070031}, Case{"Semicolon", 0x070033}, Case{"CapsLock", 0x070039}, Case{"F12", 0x070045},
          Case{"Home", 0x07004A}, Case{"ArrowUp", 0x070052}, Case{"F13", 0x070068}, Case{"F24", 0x070073},
          Case{"LeftControl", 0x0700E0}, Case{"RightMeta", 0x0700E7}, Case{"NextTrack", 0x0C00B5},
          Case{"PlayPause", 0x0C00CD}, Case{"Mute", 0x0C00E2}, Case{"VolumeDown", 0x0C00EA}}) {
        EXPECT_EQ(key_usage(c.name), c.usage) << c.name;
    }
    // The usages on both sides of this one, Backslash and Semicolon, have names; a gap in the
    // table yields no name rather than a neighbour's.
    EXPECT_FALSE(key_name_for_usage(0x070032));
}

// Callers with untrimmed text must go through the canonical function: " A" fails the exact test
// but is canonicalised to "A". Neither function folds case for the test's sake, so "a" is no key
// name.
TEST(KeyNames, NameTestIsExactWhileCanonicalTrims) {
    EXPECT_TRUE(is_keymap_key_name("Fn"));
    EXPECT_TRUE(is_keymap_key_name("Disabled"));
    EXPECT_FALSE(is_keymap_key_name(" A"));
    EXPECT_FALSE(is_keymap_key_name("a"));
    EXPECT_EQ(canonical_keymap_key_name(" A\t"), "A");
    EXPECT_FALSE(canonical_keymap_key_name(""));
}

TEST(KeyNames, ChordCanonicalisation) {
    struct Case {
        Names parts;
        // An empty list and no list differ: the empty list means the key is disabled, while
        // nullopt means that no part was a known name.
        std::optional<Names> canonical;
    };
    // Repeated modifiers collapse into one, and a name that is still unknown after trimming, such
    // as " a ", is skipped without failing the chord.
    const std::vector<Case> cases{
        {{"LeftShift", "A", "LeftControl"}, Names{"LeftControl", "LeftShift", "A"}},
        {{" a ", "B"}, Names{"B"}},
        {{"LeftControl", "PlayPause"}, Names{"PlayPause"}},
        {{"A", "B"}, Names{"B"}},
        {{"Disabled"}, Names{}},
        {{"Ctrl", "A"}, Names{"A"}},
        {{"nothing", "here"}, std::nullopt},
        {{"LeftShift", "LeftControl", "LeftShift"}, Names{"LeftControl", "LeftShift"}},
        {{"RightShift", "LeftMeta", "RightAlt", "X", "Fn"}, Names{"Fn"}},
        {{"RightShift", "LeftMeta", "RightAlt", "X"}, Names{"LeftMeta", "RightAlt", "RightShift", "X"}},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicalize_keymap_chord(c.parts), c.canonical);
}

TEST(KeyNames, KeymapKeyFromNamesByLength) {
    EXPECT_EQ(keymap_key_from_names({}), KeymapKey{KeymapDisabled{}});
    EXPECT_EQ(keymap_key_from_names({"A"}), KeymapKey{KeymapKeyName{"A"}});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments,
    // as the preprocessor does not group by braces.
    EXPECT_EQ(keymap_key_from_names({"LeftAlt", "A"}), KeymapKey{(KeymapChord{{"LeftAlt", "A"}})});
    EXPECT_EQ(protocol_text(OrvaneKeyboardProtocolId::rx83154), "rx83154");
}

// In the expected codes the first byte is the kind. Kind 0x10 carries a modifier mask and then the
// low byte of the usage, so RightAlt with Q is 0x10, 0x04, 0x14. Kind 0x20 puts the low byte
// second, so Mute is 0x20, 0xE2, 0x00. The mask does not record the side, which is why RightAlt
// reads back as LeftAlt. A chord of modifiers alone uses its last one as the key: LeftControl,
// LeftShift gives mask 0x01 and key 0xE1.
TEST(KeyCodes, Rx83154EncodingAndItsReading) {
    struct Case {
        KeymapKey key;
        Result<Rx83154KeyBinding> code;
        std::optional<KeymapKey> read_back;
    };
    const std::vector<Case> cases{
        {KeymapKeyName{"Q"}, Rx83154KeyBinding{0x10, 0x00, 0x14}, KeymapKey{KeymapKeyName{"Q"}}},
        {KeymapChord{{"RightAlt", "Q"}}, Rx83154KeyBinding{0x10, 0x04, 0x14},
         KeymapKey{(KeymapChord{{"LeftAlt", "Q"}})}},
        {KeymapChord{{"LeftShift", "RightControl", "LeftMeta", "Z"}}, Rx83154KeyBinding{0x10, 0x0B, 0x1D},
         KeymapKey{(KeymapChord{{"LeftControl", "LeftMeta", "LeftShift", "Z"}})}},
        {KeymapKeyName{"Mute"}, Rx83154KeyBinding{0x20, 0xE2, 0x00}, KeymapKey{KeymapKeyName{"Mute"}}},
        {KeymapDisabled{}, Rx83154KeyBinding{0x00, 0, 0}, KeymapKey{KeymapDisabled{}}},
        {KeymapChord{{"Disabled"}}, Rx83154KeyBinding{0x00, 0, 0}, KeymapKey{KeymapDisabled{}}},
        {KeymapChord{{"LeftControl", "LeftShift"}}, Rx83154KeyBinding{0x10, 0x01, 0xE1},
         KeymapKey{(KeymapChord{{"LeftControl", "LeftShift"}})}},
        {KeymapKeyName{"Fn"}, fail("unsupported keymap key for RX83154 write: Fn"), std::nullopt},
        {KeymapChord{{"LeftAlt", "Fn"}}, fail("unsupported keymap key for RX83154 write: Fn"), std::nullopt},
        {KeymapChord{{"nope", "x"}}, fail("unsupported keymap chord for RX83154 write: [\"nope\", \"x\"]"),
         std::nullopt},
        // Canonical form keeps the last plain key: "A" is dropped, not refused.
        {KeymapChord{{"A", "LeftAlt", "B"}}, Rx83154KeyBinding{0x10, 0x04, 0x05},
         KeymapKey{(KeymapChord{{"LeftAlt", "B"}})}},
        {KeymapChord{{"LeftAlt", "Mute"}}, Rx83154KeyBinding{0x20, 0xE2, 0x00}, KeymapKey{KeymapKeyName{"Mute"}}},
    };
    for (const auto& c : cases) {
        auto code = rx83154_key_code_for_binding(c.key);
        EXPECT_EQ(code, c.code) << keymap_key_text(c.key);
        // Reading back needs a code, so the empty read_back of the failing cases is not compared.
        if (code) {
            EXPECT_EQ(keymap_key_from_device_binding(*code), c.read_back) << keymap_key_text(c.key);
        }
    }
    // Kinds without a key-name form read as nothing, which is not "disabled".
    EXPECT_EQ(keymap_key_from_device_binding(Rx83154KeyBinding{0x30, 1, 2}), std::nullopt);
    // The kind is readable here, but 0x32 falls in the table's gap at 0x070032, so there is no key
    // to return.
    EXPECT_EQ(keymap_key_from_device_binding(Rx83154KeyBinding{0x10, 0, 0x32}), std::nullopt);
}

TEST(KeyCodes, ZmkEncodingAndItsReading) {
    // The caller supplies both behaviour ids, and the binding carries one of them: press for a
    // key, none for a disabled key.
    constexpr std::int32_t press = 7, none = 3;
    // Modifiers sit in the top byte above the usage, so RightAlt with Q is 0x40070014. Unlike the
    // RX83154 mask this keeps the side, and RightAlt is read back as RightAlt below.
    EXPECT_EQ(zmk_binding_for_keymap_key(KeymapChord{{"RightAlt", "Q"}}, press, none),
              (ZmkBehaviorBinding{press, 0x40000000u + 0x070014u, 0}));
    EXPECT_EQ(zmk_binding_for_keymap_key(KeymapKeyName{"Mute"}, press, none),
              (ZmkBehaviorBinding{press, 0x0C00E2u, 0}));
    EXPECT_EQ(zmk_binding_for_keymap_key(KeymapChord{{"Disabled"}}, press, none), (ZmkBehaviorBinding{none, 0, 0}));
    EXPECT_EQ(zmk_binding_for_keymap_key(KeymapKeyName{"Fn"}, press, none).error().message(),
              "unsupported keymap key for ZMK Studio write: Fn");
    // A standalone key wins its chord and is written alone.
    EXPECT_EQ(zmk_binding_for_keymap_key(KeymapChord{{"LeftAlt", "Mute", "x"}}, press, none),
              (ZmkBehaviorBinding{press, 0x0C00E2u, 0}));
    EXPECT_EQ(zmk_binding_for_keymap_key(KeymapChord{{"LeftAlt", "Fn"}}, press, none),
              Result<ZmkBehaviorBinding>(fail("unsupported keymap key for ZMK Studio write: Fn")));
    EXPECT_EQ(zmk_binding_for_keymap_key(KeymapChord{{"LeftAlt", "Mute"}}, press, none)->param1, 0x0C00E2u);
    EXPECT_EQ(keymap_key_from_device_binding(ZmkKeyBinding{press, 0x40000000u + 0x070014u, 0}),
              KeymapKey{(KeymapChord{{"RightAlt", "Q"}})});
    // The first parameter alone would read as A, but a second parameter that is not zero makes the
    // binding unreadable as a key.
    EXPECT_EQ(keymap_key_from_device_binding(ZmkKeyBinding{press, 0x070004, 0x070005}), std::nullopt);
    // The reader is not told which id stands for none, so a binding written for a disabled key
    // comes back as nothing, not as disabled.
    EXPECT_EQ(keymap_key_from_device_binding(ZmkKeyBinding{none, 0, 0}), std::nullopt);
}

}  // namespace
}  // namespace orvane::keyboard
