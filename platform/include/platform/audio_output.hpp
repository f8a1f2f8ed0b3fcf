#pragma once

// Speakers: listing output devices, the default output device and its default configuration, and
// 32-bit float playback streams whose data callback fills each device buffer. The Linux backend
// goes through PortAudio, like capture.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_device.hpp"

namespace orvane::platform::audio {

// Called on the device's real-time thread with the interleaved buffer to fill.
using OutputDataCallback = std::function<void(std::span<float> interleaved)>;

class OutputStream {
public:
    virtual ~OutputStream() = default;  // closes the stream
    virtual Result<void> play() = 0;
    virtual Result<void> pause() = 0;
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual Result<std::string> name() const = 0;
    virtual Result<StreamConfig> default_output_config() const = 0;
    // Opens (does not start) a playback stream with the device's default buffer size.
    virtual Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config,
                                                                      OutputDataCallback on_data,
                                                                      StreamErrorCallback on_error) = 0;
};

class OutputHost {
public:
    virtual ~OutputHost() = default;
    virtual Result<std::vector<std::unique_ptr<OutputDevice>>> output_devices() = 0;
    // None when the system has no default output device.
    virtual std::unique_ptr<OutputDevice> default_output_device() = 0;
};

Result<std::shared_ptr<OutputHost>> make_system_output_host();

}  // namespace orvane::platform::audio
