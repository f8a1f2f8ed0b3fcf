// The keyboard's frame decoder: IMA ADPCM against an independent decoder, the frame checks, and
// the resampler and blocks carried across frames and reset per capture generation.
#include "orvane_keyboard/adpcm.hpp"

#include <gtest/gtest.h>

#include "mic_test_support.hpp"

namespace orvane::keyboard {
namespace {

// Builds the 123-byte frame layout the tests rely on: 120 bytes of codes, the predictor low byte
// first, then the step index. The predictor goes through uint16_t so that a negative value splits
// by its bit pattern, with no sign extension in the shift.
std::vector<std::uint8_t> adpcm_frame(std::uint8_t fill, std::int16_t predictor, std::uint8_t step_index) {
    std::vector<std::uint8_t> frame(120, fill);
    frame.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(predictor) & 0xff));
    frame.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(predictor) >> 8));
    frame.push_back(step_index);
    return frame;
}

TEST(ImaAdpcm, MatchesAudioopSampleForSampleOnSpeechAndRandomCodes) {
    const auto dir = std::filesystem::temp_directory_path() / ("orvane-adpcm-" + std::to_string(::getpid()));
    const auto speech = mic_testing::make_speech_frames(dir, 40);
    // Removed before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the directory behind.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(speech) << "espeak-ng, sox or /usr/bin/python3's audioop failed";
    ASSERT_GT(speech->frames.size(), 100u);
    for (std::size_t k = 0; k < speech->frames.size(); ++k) {
        const auto& frame = speech->frames[k];
        // Each frame carries its own start state in its last three bytes, so frames decode
        // independently here and a mismatch can't spread from one to the next.
        ImaAdpcmState state{static_cast<std::int16_t>(frame[120] | (frame[121] << 8)), frame[122]};
        const auto samples = ima_adpcm_decode(state, std::span(frame).first(120));
        ASSERT_EQ(samples, speech->reference[k]) << "frame " << k;
    }
}

TEST(ImaAdpcm, WorkedValuesAndClamps) {
    // Each byte holds two codes, so a row yields twice as many samples as bytes. 0x70 shows the
    // nibble order: low nibble first would give 0, 11 and end at index 8 instead of 11, 13 and 7.
    // The zero row also holds the index at 0 where a code of 0 would lower it to -1.
    struct Row {
        std::string_view name;
        std::vector<std::uint8_t> bytes;
        ImaAdpcmState start;
        std::vector<std::int16_t> first;  // the first samples
        std::uint8_t final_index;
    };
    const Row rows[] = {
        // 7 adds 0 + 7 + 3 + 1 and moves the index to 8; then 0 adds 16 >> 3.
        {"high nibble first", {0x70}, {0, 0}, {11, 13}, 7},
        {"zeros stay zero", {0x00, 0x00}, {0, 0}, {0, 0, 0, 0}, 0},
        {"top clamp", {0x77, 0x77}, {32767, 88}, {32767, 32767, 32767, 32767}, 88},
        {"bottom clamp", {0xff, 0xff}, {-32768, 88}, {-32768, -32768, -32768, -32768}, 88},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy, since the decoder advances the state it is given and the rows are const.
        auto state = row.start;
        const auto samples = ima_adpcm_decode(state, row.bytes);
        // Has to stop the test on a mismatch: the iterator arithmetic below would run past the end
        // of a shorter result.
        ASSERT_EQ(samples.size(), row.bytes.size() * 2);
        EXPECT_EQ(std::vector(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(row.first.size())),
                  row.first);
        EXPECT_EQ(state.step_index, row.final_index);
    }
}

TEST(Rx83154Frame, RefusesOtherLengthsAndStepIndicesWithoutTouchingTheDecoder) {
    struct Row {
        std::vector<std::uint8_t> frame;
        std::optional<Rx83154PacketError> error;
        std::string_view text;
    };
    auto long_frame = adpcm_frame(0x11, 0, 0);
    long_frame.push_back(0);
    auto short_frame = adpcm_frame(0x11, 0, 0);
    short_frame.pop_back();
    // The lengths sit one byte either side of 123, plus empty input. Index 88 is the last valid
    // step, so its row carries no error and must decode.
    const Row rows[] = {
        {short_frame, Rx83154PacketError::wrong_length(122), "RX83154 packet length is 122; expected 123 bytes"},
        {long_frame, Rx83154PacketError::wrong_length(124), "RX83154 packet length is 124; expected 123 bytes"},
        {{}, Rx83154PacketError::wrong_length(0), "RX83154 packet length is 0; expected 123 bytes"},
        {adpcm_frame(0x11, 0, 89), Rx83154PacketError::step_index(89),
         "RX83154 IMA ADPCM step index 89 is outside 0..=88"},
        {adpcm_frame(0x11, 0, 255), Rx83154PacketError::step_index(255),
         "RX83154 IMA ADPCM step index 255 is outside 0..=88"},
        {adpcm_frame(0x11, 0, 88), std::nullopt, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        Rx83154PcmDecoder decoder(16000);
        // A valid frame first leaves 245 samples pending and a fractional position, so a refused
        // frame that cleared or advanced the decoder would show up in the comparison below.
        ASSERT_TRUE(decode_rx83154_packet(decoder, adpcm_frame(0x12, 100, 10)));
        const auto pending = decoder.pending_len();
        const auto position = decoder.position();
        const auto result = decode_rx83154_packet(decoder, row.frame);
        // The accepted row ends here, as it has no error to dereference.
        if (!row.error) {
            EXPECT_TRUE(result);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), *row.error);
        EXPECT_EQ(result.error().text(), row.text);
        EXPECT_EQ(decoder.pending_len(), pending);
        EXPECT_EQ(decoder.position(), position);
    }
}

