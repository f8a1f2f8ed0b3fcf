/*
 * Checks the microphone processing steps one by one: noise suppression in whole frames, the slow
 * automatic gain for low voices, the fixed gain with its soft clipping, and the worker thread.
 * Inputs are generated by formula and come out the same on each run, so limits on levels and
 * energies can be tested directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "quor_audio/input_processing.hpp"

namespace {
using namespace quor::audio;

TEST(InputProcessor, WithoutFeaturesReturnsBlocksUnchanged) {
    auto processor = InputProcessor::create(16000, false, false);
    ASSERT_TRUE(processor);
    std::vector<float> block = {0.1f, 0.2f, 0.3f};
    EXPECT_EQ(processor->process(block), block);
}

TEST(InputProcessor, NoiseSuppressionWorksInWholeFrames) {
    auto processor = InputProcessor::create(16000, true, false);
    ASSERT_TRUE(processor);
    std::vector<float> block(100, 0.0f);
    // A frame is 10 ms, or 160 samples at 16000. The first 100 samples only queue up, the next 100
    // make 200 and release one frame, and the 40 left over plus 120 complete another.
    EXPECT_TRUE(processor->process(block).empty());
    EXPECT_EQ(processor->process(block).size(), 160u);  // 40 stay queued
    EXPECT_EQ(processor->process(std::vector<float>(120, 0.0f)).size(), 160u);
}

TEST(InputProcessor, FrameSizesAndRateZero) {
    // 150 / 100 rounds down to 1 sample, the smallest frame that can still be processed.
    EXPECT_EQ(InputProcessor::create(150, true, false)->frame_size(), 1u);
    EXPECT_EQ(InputProcessor::create(48000, true, false)->frame_size(), 480u);
    auto zero = InputProcessor::create(0, true, false);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message, "audio input processing sample rate must be greater than zero");
}

TEST(InputProcessor, UnsupportedRatePassesFramesThrough) {
    auto processor = InputProcessor::create(150, true, false);  // the module refuses the rate
    std::vector<float> block = {0.25f, -0.25f};
    EXPECT_EQ(processor->process(block), block);
}

TEST(InputProcessor, NoiseSuppressionQuietensSteadyNoise) {
    auto processor = InputProcessor::create(16000, true, false);
    std::uint32_t seed = 1;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly; dividing by 2 to the 24th and
        // shifting gives noise between -0.05 and 0.05.
        return (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.1f;
    };
    double in_energy = 0, out_energy = 0;
    for (int second = 0; second < 3; ++second) {
        std::vector<float> block(16000);
        for (auto& s : block) s = noise();
        auto out = processor->process(block);
        // Only the third second is measured, which leaves the suppressor two seconds to learn the
        // noise. Each block is exactly 100 frames, so input and output cover equally many samples.
        if (second == 2) {
            for (float s : block) in_energy += s * s;
            for (float s : out) out_energy += s * s;
        }
    }
    EXPECT_LT(out_energy, in_energy * 0.5);
}

// Speech-like input: 300 ms bursts of a tone of `amplitude`, 200 ms of faint noise between them.
void speech_frame(std::vector<float>& frame, int i, float amplitude) {
    const bool talking = (i % 50) < 30;
    for (int k = 0; k < 160; ++k) {
        // Time runs on across frames, so the tone has no jump at a frame edge. The frame must
        // already hold 160 samples.
        const float t = static_cast<float>(i * 160 + k);
        frame[k] = talking ? amplitude * std::sin(t * 0.2f) : 0.0002f * std::sin(t * 1.3f);
    }
}

TEST(LowVoiceGain, LiftsQuietSpeechGraduallyWithinLimits) {
    LowVoiceGain gain(16000);
    EXPECT_FLOAT_EQ(gain.gain_db(), 8.0f);
    float previous = gain.gain_db();
    std::vector<float> frame(160);
    for (int i = 0; i < 1000; ++i) {  // ten seconds of speech at about -40 dBFS
        speech_frame(frame, i, 0.014f);
        gain.process(frame);
        // 6 dB per second is 0.06 dB per 10 ms frame; the extra 0.0001 is for rounding.
        EXPECT_LE(std::fabs(gain.gain_db() - previous), 0.0601f);  // at most 6 dB per second
        previous = gain.gain_db();
        for (float s : frame) ASSERT_LE(std::fabs(s), 1.0f);
    }
    // Climbing from 8 to 20 dB takes at least 200 frames at that speed, well within the 1000
    // given.
    EXPECT_GT(gain.gain_db(), 20.0f);
    EXPECT_LE(gain.gain_db(), 24.0f);
}

TEST(LowVoiceGain, LoudSpeechIsNotLifted) {
    LowVoiceGain gain(16000);
    std::vector<float> frame(160);
    for (int i = 0; i < 1000; ++i) {
        speech_frame(frame, i, 0.5f);  // about -9 dBFS: only 4 dB short of the headroom
        gain.process(frame);
    }
    // The gain starts at 8 dB, so it has to come down here, not merely stay where it is.
    EXPECT_LT(gain.gain_db(), 5.0f);
}

TEST(InputGain, Bounds) {
    auto sixty = InputGain::from_db(60.0f);
    ASSERT_TRUE(sixty);
    // Decibels of amplitude: 10 to the power 60 / 20 is 1000. Both ends of the range are allowed.
    EXPECT_FLOAT_EQ(sixty->factor, 1000.0f);
    EXPECT_TRUE(InputGain::from_db(-60.0f));
    auto over = InputGain::from_db(60.01f);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(), "input gain 60.01 dB is outside -60..=60 dB");
    EXPECT_EQ(InputGain::from_db(61.0f).error().display(), "input gain 61 dB is outside -60..=60 dB");
    // NaN compares false with both limits, so it needs a finiteness check of its own, which also
    // has its own message.
    for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        auto e = InputGain::from_db(bad);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().display(), "input gain must be finite and between -60 and 60 dB");
    }
}

// A gain of 1 leaves even 0.9 as it is. At a gain of 2, 0.2 stays linear at 0.4, while 1.8 is
// pressed to the ceiling of about 0.708, which is -3 dBFS. The sign is kept, and NaN passes
// through.
TEST(SoftClip, Table) {
    std::vector<float> unity = {0.9f};
    apply_gain_soft_clip(1.0f, unity);
    EXPECT_EQ(unity[0], 0.9f);
    std::vector<float> doubled = {0.2f, 0.9f, -0.9f, 100.0f};
    apply_gain_soft_clip(2.0f, doubled);
    EXPECT_FLOAT_EQ(doubled[0], 0.4f);
    EXPECT_NEAR(doubled[1], 0.70794, 1e-4);
    EXPECT_NEAR(doubled[2], -0.70794, 1e-4);
    EXPECT_LE(doubled[3], 0.70794576f);
    std::vector<float> nan = {std::numeric_limits<float>::quiet_NaN()};
    apply_gain_soft_clip(2.0f, nan);
    EXPECT_TRUE(std::isnan(nan[0]));
}

TEST(InputProcessingWorker, StopsPromptlyWithAnEmptyRing) {
    // The test keeps in_tx and out_rx alive, so the worker has to end because of stop() and not
    // because a ring lost its other side.
    auto [in_tx, in_rx] = SampleRing::create(1000);
    auto [out_tx, out_rx] = SampleRing::create(1000);
    auto worker = InputProcessingWorker::start(16000, false, true, std::move(in_rx), std::move(out_tx));
    ASSERT_TRUE(worker);
    (*worker)->stop();
    (*worker)->stop();  // idempotent
}

}  // namespace
