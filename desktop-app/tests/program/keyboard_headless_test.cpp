// The voice keyboard's audio connection supervisor in a real `orvane --headless` with a home of
// its own: started by the start-up step and ended by the exit steps, whatever keyboard is there.
// The test build's simulated RX83154 and ZMK keyboards on USB do not count as the voice keyboard
// on Bluetooth: nothing is prepared, the preferred input stays as stored, and no Bluetooth (or a
// private BlueZ) is no error. The simulated RX83154 put on Bluetooth, with a private BlueZ, is
// routed to and let go of again.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "../local_api/loopback_client.hpp"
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

// The user's own microphone choice as settings.json holds it (null when it holds none).
nlohmann::json stored_choice(const std::filesystem::path& home) {
    std::ifstream in(home / "config" / "com.quor.orvane" / "settings.json");
    const auto settings = nlohmann::json::parse(in, nullptr, false);
    return settings.is_object() ? settings.value("preferred_audio_input", nlohmann::json()) : nlohmann::json();
}

void stop(orvane::platform::ChildProcess& child) {
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    auto outcome = child.wait_for(30s);
    ASSERT_TRUE(outcome);
}

// Runs the program until the supervisor has started, stops it, and checks what the log says.
// `counted` is the start-up pass's line, when the test knows what is connected.
void expect_supervised_and_stopped(const std::filesystem::path& home, std::map<std::string, std::string> env,
                                   std::optional<std::string> counted = std::nullopt) {
    auto child = orvane::testing_headless::start_headless(home, env);
    ASSERT_TRUE(child);
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] { return log_has(home, "[OrvaneKeyboard] RX83154 connection supervisor started"); }, 60s))
        << orvane::testing_headless::log_of(home);
    // A few looks at the keyboard, each a second apart.
    std::this_thread::sleep_for(2500ms);
    stop(*child);
    const std::string log = orvane::testing_headless::log_of(home);
    EXPECT_NE(log.find("[OrvaneKeyboard] RX83154 connection supervisor stopped"), std::string::npos) << log;
    EXPECT_EQ(log.find("connection observation failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("subscription prepare failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("step 21 supervise_keyboard_audio_connection: not built"), std::string::npos) << log;
    if (counted) {
        EXPECT_NE(log.find("[OrvaneKeyboard] HID discovery completed " + *counted), std::string::npos) << log;
    }
}

TEST(KeyboardHeadless, TheSupervisorRunsBesideASimulatedRx83154OnUsb) {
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
    expect_supervised_and_stopped(home.path(), env);
}

