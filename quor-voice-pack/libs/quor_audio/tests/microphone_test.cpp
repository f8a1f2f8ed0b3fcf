/*
 * Checks the capture path from interleaved device audio to mono samples in a ring, first through
 * the resampler alone, then through a recorder driver on a fake host. In the driver tests a sink
 * owns the producing ends of two rings and the test keeps the first ring's consumer, so audio
 * handed to the host can be counted at the far end. Creating a driver yields either a driver or an
 * error, and the tests check which before using it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/testing/audio_fakes.hpp"
#include "quor_audio/microphone.hpp"

namespace {
using namespace quor::audio;
using orvane::platform::fakes::FakeAudioHost;
namespace pa = orvane::platform::audio;

TEST(CaptureResampler, StereoFortyEightToSixteenHasNoTail) {
    CaptureResampler resampler(48000, 16000, 2);
    // 1920 interleaved floats are 960 stereo frames. Three input frames make one output sample, so
    // 960 / 3 = 320 and nothing is left to carry.
    std::vector<float> in(1920, 0.25f), out;
    resampler.process(in, out);
    EXPECT_EQ(out.size(), 320u);
    EXPECT_EQ(resampler.pending(), 0u);
    EXPECT_FLOAT_EQ(out[0], 0.25f);
}

TEST(CaptureResampler, EqualRatesPassSamplesThrough) {
    CaptureResampler resampler(16000, 16000, 1);
    std::vector<float> in = {0.1f, -0.2f, 0.3f}, out;
    resampler.process(in, out);
    EXPECT_EQ(out, in);
    EXPECT_EQ(resampler.pending(), 0u);
}

TEST(CaptureResampler, FractionalStepKeepsCountOverASecond) {
    // The step is 44100 / 16000 = 2.75625 input frames, so a 441-frame block is worth 160 samples.
    // The fractional read position has to survive from block to block, or the error would build up
    // over the hundred calls.
    CaptureResampler resampler(44100, 16000, 1);
    std::vector<float> block(441), out;
    std::size_t total = 0;
    for (int i = 0; i < 100; ++i) {
        resampler.process(block, out);
        // Summing sizes relies on process() replacing the contents of `out`; if it appended,
        // earlier blocks would be counted again.
        total += out.size();
    }
    EXPECT_LE(std::llabs(static_cast<long long>(total) - 16000), 1);
    EXPECT_LT(resampler.position(), 1.0);
}

TEST(CaptureResampler, ShortLastGroupDividesByChannelCount) {
    CaptureResampler resampler(16000, 16000, 3);
    // One full group of three and a group of one. The lone 1.5 is still divided by 3, giving 0.5.
    std::vector<float> in = {3, 3, 3, 1.5f}, out;
    resampler.process(in, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
}

// Overwrites the caller's consumer with the first ring's reader. The second ring's reader is
// destroyed on return, so nothing drains that ring.
CaptureSink sink_with(SampleRingConsumer& out) {
    auto [tx, rx] = SampleRing::create(64000);
    auto [mtx, mrx] = SampleRing::create(64000);
    out = std::move(rx);
    return CaptureSink(std::move(tx), std::move(mtx));
}

TEST(SystemMicrophone, DeliversMonoAtTheTargetRate) {
    FakeAudioHost host({{"Mic", {48000, 2, pa::SampleFormat::f32}, true}});
    // This one-slot ring only provides a consumer object for sink_with to assign to.
    auto [unused_tx, rx] = SampleRing::create(1);
    auto driver = SystemAudioRecorderDriver::create(host, sink_with(rx), std::nullopt, 16000);
    ASSERT_TRUE(driver);
    EXPECT_EQ((*driver)->device_name(), "Mic");
    EXPECT_EQ((*driver)->sample_rate(), 16000u);
    EXPECT_EQ((*driver)->channels(), 1);
    ASSERT_TRUE((*driver)->start());
    EXPECT_TRUE(host.playing());
    std::vector<float> block(1920, 0.5f);
    host.deliver(block);
    EXPECT_EQ(rx.available(), 320u);
    (*driver)->pause();
    EXPECT_FALSE(host.playing());
}

TEST(SystemMicrophone, DeviceChoiceAndFailures) {
    const std::vector<FakeAudioHost::Device> devices = {
        {"Speaker", {48000, 2, pa::SampleFormat::f32}, false}, {"Default Mic", {16000, 1, pa::SampleFormat::f32}, true},
        {"USB Mic", {44100, 1, pa::SampleFormat::f32}, true},  {std::nullopt, {16000, 1, pa::SampleFormat::f32}, true},
        {"Int Mic", {16000, 1, pa::SampleFormat::i16}, true},
    };
    struct Case {
        std::optional<std::string> name;
        // Index into `devices`; nullopt means the host has no default input. Index 3 is the
        // nameless device.
        std::optional<std::size_t> default_input;
        std::string expected;  // device name, or "error: ..."
    };
    const Case cases[] = {
        {"USB Mic", 1, "USB Mic"},
        {"Speaker", 1, "Default Mic"},  // output-only: falls back to the default
        {"Missing", 1, "Default Mic"},
        {std::nullopt, 3, "Unknown Device"},
        {std::nullopt, std::nullopt, "error: No default audio input device found"},
        {"Int Mic", 1, "error: Unsupported sample format (only F32 supported)"},
    };
    for (const auto& c : cases) {
        FakeAudioHost host(devices, c.default_input);
        SampleRingConsumer rx = SampleRing::create(1).second;
        auto driver = SystemAudioRecorderDriver::create(host, sink_with(rx), c.name, 16000);
        const std::string got = driver ? (*driver)->device_name() : "error: " + driver.error().message;
        EXPECT_EQ(got, c.expected) << c.name.value_or("<default>");
    }
}

TEST(SystemMicrophone, EnumerationAndStreamFailuresCarryTheDeviceText) {
    FakeAudioHost host({{"Mic", {16000, 1, pa::SampleFormat::f32}, true}});
    host.fail_enumeration("enumeration broke");
    SampleRingConsumer rx = SampleRing::create(1).second;
    // The host does have a usable default, yet a failed listing must come back as an error and not
    // as a fallback.
    auto named = SystemAudioRecorderDriver::create(host, sink_with(rx), std::string("Mic"), 16000);
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().message, "enumeration broke");
    FakeAudioHost broken({{"Mic", {16000, 1, pa::SampleFormat::f32}, true}});
    broken.fail_stream_creation("device busy");
    auto unnamed = SystemAudioRecorderDriver::create(broken, sink_with(rx), std::nullopt, 16000);
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().message, "device busy");
}

}  // namespace
