/*
 * Turns one fixed-size block of samples into loudness, spectrum, log-mel energies, cepstral
 * coefficients and three band levels. The window, FFT plan, mel filters and cosine table are built
 * once in the constructor, and process() feeds the result of one stage to the next. Band levels
 * are blended with those of earlier calls, so blocks must arrive in stream order and one analyzer
 * should serve one stream.
 */
#include <cmath>

#include "quor_audio/analysis.hpp"

namespace quor::audio {

AudioAnalyzer::AudioAnalyzer(AnalyzerConfig config)
    : config_(config),
      plan_(std::make_shared<const FftPlan>(config.frame_size)),
      window_(hamming_window(config.frame_size)),
      mel_(config.n_mels, config.frame_size, config.sample_rate, 0.0f, config.sample_rate * 0.5f),
      dct_(config.n_mfcc, std::vector<float>(config.n_mels)) {
    // Unscaled DCT-II table: row 0 is all ones, so the first coefficient is the plain sum of the
    // log-mel energies.
    for (std::size_t j = 0; j < config.n_mfcc; ++j) {
        for (std::size_t n = 0; n < config.n_mels; ++n) {
            dct_[j][n] = std::cos(((static_cast<float>(n) + 0.5f) * (static_cast<float>(j) * 3.1415927f)) /
                                  static_cast<float>(config.n_mels));
        }
    }
}

orvane::Result<AnalysisFrame> AudioAnalyzer::process(std::span<const float> block) {
    const std::size_t n = config_.frame_size;
    if (block.size() != n) {
        return orvane::fail("frame size mismatch: expected " + std::to_string(n) + ", got " +
                            std::to_string(block.size()));
    }
    AnalysisFrame frame;
    float energy = 0.0f;
    // Loudness is taken from the raw block, because the window applied below would lower it.
    for (float x : block) energy += x * x;
    frame.rms = std::sqrt(energy / static_cast<float>(n));

    frame.spectrum = fft_magnitudes(*plan_, apply_window(block, window_));
    const float inverse_n = 1.0f / static_cast<float>(n);
    std::vector<float> power(frame.spectrum.size());
    for (std::size_t k = 0; k < power.size(); ++k) {
        power[k] = frame.spectrum[k] * frame.spectrum[k] * inverse_n;
    }
    frame.log_mel = mel_.log_energies(power);

    frame.mfcc.resize(config_.n_mfcc);
    for (std::size_t j = 0; j < config_.n_mfcc; ++j) {
        const std::size_t count = std::min(dct_[j].size(), frame.log_mel.size());
        float sum = 0.0f;
        for (std::size_t i = 0; i < count; ++i) sum += dct_[j][i] * frame.log_mel[i];
        frame.mfcc[j] = sum;
    }

    const auto current = band_levels(frame.spectrum, n, config_.sample_rate);
    std::array<float, 3> smoothed = current;
    // The first block has no predecessor and passes unsmoothed; blending it with zeros would make
    // the levels creep up from silence.
    if (band_state_) {
        for (std::size_t i = 0; i < 3; ++i) {
            smoothed[i] = (1.0f - band_alpha_) * (*band_state_)[i] + band_alpha_ * current[i];
        }
    }
    band_state_ = smoothed;
    frame.bands = smoothed;
    return frame;
}

}  // namespace quor::audio
