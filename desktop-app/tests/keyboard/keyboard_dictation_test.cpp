// Dictation from the voice keyboard over real pieces: the voice core with the real speech engine
// and the OpenAI-form stand-in service (pocketsphinx behind it), the keyboard's microphone over the
// one discovery pass (its verification against a dbusmock BlueZ) and the real subscription
// registry, whose opening configures the simulated keyboard over HID and subscribes to FFF1 on the
// mock. The keyboard's radio sends espeak-ng's "hello world" as 123-byte IMA ADPCM frames.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "../voice_input/support.hpp"
#include "app_settings/preferred_audio_input.hpp"
#include "keyboard/audio_discovery.hpp"
#include "keyboard/voice_microphone.hpp"
#include "keyboard_candidates.hpp"
#include "mic_test_support.hpp"
#include "orvane_keyboard/mic_subscription_registry.hpp"
#include "platform/testing/bluez_mock.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "settings_store/settings_store.hpp"
#include "support/openai_stub_service.hpp"
#include "voice_input/session.hpp"

namespace orvane::voice_keyboard {
namespace {

using namespace std::chrono_literals;
using platform::fakes::BluezMock;
using testing_support::LogCapture;
using voice_input::testing::Harness;

constexpr std::string_view kRadioAddress = "dc2c26010203";
constexpr std::string_view kRadioPeripheral = "DC:2C:26:01:02:03";
constexpr std::string_view kRadioDeviceId = "28e9:3000:bluetooth:physical:dc2c26010203";

// The keyboard's radio: once the keyboard has accepted 0x45 it sends silent frames every 15 ms,
// and the utterance, in real time, each time the test asks for it.
class KeyboardRadio {
public:
    KeyboardRadio(BluezMock& mock, const std::vector<std::vector<std::uint8_t>>& speech)
        : mock_(mock), speech_(speech), thread_([this] { run(); }) {}
    ~KeyboardRadio() {
        stop_ = true;
        thread_.join();
    }
    void speak() { ++requested_; }
    bool spoken() const { return spoken_.load() == requested_.load(); }

private:
    void run() {
        std::vector<std::uint8_t> silence(123, 0);
        std::size_t seen = 0;
        bool on = false;
        while (!stop_) {
            const auto accepted = LogCapture::starting_with("RX83154 microphone control accepted command=0x45").size();
            if (accepted > seen) {
                seen = accepted;
                on = true;
            }
            if (!on) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            if (spoken_.load() < requested_.load()) {
                for (const auto& frame : speech_) {
                    (void)mock_.notify(frame);
                    std::this_thread::sleep_for(15ms);
                }
                ++spoken_;
                continue;
            }
            (void)mock_.notify(silence);
            std::this_thread::sleep_for(15ms);
        }
    }
    BluezMock& mock_;
    const std::vector<std::vector<std::uint8_t>>& speech_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requested_{0}, spoken_{0};
    std::thread thread_;
};

class BluetoothKeyboardScan final : public KeyboardCandidateScan {
public:
    Result<std::vector<KeyboardHidCandidate>> scan(std::optional<OrvaneKeyboardProtocolId>) override {
        // The simulator's command interface.
        return std::vector<KeyboardHidCandidate>{
            testing::rx83154_candidate_on_bluetooth(kRadioAddress, "/dev/hidraw-sim0")};
    }
};

// The voice core's view of the program's preferred-input service.
class ServiceAudioInput final : public voice_input::AudioInputPreference {
public:
    explicit ServiceAudioInput(std::shared_ptr<app_settings::PreferredAudioInputService> service)
        : service_(std::move(service)) {}
    bool preferred_audio_input_routing_read() override { return service_->preferred_audio_input_routing_read(); }
    app_settings::PreferredAudioInput effective_preferred_audio_input() override {
        return service_->effective_preferred_audio_input();
    }
    void report_no_keyboard_microphone() override { (void)service_->set_forced_keyboard_audio_input(std::nullopt); }

private:
    std::shared_ptr<app_settings::PreferredAudioInputService> service_;
};

struct KeyboardDesk {
    Harness& h;
    BluezMock& mock;
    testing_support::Rx83154Simulator simulator;
    testing_support::SimulatedHidBackend backend{simulator};
    keyboard::Rx83154Locks locks;
    keyboard::MicrophoneLeaseTable leases;
    std::shared_ptr<platform::BleClient> ble = platform::make_bluez_client();
    std::shared_ptr<KeyboardAudioSubscriptionState> state;
    HidEnumerationLock hid_lock;
    BluetoothKeyboardScan scan;
    BleMicrophoneVerifier verifier{*ble};
    BleKeyboardLinkState links{*ble};
    platform::fakes::TempDir settings_home;
    std::shared_ptr<app_settings::PreferredAudioInputService> service;
    std::unique_ptr<PreferredInputRoutingSink> routing;
    std::shared_ptr<KeyboardDiscovery> discovery;
    std::shared_ptr<KeyboardSourceRepairs> repairs = std::make_shared<KeyboardSourceRepairs>();

