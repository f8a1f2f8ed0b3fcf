#include "orvane_keyboard/device_keymap_records.hpp"
#include "orvane_keyboard/key_actions.hpp"

#include <gtest/gtest.h>

#include "platform/testing/rx83154_simulator.hpp"

namespace orvane::keyboard {
namespace {

using testing_support::Rx83154Simulator;
using testing_support::SimulatedHidBackend;

// An enumeration's rows: a text, then the name written back, or the start of its error.
struct EnumFormRow {
    std::string_view text;
    bool reads;
    std::string_view written_or_error;
};

template <class E>
void check_enum_form_rows(std::initializer_list<EnumFormRow> rows) {
    for (const auto& row : rows) {
        auto read = json::from_text<E>(row.text);
        if (row.reads) {
            ASSERT_TRUE(read) << row.text << ": " << read.error().message();
            EXPECT_EQ(json::to_text(*read), row.written_or_error) << row.text;
        } else {
            ASSERT_FALSE(read) << row.text;
            EXPECT_TRUE(read.error().message().starts_with(row.written_or_error)) << read.error().message();
        }
    }
}

TEST(OrvaneKeyModeForm, KeymapOrControlPad) {
    check_enum_form_rows<OrvaneKeyMode>({
        {R"("control_pad")", true, R"("control_pad")"},
        {R"({"keymap":null})", true, R"("keymap")"},
        {R"("CONTROL_PAD")", false, "unknown variant `CONTROL_PAD`, expected `keymap` or `control_pad`"},
        {R"(true)", false, "invalid type: boolean `true`, expected string or map"},
    });
}

TEST(OrvaneKeymapSourceForm, DeviceCacheOrDefault) {
    check_enum_form_rows<OrvaneKeymapSource>({
        {R"("device")", true, R"("device")"},
        {R"("default")", true, R"("default")"},
        {R"({"cache":null})", true, R"("cache")"},
        {R"("default_keymap")", false,
         "unknown variant `default_keymap`, expected one of `device`, `cache`, `default`"},
        {R"(2)", false, "invalid type: integer `2`, expected string or map"},
    });
}

TEST(OrvaneKeyboardProtocolIdForm, FourValuesUnknownAmongThem) {
    check_enum_form_rows<OrvaneKeyboardProtocolId>({
        {R"("zmk")", true, R"("zmk")"},
        {R"("android_tv")", true, R"("android_tv")"},
        {R"("unknown")", true, R"("unknown")"},
        {R"("")", false, "unknown variant ``, expected one of `zmk`, `rx83154`, `android_tv`, `unknown`"},
        {R"(null)", false, "invalid type: null, expected string or map"},
    });
}

ShortcutKeyDefaults cancel_everywhere() {
    return ShortcutKeyDefaults{[](bool, std::uint8_t count) {
                                   std::vector<OrvaneKeyBinding> out;
                                   for (std::uint32_t i = 0; i < count; ++i)
                                       out.push_back({static_cast<std::uint8_t>(i), KeyActionCancel{}});
                                   return out;
                               },
                               [](std::string_view, bool, std::vector<OrvaneKeyBinding> b) { return b; }};
}

DeviceKeymapBinding bound(std::uint64_t index, std::optional<KeymapKey> key) {
    return DeviceKeymapBinding{std::move(key), "", Rx83154KeyBinding{}, index};
}

TEST(DeviceKeymapRecords, KeymapFromADeviceKeymap) {
    const DeviceKeymapLayer layer{
        "Layer 0",
        {bound(0, KeymapKeyName{"A"}), bound(1, KeymapChord{{"LeftCtrl", "C"}}), bound(2, KeymapDisabled{}),
         bound(3, std::nullopt), bound(5, KeymapKeyName{"F"}), bound(5, KeymapKeyName{"G"})},
        std::nullopt,
        300};
    struct Case {
        std::optional<std::uint8_t> device_count;
        std::optional<std::string> device_model;
        std::string_view default_model;
        bool with_layer;
        std::uint8_t key_count;
        std::uint8_t layer;
    };
    for (const auto& c : {
             Case{7, std::nullopt, "Other", true, 7, 255},
             Case{std::nullopt, std::nullopt, "RX83154-Zentrova", true, 82, 255},
             Case{std::nullopt, "Orvane-ZMK", "RX83154-Zentrova", true, 3, 255},
             Case{std::nullopt, std::nullopt, "Other", true, 6, 255},  // the first layer's six entries
             Case{std::nullopt, std::nullopt, "Other", false, 3, 0},
         }) {
        OrvaneKeyboardDevice device{.id = "dev", .product = "Board", .model_id = c.device_model};
        device.key_count = c.device_count;
        DeviceKeymap keymap;
        if (c.with_layer) keymap.layers = {layer, DeviceKeymapLayer{"Layer 1", {}, std::nullopt, 1}};
        auto built = build_orvane_keyboard_keymap(device, OrvaneKeyboardProtocolId::zmk, c.default_model, keymap, false,
                                                  "note", cancel_everywhere());
        EXPECT_EQ(built.model_id, c.device_model.value_or(std::string(c.default_model)));
        EXPECT_EQ(built.key_count, c.key_count);
        EXPECT_EQ(built.layer, c.layer);
        EXPECT_EQ(built.source, OrvaneKeymapSource::device);
        EXPECT_EQ(built.protocol, OrvaneKeyboardProtocolId::zmk);
        EXPECT_FALSE(built.writable);
        EXPECT_EQ(built.message, "note");
        ASSERT_EQ(built.key_bindings.size(), c.key_count);
        for (std::size_t i = 0; i < built.key_bindings.size(); ++i) EXPECT_EQ(built.key_bindings[i].key_index, i);
        if (!c.with_layer) {
            EXPECT_EQ(built.key_bindings[2].action, OrvaneKeyAction{KeyActionCancel{}});
            continue;
        }
        const std::vector<OrvaneKeyAction> first_six{KeyActionKey{"A"},   KeyActionChord{{"LeftCtrl", "C"}},
                                                     KeyActionDisabled{}, KeyActionDisabled{},
                                                     KeyActionDisabled{}, KeyActionKey{"F"}};
        for (std::size_t i = 0; i < std::min<std::size_t>(6, c.key_count); ++i)
            EXPECT_EQ(built.key_bindings[i].action, first_six[i]) << i;
        for (std::size_t i = 6; i < c.key_count; ++i)
            EXPECT_EQ(built.key_bindings[i].action, OrvaneKeyAction{KeyActionDisabled{}}) << i;
    }
}

TEST(DeviceKeymapRecords, HardwareTargetOfADevice) {
    struct Case {
        OrvaneKeyboardProtocolId protocol;
        std::string transport;
        std::optional<std::string> endpoint;
        std::optional<std::string> error;
    };
    for (const auto& c : {
             Case{OrvaneKeyboardProtocolId::rx83154, "bluetooth", "/dev/hidraw4", std::nullopt},
             Case{OrvaneKeyboardProtocolId::rx83154, "usb", std::nullopt,
                  "missing runtime HID endpoint for stable device identity: kb"},
             Case{OrvaneKeyboardProtocolId::zmk, "usb", std::nullopt, std::nullopt},
             Case{OrvaneKeyboardProtocolId::zmk, "bluetooth", std::nullopt,
                  "ZMK Studio keymap access requires a USB CDC RPC endpoint for this build."},
             Case{OrvaneKeyboardProtocolId::android_tv, "bluetooth", "/dev/hidraw4",
                  "Android TV input device kb does not support keymap or lighting writes"},
         }) {
        OrvaneKeyboardDevice device{.id = "kb", .protocol = c.protocol, .transport = c.transport};
        device.vendor_id = 0x1D50;
        device.product_id = 0x615E;
        device.runtime_hid_endpoint = c.endpoint;
        auto target = resolve_hardware_target(device);
        if (c.error) {
            ASSERT_FALSE(target);
            EXPECT_EQ(target.error().message(), *c.error);
        } else if (c.protocol == OrvaneKeyboardProtocolId::rx83154) {
            ASSERT_TRUE(target);
            EXPECT_EQ(std::get<HidPathTarget>(*target).path, "/dev/hidraw4");
        } else {
            ASSERT_TRUE(target);
            EXPECT_EQ(std::get<UsbIdTarget>(*target).product_id, 0x615E);
        }
    }
    EXPECT_EQ(keymap_source_text(OrvaneKeymapSource::default_keymap), "default");
}

TEST(DeviceKeymapRecords, ActionsWithoutAKeyFormAreNotSentToTheKeyboard) {
    Rx83154Simulator simulator;
    SimulatedHidBackend backend{simulator};
    KeyboardDrivers drivers{backend};
    OrvaneKeyboardDevice device{.id = "kb", .runtime_hid_endpoint = "/dev/hidraw-sim0"};
    OrvaneKeyboardKeymap keymap;
    keymap.model_id = "RX83154-Zentrova";
    keymap.key_bindings = {{0, KeyActionKey{"A"}}, {1, KeyActionConfirm{}}};
    auto written = write_keyboard_keymap_via_driver(drivers, device, OrvaneKeyboardProtocolId::rx83154, keymap, false);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "unsupported Orvane keymap action for key 1");
    EXPECT_TRUE(simulator.requests().empty());
    EXPECT_EQ(backend.opens(), 0u);

