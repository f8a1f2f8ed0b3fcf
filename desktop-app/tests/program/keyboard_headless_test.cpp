// The voice keyboard's audio connection supervisor in a real `orvane --headless` with a home of
// its own: started by the start-up step and ended by the exit steps, whatever keyboard is there.
// The test build's simulated RX83154 and ZMK keyboards on USB do not count as the voice keyboard
// on Bluetooth: nothing is prepared, the preferred input stays as stored, and no Bluetooth (or a
// private BlueZ) is no error. The simulated RX83154 put on Bluetooth, with a private BlueZ, is
// routed to and let go of again.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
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
#include "platform/testing/tv_remote_simulator.hpp"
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
    bluez->add_voice_keyboard("A1:B2:C3:D4:E5:F6", orvane::platform::fakes::BluezMock::Link::paired_only);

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
    const std::string device = bluez->add_voice_keyboard("A1:B2:C3:D4:E5:F6");

    orvane::platform::fakes::TempDir home;
    orvane::testing_support::Rx83154Simulator keyboard;
    const std::uint8_t mode_before = keyboard.function_info().at(31);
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

    // The prepared microphone holds the keyboard in host mode (byte 31 of its FunctionInfo).
    const auto microphone_mode = [&] { return keyboard.function_info().at(31); };
    EXPECT_TRUE(orvane::testing_support::eventually([&] { return microphone_mode() == 2; }, 30s))
        << int(microphone_mode());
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
    // The keyboard's own microphone mode is back.
    EXPECT_EQ(microphone_mode(), mode_before) << log;
}

// The simulated TV remote on Bluetooth, paired in a private BlueZ under a name of the user's: the
// start-up pass scans for it over Bluetooth LE, and the remote, seen advertising the voice and
// battery services while the scan runs (BlueZ only refreshes the properties of a device it knows),
// is listed with its microphone and BlueZ's name for it. Without BlueZ the scan alone fails: the
// remote is listed all the same, with no microphone.
TEST(KeyboardHeadless, TheTvRemoteIsListedWithItsMicrophoneAndItsBluetoothName) {
    if (!orvane::platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    for (const bool adapter : {true, false}) {
        SCOPED_TRACE(adapter ? "with an adapter" : "without BlueZ");
        auto bluez = orvane::platform::fakes::BluezMock::start(adapter);
        ASSERT_TRUE(bluez) << orvane::platform::fakes::BluezMock::start_error();
        std::string device;
        if (adapter) {
            bluez->add_adapter();
            device = bluez->add_paired_device("A4:C1:38:00:00:01", "Living room remote");
        }
        orvane::platform::fakes::TempDir home;
        orvane::testing_support::TvRemoteSimulator remote;
        const std::string socket = (home.path() / "remote.sock").string();
        ASSERT_TRUE(remote.listen(socket));
        auto env = orvane::testing_headless::headless_home_environment(home.path());
        env["ORVANE_LOG_LEVEL"] = "debug";
        env["ORVANE_REMOTE_SIMULATOR_SOCKET"] = socket;
        env["DBUS_SYSTEM_BUS_ADDRESS"] = bluez->bus_address();
        auto child = orvane::testing_headless::start_headless(home.path(), env);
        ASSERT_TRUE(child);
        if (adapter) {
            // The remote advertises once the scan runs, as a remote in range does.
            ASSERT_TRUE(orvane::testing_support::eventually(
                [&] {
                    const auto calls = bluez->calls("/org/bluez/hci0");
                    return std::ranges::find(calls, "StartDiscovery") != calls.end();
                },
                60s))
                << orvane::testing_headless::log_of(home.path());
            bluez->advertise(device, {"ab5e0001-5a21-4f05-bc7d-af01f617b664", "0000180f-0000-1000-8000-00805f9b34fb"});
        }
        const std::string listed =
            "[OrvaneKeyboard] device candidate stage=result index=0 "
            "device_id=2717:32b8:bluetooth:physical:a4c138000001";
        EXPECT_TRUE(orvane::testing_support::eventually([&] { return log_has(home.path(), listed); }, 60s))
            << orvane::testing_headless::log_of(home.path());
        const std::string log = orvane::testing_headless::log_of(home.path());
        const auto at = log.find(listed);
        ASSERT_NE(at, std::string::npos);
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if (adapter) {
            EXPECT_NE(line.find("microphone_support=true microphone_uuid=A4:C1:38:00:00:01 "
                                "microphone_service_uuid=ab5e0001-5a21-4f05-bc7d-af01f617b664 "
                                "display_name=\"Living room remote\""),
                      std::string::npos)
                << line;
        } else {
            EXPECT_NE(line.find("microphone_support=false microphone_uuid=- microphone_service_uuid=- "
                                "display_name=\"Xiaomi Xiaomi RC\""),
                      std::string::npos)
                << line;
            EXPECT_NE(log.find("[AndroidTv] remote scan failed: list BLE adapters: "), std::string::npos) << log;
        }
        ASSERT_NO_FATAL_FAILURE(orvane::testing_headless::stop_headless(*child));
    }
}

TEST(KeyboardHeadless, WithoutAKeyboardTheSupervisorLooksQuietly) {
    orvane::platform::fakes::TempDir home;
    auto env = orvane::testing_headless::headless_home_environment(home.path());
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
    // The system's own HID devices: this machine has no voice keyboard.
    expect_supervised_and_stopped(home.path(), env);
}

}  // namespace
