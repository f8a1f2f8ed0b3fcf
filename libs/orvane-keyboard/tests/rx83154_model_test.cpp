#include "orvane_keyboard/rx83154_model.hpp"

#include <gtest/gtest.h>

#include "platform/testing/rx83154_simulator.hpp"

namespace orvane::keyboard {
namespace {

using testing_support::Rx83154Simulator;
using testing_support::SimulatedHidBackend;

constexpr std::string_view fallback_draft_refusal =
    "This keymap is a local fallback draft; reconnect the device before writing.";

// Stands in for the shortcut registry: key i is "K<i>", and the voice key lands on key 0.
struct RegistryDouble {
    std::vector<std::pair<bool, std::uint8_t>> table_calls;
    std::vector<std::string> voice_key_models;

    ShortcutKeyDefaults defaults() {
        return ShortcutKeyDefaults{
            [this](bool flag, std::uint8_t count) {
                table_calls.emplace_back(flag, count);
                std::vector<OrvaneKeyBinding> out;
                for (std::uint32_t i = 0; i < count; ++i)
                    out.push_back({static_cast<std::uint8_t>(i), KeyActionKey{"K" + std::to_string(i)}});
                return out;
            },
            [this](std::string_view model, bool, std::vector<OrvaneKeyBinding> bindings) {
                voice_key_models.emplace_back(model);
                if (!bindings.empty()) bindings.front().action = KeyActionActivate{};
                return bindings;
            }};
    }
};

OrvaneKeyboardDevice voice_keyboard(std::optional<std::string> endpoint = "/dev/hidraw-sim0") {
    OrvaneKeyboardDevice device;
    device.id = "28e9:3297:usb:sim";
    device.product = "RX83154 Voice Keyboard";
    device.protocol = OrvaneKeyboardProtocolId::rx83154;
    device.transport = "usb";
    device.vendor_id = 0x28E9;
    device.product_id = 0x3297;
    device.runtime_hid_endpoint = std::move(endpoint);
    return device;
}

class Rx83154ModelTest : public ::testing::Test {
protected:
    Rx83154Simulator simulator;
    SimulatedHidBackend backend{simulator};
    KeyboardDrivers drivers{backend};
    RegistryDouble registry;
    Rx83154KeyboardModel model{drivers, registry.defaults()};
};

TEST_F(Rx83154ModelTest, CapabilitiesFollowTheDeviceKeyCount) {
    for (auto [count, expected] : {std::pair<std::optional<std::uint8_t>, std::uint8_t>{std::nullopt, 82},
                                   std::pair<std::optional<std::uint8_t>, std::uint8_t>{61, 61}}) {
        auto device = voice_keyboard();
        device.key_count = count;
        EXPECT_EQ(
            model.capabilities(device),
            (KeyboardModelCapabilities{
                "RX83154 adds protocol-native per-key lighting control.", {true, true, false, true}, expected, 1}));
    }
    EXPECT_EQ(model.protocol_id(), OrvaneKeyboardProtocolId::rx83154);
    EXPECT_EQ(model.log_protocol_id(), OrvaneKeyboardProtocolId::rx83154);
    EXPECT_EQ(Rx83154KeyboardModel::model_name.size(), 16u);
}

TEST_F(Rx83154ModelTest, UnreadableKeyboardShowsTheDefaultKeymap) {
    SimulatedHidBackend unplugged(simulator, {});
    KeyboardDrivers no_keyboard(unplugged);
    Rx83154KeyboardModel offline{no_keyboard, registry.defaults()};
    struct Case {
        std::optional<std::string> endpoint;
        std::optional<std::uint8_t> key_count;
        std::optional<std::string> model_id;
        std::string cause_start;
        std::uint8_t shown_key_count;
        std::string shown_model;
    };
    for (const auto& c : {
             Case{"/dev/hidraw-sim0", std::nullopt, std::nullopt,
                  "open RX83154 HID path: No such file or directory: /dev/hidraw-sim0", 82, "RX83154-Zentrova"},
             Case{"/dev/hidraw-sim0", 61, "RX83154-Compact", "open RX83154 HID path: ", 61, "RX83154-Compact"},
             Case{std::nullopt, std::nullopt, std::nullopt,
                  "missing runtime HID endpoint for stable device identity: 28e9:3297:usb:sim", 82, "RX83154-Zentrova"},
         }) {
        auto device = voice_keyboard(c.endpoint);
        device.key_count = c.key_count;
        device.model_id = c.model_id;
        registry.table_calls.clear();
        auto read = offline.read_keymap(device);
        ASSERT_TRUE(read) << "the model never fails a read";
        EXPECT_EQ(read->source, OrvaneKeymapSource::default_keymap);
        EXPECT_FALSE(read->writable);
        EXPECT_EQ(read->layer, 0u);
        EXPECT_EQ(read->protocol, OrvaneKeyboardProtocolId::rx83154);
        EXPECT_EQ(read->device_id, device.id);
        EXPECT_EQ(read->product, device.product);
        EXPECT_EQ(read->model_id, c.shown_model);
        EXPECT_EQ(read->key_count, c.shown_key_count);
        // The defaults cover the whole 82-key board even when the device reports fewer keys.
        ASSERT_EQ(read->key_bindings.size(), 82u);
        EXPECT_EQ(read->key_bindings[0].action, OrvaneKeyAction{KeyActionActivate{}});
        EXPECT_EQ(read->key_bindings[81], (OrvaneKeyBinding{81, KeyActionKey{"K81"}}));
        EXPECT_EQ(registry.table_calls, (std::vector<std::pair<bool, std::uint8_t>>{{false, 82}}));
        EXPECT_EQ(registry.voice_key_models.back(), "RX83154-Zentrova");
        ASSERT_TRUE(read->message);
        EXPECT_TRUE(read->message->starts_with("RX83154 keymap read failed: " + c.cause_start)) << *read->message;
        EXPECT_TRUE(read->message->ends_with(". Showing the default keymap.")) << *read->message;

        // Such a keymap is refused before anything reaches a keyboard.
        simulator.clear_requests();
        auto opens_before = backend.opens();
        auto written = model.write_keymap(voice_keyboard(), *read);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(), fallback_draft_refusal);
        EXPECT_TRUE(simulator.requests().empty());
        EXPECT_EQ(backend.opens(), opens_before);
    }
}

TEST_F(Rx83154ModelTest, OnlyAWritableDeviceKeymapIsWritten) {
    auto keymap = model.read_keymap(voice_keyboard());
    ASSERT_TRUE(keymap);
    struct Case {
        OrvaneKeymapSource source;
        bool writable;
    };
    for (auto c : {Case{OrvaneKeymapSource::device, false}, Case{OrvaneKeymapSource::cache, true},
                   Case{OrvaneKeymapSource::default_keymap, true}}) {
        auto edited = *keymap;
        edited.source = c.source;
        edited.writable = c.writable;
        simulator.clear_requests();
        auto written = model.write_keymap(voice_keyboard(), edited);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(), fallback_draft_refusal);
        EXPECT_TRUE(simulator.requests().empty());
    }
}

