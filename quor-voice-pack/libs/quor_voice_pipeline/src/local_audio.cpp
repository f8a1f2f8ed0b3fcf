// The local audio host: command loop, microphone pump and level meter over one shared state.

#include "quor_voice_pipeline/local_audio.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <vector>

#include "base/async/async_mutex.hpp"
#include "quor_voice_pipeline/input_wav_capture.hpp"
#include "quor_voice_pipeline/select.hpp"

namespace quor::pipeline {

namespace audio = quor::audio;

namespace {

// Shared by the command loop, the microphone pump, the level meter and the stop started by a
// dropped handle. Each takes the lock for a short look or change and lets it go before sending on
// a channel, so waiting on a full queue does not keep the others from the state.
struct HostState {
    orvane::async::AsyncMutex mutex;
    // Guarded by `mutex`.
    std::unique_ptr<audio::AudioManager> manager;
    // Filled in before the coroutines start and only read after that, which is why the sends below
    // read it without the lock.
    LocalAudioHostConfig config;
    bool capturing = false;
    bool gate_opened_before = false;
    bool playback_active = false;
    bool stopped = false;
    std::uint8_t activation = 0;
    std::uint8_t turn_state = 0;
    // Chunks the microphone pump took and has not yet seen arrive here; a commit that comes
    // while one is on its way waits for it, so that the turn's last words go ahead of the commit.
    std::size_t pump_chunks_in_flight = 0;
    // One command on its way to the pipeline, with the audio that must go ahead of it and whether
    // the WAV capture closes with it. The command loop uses it for every command, deferred or not.
    struct DeferredCommit {
        PipelineCommand command;
        std::vector<float> last_audio;
        bool finalize = false;
    };
    std::optional<DeferredCommit> deferred_commit;
};
using SharedState = std::shared_ptr<HostState>;

// The wait's error comes back as a value instead of an exception and is ignored, so a cancelled
// timer just ends the pause early.
asio::awaitable<void> sleep_ms(int ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// All of these run with the state lock held.
void stop_playback(HostState& s) {
    if (s.manager) s.manager->stop_playback();
}

// The microphone runs from the devices' opening (the host's start, or the press when they were
// opened ahead of it), so what it took before the gate first opens is the start of the user's
// speech (the press comes before the turn reaches "listening") and is kept.
// Only a reopening gate drops what came in while it was closed, such as the room during a reply.
void switch_capture_on(HostState& s) {
    // When the gate is already open nothing is discarded: StartTurn opens it, and a following
    // TurnStateChanged to 1 leaves the speech taken in between alone.
    if (!s.config.capture_enabled || s.capturing) return;
    if (s.manager && s.gate_opened_before) s.manager->discard_captured();
    s.capturing = true;
    s.gate_opened_before = true;
}

// What the microphone took up to now and the pump has not yet sent, so that a commit keeps the
// turn's last words.
std::vector<float> drain_captured(HostState& s) {
    // Works only while the gate is open, so it has to run before the commit itself clears
    // capturing. The consumer is borrowed from the manager and put back under the same lock, so
    // the pump finds it again in its next round.
    std::vector<float> samples;
    if (!s.capturing || !s.manager) return samples;
    if (auto consumer = s.manager->take_capture_consumer()) {
        while (auto sample = consumer->pop()) samples.push_back(*sample);
        s.manager->set_capture_consumer(std::move(*consumer));
    }
    return samples;
}

// Recomputes the gate after an activation or turn state event. Closing only clears the flag; once
// the gate has been open before, what the manager still holds is discarded by switch_capture_on at
// the next opening.
void evaluate_gate(HostState& s) {
    if (!microphone_gate_open(s.activation, s.turn_state, s.config.listen_while_busy)) {
        s.capturing = false;
    } else {
        switch_capture_on(s);
    }
}

// Setting stopped ends the pump and the meter at their next round; nothing sets it back. This may
// run again over a stopped host, as after a Shutdown, where apply_command has already done the
// same work.
void stop_audio_locked(HostState& s) {
    s.capturing = false;
    s.playback_active = false;
    if (s.manager) {
        stop_playback(s);
        s.stopped = true;
        s.manager->pause_all();
    } else {
        s.stopped = true;
    }
}

asio::awaitable<void> stop_audio(SharedState state) {
    auto guard = co_await state->mutex.lock();
    if (!guard) co_return;
    stop_audio_locked(*state);
}

// Applies a command's effect; returns whether the WAV capture is to be finalized.
bool apply_command(HostState& s, const PipelineCommand& command) {
    // The case numbers are positions in the PipelineCommand variant, so reordering or inserting
    // alternatives there means changing them here. Commands without a case leave the local audio
    // alone and are just forwarded.
    switch (command.index()) {
        case 0:  // StartTurn
            s.playback_active = false;
            stop_playback(s);
            // Opens capture without consulting microphone_gate_open; the next activation or turn
            // event puts it back under that rule.
            switch_capture_on(s);
            return false;
        case 2:  // Commit
            // The samples still waiting were drained before this, so closing here loses none of
            // the turn.
            s.capturing = false;
            return true;
        case 6:  // StopOutput
            s.playback_active = false;
            stop_playback(s);
            return false;
        case 7:  // Cancel
            s.capturing = false;
            s.playback_active = false;
            stop_playback(s);
            return true;
        case 11:  // Shutdown
            s.capturing = false;
            s.playback_active = false;
            stop_playback(s);
            s.stopped = true;
            if (s.manager) s.manager->pause_all();
            return true;
        default: return false;
    }
}

// Applies an event's effect; returns an error text to report, if any.
std::optional<std::string> apply_event(HostState& s, const PipelineEvent& event) {
    // These too are positions, in the PipelineEvent variant.
    switch (event.index()) {
        case 15:  // OutputFinished
            s.playback_active = false;
            stop_playback(s);
            break;
        case 0:  // ActivationChanged
            s.activation = std::get<event::ActivationChanged>(event).active;
            evaluate_gate(s);
            break;
        case 1:  // TurnStateChanged
            s.turn_state = std::get<event::TurnStateChanged>(event).state;
            evaluate_gate(s);
            break;
        case 13: {  // OutputAudio
            // StartTurn, StopOutput and Cancel clear playback_active, so chunks of an interrupted
            // reply that are still arriving are dropped until the next OutputStarted.
            if (!s.playback_active || !s.manager) break;
            if (s.config.output_sample_rate == 0) {
                return PipelineError::invalid_audio_format("sample_rate must be greater than zero").display();
            }
            // The frame is brought to the configured output rate and a single channel before it is
            // queued.
            auto converted = std::get<event::OutputAudio>(event).frame.convert(s.config.output_sample_rate, 1);
            if (!converted) return converted.error().display();
            s.manager->queue_playback(converted->samples);
            break;
        }
        case 12:  // OutputStarted
            if (s.config.playback_enabled) {
                s.playback_active = true;
                if (s.manager) (void)s.manager->start_output();
            }
            break;
        default: break;
    }
    return std::nullopt;
}

asio::awaitable<void> send_event(Sender<LocalAudioHostEvent>& events, LocalAudioHostEvent event, bool& delivered) {
    auto sent = co_await events.send(std::move(event));
    delivered = sent.has_value();
}

// Joins two streams, host commands and pipeline events. Each item first changes the shared audio
// state under the lock; then, with the lock released, commands go on to the pipeline and events go
// out to the host's owner. Each way out of the loop stops the audio.
asio::awaitable<void> command_loop(SharedState state, std::unique_ptr<InputWavCapture> capture,
                                   Receiver<PipelineCommand> commands, PipelineHandle pipeline,
                                   Sender<LocalAudioHostEvent> events) {
    struct CommandsClosed {};
    struct EventsEnded {};
    using Item = std::variant<PipelineCommand, CommandsClosed, PipelineEvent, EventsEnded>;
    Selector<Item, 2> select({
        branch_of<Item>(
            commands, [](PipelineCommand c) { return Item(std::in_place_index<0>, std::move(c)); },
            [] { return Item(CommandsClosed{}); }),
        branch_of<Item>(
            pipeline.event_receiver(), [](PipelineEvent e) { return Item(std::in_place_index<2>, std::move(e)); },
            [] { return Item(EventsEnded{}); }),
    });
    for (;;) {
        Item item = co_await select.next();
        if (auto* command = std::get_if<PipelineCommand>(&item)) {
            // What goes to the pipeline now, in order: this command, and a commit that waited for
            // the pump's chunk (after that chunk, or ahead of any other command).
            std::vector<HostState::DeferredCommit> work;
            {
                auto guard = co_await state->mutex.lock();
                const bool audio = std::holds_alternative<command::Audio>(*command);
                // Audio may also come from the handle, not only from the pump, so the count is
                // checked to keep it from wrapping below zero.
                if (audio && state->pump_chunks_in_flight > 0) --state->pump_chunks_in_flight;
                std::optional<HostState::DeferredCommit> released;
                // A waiting commit is let go by the last outstanding chunk or by any other kind of
                // command. With one chunk in flight, Commit is held back; the chunk then brings
                // the count to 0 and the work becomes chunk, Commit. If StartTurn comes first
                // instead, it becomes Commit, StartTurn.
                if (state->deferred_commit && (!audio || state->pump_chunks_in_flight == 0)) {
                    released = std::move(state->deferred_commit);
                    // A moved-from optional still counts as set, so it needs clearing.
                    state->deferred_commit.reset();
                }
                HostState::DeferredCommit current{std::move(*command), {}, false};
                const bool commit = std::holds_alternative<command::Commit>(current.command);
                // These samples are newer than a chunk the pump has under way, so they wait with
                // the commit if that chunk has not arrived.
                if (commit) current.last_audio = drain_captured(*state);
                current.finalize = apply_command(*state, current.command);
                if (released && !audio) work.push_back(std::move(*released));
                if (commit && state->pump_chunks_in_flight > 0) {
                    state->deferred_commit = std::move(current);
                } else {
                    work.push_back(std::move(current));
                }
                if (released && audio) work.push_back(std::move(*released));
            }
            bool ended = false;
            for (auto& [forwarding, last_audio, finalize] : work) {
                if (!last_audio.empty()) {
                    PipelineCommand audio_command =
                        command::Audio{AudioFrame{std::nullopt, state->config.source_label, std::move(last_audio),
                                                  state->config.input_sample_rate, 1}};
                    if (capture) capture->write_frame(std::get<command::Audio>(audio_command).frame);
                    (void)co_await pipeline.send_command(std::move(audio_command));
                }
                if (capture) {
                    if (auto* audio_command = std::get_if<command::Audio>(&forwarding))
                        capture->write_frame(audio_command->frame);
                    if (finalize) {
                        capture->finalize();
                        // Once closed, the capture is dropped, so later audio does not reopen the
                        // path, which would truncate the saved file. The recording therefore holds
                        // the audio up to the first Commit, Cancel or Shutdown.
                        capture.reset();
                    }
                }
                const bool shutdown = std::holds_alternative<command::Shutdown>(forwarding);
                auto forwarded = co_await pipeline.send_command(std::move(forwarding));
                if (!forwarded) {
                    bool delivered = false;
                    LocalAudioHostEvent host_event_value = host_event::Error{forwarded.error().display()};
                    co_await send_event(events, std::move(host_event_value), delivered);
                    co_await stop_audio(state);
                    ended = true;
                    break;
                }
                if (shutdown) {
                    auto joined = co_await pipeline.join();
                    (void)joined;
                    co_await stop_audio(state);
                    ended = true;
                    break;
                }
            }
            if (ended) break;
        } else if (std::holds_alternative<CommandsClosed>(item)) {
            // All command senders are gone, the pump's included, so nobody can ask for a Shutdown
            // any more and the loop sends one itself.
            co_await stop_audio(state);
            PipelineCommand shutdown_command = command::Shutdown{};
            auto sent = co_await pipeline.send_command(std::move(shutdown_command));
            (void)sent;
            auto joined = co_await pipeline.join();
            (void)joined;
            break;
        } else if (auto* event = std::get_if<PipelineEvent>(&item)) {
            std::optional<std::string> failure;
            {
                // The audio state follows the event before the owner hears of it, so the owner
                // does not see an event whose local effect is still to come.
                auto guard = co_await state->mutex.lock();
                failure = apply_event(*state, *event);
            }
            // A chunk that can't be converted is reported but does not end the host; the event
            // itself is still passed on below.
            if (failure) {
                bool delivered = false;
                LocalAudioHostEvent host_event_value = host_event::Error{*failure};
                co_await send_event(events, std::move(host_event_value), delivered);
            }
            bool delivered = false;
            LocalAudioHostEvent host_event_value = host_event::Pipeline{std::move(*event)};
            co_await send_event(events, std::move(host_event_value), delivered);
            if (!delivered) {
                co_await stop_audio(state);
                break;
            }
        } else {
            co_await stop_audio(state);
            break;
        }
    }
    // Leaving releases the pipeline handle, the command receiver (the pump's next send fails), the
    // event sender and the capture, finalized if still open.
}

// Moves captured samples in chunks into the host's own command channel, the same one the handle
// uses, so speech and commands reach the command loop through one queue. It runs until the host is
// stopped or that channel closes.
asio::awaitable<void> microphone_pump(SharedState state, Sender<PipelineCommand> commands,
                                      Sender<LocalAudioHostEvent> events) {
    std::vector<float> samples;
    for (;;) {
        samples.clear();
        {
            auto guard = co_await state->mutex.lock();
            if (state->stopped) break;
            if (state->capturing && state->manager) {
                if (auto consumer = state->manager->take_capture_consumer()) {
                    // mic_chunk_samples is an upper bound: with a limit of 320 and 100 samples
                    // waiting, a chunk of 100 goes out at once.
                    while (samples.size() < state->config.mic_chunk_samples) {
                        auto sample = consumer->pop();
                        if (!sample) break;
                        samples.push_back(*sample);
                    }
                    state->manager->set_capture_consumer(std::move(*consumer));
                    // Counted under the lock that took the samples; otherwise a Commit could slip
                    // in between, find no chunk in flight and overtake this one.
                    if (!samples.empty()) ++state->pump_chunks_in_flight;
                }
            }
        }
        if (!samples.empty()) {
            PipelineCommand audio_command = command::Audio{
                AudioFrame{std::nullopt, state->config.source_label, samples, state->config.input_sample_rate, 1}};
            auto sent = co_await commands.send(std::move(audio_command));
            if (!sent) {
                bool delivered = false;
                LocalAudioHostEvent host_event_value = host_event::Error{"local audio host command channel closed"};
                co_await send_event(events, std::move(host_event_value), delivered);
                break;
            }
        }
        co_await sleep_ms(1);
    }
}

// Polls the manager about 60 times a second and forwards its input levels. It does not look at the
// gate, so levels are reported while capture is off as well.
asio::awaitable<void> level_meter(SharedState state, Sender<LocalAudioHostEvent> events) {
    for (;;) {
        std::vector<float> levels;
        {
            auto guard = co_await state->mutex.lock();
            if (state->stopped) break;
            if (state->manager) {
                for (const auto& e : state->manager->poll_events()) {
                    if (e.kind == audio::AudioEvent::Kind::input_level) levels.push_back(e.payload[0]);
                }
            }
        }
        // Starts as true so that a round without levels does not end the loop.
        bool delivered = true;
        for (float level : levels) {
            LocalAudioHostEvent host_event_value = host_event::InputLevel{level};
            co_await send_event(events, std::move(host_event_value), delivered);
            if (!delivered) break;
        }
        if (!delivered) break;
        co_await sleep_ms(16);
    }
}

}  // namespace

// Turn state 1 opens the gate whatever the activation, state 0 needs activation 1, states 2 to 4
// need activation 1 and listen_while_busy, and higher states keep it closed. So activation 1 with
// turn state 3 is open only when listen_while_busy is set.
bool microphone_gate_open(std::uint8_t activation, std::uint8_t turn_state, bool listen_while_busy) {
    const bool active = activation == 1;
    return turn_state == 1 || (turn_state == 0 && active) ||
           (turn_state >= 2 && turn_state <= 4 && active && listen_while_busy);
}

// A destructor can't wait, so both requests are only tried and may find the queue full. on_drop_
// then stops the audio through the shared state, which also ends the pump and with it the last
// command sender, letting the command loop finish.
LocalAudioHostHandle::~LocalAudioHostHandle() {
    if (!commands_) return;  // moved from
    (void)commands_->try_send(command::Cancel{kHostCancelReason});
    (void)commands_->try_send(command::Shutdown{});
    commands_.reset();
    events_.reset();
    // Stopping capture must not depend on the two requests above having found room.
    if (on_drop_) on_drop_();
}

asio::awaitable<PipelineResult<void>> LocalAudioHostHandle::send_command(PipelineCommand command) {
    if (!commands_) co_return std::unexpected(PipelineError::command_channel_closed());
    auto sent = co_await commands_->send(std::move(command));
    if (!sent) co_return std::unexpected(PipelineError::command_channel_closed());
    co_return PipelineResult<void>{};
}

asio::awaitable<std::optional<LocalAudioHostEvent>> LocalAudioHostHandle::next_event() {
    if (!events_) co_return std::nullopt;
    auto next = co_await events_->recv();
    if (!next) co_return std::nullopt;
    co_return std::move(*next);
}

namespace {

// Checked both when the devices are opened and when the host starts, since devices may be opened
// ahead and handed in. A mic_chunk_samples of 0 would leave the pump looping without ever taking a
// sample.
PipelineResult<void> check_host_config(const LocalAudioHostConfig& config) {
    if (config.input_sample_rate == 0 || config.output_sample_rate == 0) {
        return std::unexpected(
            PipelineError::invalid_audio_format("local audio sample rates must be greater than zero"));
    }
    if (config.mic_chunk_samples == 0) {
        return std::unexpected(PipelineError::other("local audio mic_chunk_samples must be greater than zero"));
    }
    return {};
}

}  // namespace

// Opens and starts the devices the config asks for. A null manager is a success, not an error:
// nothing local was asked for, and the host then just relays commands and events.
PipelineResult<std::unique_ptr<audio::AudioManager>> open_local_audio_devices(const LocalAudioHostConfig& config,
                                                                              audio::AudioManagerDeps deps) {
    if (auto checked = check_host_config(config); !checked) return std::unexpected(checked.error());
    if (!config.capture_enabled && !config.playback_enabled && !config.emit_input_levels) {
        return std::unique_ptr<audio::AudioManager>{};
    }
    audio::AudioManagerConfig manager_config;
    manager_config.output_device = config.output_device;
    manager_config.input_device = config.input_device;
    manager_config.playback_ring_capacity = 524288;
    manager_config.capture_ring_capacity = 64000;
    manager_config.tap_ring_capacity = 16384;
    manager_config.analysis_window = 512;
    manager_config.viseme_smoothing = 0.6f;
    manager_config.input_sample_rate = config.input_sample_rate;
    manager_config.output_sample_rate = config.output_sample_rate;
    manager_config.noise_suppression = config.noise_suppression;
    manager_config.low_voice = config.low_voice;
    manager_config.disable_output = !config.playback_enabled;
    // The level meter needs the microphone too, so the input stays on with capture_enabled false
    // and emit_input_levels true.
    manager_config.disable_input = !config.capture_enabled && !config.emit_input_levels;
    auto built = config.use_dummy_drivers ? audio::AudioManager::with_dummy_drivers(manager_config)
                                          : audio::AudioManagerBuilder::build(manager_config, std::move(deps));
    if (!built) return std::unexpected(PipelineError::other("create audio manager: " + built.error().message));
    if (auto started = (*built)->start_all(); !started) {
        return std::unexpected(PipelineError::other("start audio manager: " + started.error().message));
    }
    return std::move(*built);
}

PipelineResult<LocalAudioHostHandle> spawn_local_audio_host(const asio::any_io_executor& executor,
                                                            PipelineHandle pipeline, LocalAudioHostConfig config,
                                                            audio::AudioManagerDeps deps) {
    auto opened = open_local_audio_devices(config, std::move(deps));
    if (!opened) return std::unexpected(opened.error());
    return spawn_local_audio_host_over(executor, std::move(pipeline), std::move(config), std::move(*opened));
}

// Starts the coroutines over devices opened earlier, or over none when manager is null. They share
// the state and hold copies of the event sender, so the owner's event stream ends when the last of
// them leaves.
PipelineResult<LocalAudioHostHandle> spawn_local_audio_host_over(const asio::any_io_executor& executor,
                                                                 PipelineHandle pipeline, LocalAudioHostConfig config,
                                                                 std::unique_ptr<audio::AudioManager> manager) {
    if (auto checked = check_host_config(config); !checked) return std::unexpected(checked.error());
    auto state = std::make_shared<HostState>();
    // This and the next lines read manager, so they must come before it is moved into the state.
    state->capturing = config.start_listening && config.capture_enabled && manager != nullptr;
    state->gate_opened_before = state->capturing;
    // Playback starts out enabled, so output audio is queued even if no OutputStarted came first.
    state->playback_active = config.playback_enabled && manager != nullptr;
    state->activation = config.start_listening ? 1 : 0;
    state->manager = std::move(manager);
    state->config = config;

    auto [cmd_tx, cmd_rx] = orvane::async::make_channel<PipelineCommand>(kHostCommandCapacity);
    auto [evt_tx, evt_rx] = orvane::async::make_channel<LocalAudioHostEvent>(kHostEventCapacity);
    std::unique_ptr<InputWavCapture> capture;
    if (config.input_wav_capture_path) capture = std::make_unique<InputWavCapture>(*config.input_wav_capture_path);

    asio::co_spawn(executor, command_loop(state, std::move(capture), std::move(cmd_rx), std::move(pipeline), evt_tx),
                   asio::detached);
    if (config.capture_enabled) asio::co_spawn(executor, microphone_pump(state, cmd_tx, evt_tx), asio::detached);
    if (config.emit_input_levels) asio::co_spawn(executor, level_meter(state, evt_tx), asio::detached);

    // Holds the state weakly, so a handle kept after the host has ended does not keep the devices
    // open.
    auto on_drop = [executor, weak = std::weak_ptr<HostState>(state)] {
        if (auto alive = weak.lock()) asio::co_spawn(executor, stop_audio(std::move(alive)), asio::detached);
    };
    return LocalAudioHostHandle(std::move(cmd_tx), std::move(evt_rx), std::move(on_drop));
}

}  // namespace quor::pipeline
