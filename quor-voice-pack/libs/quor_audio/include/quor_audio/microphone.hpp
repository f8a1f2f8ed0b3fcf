#pragma once

// The system microphone driver: opens a capture device and delivers mono 32-bit float samples at
// the engine's rate, whatever the device's own rate and channel count. Downmix and resampling run
// inside the device callback.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_device.hpp"
#include "quor_audio/driver.hpp"

namespace quor::audio {

inline constexpr std::string_view kMicrophoneLogTarget = "quor_audio::audio::drivers::microphone";

// The capture callback's state: average downmix, then linear-interpolation resampling that keeps
// its fractional position and a short tail of input across calls.
class CaptureResampler {
public:
    CaptureResampler(std::uint32_t device_rate, std::uint32_t target_rate, std::uint16_t device_channels)
        : step_(static_cast<double>(device_rate) / static_cast<double>(target_rate)),
          device_channels_(device_channels == 0 ? 1 : device_channels) {}

    // Appends the converted samples of `interleaved` to `out` (which is cleared first).
    void process(std::span<const float> interleaved, std::vector<float>& out);

    double position() const { return position_; }
    std::size_t pending() const { return pending_.size(); }

private:
    std::vector<float> pending_;
    double position_ = 0.0;
    double step_;
    std::uint16_t device_channels_;
};

class SystemAudioRecorderDriver final : public AudioDriver {
public:
    // Picks the named input device (falling back to the default with a warning), requires a
    // 32-bit float default configuration and builds a paused stream feeding `sink`.
    static AudioResult<std::unique_ptr<SystemAudioRecorderDriver>> create(orvane::platform::audio::AudioHost& host,
                                                                          CaptureSink sink,
                                                                          const std::optional<std::string>& device_name,
                                                                          std::uint32_t target_rate);

    AudioResult<void> start() override;
    void pause() override;
    void stop() override;
    std::uint32_t sample_rate() const override { return target_rate_; }
    std::uint16_t channels() const override { return 1; }
    std::string device_name() const override { return name_; }

private:
    SystemAudioRecorderDriver(std::unique_ptr<orvane::platform::audio::InputStream> stream, std::string name,
                              std::uint32_t target_rate)
        : stream_(std::move(stream)), name_(std::move(name)), target_rate_(target_rate) {}

    std::unique_ptr<orvane::platform::audio::InputStream> stream_;
    std::string name_;
    std::uint32_t target_rate_;
};

}  // namespace quor::audio