TEST(Rx83154PcmDecoder, ResamplesAcrossFramesInto30MsBlocks) {
    Rx83154PcmDecoder decoder(16000);
    // 15625 / 16000 is 125/128, exact in binary, so this step and the positions built from it can
    // be compared with plain equality.
    EXPECT_EQ(decoder.step(), 0.9765625);
    EXPECT_EQ(decoder.block_len(), 480u);

    auto first = decode_rx83154_packet(decoder, adpcm_frame(0x70, 0, 0));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());
    // 240 input samples give 245 outputs: 245 * 0.9765625 = 239.2578125, and that position needs
    // the sample after 239, which is not there yet. Sample 239 stays as input and the fraction
    // becomes the new position.
    EXPECT_EQ(decoder.pending_len(), 245u);
    EXPECT_EQ(decoder.input_len(), 1u);
    EXPECT_EQ(decoder.position(), 0.2578125);

    auto second = decode_rx83154_packet(decoder, adpcm_frame(0x70, 0, 0));
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ(second->front().size(), 480u);
    // The second frame adds 246 outputs, so 245 + 246 = 491, less one block of 480, leaves 11.
    EXPECT_EQ(decoder.pending_len(), 11u);
    EXPECT_EQ(decoder.input_len(), 1u);
    EXPECT_EQ(decoder.position(), 0.4921875);
    // The block's first samples are the frame's first decoded samples (position 0 and ~0.98).
    EXPECT_FLOAT_EQ(second->front()[0], 11.0f / 32768.0f);
}

TEST(Rx83154PcmDecoder, StepAndBlockLengthPerRate) {
    struct Row {
        std::uint32_t rate;
        double step;
        std::size_t block_len;
    };
    // Step is 15625 / rate and the block is 30 ms of output. Fractions go up here: 468.75 becomes
    // 469, and 0.3 at 10 Hz becomes 1, so a block is never empty.
    const Row rows[] = {{16000, 0.9765625, 480},
                        {8000, 1.953125, 240},
                        {48000, 15625.0 / 48000, 1440},
                        {10, 1562.5, 1},
                        {15625, 1.0, 469}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        Rx83154PcmDecoder decoder(row.rate);
        EXPECT_DOUBLE_EQ(decoder.step(), row.step);
        EXPECT_EQ(decoder.block_len(), row.block_len);
    }
    // At 8000 Hz the position runs past the input: the excess is carried, the input emptied.
    Rx83154PcmDecoder slow(8000);
    ASSERT_TRUE(decode_rx83154_packet(slow, adpcm_frame(0x70, 0, 0)));
    // 122 steps reach 238.28, still inside the 240 samples; the 123rd reaches 240.234375, so
    // 0.234375 is carried into the next frame.
    EXPECT_EQ(slow.pending_len(), 123u);
    EXPECT_EQ(slow.input_len(), 0u);
    EXPECT_DOUBLE_EQ(slow.position(), 123 * 1.953125 - 240);
}

// push_packet answers on two levels: the outer result is empty when no capture is open, and the
// inner one holds either the blocks or the frame's error.
TEST(Rx83154PcmDecoder, PushPacketDecodesOnlyForAnOpenCaptureAndResetsPerGeneration) {
    Rx83154PcmDecoder decoder(16000);
    std::atomic<bool> forwarding{false};
    std::atomic<std::uint64_t> generation{1};
    std::uint64_t last_generation = 0;
    const auto frame = adpcm_frame(0x70, 0, 0);

    EXPECT_FALSE(decoder.push_packet(frame, forwarding, generation, last_generation, 16000));
    forwarding = true;
    // Generation 0 counts as no capture even while forwarding is on.
    generation = 0;
    EXPECT_FALSE(decoder.push_packet(frame, forwarding, generation, last_generation, 16000));
    EXPECT_EQ(decoder.pending_len(), 0u);

    generation = 1;
    auto one = decoder.push_packet(frame, forwarding, generation, last_generation, 16000);
    ASSERT_TRUE(one && *one);
    EXPECT_EQ(last_generation, 1u);
    EXPECT_EQ(decoder.pending_len(), 245u);

    // A new generation starts empty: the old generation's 245 samples never reach a block.
    generation = 2;
    auto two = decoder.push_packet(frame, forwarding, generation, last_generation, 16000);
    ASSERT_TRUE(two && *two);
    EXPECT_TRUE((*two)->empty());
    EXPECT_EQ(last_generation, 2u);
    // Had the first generation's state been kept, this frame would have completed a block and left
    // 11 pending.
    EXPECT_EQ(decoder.pending_len(), 245u);

    // With the capture open, a bad step index gives a present outer result holding an error, which
    // keeps a refused frame distinct from one skipped because nothing is capturing.
    auto refused = decoder.push_packet(adpcm_frame(0, 0, 89), forwarding, generation, last_generation, 16000);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
}

}  // namespace
}  // namespace orvane::keyboard
