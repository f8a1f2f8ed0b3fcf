/*
 * Checks AudioFrame::convert and the texts of PipelineError. Each conversion test builds a small
 * frame, converts it to a target rate and channel count, and looks at the returned result, which
 * holds either a new frame or an error. The conversions cover channel mixing, resampled lengths,
 * interpolation and the marker, followed by inputs that must be refused. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include "quor_voice_pipeline/types.hpp"
#include "test_support.hpp"

namespace {
using namespace quor::pipeline;
using namespace quor::pipeline::testing;

TEST(AudioFrameConvert, StereoToMonoAveragesEachPair) {
    auto in = frame({0.1f, 0.3f, -1.0f, 1.0f, 0.5f, 0.5f, 0.2f, 0.0f}, 16000, 2);
    auto out = in.convert(16000, 1);
    ASSERT_TRUE(out);
    // The comparison is exact, with no tolerance, so a change in how the average is computed can
    // fail here through rounding alone. The first pair gives (0.1 + 0.3) / 2 = 0.2, the second (-1
    // + 1) / 2 = 0.
    EXPECT_EQ(out->samples, (std::vector<float>{0.2f, 0.0f, 0.5f, 0.1f}));
    EXPECT_EQ(out->channels, 1);
    EXPECT_EQ(out->source, "local");
    EXPECT_EQ(in.samples.size(), 8u);  // input untouched
}

TEST(AudioFrameConvert, MonoToStereoDuplicates) {
    auto out = frame({0.25f, -0.5f}, 16000, 1).convert(16000, 2);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->samples, (std::vector<float>{0.25f, 0.25f, -0.5f, -0.5f}));
}

TEST(AudioFrameConvert, RateChangesGiveRoundedCounts) {
    struct Case {
        std::size_t in;
        std::uint32_t from, to;
        std::size_t out;
    };
    // Lengths follow in * to / from: 320 * 24000 / 16000 = 480 and 960 * 16000 / 48000 = 320. The
    // exception is a lone sample, which stays one even at three times the rate. An empty frame
    // converts to an empty frame and is no error.
    const Case cases[] = {{320, 16000, 24000, 480},
                          {3, 48000, 16000, 1},
                          {1, 16000, 48000, 1},
                          {0, 16000, 48000, 0},
                          {960, 48000, 16000, 320}};
    for (const auto& c : cases) {
        std::vector<float> samples(c.in);
        for (std::size_t i = 0; i < c.in; ++i) samples[i] = static_cast<float>(i) / 1000.0f;
        auto out = frame(samples, c.from, 1).convert(c.to, 1);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->samples.size(), c.out) << c.in << " " << c.from << "->" << c.to;
        EXPECT_EQ(out->sample_rate, c.to);
        // An empty result has no first sample to index.
        if (c.in > 0) {
            EXPECT_EQ(out->samples[0], samples[0]);
        }
    }
}

TEST(AudioFrameConvert, InterpolatesLinearly) {
    // Doubling the rate moves half an input sample per output, so the positions are 0, 0.5, 1 and
    // 1.5. The second lies midway between 0 and 1, and the fourth has no right-hand neighbour.
    auto out = frame({0.0f, 1.0f}, 8000, 1).convert(16000, 1);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->samples.size(), 4u);
    EXPECT_FLOAT_EQ(out->samples[1], 0.5f);
    EXPECT_FLOAT_EQ(out->samples[3], 1.0f);  // the last frame holds, never reads past the end
}

TEST(AudioFrameConvert, MarkerIsCopied) {
    auto in = frame({0.0f}, 16000, 1);
    in.marker = 42;
    EXPECT_EQ(in.convert(8000, 1)->marker, std::optional<std::uint64_t>(42));
}

TEST(AudioFrameConvert, FailuresInOrder) {
    struct Case {
        AudioFrame in;
        std::uint16_t target_channels;
        std::string text;
    };
    // The second case breaks two rules at once and pins the order: a zero rate is told before zero
    // channels. Zero source channels must be caught before the alignment test, which could not
    // divide by them. In the first case 5 samples leave a remainder of 1 over 2 channels. A zero
    // target gives the same text as a zero source.
    const Case cases[] = {
        {frame({0, 0, 0, 0, 0}, 16000, 2), 1, "invalid audio format: sample count must be aligned to channel count"},
        {frame({0}, 0, 0), 1, "invalid audio format: sample_rate must be greater than zero"},
        {frame({0}, 16000, 0), 1, "invalid audio format: channels must be greater than zero"},
        {frame({0, 0}, 16000, 1), 0, "invalid audio format: channels must be greater than zero"},
    };
    for (const auto& c : cases) {
        auto out = c.in.convert(16000, c.target_channels);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().display(), c.text);
    }
}

TEST(PipelineError, DisplayTexts) {
    // Some kinds have a fixed text, some put a prefix before their detail, and other() shows its
    // detail bare.
    const std::pair<PipelineError, std::string> cases[] = {
        {PipelineError::shut_down(), "pipeline is shut down"},
        {PipelineError::unsupported_command("dictation pipeline"),
         "unsupported command for pipeline: dictation pipeline"},
        {PipelineError::invalid_state("no active dictation pipeline turn"),
         "invalid pipeline state: no active dictation pipeline turn"},
        {PipelineError::command_channel_closed(), "pipeline command channel closed"},
        {PipelineError::command_channel_full(), "pipeline command channel full"},
        {PipelineError::join_failed("boom"), "pipeline runner join failed: boom"},
        {PipelineError::other("pipeline event channel closed"), "pipeline event channel closed"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
