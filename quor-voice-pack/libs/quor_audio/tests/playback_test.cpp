/*
 * Exercises playback without a sound device: the mixing processor, the adapter between processor
 * rate and device rate, and the driver that chooses a device and connects them. The processor
 * tests push samples into rings, run a callback by hand and inspect the stereo output, the tap and
 * the shared counters. The adapter and driver tests swap the mixer for a ramp generator, and a
 * fake host keeps the stream callback so that a test can call it as the audio thread would. Log
 * handlers installed by a test are process-wide and must be removed again.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/log.hpp"
#include "quor_audio/playback.hpp"

namespace {
using namespace quor::audio;
namespace pa = orvane::platform::audio;

// Holds the test's ends of everything the processor shares: producers for rings 0 and 1 (voices)
// and 2 (music), the tap's reader, and the played and flush atomics. The opposite ring ends move
// into the processor, keeping one producer and one consumer per ring.
struct Rig {
    std::array<std::optional<SampleRingProducer>, 3> rings;
    std::optional<SampleRingConsumer> tap;
    std::shared_ptr<std::atomic<std::uint64_t>> played = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> flush = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<PlaybackProcessor> processor;

    explicit Rig(std::size_t tap_capacity = 16384) {
        PlaybackParts parts;
        for (std::size_t i = 0; i < 3; ++i) {
            auto [tx, rx] = SampleRing::create(1 << 16);
            rings[i].emplace(std::move(tx));
            parts.rings[i].emplace(std::move(rx));
        }
        auto [tap_tx, tap_rx] = SampleRing::create(tap_capacity);
        parts.tap.emplace(std::move(tap_tx));
        tap.emplace(std::move(tap_rx));
        parts.played_frames = played;
        parts.flush_playback = flush;
        processor = std::make_unique<PlaybackProcessor>(std::move(parts));
    }
    // A failed ASSERT returns from feed() only; the calling test carries on with the failure
    // recorded.
    void feed(std::size_t ring, std::initializer_list<float> samples) {
        for (float s : samples) ASSERT_TRUE(rings[ring]->push(s));
    }
    std::vector<float> run(std::size_t frames) {
        // Prefilled with 9, a level the mix should not produce, so a sample the processor leaves
        // unwritten stands out.
        std::vector<float> out(2 * frames, 9.0f);
        processor->process(out);
        return out;
    }
};

TEST(PlaybackProcessor, VoicesSumAtSevenTenthsOnlyWhenBothSound) {
    Rig rig;
    rig.feed(0, {0.0f, 0.2f});
    rig.feed(1, {0.3f, 0.3f});
    // One music sample per frame is needed here, since missing ones would count as underruns and
    // break the zero check below.
    rig.feed(2, {0.0f, 0.0f});  // music present but silent
    const auto out = rig.run(2);
    EXPECT_FLOAT_EQ(out[0], 0.3f) << "a zero first voice leaves the second unscaled";
    EXPECT_FLOAT_EQ(out[1], out[0]) << "both channels of a frame carry the same sample";
    // Both voices are non-zero in this frame: 0.7 * 0.2 + 0.7 * 0.3 = 0.35. Index 2 is the left
    // channel of frame 1.
    EXPECT_FLOAT_EQ(out[2], 0.7f * 0.2f + 0.7f * 0.3f);
    EXPECT_EQ(rig.played->load(), 2u);
    EXPECT_EQ(rig.processor->music_underruns(), 0u);
}

TEST(PlaybackProcessor, SoftClipAboveFourFifthsNeverReachesOne) {
    Rig rig;
    rig.feed(0, {1.0f, -3.0f, 0.8f});
    rig.feed(2, {0.0f, 0.0f, 0.0f});
    const auto out = rig.run(3);
    const float width = 1.0f - 0.8f;
    // The part above 0.8 is squeezed into the remaining 0.2: an input of 1.0 gives 0.8 + 0.2 *
    // tanh(1), about 0.952.
    EXPECT_FLOAT_EQ(out[0], 0.8f + width * std::tanh(0.2f / width));
    EXPECT_LT(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[2], -(0.8f + width * std::tanh(2.2f / width)));
    EXPECT_FLOAT_EQ(out[4], 0.8f) << "exactly 0.8 is not clipped";
}

TEST(PlaybackProcessor, FlushSilencesTheNextCallbackAndDropsPendingSamples) {
    Rig rig;
    rig.feed(0, {0.5f, 0.5f, 0.5f});
    rig.flush->store(true);
    const auto silent = rig.run(4);
    for (float s : silent) EXPECT_EQ(s, 0.0f);
    EXPECT_FALSE(rig.flush->load()) << "the request is taken";
    // Silent frames still advance the played count.
    EXPECT_EQ(rig.played->load(), 4u);
    rig.feed(2, {0.0f});
    const auto after = rig.run(1);
    // Had the three 0.5 samples survived the flush, the first of them would sound here.
    EXPECT_EQ(after[0], 0.0f) << "samples written before the flush never play";
    EXPECT_EQ(rig.tap->available(), 1u) << "the silent callback wrote nothing to the tap";
}

TEST(PlaybackProcessor, MusicUnderrunsAreCountedAndReportsThrottled) {
    // Static, so that the handler lambda can use it without a capture; cleared because it outlives
    // a single run of the test.
    static std::vector<std::string> lines;
    lines.clear();
    orvane::log::install(
        [](orvane::log::Level, std::string_view target, std::string_view message) {
            if (target == kProcessorLogTarget) lines.emplace_back(message);
        },
        orvane::log::Level::debug);
    Rig rig;
    // The three rings are all empty, but 100 frames count as 100 underruns: missing voice samples
    // add nothing.
    rig.run(100);
    EXPECT_EQ(rig.processor->music_underruns(), 100u);
    EXPECT_EQ(rig.processor->last_reported_underruns(), 100u) << "first report at the first callback";
    rig.run(50);
    EXPECT_EQ(rig.processor->last_reported_underruns(), 100u) << "150 is below double 100";
    rig.run(50);
    EXPECT_EQ(rig.processor->last_reported_underruns(), 200u) << "200 reached double";
    // Removed before the ASSERT below, which returns from the test on failure and would otherwise
    // leave the handler installed.
    orvane::log::install(nullptr, orvane::log::Level::off);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Music ring buffer underrun samples: 100 (+100)");
    EXPECT_EQ(lines[1], "Music ring buffer underrun samples: 200 (+100)");
}

TEST(PlaybackProcessor, MusicIsDuckedWhileVoiceSounds) {
    Rig rig;
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(rig.rings[2]->push(0.1f));
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(rig.rings[0]->push(0.5f));
    // Uses up the voice exactly, so the later runs see empty voice rings and a music ring that is
    // refilled separately.
    rig.run(20000);
    EXPECT_NEAR(rig.processor->duck_gain(), 0.24f, 0.01f) << "voice pulls the music down fast";
    // Silence on the voice rings: the hold keeps the duck for 8000 frames, then it recovers slowly.
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(rig.rings[2]->push(0.1f));
    rig.run(4000);
    EXPECT_NEAR(rig.processor->duck_gain(), 0.24f, 0.01f);
    // 20000 frames since the voice ended: 8000 of hold, then about 12000 of recovery, which must
    // have begun but not got far.
    rig.run(16000);
    EXPECT_GT(rig.processor->duck_gain(), 0.25f);
    EXPECT_LT(rig.processor->duck_gain(), 0.5f) << "recovery is slow";
}

TEST(PlaybackProcessor, EverythingPlayedReachesTheTapUntilItIsFull) {
    // The tap takes one mono sample per frame. With four slots, the first four samples stay and
    // the later two are dropped, while playback continues.
    Rig rig(4);
    rig.feed(0, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
    rig.run(6);
    std::vector<float> tapped;
    while (auto s = rig.tap->pop()) tapped.push_back(*s);
    EXPECT_EQ(tapped, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
}

// A processor that writes frame numbers, so interpolation can be checked exactly.
class RampProcessor final : public OutputProcessor {
public:
    void process(std::span<float> buffer) override {
        ++calls;
        for (std::size_t i = 0; i + 1 < buffer.size(); i += 2) {
            buffer[i] = buffer[i + 1] = static_cast<float>(next++);
        }
    }
    int calls = 0;
    // Kept between calls, so consecutive refills continue one unbroken ramp.
    int next = 0;
};

TEST(OutputResampler, HalfRateSourceIsInterpolated) {
    auto ramp = std::make_shared<RampProcessor>();
    // Each output frame advances the source by 24000 / 48000 = 0.5 frames, so eight frames read 0
    // to 3.5. The second fill must resume at 4.0, which fails if the position or buffered frames
    // are lost between fills.
    OutputResampler resampler(ramp, 24000, 48000);
    std::vector<float> out(2 * 8);
    resampler.fill(out);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(out[2 * i], 0.5f * static_cast<float>(i)) << i;
    resampler.fill(out);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(out[2 * i + 1], 4.0f + 0.5f * static_cast<float>(i)) << i;
}

TEST(OutputResampler, EqualRatesWriteStraightThrough) {
    auto ramp = std::make_shared<RampProcessor>();
    OutputResampler resampler(ramp, 48000, 48000);
    std::vector<float> out(6);
    resampler.fill(out);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 1, 2, 2}));
    // Nothing buffered means that the processor wrote into the caller's buffer directly.
    EXPECT_EQ(resampler.buffered_samples(), 0u);
}

class FakeOutputHost final : public pa::OutputHost {
public:
    struct Spec {
        std::string name;
        pa::StreamConfig config;
    };
    std::vector<Spec> devices;
    std::optional<std::size_t> default_index;
    // Callback of the most recently built stream; building another replaces it.
    pa::OutputDataCallback callback;

    class Stream final : public pa::OutputStream {
    public:
        orvane::Result<void> play() override { return {}; }
        orvane::Result<void> pause() override { return {}; }
    };
    class Device final : public pa::OutputDevice {
    public:
        // Copies the spec, so later edits to `devices` affect only devices handed out afterwards.
        // The host is a plain pointer and must outlive the device.
        Device(FakeOutputHost* host, Spec spec) : host_(host), spec_(std::move(spec)) {}
        orvane::Result<std::string> name() const override { return spec_.name; }
        orvane::Result<pa::StreamConfig> default_output_config() const override { return spec_.config; }
        orvane::Result<std::unique_ptr<pa::OutputStream>> build_output_stream(const pa::StreamConfig&,
                                                                              pa::OutputDataCallback on_data,
                                                                              pa::StreamErrorCallback) override {
            host_->callback = std::move(on_data);
            return std::unique_ptr<pa::OutputStream>(std::make_unique<Stream>());
        }

    private:
        FakeOutputHost* host_;
        Spec spec_;
    };

    orvane::Result<std::vector<std::unique_ptr<pa::OutputDevice>>> output_devices() override {
        std::vector<std::unique_ptr<pa::OutputDevice>> out;
        for (const auto& d : devices) out.push_back(std::make_unique<Device>(this, d));
        return out;
    }
    std::unique_ptr<pa::OutputDevice> default_output_device() override {
        if (!default_index) return nullptr;
        return std::make_unique<Device>(this, devices[*default_index]);
    }
};

TEST(SystemAudioDriver, DeviceChoiceAndRefusals) {
    static std::vector<std::string> lines;
    lines.clear();
    orvane::log::install(
        [](orvane::log::Level, std::string_view, std::string_view message) { lines.emplace_back(message); },
        orvane::log::Level::info);
    FakeOutputHost host;
    host.devices = {{"Speakers", {48000, 2, pa::SampleFormat::f32}}, {"Headset", {44100, 2, pa::SampleFormat::f32}}};
    host.default_index = 0;
    auto ramp = std::make_shared<RampProcessor>();

    auto named = SystemAudioDriver::create(host, ramp, std::string("Headset"), 24000);
    ASSERT_TRUE(named);
    EXPECT_EQ((*named)->device_name(), "Headset");
    // The driver reports the device's own rate, not the 24000 the processor runs at.
    EXPECT_EQ((*named)->sample_rate(), 44100u);
    EXPECT_EQ(lines.back(), "SystemAudioDriver initialized: Headset | Rate: 44100 | TargetRate: 24000 | Channels: 2");

    auto missing = SystemAudioDriver::create(host, ramp, std::string("Nope"), 24000);
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)->device_name(), "Speakers");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Output device 'Nope' not found, falling back to default"),
              lines.end());

    host.default_index.reset();
    auto none = SystemAudioDriver::create(host, ramp, std::nullopt, 24000);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "No default audio output device found");

    // The same device is now the default again but offers integer samples, so the format alone
    // causes the refusal.
    host.devices[0].config.format = pa::SampleFormat::i16;
    host.default_index = 0;
    auto wrong = SystemAudioDriver::create(host, ramp, std::nullopt, 24000);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "Unsupported sample format (only F32 supported)");
    orvane::log::install(nullptr, orvane::log::Level::off);

    // The stream's callback runs the processor through the rate adapter.
    host.devices[0].config = {24000, 2, pa::SampleFormat::f32};
    // With equal rates one callback should be one process() call. The driver is never started:
    // creating it already built the stream and stored the callback.
    auto direct = SystemAudioDriver::create(host, ramp, std::nullopt, 24000);
    ASSERT_TRUE(direct);
    std::vector<float> buffer(4);
    const int before = ramp->calls;
    host.callback(buffer);
    EXPECT_EQ(ramp->calls, before + 1);
}

}  // namespace
