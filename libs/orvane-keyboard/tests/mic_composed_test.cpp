// The keyboard microphone composed of its real pieces on real threads: the simulated keyboard on
// the HID side, a dbusmock BlueZ carrying espeak-ng speech as 123-byte frames once the keyboard
// has accepted 0x45, and the registry preparing, activating and releasing the subscription.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "mic_fakes.hpp"
#include "mic_test_support.hpp"
#include "orvane_keyboard/mic_subscription_registry.hpp"
#include "platform/testing/bluez_mock.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "platform/testing/rx83154_simulator.hpp"

namespace orvane::keyboard {
namespace {

using platform::fakes::BluezMock;
using testing_support::eventually;
using testing_support::LogCapture;

// Both tests hand this one path to the code that opens the keyboard, and it reaches the simulated
// HID backend through the rig.
constexpr std::string_view kComposedHidPath = "/dev/hidraw-sim0";

// The keyboard's radio: after each accepted 0x45 it sends the whole utterance.
class KeyboardRadio {
public:
    // The thread starts inside the initializer list, so its member stands last: by then the flags
    // that run() reads are already set. The mock and the frames are held by reference and must
    // outlive the radio.
    KeyboardRadio(BluezMock& mock, const std::vector<std::vector<std::uint8_t>>& frames)
        : mock_(mock), frames_(frames), thread_([this] { run(); }) {}
    ~KeyboardRadio() {
        // The flag has to be set before the join, or the loop would never end. An utterance
        // already being sent is still sent to its last frame first.
        stop_ = true;
        thread_.join();
    }
    int utterances() const { return sent_.load(); }

private:
    void run() {
        // The count of accepted starts seen in the log is the only signal from the keyboard to the
        // radio, so a LogCapture must be alive while the radio runs. Two acceptances logged
        // between two polls would bring a single utterance.
        std::size_t seen = 0;
        while (!stop_) {
            const auto accepted = LogCapture::starting_with("RX83154 microphone control accepted command=0x45").size();
            if (accepted > seen) {
                seen = accepted;
                // The source turns forwarding on right after the answer it just logged; the pause
                // is far inside its 3 s first-packet wait.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                for (const auto& frame : frames_) mock_.notify(frame);
                // Counted after the last frame, so utterances() tells of complete utterances only.
                ++sent_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    BluezMock& mock_;
    const std::vector<std::vector<std::uint8_t>>& frames_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// Reads until the utterance has stopped arriving for a second of polls.
std::vector<float> read_utterance(PcmInputSession& session) {
    std::vector<float> out;
    // Empty polls count only once audio has arrived, so the wait for the first packet does not end
    // the reading. If no audio comes at all, the loop ends only when read_block returns an error.
    int quiet = 0;
    while (quiet < 50) {
        auto block = session.read_block();
        EXPECT_TRUE(block) << block.error().diagnostic();
        if (!block) break;
        // Two levels of emptiness: the outer one is a failed read, handled above, while the inner
        // one means that this poll brought no block.
        if (!*block) {
            quiet += out.empty() ? 0 : 1;
            continue;
        }
        EXPECT_EQ((*block)->size(), 480u);
        out.insert(out.end(), (*block)->begin(), (*block)->end());
        // A gap inside the utterance starts the count again; only 50 empty polls in a row end it.
        quiet = 0;
    }
    return out;
}

void expect_matches_source(const std::vector<float>& out, const mic_testing::SpeechFrames& speech) {
    // The comparison covers just the samples that were packed into frames; source samples beyond
    // the last whole frame were never sent.
    const std::vector<float> source(
        speech.source.begin(),
        speech.source.begin() + static_cast<std::ptrdiff_t>(speech.frames.size() * kRx83154FrameSamples));
    // The output runs at 16000 Hz against 15625 Hz at the source, a factor of 1.024: 15625 source
    // samples should come back as 16000. The result may be off by one block of 480 samples either
    // way.
    const double expected = double(source.size()) * 16000.0 / 15625.0;
    EXPECT_LE(std::abs(double(out.size()) - expected), 480.0);
    // 469 samples at 15625 Hz and 480 at 16000 Hz both last about 30 ms, so equal indexes in the
    // two envelopes cover the same moment. Correlation ignores overall gain, so only the shape of
    // the speech has to survive.
    const double correlation =
        mic_testing::pearson(mic_testing::energy_envelope(source, 469), mic_testing::energy_envelope(out, 480));
    EXPECT_GT(correlation, 0.9);
}

// The backend is built on the simulator and must follow it. devices() gives out pointers to the
// backend, the locks and the leases, so the rig has to be declared before whatever uses them and
// destroyed after it.
struct ComposedRig {
    std::unique_ptr<BluezMock> mock;
    std::string device, characteristic;
    testing_support::Rx83154Simulator simulator;
    testing_support::SimulatedHidBackend backend{simulator};
    Rx83154Locks locks;
    MicrophoneLeaseTable leases;
    std::optional<mic_testing::SpeechFrames> speech;

    bool start(const char* tag) {
        // The tag and the process id keep tests and parallel runs out of each other's directory.
        const auto dir =
            std::filesystem::temp_directory_path() / (std::string("orvane-mic-") + tag + std::to_string(::getpid()));
        speech = mic_testing::make_speech_frames(dir, 0, "hello world");
        // Removed before the result is looked at, so that a failed synthesis leaves no directory
        // behind either.
        std::filesystem::remove_all(dir);
        if (!speech) return false;
        mock = BluezMock::start();
        if (!mock) return false;
        mock->add_adapter();
        device = mock->add_paired_device("DC:2C:26:01:02:03", "RX83154");
        characteristic = mock->add_microphone(device, BluezMock::Intake::socket);
        return true;
    }
    KeyboardMicrophoneDevices devices() {
        return {&backend, &locks,
                PcmSourceContext{&real_mic_clock(), &leases, ble_stream_runner(platform::make_bluez_client())}};
    }
    int calls(const std::string& path, std::string_view name) {
        const auto all = mock->calls(path);
        return static_cast<int>(std::count(all.begin(), all.end(), name));
    }
};

TEST(KeyboardMicrophoneComposed, TwoRecordingsOnOnePreparedSubscriptionAndTheModeGivenBack) {
    LogCapture capture(log::Level::debug);
    ComposedRig rig;
    ASSERT_TRUE(rig.start("registry")) << "espeak-ng, sox, audioop or the BlueZ mock failed: "
                                       << BluezMock::start_error();
    const auto mode_before = rig.simulator.function_info().at(31);
    // If the keyboard began in host mode, the check at the end that the old mode came back would
    // prove nothing.
    ASSERT_NE(mode_before, kMicModeHost);

    Runtime runtime(
        Runtime::Options{.workers = 2, .blocking_threads = 2, .on_worker_start = {}, .on_blocking_start = {}});
    AudioSubscriptionRegistry registry(runtime, keyboard_microphone_opener(rig.devices()),
                                       mic_testing::uuids_equal_ignoring_ascii_case);
    const AudioDeviceIdentity identity{"rx83154-kb", std::string(kComposedHidPath), "DC:2C:26:01:02:03",
                                       std::string(kRx83154MicServiceUuid)};
    auto run = [&](auto work) { return testing_support::run_awaitable_on(runtime.executor(), std::move(work)); };

    auto prepared = run(registry.prepare_fff1_subscription(identity));
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(rig.simulator.function_info().at(31), kMicModeHost);
    // Taken after the preparation, as the baseline: the same count after two recordings shows that
    // neither activation connected again.
    const int connects = rig.calls(rig.device, "Connect");

    KeyboardRadio radio(*rig.mock, rig.speech->frames);
    for (int recording = 1; recording <= 2; ++recording) {
        SCOPED_TRACE(recording);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        // The address is given in lower case here and in upper case in the identity, so the
        // activation succeeds only if the comparison folds case.
        auto session = run(registry.activate_retained_subscription(identity.device_id, "dc:2c:26:01:02:03",
                                                                   identity.service_uuid, cancel));
        ASSERT_TRUE(session) << session.error().diagnostic();
        // The generation goes up by one with each activation of the retained subscription: 1 for
        // the first recording, 2 for the second.
        EXPECT_EQ((*session)->generation(), std::uint64_t(recording));
        expect_matches_source(read_utterance(**session), *rig.speech);
        (*session)->close();
        // Dropped before the next pass, so the second activation starts with no session left over
        // from the first.
        session->reset();
    }
    EXPECT_EQ(radio.utterances(), 2);
    // One endpoint open and one subscription served both recordings.
    EXPECT_EQ(rig.calls(rig.device, "Connect"), connects);
    EXPECT_EQ(LogCapture::starting_with("RX83154 PCM: BlueZ FFF1 subscribed").size(), 1u);

    // Preparing with no identity releases the retained subscription, and with it the hold on host
    // mode: byte 31 is back at its old value once this returns.
    ASSERT_TRUE(run(registry.prepare_fff1_subscription(std::nullopt)));
    EXPECT_EQ(rig.simulator.function_info().at(31), mode_before);
    // Releasing the subscription leaves the Bluetooth link up.
    EXPECT_EQ(rig.calls(rig.device, "Disconnect"), 0);
    // Each comparison adds 0 or 1. Equal totals of two show that each recording's start was
    // matched by a stop.
    int starts = 0, stops = 0;
    for (const auto& r : rig.simulator.requests()) {
        starts += r.command == 0x45;
        stops += r.command == 0x46;
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(stops, 2);
}

TEST(KeyboardMicrophoneComposed, TheWorkerFillsTheChannelWhileTheReaderHoldsTheSource) {
    LogCapture capture(log::Level::info);
    ComposedRig rig;
    ASSERT_TRUE(rig.start("holder")) << "espeak-ng, sox, audioop or the BlueZ mock failed: "
                                     << BluezMock::start_error();
    auto subscription = open_keyboard_microphone_source(
        {std::string(kComposedHidPath), "DC:2C:26:01:02:03", "fff0", std::chrono::milliseconds(20), 16000},
        HostControlSetup::configure, rig.devices());
    ASSERT_TRUE(subscription) << subscription.error().diagnostic();
    KeyboardRadio radio(*rig.mock, rig.speech->frames);
    auto handed = open_prepared_pcm_input(*subscription, nullptr, real_mic_clock());
    ASSERT_TRUE(handed && *handed);
    auto& session = **handed;
    {
        // The worker takes only the channel's own lock: with the source's mutex held here, it still
        // queues until the channel is full.
        std::lock_guard held(subscription->source->mutex);
        // Polled while the lock is still held: a worker that needed the source's mutex would
        // stall, and the count would not reach the capacity. The lock goes at the end of this
        // block, before the reading starts.
        EXPECT_TRUE(
            eventually([&] { return subscription->source->source->queued_blocks_for_test() == kPcmChannelCapacity; }));
    }
    // A channel that has been full must not have cost audio, so length and envelope are held to
    // the same limits as in the other test.
    expect_matches_source(read_utterance(*session), *rig.speech);
}

}  // namespace
}  // namespace orvane::keyboard
