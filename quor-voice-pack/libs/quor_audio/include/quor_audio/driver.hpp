#pragma once

// What every audio device driver offers the audio manager, the capture sink through which the
// microphone hands over samples, the engine's events and its error value.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "quor_audio/sample_ring.hpp"

namespace quor::audio {

// The engine's error: a message text, shown as it stands.
struct AudioError {
    std::string message;
    const std::string& display() const { return message; }
    friend bool operator==(const AudioError&, const AudioError&) = default;
};

template <class T>
using AudioResult = std::expected<T, AudioError>;

inline std::unexpected<AudioError> audio_error(std::string message) {
    return std::unexpected(AudioError{std::move(message)});
}

struct AudioEvent {
    enum class Kind : std::uint8_t { input_level, output_level, viseme, flag_changed };
    Kind kind = Kind::input_level;
    std::array<float, 4> payload{};

    static AudioEvent input_level(float level) { return {Kind::input_level, {level, 0, 0, 0}}; }
    friend bool operator==(const AudioEvent&, const AudioEvent&) = default;
};

class AudioDriver {
public:
    virtual ~AudioDriver() = default;
    virtual AudioResult<void> start() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual std::uint32_t sample_rate() const = 0;
    virtual std::uint16_t channels() const = 0;
    virtual std::string device_name() const = 0;
};

// Hands captured mono samples to the capture path and to the level meter. Runs on the device's
// real-time thread: no allocation, no lock; a full ring drops the value for that ring only.
class CaptureSink {
public:
    CaptureSink(SampleRingProducer primary, SampleRingProducer metering, std::uint16_t channels = 1)
        : primary_(std::move(primary)), metering_(std::move(metering)), channels_(channels) {}

    void write(std::span<const float> block) {
        if (channels_ > 1) {
            for (std::size_t i = 0; i + channels_ <= block.size(); i += channels_) {
                float sum = 0.0f;
                for (std::size_t c = 0; c < channels_; ++c) sum += block[i + c];
                put(sum / static_cast<float>(channels_));
            }
            return;
        }
        for (float s : block) put(s);
    }

private:
    void put(float value) {
        (void)primary_.push(value);
        (void)metering_.push(value);
    }
    SampleRingProducer primary_;
    SampleRingProducer metering_;
    std::uint16_t channels_;
};

// Placeholder drivers: they never touch a device and never run what they hold.
template <class Held>
class PlaceholderDriver final : public AudioDriver {
public:
    PlaceholderDriver(Held held, std::uint32_t rate, std::uint16_t channels, std::string name)
        : held_(std::move(held)), rate_(rate), channels_(channels), name_(std::move(name)) {}
    AudioResult<void> start() override { return {}; }
    void pause() override {}
    void stop() override {}
    std::uint32_t sample_rate() const override { return rate_; }
    std::uint16_t channels() const override { return channels_; }
    std::string device_name() const override { return name_; }

private:
    Held held_;
    std::uint32_t rate_;
    std::uint16_t channels_;
    std::string name_;
};

// Stands in for the microphone; holds the capture sink.
inline std::unique_ptr<AudioDriver> make_dummy_recorder(CaptureSink sink, std::uint32_t rate) {
    return std::make_unique<PlaceholderDriver<CaptureSink>>(std::move(sink), rate, 1, "Dummy Recorder");
}

}  // namespace quor::audio
