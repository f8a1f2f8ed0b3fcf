/*
 * Builds a symmetric Hamming window and multiplies blocks by it, which reduces spectral leakage in
 * the FFT.
 */
#include <cmath>

#include "quor_audio/analysis.hpp"

namespace quor::audio {

std::vector<float> hamming_window(std::size_t n) {
    std::vector<float> window(n);
    // 2pi in single precision; n - 1 may be 0 for a one-sample window.
    const float denominator = static_cast<float>(n) - 1.0f;
    for (std::size_t i = 0; i < n; ++i) {
        // The ends come out at 0.54 - 0.46 = 0.08 and the middle of an odd-length window at 0.54 +
        // 0.46 = 1.
        window[i] = std::cos((static_cast<float>(i) * 6.2831855f) / denominator) * -0.46f + 0.54f;
    }
    return window;
}

std::vector<float> apply_window(std::span<const float> signal, std::span<const float> window) {
    if (signal.size() != window.size()) orvane::fatal("signal and window length mismatch");
    std::vector<float> out(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i) out[i] = signal[i] * window[i];
    return out;
}

}  // namespace quor::audio
