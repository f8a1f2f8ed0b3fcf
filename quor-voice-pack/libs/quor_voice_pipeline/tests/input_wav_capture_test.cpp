/*
 * Pushes float frames through a capture object into WAV files in a temporary directory, then reads
 * the files back with libsndfile to check samples, header, permissions and refusals. A file can be
 * read back only once its capture has been finalized, so those tests either call finalize or let
 * the capture go out of scope first. Input that cannot be recorded shows up as disabled(), not as
 * an exception.
 */
#include <gtest/gtest.h>

#include <sndfile.h>

#include <fstream>

#include "platform/testing/fakes.hpp"
#include "quor_voice_pipeline/input_wav_capture.hpp"
#include "test_support.hpp"

namespace {
using namespace quor::pipeline;
using namespace quor::pipeline::testing;

struct WavContents {
    int rate = 0, channels = 0, format = 0;
    std::vector<short> samples;
};

WavContents read_wav(const std::filesystem::path& path) {
    // libsndfile expects the format field to be zero when it opens a file for reading, hence the
    // zero-initialised struct.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    WavContents out;
    // An ASSERT macro cannot be used in a function that returns a value, so the null handle is
    // caught here and the caller gets an empty result with rate 0.
    if (file == nullptr) return out;
    out.rate = info.samplerate;
    out.channels = info.channels;
    out.format = info.format;
    // A frame holds one sample per channel, while sf_read_short counts single samples: 10 frames
    // of 3 channels need 30 slots.
    out.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_short(file, out.samples.data(), static_cast<sf_count_t>(out.samples.size()));
    sf_close(file);
    return out;
}

TEST(InputWavCapture, ConvertsByScalingClampingAndTruncating) {
    orvane::platform::fakes::TempDir dir;
    const auto path = dir.path() / "missing" / "dir" / "capture.wav";
    {
        InputWavCapture capture(path);
        capture.write_frame(frame({1.5f, -1.5f, 0.5f, 0.0f}, 16000, 1));
        capture.write_frame(frame({-0.5f}, 16000, 1));
        EXPECT_EQ(capture.samples_written(), 5u);
    }  // dropping finalizes
    auto wav = read_wav(path);
    EXPECT_EQ(wav.rate, 16000);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The scale is 32767 and the fraction is cut towards zero: 0.5 gives 16383.5 and so 16383, and
    // -0.5 gives -16383, not -16384. Clamping follows scaling, which is why -1.5 reaches -32768.
    EXPECT_EQ(wav.samples, (std::vector<short>{32767, -32768, 16383, 0, -16383}));
}

// Recorded speech is private to its owner, whether the file is new or was there before.
TEST(InputWavCapture, TheFileIsTheOwnersAlone) {
    orvane::platform::fakes::TempDir dir;
    const auto fresh = dir.path() / "fresh.wav", existing = dir.path() / "existing.wav";
    std::ofstream(existing) << "old";
    // Restrictive creation flags have no effect on a file that already exists, so this case passes
    // only if its mode is changed as well.
    std::filesystem::permissions(existing, std::filesystem::perms::all);
    for (const auto& path : {fresh, existing}) {
        {
            InputWavCapture capture(path);
            capture.write_frame(frame({0.25f, -0.25f}, 16000, 1));
        }
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << path;
        EXPECT_EQ(read_wav(path).samples.size(), 2u) << path;
    }
}

TEST(InputWavCapture, FormatChangeDisablesAndKeepsEarlierAudio) {
    orvane::platform::fakes::TempDir dir;
    const auto path = dir.path() / "capture.wav";
    InputWavCapture capture(path);
    capture.write_frame(frame(std::vector<float>(160, 0.25f), 16000, 1));
    capture.write_frame(frame(std::vector<float>(480, 0.25f), 48000, 1));
    EXPECT_TRUE(capture.disabled());
    capture.write_frame(frame(std::vector<float>(160, 0.25f), 16000, 1));  // ignored once disabled
    capture.finalize();
    capture.finalize();
    auto wav = read_wav(path);
    EXPECT_EQ(wav.rate, 16000);
    // Neither the 48 kHz frame nor the later 16 kHz one was added, although the latter matches the
    // file's format again.
    EXPECT_EQ(wav.samples.size(), 160u);
}

TEST(InputWavCapture, InvalidFramesDisableButEmptyFramesAreIgnored) {
    orvane::platform::fakes::TempDir dir;
    InputWavCapture ignores(dir.path() / "a.wav");
    // Rate and channel count are invalid too, so emptiness has to be tested before the format.
    ignores.write_frame(frame({}, 0, 0));
    EXPECT_FALSE(ignores.disabled());
    ignores.finalize();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.wav"));  // never received a frame

    InputWavCapture odd(dir.path() / "b.wav");
    // Three samples cannot be divided between two channels.
    odd.write_frame(frame({0.1f, 0.2f, 0.3f}, 16000, 2));
    EXPECT_TRUE(odd.disabled());
    InputWavCapture zero(dir.path() / "c.wav");
    zero.write_frame(frame({0.1f}, 0, 1));
    EXPECT_TRUE(zero.disabled());
}

TEST(InputWavCapture, ManyChannelsUseTheExtensibleHeader) {
    orvane::platform::fakes::TempDir dir;
    {
        InputWavCapture capture(dir.path() / "x.wav");
        capture.write_frame(frame(std::vector<float>(30, 0.1f), 16000, 3));
    }
    auto wav = read_wav(dir.path() / "x.wav");
    EXPECT_EQ(wav.channels, 3);
    // The format value also carries the sample encoding, so it is masked down to the container
    // type.
    EXPECT_EQ(wav.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX);
}

TEST(InputWavCapture, UnwritablePathDisables) {
    orvane::platform::fakes::TempDir dir;
    const auto blocker = dir.path() / "file";
    { std::ofstream(blocker) << "x"; }
    InputWavCapture capture(blocker / "capture.wav");  // the parent is a file
    capture.write_frame(frame({0.1f}, 16000, 1));
    EXPECT_TRUE(capture.disabled());
}

}  // namespace
