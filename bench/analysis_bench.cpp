// Cost of analysing the playback signal: FFT, mel features and mouth-shape weights for one
// 512-sample block at 24 kHz (about 21 ms of audio), reported also per 10 ms of audio.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "quor_audio/analysis.hpp"

namespace {

void BM_AnalyseBlock(benchmark::State& state) {
    quor::audio::AudioAnalyzer analyzer({});
    quor::audio::VisemeAnalyzer visemes(0.6f);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> block(512);
    for (float& x : block) x = uniform(random);
    for (auto _ : state) {
        auto frame = analyzer.process(block);
        benchmark::DoNotOptimize(visemes.update(*frame));
    }
    // Seconds of audio analysed per second of CPU: 512 samples at 24 kHz per iteration.
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 512.0 / 24000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyseBlock);

}  // namespace
