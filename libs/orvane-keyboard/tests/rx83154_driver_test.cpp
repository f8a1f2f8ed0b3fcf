#include "orvane_keyboard/rx83154_driver.hpp"

#include <gtest/gtest.h>

#include "orvane_keyboard/keys.hpp"
#include "platform/testing/rx83154_simulator.hpp"

namespace orvane::keyboard {
namespace {

using testing_support::Rx83154Simulator;
using testing_support::SimulatedHidBackend;

class Rx83154DriverTest : public ::testing::Test {
protected:
    std::size_t commands_sent(std::uint8_t command) const {
        std::size_t n = 0;
        for (const auto& r : simulator.requests()) n += r.command == command;
        return n;
    }

    Rx83154Simulator simulator;
    SimulatedHidBackend backend{simulator};
    KeyboardDrivers drivers{backend};
    Rx83154Driver& driver = drivers.rx83154();
    const KeyboardHardwareTarget automatic = AutomaticTarget{};
};

TEST_F(Rx83154DriverTest, ScanGroupsTheCollectionsOfOnePath) {
    auto usb = SimulatedHidBackend::simulated_usb_keyboard("/dev/hidraw7");
    auto second_usage = usb;
    second_usage.usage_page = 0xFF88;
    second_usage.usage = 0x0021;
    auto keys = usb;  // the keyboard's own key collection on the same node
    keys.usage_page = 0x0001;
    keys.usage = 0x0006;
    auto other_vendor = usb;
    other_vendor.vendor_id = 0x1234;
    other_vendor.path = "/dev/hidraw1";
    SimulatedHidBackend listing(simulator, {second_usage, keys, usb, other_vendor});
    Rx83154Driver scanner(listing, drivers.locks());
    auto found = scanner.scan();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    const auto& c = found->front();
    EXPECT_EQ(c.configurable_target, "--protocol rx83154 --path /dev/hidraw7");
    EXPECT_EQ(c.usages, (std::vector<std::string>{"ff00:0001", "ff88:0021"}));
    EXPECT_EQ(c.interface, 2);
    EXPECT_EQ(c.capabilities, rx83154_capabilities);
    EXPECT_TRUE(scanner.select_rx83154_hid_target(AutomaticTarget{}));
}

TEST_F(Rx83154DriverTest, TargetSelectionRefusals) {
    auto a = SimulatedHidBackend::simulated_usb_keyboard("/dev/hidraw2");
    auto b = SimulatedHidBackend::simulated_usb_keyboard("/dev/hidraw3");
    SimulatedHidBackend two(simulator, {a, b});
    Rx83154Driver picky(two, drivers.locks());
    EXPECT_EQ(picky.info(AutomaticTarget{}).error().message(),
              "multiple RX83154 HID candidates found; choose one with --protocol rx83154 --path /dev/hidraw2, "
              "--protocol rx83154 --path /dev/hidraw3");
    SimulatedHidBackend none(simulator, {});
    Rx83154Driver lonely(none, drivers.locks());
    EXPECT_EQ(lonely.battery_read(AutomaticTarget{}).error().message(),
              "no RX83154 HID candidate found; run scan --protocol rx83154");
    EXPECT_EQ(driver.info(SerialPortTarget{"/dev/ttyACM0"}).error().message(),
              "RX83154 target does not support serial --port");
    EXPECT_TRUE(driver.info(UsbIdTarget{0x28E9, 0x3297}));
}

TEST_F(Rx83154DriverTest, InfoNamesTheProductId) {
    auto info = driver.info(HidPathTarget{"/dev/hidraw-sim0"});
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->name, "RX83154 PID 0x3297");
    EXPECT_EQ(info->rx83154->effective_key_count(), 82u);
}

TEST_F(Rx83154DriverTest, KeymapWrittenBackIsTheWindowByteForByte) {
    auto window = simulator.keymap();
    window[0] = 0x10;  // key 0: RightAlt+Q as the keyboard stores it, kind first
    window[1] = 0x04;
    window[2] = 0x14;
    window[3] = 0x20;  // key 1: Mute
    window[4] = 0xE2;
    window[5] = 0x00;
    window[6] = 0x00;  // key 2: disabled
    window[7] = 0x00;
    window[8] = 0x00;
    simulator.set_keymap(window);
    auto keymap = driver.keymap_read(automatic);
    ASSERT_TRUE(keymap) << keymap.error().message();
    ASSERT_EQ(keymap->layers.size(), 1u);
    const auto& layer = keymap->layers.front();
    EXPECT_EQ(layer.name, "Layer 0");
    ASSERT_EQ(layer.bindings.size(), 82u);
    EXPECT_EQ(layer.bindings[0].key, KeymapKey{(KeymapChord{{"LeftAlt", "Q"}})});
    EXPECT_EQ(layer.bindings[0].raw, DeviceKeyBinding{(Rx83154KeyBinding{0x10, 0x04, 0x14})});
    EXPECT_EQ(layer.bindings[1].key, KeymapKey{KeymapKeyName{"Mute"}});
    EXPECT_EQ(layer.bindings[2].key, KeymapKey{KeymapDisabled{}});

    // Clear the keyboard, then put back every key as read.
    simulator.set_keymap(std::vector<std::uint8_t>(128 * 3, 0xEE));
    std::vector<KeymapWriteBinding> back;
    for (const auto& b : layer.bindings) back.push_back({b.key_index, *b.key});
    auto written = driver.keymap_write(automatic, KeymapLayerIndex{0}, back, false);
    ASSERT_TRUE(written) << written.error().message();
    auto after = simulator.keymap();
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 82 * 3, window.begin()));
    EXPECT_EQ(simulator.bad_crc_count(), 0u);

    ASSERT_TRUE(driver.keymap_write_binding(automatic, KeymapLayerIndex{0}, 5, KeymapChord{{"RightAlt", "Q"}}, false));
    after = simulator.keymap();
    EXPECT_EQ((std::vector<std::uint8_t>(after.begin() + 15, after.begin() + 18)),
              (std::vector<std::uint8_t>{0x10, 0x04, 0x14}));
}

