/*
 * Opens the speaker and assembles the output side of the engine. Sound is pulled: the device
 * callback asks the resampler to fill its buffer, and that in turn draws on the processor at the
 * engine's rate. The factory puts the playback mixer behind such a driver and starts the analysis
 * worker beside it, returning the driver with a closure that stops the worker.
 */
#include "base/log.hpp"
#include "quor_audio/playback.hpp"
#include "../named_device.hpp"

namespace quor::audio {

namespace pa = orvane::platform::audio;

AudioResult<std::unique_ptr<SystemAudioDriver>> SystemAudioDriver::create(pa::OutputHost& host,
                                                                          std::shared_ptr<OutputProcessor> processor,
                                                                          const std::optional<std::string>& device_name,
                                                                          std::uint32_t target_rate) {
    std::unique_ptr<pa::OutputDevice> device;
    // Failing to list the devices is an error, whereas a name missing from the list only leads to
    // the default device.
    if (device_name) {
        auto devices = host.output_devices();
        if (!devices) return audio_error(devices.error().message());
        device = take_named_device(*devices, *device_name);
        if (!device) {
            orvane::log::write(orvane::log::Level::warn, kOutputLogTarget,
                               "Output device '" + *device_name + "' not found, falling back to default");
        }
    }
    if (!device) device = host.default_output_device();
    if (!device) return audio_error("No default audio output device found");

    std::unique_ptr<SystemAudioDriver> driver(new SystemAudioDriver());
    auto name = device->name();
    driver->name_ = name ? *name : "Unknown Device";
    auto config = device->default_output_config();
    if (!config) return audio_error(config.error().message());
    if (config->format != pa::SampleFormat::f32) {
        return audio_error("Unsupported sample format (only F32 supported)");
    }
    // These are the device's own values, so sample_rate() may differ from target_rate; the
    // resampler bridges the two.
    driver->rate_ = config->sample_rate;
    driver->channels_ = config->channels;

    auto resampler = std::make_shared<OutputResampler>(std::move(processor), target_rate, config->sample_rate);
    // The callback holds its own reference to the resampler, and through it the processor, so both
    // live as long as the callback does, independent of the driver object.
    auto stream = device->build_output_stream(
        *config, [resampler](std::span<float> buffer) { resampler->fill(buffer); },
        [](std::string_view error) {
            orvane::log::write(orvane::log::Level::error, kOutputLogTarget,
                               "Audio output stream error: " + std::string(error));
        });
    if (!stream) return audio_error(stream.error().message());
    driver->stream_ = std::move(*stream);

    orvane::log::write(orvane::log::Level::info, kOutputLogTarget,
                       "SystemAudioDriver initialized: " + driver->name_ + " | Rate: " + std::to_string(driver->rate_) +
                           " | TargetRate: " + std::to_string(target_rate) +
                           " | Channels: " + std::to_string(driver->channels_));
    return driver;
}

AudioResult<void> SystemAudioDriver::start() {
    auto played = stream_->play();
    if (!played) return audio_error(played.error().message());
    return {};
}

// A failure is dropped because the interface returns nothing. stop() also ends up here and keeps
// the stream, so start() can still call play() on it.
void SystemAudioDriver::pause() { (void)stream_->pause(); }

AudioResult<OutputSide> SystemOutputSideFactory::build(PlaybackParts playback, AnalysisParts analysis,
                                                       const std::optional<std::string>& device, std::uint32_t rate) {
    auto host = host_ ? host_() : pa::make_system_output_host();
    if (!host) return audio_error(host.error().message());
    auto processor = std::make_shared<PlaybackProcessor>(std::move(playback));
    auto speaker = SystemAudioDriver::create(**host, std::move(processor), device, rate);
    if (!speaker) return std::unexpected(speaker.error());
    // Started last, so that an earlier failure leaves no thread behind. If the thread itself
    // cannot start, returning destroys the speaker just built.
    auto worker = AnalysisWorker::start(std::move(analysis));
    if (!worker) return std::unexpected(worker.error());
    // Shared ownership makes the closure copyable, which a captured unique_ptr would not allow.
    // When the last copy goes, the worker's destructor stops and joins the thread even if the
    // closure was never called.
    std::shared_ptr<AnalysisWorker> owned(std::move(*worker));
    return OutputSide{std::move(*speaker), [owned] { owned->stop(); }};
}

}  // namespace quor::audio
