/*
 * Wraps kissfft to give the unscaled magnitudes of a real signal, using a plan that can be reused
 * for every block of its size.
 */
#include <kissfft/kiss_fft.h>

#include <cmath>
#include <new>

#include "quor_audio/analysis.hpp"

namespace quor::audio {

// The 0 selects the forward transform; with null memory arguments kissfft allocates the state
// itself, which the destructor must free.
FftPlan::FftPlan(std::size_t size) : size_(size), config_(kiss_fft_alloc(static_cast<int>(size), 0, nullptr, nullptr)) {
    if (!config_) throw std::bad_alloc();
}

FftPlan::~FftPlan() { kiss_fft_free(config_); }

std::vector<float> fft_magnitudes(const FftPlan& plan, std::span<const float> signal) {
    const std::size_t n = plan.size();
    if (signal.size() != n) orvane::fatal("signal length must equal FFT size");
    std::vector<kiss_fft_cpx> in(n), out(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = kiss_fft_cpx{signal[i], 0.0f};
    kiss_fft(static_cast<kiss_fft_cfg>(plan.native()), in.data(), out.data());
    // Real input makes the upper half a mirror image, so n / 2 + 1 bins suffice: 513 for n = 1024.
    std::vector<float> magnitudes(n / 2 + 1);
    for (std::size_t k = 0; k < magnitudes.size(); ++k) {
        magnitudes[k] = std::hypot(out[k].r, out[k].i);
    }
    return magnitudes;
}

}  // namespace quor::audio
