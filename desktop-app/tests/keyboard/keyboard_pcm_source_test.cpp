/*
 * Checks how keyboard audio travels from a PCM input to frames, log lines and the repair callback.
 * A scripted input feeds chunks or errors to a frame receiver through a shared session, while a
 * separate record outlives the input and keeps what was done to it. Two endings are told apart:
 * closing the receiver releases the capture but leaves the input open, whereas the flow's terminal
 * release closes the input and names a repair trigger. Time comes from a variable in the rig, so
 * window lengths are exact, except in the last test, which uses a real clock and a real blocking
 * pool.
 */
#include "keyboard/keyboard_pcm_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "base/runtime.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"

namespace orvane::voice_keyboard {
namespace {

using namespace std::chrono_literals;
using keyboard::Rx83154AudioError;
using testing_support::LogCapture;

// A PCM input that answers from a script and writes down what was done to it.
struct PcmInputRecord {
    // Counted, not flagged, so that a test can tell one release from two or none.
    int capture_releases = 0;
    bool closed = false;
};
class ScriptedPcmInput final : public KeyboardPcmInput {
public:
    using Answer = std::expected<std::optional<std::vector<float>>, Rx83154AudioError>;
    ScriptedPcmInput(std::deque<Answer> answers, std::shared_ptr<PcmInputRecord> record)
        : answers_(std::move(answers)), record_(std::move(record)) {}
    // The record is shared, so a test can still read `closed` after the input itself is gone.
    ~ScriptedPcmInput() override { record_->closed = true; }
    Answer receive() override {
        // An exhausted script answers success with no chunk, which is different from an empty
        // chunk and from an error.
        if (answers_.empty()) return std::optional<std::vector<float>>{};
        Answer next = std::move(answers_.front());
        answers_.pop_front();
        return next;
    }
    void release_capture() override { ++record_->capture_releases; }

private:
    std::deque<Answer> answers_;
    std::shared_ptr<PcmInputRecord> record_;
};

// Wraps the samples twice: present in the optional, successful in the expected. An empty vector
// therefore still counts as a chunk that arrived.
ScriptedPcmInput::Answer pcm_chunk(std::vector<float> samples) { return std::optional<std::vector<float>>(samples); }

const KeyboardMicrophoneIdentity kPcmKeyboard{"rx-1", "DC:2C:26:01:02:03", "fff0"};

struct SourceRig {
    std::shared_ptr<PcmInputRecord> record = std::make_shared<PcmInputRecord>();
    std::shared_ptr<KeyboardPcmSession> state = std::make_shared<KeyboardPcmSession>();
    // Starts two hours in rather than at the clock's zero; tests move it by assignment.
    std::chrono::steady_clock::time_point now{std::chrono::hours(2)};
    std::optional<KeyboardPcmFrameReceiver> source;