// A ZMK keyboard behind a socat pty pair, listed through the test build's ZMK simulator port.
TEST(KeyboardHeadless, TheSupervisorRunsBesideASimulatedZmkKeyboard) {
    if (!orvane::platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    orvane::platform::fakes::TempDir home;
    auto pair = orvane::testing_support::SocatPtyPair::start(home.path());
    ASSERT_TRUE(pair) << pair.error().message();
    orvane::testing_support::ZmkKeyboardSimulator keyboard;
    ASSERT_TRUE(keyboard.serve((*pair)->keyboard_end()));
    auto env = orvane::testing_headless::headless_home_environment(home.path());
    env["ORVANE_ZMK_SIMULATOR_PORT"] = (*pair)->host_end();
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
    expect_supervised_and_stopped(home.path(), env, "scanned=1 matched=1");
}

// The simulated keyboard on Bluetooth, its microphone on a private BlueZ: the supervisor finds it
// connected, prepares its microphone and routes dictation to it, which the local API answers;
// once its link goes (Connected false) the routing holds it for 15 s, then says automatic. The
// user's own choice in settings.json is never written, and SIGTERM ends the supervisor, which
// gives the microphone back.
TEST(KeyboardHeadless, TheKeyboardOnBluetoothIsRoutedThenFallsBackAfterItLeaves) {
    if (!orvane::platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    auto bluez = orvane::platform::fakes::BluezMock::start();
    ASSERT_TRUE(bluez) << orvane::platform::fakes::BluezMock::start_error();
    bluez->add_adapter();
    const std::string device = bluez->add_paired_device("A1:B2:C3:D4:E5:F6", "RX83154");
    bluez->add_microphone(device, orvane::platform::fakes::BluezMock::Intake::socket);
    bluez->connect(device);

    orvane::platform::fakes::TempDir home;
    orvane::testing_support::Rx83154Simulator keyboard;
    const std::string socket = (home.path() / "rx83154.sock").string();
    ASSERT_TRUE(keyboard.listen(socket));
    auto env = orvane::testing_headless::headless_home_environment(home.path());
    env["ORVANE_HID_SIMULATOR_SOCKET"] = socket;
    env["ORVANE_HID_SIMULATOR_BLUETOOTH"] = "A1:B2:C3:D4:E5:F6";
    env["DBUS_SYSTEM_BUS_ADDRESS"] = bluez->bus_address();
    auto child = orvane::testing_headless::start_headless(home.path(), env);
    ASSERT_TRUE(child);
    const auto port = orvane::testing_headless::local_api_port_in(orvane::testing_headless::log_of(home.path()));
    ASSERT_TRUE(port) << orvane::testing_headless::log_of(home.path());
    orvane::local_api::testing::LoopbackClient client(*port);
    ASSERT_TRUE(client.connected());
    const auto preferred = [&] {
        return nlohmann::json::parse(client.call("POST", "/rpc/appSettings/getPreferredAudioInput", "").body, nullptr,
                                     false);
    };
    const std::string keyboard_id = "28e9:3000:bluetooth:physical:a1b2c3d4e5f6";

    nlohmann::json answer;
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] {
            answer = preferred();
            return answer.dump().find(keyboard_id) != std::string::npos;
        },
        60s))
        << answer.dump() << "\n"
        << orvane::testing_headless::log_of(home.path());
    EXPECT_NE(answer.dump().find(R"("type":"keyboard")"), std::string::npos) << answer.dump();
    EXPECT_TRUE(log_has(home.path(),
                        "[Orvane] Effective audio input changed after keyboard discovery "
                        "previous=Automatic effective=Keyboard { device_id: \"" +
                            keyboard_id + "\""))
        << orvane::testing_headless::log_of(home.path());

    const nlohmann::json choice_at_start = stored_choice(home.path());
    bluez->drop_connection(device);
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] { return log_has(home.path(), "holding audio routing on it instead of falling back"); }, 30s))
        << orvane::testing_headless::log_of(home.path());
    EXPECT_NE(preferred().dump().find(keyboard_id), std::string::npos) << "held while the keyboard is away";
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] {
            answer = preferred();
            return answer.dump().find(R"("type":"automatic")") != std::string::npos;
        },
        60s))
        << answer.dump() << "\n"
        << orvane::testing_headless::log_of(home.path());
    EXPECT_TRUE(
        log_has(home.path(), "[Orvane] Effective audio input changed after keyboard discovery previous=Keyboard"))
        << orvane::testing_headless::log_of(home.path());

    ASSERT_NO_FATAL_FAILURE(orvane::testing_headless::stop_headless(*child));
    const std::string log = orvane::testing_headless::log_of(home.path());
    EXPECT_NE(log.find("[OrvaneKeyboard] RX83154 connection supervisor stopped"), std::string::npos) << log;
    EXPECT_EQ(stored_choice(home.path()), choice_at_start);
}

TEST(KeyboardHeadless, WithoutAKeyboardTheSupervisorLooksQuietly) {
    orvane::platform::fakes::TempDir home;
    auto env = orvane::testing_headless::headless_home_environment(home.path());
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
    // The system's own HID devices: this machine has no voice keyboard.
    expect_supervised_and_stopped(home.path(), env);
}

}  // namespace