TEST_F(Rx83154ModelTest, DeviceKeymapIsWrittenReadBackAndReturned) {
    auto window = simulator.keymap();
    window[0] = 0x10;  // key 0: RightAlt+Q as the keyboard stores it
    window[1] = 0x04;
    window[2] = 0x14;
    window[6] = 0x00;  // key 2: disabled
    window[7] = 0x00;
    window[8] = 0x00;
    simulator.set_keymap(window);

    auto read = model.read_keymap(voice_keyboard());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->source, OrvaneKeymapSource::device);
    EXPECT_TRUE(read->writable);
    EXPECT_FALSE(read->message);
    EXPECT_EQ(read->model_id, "RX83154-Zentrova");
    EXPECT_EQ(read->key_count, 82u);
    ASSERT_EQ(read->key_bindings.size(), 82u);
    EXPECT_EQ(read->key_bindings[0].action, OrvaneKeyAction{(KeyActionChord{{"LeftAlt", "Q"}})});
    EXPECT_EQ(read->key_bindings[2].action, OrvaneKeyAction{KeyActionDisabled{}});
    EXPECT_TRUE(registry.table_calls.empty()) << "a device keymap needs no defaults";

    auto edited = *read;
    edited.key_bindings[2].action = KeyActionKey{"B"};
    edited.key_bindings[3].action = KeyActionChord{{"LeftAlt", "Q"}};
    simulator.clear_requests();
    auto written = model.write_keymap(voice_keyboard(), edited);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_FALSE(simulator.requests().empty());
    EXPECT_EQ(*written, edited);
    EXPECT_NE(simulator.keymap(), window);

    // What came back is what the keyboard now holds.
    auto again = model.read_keymap(voice_keyboard());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *written);
}

TEST_F(Rx83154ModelTest, DriverFailuresOfAWriteComeBackUnchanged) {
    auto read = model.read_keymap(voice_keyboard());
    ASSERT_TRUE(read);
    auto edited = *read;
    // A key with no canonical form is refused by the write check, before the driver is asked.
    edited.key_bindings[4].action = KeyActionKey{"NoSuchKey"};
    auto written = model.write_keymap(voice_keyboard(), edited);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "unsupported Orvane keymap action for key 4");

    // A keyboard that refuses the write: the driver's own text, and no read-back after it.
    simulator.answer_command_with(0x18, 0x00);
    const std::vector<KeymapWriteBinding> one{{0, KeymapKeyName{"A"}}};
    const auto driver_error =
        drivers.rx83154().keymap_write(HidPathTarget{"/dev/hidraw-sim0"}, KeymapLayerIndex{0}, one, false);
    ASSERT_FALSE(driver_error);
    simulator.clear_requests();
    auto refused = model.write_keymap(voice_keyboard(), *read);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), driver_error.error().message());
    const auto requests = simulator.requests();
    EXPECT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().command, 0x18) << "nothing is read back after a failed write";
    simulator.answer_command_with(0x18, std::nullopt);

    auto gone = model.write_keymap(voice_keyboard(std::nullopt), *read);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "missing runtime HID endpoint for stable device identity: 28e9:3297:usb:sim");
}

}  // namespace
}  // namespace orvane::keyboard