    // The input has to be in the session before the receiver is made from it. The clock lambda
    // captures `this`, so the rig must stay where it was built while the receiver lives.
    explicit SourceRig(std::deque<ScriptedPcmInput::Answer> answers) {
        state->input = std::make_unique<ScriptedPcmInput>(std::move(answers), record);
        source.emplace(kPcmKeyboard, state, [this] { return now; });
    }
};

std::vector<std::string> pcm_lines_with(std::string_view prefix) { return LogCapture::starting_with(prefix); }

// Each chunk's statistics and the first chunk's line, over a table of chunks.
TEST(KeyboardPcmFrameReceiver, ChunksBecomeFramesWithTheirStatistics) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::uint64_t samples_total;
        float peak;
        bool signal;
        std::string first_line;  // after "device_id=rx-1 peripheral_uuid=DC:2C:26:01:02:03 input_received=true "
    };
    // The levels are 20·log10 of the amplitude. For {nan, inf, -inf, 0.5} the three non-finite
    // samples add nothing but still count, so the rms is sqrt(0.25 / 4) = 0.25, or -12.0 dBFS, and
    // the peak 0.5 is -6.0. An amplitude of 0.001 is exactly -60.0 and already a signal; 0.0009 is
    // -60.9 and is not. Zero has no logarithm and is printed as -120.0.
    const Case cases[] = {
        {"empty", {}, 0, 0.0f, false, "samples=0 rms_dbfs=-120.0 peak_dbfs=-120.0 signal_detected=false"},
        {"not finite counts as silence",
         {nan, inf, -inf, 0.5f},
         4,
         0.5f,
         true,
         "samples=4 rms_dbfs=-12.0 peak_dbfs=-6.0 signal_detected=true"},
        {"exactly the threshold", std::vector<float>(160, 0.001f), 160, 0.001f, true,
         "samples=160 rms_dbfs=-60.0 peak_dbfs=-60.0 signal_detected=true"},
        {"below the threshold", std::vector<float>(160, 0.0009f), 160, 0.0009f, false,
         "samples=160 rms_dbfs=-60.9 peak_dbfs=-60.9 signal_detected=false"},
        {"silence", std::vector<float>(480, 0.0f), 480, 0.0f, false,
         "samples=480 rms_dbfs=-120.0 peak_dbfs=-120.0 signal_detected=false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Info level is enough here, as the first chunk's line is expected at that level.
        LogCapture capture(log::Level::info);
        SourceRig rig({pcm_chunk(c.samples)});
        auto frame = rig.source->next_keyboard_frame();
        ASSERT_TRUE(frame);
        // The outer check was for an error; this one is for a frame. Even the empty chunk must
        // give a frame, not the end of the stream.
        ASSERT_TRUE(*frame);
        EXPECT_EQ((*frame)->source, "keyboard");
        EXPECT_EQ((*frame)->sample_rate, 16000u);
        EXPECT_EQ((*frame)->channels, 1u);
        // The samples go on unchanged, the ones that are not finite too.
        ASSERT_EQ((*frame)->samples.size(), c.samples.size());
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            // NaN is unequal to itself, so an ordinary comparison would fail on a sample that was
            // passed on correctly.
            if (std::isnan(c.samples[i])) {
                EXPECT_TRUE(std::isnan((*frame)->samples[i]));
            } else {
                EXPECT_EQ((*frame)->samples[i], c.samples[i]);
            }
        }
        const auto figures = rig.source->figures();
        EXPECT_EQ(figures.frames_total, 1u);
        EXPECT_EQ(figures.samples_total, c.samples_total);
        EXPECT_FLOAT_EQ(figures.session_peak, c.peak);
        EXPECT_EQ(figures.signal_detected, c.signal);
        EXPECT_EQ(pcm_lines_with("[VoiceInput] RX83154 PCM received"),
                  std::vector<std::string>{"[VoiceInput] RX83154 PCM received device_id=rx-1 "
                                           "peripheral_uuid=DC:2C:26:01:02:03 input_received=true " +
                                           c.first_line});
        // A second chunk does not log again.
        rig.state->input = std::make_unique<ScriptedPcmInput>(std::deque{pcm_chunk({0.1f})}, rig.record);
        // The script was used up by the first read, so a new input was put into the same session;
        // the receiver reads whichever input the session holds now.
        ASSERT_TRUE(rig.source->next_keyboard_frame());
        EXPECT_EQ(pcm_lines_with("[VoiceInput] RX83154 PCM received").size(), 1u);
    }
}

// The statistics window closes on the first chunk a whole second after it began, and only then.
TEST(KeyboardPcmFrameReceiver, TheStatisticsWindowClosesOnTheFirstChunkAfterASecond) {
    // The capture is set to debug so that the periodic statistics lines are kept as well.
    LogCapture capture(log::Level::debug);
    SourceRig rig({pcm_chunk(std::vector<float>(160, 0.5f)), pcm_chunk(std::vector<float>(160, 0.0f)),
                   pcm_chunk(std::vector<float>(320, 0.25f)), pcm_chunk(std::vector<float>(160, 0.0f)),
                   pcm_chunk(std::vector<float>(160, 0.0f))});
    // At 999 ms the window is still open; at 1000 ms it closes with three chunks. The next window
    // begins there, so 1500 ms is only half a second in, and the chunk at 3000 ms closes it with
    // two.
    const std::chrono::milliseconds at[] = {0ms, 999ms, 1000ms, 1500ms, 3000ms};
    const auto start = rig.now;
    for (const auto offset : at) {
        rig.now = start + offset;
        ASSERT_TRUE(rig.source->next_keyboard_frame());
    }
    const auto windows = pcm_lines_with("[VoiceInput] RX83154 PCM input stats");
    // Five chunks give two lines, because a window is closed by an arriving chunk and not by a
    // timer: the two seconds between 1000 and 3000 ms make one window, not two.
    ASSERT_EQ(windows.size(), 2u);
    // rms over 640 samples: sqrt((160·0.25 + 320·0.0625) / 640) = 0.3062
    EXPECT_EQ(windows[0],
              "[VoiceInput] RX83154 PCM input stats device_id=rx-1 peripheral_uuid=DC:2C:26:01:02:03 "
              "input_received=true stream_active=true frames_total=3 window_samples=640 window_nonzero_samples=480 "
              "rms=0.3062 rms_dbfs=-10.3 peak=0.5000 peak_dbfs=-6.0 signal_detected=true "
              "signal_threshold_dbfs=-60.0 signal_windows_total=1 audio_duration=0.040s "
              "total_audio_duration=0.040s wall_elapsed=1.000s");
    // The silent window after it: no signal, its peak logged at the floor.
    EXPECT_EQ(windows[1],
              "[VoiceInput] RX83154 PCM input stats device_id=rx-1 peripheral_uuid=DC:2C:26:01:02:03 "
              "input_received=true stream_active=true frames_total=5 window_samples=320 window_nonzero_samples=0 "
              "rms=0.0000 rms_dbfs=-120.0 peak=0.0000 peak_dbfs=-120.0 signal_detected=false "
              "signal_threshold_dbfs=-60.0 signal_windows_total=1 audio_duration=0.020s "
              "total_audio_duration=0.060s wall_elapsed=3.000s");
}

