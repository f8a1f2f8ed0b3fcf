#include "orvane_keyboard/binding_text.hpp"

#include <gtest/gtest.h>

namespace orvane::keyboard {
namespace {

TEST(BindingText, Rx83154EntriesByKind) {
    struct Case {
        std::uint8_t kind, b1, b2;
        const char* text;
    };
    const Case cases[] = {
        {0x10, 0x02, 0x04, "kb 0x02 0x04"},
        {0x11, 0x00, 0x29, "kb-tap 0x00 0x29"},
        {0x20, 0xE9, 0x00, "media 0x00e9"},
        {0x30, 0x81, 0x00, "system 0x0081"},
        {0x40, 0x01, 0x00, "mouse 0x01"},
        {0x50, 0x03, 0x0A, "macro 3 mode=0x0a"},
        {0x51, 0x03, 0x0A, "macro 3 count=10"},
        {0x60, 0x34, 0x12, "function 0x1234"},
        {0x61, 0x00, 0x00, "text-output"},
        {0x70, 0x01, 0x02, "fn-combo 0x0201"},
        {0x05, 0x34, 0x12, "type=0x05 data=0x1234"},
        {0x00, 0x00, 0x00, "type=0x00 data=0x0000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_rx83154_binding(rx83154::Rx83154KeymapEntry{0, c.kind, {c.b1, c.b2}}), c.text) << c.text;
}

TEST(BindingText, HidUsageNamesOnTheKeyboardConsumerAndOtherPages) {
    struct Case {
        std::uint32_t usage;
        const char* name;
    };
    const Case cases[] = {
        {0x070004, "A"},
        {0x07001D, "Z"},
        {0x07001E, "N1"},
        {0x070027, "N0"},
        {0x070028, "ENTER"},
        {0x070031, "BSLH"},
        {0x070032, "HID_KEYBOARD(0x0032)"},
        {0x070039, "CAPS"},
        {0x07003A, "F1"},
        {0x070045, "F12"},
        {0x070052, "UP"},
        {0x0700E0, "LCTRL"},
        {0x0700E7, "RGUI"},
        {0x0C00E9, "C_VOL_UP"},
        {0x0C00CD, "C_PP"},
        {0x0C0001, "HID_CONSUMER(0x0001)"},
        {0x0100B0, "HID(0x0001:0x00b0)"},
        // Modifier flags in the top byte make the whole upper half read as a page.
        {0x02070004, "HID(0x0207:0x0004)"},
    };
    for (const auto& c : cases) EXPECT_EQ(zmk_hid_usage_name(c.usage), c.name) << c.name;
}

ZmkParameterValueDescription zmk_described(std::string name, decltype(ZmkParameterValueDescription::value_type) v) {
    return ZmkParameterValueDescription{std::move(name), v};
}

TEST(BindingText, ZmkBindingsThroughTheCatalogue) {
    ZmkBehaviorCatalog catalog;
    catalog[1] = ZmkBehaviorDetails{1, "Key Press", {{{zmk_described("Key", ZmkParameterHidUsage{})}, {}}}};
    catalog[2] = ZmkBehaviorDetails{2, "Momentary Layer", {{{zmk_described("Layer", ZmkParameterLayerId{})}, {}}}};
    catalog[4] = ZmkBehaviorDetails{4, "TRANSPARENT", {}};
    catalog[5] = ZmkBehaviorDetails{5, "My Macro", {}};
    catalog[6] = ZmkBehaviorDetails{6, "", {}};
    catalog[8] =
        ZmkBehaviorDetails{8,
                           "&bt",
                           {{{zmk_described("Off", ZmkParameterNil{}), zmk_described("Select", ZmkParameterConstant{3}),
                              zmk_described("Profile", ZmkParameterRange{-2, 5})},
                             {}}}};
    struct Case {
        ZmkBehaviorBinding binding;
        const char* text;
    };
    const Case cases[] = {
        {{1, 0x070004, 0}, "&kp A"},
        {{2, 2, 0}, "&mo layer:2"},
        {{4, 0, 0}, "&trans"},
        {{5, 0, 0}, "My Macro"},
        {{5, 9, 0}, "My Macro 0x00000009"},
        {{6, 0, 0}, "behavior:6"},
        {{7, 5, 0}, "behavior:7 0x00000005 0x00000000"},
        {{8, 0, 0}, "&bt"},
        {{8, 3, 0}, "&bt Select"},
        {{8, 4, 0}, "&bt 4"},
        {{8, 0xFFFFFFFE, 0}, "&bt -2"},
        {{8, 6, 7}, "&bt 0x00000006 0x00000007"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_zmk_binding(c.binding, catalog), c.text) << c.text;
}

}  // namespace
}  // namespace orvane::keyboard
