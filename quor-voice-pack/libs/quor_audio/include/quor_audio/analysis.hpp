#pragma once

// Feature extraction of the playback signal (spectrum, log-mel energies, cepstral coefficients,
// smoothed band levels, RMS) and the mouth-shape weights derived from it. All arithmetic is single
// precision.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace quor::audio {

struct AnalyzerConfig {
    std::size_t frame_size = 512;  // samples per block, also the FFT length
    std::size_t n_mels = 40;
    std::size_t n_mfcc = 13;
    float sample_rate = 24000.0f;
};

struct AnalysisFrame {
    std::vector<float> spectrum;   // frame_size / 2 + 1 magnitudes
    std::vector<float> log_mel;    // n_mels natural-log energies
    std::vector<float> mfcc;       // n_mfcc coefficients
    std::array<float, 3> bands{};  // smoothed low (20-300 Hz), mid (300-2000), high (2000-8000)
    float rms = 0.0f;              // of the raw block
};

// A planned forward complex FFT of one length; immutable once planned, so it may be shared.
class FftPlan {
public:
    explicit FftPlan(std::size_t size);
    ~FftPlan();
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;
    std::size_t size() const noexcept { return size_; }
    void* native() const noexcept { return config_; }

private:
    std::size_t size_;
    void* config_;
};

// Hamming window: w[i] = cos(i * 2pi / (n - 1)) * -0.46 + 0.54.
std::vector<float> hamming_window(std::size_t n);
// Element-wise product; unequal lengths are a broken invariant.
std::vector<float> apply_window(std::span<const float> signal, std::span<const float> window);
// Unnormalised forward FFT magnitudes of bins 0 .. N/2.
std::vector<float> fft_magnitudes(const FftPlan& plan, std::span<const float> signal);
// RMS of the magnitudes in the three bands (not smoothed).
std::array<float, 3> band_levels(std::span<const float> spectrum, std::size_t fft_size, float sample_rate);

class MelFilterbank {
public:
    // HTK-style triangles between f_min and f_max, peaking at 1, without area normalisation.
    MelFilterbank(std::size_t n_mels, std::size_t fft_size, float sample_rate, float f_min, float f_max);

    // ln(sum of weight * power + 1e-10) per band.
    std::vector<float> log_energies(std::span<const float> power) const;

    const std::vector<std::vector<std::pair<std::size_t, float>>>& filters() const { return filters_; }
    std::size_t n_mels() const noexcept { return n_mels_; }

private:
    std::vector<std::vector<std::pair<std::size_t, float>>> filters_;
    std::size_t n_mels_;
};

class AudioAnalyzer {
public:
    explicit AudioAnalyzer(AnalyzerConfig config);

    // One block of exactly frame_size samples; another length is refused and changes nothing.
    orvane::Result<AnalysisFrame> process(std::span<const float> block);

    const AnalyzerConfig& config() const noexcept { return config_; }

private:
    AnalyzerConfig config_;
    std::shared_ptr<const FftPlan> plan_;
    std::vector<float> window_;
    MelFilterbank mel_;
    std::vector<std::vector<float>> dct_;
    std::optional<std::array<float, 3>> band_state_;
    float band_alpha_ = 0.3f;
};

// Four mouth-shape weights in [0, 1], in this order: low third x2, high third x2, middle third x2,
// low third x1.5 (each scaled by how open the mouth is from the RMS level).
using VisemeWeights = std::array<float, 4>;

class VisemeAnalyzer {
public:
    // `smoothing` is the share of the previous weights in each result, clamped to [0, 1].
    explicit VisemeAnalyzer(float smoothing);

    VisemeWeights update(const AnalysisFrame& frame);
    const VisemeWeights& previous() const noexcept { return previous_; }

private:
    VisemeWeights previous_{};
    float smoothing_;
};

}  // namespace quor::audio
