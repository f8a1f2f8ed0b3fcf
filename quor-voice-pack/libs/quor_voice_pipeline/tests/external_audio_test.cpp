/*
 * Tests the host that polls an external audio source and feeds its frames to a pipeline. The
 * fixture stands at both ends: a scripted source supplies frames or errors, and a fake pipeline
 * exposes the commands the host sends and the event stream it listens to. A test scripts the
 * source, spawns the host, reads commands with next_command and, where errors matter, ends the
 * pipeline and drains the host's events. Several checks compare command.index(), the position in
 * the command variant, so reordering its alternatives breaks them.
 */
#include <gtest/gtest.h>

#include <deque>

#include "quor_voice_pipeline/external_audio.hpp"
#include "test_support.hpp"

namespace {
using namespace quor::pipeline;
using namespace quor::pipeline::testing;

// A source scripted with outcomes; once they run out it has nothing. Counts its polls.
class ScriptedSource final : public ExternalAudioSource {
public:
    // The host takes ownership of the source, so the script and the counter live in this shared
    // block, where the test can still reach them. Both sides lock the mutex, because the host may
    // poll while the test adds outcomes or reads the count.
    struct Shared {
        std::mutex mutex;
        std::deque<PipelineResult<std::optional<AudioFrame>>> outcomes;
        std::size_t polls = 0;
    };
    explicit ScriptedSource(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    PipelineResult<std::optional<AudioFrame>> next_frame() override {
        std::lock_guard lock(shared_->mutex);
        ++shared_->polls;
        // An empty optional is a success meaning "nothing right now". It is neither an error nor
        // the end of the source, so the host may keep polling.
        if (shared_->outcomes.empty()) return std::optional<AudioFrame>{};
        auto next = std::move(shared_->outcomes.front());
        shared_->outcomes.pop_front();
        return next;
    }

private:
    std::shared_ptr<Shared> shared_;
};

// samples is the total across channels, not a count per channel: 320 with 2 channels means 160 for
// each.
AudioFrame keyboard_frame(std::size_t samples, std::uint32_t rate = 16000, std::uint16_t channels = 1,
                          float value = 0.1f) {
    return AudioFrame{std::nullopt, "keyboard", std::vector<float>(samples, value), rate, channels};
}

class ExternalAudioHostTest : public ::testing::Test {
protected:
    // Uses up the fixture's pipeline handle, so a second spawn needs a new FakePipeline first. The
    // moved-from handle is reset so that the fixture keeps no remnant of it.
    ExternalAudioHostHandle spawn(ExternalAudioHostConfig config) {
        auto host = spawn_external_audio_host(rt_.runtime(), std::move(*pipeline_.handle),
                                              std::make_unique<ScriptedSource>(source_), config);
        pipeline_.handle.reset();
        EXPECT_TRUE(host) << (host ? "" : host.error().display());
        return std::move(*host);
    }
    void script(PipelineResult<std::optional<AudioFrame>> outcome) {
        std::lock_guard lock(source_->mutex);
        source_->outcomes.push_back(std::move(outcome));
    }
    std::size_t polls() {
        std::lock_guard lock(source_->mutex);
        return source_->polls;
    }
    // Receives the way the pipeline would. If the channel has closed, the expectation fails and a
    // default command comes back, which has index 0 like StartTurn, so read the first reported
    // failure before any later mismatch.
    PipelineCommand next_command() {
        auto c = rt_.run(pipeline_.commands->recv());
        EXPECT_TRUE(c);
        return c ? std::move(*c) : PipelineCommand{};
    }
    // Returns when the host's event stream ends, so the pipeline side must be ended first, with
    // finish() or by resetting its events. Events other than errors are discarded.
    std::vector<std::string> errors_until_end(ExternalAudioHostHandle& host) {
        std::vector<std::string> errors;
        for (;;) {
            auto e = rt_.run(host.next_event());
            if (!e) break;
            if (auto* error = std::get_if<host_event::Error>(&*e)) errors.push_back(error->message);
        }
        return errors;
    }