TEST_F(Rx83154DriverTest, KeymapWriteArgumentsAreCheckedBeforeTheDevice) {
    const std::vector<KeymapWriteBinding> one{{0, KeymapKeyName{"A"}}};
    struct Case {
        KeymapLayerSelector layer;
        bool save;
        const char* error;
    };
    for (const auto& c : {Case{KeymapLayerIndex{1}, false, "RX83154 keymap-write supports only layer index 0, got 1"},
                          Case{KeymapLayerId{0}, false, "RX83154 keymap-write does not support layer IDs, got 0"},
                          Case{KeymapLayerIndex{0}, true, "RX83154 keymap-write does not support --save"}}) {
        EXPECT_EQ(driver.keymap_write(automatic, c.layer, one, c.save).error().message(), c.error);
    }
    // The single write converts first: its conversion error wins over the argument error.
    EXPECT_EQ(
        driver.keymap_write_binding(automatic, KeymapLayerIndex{3}, 0, KeymapKeyName{"Fn"}, false).error().message(),
        "unsupported keymap key for RX83154 write: Fn");
    const std::vector<KeymapWriteBinding> second_bad{{0, KeymapKeyName{"A"}}, {1, KeymapKeyName{"Nope"}}};
    EXPECT_EQ(driver.keymap_write(automatic, KeymapLayerIndex{0}, second_bad, false).error().message(),
              "unsupported keymap key for RX83154 write: Nope");
    EXPECT_EQ(backend.opens(), 0u);
}

