#pragma once

// Test doubles of the audio devices: named input devices with a chosen default configuration,
// whose streams the test drives by hand, and a sound server's list of sources.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_device.hpp"
#include "platform/audio_sources.hpp"

namespace orvane::platform::fakes {

class FakeAudioHost final : public audio::AudioHost {
public:
    struct Device {
        std::optional<std::string> name;  // none: the name cannot be read
        audio::StreamConfig config;
        bool input = true;
    };
    // What the streams opened so far have been given; shared with every stream.
    struct Streams {
        std::mutex mutex;
        std::vector<audio::InputDataCallback> callbacks;
        std::vector<audio::StreamErrorCallback> error_callbacks;
        std::vector<bool> playing;
    };

    explicit FakeAudioHost(std::vector<Device> devices, std::optional<std::size_t> default_input = 0)
        : devices_(std::move(devices)), default_input_(default_input) {}

    Result<std::vector<std::unique_ptr<audio::InputDevice>>> input_devices() override;
    std::unique_ptr<audio::InputDevice> default_input_device() override;

    void fail_enumeration(std::string text) { enumeration_error_ = std::move(text); }
    void fail_stream_creation(std::string text) { stream_error_ = std::move(text); }

    // Delivers a block to the most recently opened stream, as its device thread would.
    void deliver(std::span<const float> interleaved);
    bool playing();
    std::size_t stream_count();

private:
    class FakeDevice;
    std::vector<Device> devices_;
    std::optional<std::size_t> default_input_;
    std::optional<std::string> enumeration_error_;
    std::optional<std::string> stream_error_;
    std::shared_ptr<Streams> streams_ = std::make_shared<Streams>();
};

// The sources a test sets, or the failure of a server that cannot be reached.
class FakeAudioSourceList final : public audio::AudioSourceList {
public:
    explicit FakeAudioSourceList(std::vector<audio::AudioSource> sources = {}) : sources_(std::move(sources)) {}

    Result<std::vector<audio::AudioSource>> input_sources() override;

    void set_sources(std::vector<audio::AudioSource> sources);
    // Every listing from now on fails with `text`; none: lists again.
    void fail_listing(std::optional<std::string> text);
    std::size_t listings() const;

private:
    mutable std::mutex mutex_;
    std::vector<audio::AudioSource> sources_;
    std::optional<std::string> failure_;
    std::size_t listings_ = 0;
};

}  // namespace orvane::platform::fakes
