/*
 * Runs the local audio host between a fake microphone and a fake pipeline and watches both ends.
 * Samples enter through mic_->deliver and commands through the host's handle, and both come out in
 * order on pipeline_.commands; events travel the other way, from pipeline_.events to the host's
 * next_event. Fixture tests deliver samples only once the microphone is playing. The pipeline
 * handle is moved into the host, so a fixture can start one host per test.
 */
#include <gtest/gtest.h>

#include <sndfile.h>

#include "platform/testing/audio_fakes.hpp"
#include "platform/testing/fakes.hpp"
#include "quor_voice_pipeline/local_audio.hpp"
#include "test_support.hpp"

namespace {
using namespace quor::pipeline;
using namespace quor::pipeline::testing;
namespace pa = orvane::platform::audio;
using orvane::platform::fakes::FakeAudioHost;

class LocalAudioHostTest : public ::testing::Test {
protected:
    LocalAudioHostConfig mic_config() {
        LocalAudioHostConfig config;
        config.playback_enabled = false;
        return config;
    }
    quor::audio::AudioManagerDeps deps() {
        quor::audio::AudioManagerDeps d;
        // The lambda holds its own shared_ptr to mic_, so the host opens the same microphone that
        // the test feeds and inspects. The explicit return type allows the conversion to the
        // AudioHost interface inside a Result.
        d.audio_host = [host = mic_]() -> orvane::Result<std::shared_ptr<pa::AudioHost>> { return host; };
        return d;
    }
    LocalAudioHostHandle spawn(LocalAudioHostConfig config) {
        auto host = spawn_local_audio_host(rt_.executor(), std::move(*pipeline_.handle), std::move(config), deps());
        // Empties the moved-from handle, so the host is left as its one owner and a second spawn
        // in the same test has nothing to pass on.
        pipeline_.handle.reset();
        EXPECT_TRUE(host);
        return std::move(*host);
    }
    PipelineCommand next_command() {
        auto c = rt_.run(pipeline_.commands->recv());
        EXPECT_TRUE(c);
        // On a closed channel the failure is recorded first, then a default command is returned.
        // That is the variant's first alternative, so a following check for index 0 would still
        // pass; the recorded failure is what fails the test.
        return c ? std::move(*c) : PipelineCommand{};
    }
    // Collects Audio frames until `total` samples arrived; returns the frames.
    std::vector<AudioFrame> frames_totalling(std::size_t total) {
        std::vector<AudioFrame> frames;
        std::size_t got = 0;
        // Frames are counted whole, so the total can be overshot; tests that need an exact count
        // check it themselves. A command that is not audio ends the loop and is lost to later
        // reads.
        while (got < total) {
            auto c = next_command();
            auto* audio = std::get_if<command::Audio>(&c);
            if (!audio) {
                ADD_FAILURE() << "unexpected command " << c.index();
                break;
            }
            got += audio->frame.samples.size();
            frames.push_back(std::move(audio->frame));
        }
        return frames;
    }

