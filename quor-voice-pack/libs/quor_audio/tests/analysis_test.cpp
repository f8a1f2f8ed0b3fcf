/*
 * Checks the analysis chain from window and mel filters through whole frames to viseme weights.
 * Expected values are worked out by hand, or computed by a Python script that gets the same
 * samples on its standard input. The analyzers keep smoothing state between calls, so several
 * tests first feed a known frame and then measure how the next ones move away from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>

#include "platform/process.hpp"
#include "quor_audio/analysis.hpp"

namespace {
using namespace quor::audio;

constexpr float kAnalysisRate = 24000.0f;

// With the default 512 samples, 468.75 Hz is exactly ten cycles (10 * 24000 / 512), so the tone
// sits on the centre of FFT bin 10.
std::vector<float> sine(float frequency, float amplitude, std::size_t n = 512) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] =
            amplitude * std::sin(2.0f * std::numbers::pi_v<float> * frequency * static_cast<float>(i) / kAnalysisRate);
    }
    return out;
}

TEST(HammingWindow, CheckValues) {
    const auto w = hamming_window(512);
    // The ends are 0.54 - 0.46 = 0.08. The window is symmetric about 255.5, so samples 255 and 256
    // share the top value and neither quite reaches 1.
    EXPECT_NEAR(w[0], 0.08f, 1e-6);
    EXPECT_NEAR(w[511], 0.08f, 1e-6);
    EXPECT_NEAR(w[255], 0.99999f, 1e-5);
    EXPECT_NEAR(w[256], 0.99999f, 1e-5);
}

TEST(HammingWindowDeathTest, LengthMismatchIsABrokenInvariant) {
    std::vector<float> signal(4), window(5);
    EXPECT_DEATH(apply_window(signal, window), "signal and window length mismatch");
    // The plan wants 8 samples and the signal has 4, so the second death comes from the FFT check
    // and not from the window check.
    FftPlan plan(8);
    EXPECT_DEATH(fft_magnitudes(plan, signal), "signal length must equal FFT size");
}

TEST(MelFilterbank, CheckValuesAt24kHz) {
    // With 40 bands there are 42 edge points, evenly spaced in mel from 0 to 12000 Hz. The first
    // three fall at about bins 0, 1.094 and 2.268, so bin 1 weighs 1 / 1.094 = 0.9142 and bin 2
    // weighs 0.268 / 1.174 = 0.2281.
    MelFilterbank mel(40, 512, kAnalysisRate, 0.0f, kAnalysisRate * 0.5f);
    const auto& filters = mel.filters();
    ASSERT_EQ(filters.size(), 40u);
    ASSERT_EQ(filters[0].size(), 2u);
    EXPECT_EQ(filters[0][0].first, 1u);
    EXPECT_NEAR(filters[0][0].second, 0.9142f, 1e-4);
    EXPECT_EQ(filters[0][1].first, 2u);
    EXPECT_NEAR(filters[0][1].second, 0.2281f, 1e-4);
    EXPECT_EQ(filters[39].front().first, 221u);
    EXPECT_EQ(filters[39].back().first, 255u);
    for (const auto& filter : filters) {
        for (const auto& [bin, weight] : filter) {
            // The last triangle comes down to zero exactly at bin 256, and a filter lists only
            // bins with a positive weight.
            EXPECT_NE(bin, 256u) << "the Nyquist bin never carries weight";
            EXPECT_GT(weight, 0.0f);
        }
    }
}

TEST(AudioAnalyzer, SilenceGivesTheFloorValues) {
    AudioAnalyzer analyzer({});
    auto frame = analyzer.process(std::vector<float>(512, 0.0f));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->spectrum.size(), 257u);
    EXPECT_EQ(frame->rms, 0.0f);
    for (float m : frame->spectrum) EXPECT_EQ(m, 0.0f);
    // The mel energy has 1e-10 added before the logarithm, and ln(1e-10) is -23.02585.
    for (float v : frame->log_mel) EXPECT_NEAR(v, -23.02585f, 1e-4);
    // The first coefficient is the plain sum over the bands, 40 * -23.02585 = -921.034. Equal
    // bands cancel out in the higher coefficients.
    EXPECT_NEAR(frame->mfcc[0], -921.034f, 0.01);
    for (std::size_t j = 1; j < frame->mfcc.size(); ++j) EXPECT_NEAR(frame->mfcc[j], 0.0f, 1e-3);
    EXPECT_EQ(frame->bands, (std::array<float, 3>{0, 0, 0}));
}

TEST(AudioAnalyzer, SineAtBinTenLandsInTheMidBand) {
    AudioAnalyzer analyzer({});
    auto frame = analyzer.process(sine(468.75f, 1.0f));
    ASSERT_TRUE(frame);
    // This is the rms of the block before windowing; the Hamming window would bring it down to
    // about 0.45.
    EXPECT_NEAR(frame->rms, std::sqrt(0.5f), 1e-3);
    const auto peak = std::max_element(frame->spectrum.begin(), frame->spectrum.end());
    EXPECT_EQ(peak - frame->spectrum.begin(), 10);
    EXPECT_GT(frame->bands[1], 10.0f * frame->bands[0]);
    EXPECT_GT(frame->bands[1], 10.0f * frame->bands[2]);
    // The loudest mel band is one whose triangle covers bin 10.
    MelFilterbank mel(40, 512, kAnalysisRate, 0.0f, kAnalysisRate * 0.5f);
    const auto loudest = std::max_element(frame->log_mel.begin(), frame->log_mel.end()) - frame->log_mel.begin();
    bool covers = false;
    // Neighbouring triangles overlap, so bin 10 may feed two bands; the test accepts either one as
    // the loudest.
    for (const auto& [bin, weight] : mel.filters()[loudest]) covers |= bin == 10;
    EXPECT_TRUE(covers) << loudest;
}

TEST(AudioAnalyzer, WrongLengthIsRefusedAndSmoothingContinues) {
    AudioAnalyzer analyzer({});
    const auto loud = sine(468.75f, 1.0f);
    auto first = analyzer.process(loud);
    ASSERT_TRUE(first);
    // One sample too few and one too many: the length must match exactly, with no padding or
    // cutting.
    for (std::size_t bad : {511u, 513u}) {
        auto refused = analyzer.process(std::vector<float>(bad, 0.5f));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "frame size mismatch: expected 512, got " + std::to_string(bad));
    }
    // Silence after the refused blocks is smoothed against the last good frame: 0.7 of it.
    auto quiet = analyzer.process(std::vector<float>(512, 0.0f));
    ASSERT_TRUE(quiet);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(quiet->bands[i], 0.7f * first->bands[i], 1e-4);
}

// The first frame an analyzer sees is not smoothed, so silence puts the level at 0 and the fresh
// reference gives the raw level at once. Each later frame closes 30% of the gap: 0.7 of raw is
// left after one frame, 0.49 after two and about 0.17 after five.
TEST(AudioAnalyzer, ConstantInputApproachesRawLevelsGeometrically) {
    AudioAnalyzer analyzer({});
    (void)analyzer.process(std::vector<float>(512, 0.0f));
    const auto tone = sine(468.75f, 0.5f);
    AudioAnalyzer reference({});
    const float raw = reference.process(tone)->bands[1];
    float gap = raw;
    for (int i = 0; i < 5; ++i) {
        const float level = analyzer.process(tone)->bands[1];
        EXPECT_NEAR(raw - level, 0.7f * gap, 1e-3f * raw);
        gap = raw - level;
    }
}

// An independent implementation in numpy of the same features, on the same input.
TEST(AudioAnalyzer, MatchesNumpyOnNoise) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> block(512);
    for (float& x : block) x = uniform(random);
    AudioAnalyzer analyzer({});
    auto frame = analyzer.process(block);
    ASSERT_TRUE(frame);

    std::ostringstream input;
    // Nine significant digits bring a float back exactly, so Python works on the same samples.
    input.precision(9);
    for (float x : block) input << x << '\n';
    const std::string script = R"(
import sys, numpy as np
x = np.array([float(v) for v in sys.stdin.read().split()], dtype=np.float64)
N, sr, nm = 512, 24000.0, 40
w = np.cos(np.arange(N) * 2 * np.pi / (N - 1)) * -0.46 + 0.54
spec = np.abs(np.fft.rfft(x * w))
power = spec ** 2 / N
mel = lambda f: 2595 * np.log10(1 + f / 700)
pts = np.linspace(mel(0), mel(sr / 2), nm + 2)
p = 700 * (10 ** (pts / 2595) - 1) * N / sr
logmel = []
for k in range(nm):
    l, c, r = p[k], p[k + 1], p[k + 2]
    s = 0.0
    for b in range(max(0, int(np.ceil(l))), min(int(np.floor(r)), N // 2) + 1):
        wgt = (b - l) / (c - l) if b < c else (r - b) / (r - c)
        if wgt > 0: s += wgt * power[b]
    logmel.append(np.log(s + 1e-10))
print(' '.join(repr(float(v)) for v in spec))
print(' '.join(repr(float(v)) for v in logmel))
)";
    auto spawner = orvane::platform::make_process_spawner();
    auto outcome = spawner->run({.program = "/usr/bin/python3", .args = {"-c", script}, .stdin_text = input.str()});
    ASSERT_TRUE(outcome) << outcome.error().message();
    ASSERT_EQ(outcome->exit_code, 0) << outcome->stderr_text;
    std::istringstream lines(outcome->stdout_text);
    std::string line;
    // The script prints two lines, the spectrum first and the log-mel values second, and they have
    // to be read in that order.
    std::getline(lines, line);
    std::istringstream spectrum(line);
    for (float ours : frame->spectrum) {
        double theirs;
        ASSERT_TRUE(spectrum >> theirs);
        // The relative part allows for float rounding in large magnitudes, the fixed part for bins
        // near zero.
        EXPECT_NEAR(ours, theirs, 1e-3 + 1e-4 * std::abs(theirs));
    }
    std::getline(lines, line);
    std::istringstream log_mel(line);
    for (float ours : frame->log_mel) {
        double theirs;
        ASSERT_TRUE(log_mel >> theirs);
        EXPECT_NEAR(ours, theirs, 1e-3);
    }
}

// Builds 40 bands split 13, 13 and 14, the same split the viseme analyzer makes, so each value of
// thirds becomes the mean energy of one part. An rms of 0.2 gives 10 * 0.2 = 2, which clamps to a
// fully open mouth.
AnalysisFrame loud_frame(std::array<float, 3> thirds) {
    AnalysisFrame frame;
    frame.rms = 0.2f;
    for (std::size_t i = 0; i < 40; ++i) {
        const float energy = i < 13 ? thirds[0] : i < 26 ? thirds[1] : thirds[2];
        frame.log_mel.push_back(std::log(energy));
    }
    return frame;
}

TEST(VisemeAnalyzer, TargetsForTheEdgeCases) {
    // Equal thirds give 2 / 3 for the first three weights and 1.5 / 3 = 0.5 for the last. With all
    // the energy in the low third, 2 and 1.5 both clamp to 1.
    const std::pair<std::array<float, 3>, VisemeWeights> cases[] = {
        {{1.0f, 1.0f, 1.0f}, {0.6667f, 0.6667f, 0.6667f, 0.5f}},
        {{1.0f, 1e-9f, 1e-9f}, {1.0f, 0.0f, 0.0f, 1.0f}},
    };
    for (const auto& [thirds, target] : cases) {
        VisemeAnalyzer analyzer(0.0f);  // no smoothing: the result is the target
        const auto weights = analyzer.update(loud_frame(thirds));
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(weights[i], target[i], 1e-3) << i;
    }
}

TEST(VisemeAnalyzer, SilenceDecaysBySmoothingAndEmptyFramesChangeNothing) {
    AnalysisFrame open = loud_frame({1.0f, 1e-9f, 1e-9f});
    // Drive to (1, 0, 0, 1) with a fully open mouth, then two silent frames.
    VisemeAnalyzer decay(0.6f);
    // The distance to the target shrinks by 0.6 each time, so after 60 updates nothing measurable
    // is left.
    for (int i = 0; i < 60; ++i) decay.update(open);
    AnalysisFrame silent = open;
    // Zero rms alone makes every target zero, although the mel bands stay loud. Two frames then
    // leave 0.6 * 0.6 = 0.36.
    silent.rms = 0.0f;
    decay.update(silent);
    const auto after_two = decay.update(silent);
    EXPECT_NEAR(after_two[0], 0.36f, 1e-3);
    EXPECT_NEAR(after_two[3], 0.36f, 1e-3);

    const auto before = decay.previous();
    EXPECT_EQ(decay.update(AnalysisFrame{}), (VisemeWeights{0, 0, 0, 0}));
    EXPECT_EQ(decay.previous(), before);
}

}  // namespace