// 21 samples: infinities and NaN among them, the loudest (-0.5) in the last, partial group of four.
std::vector<float> later_chunk_with_its_peak_at_the_end() {
    std::vector<float> samples(21, 0.05f);
    samples[3] = std::numeric_limits<float>::infinity();
    samples[7] = std::numeric_limits<float>::quiet_NaN();
    samples[12] = -std::numeric_limits<float>::infinity();
    samples[20] = -0.5f;
    return samples;
}

// Closing the source releases the capture and says what the session received.
TEST(KeyboardPcmFrameReceiver, ClosingReleasesTheCaptureAndLogsTheSession) {
    struct Case {
        std::deque<ScriptedPcmInput::Answer> answers;
        // How many chunks to read before closing; zero covers a source that never received
        // anything.
        int reads;
        std::string closed;
    };
    // Durations are samples divided by 16000. Two chunks of 8000 give 1.000 s, with the peak 0.2
    // at -14.0 dBFS. In the last case 8000 + 21 samples give 0.501 s, and the peak comes from the
    // magnitude of -0.5, which is -6.0.
    const Case cases[] = {
        {{},
         0,
         "[VoiceInput] RX83154 PCM closed device_id=rx-1 stream_received=false frames=0 signal_detected=false "
         "peak_dbfs=-120.0 audio_duration=0.000s"},
        {{pcm_chunk(std::vector<float>(8000, 0.1f)), pcm_chunk(std::vector<float>(8000, 0.2f))},
         2,
         "[VoiceInput] RX83154 PCM closed device_id=rx-1 stream_received=true frames=2 signal_detected=true "
         "peak_dbfs=-14.0 audio_duration=1.000s"},
        // After the signal, a chunk's peak alone is taken: what is not finite still counts as silence,
        // and the samples past the last full four count too.
        {{pcm_chunk(std::vector<float>(8000, 0.1f)), pcm_chunk(later_chunk_with_its_peak_at_the_end())},
         2,
         "[VoiceInput] RX83154 PCM closed device_id=rx-1 stream_received=true frames=2 signal_detected=true "
         "peak_dbfs=-6.0 audio_duration=0.501s"},
    };
    for (const auto& c : cases) {
        LogCapture capture(log::Level::info);
        SourceRig rig(c.answers);
        for (int i = 0; i < c.reads; ++i) ASSERT_TRUE(rig.source->next_keyboard_frame());
        // Destroying the receiver is what closes it; there is no separate close call.
        rig.source.reset();
        EXPECT_EQ(pcm_lines_with("[VoiceInput] RX83154 PCM closed"), std::vector<std::string>{c.closed});
        // Also holds when nothing was read: the capture is released exactly once in each case.
        EXPECT_EQ(rig.record->capture_releases, 1);
        // The PCM input itself waits for the flow's end.
        EXPECT_FALSE(rig.record->closed);
    }
}

