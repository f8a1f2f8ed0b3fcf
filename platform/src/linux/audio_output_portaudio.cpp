// Speakers through PortAudio: every stream is opened as interleaved paFloat32.

#include <algorithm>

#include "platform/audio_output.hpp"
#include "portaudio_stream.hpp"

namespace orvane::platform::audio {
namespace {

using portaudio::Library;
using portaudio::pa_text;

// Lists the output devices PortAudio knows and plays interleaved float samples that the caller
// supplies through a callback. PaOutputHost makes PaOutputDevice objects, and a device builds a
// PaOutputStream, opens it and hands it over ready for play(). From then on PortAudio asks for
// samples through the static frames(), which forwards to the caller's callback. Host, devices and
// streams share one Library object, so it lives as long as the last of them.
class PaOutputStream final : public OutputStream {
public:
    PaOutputStream(std::shared_ptr<Library> library, OutputDataCallback on_data, StreamErrorCallback on_error,
                   std::uint16_t channels)
        : on_data_(std::move(on_data)),
          channels_(channels),
          stream_(std::move(library), std::move(on_error), "the output stream stopped unexpectedly") {}

    // Has to succeed before play() or pause() is of use; build_output_stream sees to that before
    // it returns a stream.
    Result<void> open(PaDeviceIndex device, std::uint32_t rate) {
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = channels_;
        params.sampleFormat = paFloat32;
        // Playback is not latency-critical; the larger buffer rides out a busy machine without gaps.
        params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultHighOutputLatency;
        // The null first argument is the input side: this stream only plays. `this` comes back as
        // `owner` in frames(), so the object must stay at one address while the stream is open.
        return stream_.open(nullptr, &params, rate, &PaOutputStream::frames, this);
    }

    Result<void> play() override { return stream_.play(); }
    Result<void> pause() override { return stream_.pause(); }

private:
    static void frames(void* owner, const void*, void* output, unsigned long frames) {
        auto* self = static_cast<PaOutputStream*>(owner);
        // The span counts samples, not frames: 256 frames of 2 channels give the callback 512
        // floats to fill, left and right in turn.
        if (output != nullptr) self->on_data_(std::span<float>(static_cast<float*>(output), frames * self->channels_));
    }

    OutputDataCallback on_data_;
    std::uint16_t channels_;
    portaudio::Stream stream_;  // last: closed before the members its callback uses
};

class PaOutputDevice final : public OutputDevice {
public:
    PaOutputDevice(std::shared_ptr<Library> hold, PaDeviceIndex index) : hold_(std::move(hold)), index_(index) {}

    Result<std::string> name() const override {
        // Looked up by index on each call rather than kept, because PortAudio owns the returned
        // structure.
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

    Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, OutputDataCallback on_data,
                                                              StreamErrorCallback on_error) override {
        if (config.format != SampleFormat::f32) return fail("only 32-bit float streams are supported");
        auto stream = std::make_unique<PaOutputStream>(hold_, std::move(on_data), std::move(on_error), config.channels);
        // When the open fails, the error is returned and the half-made stream is destroyed here.
        ORVANE_TRY(stream->open(index_, config.sample_rate));
        return std::unique_ptr<OutputStream>(std::move(stream));
    }

private:
    std::shared_ptr<Library> hold_;
    PaDeviceIndex index_;
};

class PaOutputHost final : public OutputHost {
public:
    explicit PaOutputHost(std::shared_ptr<Library> hold) : hold_(std::move(hold)) {}

    Result<std::vector<std::unique_ptr<OutputDevice>>> output_devices() override {
        const PaDeviceIndex count = Pa_GetDeviceCount();
        // A negative count is a PortAudio error code, which pa_text turns into the message.
        if (count < 0) return fail(pa_text(count));
        std::vector<std::unique_ptr<OutputDevice>> devices;
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            // Capture-only devices are left out, so a position in the result is not a PortAudio
            // index; the device keeps `i` for that.
            if (info != nullptr && info->maxOutputChannels > 0) {
                devices.push_back(std::make_unique<PaOutputDevice>(hold_, i));
            }
        }
        return devices;
    }

    std::unique_ptr<OutputDevice> default_output_device() override {
        const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
        // Having no default device is answered with null, not with an error.
        if (index == paNoDevice) return nullptr;
        return std::make_unique<PaOutputDevice>(hold_, index);
    }

private:
    std::shared_ptr<Library> hold_;
};

}  // namespace

Result<std::shared_ptr<OutputHost>> make_system_output_host() {
    auto hold = ORVANE_TRY(Library::acquire());
    return std::shared_ptr<OutputHost>(std::make_shared<PaOutputHost>(std::move(hold)));
}

}  // namespace orvane::platform::audio
