/*
 * Builds the rings that connect the audio drivers to the rest of the program, and owns the
 * drivers, the worker and the shared flags. The builder gives one end of each ring to a driver or
 * worker and mostly keeps the other in the manager. Captured samples flow to a capture ring,
 * through the processing worker if there is one, and to a metering ring that poll_events() turns
 * into level events. Queued samples flow the other way to the playback side. Input is optional at
 * run time, while a requested output that cannot be built or started is an error.
 */
#include "quor_audio/manager.hpp"

#include <cmath>

#include "base/log.hpp"
#include "quor_audio/microphone.hpp"

namespace quor::audio {

namespace {
void warn(std::string_view target, std::string text) { orvane::log::write(orvane::log::Level::warn, target, text); }

// Stands in for the speaker; holds the playback side it would run.
std::unique_ptr<AudioDriver> make_dummy_driver(PlaybackParts parts, std::uint32_t rate) {
    return std::make_unique<PlaceholderDriver<std::shared_ptr<PlaybackParts>>>(
        std::make_shared<PlaybackParts>(std::move(parts)), rate, 1, "Dummy Driver");
}
}  // namespace

// The running flag drops first so that whatever shares it can leave its loop, then analysis and
// the processing worker are stopped, and only then are the drivers released. exchange() empties
// the stop callback before calling it, so it runs at most once. The worker does not use this flag
// and needs its own stop().
AudioManager::~AudioManager() {
    running_->store(false);
    if (stop_analysis_) std::exchange(stop_analysis_, nullptr)();
    if (processing_worker_) {
        processing_worker_->stop();
        processing_worker_.reset();
    }
    output_driver_.reset();
    input_driver_.reset();
}

// Empty dependencies are enough, because the dummy path never reads them.
AudioResult<std::unique_ptr<AudioManager>> AudioManager::with_dummy_drivers(const AudioManagerConfig& config) {
    AudioManagerDeps deps;
    return AudioManagerBuilder::assemble(config, deps, true);
}

AudioResult<std::unique_ptr<AudioManager>> AudioManagerBuilder::build(const AudioManagerConfig& config,
                                                                      AudioManagerDeps deps) {
    // Checked first, so a request for dummy drivers wins over whichever backend is configured.
    if (config.use_dummy_drivers || config.backend == AudioBackend::dummy) return assemble(config, deps, true);
    if (config.backend == AudioBackend::voice_processing_io) {
        return audio_error("VPIO AudioManager backend is only available on macOS");
    }
    return assemble(config, deps, false);
}

// Problems with the microphone are logged and leave the manager without an input driver, but a
// failed processing stage or output ends the build. On such an early return the manager's
// destructor stops a worker that is already running.
AudioResult<std::unique_ptr<AudioManager>> AudioManagerBuilder::assemble(const AudioManagerConfig& config,
                                                                         AudioManagerDeps& deps, bool dummy) {
    std::unique_ptr<AudioManager> manager(new AudioManager());
    manager->output_sample_rate_ = config.output_sample_rate;
    auto [event_tx, event_rx] = orvane::async::make_unbounded_channel<AudioEvent>();
    manager->events_.emplace(std::move(event_rx));
    // Kept in an optional so that this function can drop its own sender before returning. The
    // analysis side then holds the only remaining copy.
    std::optional<AudioEventSender> event_sender(std::move(event_tx));

    // Both capture rings are created even when input is disabled, so the manager's consumers exist
    // in every configuration.
    auto [capture_tx, capture_rx] = SampleRing::create(config.capture_ring_capacity);
    auto [meter_tx, meter_rx] = SampleRing::create(config.capture_ring_capacity);
    manager->capture_consumer_.emplace(std::move(capture_rx));
    manager->metering_consumer_.emplace(std::move(meter_rx));

    if (!config.disable_input) {
        auto stage = setup_processing_stage(config.input_sample_rate, config.noise_suppression, config.low_voice,
                                            config.capture_ring_capacity, std::move(capture_tx));
        if (!stage) return std::unexpected(stage.error());
        manager->processing_worker_ = std::move(stage->worker);
        // The primary end is either the capture ring itself or the worker's input ring; the sink
        // does not need to know which. Metering bypasses the worker, so levels show the signal
        // before processing.
        CaptureSink sink(std::move(stage->primary), std::move(meter_tx), 1);
        if (dummy) {
            manager->input_driver_ = make_dummy_recorder(std::move(sink), config.input_sample_rate);
        } else {
            // A caller can supply its own host; otherwise the system one is used.
            auto host = deps.audio_host ? deps.audio_host() : orvane::platform::audio::make_system_audio_host();
            if (!host) {
                warn(kBuilderLogTarget, "Failed to init input driver: " + host.error().message());
            } else {
                auto driver = SystemAudioRecorderDriver::create(**host, std::move(sink), config.input_device,
                                                                config.input_sample_rate);
                if (driver) {
                    manager->input_driver_ = std::move(*driver);
                } else {
                    warn(kBuilderLogTarget, "Failed to init input driver: " + driver.error().message);
                }
            }
        }
    } else if (dummy) {
        // The placeholder recorder exists even without input; its rings stay empty.
        manager->input_driver_ =
            make_dummy_recorder(CaptureSink(std::move(capture_tx), std::move(meter_tx), 1), config.input_sample_rate);
    }

    if (!config.disable_output) {
        PlaybackParts playback;
        // The order matters: the mixer treats rings 0 and 1 as voices and ring 2 as music.
        for (std::size_t i = 0; i < 3; ++i) {
            auto [tx, rx] = SampleRing::create(config.playback_ring_capacity);
            manager->playback_[i].emplace(std::move(tx));
            playback.rings[i].emplace(std::move(rx));
        }
        auto [tap_tx, tap_rx] = SampleRing::create(config.tap_ring_capacity);
        playback.tap.emplace(std::move(tap_tx));
        // The manager and the playback side share these two objects, which is how a flush request
        // reaches the audio callback and the frame count comes back.
        playback.played_frames = manager->played_frames_;
        playback.flush_playback = manager->flush_playback_;
        if (dummy) {
            manager->output_driver_ = make_dummy_driver(std::move(playback), config.output_sample_rate);
        } else {
            if (!deps.output_side) return audio_error("No default audio output device found");
            // The sender is copied because this function still holds its own, while the tap
            // consumer is moved and has a single owner.
            AnalysisParts analysis{*event_sender,          std::move(tap_rx),      manager->running_,
                                   manager->second_flag_,  config.analysis_window, config.output_sample_rate,
                                   config.viseme_smoothing};
            auto side = deps.output_side->build(std::move(playback), std::move(analysis), config.output_device,
                                                config.output_sample_rate);
            if (!side) return std::unexpected(side.error());
            manager->output_driver_ = std::move(side->speaker);
            manager->stop_analysis_ = std::move(side->stop_analysis);
        }
    }
    // Without an analysis worker nobody sends events.
    event_sender.reset();
    return manager;
}

// Only playback ring 0 is set up, and its consumer is dropped on return, so nothing drains what
// queue_playback() adds.
std::unique_ptr<AudioManager> AudioManager::from_drivers_for_test(std::unique_ptr<AudioDriver> output,
                                                                  std::unique_ptr<AudioDriver> input,
                                                                  std::optional<SampleRingConsumer> metering) {
    std::unique_ptr<AudioManager> manager(new AudioManager());
    manager->output_driver_ = std::move(output);
    manager->input_driver_ = std::move(input);
    manager->metering_consumer_ = std::move(metering);
    auto [tx, rx] = SampleRing::create(8);
    manager->playback_[0].emplace(std::move(tx));
    return manager;
}

// Output goes first, and its failure returns before the input is touched or the running flag is
// set. An input failure is only logged, so playback works without a microphone.
AudioResult<void> AudioManager::start_all() {
    if (output_driver_) {
        auto started = output_driver_->start();
        if (!started) return started;
    }
    if (input_driver_) {
        if (auto started = input_driver_->start(); !started) {
            warn(kEngineLogTarget, "Failed to start input driver: " + started.error().message);
        }
    }
    running_->store(true);
    return {};
}

void AudioManager::pause_all() {
    if (output_driver_) output_driver_->pause();
    if (input_driver_) input_driver_->pause();
    running_->store(false);
}

AudioResult<void> AudioManager::start_output() {
    if (!output_driver_) return {};
    return output_driver_->start();
}

// The rings are emptied by the audio callback, not here, because it owns the consuming ends.
// Samples queued between this call and the next callback are therefore discarded too.
void AudioManager::stop_playback() {
    flush_playback_->store(true);
    if (output_driver_) output_driver_->stop();
}

// Feeds the first voice ring only. It stops at the first refused sample and drops the rest of the
// span without telling the caller.
void AudioManager::queue_playback(std::span<const float> samples) {
    if (!playback_[0]) return;
    for (float s : samples) {
        if (!playback_[0]->push(s)) break;
    }
}

// Never waits: it takes the events already queued, then empties the metering ring. Samples short
// of a full window stay in level_window_ for the next call, so the level events do not depend on
// how often this is called.
std::vector<AudioEvent> AudioManager::poll_events() {
    std::vector<AudioEvent> events;
    if (events_) {
        for (;;) {
            auto next = events_->try_recv();
            if (!next) break;
            events.push_back(*next);
        }
    }
    const std::uint32_t rate = output_driver_  ? output_driver_->sample_rate()
                               : input_driver_ ? input_driver_->sample_rate()
                                               : 16000;
    // A tenth of a second: 16000 Hz gives 1600 samples per level event. The lower bound of 1
    // covers rates below 10, where the division gives 0.
    const std::size_t window = std::max<std::size_t>(1, rate / 10);
    if (metering_consumer_) {
        while (auto sample = metering_consumer_->pop()) {
            level_window_.push_back(*sample);
            if (level_window_.size() >= window) {
                double sum = 0.0;
                for (float s : level_window_) sum += static_cast<double>(s) * s;
                const float rms = static_cast<float>(std::sqrt(sum / static_cast<double>(level_window_.size())));
                events.push_back(AudioEvent::input_level(std::min(rms, 1.0f)));
                level_window_.clear();
            }
        }
    }
    return events;
}

}  // namespace quor::audio
