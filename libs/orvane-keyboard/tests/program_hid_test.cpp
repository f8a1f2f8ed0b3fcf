// The program's HID selection against the standalone simulator program: the path a test of the
// whole program takes when it starts `orvane --headless` with ORVANE_HID_SIMULATOR_SOCKET set.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "orvane_keyboard/driver.hpp"
#include "orvane_keyboard/rx83154_dfu.hpp"
#include "orvane_keyboard/rx83154_driver.hpp"
#include "orvane_keyboard/zmk_driver.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "platform/testing/zmk_keyboard_simulator.hpp"

namespace orvane::keyboard {
namespace {

bool program_simulator_accepts(const std::string& path) {
    auto device = platform::connect_seqpacket_hid_device(path);
    return device.has_value();
}

TEST(ProgramHid, SimulatorSocketReplacesTheSystemsDevices) {
    if (!platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    platform::fakes::TempDir dir;
    const auto socket = (dir.path() / "rx83154.sock").string();
    auto spawner = platform::make_process_spawner();
    platform::ProcessRequest request;
    request.program = ORVANE_HID_SIMULATOR_EXE;
    request.args = {socket};
    request.dies_with_parent = true;
    auto simulator = spawner->start(request);
    ASSERT_TRUE(simulator) << simulator.error().message();
    ASSERT_TRUE(testing_support::eventually([&] { return program_simulator_accepts(socket); }));

    ::setenv("ORVANE_HID_SIMULATOR_SOCKET", socket.c_str(), 1);
    auto hid = platform::make_program_hid_backend();
    ::unsetenv("ORVANE_HID_SIMULATOR_SOCKET");
    KeyboardDrivers drivers(*hid);
    auto pass = drivers.run_discovery_pass();
    ASSERT_EQ(pass.lines.size(), 3u);
    EXPECT_EQ(format_discovery_pass_line(pass.lines[1]), "keyboard discovery rx83154: 1 device(s)");
    ASSERT_EQ(pass.candidates.size(), 1u);
    auto info = drivers.rx83154().info(AutomaticTarget{});
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->name, "RX83154 PID 0x3297");
    // Its firmware interface is listed beside it and answers the version probe.
    auto probe = probe_dfu_device_version(*hid, drivers.firmware_update_gate(), kRx83154FirmwareVendorId,
                                          kRx83154FirmwareProductId);
    ASSERT_TRUE(probe) << probe.error().message();
    EXPECT_EQ(probe->path, "simulator:" + socket + "#/dev/hidraw-sim-dfu");
    EXPECT_EQ(probe->version.fmt(), "1.0.0+1");
    (*simulator)->kill();
    (*simulator)->wait_for(std::chrono::seconds(5));
}

// ORVANE_HID_SIMULATOR_BLUETOOTH puts the simulated keyboard on Bluetooth: its node has the
// keyboard's Bluetooth ids and that address, which the scan takes as its physical id.
TEST(ProgramHid, TheSimulatedKeyboardOnBluetoothHasItsAddress) {
    if (!platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    platform::fakes::TempDir dir;
    const auto socket = (dir.path() / "rx83154.sock").string();
    testing_support::Rx83154Simulator keyboard;
    ASSERT_TRUE(keyboard.listen(socket));
    ::setenv("ORVANE_HID_SIMULATOR_SOCKET", socket.c_str(), 1);
    ::setenv("ORVANE_HID_SIMULATOR_BLUETOOTH", "A1:B2:C3:D4:E5:F6", 1);
    auto hid = platform::make_program_hid_backend();
    ::unsetenv("ORVANE_HID_SIMULATOR_SOCKET");
    ::unsetenv("ORVANE_HID_SIMULATOR_BLUETOOTH");
    KeyboardDrivers drivers(*hid);
    auto pass = drivers.run_discovery_pass(OrvaneKeyboardProtocolId::rx83154);
    ASSERT_EQ(pass.candidates.size(), 1u);
    const auto& candidate = pass.candidates.front();
    EXPECT_EQ(candidate.transport, "bluetooth");
    EXPECT_EQ(candidate.product_id, 0x3000);
    EXPECT_EQ(candidate.bluetooth_address, "a1b2c3d4e5f6");
    EXPECT_EQ(candidate.physical_device_id, "a1b2c3d4e5f6");
    EXPECT_TRUE(is_rx83154_bluetooth_candidate(candidate));
    // It is opened through the same socket.
    auto link = hid->open_path(candidate.runtime_handle);
    EXPECT_TRUE(link) << link.error().message();
}

// ORVANE_ZMK_SIMULATOR_PORT lists a ZMK keyboard's USB collection on the HID side and its port as
// the one USB serial port of the ZMK ids, so the automatic target reaches a keyboard behind a pty.
TEST(ProgramHid, TheZmkSimulatorPortIsListedAsAUsbZmkKeyboard) {
    if (!platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    platform::fakes::TempDir dir;
    auto pair = testing_support::SocatPtyPair::start(dir.path());
    ASSERT_TRUE(pair) << pair.error().message();
    testing_support::ZmkKeyboardSimulator keyboard;
    ASSERT_TRUE(keyboard.serve((*pair)->keyboard_end()));

    ::setenv("ORVANE_ZMK_SIMULATOR_PORT", (*pair)->host_end().c_str(), 1);
    auto hid = platform::make_program_hid_backend();
    auto serial = platform::make_program_serial_ports();
    ::unsetenv("ORVANE_ZMK_SIMULATOR_PORT");
    KeyboardDrivers drivers(
        *hid, std::make_unique<ZmkDriver>(*hid, *serial),
        std::make_unique<NotBuiltDriver>(OrvaneKeyboardProtocolId::android_tv, android_tv_capabilities));
    auto pass = drivers.run_discovery_pass();
    ASSERT_EQ(pass.lines.size(), 3u);
    EXPECT_EQ(format_discovery_pass_line(pass.lines[0]), "keyboard discovery zmk: 1 device(s)");
    EXPECT_EQ(format_discovery_pass_line(pass.lines[1]), "keyboard discovery rx83154: 0 device(s)");
    auto keymap = drivers.driver_for_protocol(0).keymap_read(AutomaticTarget{});
    ASSERT_TRUE(keymap) << keymap.error().message();
    EXPECT_EQ(keymap->layers[0].bindings[1].label, "&kp B");
    ASSERT_TRUE(drivers.driver_for_protocol(0).keymap_write_binding(AutomaticTarget{}, KeymapLayerIndex{0}, 1,
                                                                    KeymapKeyName{"Q"}, true));
    EXPECT_EQ(keyboard.saved_keymap()[0].bindings[1], (testing_support::ZmkKeyboardSimulator::Binding{1, 0x070014, 0}));
}

TEST(ProgramHid, WithoutTheVariableTheSystemsDevicesAreListed) {
    ::unsetenv("ORVANE_HID_SIMULATOR_SOCKET");
    auto hid = platform::make_program_hid_backend();
    KeyboardDrivers drivers(*hid);
    auto pass = drivers.run_discovery_pass();
    // Whatever this machine has, listing it is no error.
    for (const auto& line : pass.lines) EXPECT_EQ(format_discovery_pass_line(line).find("failed"), std::string::npos);
    EXPECT_TRUE(list_hid_devices(*hid));
}

}  // namespace
}  // namespace orvane::keyboard