    keymap.model_id = "Orvane-ZMK";
    keymap.key_count = 10;
    keymap.key_bindings = {{1, KeyActionKey{"B"}}, {3, KeyActionKey{"C"}}};
    written = write_keyboard_keymap_via_driver(drivers, device, OrvaneKeyboardProtocolId::rx83154, keymap, false);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Orvane key index out of range: 3 >= 3");
    EXPECT_EQ(backend.opens(), 0u);

    // Out of order bindings reach the keyboard by key index, the later of two for one key winning.
    keymap.model_id = "RX83154-Zentrova";
    keymap.key_bindings = {{1, KeyActionKey{"C"}}, {0, KeyActionKey{"A"}}, {1, KeyActionKey{"B"}}};
    ASSERT_TRUE(write_keyboard_keymap_via_driver(drivers, device, OrvaneKeyboardProtocolId::rx83154, keymap, false));
    auto read = read_keyboard_keymap_via_driver(drivers, device, OrvaneKeyboardProtocolId::rx83154);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->layers.front().bindings[0].key, KeymapKey{KeymapKeyName{"A"}});
    EXPECT_EQ(read->layers.front().bindings[1].key, KeymapKey{KeymapKeyName{"B"}});
}

TEST(DeviceKeymapRecords, KeymapJsonForm) {
    OrvaneKeyboardKeymap keymap;
    keymap.device_id = "kb";
    keymap.product = "Board";
    keymap.model_id = "RX83154-Zentrova";
    keymap.source = OrvaneKeymapSource::default_keymap;
    keymap.key_count = 82;
    keymap.key_bindings = {{0, KeyActionKey{"A"}},
                           {1, KeyActionChord{{"LeftAlt", "Q"}}},
                           {2, KeyActionActivate{}},
                           {3, KeyActionDisabled{}}};
    const std::string text = json::to_text(keymap);
    EXPECT_EQ(text, R"({"deviceId":"kb","product":"Board","modelId":"RX83154-Zentrova","protocol":"rx83154",)"
                    R"("source":"default","writable":false,"keyCount":82,"layer":0,"keyBindings":[)"
                    R"({"keyIndex":0,"action":{"type":"key","value":"A"}},)"
                    R"({"keyIndex":1,"action":{"type":"chord","value":["LeftAlt","Q"]}},)"
                    R"({"keyIndex":2,"action":{"type":"activate"}},{"keyIndex":3,"action":{"type":"disabled"}}],)"
                    R"("message":null})");
    auto back = json::from_text<OrvaneKeyboardKeymap>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, keymap);

    // The pages may put "value" first, give a unit action a null value and leave the message out.
    auto edited = json::from_text<OrvaneKeyboardKeymap>(
        R"({"deviceId":"kb","product":"Board","modelId":"m","protocol":"zmk","source":"device",)"
        R"("writable":true,"keyCount":3,"layer":1,"keyBindings":[{"keyIndex":4,)"
        R"("action":{"value":"B","type":"key"}},{"keyIndex":5,"action":{"type":"cancel","value":null}}]})");
    ASSERT_TRUE(edited) << edited.error().message();
    EXPECT_EQ(edited->protocol, OrvaneKeyboardProtocolId::zmk);
    EXPECT_EQ(edited->source, OrvaneKeymapSource::device);
    EXPECT_FALSE(edited->message);
    EXPECT_EQ(edited->key_bindings, (std::vector<OrvaneKeyBinding>{{4, KeyActionKey{"B"}}, {5, KeyActionCancel{}}}));

    for (std::string_view unit : {"activate", "confirm", "cancel", "disabled"}) {
        auto read =
            json::from_text<OrvaneKeyBinding>(R"({"keyIndex":1,"action":{"type":")" + std::string(unit) + R"("}})");
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(json::to_text(*read), R"({"keyIndex":1,"action":{"type":")" + std::string(unit) + R"("}})");
    }
    auto array_form = json::from_text<OrvaneKeyBinding>(R"([2,["confirm",null]])");
    ASSERT_TRUE(array_form) << array_form.error().message();
    EXPECT_EQ(array_form->action, OrvaneKeyAction{KeyActionConfirm{}});

    auto untyped = json::from_text<OrvaneKeyBinding>(R"({"keyIndex":1,"action":{"value":"B"}})");
    ASSERT_FALSE(untyped);
    EXPECT_TRUE(untyped.error().message().starts_with("missing field `type`")) << untyped.error().message();
}

}  // namespace
}  // namespace orvane::keyboard
