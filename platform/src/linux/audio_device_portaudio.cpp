// Audio devices through PortAudio. PortAudio converts to 32-bit float for us, so every stream is
// opened as paFloat32 whatever the hardware format is.

#include <algorithm>

#include "platform/audio_device.hpp"
#include "portaudio_stream.hpp"

namespace orvane::platform::audio {

namespace {

using portaudio::Library;
using portaudio::pa_text;

// Capture streams report at most two channels: the system's virtual devices claim dozens.
constexpr int kMaxCaptureChannels = 2;

class PaInputStream final : public InputStream {
public:
    PaInputStream(std::shared_ptr<Library> library, InputDataCallback on_data, StreamErrorCallback on_error,
                  std::uint16_t channels)
        : on_data_(std::move(on_data)),
          channels_(channels),
          stream_(std::move(library), std::move(on_error), "the input stream stopped unexpectedly") {}

    Result<void> open(PaDeviceIndex device, std::uint32_t rate) {
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = channels_;
        params.sampleFormat = paFloat32;
        params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
        params.hostApiSpecificStreamInfo = nullptr;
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
    PaInputDevice(std::shared_ptr<Library> library, PaDeviceIndex index)
        : library_(std::move(library)), index_(index) {}

    Result<std::string> name() const override {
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
        ORVANE_TRY(stream->open(index_, config.sample_rate));
        return std::unique_ptr<InputStream>(std::move(stream));
    }

private:
    std::shared_ptr<Library> library_;
    PaDeviceIndex index_;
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
