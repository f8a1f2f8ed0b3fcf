// Audio devices through PortAudio. PortAudio converts to 32-bit float for us, so every stream is
// opened as paFloat32 whatever the hardware format is.

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/audio_device.hpp"

namespace orvane::platform::audio {

namespace {

std::string pa_text(PaError error) { return Pa_GetErrorText(error); }

// Holds PortAudio initialised while any host, device or stream uses it.
class PortAudioLibrary {
public:
    static Result<std::shared_ptr<PortAudioLibrary>> acquire() {
        const PaError error = Pa_Initialize();
        if (error != paNoError) return fail(pa_text(error));
        return std::shared_ptr<PortAudioLibrary>(new PortAudioLibrary());
    }
    ~PortAudioLibrary() { Pa_Terminate(); }

private:
    PortAudioLibrary() = default;
};

// Capture streams report at most two channels: the system's virtual devices claim dozens.
constexpr int kMaxCaptureChannels = 2;

class PaInputStream final : public InputStream {
public:
    PaInputStream(std::shared_ptr<PortAudioLibrary> library, InputDataCallback on_data, StreamErrorCallback on_error,
                  std::uint16_t channels)
        : library_(std::move(library)), on_data_(std::move(on_data)), on_error_(std::move(on_error)),
          channels_(channels) {}

    ~PaInputStream() override {
        stopping_ = true;
        if (stream_ != nullptr) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
        }
    }

    Result<void> open(PaDeviceIndex device, std::uint32_t rate) {
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = channels_;
        params.sampleFormat = paFloat32;
        params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
        params.hostApiSpecificStreamInfo = nullptr;
        const PaError error = Pa_OpenStream(&stream_, &params, nullptr, rate, paFramesPerBufferUnspecified,
                                            paNoFlag, &PaInputStream::callback, this);
        if (error != paNoError) {
            stream_ = nullptr;
            return fail(pa_text(error));
        }
        Pa_SetStreamFinishedCallback(stream_, &PaInputStream::finished);
        return {};
    }

    Result<void> play() override {
        if (Pa_IsStreamActive(stream_) == 1) return {};
        stopping_ = false;
        const PaError error = Pa_StartStream(stream_);
        if (error != paNoError && error != paStreamIsNotStopped) return fail(pa_text(error));
        return {};
    }

    Result<void> pause() override {
        if (Pa_IsStreamStopped(stream_) == 1) return {};
        stopping_ = true;
        const PaError error = Pa_StopStream(stream_);
        if (error != paNoError && error != paStreamIsStopped) return fail(pa_text(error));
        return {};
    }

private:
    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags flags, void* user) {
        auto* self = static_cast<PaInputStream*>(user);
        (void)flags;  // an overflow only means samples were lost; the stream carries on
        if (input != nullptr) {
            self->on_data_(std::span<const float>(static_cast<const float*>(input), frames * self->channels_));
        }
        return paContinue;
    }

    // A stream that ends without being asked to has failed (device gone, server gone).
    static void finished(void* user) {
        auto* self = static_cast<PaInputStream*>(user);
        if (!self->stopping_ && self->on_error_) self->on_error_("the input stream stopped unexpectedly");
    }

    std::shared_ptr<PortAudioLibrary> library_;
    std::atomic<bool> stopping_{true};
    InputDataCallback on_data_;
    StreamErrorCallback on_error_;
    std::uint16_t channels_;
    PaStream* stream_ = nullptr;
};

class PaInputDevice final : public InputDevice {
public:
    PaInputDevice(std::shared_ptr<PortAudioLibrary> library, PaDeviceIndex index)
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
        auto stream = std::make_unique<PaInputStream>(library_, std::move(on_data), std::move(on_error), config.channels);
        ORVANE_TRY(stream->open(index_, config.sample_rate));
        return std::unique_ptr<InputStream>(std::move(stream));
    }

private:
    std::shared_ptr<PortAudioLibrary> library_;
    PaDeviceIndex index_;
};

class PaAudioHost final : public AudioHost {
public:
    explicit PaAudioHost(std::shared_ptr<PortAudioLibrary> library) : library_(std::move(library)) {}

    Result<std::vector<std::unique_ptr<InputDevice>>> input_devices() override {
        const PaDeviceIndex count = Pa_GetDeviceCount();
        if (count < 0) return fail(pa_text(count));
        std::vector<std::unique_ptr<InputDevice>> devices;
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info != nullptr && info->maxInputChannels > 0) devices.push_back(std::make_unique<PaInputDevice>(library_, i));
        }
        return devices;
    }

    std::unique_ptr<InputDevice> default_input_device() override {
        const PaDeviceIndex index = Pa_GetDefaultInputDevice();
        if (index == paNoDevice) return nullptr;
        return std::make_unique<PaInputDevice>(library_, index);
    }

private:
    std::shared_ptr<PortAudioLibrary> library_;
};

}  // namespace

Result<std::shared_ptr<AudioHost>> make_system_audio_host() {
    auto library = PortAudioLibrary::acquire();
    if (!library) return std::unexpected(library.error());
    return std::shared_ptr<AudioHost>(std::make_shared<PaAudioHost>(std::move(*library)));
}

}  // namespace orvane::platform::audio
