// Audio devices through PortAudio. PortAudio converts to 32-bit float for us, so every stream is
// opened as paFloat32 whatever the hardware format is.

#include <pa_linux_alsa.h>

#include <algorithm>
#include <optional>

#include "platform/audio_device.hpp"
#include "platform/audio_sources.hpp"
#include "portaudio_stream.hpp"

namespace orvane::platform::audio {

namespace {

// PortAudio's device index meaning "the host API's own stream info names the device" (portaudio.h
// defines it as -2): ALSA's device string then says which device is opened.
constexpr PaDeviceIndex kDeviceInHostApiStreamInfo = static_cast<PaDeviceIndex>(-2);

using portaudio::Library;
using portaudio::pa_text;

// Capture streams report at most two channels: the system's virtual devices claim dozens.
constexpr int kMaxCaptureChannels = 2;

// The ALSA device through which PulseAudio's sources are reached; a source is named to it as its
// DEVICE argument.
constexpr std::string_view kPulseAlsaDevice = "pulse";

// Source names come from settings a page writes, and go into an ALSA device string: only the
// characters PulseAudio's own names use pass, so nothing can close the quoted argument or add
// another.
bool plain_source_name(const std::string& name) {
    if (name.empty() || name.size() > 256) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-' || c == ':' || c == '@' || c == '+';
    });
}

// A device reached by an ALSA device string rather than one of PortAudio's own devices.
struct AlsaRoute {
    std::string name;           // what the device calls itself
    std::string device_string;  // what ALSA opens
};

class PaInputStream final : public InputStream {
public:
    PaInputStream(std::shared_ptr<Library> library, InputDataCallback on_data, StreamErrorCallback on_error,
                  std::uint16_t channels)
        : on_data_(std::move(on_data)),
          channels_(channels),
          stream_(std::move(library), std::move(on_error), "the input stream stopped unexpectedly") {}

    // `device` gives the latency; `route`, when given, is the device actually opened.
    Result<void> open(PaDeviceIndex device, const std::optional<AlsaRoute>& route, std::uint32_t rate) {
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = channels_;
        params.sampleFormat = paFloat32;
        params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
        params.hostApiSpecificStreamInfo = nullptr;
        PaAlsaStreamInfo alsa{};
        if (route) {
            PaAlsa_InitializeStreamInfo(&alsa);
            alsa.deviceString = route->device_string.c_str();
            params.device = kDeviceInHostApiStreamInfo;
            params.hostApiSpecificStreamInfo = &alsa;
        }
        return stream_.open(&params, nullptr, rate, &PaInputStream::frames, this);
    }

    Result<void> play() override { return stream_.play(); }
    Result<void> pause() override { return stream_.pause(); }

private:
    static void frames(void* owner, const void* input, void*, unsigned long frames) {
        auto* self = static_cast<PaInputStream*>(owner);
        if (input != nullptr) {
            self->on_data_(std::span<const float>(static_cast<const float*>(input), frames * self->channels_));
        }
    }

    InputDataCallback on_data_;
    std::uint16_t channels_;
    portaudio::Stream stream_;  // last: closed before the members its callback uses
};

class PaInputDevice final : public InputDevice {
public:
    PaInputDevice(std::shared_ptr<Library> library, PaDeviceIndex index, std::optional<AlsaRoute> route = {})
        : library_(std::move(library)), index_(index), route_(std::move(route)) {}

    Result<std::string> name() const override {
        if (route_) return route_->name;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (info == nullptr || info->name == nullptr) return fail("device information unavailable");
        return std::string(info->name);
    }

    Result<StreamConfig> default_input_config() const override {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (info == nullptr) return fail("device information unavailable");
        if (info->maxInputChannels <= 0) return fail("device has no input channels");
        StreamConfig config;
        config.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
        config.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, kMaxCaptureChannels));
        config.format = SampleFormat::f32;
        return config;
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, InputDataCallback on_data,
                                                            StreamErrorCallback on_error) override {
        if (config.format != SampleFormat::f32) return fail("only 32-bit float streams are supported");
        auto stream =
            std::make_unique<PaInputStream>(library_, std::move(on_data), std::move(on_error), config.channels);
        ORVANE_TRY(stream->open(index_, route_, config.sample_rate));
        return std::unique_ptr<InputStream>(std::move(stream));
    }

private:
    std::shared_ptr<Library> library_;
    PaDeviceIndex index_;  // with a route: the device whose figures the route shares
    std::optional<AlsaRoute> route_;
};

class PaAudioHost final : public AudioHost {
public:
    explicit PaAudioHost(std::shared_ptr<Library> library) : library_(std::move(library)) {}

    Result<std::vector<std::unique_ptr<InputDevice>>> input_devices() override {
        const PaDeviceIndex count = Pa_GetDeviceCount();
        if (count < 0) return fail(pa_text(count));
        std::vector<std::unique_ptr<InputDevice>> devices;
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info != nullptr && info->maxInputChannels > 0)
                devices.push_back(std::make_unique<PaInputDevice>(library_, i));
        }
        return devices;
    }

    std::unique_ptr<InputDevice> default_input_device() override {
        const PaDeviceIndex index = Pa_GetDefaultInputDevice();
        if (index == paNoDevice) return nullptr;
        return std::make_unique<PaInputDevice>(library_, index);
    }

    std::unique_ptr<InputDevice> sound_server_source(const std::string& name) override {
        if (!plain_source_name(name)) return nullptr;
        // Only a source the server has: ALSA's pulse plugin would otherwise fail when recording
        // starts, where the caller can no longer fall back to the default device.
        auto sources = make_system_audio_source_list()->input_sources();
        if (!sources || std::none_of(sources->begin(), sources->end(),
                                     [&](const AudioSource& source) { return source.name == name; })) {
            return nullptr;
        }
        const PaDeviceIndex count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            const PaHostApiInfo* api = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
            if (info == nullptr || info->name == nullptr || info->maxInputChannels <= 0 || api == nullptr ||
                api->type != paALSA || info->name != kPulseAlsaDevice) {
                continue;
            }
            AlsaRoute route{name, std::string(kPulseAlsaDevice) + ":DEVICE=\"" + name + "\""};
            return std::make_unique<PaInputDevice>(library_, i, std::move(route));
        }
        return nullptr;
    }

private:
    std::shared_ptr<Library> library_;
};

}  // namespace

Result<std::shared_ptr<AudioHost>> make_system_audio_host() {
    auto library = Library::acquire();
    if (!library) return std::unexpected(library.error());
    return std::shared_ptr<AudioHost>(std::make_shared<PaAudioHost>(std::move(*library)));
}

}  // namespace orvane::platform::audio
