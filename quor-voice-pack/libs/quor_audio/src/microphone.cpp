/*
 * Opens a microphone through the platform's audio host and delivers its blocks as mono samples at
 * the requested rate. create() chooses the device, checks its format and builds a stream whose
 * callback resamples each block and writes it to the capture sink. The driver then only keeps that
 * stream and passes play and pause requests to it.
 */
#include "quor_audio/microphone.hpp"

#include "base/log.hpp"
#include "named_device.hpp"

namespace quor::audio {

namespace pa = orvane::platform::audio;

// pending_ and position_ survive between calls, so interpolation continues across block edges. The
// output is replaced on each call and may be empty when a block is too short to complete a step.
void CaptureResampler::process(std::span<const float> interleaved, std::vector<float>& out) {
    out.clear();
    // Downmix: each group of channels becomes its average; a short last group is still divided by
    // the full channel count.
    if (device_channels_ == 1) {
        pending_.insert(pending_.end(), interleaved.begin(), interleaved.end());
    } else {
        for (std::size_t i = 0; i < interleaved.size(); i += device_channels_) {
            float sum = 0.0f;
            const std::size_t end = std::min(interleaved.size(), i + device_channels_);
            for (std::size_t k = i; k < end; ++k) sum += interleaved[k];
            pending_.push_back(sum / static_cast<float>(device_channels_));
        }
    }
    // Resample: a sample at position p is emitted only once the input reaches p + step.
    const double length = static_cast<double>(pending_.size());
    // With a step of 3 and 10 pending samples, positions 0, 3 and 6 are emitted, and 9 must wait
    // for a length of 12. Nine samples are then erased, and the one left is position 0 of the next
    // call.
    while (length >= position_ + step_) {
        const auto i = static_cast<std::size_t>(position_);
        // At a step of 1 or less the last pending sample can be due before its right-hand
        // neighbour has arrived, and it is then used without interpolation.
        if (i + 1 < pending_.size()) {
            const auto f = static_cast<float>(position_ - static_cast<double>(i));
            out.push_back(pending_[i] * (1.0f - f) + pending_[i + 1] * f);
        } else {
            out.push_back(pending_[i]);
        }
        position_ += step_;
    }
    const auto consumed = std::min(static_cast<std::size_t>(position_), pending_.size());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    // Only the fractional part remains, measured from the new front of pending_.
    position_ -= static_cast<double>(consumed);
}

// Looks for the named device, then for a sound server source of that name, then for the default
// device. Failing to list the devices is an error and does not lead to the default.
AudioResult<std::unique_ptr<SystemAudioRecorderDriver>> SystemAudioRecorderDriver::create(
    pa::AudioHost& host, CaptureSink sink, const std::optional<std::string>& device_name, std::uint32_t target_rate) {
    if (target_rate == 0) return audio_error("target sample rate must be greater than zero");
    std::unique_ptr<pa::InputDevice> device;
    if (device_name) {
        auto devices = host.input_devices();
        if (!devices) return audio_error(devices.error().message());
        // Moves the match out of the list, leaving a null entry behind, so the list must not be
        // searched again.
        device = take_named_device(*devices, *device_name);
        // A name the devices do not have may be one of the sound server's sources, which is what
        // the Settings page offers.
        if (!device) device = host.sound_server_source(*device_name);
        if (!device) {
            orvane::log::write(orvane::log::Level::warn, kMicrophoneLogTarget,
                               "Input device '" + *device_name + "' not found, falling back to default");
        }
    }
    if (!device) device = host.default_input_device();
    if (!device) return audio_error("No default audio input device found");

    auto name = device->name();
    std::string device_label = name ? *name : "Unknown Device";
    auto config = device->default_input_config();
    if (!config) return audio_error(config.error().message());
    // The callback reads blocks as floats, so other formats are refused, not converted.
    if (config->format != pa::SampleFormat::f32) return audio_error("Unsupported sample format (only F32 supported)");

    // The callback owns its state; the output list is kept to avoid allocating on every call once
    // it has grown to the period size.
    struct CallbackState {
        CaptureResampler resampler;
        CaptureSink sink;
        std::vector<float> out;
    };
    auto state = std::make_shared<CallbackState>(
        CallbackState{CaptureResampler(config->sample_rate, target_rate, config->channels), std::move(sink), {}});
    auto stream = device->build_input_stream(
        *config,
        [state](std::span<const float> block) {
            state->resampler.process(block, state->out);
            state->sink.write(state->out);
        },
        [](std::string_view error) {
            orvane::log::write(orvane::log::Level::error, kMicrophoneLogTarget,
                               "Audio input stream error: " + std::string(error));
        });
    if (!stream) return audio_error(stream.error().message());

    orvane::log::write(orvane::log::Level::info, kMicrophoneLogTarget,
                       "SystemAudioRecorderDriver initialized: " + device_label + " | NativeRate: " +
                           std::to_string(config->sample_rate) + " | TargetRate: " + std::to_string(target_rate) +
                           " | Channels: " + std::to_string(config->channels));
    // The driver is returned without a call to play(); that is left to start().
    return std::unique_ptr<SystemAudioRecorderDriver>(
        new SystemAudioRecorderDriver(std::move(*stream), std::move(device_label), target_rate));
}

AudioResult<void> SystemAudioRecorderDriver::start() {
    auto played = stream_->play();
    if (!played) return audio_error(played.error().message());
    return {};
}

// A failed pause is ignored, since this method has no way to report it.
void SystemAudioRecorderDriver::pause() { (void)stream_->pause(); }
// Same as pausing: the stream and its resampler state are kept, so start() can resume it.
void SystemAudioRecorderDriver::stop() { (void)stream_->pause(); }

}  // namespace quor::audio