    TestRuntime rt_;
    std::shared_ptr<ScriptedSource::Shared> source_ = std::make_shared<ScriptedSource::Shared>();
    FakePipeline pipeline_;
};

TEST_F(ExternalAudioHostTest, StartUpChecks) {
    struct Case {
        std::chrono::nanoseconds idle;
        float gain;
        std::optional<std::string> error;
    };
    // Each failing row breaks one rule: the 61 dB row has a valid 1 ns interval, so the gain check
    // is what refuses it. The last row shows that 1 ns and 0 dB are enough to start.
    const Case cases[] = {
        {std::chrono::nanoseconds(0), 0.0f, "external audio idle poll interval must be greater than zero"},
        {std::chrono::nanoseconds(1), 61.0f, "external audio input gain: input gain 61 dB is outside -60..=60 dB"},
        {std::chrono::nanoseconds(1), 0.0f, std::nullopt},
    };
    for (const auto& c : cases) {
        // Every case needs its own pipeline, because spawning moves the handle away. The fixture's
        // spawn is not used, as it expects success.
        FakePipeline pipeline;
        ExternalAudioHostConfig config;
        config.idle_poll_interval = c.idle;
        config.input_gain_db = c.gain;
        auto host = spawn_external_audio_host(rt_.runtime(), std::move(*pipeline.handle),
                                              std::make_unique<ScriptedSource>(source_), config);
        if (c.error) {
            ASSERT_FALSE(host);
            EXPECT_EQ(host.error().display(), *c.error);
        } else {
            EXPECT_TRUE(host);
        }
    }
}

TEST_F(ExternalAudioHostTest, KeyboardTurnFromStartToCommit) {
    script(keyboard_frame(100));  // shorter than 10 ms: nothing comes out yet
    script(keyboard_frame(320));
    auto host = spawn(ExternalAudioHostConfig{});
    // Gives an idle host time to poll by mistake; without the pause a count of zero would prove
    // little.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(polls(), 0u);  // not polled before the turn starts
    EXPECT_TRUE(rt_.run(host.send_command(command::StartTurn{})));
    EXPECT_EQ(next_command().index(), 0u);
    auto audio = next_command();
    ASSERT_TRUE(std::holds_alternative<command::Audio>(audio));
    // At 16000 Hz a 10 ms block is 160 samples. The first 100 are held back, the next 320 make
    // 420, and two blocks (320) go out while 100 remain.
    const auto& frame = std::get<command::Audio>(audio).frame;
    EXPECT_EQ(frame.samples.size(), 320u);  // two whole 10 ms blocks of the 420 given
    EXPECT_EQ(frame.sample_rate, 16000u);
    EXPECT_EQ(frame.source, "keyboard");
    // Other events may come before the level, so the loop skips them; if the stream ends first,
    // the assertion stops the test.
    bool level = false;
    while (!level) {
        auto e = rt_.run(host.next_event());
        ASSERT_TRUE(e);
        level = std::holds_alternative<host_event::InputLevel>(*e);
    }
    EXPECT_TRUE(rt_.run(host.send_command(command::Commit{})));
    EXPECT_EQ(next_command().index(), 2u);
    // Reading the Commit on the pipeline side first matters: by then the host has handled it and
    // must already count as stopped.
    EXPECT_TRUE(host.stopped());
    EXPECT_TRUE(rt_.run(host.send_command(command::StartTurn{})));  // forwarded, but no restart
    EXPECT_EQ(next_command().index(), 0u);
    EXPECT_FALSE(host.active());
}

TEST_F(ExternalAudioHostTest, ZeroGainWithoutSuppressionIsBitExact) {
    // Three samples do not divide into two channels, and 1.7 lies beyond full scale. Both must
    // come through unchanged, so this path may not check alignment, clip or regroup samples.
    AudioFrame frame{std::nullopt, "keyboard", {0.9f, -0.33f, 1.7f}, 44100, 2};  // any rate or layout passes
    script(frame);
    ExternalAudioHostConfig config;
    config.noise_suppression = false;
    // Polling begins without a StartTurn, and the first command the pipeline sees is the audio
    // itself.
    config.start_active = true;
    auto host = spawn(config);
    auto audio = next_command();
    ASSERT_TRUE(std::holds_alternative<command::Audio>(audio));
    EXPECT_EQ(std::get<command::Audio>(audio).frame, frame);
}

TEST_F(ExternalAudioHostTest, ProcessingFailuresEndTheTurn) {
    struct Case {
        std::vector<AudioFrame> frames;
        std::string error;
    };
    // The first two rows fail on their first frame. The third needs two: the 16000 Hz frame fixes
    // the processor's rate, and the 48000 Hz frame then contradicts it.
    const Case cases[] = {
        {{keyboard_frame(320, 16000, 2)}, "external audio noise suppression requires mono input; received 2 channels"},
        {{keyboard_frame(320, 0, 1)},
         "create external audio input processor: audio input processing sample rate must be greater than zero"},
        {{keyboard_frame(320, 16000), keyboard_frame(960, 48000)},
         "external audio sample rate changed from 16000 Hz to 48000 Hz while noise suppression was active"},
    };
    for (const auto& c : cases) {
        // The previous round used up the pipeline handle and may have left outcomes in the script,
        // so both are replaced before anything is scripted.
        pipeline_ = FakePipeline{};
        source_ = std::make_shared<ScriptedSource::Shared>();
        for (const auto& f : c.frames) script(f);
        ExternalAudioHostConfig config;
        config.start_active = true;
        auto host = spawn(config);
        std::vector<std::size_t> commands;
        for (;;) {
            auto next = next_command();
            commands.push_back(next.index());
            if (auto* cancel = std::get_if<command::Cancel>(&next)) {
                EXPECT_EQ(cancel->reason, 2);
            }
            // Index 11 is Shutdown, the last command the host is expected to send.
            if (next.index() == 11) break;
        }
        // Frames before the failure may have been forwarded; the turn ends with Cancel, Shutdown.
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands[commands.size() - 2], 7u);
        // The host's events end once the pipeline has finished, and errors_until_end would
        // otherwise keep waiting. The comparison also proves that the failure is told exactly
        // once.
        pipeline_.finish();
        EXPECT_EQ(errors_until_end(host), (std::vector<std::string>{c.error}));
    }
}

TEST_F(ExternalAudioHostTest, SourceErrorIsReported) {
    // The source's own error must reach the events word for word, without a prefix, and end the
    // turn with the same Cancel and Shutdown as a processing failure.
    script(std::unexpected(PipelineError::other("keyboard PCM session lock poisoned")));
    ExternalAudioHostConfig config;
    config.start_active = true;
    auto host = spawn(config);
    EXPECT_EQ(next_command().index(), 7u);
    EXPECT_EQ(next_command().index(), 11u);
    pipeline_.finish();
    EXPECT_EQ(errors_until_end(host), (std::vector<std::string>{"keyboard PCM session lock poisoned"}));
}

TEST_F(ExternalAudioHostTest, DroppingTheHandleCancelsAndShutsDown) {
    // Held by pointer so that the handle can be destroyed in the middle of the test. No turn was
    // started, yet Cancel is still expected before Shutdown.
    auto host = std::make_unique<ExternalAudioHostHandle>(spawn(ExternalAudioHostConfig{}));
    host.reset();
    auto cancel = next_command();
    ASSERT_TRUE(std::holds_alternative<command::Cancel>(cancel));
    EXPECT_EQ(std::get<command::Cancel>(cancel).reason, 2);
    EXPECT_EQ(next_command().index(), 11u);
    pipeline_.finish();
}

TEST_F(ExternalAudioHostTest, PipelineEndingFirstEndsTheHostWithoutShutdown) {
    auto host = spawn(ExternalAudioHostConfig{});
    pipeline_.events.reset();  // the pipeline's event stream ends
    EXPECT_TRUE(errors_until_end(host).empty());
    EXPECT_TRUE(host.stopped());
    // With the pipeline already gone, the host must send neither Cancel nor Shutdown. try_recv is
    // used because next_command treats a missing command as a failure.
    EXPECT_FALSE(pipeline_.commands->try_recv());
}

}  // namespace
