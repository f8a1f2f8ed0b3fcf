/*
 * Groups FFT bins into frequency bands in two ways: overlapping triangular filters spaced evenly
 * on the mel scale, and three fixed bands given as RMS levels. The filterbank is worked out once
 * as sparse bin and weight pairs, so each block costs only the weighted sums. Both convert Hz to
 * bins as hz * fft_size / sample_rate, so the spectrum passed in must come from the same size and
 * rate.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_audio/analysis.hpp"

namespace quor::audio {
namespace {

float hz_to_mel(float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); }
float mel_to_hz(float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); }

// Float to bin index: halves away from zero; negative or NaN gives 0, too large the largest size.
std::size_t to_index(float value) {
    // Written as a negated test so that NaN, which fails every comparison, also ends up here. The
    // final cast drops the fraction, so callers apply ceil, floor or round first.
    if (!(value > 0.0f)) return 0;
    if (value >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(value);
}

}  // namespace

MelFilterbank::MelFilterbank(std::size_t n_mels, std::size_t fft_size, float sample_rate, float f_min, float f_max)
    : filters_(n_mels), n_mels_(n_mels) {
    const float mel_min = hz_to_mel(f_min);
    const float mel_max = hz_to_mel(f_max);
    // Filter k spans edges k to k + 2 with its peak at k + 1, so n_mels filters need n_mels + 2
    // edges and neighbours overlap. Edges stay fractional instead of snapping to whole bins.
    std::vector<float> bins(n_mels + 2);
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const float mel = (static_cast<float>(i) * (mel_max - mel_min)) / static_cast<float>(n_mels + 1) + mel_min;
        bins[i] = mel_to_hz(mel) * static_cast<float>(fft_size) / sample_rate;
    }
    const std::size_t nyquist = fft_size / 2;
    for (std::size_t k = 0; k < n_mels; ++k) {
        const float left = bins[k], centre = bins[k + 1], right = bins[k + 2];
        const std::size_t first = to_index(std::ceil(left));
        const std::size_t last = std::min(to_index(std::floor(right)), nyquist);
        // With edges 10, 12 and 15, bin 11 weighs 0.5, bin 12 weighs 1 and bin 13 about 0.67,
        // while bins 10 and 15 weigh 0 and are not stored. A filter narrower than the bin spacing
        // may hold no bin at all.
        for (std::size_t b = first; b <= last; ++b) {
            const float bin = static_cast<float>(b);
            float weight;
            if (bin < centre) {
                if (!(left < centre)) continue;
                weight = (bin - left) / (centre - left);
            } else {
                if (!(centre < right)) continue;
                weight = (right - bin) / (right - centre);
            }
            if (weight > 0.0f) filters_[k].emplace_back(b, weight);
        }
    }
}

std::vector<float> MelFilterbank::log_energies(std::span<const float> power) const {
    std::vector<float> energies(n_mels_);
    for (std::size_t k = 0; k < n_mels_; ++k) {
        float sum = 0.0f;
        for (const auto& [bin, weight] : filters_[k]) {
            if (bin < power.size()) sum += weight * power[bin];
        }
        // The small offset keeps the logarithm finite: an empty filter or silence gives about -23.
        energies[k] = std::log(sum + 1e-10f);
    }
    return energies;
}

std::array<float, 3> band_levels(std::span<const float> spectrum, std::size_t fft_size, float sample_rate) {
    static constexpr std::array<std::pair<float, float>, 3> kBands{
        {{20.0f, 300.0f}, {300.0f, 2000.0f}, {2000.0f, 8000.0f}}};
    const std::size_t half = fft_size / 2;
    const float n = static_cast<float>(fft_size);
    std::array<float, 3> levels{};
    for (std::size_t i = 0; i < kBands.size(); ++i) {
        const auto [lo, hi] = kBands[i];
        // The end bin is exclusive, so adjoining bands share no bin. At 48000 Hz with 1024 points
        // the bands cover bins 0-5, 6-42 and 43-170. A band that rounds to no bins keeps level 0.
        const std::size_t start = std::min(half, to_index(std::round(lo * n / sample_rate)));
        const std::size_t end = std::min({half, to_index(std::round(hi * n / sample_rate)), spectrum.size()});
        if (end <= start) continue;
        float sum = 0.0f;
        for (std::size_t k = start; k < end; ++k) sum += spectrum[k] * spectrum[k];
        levels[i] = std::sqrt(sum / static_cast<float>(end - start));
    }
    return levels;
}

}  // namespace quor::audio