    KeyboardDesk(Harness& harness, BluezMock& bluez) : h(harness), mock(bluez) {
        keyboard::KeyboardMicrophoneDevices devices{
            &backend, &locks,
            keyboard::PcmSourceContext{&keyboard::real_mic_clock(), &leases, keyboard::ble_stream_runner(ble)}};
        state = std::make_shared<KeyboardAudioSubscriptionState>(std::make_shared<keyboard::AudioSubscriptionRegistry>(
            h.runtime, keyboard::keyboard_microphone_opener(devices), voice_input_microphone_rule()));
        service = std::make_shared<app_settings::PreferredAudioInputService>(
            std::make_shared<settings_store::SettingsStore>(
                std::make_shared<platform::fakes::FakeAppDirectories>(settings_home.path())),
            std::make_shared<app_settings::PreferredAudioInputRoutingState>(), nullptr,
            [] { return std::chrono::steady_clock::now(); });
        routing = std::make_unique<PreferredInputRoutingSink>(service);
        discovery = std::make_shared<KeyboardDiscovery>(KeyboardDiscoveryNeeds{.runtime = h.runtime,
                                                                               .state = *state,
                                                                               .hid_lock = hid_lock,
                                                                               .scan = scan,
                                                                               .verifier = verifier,
                                                                               .links = links,
                                                                               .routing = *routing,
                                                                               .clock = steady_presence_clock()});
        h.app.keyboard_microphone =
            std::make_shared<VoiceKeyboardMicrophone>(std::make_shared<const KeyboardMicrophoneContext>(
                KeyboardMicrophoneContext{.runtime = h.runtime,
                                          .peers = program_keyboard_microphone_peers(discovery, state, service),
                                          .clock = steady_presence_clock(),
                                          .repairs = repairs}));
        h.app.audio_input = std::make_shared<ServiceAudioInput>(service);
    }
    // The keyboard's microphone mode is given back before the mock and the simulator go.
    ~KeyboardDesk() {
        repairs->stop_keyboard_microphone_repairs(surfaces::kKeyboardMicrophoneRepairStopBound);
        h.run(discovery->settled());
        (void)h.run(state->release_retained_subscription());
    }
    bool ready() {
        return h.run(state->has_reusable_keyboard_audio_subscription(
            std::string(kRadioDeviceId), std::string(kRadioPeripheral), std::string(keyboard::kRx83154MicServiceUuid)));
    }
};

bool first_audio_reached_the_pipeline(Harness& h, std::size_t marks_before) {
    return Harness::eventually(
        [&] {
            std::size_t marks = 0;
            for (const auto& [name, payload] : h.sink->windows())
                if (name == "voice-latency-marked" && payload.find("first_input_audio") != std::string::npos) ++marks;
            return marks > marks_before;
        },
        60s);
}

std::size_t first_audio_marks(Harness& h) {
    std::size_t marks = 0;
    for (const auto& [name, payload] : h.sink->windows())
        if (name == "voice-latency-marked" && payload.find("first_input_audio") != std::string::npos) ++marks;
    return marks;
}

// One dictation from the keyboard: the text recognised, lower-cased ("" when the turn failed).
std::string dictate(Harness& h, KeyboardRadio& radio) {
    voice_input::StartVoiceSessionRequest request;
    request.client_id = "page-1";
    request.source_window = "main";
    request.audio_source = voice_input::VoiceAudioSource::local;
    const auto marks = first_audio_marks(h);
    auto started = h.run(voice_input::start_voice_session(h.app, request));
    EXPECT_TRUE(started) << started.error().display();
    if (!started) return {};
    EXPECT_TRUE(first_audio_reached_the_pipeline(h, marks)) << "no keyboard audio reached the pipeline";
    radio.speak();
    EXPECT_TRUE(Harness::eventually([&] { return radio.spoken(); }, 60s));
    std::this_thread::sleep_for(800ms);  // the silence after the words
    auto stopped = h.run(voice_input::stop_voice_session(
        h.app, {"main", "page-1", std::nullopt, voice_input::VoiceStopReason::ptt_release}));
    if (!stopped) return {};
    std::string text = stopped->text;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The stand-in transcribes in a child process and, on a loaded machine, can miss the service's
// post-commit budget: a few turns are allowed, each a new session on the same microphone.
std::string dictate_hello(Harness& h, KeyboardRadio& radio) {
    std::string heard;
    for (int attempt = 0; attempt < 3 && heard.find("hello") == std::string::npos; ++attempt) heard = dictate(h, radio);
    return heard;
}

TEST(KeyboardDictation, TheKeyboardsMicrophoneIsHeardAndADroppedLinkIsRepairedForTheNextTurn) {
    LogCapture capture(log::Level::debug);
    platform::fakes::TempDir dir;
    const auto speech = keyboard::mic_testing::make_speech_frames(dir.path() / "speech", 0, "hello world",
                                                                  {"-s", "175", "-v", "en-us"});
    ASSERT_TRUE(speech) << "espeak-ng, sox or /usr/bin/python3's audioop failed";
    auto mock = BluezMock::start();
    ASSERT_TRUE(mock) << BluezMock::start_error();
    mock->add_adapter();
    const auto device = mock->add_paired_device(std::string(kRadioPeripheral), "RX83154");
    mock->add_microphone(device, BluezMock::Intake::socket);
    quor::voice::testing::StubService stub(dir.path());

    Harness h;
    quor::voice::CloudAsrConfig config;
    config.vendor = "openai";
    config.base_url = stub.base_url();
    config.api_key = "sk-test";
    config.model = "whisper-1";
    h.use_real_engine(config);
    KeyboardDesk desk(h, *mock);
    KeyboardRadio radio(*mock, speech->frames);

    // The first turn finds the keyboard (routing unread), records from it and gives it back ready.
    EXPECT_NE(dictate_hello(h, radio).find("hello"), std::string::npos);
    EXPECT_FALSE(LogCapture::starting_with("[VoiceInput] Audio host selected kind=keyboard").empty());
    EXPECT_FALSE(LogCapture::starting_with("[VoiceInput] RX83154 PCM received").empty());
    const auto closed = LogCapture::starting_with("[VoiceInput] RX83154 PCM closed");
    ASSERT_FALSE(closed.empty());
    EXPECT_NE(closed.back().find("stream_received=true"), std::string::npos) << closed.back();
    ASSERT_TRUE(Harness::eventually([&] { return desk.ready(); }));

    // The link drops while a turn records: the turn ends, the source is repaired in the background
    // within its 9 s, and the next turn hears the keyboard again.
    voice_input::StartVoiceSessionRequest request;
    request.client_id = "page-1";
    request.source_window = "main";
    const auto marks = first_audio_marks(h);
    auto started = h.run(voice_input::start_voice_session(h.app, request));
    ASSERT_TRUE(started) << started.error().display();
    ASSERT_TRUE(first_audio_reached_the_pipeline(h, marks));
    mock->drop_connection(device);
    ASSERT_TRUE(Harness::eventually([] {
        return !LogCapture::starting_with("[VoiceInput] RX83154 active input invalidated its prepared source").empty();
    }));
    (void)h.run(voice_input::stop_voice_session(
        h.app, {"main", "page-1", std::nullopt, voice_input::VoiceStopReason::ptt_release}));
    // The earlier turns' repairs may have run too; this one is the stream error's.
    constexpr std::string_view kStreamErrorRepair =
        "[VoiceInput] Proactive RX83154 source repair completed ready=true trigger=active_stream_error";
    EXPECT_TRUE(Harness::eventually([&] { return !LogCapture::starting_with(kStreamErrorRepair).empty(); }))
        << "no ready repair after the stream error";
    EXPECT_TRUE(LogCapture::starting_with(
                    "[VoiceInput] Proactive RX83154 source repair completed ready=false trigger=active_stream_error")
                    .empty());
    EXPECT_TRUE(desk.ready());
    EXPECT_NE(dictate_hello(h, radio).find("hello"), std::string::npos);
}

}  // namespace
}  // namespace orvane::voice_keyboard