// An error that asks for recovery invalidates the prepared source once; the flow's end then starts
// the repair as a stream error. Afterwards the source has no more frames.
TEST(KeyboardPcmFrameReceiver, TheFlowsEndClosesTheInputAndStartsTheRepairWithItsTrigger) {
    struct Case {
        const char* name;
        std::deque<ScriptedPcmInput::Answer> answers;
        std::size_t invalidated_lines;
        std::string_view trigger;
    };
    // Built anew on each call, as the scripts in the table need an error object of their own per
    // answer.
    const auto interrupted = [] {
        return ScriptedPcmInput::Answer(std::unexpected(Rx83154AudioError::stream_interrupted("gatt gone")));
    };
    const auto busy = [] {
        return ScriptedPcmInput::Answer(std::unexpected(Rx83154AudioError::with_text(
            keyboard::Rx83154FailureKind::Busy, keyboard::Rx83154RecoveryAction::None, false, "held")));
    };
    // A busy error carries no recovery action, so it ends like a clean flow. Two interruptions in
    // a row still log a single invalidation, and the trigger changes from the plain release to the
    // stream error.
    const Case cases[] = {
        {"clean", {pcm_chunk({0.1f})}, 0, kFlowTerminalRelease},
        {"error without a recovery", {busy()}, 0, kFlowTerminalRelease},
        {"two stream errors", {interrupted(), interrupted()}, 1, kActiveStreamError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture(log::Level::info);
        SourceRig rig(c.answers);
        // Reads on after an error: the receiver must accept another call, which is how the second
        // interruption is reached.
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            auto frame = rig.source->next_keyboard_frame();
            if (!frame) {
                EXPECT_FALSE(frame.error().display().empty());
            }
        }
        const auto invalidated = pcm_lines_with("[VoiceInput] RX83154 active input invalidated its prepared source");
        ASSERT_EQ(invalidated.size(), c.invalidated_lines);
        if (!invalidated.empty()) {
            EXPECT_EQ(invalidated[0],
                      "[VoiceInput] RX83154 active input invalidated its prepared source; repair will start after "
                      "flow-terminal microphone release device_id=rx-1 peripheral_uuid=DC:2C:26:01:02:03 "
                      "failure_kind=StreamInterrupted recovery_action=ReleaseSubscription");
        }
        std::vector<std::string> repairs;
        // Runs on this thread, so the record and the repairs can be checked straight after it. The
        // callback is called after a clean flow too; only its trigger tells the cases apart.
        run_flow_terminal_release(kPcmKeyboard, rig.state,
                                  [&](const KeyboardMicrophoneIdentity& id, std::string_view t) {
                                      repairs.push_back(id.device_id + " " + std::string(t));
                                  });
        EXPECT_TRUE(rig.record->closed);
        EXPECT_EQ(repairs, std::vector<std::string>{"rx-1 " + std::string(c.trigger)});
        auto after = rig.source->next_keyboard_frame();
        ASSERT_TRUE(after);
        EXPECT_FALSE(*after);
        // Closing after the release touches no input.
        rig.source.reset();
        // The terminal release has already taken the input out of the session, so the receiver
        // finds nothing on which to release a capture.
        EXPECT_EQ(rig.record->capture_releases, 0);
    }
}

// The user text of a stream error reaches the external host; the diagnostic does not.
TEST(KeyboardPcmFrameReceiver, AnInputErrorReachesTheHostAsItsUserText) {
    SourceRig rig({std::unexpected(Rx83154AudioError::stream_interrupted("gatt 0x0e at handle 0x0021"))});
    auto frame = rig.source->next_keyboard_frame();
    ASSERT_FALSE(frame);
    // The error was built from a text with a GATT code and a handle; neither may appear in what is
    // displayed.
    EXPECT_EQ(frame.error().display(), "keyboard microphone input was interrupted");
}

// Dropping the opened input runs the release on the blocking pool, never where it is dropped.
TEST(KeyboardAudioLeaseHandle, DroppingItReleasesOnTheBlockingPoolAndStartsTheRepair) {
    LogCapture capture(log::Level::debug);
    // One blocking thread is enough for the release that the dropped handle schedules.
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
    auto record = std::make_shared<PcmInputRecord>();
    // The repair callback runs on a pool thread while the test polls the list, so both sides take
    // this lock.
    std::mutex mutex;
    std::vector<std::string> repairs;
    auto input = new_keyboard_audio_lease_handle(
        kPcmKeyboard, std::make_unique<ScriptedPcmInput>(std::deque{pcm_chunk({0.2f})}, record),
        [] { return std::chrono::steady_clock::now(); }, runtime.blocking_executor(),
        [&](const KeyboardMicrophoneIdentity& id, std::string_view trigger) {
            std::lock_guard lock(mutex);
            repairs.push_back(id.peripheral_uuid + " " + std::string(trigger));
        });
    auto source = input->take_frame_source();
    ASSERT_TRUE(source);
    // The frame source can be taken once; a second request gets nothing, so two readers cannot
    // share one input.
    EXPECT_FALSE(input->take_frame_source());
    ASSERT_TRUE(source->next_frame());
    input.reset();
    // Scheduling is logged before the reset returns, so this needs no waiting; the release itself
    // does.
    EXPECT_EQ(pcm_lines_with("[VoiceInput] RX83154 flow-terminal microphone release scheduled").size(), 1u);
    ASSERT_TRUE(testing_support::eventually([&] {
        std::lock_guard lock(mutex);
        return !repairs.empty();
    }));
    // Not polled for: the input must already be closed by the time the repair is announced, since
    // a repair needs the microphone to have been let go.
    EXPECT_TRUE(record->closed);
    EXPECT_EQ(repairs, std::vector<std::string>{"DC:2C:26:01:02:03 flow_terminal_release"});
    // The source was taken before the drop and outlives the handle. It must then answer the end of
    // the stream, not an error.
    auto after = source->next_frame();
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
}

}  // namespace
}  // namespace orvane::voice_keyboard
