// Dictation from the voice keyboard through the whole program (`orvane --headless`) on the
// dictation desk: the test build's simulated RX83154 put on Bluetooth, a private BlueZ (dbusmock)
// carrying its microphone, and a radio that sends espeak-ng's "hello world" as the keyboard's
// 123-byte IMA ADPCM frames, in real time, once the turn records. Once discovery has routed dictation to the
// keyboard, holding the shortcut records from it: the speech proxy stand-in hears the words and its
// answer lands in the focused window. The system microphone plays nothing.

#include <gtest/gtest.h>

#include <thread>

#include "dictation_desk.hpp"
#include "mic_test_support.hpp"
#include "orvane_account/account_records.hpp"
#include "orvane_account/account_state.hpp"
#include "platform/hid.hpp"
#include "keyboard_radio.hpp"
#include "platform/testing/bluez_mock.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "volcengine_proxy_stand_in.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::fakes::BluezMock;

constexpr std::string_view kKeyboardToken = "e2e-keyboard-token";
constexpr std::string_view kKeyboardAddress = "A1:B2:C3:D4:E5:F6";

TEST(KeyboardDictationEndToEnd, HeldShortcutRecordsFromTheRoutedKeyboardAndTheTextLands) {
    if (!platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    platform::fakes::TempDir dir;
    DictationDesk desk(dir.path());
    if (auto failure = desk.start()) FAIL() << *failure;
    const orvane_account::StoredCredential session{{"u-e2e", {}, {}, {}}, std::string(kKeyboardToken), std::nullopt};
    if (auto failure = desk.store_secret(orvane_account::account_credential_target_name(),
                                         *orvane_account::write_stored_credential(session)))
        FAIL() << *failure;

    const auto speech = keyboard::mic_testing::make_speech_frames(dir.path() / "speech", 0, "hello world",
                                                                  {"-s", "120", "-v", "en-us"});
    ASSERT_TRUE(speech) << "espeak-ng, sox or /usr/bin/python3's audioop failed";
    auto bluez = BluezMock::start();
    ASSERT_TRUE(bluez) << BluezMock::start_error();
    bluez->add_adapter();
    const std::string device = bluez->add_paired_device(std::string(kKeyboardAddress), "RX83154");
    bluez->add_microphone(device, BluezMock::Intake::socket);
    bluez->connect(device);
    testing_support::Rx83154Simulator keyboard;
    const std::string socket = (dir.path() / "rx83154.sock").string();
    ASSERT_TRUE(keyboard.listen(socket));
    testing_support::KeyboardRadio radio(*bluez, speech->frames);

    VolcengineProxyStandIn proxy({.bearer_token = std::string(kKeyboardToken), .expected_phrase = "hello world"});
    if (auto failure = desk.start_program(ORVANE_EXE, {"--headless"}, proxy.port(),
                                          {{"ORVANE_HID_SIMULATOR_SOCKET", socket},
                                           {"ORVANE_HID_SIMULATOR_BLUETOOTH", std::string(kKeyboardAddress)},
                                           {"DBUS_SYSTEM_BUS_ADDRESS", bluez->bus_address()}}))
        FAIL() << *failure << "\n" << desk.log();
    ASSERT_TRUE(eventually(
        [&] {
            return desk.log().find(
                       "[Orvane] Effective audio input changed after keyboard discovery "
                       "previous=Automatic effective=Keyboard") != std::string::npos;
        },
        120s))
        << desk.log();

    const fs::path entry_out = dir.path() / "entry.txt";
    ASSERT_TRUE(desk.start_child(
        "sh", {"-c", "exec zenity --entry --title OrvaneEntry --text Dictate > \"$0\"", entry_out.string()}));
    ASSERT_TRUE(desk.bring_to_front("OrvaneEntry"));
    static const std::string failed = "EVENT >>> voice.error";
    for (int attempt = 0; attempt < 3 && testing_support::read_file_bytes(entry_out).empty(); ++attempt) {
        const std::size_t failures = count_of(desk.log(), failed);
        static const std::string received = "[VoiceInput] RX83154 PCM received";
        const std::size_t openings = count_of(desk.log(), received);
        ASSERT_TRUE(desk.hold_until_recording()) << desk.log();
        // The words go once the keyboard's audio flows, after a moment of its silence.
        ASSERT_TRUE(eventually([&] { return count_of(desk.log(), received) > openings; }, 60s)) << desk.log();
        std::this_thread::sleep_for(500ms);
        radio.speak();
        ASSERT_TRUE(eventually([&] { return radio.spoken(); }, 60s));
        std::this_thread::sleep_for(800ms);  // the silence after the words
        ASSERT_TRUE(desk.release());
        ASSERT_TRUE(eventually(
            [&] {
                return !testing_support::read_file_bytes(entry_out).empty() || count_of(desk.log(), failed) > failures;
            },
            180s))
            << desk.log();
    }
    ASSERT_FALSE(testing_support::read_file_bytes(entry_out).empty()) << desk.log();
    const std::string log = desk.log();
    EXPECT_NE(log.find("[VoiceInput] Audio host selected kind=keyboard"), std::string::npos) << log;
    EXPECT_NE(log.find("[VoiceInput] RX83154 microphone ready"), std::string::npos) << log;
    ASSERT_FALSE(proxy.turns().empty());
    const ProxyTurn turn = proxy.turns().back();
    // The keyboard's speech reached the service whole: the stand-in, which hears only the fixture's
    // phrase, heard it (silence or a broken stream gives no words).
    EXPECT_EQ(turn.answer, "hello world");
    EXPECT_EQ(testing_support::read_file_bytes(entry_out), turn.answer + "\n");
}

}  // namespace
}  // namespace orvane::testing
