// The voice keyboard's start-up pass in a real `orvane --headless` with a home of its own: a
// simulated RX83154 on the HID side (the test build's simulator socket) is counted, and its
// microphone is found on a private BlueZ; on a machine with no keyboard the pass counts none and
// looks for no microphone, so no Bluetooth is no error.
#include <gtest/gtest.h>

#include <signal.h>

#include "headless_program.hpp"
#include "platform/hid.hpp"
#include "platform/testing/bluez_mock.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "platform/testing/zmk_keyboard_simulator.hpp"

namespace {

using namespace std::chrono_literals;

bool log_has(const std::filesystem::path& home, std::string_view line) {
    return orvane::testing_headless::log_of(home).find(line) != std::string::npos;
}

void stop(orvane::platform::ChildProcess& child) {
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    auto outcome = child.wait_for(30s);
    ASSERT_TRUE(outcome);
}

TEST(KeyboardHeadless, TheStartUpPassCountsTheSimulatedKeyboardAndFindsItsMicrophone) {
    if (!orvane::platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    auto bluez = orvane::platform::fakes::BluezMock::start();
    ASSERT_TRUE(bluez) << orvane::platform::fakes::BluezMock::start_error();
    bluez->add_adapter();
    const std::string device = bluez->add_paired_device("A1:B2:C3:D4:E5:F6", "RX83154");
    bluez->add_microphone(device, orvane::platform::fakes::BluezMock::Intake::socket);

    orvane::platform::fakes::TempDir home;
    orvane::testing_support::Rx83154Simulator keyboard;
    const std::string socket = (home.path() / "rx83154.sock").string();
    ASSERT_TRUE(keyboard.listen(socket));
    auto env = orvane::testing_headless::headless_home_environment(home.path());
    env["ORVANE_HID_SIMULATOR_SOCKET"] = socket;
    env["DBUS_SYSTEM_BUS_ADDRESS"] = bluez->bus_address();
    auto child = orvane::testing_headless::start_headless(home.path(), env);
    ASSERT_TRUE(child);
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] { return log_has(home.path(), "RX83154 verified keyboard microphone endpoint"); }, 60s))
        << orvane::testing_headless::log_of(home.path());
    EXPECT_TRUE(log_has(home.path(), "[Keyboard] keyboard discovery rx83154: 1 device(s)"))
        << orvane::testing_headless::log_of(home.path());
    EXPECT_FALSE(log_has(home.path(), "step 21 supervise_keyboard_audio_connection: not built"));
    stop(*child);
}

// A ZMK keyboard behind a socat pty pair, listed through the test build's ZMK simulator port: the
// start-up pass counts it on the ZMK line.
TEST(KeyboardHeadless, TheStartUpPassCountsASimulatedZmkKeyboard) {
    if (!orvane::platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    orvane::platform::fakes::TempDir home;
    auto pair = orvane::testing_support::SocatPtyPair::start(home.path());
    ASSERT_TRUE(pair) << pair.error().message();
    orvane::testing_support::ZmkKeyboardSimulator keyboard;
    ASSERT_TRUE(keyboard.serve((*pair)->keyboard_end()));
    auto env = orvane::testing_headless::headless_home_environment(home.path());
    env["ORVANE_ZMK_SIMULATOR_PORT"] = (*pair)->host_end();
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
    auto child = orvane::testing_headless::start_headless(home.path(), env);
    ASSERT_TRUE(child);
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] { return log_has(home.path(), "[Keyboard] keyboard discovery zmk: 1 device(s)"); }, 60s))
        << orvane::testing_headless::log_of(home.path());
    EXPECT_TRUE(log_has(home.path(), "[Keyboard] keyboard discovery rx83154: 0 device(s)"));
    stop(*child);
}

TEST(KeyboardHeadless, WithoutAKeyboardThePassCountsNoneAndLooksForNoMicrophone) {
    orvane::platform::fakes::TempDir home;
    auto env = orvane::testing_headless::headless_home_environment(home.path());
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
    // The system's own HID devices: this machine has no voice keyboard.
    auto child = orvane::testing_headless::start_headless(home.path(), env);
    ASSERT_TRUE(child);
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] { return log_has(home.path(), "[Keyboard] keyboard discovery rx83154: 0 device(s)"); }, 60s))
        << orvane::testing_headless::log_of(home.path());
    EXPECT_FALSE(log_has(home.path(), "keyboard discovery rx83154: failed"));
    EXPECT_FALSE(log_has(home.path(), "keyboard microphone discovery failed"));
    stop(*child);
}

}  // namespace
