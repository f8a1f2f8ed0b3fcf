// Speakers through PortAudio: every stream is opened as interleaved paFloat32.

#include <portaudio.h>

#include <algorithm>
#include <atomic>

#include "platform/audio_output.hpp"

namespace orvane::platform::audio {
namespace {

std::string pa_text(PaError error) { return Pa_GetErrorText(error); }

// Keeps PortAudio initialised while any output host, device or stream uses it (PortAudio counts
// initialisations, so this lives alongside the capture side's own hold).
class PortAudioHold {
public:
    static Result<std::shared_ptr<PortAudioHold>> acquire() {
        const PaError error = Pa_Initialize();
        if (error != paNoError) return fail(pa_text(error));
        return std::shared_ptr<PortAudioHold>(new PortAudioHold());
    }
    ~PortAudioHold() { Pa_Terminate(); }

private:
    PortAudioHold() = default;
};

class PaOutputStream final : public OutputStream {
public:
    PaOutputStream(std::shared_ptr<PortAudioHold> hold, OutputDataCallback on_data,
                   StreamErrorCallback on_error, std::uint16_t channels)
        : hold_(std::move(hold)), on_data_(std::move(on_data)), on_error_(std::move(on_error)),
          channels_(channels) {}

    ~PaOutputStream() override {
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
        // Playback is not latency-critical; the larger buffer rides out a busy machine without gaps.
        params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultHighOutputLatency;
        const PaError error = Pa_OpenStream(&stream_, nullptr, &params, rate,
                                            paFramesPerBufferUnspecified, paNoFlag,
                                            &PaOutputStream::callback, this);
        if (error != paNoError) {
            stream_ = nullptr;
            return fail(pa_text(error));
        }
        Pa_SetStreamFinishedCallback(stream_, &PaOutputStream::finished);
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
    static int callback(const void*, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PaOutputStream*>(user);
        if (output != nullptr) {
            self->on_data_(std::span<float>(static_cast<float*>(output), frames * self->channels_));
        }
        return paContinue;
    }

    static void finished(void* user) {
        auto* self = static_cast<PaOutputStream*>(user);
        if (!self->stopping_ && self->on_error_) self->on_error_("the output stream stopped unexpectedly");
    }

    std::shared_ptr<PortAudioHold> hold_;
    std::atomic<bool> stopping_{true};
    OutputDataCallback on_data_;
    StreamErrorCallback on_error_;
    std::uint16_t channels_;
    PaStream* stream_ = nullptr;
};

class PaOutputDevice final : public OutputDevice {
public:
    PaOutputDevice(std::shared_ptr<PortAudioHold> hold, PaDeviceIndex index)
        : hold_(std::move(hold)), index_(index) {}

    Result<std::string> name() const override {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (info == nullptr || info->name == nullptr) return fail("device information unavailable");
        return std::string(info->name);
    }

    Result<StreamConfig> default_output_config() const override {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (info == nullptr) return fail("device information unavailable");
        if (info->maxOutputChannels <= 0) return fail("device has no output channels");
        StreamConfig config;
        config.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
        // Playback is written as stereo frames; virtual devices claim many more channels.
        config.channels = static_cast<std::uint16_t>(std::min(info->maxOutputChannels, 2));
        config.format = SampleFormat::f32;
        return config;
    }

    Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config,
                                                             OutputDataCallback on_data,
                                                             StreamErrorCallback on_error) override {
        if (config.format != SampleFormat::f32) return fail("only 32-bit float streams are supported");
        auto stream = std::make_unique<PaOutputStream>(hold_, std::move(on_data),
                                                       std::move(on_error), config.channels);
        ORVANE_TRY(stream->open(index_, config.sample_rate));
        return std::unique_ptr<OutputStream>(std::move(stream));
    }

private:
    std::shared_ptr<PortAudioHold> hold_;
    PaDeviceIndex index_;
};

class PaOutputHost final : public OutputHost {
public:
    explicit PaOutputHost(std::shared_ptr<PortAudioHold> hold) : hold_(std::move(hold)) {}

    Result<std::vector<std::unique_ptr<OutputDevice>>> output_devices() override {
        const PaDeviceIndex count = Pa_GetDeviceCount();
        if (count < 0) return fail(pa_text(count));
        std::vector<std::unique_ptr<OutputDevice>> devices;
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info != nullptr && info->maxOutputChannels > 0) {
                devices.push_back(std::make_unique<PaOutputDevice>(hold_, i));
            }
        }
        return devices;
    }

    std::unique_ptr<OutputDevice> default_output_device() override {
        const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
        if (index == paNoDevice) return nullptr;
        return std::make_unique<PaOutputDevice>(hold_, index);
    }

private:
    std::shared_ptr<PortAudioHold> hold_;
};

}  // namespace

Result<std::shared_ptr<OutputHost>> make_system_output_host() {
    auto hold = ORVANE_TRY(PortAudioHold::acquire());
    return std::shared_ptr<OutputHost>(std::make_shared<PaOutputHost>(std::move(hold)));
}

}  // namespace orvane::platform::audio
