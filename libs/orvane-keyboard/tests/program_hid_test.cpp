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
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"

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