TEST_F(Rx83154DriverTest, VerifiedWritesRefuseBadListsBeforeWriting) {
    simulator.set_key_count(82, 0);
    struct Case {
        std::vector<std::uint64_t> keys;
        const char* keymap_error;
        const char* lighting_error;
    };
    const std::vector<Case> cases{
        {{81}, nullptr, nullptr},
        {{82}, "RX83154 key index out of range: 82 >= 82", "RX83154 key index out of range: 82 >= 82"},
        {{5, 1, 5},
         "RX83154 keymap contains duplicate key index: 5",
         "RX83154 custom lighting contains duplicate key index: 5"},
    };
    for (const auto& c : cases) {
        simulator.clear_requests();
        std::vector<KeymapWriteBinding> keymap;
        std::vector<KeyColor> colors;
        for (auto k : c.keys) {
            keymap.push_back({k, KeymapKeyName{"B"}});
            colors.push_back({k, 1, 2, 3});
        }
        auto km = driver.keymap_write(automatic, KeymapLayerIndex{0}, keymap, false);
        auto lt = driver.lighting_write_keys(automatic, colors);
        if (c.keymap_error) {
            EXPECT_EQ(km.error().message(), c.keymap_error);
            EXPECT_EQ(lt.error().message(), c.lighting_error);
            EXPECT_EQ(commands_sent(0x18) + commands_sent(0x1A), 0u);
        } else {
            EXPECT_TRUE(km) << km.error().message();
            EXPECT_TRUE(lt) << lt.error().message();
        }
    }
    // Without a key count the limits are 128 and 96.
    simulator.set_key_count(0, 0);
    EXPECT_TRUE(driver.keymap_write(automatic, KeymapLayerIndex{0},
                                    std::vector<KeymapWriteBinding>{{127, KeymapKeyName{"A"}}}, false));
    EXPECT_EQ(driver.lighting_write_key(automatic, 96, 0, 0, 0).error().message(),
              "RX83154 key index out of range: 96 >= 96");
    // An empty list touches nothing at all.
    simulator.clear_requests();
    auto transport = driver.select_rx83154_hid_target(automatic);
    ASSERT_TRUE(transport);
    EXPECT_TRUE(write_rx83154_keymap_verified(*transport, {}));
    EXPECT_TRUE(simulator.requests().empty());
}

TEST_F(Rx83154DriverTest, AWriteTheKeyboardDoesNotKeepFailsItsStage) {
    simulator.acknowledge_without_keeping(true);
    auto km = driver.keymap_write(automatic, KeymapLayerIndex{0},
                                  std::vector<KeymapWriteBinding>{{2, KeymapKeyName{"Z"}}}, false);
    EXPECT_EQ(km.error().message(),
              "RX83154 keymap stage=verify_mismatch key=2 address=6: expected 10 00 1d, read 10 00 06");
    auto lt = driver.lighting_write_key(automatic, 3, 0xFF, 0x00, 0x10);
    EXPECT_EQ(lt.error().message(),
              "RX83154 custom lighting stage=verify_mismatch key=3 address=12: expected a3 ff 00 10, read a3 03 00 00");
    simulator.acknowledge_without_keeping(false);
    simulator.answer_command_with(0x18, 0x0F);
    EXPECT_EQ(
        driver.keymap_write_binding(automatic, KeymapLayerIndex{0}, 1, KeymapKeyName{"A"}, false).error().message(),
        "RX83154 keymap stage=write key=1 address=3 command=0x18 failed: response_result=0x0f");
}

