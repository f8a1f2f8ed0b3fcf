/*
 * Checks how the audio manager starts, pauses and meters its drivers, and how the builder picks
 * them. Tests of the manager itself inject drivers that log each call; builder tests use dummy
 * drivers or a fake host, into which samples are delivered by hand. Captured samples travel
 * through a ring whose consumer the manager lends out, directly or by way of a processing worker.
 */
#include <gtest/gtest.h>

#include "platform/testing/audio_fakes.hpp"
#include "quor_audio/manager.hpp"

namespace {
using namespace quor::audio;
namespace pa = orvane::platform::audio;
using orvane::platform::fakes::FakeAudioHost;

// A driver whose start can fail, and that reports what was asked of it.
class RecordingDriver final : public AudioDriver {
public:
    // The log belongs to the test and is shared by both drivers, which shows the order of calls
    // between them. It must outlive the manager that owns the drivers.
    RecordingDriver(std::uint32_t rate, bool fail_start, std::vector<std::string>* log, std::string name)
        : rate_(rate), fail_start_(fail_start), log_(log), name_(std::move(name)) {}
    AudioResult<void> start() override {
        // Logged before the failure is returned, so the log also shows attempts that did not
        // succeed.
        log_->push_back(name_ + " start");
        if (fail_start_) return audio_error("device unplugged");
        return {};
    }
    void pause() override { log_->push_back(name_ + " pause"); }
    void stop() override { log_->push_back(name_ + " stop"); }
    std::uint32_t sample_rate() const override { return rate_; }
    std::uint16_t channels() const override { return 1; }
    std::string device_name() const override { return name_; }

private:
    std::uint32_t rate_;
    bool fail_start_;
    std::vector<std::string>* log_;
    std::string name_;
};

// Capture only: with the output disabled, a build needs no speaker.
AudioManagerConfig dictation_config() {
    AudioManagerConfig config;
    config.disable_output = true;
    return config;
}

TEST(AudioManager, LevelWindowsFollowTheRateInUse) {
    struct Case {
        std::optional<std::uint32_t> output_rate, input_rate;
        std::size_t samples;
        std::size_t levels;
    };
    // A window lasts a tenth of a second. At 16000 that is 1600 samples, so 3200 give two levels
    // and 1599 give none; at 24000 it is 2400 samples.
    const Case cases[] = {
        {std::nullopt, 16000, 3200, 2},
        {std::nullopt, 16000, 1599, 0},
        {24000, 16000, 2400, 1},
        {std::nullopt, std::nullopt, 1600, 1},  // neither driver: 16000
    };
    std::vector<std::string> log;
    for (const auto& c : cases) {
        // The ring is larger than any case needs, so no sample is dropped before poll_events()
        // reads it.
        auto [tx, rx] = SampleRing::create(10000);
        auto manager = AudioManager::from_drivers_for_test(
            c.output_rate ? std::make_unique<RecordingDriver>(*c.output_rate, false, &log, "out") : nullptr,
            c.input_rate ? std::make_unique<RecordingDriver>(*c.input_rate, false, &log, "in") : nullptr,
            std::move(rx));
        for (std::size_t i = 0; i < c.samples; ++i) tx.push(0.5f);
        auto events = manager->poll_events();
        EXPECT_EQ(events.size(), c.levels) << c.samples;
        // For a constant signal the level equals the sample value.
        for (const auto& e : events) EXPECT_FLOAT_EQ(e.payload[0], 0.5f);
    }
}

TEST(AudioManager, PartialWindowCarriesOverAndLevelsClampAtOne) {
    std::vector<std::string> log;
    auto [tx, rx] = SampleRing::create(10000);
    auto manager = AudioManager::from_drivers_for_test(
        nullptr, std::make_unique<RecordingDriver>(16000, false, &log, "in"), std::move(rx));
    for (int i = 0; i < 1599; ++i) tx.push(2.0f);
    EXPECT_TRUE(manager->poll_events().empty());
    // This one sample completes the window, so the 1599 read by the earlier poll must have been
    // kept. The level of 2.0 is then cut to 1.
    tx.push(2.0f);
    auto events = manager->poll_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], AudioEvent::input_level(1.0f));
}

TEST(AudioManager, SpeakerStartFailureLeavesMicrophoneAlone) {
    std::vector<std::string> log;
    auto manager =
        AudioManager::from_drivers_for_test(std::make_unique<RecordingDriver>(24000, true, &log, "out"),
                                            std::make_unique<RecordingDriver>(16000, false, &log, "in"), std::nullopt);
    auto started = manager->start_all();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "device unplugged");
    EXPECT_FALSE(manager->running());
    // The speaker is started first, and its failure ends start_all() before the microphone is
    // touched.
    EXPECT_EQ(log, (std::vector<std::string>{"out start"}));
}

