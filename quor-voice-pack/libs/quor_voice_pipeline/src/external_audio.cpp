// The external audio host: a processing task on the blocking pool and an async host task.

#include "quor_voice_pipeline/external_audio.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cmath>
#include <thread>

#include "quor_voice_pipeline/input_wav_capture.hpp"
#include "quor_voice_pipeline/select.hpp"

namespace quor::pipeline {

namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;
// A processed frame, or the text of the failure that ended processing.
using ProcessedItem = std::variant<AudioFrame, std::string>;

// Clearing active makes the host discard frames already queued; setting stopped ends the
// processing loop. Nothing here clears stopped again, so a host captures no more once it is set.
void stop_flags(const Flag& active, const Flag& stopped) {
    active->store(false);
    stopped->store(true);
}

// Pulls frames from the source, processes them and queues them for host_task. It ends when stopped
// is set, when the source or processor fails, or when the receiver is gone. Its end releases the
// frame sender, which the host sees as FramesClosed once the queue is drained.
asio::awaitable<void> processing_task(ExternalInputProcessor processor, std::chrono::nanoseconds idle, Flag active,
                                      Flag stopped, std::unique_ptr<ExternalAudioSource> source,
                                      Sender<ProcessedItem> frames) {
    // Runs on the blocking pool: polling the source and processing block this thread only.
    for (;;) {
        // Must come before the active check: stop_flags clears active too, so in the other order a
        // stopped task would sleep and continue for ever.
        if (stopped->load()) break;
        if (!active->load()) {
            std::this_thread::sleep_for(idle);
            continue;
        }
        auto next = source->next_frame();
        if (!next) {
            // The failure travels in the same queue as the frames, so the host handles the frames
            // queued before it first.
            ProcessedItem item = next.error().display();
            auto sent = co_await frames.send(std::move(item));
            (void)sent;
            break;
        }
        // Success without a frame means the source has nothing yet. Only then does the loop sleep;
        // while frames keep coming it polls again at once and works off a backlog.
        if (!*next) {
            std::this_thread::sleep_for(idle);
            continue;
        }
        auto processed = processor.process(std::move(**next));
        if (!processed) {
            ProcessedItem item = processed.error().display();
            auto sent = co_await frames.send(std::move(item));
            (void)sent;
            break;
        }
        // Keeps empty frames from becoming Audio commands or zero input levels.
        if (processed->samples.empty()) continue;
        ProcessedItem item = std::move(*processed);
        auto sent = co_await frames.send(std::move(item));
        if (!sent) break;
    }
}

// Root mean square over all samples, channels together, summed in double to limit rounding error:
// 0.5 and -0.5 give sqrt(0.5 / 2) = 0.5. The empty check avoids dividing by zero.
float frame_rms(const std::vector<float>& samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// The single loop that owns the pipeline handle. It merges caller commands, processed frames and
// pipeline events, so turn changes and audio reach the pipeline in the order this loop takes them.
// Leaving the loop releases the channel ends, and that is how the caller's next_event comes to its
// end.
asio::awaitable<void> host_task(std::unique_ptr<InputWavCapture> capture, Receiver<PipelineCommand> commands,
                                Receiver<ProcessedItem> frames, PipelineHandle pipeline, Flag active, Flag stopped,
                                Sender<LocalAudioHostEvent> events, bool emit_input_levels) {
    // Distinct empty types let the variant tell the closing of each queue from an item of that
    // queue.
    struct CommandsClosed {};
    struct FramesClosed {};
    struct EventsEnded {};
    using Item = std::variant<PipelineCommand, CommandsClosed, ProcessedItem, FramesClosed, PipelineEvent, EventsEnded>;
    // Branch positions matter: select.disable(1) below means the frames branch. The in_place_index
    // values must likewise match the order of Item's alternatives.
    Selector<Item, 3> select({
        branch_of<Item>(
            commands, [](PipelineCommand c) { return Item(std::in_place_index<0>, std::move(c)); },
            [] { return Item(CommandsClosed{}); }),
        branch_of<Item>(
            frames, [](ProcessedItem f) { return Item(std::in_place_index<2>, std::move(f)); },
            [] { return Item(FramesClosed{}); }),
        branch_of<Item>(
            pipeline.event_receiver(), [](PipelineEvent e) { return Item(std::in_place_index<4>, std::move(e)); },
            [] { return Item(EventsEnded{}); }),
    });
    // A failed send is ignored, since it only means that no one is left to read the error.
    auto report = [&events](std::string text) -> asio::awaitable<void> {
        LocalAudioHostEvent event = host_event::Error{std::move(text)};
        auto sent = co_await events.send(std::move(event));
        (void)sent;
    };
    auto forward = [&pipeline](PipelineCommand command) -> asio::awaitable<PipelineResult<void>> {
        co_return co_await pipeline.send_command(std::move(command));
    };
    for (;;) {
        Item item = co_await select.next();
        if (auto* command = std::get_if<PipelineCommand>(&item)) {
            // Read before the command is moved into forward, because the shutdown check after it
            // still needs it.
            const auto index = command->index();
            if (index == 0) {
                // After a stop, StartTurn is still forwarded to the pipeline but no longer wakes
                // the source.
                if (!stopped->load()) active->store(true);
            } else if (index == 2 || index == 7 || index == 11) {
                // Commit, Cancel and Shutdown stop capture before they are forwarded, so no later
                // frame can follow them into the pipeline.
                stop_flags(active, stopped);
                if (capture) {
                    capture->finalize();
                    // Dropping the capture keeps a Shutdown after a Commit from finalizing the
                    // same recording twice.
                    capture.reset();
                }
            }
            auto forwarded = co_await forward(std::move(*command));
            // A refused command ends the host, not just that command: the error is reported and
            // the source stopped.
            if (!forwarded) {
                std::string text = forwarded.error().display();
                co_await report(std::move(text));
                stop_flags(active, stopped);
                break;
            }
            if (index == 11) {
                auto joined = co_await pipeline.join();
                (void)joined;
                break;
            }
        } else if (std::holds_alternative<CommandsClosed>(item)) {
            // All command senders are gone, so no Shutdown can arrive any more; the host issues
            // one itself and waits for the runner.
            stop_flags(active, stopped);
            PipelineCommand shutdown = command::Shutdown{};
            auto sent = co_await forward(std::move(shutdown));
            (void)sent;
            auto joined = co_await pipeline.join();
            (void)joined;
            break;
        } else if (auto* processed = std::get_if<ProcessedItem>(&item)) {
            if (auto* failure = std::get_if<std::string>(processed)) {
                co_await report(std::move(*failure));
                // The processing task has already left its loop, so the flags need no change here.
                // Cancel goes first to close an open turn as cancelled; its result is ignored
                // because a pipeline may refuse it without a turn, and Shutdown must follow either
                // way.
                PipelineCommand cancel = command::Cancel{kHostCancelReason};
                auto cancelled = co_await forward(std::move(cancel));
                (void)cancelled;
                PipelineCommand shutdown = command::Shutdown{};
                auto shut = co_await forward(std::move(shutdown));
                (void)shut;
                auto joined = co_await pipeline.join();
                (void)joined;
                break;
            }
            // Frames still queued when a Commit arrives are dropped here: not recorded, not
            // measured and not sent.
            if (!active->load()) continue;  // processed before a turn-ending command
            auto& frame = std::get<AudioFrame>(*processed);
            // Recording and level measurement must both precede the move of the frame into the
            // Audio command below.
            if (capture) capture->write_frame(frame);
            if (emit_input_levels) {
                LocalAudioHostEvent level = host_event::InputLevel{frame_rms(frame.samples)};
                auto sent = co_await events.send(std::move(level));
                (void)sent;
            }
            PipelineCommand audio_command = command::Audio{std::move(frame)};
            auto forwarded = co_await forward(std::move(audio_command));
            if (!forwarded) {
                std::string text = forwarded.error().display();
                co_await report(std::move(text));
                stop_flags(active, stopped);
                break;
            }
        } else if (std::holds_alternative<FramesClosed>(item)) {
            // A closed queue would otherwise keep reporting its end. Commands and pipeline events
            // continue, so results that follow a Commit still reach the caller.
            select.disable(1);
        } else if (auto* event = std::get_if<PipelineEvent>(&item)) {
            LocalAudioHostEvent wrapped = host_event::Pipeline{std::move(*event)};
            auto sent = co_await events.send(std::move(wrapped));
            // The caller no longer reads events, so the pipeline is told to shut down; its runner
            // is not awaited here.
            if (!sent) {
                stop_flags(active, stopped);
                PipelineCommand shutdown = command::Shutdown{};
                auto shut = co_await forward(std::move(shutdown));
                (void)shut;
                break;
            }
        } else {
            stop_flags(active, stopped);
            break;
        }
    }
}

}  // namespace

// Applies optional noise suppression, then gain, to one frame. An error is final for the host,
// because processing_task stops at the first one. Without suppression, channel count and sample
// rate may vary from frame to frame.
PipelineResult<AudioFrame> ExternalInputProcessor::process(AudioFrame frame) {
    if (noise_suppression_) {
        if (frame.channels != 1) {
            return std::unexpected(
                PipelineError::other("external audio noise suppression requires mono input; received " +
                                     std::to_string(frame.channels) + " channels"));
        }
        // Created on the first frame, since only then is the sample rate known. That rate then
        // binds all later frames: a start at 16000 Hz refuses a 48000 Hz frame.
        if (!suppressor_) {
            auto made = quor::audio::InputProcessor::create(frame.sample_rate, true, false);
            if (!made) {
                return std::unexpected(
                    PipelineError::other("create external audio input processor: " + made.error().message));
            }
            suppressor_.emplace(std::move(*made));
            rate_ = frame.sample_rate;
        } else if (frame.sample_rate != rate_) {
            return std::unexpected(
                PipelineError::other("external audio sample rate changed from " + std::to_string(rate_) + " Hz to " +
                                     std::to_string(frame.sample_rate) + " Hz while noise suppression was active"));
        }
        frame.samples = suppressor_->process(frame.samples);
    }
    // Runs after suppression, so the suppressor sees the samples at their original level.
    quor::audio::apply_gain_soft_clip(gain_factor_, frame.samples);
    return frame;
}

// Ends the host without waiting for it, as a destructor cannot await. The try_send calls may fail
// on a full channel; releasing the sender afterwards still leads the host to CommandsClosed, where
// it shuts the pipeline down itself.
ExternalAudioHostHandle::~ExternalAudioHostHandle() {
    if (!commands_) return;  // moved from
    // The flags stop the source at once, whatever room the command channel has.
    stop_flags(active_, stopped_);
    (void)commands_->try_send(command::Cancel{kHostCancelReason});
    (void)commands_->try_send(command::Shutdown{});
    commands_.reset();
    events_.reset();
}

// Success means the command was queued, not carried out. If the pipeline refuses it later, that
// arrives as a host_event::Error through next_event.
asio::awaitable<PipelineResult<void>> ExternalAudioHostHandle::send_command(PipelineCommand command) {
    if (!commands_) co_return std::unexpected(PipelineError::command_channel_closed());
    auto sent = co_await commands_->send(std::move(command));
    if (!sent) co_return std::unexpected(PipelineError::command_channel_closed());
    co_return PipelineResult<void>{};
}

// An empty result is the end of the stream: the host task has gone and its queued events are used
// up.
asio::awaitable<std::optional<LocalAudioHostEvent>> ExternalAudioHostHandle::next_event() {
    if (!events_) co_return std::nullopt;
    auto next = co_await events_->recv();
    if (!next) co_return std::nullopt;
    co_return std::move(*next);
}

// Checks the configuration before starting any task, so a refusal leaves nothing running. The
// pipeline and source are taken by value and are consumed even then.
PipelineResult<ExternalAudioHostHandle> spawn_external_audio_host(orvane::Runtime& runtime, PipelineHandle pipeline,
                                                                  std::unique_ptr<ExternalAudioSource> source,
                                                                  ExternalAudioHostConfig config) {
    // A zero interval would turn the paused and idle waits into a busy loop.
    if (config.idle_poll_interval.count() <= 0) {
        return std::unexpected(PipelineError::other("external audio idle poll interval must be greater than zero"));
    }
    auto gain = quor::audio::InputGain::from_db(config.input_gain_db);
    if (!gain) return std::unexpected(PipelineError::other("external audio input gain: " + gain.error().display()));
    std::unique_ptr<InputWavCapture> capture;
    if (config.input_wav_capture_path) capture = std::make_unique<InputWavCapture>(*config.input_wav_capture_path);
    // With start_active set, the source is polled at once instead of waiting for StartTurn.
    auto active = std::make_shared<std::atomic<bool>>(config.start_active);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto [cmd_tx, cmd_rx] = orvane::async::make_channel<PipelineCommand>(kHostCommandCapacity);
    auto [frame_tx, frame_rx] = orvane::async::make_channel<ProcessedItem>(kProcessedFrameCapacity);
    auto [evt_tx, evt_rx] = orvane::async::make_channel<LocalAudioHostEvent>(kHostEventCapacity);

    // Needs the blocking executor, because sleep_for and the source's polling hold their thread
    // and would stall other coroutines on the main one.
    asio::co_spawn(runtime.blocking_executor(),
                   processing_task(ExternalInputProcessor(gain->db, gain->factor, config.noise_suppression),
                                   config.idle_poll_interval, active, stopped, std::move(source), std::move(frame_tx)),
                   asio::detached);
    // Both tasks are detached, so the shared flags and the closing of channels are the only ways
    // to end them. Each holds its own reference to the flags, which therefore outlive the handle.
    asio::co_spawn(runtime.executor(),
                   host_task(std::move(capture), std::move(cmd_rx), std::move(frame_rx), std::move(pipeline), active,
                             stopped, std::move(evt_tx), config.emit_input_levels),
                   asio::detached);
    return ExternalAudioHostHandle(std::move(cmd_tx), std::move(evt_rx), std::move(active), std::move(stopped));
}

}  // namespace quor::pipeline