    // Hosts run on this runtime's executor. It is declared first and therefore destroyed last,
    // after the microphone and the pipeline ends.
    TestRuntime rt_;
    // The device gives 48 kHz stereo and the host delivers 16 kHz mono, so six interleaved samples
    // become one: two channels times a rate ratio of three. The sample counts in the tests below
    // follow from this, for example 6000 in and 1000 out.
    std::shared_ptr<FakeAudioHost> mic_ = std::make_shared<FakeAudioHost>(
        std::vector<FakeAudioHost::Device>{{"Mic", {48000, 2, pa::SampleFormat::f32}, true}});
    FakePipeline pipeline_;
};

TEST(LocalAudioHostConfigCheck, RefusesZeroRatesBeforeZeroChunks) {
    struct Case {
        std::uint32_t input_rate;
        std::uint64_t chunk;
        std::string text;
    };
    // The second row sets both values to zero, and getting the message about rates shows that they
    // are checked first.
    const Case cases[] = {
        {16000, 0, "local audio mic_chunk_samples must be greater than zero"},
        {0, 0, "invalid audio format: local audio sample rates must be greater than zero"},
    };
    TestRuntime rt;
    for (const auto& c : cases) {
        // The handle is moved into the call even when the config is refused, so each row needs a
        // fresh pipeline.
        FakePipeline pipeline;
        LocalAudioHostConfig config;
        config.input_sample_rate = c.input_rate;
        config.mic_chunk_samples = c.chunk;
        auto host = spawn_local_audio_host(rt.executor(), std::move(*pipeline.handle), config);
        ASSERT_FALSE(host);
        EXPECT_EQ(host.error().display(), c.text);
    }
}

TEST(MicrophoneGate, Table) {
    struct Case {
        std::uint8_t activation, state;
        bool busy_listening, open;
    };
    // With activation 0 these rows open the gate in state 1 (listening) alone, and busy_listening
    // does not help in state 3. With activation 1, states 0 and 1 are open without that flag,
    // states 2, 3 and 4 are open with it, and states 5 and 6 stay closed in spite of it.
    const Case cases[] = {
        {0, 1, false, true},  {1, 1, false, true}, {0, 0, false, false}, {1, 0, false, true},
        {1, 3, false, false}, {1, 3, true, true},  {0, 3, true, false},  {1, 6, true, false},
        {1, 2, true, true},   {1, 4, true, true},  {1, 5, true, false},
    };
    for (const auto& c : cases) {
        // The casts make the failure message show numbers, since a std::uint8_t is streamed as a
        // character.
        EXPECT_EQ(microphone_gate_open(c.activation, c.state, c.busy_listening), c.open)
            << int(c.activation) << " " << int(c.state) << " " << c.busy_listening;
    }
}

TEST_F(LocalAudioHostTest, AudioFlowsOnlyWhileATurnTakesItAndIsRecorded) {
    orvane::platform::fakes::TempDir dir;
    auto config = mic_config();
    config.input_wav_capture_path = dir.path() / "turn.wav";
    config.emit_input_levels = false;
    auto host = spawn(config);
    ASSERT_TRUE(eventually([&] { return mic_->playing(); }));
    // Before the first turn reaches the host: the start of the user's speech, kept and sent first.
    // 48 kHz stereo in, 16 kHz mono out: 300 interleaved samples make 50, 6000 make 1000.
    mic_->deliver(std::vector<float>(300, 0.9f));
    EXPECT_TRUE(rt_.run(host.send_command(command::StartTurn{})));
    // Index 0 is StartTurn. It must come out ahead of the 50 samples taken before it, or the
    // pipeline would get audio outside a turn.
    EXPECT_EQ(next_command().index(), 0u);
    mic_->deliver(std::vector<float>(6000, 0.5f));
    auto frames = frames_totalling(1050);
    std::vector<float> received;
    for (const auto& f : frames) {
        EXPECT_EQ(f.sample_rate, 16000u);
        EXPECT_EQ(f.channels, 1);
        EXPECT_EQ(f.source, "local");
        // With at most 512 samples to a frame, the 1050 samples need three frames or more.
        EXPECT_LE(f.samples.size(), 512u);
        received.insert(received.end(), f.samples.begin(), f.samples.end());
    }
    ASSERT_EQ(received.size(), 1050u);
    // A constant signal keeps its value through the rate conversion, so the step from 0.9 to 0.5
    // at sample 50 shows that the early audio came first and that nothing was mixed or lost at the
    // seam.
    for (std::size_t i = 0; i < received.size(); ++i) ASSERT_FLOAT_EQ(received[i], i < 50 ? 0.9f : 0.5f) << i;

    EXPECT_TRUE(rt_.run(host.send_command(command::Commit{})));
    EXPECT_EQ(next_command().index(), 2u);
    mic_->deliver(std::vector<float>(600, 0.5f));  // capture is off now
    AudioFrame late{std::nullopt, "local", std::vector<float>(10, 0.1f), 16000, 1};
    EXPECT_TRUE(rt_.run(host.send_command(command::Audio{late})));  // still forwarded, not recorded
    // The 600 samples delivered after the commit would have made a frame of their own ahead of
    // this one. Finding the 10-sample frame next shows they were dropped.
    auto forwarded = next_command();
    ASSERT_TRUE(std::holds_alternative<command::Audio>(forwarded));
    EXPECT_EQ(std::get<command::Audio>(forwarded).frame.samples.size(), 10u);

    SF_INFO info{};
    // The host is still alive here, so the recording has to be complete once the turn is
    // committed, not just at shutdown. Its 1050 frames leave out both the late microphone audio
    // and the forwarded frame.
    SNDFILE* file = sf_open((dir.path() / "turn.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.frames, 1050);
    sf_close(file);
}

// A commit sends what the microphone took up to it before the commit itself, and a turn after a
// pause in listening starts with nothing of that pause.
TEST_F(LocalAudioHostTest, ACommitKeepsTheLastWordsAndALaterTurnDropsThePause) {
    auto config = mic_config();
    config.emit_input_levels = false;
    auto host = spawn(config);
    ASSERT_TRUE(eventually([&] { return mic_->playing(); }));
    EXPECT_TRUE(rt_.run(host.send_command(command::StartTurn{})));
    EXPECT_EQ(next_command().index(), 0u);

    // Audio and the commit arrive together: every sample comes before the commit.
    mic_->deliver(std::vector<float>(6000, 0.5f));
    EXPECT_TRUE(rt_.run(host.send_command(command::Commit{})));
    // Counts samples up to the first command that is not audio. If the commit overtook any audio,
    // the sum would fall short of 1000.
    std::size_t before_commit = 0;
    for (;;) {
        auto c = next_command();
        if (auto* audio = std::get_if<command::Audio>(&c)) {
            before_commit += audio->frame.samples.size();
            continue;
        }
        EXPECT_EQ(c.index(), 2u);
        break;
    }
    EXPECT_EQ(before_commit, 1000u);

    mic_->deliver(std::vector<float>(600, 0.9f));  // while not listening
    EXPECT_TRUE(rt_.run(host.send_command(command::StartTurn{})));
    EXPECT_EQ(next_command().index(), 0u);
    // Both deliveries make 100 samples, so if the pause had been kept, the 100 collected here
    // would be 0.9. Audio from before the first turn is kept, as an earlier test shows; audio from
    // between turns is not.
    mic_->deliver(std::vector<float>(600, 0.25f));
    for (const auto& f : frames_totalling(100))
        for (float s : f.samples) ASSERT_FLOAT_EQ(s, 0.25f);
}

// Devices opened before the pipeline exists (a voice shortcut's press, ahead of its turn): what
// the microphone took meanwhile is the turn's first audio, ahead of what follows the turn's start.
TEST_F(LocalAudioHostTest, DevicesOpenedAheadOfTheHostGiveTheTurnWhatTheyTookFirst) {
    auto config = mic_config();
    config.emit_input_levels = false;
    auto opened = open_local_audio_devices(config, deps());
    ASSERT_TRUE(opened);
    // A successful result can still hold a null pointer, so success and content are checked one
    // after the other.
    ASSERT_NE(*opened, nullptr);
    ASSERT_TRUE(mic_->playing());
    mic_->deliver(std::vector<float>(1200, 0.9f));  // 200 samples at 16 kHz mono

    auto host = spawn_local_audio_host_over(rt_.executor(), std::move(*pipeline_.handle), config, std::move(*opened));
    pipeline_.handle.reset();
    ASSERT_TRUE(host);
    EXPECT_TRUE(rt_.run(host->send_command(command::StartTurn{})));
    EXPECT_EQ(next_command().index(), 0u);
    mic_->deliver(std::vector<float>(600, 0.5f));
    std::vector<float> received;
    for (const auto& f : frames_totalling(300)) received.insert(received.end(), f.samples.begin(), f.samples.end());
    ASSERT_EQ(received.size(), 300u);
    // 1200 samples taken ahead make 200 and the 600 after the start make 100, so the value has to
    // change exactly at index 200.
    for (std::size_t i = 0; i < received.size(); ++i) ASSERT_FLOAT_EQ(received[i], i < 200 ? 0.9f : 0.5f) << i;
    EXPECT_EQ(mic_->stream_count(), 1u);  // the host opened nothing of its own
}

TEST_F(LocalAudioHostTest, EventsAreForwardedAndDriveTheGate) {
    auto config = mic_config();
    auto host = spawn(config);
    ASSERT_TRUE(eventually([&] { return mic_->playing(); }));
    auto emit = [&](PipelineEvent e) { EXPECT_TRUE(pipeline_.events->try_send(std::move(e))); };
    emit(event::TurnStateChanged{turn_state::kListening});  // opens the gate without a command
    auto forwarded = rt_.run(host.next_event());
    ASSERT_TRUE(forwarded);
    auto* wrapped = std::get_if<host_event::Pipeline>(&*forwarded);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(std::get<event::TurnStateChanged>(wrapped->event).state, 1);
    mic_->deliver(std::vector<float>(9600, 0.25f));  // 1600 samples at 16 kHz: one level window
    auto frames = frames_totalling(1600);
    EXPECT_FALSE(frames.empty());
    bool saw_level = false;
    // Other events may come before the level, so they are skipped; if the events end without one,
    // the assertion above stops the loop.
    while (!saw_level) {
        auto e = rt_.run(host.next_event());
        ASSERT_TRUE(e);
        if (auto* level = std::get_if<host_event::InputLevel>(&*e)) {
            EXPECT_NEAR(level->level, 0.25f, 1e-4);
            saw_level = true;
        }
    }
}

TEST_F(LocalAudioHostTest, DroppingTheHandleCancelsShutsDownAndEnds) {
    // Held by pointer so that the handle can be destroyed in the middle of the test while the
    // fixture lives on.
    auto host = std::make_unique<LocalAudioHostHandle>(spawn(mic_config()));
    ASSERT_TRUE(eventually([&] { return mic_->playing(); }));
    host.reset();
    auto cancel = next_command();
    ASSERT_TRUE(std::holds_alternative<command::Cancel>(cancel));
    EXPECT_EQ(std::get<command::Cancel>(cancel).reason, 2);
    EXPECT_TRUE(std::holds_alternative<command::Shutdown>(next_command()));
    EXPECT_TRUE(eventually([&] { return !mic_->playing(); }));
    pipeline_.finish();
}

TEST_F(LocalAudioHostTest, DroppingTheHandleStopsCaptureEvenWithAFullChannel) {
    auto host = std::make_unique<LocalAudioHostHandle>(spawn(mic_config()));
    ASSERT_TRUE(eventually([&] { return mic_->playing(); }));
    // The pipeline takes nothing: its queue fills, then the host's.
    auto sender = *host->command_sender();
    std::size_t queued = 0;
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < until) {
        if (sender.try_send(command::UpdateContext{})) {
            ++queued;
            continue;
        }
        // A refusal before this count may only mean that the host has not yet moved commands on to
        // the pipeline. The loop therefore sleeps and tries again until both queues' capacities
        // have been filled, or the time limit passes and the assertion below fails.
        if (queued >= kHostCommandCapacity + kCommandQueueCapacity) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(queued, kHostCommandCapacity + kCommandQueueCapacity);
    host.reset();
    EXPECT_TRUE(eventually([&] { return !mic_->playing(); }));
    pipeline_.commands.reset();  // let the host finish
}

TEST_F(LocalAudioHostTest, RefusedForwardIsReportedAndEndsTheHost) {
    auto host = spawn(mic_config());
    pipeline_.commands.reset();  // the pipeline has ended
    // The send succeeds because the host accepts the command into its own queue; the failure to
    // pass it on appears later, as an event.
    EXPECT_TRUE(rt_.run(host.send_command(command::StartTurn{})));
    std::vector<std::string> errors;
    // Reads until the event channel closes, which is itself the proof that the host ended. Only
    // after that is a further send certain to be refused.
    for (;;) {
        auto e = rt_.run(host.next_event());
        if (!e) break;
        if (auto* error = std::get_if<host_event::Error>(&*e)) errors.push_back(error->message);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"pipeline command channel closed"}));
    EXPECT_FALSE(mic_->playing());
    auto refused = rt_.run(host.send_command(command::Commit{}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "pipeline command channel closed");
}

TEST_F(LocalAudioHostTest, WithoutDevicesCommandsAndEventsStillFlow) {
    LocalAudioHostConfig config;
    config.capture_enabled = false;
    config.playback_enabled = false;
    config.emit_input_levels = false;
    auto host = spawn(config);
    // With capture and playback both off, no stream is opened, even though the fake device is
    // available.
    EXPECT_EQ(mic_->stream_count(), 0u);
    EXPECT_TRUE(rt_.run(host.send_command(command::StartTurn{})));
    EXPECT_EQ(next_command().index(), 0u);
    EXPECT_TRUE(pipeline_.events->try_send(event::TurnStarted{"turn-1", 0}));
    auto e = rt_.run(host.next_event());
    ASSERT_TRUE(e);
    EXPECT_TRUE(std::holds_alternative<host_event::Pipeline>(*e));
    EXPECT_TRUE(rt_.run(host.send_command(command::Shutdown{})));
    EXPECT_EQ(next_command().index(), 11u);
    pipeline_.finish();
    EXPECT_FALSE(rt_.run(host.next_event()));  // every task of the host is gone
}

}  // namespace
