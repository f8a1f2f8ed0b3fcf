#pragma once

// Audio devices: listing input devices, the default input device and its default configuration,
// a sound server's source by name, and 32-bit float capture streams with a data and an error
// callback. The Linux backend goes through PortAudio (and so through ALSA, and PulseAudio where
// ALSA routes to it, a named source through ALSA's pulse plugin).

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform::audio {

enum class SampleFormat : std::uint8_t { f32, i16, i32, u8, other };

struct StreamConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::f32;
};

// Called on the device's real-time thread with interleaved samples.
using InputDataCallback = std::function<void(std::span<const float> interleaved)>;
using StreamErrorCallback = std::function<void(std::string_view error)>;

class InputStream {
public:
    virtual ~InputStream() = default;  // closes the stream and ends its thread
    virtual Result<void> play() = 0;
    virtual Result<void> pause() = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual Result<std::string> name() const = 0;
    virtual Result<StreamConfig> default_input_config() const = 0;
    // Opens (does not start) a capture stream with the device's default buffer size.
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                    InputDataCallback on_data,
                                                                    StreamErrorCallback on_error) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Devices that can capture, in the system's order.
    virtual Result<std::vector<std::unique_ptr<InputDevice>>> input_devices() = 0;
    // None when the system has no default input device.
    virtual std::unique_ptr<InputDevice> default_input_device() = 0;
    // The sound server's source of that name (audio_sources.hpp), recorded through the system's
    // route to the server; its name() is the source's name. None when the server has no such
    // source or the system has no route to it.
    virtual std::unique_ptr<InputDevice> sound_server_source(const std::string& name) {
        (void)name;
        return nullptr;
    }
};

// The system's audio devices. Each host sees the devices present when it was made.
Result<std::shared_ptr<AudioHost>> make_system_audio_host();

}  // namespace orvane::platform::audio