TEST_F(Rx83154DriverTest, LightingKeepsEachKeysMetadata) {
    const std::vector<KeyColor> black{{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
    const auto before = simulator.lighting();
    simulator.clear_requests();
    ASSERT_TRUE(driver.lighting_write_keys(automatic, black));
    const auto after = simulator.lighting();
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(after[k * 4], before[k * 4]) << "metadata of key " << k;
        EXPECT_EQ(after[k * 4 + 1], 0);
    }
    // Each key without metadata: read, write, read back.
    EXPECT_EQ(commands_sent(0x19), 6u);
    EXPECT_EQ(commands_sent(0x1A), 3u);

    auto transport = driver.select_rx83154_hid_target(automatic);
    ASSERT_TRUE(transport);
    simulator.clear_requests();
    const std::vector<Rx83154LightingEntry> given{{4, 0x5A, {9, 8, 7}}};
    ASSERT_TRUE(rx83154_write_custom_lighting(*transport, given));
    EXPECT_EQ(commands_sent(0x19), 1u);
    EXPECT_EQ(simulator.lighting()[16], 0x5A);

    auto colour = driver.lighting_read_key(automatic, 4);
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->color, "#090807");
    simulator.set_key_count(0, 0);
    EXPECT_TRUE(driver.lighting_read_key(automatic, 95));
    EXPECT_EQ(driver.lighting_read_key(automatic, 96).error().message(), "RX83154 key index out of range: 96 >= 96");
}

TEST_F(Rx83154DriverTest, LightingModeAndSetThroughTheFunctionInfoBlock) {
    auto block = simulator.function_info();
    block[1] = 18;
    simulator.set_function_info(block);
    auto mode = driver.lighting_mode_read(automatic);
    ASSERT_TRUE(mode);
    EXPECT_FALSE(mode->enabled);
    EXPECT_EQ(mode->effect, 18);

    rx83154::KeyboardLightingUpdate update;
    update.color = rx83154::Rgb{1, 2, 3};
    simulator.clear_requests();
    auto set = driver.lighting_set(automatic, update);
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_TRUE(set->enabled);
    EXPECT_EQ(set->effect, 17);
    EXPECT_EQ(set->color, (rx83154::Rgb{1, 2, 3}));
    // Read once, written once, not read again; every byte it did not change is kept.
    EXPECT_EQ(commands_sent(0x14), 2u);
    EXPECT_EQ(commands_sent(0x15), 2u);
    auto expected = block;
    expected[1] = 17;
    expected[5] = 0;
    expected[6] = 1;
    expected[7] = 2;
    expected[8] = 3;
    EXPECT_EQ(simulator.function_info(), expected);

    rx83154::KeyboardLightingUpdate off;
    off.enabled = false;
    simulator.clear_requests();
    EXPECT_EQ(driver.lighting_set(automatic, off).error().message(),
              "RX83154 main lighting effect 18 is read-only and cannot be written");
    EXPECT_EQ(commands_sent(0x15), 0u);
}

TEST_F(Rx83154DriverTest, TransportWritesEffectEighteenAsSeventeen) {
    auto transport = driver.select_rx83154_hid_target(automatic);
    ASSERT_TRUE(transport);
    auto block = transport->read_function_info();
    ASSERT_TRUE(block);
    block->bytes[1] = 18;
    ASSERT_TRUE(transport->write_function_info(*block));
    EXPECT_EQ(block->bytes[1], 18) << "the caller's copy is unchanged";
    EXPECT_EQ(simulator.function_info()[1], 17);
}

TEST_F(Rx83154DriverTest, BatteryAndSyncLighting) {
    simulator.set_battery({64, 1});
    auto battery = driver.battery_read(automatic);
    ASSERT_TRUE(battery);
    EXPECT_EQ(battery->percentage, 64);
    EXPECT_EQ(battery->status_flag, 1);
    simulator.answer_command_with(0x1F, 0x00);
    EXPECT_EQ(driver.battery_read(automatic).error().message(), "RX83154 command 0x1f failed: response_result=0x00");
    auto transport = driver.select_rx83154_hid_target(automatic);
    ASSERT_TRUE(transport);
    EXPECT_TRUE(disable_rx83154_runtime_sync_lighting(*transport));
    simulator.answer_command_with(0x1E, 0x0F);
    EXPECT_EQ(disable_rx83154_runtime_sync_lighting(*transport).error().message(),
              "RX83154 command 0x1e failed: response_result=0x0f");
}

}  // namespace
}  // namespace orvane::keyboard
