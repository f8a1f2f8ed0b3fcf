/*
 * Turns the log-mel energies and rms of a frame into four mouth-shape weights. The energy shares
 * of the low, middle and high bands choose the shape, and rms sets how far it opens. Each result
 * is blended with the previous one, so frames must come in time order.
 */
#include <algorithm>
#include <cmath>

#include "quor_audio/analysis.hpp"

namespace quor::audio {
namespace {

float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

float mean_energy(std::span<const float> log_mel) {
    if (log_mel.empty()) return 0.0f;
    float sum = 0.0f;
    for (float value : log_mel) sum += std::exp(value);
    return sum / static_cast<float>(log_mel.size());
}

}  // namespace

VisemeAnalyzer::VisemeAnalyzer(float smoothing) : smoothing_(clamp01(smoothing)) {}

VisemeWeights VisemeAnalyzer::update(const AnalysisFrame& frame) {
    const std::span<const float> mel = frame.log_mel;
    const std::size_t n = mel.size();
    // Returns before previous_ is touched, so an empty frame does not disturb the smoothing.
    if (n == 0) return VisemeWeights{};
    // Forty bands give b = 13, so the high part takes the remainder: bands 26 to 39.
    const std::size_t b = n / 3;
    const float low = mean_energy(mel.subspan(0, b));
    const float middle = mean_energy(mel.subspan(b, b));
    const float high = mean_energy(mel.subspan(2 * b));
    const float total = std::max(low + middle + high, 1e-10f);
    const float openness = std::min(std::max(10.0f * frame.rms, 0.0f), 1.0f);
    const VisemeWeights target{clamp01(2.0f * low / total) * openness, clamp01(2.0f * high / total) * openness,
                               clamp01(2.0f * middle / total) * openness, clamp01(1.5f * low / total) * openness};
    VisemeWeights result;
    for (std::size_t i = 0; i < result.size(); ++i) {
        result[i] = (1.0f - smoothing_) * target[i] + smoothing_ * previous_[i];
    }
    previous_ = result;
    return result;
}

}  // namespace quor::audio
