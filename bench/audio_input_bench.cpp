// Cost of the capture chain for one second of 48 kHz stereo input: sample conversion, downmix and
// resampling to 16 kHz mono, noise suppression and the low-voice gain, then gain with a soft clip.
// The "x_realtime" counter is how many seconds of audio one second of one core processes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "quor_audio/input_processing.hpp"
#include "quor_audio/microphone.hpp"

namespace {

constexpr int kDeviceRate = 48000;
constexpr int kBlockFrames = 480;  // 10 ms device periods
constexpr int kBlocksPerSecond = kDeviceRate / kBlockFrames;

// One second of a speech-like signal as a 16-bit stereo device would deliver it.
std::vector<std::int16_t> one_second_s16() {
    std::vector<std::int16_t> out(static_cast<std::size_t>(kDeviceRate) * 2);
    std::uint32_t seed = 7;
    for (int i = 0; i < kDeviceRate; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
        const double voice = 0.2 * std::sin(i * 0.03) * (0.5 + 0.5 * std::sin(i * 0.0005));
        const auto v = static_cast<std::int16_t>((voice + noise) * 32767.0);
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

void report(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CaptureChainPerSecond(benchmark::State& state) {
    const bool noise_suppression = state.range(0) != 0;
    const bool low_voice = state.range(1) != 0;
    const auto input = one_second_s16();
    quor::audio::CaptureResampler resampler(kDeviceRate, 16000, 2);
    auto processor = quor::audio::InputProcessor::create(16000, noise_suppression, low_voice);
    const float gain = quor::audio::InputGain::from_db(6.0f)->factor;
    std::vector<float> block(kBlockFrames * 2);
    std::vector<float> mono;
    for (auto _ : state) {
        for (int b = 0; b < kBlocksPerSecond; ++b) {
            const std::int16_t* src = input.data() + static_cast<std::size_t>(b) * kBlockFrames * 2;
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(src[i]) / 32768.0f;
            resampler.process(block, mono);
            auto processed = processor->process(mono);
            quor::audio::apply_gain_soft_clip(gain, processed);
            benchmark::DoNotOptimize(processed.data());
        }
    }
    report(state);
}
BENCHMARK(BM_CaptureChainPerSecond)
    ->ArgNames({"ns", "low_voice"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_DownmixResamplePerSecond(benchmark::State& state) {
    const auto input = one_second_s16();
    std::vector<float> block(input.size());
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(input[i]) / 32768.0f;
    quor::audio::CaptureResampler resampler(kDeviceRate, 16000, 2);
    std::vector<float> mono;
    for (auto _ : state) {
        for (int b = 0; b < kBlocksPerSecond; ++b) {
            resampler.process(
                std::span<const float>(block).subspan(static_cast<std::size_t>(b) * kBlockFrames * 2, kBlockFrames * 2),
                mono);
            benchmark::DoNotOptimize(mono.data());
        }
    }
    report(state);
}
BENCHMARK(BM_DownmixResamplePerSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