TEST(AudioManager, MicrophoneStartFailureIsOnlyLogged) {
    std::vector<std::string> log;
    auto manager = AudioManager::from_drivers_for_test(
        nullptr, std::make_unique<RecordingDriver>(16000, true, &log, "in"), std::nullopt);
    // Unlike a speaker failure, this leaves the manager running and the call successful.
    EXPECT_TRUE(manager->start_all());
    EXPECT_TRUE(manager->running());
    manager->stop_playback();
    // The request to flush is recorded even though there is no output driver to play anything.
    EXPECT_TRUE(manager->flush_requested());
    manager->pause_all();
    EXPECT_FALSE(manager->running());
    // The pause reaches the microphone driver although its start had failed.
    EXPECT_EQ(log, (std::vector<std::string>{"in start", "in pause"}));
}

TEST(AudioManagerBuilder, BackendChoice) {
    AudioManagerConfig vpio = dictation_config();
    vpio.backend = AudioBackend::voice_processing_io;
    auto refused = AudioManagerBuilder::build(vpio);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "VPIO AudioManager backend is only available on macOS");
    // Dummy drivers open no device, so the same backend choice is now accepted on a platform that
    // refuses it otherwise.
    vpio.use_dummy_drivers = true;
    auto dummy = AudioManagerBuilder::build(vpio);
    ASSERT_TRUE(dummy);
    EXPECT_TRUE((*dummy)->has_input_driver());
    EXPECT_FALSE((*dummy)->has_output_driver());
    AudioManagerConfig with_output;
    with_output.use_dummy_drivers = true;
    with_output.disable_input = true;
    auto both = AudioManagerBuilder::build(with_output);
    ASSERT_TRUE(both);
    EXPECT_TRUE((*both)->has_input_driver());  // the placeholder recorder exists even without input
    EXPECT_TRUE((*both)->has_output_driver());
    EXPECT_TRUE((*both)->start_all());
}

TEST(AudioManagerBuilder, SystemVariantCapturesAndDiscards) {
    auto host = std::make_shared<FakeAudioHost>(
        std::vector<FakeAudioHost::Device>{{"Mic", {16000, 1, pa::SampleFormat::f32}, true}});
    AudioManagerDeps deps;
    // The test keeps its own reference to the host that the manager gets, so it can deliver
    // samples and look at the stream state after the build.
    deps.audio_host = [host]() -> orvane::Result<std::shared_ptr<pa::AudioHost>> { return host; };
    auto manager = AudioManagerBuilder::build(dictation_config(), deps);
    ASSERT_TRUE(manager);
    ASSERT_TRUE((*manager)->start_all());
    EXPECT_TRUE(host->playing());
    std::vector<float> block(500, 0.1f);
    host->deliver(block);
    (*manager)->discard_captured();
    // Only these three samples may remain: discarding drops the 500 captured before it and leaves
    // the ring ready for more. Without a processing worker, delivered samples are in the ring at
    // once, so no waiting is needed.
    host->deliver(std::vector<float>(3, 0.2f));
    auto consumer = (*manager)->take_capture_consumer();
    ASSERT_TRUE(consumer);
    EXPECT_EQ(consumer->available(), 3u);
    (*manager)->set_capture_consumer(std::move(*consumer));
    (*manager)->pause_all();
    EXPECT_FALSE(host->playing());
}

TEST(AudioManagerBuilder, MicrophoneThatCannotOpenLeavesAManagerWithoutInput) {
    // A host with no devices at all, so opening either a microphone or a speaker fails.
    auto host = std::make_shared<FakeAudioHost>(std::vector<FakeAudioHost::Device>{}, std::nullopt);
    AudioManagerDeps deps;
    deps.audio_host = [host]() -> orvane::Result<std::shared_ptr<pa::AudioHost>> { return host; };
    auto manager = AudioManagerBuilder::build(dictation_config(), deps);
    ASSERT_TRUE(manager);
    EXPECT_FALSE((*manager)->has_input_driver());
    AudioManagerConfig speaker = dictation_config();
    speaker.disable_output = false;
    auto without_speaker = AudioManagerBuilder::build(speaker, deps);
    // A missing microphone is tolerated, but a speaker that was asked for and cannot be opened
    // fails the whole build.
    ASSERT_FALSE(without_speaker);
}

TEST(AudioManagerBuilder, ProcessingWorkerSitsBetweenMicrophoneAndCaptureRing) {
    auto host = std::make_shared<FakeAudioHost>(
        std::vector<FakeAudioHost::Device>{{"Mic", {16000, 1, pa::SampleFormat::f32}, true}});
    AudioManagerDeps deps;
    deps.audio_host = [host]() -> orvane::Result<std::shared_ptr<pa::AudioHost>> { return host; };
    auto config = dictation_config();
    config.noise_suppression = true;
    auto manager = AudioManagerBuilder::build(config, deps);
    ASSERT_TRUE(manager);
    ASSERT_TRUE((*manager)->start_all());
    // Ten frames of 160 samples exactly, so nothing stays queued in the noise suppressor and the
    // full count can be expected.
    host->deliver(std::vector<float>(1600, 0.0f));
    auto consumer = (*manager)->take_capture_consumer();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The worker moves samples on its own thread, so the test has to poll. The long limit matters
    // only when samples never arrive.
    while (consumer->available() < 1600 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(consumer->available(), 1600u);  // ten whole 10 ms frames came through
}

}  // namespace
