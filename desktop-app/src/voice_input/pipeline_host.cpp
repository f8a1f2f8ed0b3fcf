/*
 * Runs the loop at the heart of a voice session and chooses which microphone feeds it. A start
 * goes through select_audio_host, which settles the input route, passes the pipeline handle into a
 * host and returns that host behind the AudioHost interface. The loop then waits on two sources at
 * once, the session's commands and the events coming back, forwarding the former and giving the
 * latter to handle_pipeline_events one at a time. System microphones may have been opened early at
 * the key press, so the warming code and the selection code must agree on the device. A shared
 * cancel flag is read again around the slow steps of a start, because the user may give up while a
 * device is being found or opened.
 */
#include "voice_input/pipeline_host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>

#include "base/logging.hpp"
#include "quor_voice_pipeline/external_audio.hpp"
#include "quor_voice_pipeline/select.hpp"
#include "voice_input/audio_capture.hpp"

namespace orvane::voice_input {

namespace {

namespace qp = quor::pipeline;
constexpr std::string_view kPipelineHostLog = "app_lib::voice_input::pipeline_host";
// Position of Shutdown among the alternatives of PipelineCommand, compared with index() in both
// loops. If alternatives are added before it or reordered, this number must follow, or the loops
// would stop on the wrong command.
constexpr std::size_t kShutdownIndex = 11;

// Adapts the library's local host handle to AudioHost, so that run_audio_host_loop need not know
// which kind of microphone it drives.
class LocalHost final : public AudioHost {
public:
    explicit LocalHost(qp::LocalAudioHostHandle handle) : handle_(std::move(handle)) {}
    asio::awaitable<qp::PipelineResult<void>> send_command(PipelineCommand command) override {
        co_return co_await handle_.send_command(std::move(command));
    }
    // The receiver belongs to the handle, so the pointer is good only while this host lives. The
    // loop ends its selector before it resets the host.
    async::Receiver<LocalAudioHostEvent>* event_receiver() override { return handle_.event_receiver(); }

private:
    qp::LocalAudioHostHandle handle_;
};

// The keyboard's opened input stays with the host until the session ends; the host's handle goes
// first, so the external host has let go of the frame source before the input is given back.
class ExternalHost final : public AudioHost {
public:
    ExternalHost(std::unique_ptr<KeyboardMicrophoneInput> input, qp::ExternalAudioHostHandle handle)
        : input_(std::move(input)), handle_(std::move(handle)) {}
    asio::awaitable<qp::PipelineResult<void>> send_command(PipelineCommand command) override {
        co_return co_await handle_.send_command(std::move(command));
    }
    async::Receiver<LocalAudioHostEvent>* event_receiver() override { return handle_.event_receiver(); }

private:
    // Declared before handle_ on purpose: members are destroyed in reverse order, which is what
    // makes the handle go first.
    std::unique_ptr<KeyboardMicrophoneInput> input_;
    qp::ExternalAudioHostHandle handle_;
};

// The wrappers give each source its own type in the loop's variant, and the empty optional turns
// the end of a source into an ordinary item the loop can act on.
struct CommandItem {
    std::optional<PipelineCommand> command;  // none: the session let go of the channel
};
struct PipelineItem {
    std::optional<PipelineEvent> event;  // none: the pipeline ended
};
struct HostItem {
    std::optional<LocalAudioHostEvent> event;  // none: the host ended
};

// Builds the command side of a select for either loop. It is a template because the loops use
// different variants: one pairs commands with pipeline events, the other with host events.
template <class Item>
qp::SelectBranch<Item> command_branch(async::Receiver<PipelineCommand>& commands) {
    return qp::branch_of<Item>(
        commands, [](PipelineCommand c) { return Item{CommandItem{std::move(c)}}; },
        [] { return Item{CommandItem{}}; });
}

// Gives a failure noticed here the shape of an error reported by the pipeline, so both take the
// same path through handle_pipeline_events.
PipelineEvent error_event(std::string message) { return qp::event::Error{std::move(message), std::nullopt}; }

// Loop for a session whose pipeline is driven directly, with no audio host between. It ends when
// the session closes the command channel, when a Shutdown has been sent, or when the pipeline
// ends. Events still queued after a Shutdown are not handled. The pipeline is released before the
// command receiver.
asio::awaitable<void> run_pipeline_event_loop(VoiceApp app, qp::PipelineHandle pipeline,
                                              async::Receiver<PipelineCommand> commands, PipelineEventContext context,
                                              std::optional<PipelinePolishTracker> tracker) {
    using Item = std::variant<CommandItem, PipelineItem>;
    {
        // The selector lives in an inner block so that it is gone before the pipeline and the
        // channel it waits on are given up below.
        qp::Selector<Item, 2> select(
            {command_branch<Item>(commands),
             qp::branch_of<Item>(
                 pipeline.event_receiver(), [](PipelineEvent e) { return Item{PipelineItem{std::move(e)}}; },
                 [] { return Item{PipelineItem{}}; })});
        for (;;) {
            Item item = co_await select.next();
            if (auto* command = std::get_if<CommandItem>(&item)) {
                if (!command->command) {
                    // A closed channel counts as a request to stop. The result is ignored because
                    // the loop is leaving either way.
                    PipelineCommand shutdown = qp::command::Shutdown{};
                    (void)co_await pipeline.send_command(std::move(shutdown));
                    break;
                }
                // Noted before the command is moved away, since it decides after the send whether
                // the loop ends.
                const bool is_shutdown = command->command->index() == kShutdownIndex;
                PipelineCommand forwarded = std::move(*command->command);
                auto sent = co_await pipeline.send_command(std::move(forwarded));
                if (sent) {
                    if (is_shutdown) break;
                    continue;
                }
                // A command that could not be sent is told as a pipeline error, but the loop goes
                // on: the pipeline may still have events to deliver. This holds for a failed
                // Shutdown too, so the loop then ends only by a closed channel, a later Shutdown
                // that is sent, or the pipeline's end.
                PipelineEvent failed = error_event(sent.error().display());
                co_await handle_pipeline_events(app, std::move(failed), context, tracker);
                continue;
            }
            auto& event = std::get<PipelineItem>(item);
            if (!event.event) break;
            PipelineEvent handled = std::move(*event.event);
            co_await handle_pipeline_events(app, std::move(handled), context, tracker);
        }
    }
    { auto dropped = std::move(pipeline); }
    { auto dropped = std::move(commands); }
}

// Counterpart of run_pipeline_event_loop for a session with a microphone. The host already owns
// the pipeline, so commands go to the host and pipeline events arrive wrapped in host events. It
// is stricter than the other loop: a failed send or a host error is handled once and then ends the
// loop.
asio::awaitable<void> run_audio_host_loop(VoiceApp app, std::unique_ptr<AudioHost> host,
                                          async::Receiver<PipelineCommand> commands, PipelineEventContext context,
                                          std::optional<PipelinePolishTracker> tracker) {
    using Item = std::variant<CommandItem, HostItem>;
    // A host without an event receiver skips the loop entirely, and the host is let go at once
    // with no command forwarded.
    if (auto* events = host->event_receiver()) {
        qp::Selector<Item, 2> select({command_branch<Item>(commands),
                                      qp::branch_of<Item>(
                                          *events, [](LocalAudioHostEvent e) { return Item{HostItem{std::move(e)}}; },
                                          [] { return Item{HostItem{}}; })});
        for (;;) {
            Item item = co_await select.next();
            if (auto* command = std::get_if<CommandItem>(&item)) {
                if (!command->command) {
                    PipelineCommand shutdown = qp::command::Shutdown{};
                    (void)co_await host->send_command(std::move(shutdown));
                    break;
                }
                const bool is_shutdown = command->command->index() == kShutdownIndex;
                PipelineCommand forwarded = std::move(*command->command);
                auto sent = co_await host->send_command(std::move(forwarded));
                if (!sent) {
                    // Unlike in the pipeline's own loop, a failed send ends this one, after the
                    // session has been told of the error.
                    PipelineEvent failed = error_event(sent.error().display());
                    co_await handle_pipeline_events(app, std::move(failed), context, tracker);
                    break;
                }
                if (is_shutdown) break;
                continue;
            }
            auto& host_event = std::get<HostItem>(item);
            if (!host_event.event) break;
            if (auto* relayed = std::get_if<qp::host_event::Pipeline>(&*host_event.event)) {
                PipelineEvent handled = std::move(relayed->event);
                co_await handle_pipeline_events(app, std::move(handled), context, tracker);
            } else if (auto* level = std::get_if<qp::host_event::InputLevel>(&*host_event.event)) {
                // Input levels bypass the event handler and go straight to the surface. The
                // generation, client and window from the context say which turn they belong to.
                app.events->level(context.surface_generation, context.client_id, context.source_window, level->level);
            } else {
                // Whatever is neither a pipeline event nor a level is read as an error. std::get
                // throws on any other alternative, so a new kind of host event needs its own
                // branch above this one.
                PipelineEvent failed = error_event(std::get<qp::host_event::Error>(*host_event.event).message);
                co_await handle_pipeline_events(app, std::move(failed), context, tracker);
                break;
            }
        }
    }
    { auto dropped = std::move(commands); }
    // The host goes last, after the selector reading its events has ended and the command receiver
    // is gone.
    host.reset();
}

// The capture device a stored system microphone names.
std::string system_device_of(const app_settings::SystemAudioInput& system) {
    // With an empty device_id and the label "USB Mic" the result is "USB Mic"; with a device_id
    // present the label is ignored. Warming and selection both name the device through here, so
    // that what was opened at the press matches what the turn asks for.
    return system.device_id.empty() ? system.label : system.device_id;
}

// What the microphone opened at the press kept, when it was opened for `device`.
asio::awaitable<MicrophonePreRoll::Devices> take_pre_roll(const VoiceApp& app, std::optional<std::string> device) {
    // A null result is a normal answer: start_local_audio_host then opens the devices itself.
    if (!app.pre_roll) co_return nullptr;
    co_return co_await app.pre_roll->take(std::move(device));
}

// Used for the log only. The sign is always written, so 0 becomes "+0.0" and 2.5 becomes "+2.5".
std::string signed_one_decimal(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f", static_cast<double>(value));
    return text;
}

// Opens the chosen keyboard's microphone and starts a host over it, or returns an error; it does
// not try a system microphone instead. Several parameters are references into the calling
// coroutine, so it must be awaited there and not spawned on its own.
asio::awaitable<std::expected<std::unique_ptr<AudioHost>, std::string>> keyboard_branch(
    const VoiceApp& app, const app_settings::KeyboardAudioInput& input, qp::PipelineHandle pipeline,
    const std::shared_ptr<std::atomic<bool>>& cancel_flag, std::optional<std::filesystem::path> capture_target) {
    KeyboardMicrophoneIdentity identity{input.device_id, input.peripheral_uuid, input.service_uuid};
    std::string failure;
    if (cancel_flag->load()) {
        failure = "keyboard microphone activation cancelled";
    } else {
        auto opened = co_await app.keyboard_microphone->open_keyboard_microphone(std::move(identity), cancel_flag);
        // The user may cancel while the device is opening. An input that arrives too late is given
        // back here, before the message is logged and before a host could start recording from it.
        if (opened && cancel_flag->load()) {
            opened->reset();
            ORVANE_LOG_INFO(kPipelineHostLog,
                            "[VoiceInput] Keyboard microphone activation cancelled after "
                            "readiness; released late "
                            "input before host spawn");
            co_return std::unexpected(
                std::string("open selected keyboard microphone: keyboard microphone activation cancelled"));
        }
        if (opened) {
            co_return start_external_audio_host(app, std::move(pipeline), std::move(*opened),
                                                std::move(capture_target));
        }
        // Reached only when opening failed, so error() is valid. A cancellation takes precedence
        // over the device's own error text, because the device may have failed just because it was
        // cancelled.
        failure = cancel_flag->load() ? std::string("keyboard microphone activation cancelled") : opened.error();
    }
    std::string message = "open selected keyboard microphone: " + failure;
    // A cancelled start is expected and logged as information; only a real failure to open is
    // logged as an error.
    if (cancel_flag->load()) {
        ORVANE_LOG_INFO(kPipelineHostLog,
                        "[VoiceInput] Keyboard microphone activation cancelled before audio host became ready");
    } else {
        ORVANE_LOG_ERROR(kPipelineHostLog,
                         "[VoiceInput] Selected keyboard microphone unavailable; aborting voice "
                         "start without system "
                         "fallback: {}",
                         message);
    }
    co_return std::unexpected(std::move(message));
}

}  // namespace

// Opens nothing yet; the first acquire() does. The keeper must be owned by a shared_ptr, since
// acquire() hands its timer a weak reference to it, and without an owner the idle release would do
// nothing.
SystemAudioHostKeeper::SystemAudioHostKeeper(asio::any_io_executor executor, std::chrono::milliseconds idle,
                                             MakeHost make)
    : executor_(std::move(executor)), idle_(idle), make_(std::move(make)) {}

// Returns the held host, or makes one when there is none. The making happens under the lock, so
// two callers at once share one host. A failure is returned and not stored, and the next call
// tries again. The idle time counts from this call, not from when the caller lets go of the host.
Result<std::shared_ptr<platform::audio::AudioHost>> SystemAudioHostKeeper::acquire() {
    std::lock_guard lock(mutex_);
    if (!host_) {
        auto made = make_();
        if (!made) return made;
        host_ = std::move(*made);
    }
    const std::uint64_t acquired = ++acquisitions_;
    // The wait owns its timer, so it never outlives the executor's context; a later acquisition
    // makes an earlier wait a no-op.
    auto timer = std::make_shared<asio::steady_timer>(executor_, idle_);
    // The weak reference keeps a pending wait from prolonging the keeper's life; if the keeper is
    // gone when the timer fires, nothing happens.
    timer->async_wait([timer, weak = weak_from_this(), acquired](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto keeper = weak.lock()) keeper->release_if_idle(acquired);
    });
    return host_;
}

// Gives up the host if nothing was acquired since the wait that calls this began. Suppose one
// acquisition is numbered 4 and another, half an idle period later, 5: the first wait finds 5 and
// returns, and the second releases the host one full period after the later call.
void SystemAudioHostKeeper::release_if_idle(std::uint64_t acquired) {
    std::shared_ptr<platform::audio::AudioHost> released;
    {
        std::lock_guard lock(mutex_);
        if (acquired != acquisitions_) return;
        // Only moved out under the lock. If this was the last reference, the host is destroyed at
        // the end of the function, after the lock is released, so a slow close does not block
        // acquire().
        released = std::move(host_);
    }
    // A turn still recording holds the host itself; the sound system closes when it ends.
    if (released) ORVANE_LOG_DEBUG(kPipelineHostLog, "[VoiceInput] system audio host released after an idle pause");
}

// False means only that the keeper has let go; a turn still recording may keep the same host
// alive.
bool SystemAudioHostKeeper::holds_host() const {
    std::lock_guard lock(mutex_);
    return host_ != nullptr;
}

// Shared by early opening and by the real start, so devices opened at the press have the settings
// the host expects. An absent device means the system default.
qp::LocalAudioHostConfig system_microphone_host_config(std::optional<std::string> input_device,
                                                       std::optional<std::filesystem::path> capture_target) {
    qp::LocalAudioHostConfig config;
    config.source_label = "local";
    config.input_device = std::move(input_device);
    config.input_wav_capture_path = std::move(capture_target);
    config.input_sample_rate = 16000;
    config.output_sample_rate = 24000;
    config.capture_enabled = true;
    // This host only records; nothing is played through it.
    config.playback_enabled = false;
    config.emit_input_levels = true;
    return config;
}

// Takes over the pipeline and any devices already opened. On failure both are dropped and the
// caller gets the error as text.
std::expected<std::unique_ptr<AudioHost>, std::string> start_local_audio_host(
    const VoiceApp& app, qp::PipelineHandle pipeline, std::optional<std::string> input_device,
    std::optional<std::filesystem::path> capture_target, MicrophonePreRoll::Devices opened) {
    auto config = system_microphone_host_config(std::move(input_device), std::move(capture_target));
    // Devices opened at the press are reused so that what they already recorded is not lost.
    // Otherwise the host opens its own through audio_deps.
    auto handle =
        opened
            ? qp::spawn_local_audio_host_over(app.executor, std::move(pipeline), std::move(config), std::move(opened))
            : qp::spawn_local_audio_host(app.executor, std::move(pipeline), std::move(config), app.audio_deps);
    if (!handle) return std::unexpected("start local audio pipeline host: " + handle.error().display());
    return std::make_unique<LocalHost>(std::move(*handle));
}

// Builds the object that opens the microphone before a turn starts. The opening function keeps its
// own copy of the audio dependencies and does not refer to the app.
std::shared_ptr<MicrophonePreRoll> make_microphone_pre_roll(const VoiceApp& app) {
    auto open =
        [deps = app.audio_deps](
            const std::optional<std::string>& device) -> std::expected<MicrophonePreRoll::Devices, std::string> {
        // No capture file is named here, as no session exists yet; the host's own configuration
        // brings the path later.
        auto opened = qp::open_local_audio_devices(system_microphone_host_config(device, std::nullopt), deps);
        if (!opened) return std::unexpected(opened.error().display());
        return std::move(*opened);
    };
    // Opening a device can block, so it is given the blocking executor when the app has one and
    // the ordinary executor otherwise.
    auto pre_roll =
        std::make_shared<MicrophonePreRoll>(app.executor, app.blocking.value_or(app.executor), std::move(open));
    pre_roll->speak_in(app.interface_locale);
    return pre_roll;
}

// Starts a host fed by frames from an opened keyboard microphone. The input must not be null. If
// the start fails, the input is destroyed on return and so given back.
std::expected<std::unique_ptr<AudioHost>, std::string> start_external_audio_host(
    const VoiceApp& app, qp::PipelineHandle pipeline, std::unique_ptr<KeyboardMicrophoneInput> input,
    std::optional<std::filesystem::path> capture_target) {
    if (!app.runtime) return std::unexpected(std::string("start keyboard audio pipeline host: no runtime"));
    qp::ExternalAudioHostConfig config;
    config.idle_poll_interval = std::chrono::milliseconds(2);
    // Zero decibels leaves the level unchanged. The gain and the noise suppression below are
    // written out again in the log line of select_audio_host, so a change here must be made there
    // too.
    config.input_gain_db = 0.0f;
    config.start_active = false;
    config.emit_input_levels = true;
    config.noise_suppression = true;
    config.input_wav_capture_path = std::move(capture_target);
    // The frame source is taken while the input is still owned here; the input itself moves into
    // the ExternalHost afterwards and outlives the handle.
    auto handle = qp::spawn_external_audio_host(*app.runtime, std::move(pipeline), input->take_frame_source(), config);
    if (!handle) return std::unexpected("start keyboard audio pipeline host: " + handle.error().display());
    return std::make_unique<ExternalHost>(std::move(input), std::move(*handle));
}

// Decides the route in a fixed order: a shortcut of the system keyboard, then the effective
// preference, which may be a keyboard, a named system microphone or neither. The parameters are
// taken by value because the coroutine may be suspended for long while devices are searched or
// opened. The cancel flag must not be null.
asio::awaitable<std::expected<std::unique_ptr<AudioHost>, std::string>> select_audio_host(
    VoiceApp app, ManagedShortcutSource managed_source, qp::PipelineHandle pipeline, std::string session_id,
    std::shared_ptr<std::atomic<bool>> cancel_flag) {
    if (cancel_flag->load()) {
        co_return std::unexpected(std::string("voice startup cancelled before audio host selection"));
    }
    // Such a shortcut records from the default device whatever input is preferred, and so needs no
    // keyboard discovery.
    if (managed_source.kind == ManagedShortcutSourceKind::system_keyboard) {
        ORVANE_LOG_INFO(kPipelineHostLog,
                        "[VoiceInput] Audio host selected kind=system "
                        "route=system_keyboard_shortcut native_device=default");
        auto opened = co_await take_pre_roll(app, std::nullopt);
        co_return start_local_audio_host(app, std::move(pipeline), std::nullopt,
                                         arm_transcription_audio_capture(app, "system", session_id), std::move(opened));
    }
    // Until the routing has been read, the preference cannot be relied on, so the start waits for
    // a discovery. Later starts skip this.
    if (!app.audio_input->preferred_audio_input_routing_read()) {
        ORVANE_LOG_INFO(kPipelineHostLog,
                        "[VoiceInput] Keyboard audio routing is uninitialized; running synchronous "
                        "device discovery");
        auto discovered = co_await app.keyboard_microphone->discover_orvane_devices();
        std::size_t devices = 0;
        if (!discovered && discovered.error().kind == KeyboardDiscoveryFailure::Kind::no_bluetooth) {
            // A machine without Bluetooth simply has no voice keyboard.
            ORVANE_LOG_WARN(kPipelineHostLog,
                            "[VoiceInput] Keyboard discovery found no Bluetooth; no keyboard microphone: {}",
                            discovered.error().text);
            app.audio_input->report_no_keyboard_microphone();
        } else if (!discovered) {
            // Any failure other than missing Bluetooth ends the start, since the route would
            // remain unknown.
            co_return std::unexpected("initialize keyboard audio routing before voice start: " +
                                      discovered.error().text);
        } else {
            devices = *discovered;
        }
        // Both ways of getting here, a finished discovery and a machine without Bluetooth, must
        // have settled the route. Without this check the code below could act on a preference
        // nobody had established.
        if (!app.audio_input->preferred_audio_input_routing_read()) {
            co_return std::unexpected(
                std::string("initialize keyboard audio routing before voice start: keyboard audio "
                            "discovery completed without "
                            "committing an effective input route"));
        }
        ORVANE_LOG_INFO(kPipelineHostLog,
                        "[VoiceInput] Keyboard audio routing initialized devices={} effective_input={}", devices,
                        app_settings::debug_text(app.audio_input->effective_preferred_audio_input()));
    }
    // Discovery may have taken a while, so the flag is read again before any microphone is opened.
    if (cancel_flag->load()) {
        co_return std::unexpected(std::string("voice startup cancelled during audio host selection"));
    }
    // A local copy, because the pointers taken into it below are still used after the coroutine
    // has been suspended.
    const auto effective = app.audio_input->effective_preferred_audio_input();
    if (const auto* keyboard = std::get_if<app_settings::KeyboardAudioInput>(&effective)) {
        ORVANE_LOG_INFO(kPipelineHostLog,
                        "[VoiceInput] Audio host selected kind=keyboard device_id={} "
                        "display_name={} peripheral_uuid={} "
                        "service_uuid={} noise_suppression=true input_gain_db={}",
                        keyboard->device_id, keyboard->display_name, keyboard->peripheral_uuid, keyboard->service_uuid,
                        signed_one_decimal(0.0f));
        // This turn records from the keyboard, so a system microphone opened early must not stay
        // open beside it.
        drop_microphone_pre_roll(app, "keyboard_microphone");
        co_return co_await keyboard_branch(app, *keyboard, std::move(pipeline), cancel_flag,
                                           arm_transcription_audio_capture(app, "keyboard", session_id));
    }
    if (const auto* system = std::get_if<app_settings::SystemAudioInput>(&effective)) {
        // The microphone the user chose is the one recorded from.
        std::string device = system_device_of(*system);
        ORVANE_LOG_INFO(kPipelineHostLog, "[VoiceInput] Audio host selected kind=system native_device={}", device);
        // The name is copied here because it is moved into the host's configuration just
        // afterwards.
        auto opened = co_await take_pre_roll(app, device);
        co_return start_local_audio_host(app, std::move(pipeline), std::move(device),
                                         arm_transcription_audio_capture(app, "system", session_id), std::move(opened));
    }
    ORVANE_LOG_INFO(kPipelineHostLog, "[VoiceInput] Audio host selected kind=automatic native_device=default");
    // Neither a keyboard nor a named microphone is preferred, so the default device is used, as
    // warm_microphone_for_shortcut does in the same case.
    auto opened = co_await take_pre_roll(app, std::nullopt);
    co_return start_local_audio_host(app, std::move(pipeline), std::nullopt,
                                     arm_transcription_audio_capture(app, "system", session_id), std::move(opened));
}

// Opens the microphone at the press, ahead of select_audio_host. It repeats that function's choice
// of device without running a discovery, so the two must change together: a microphone warmed for
// another device is of no use to the turn.
void warm_microphone_for_shortcut(const VoiceApp& app, const std::string& action_id) {
    if (!app.pre_roll) return;
    const ManagedShortcutSource managed = app.keyboard_profiles
                                              ? app.keyboard_profiles->managed_shortcut_source_for_action(action_id)
                                              : ManagedShortcutSource{};
    if (managed.kind == ManagedShortcutSourceKind::system_keyboard) {
        app.pre_roll->warm(std::nullopt);
        return;
    }
    // Before the first discovery the turn may yet find a voice keyboard's microphone.
    if (!app.audio_input || !app.audio_input->preferred_audio_input_routing_read()) return;
    const auto effective = app.audio_input->effective_preferred_audio_input();
    // The turn will record from the keyboard, so opening a system microphone would be wasted.
    if (std::holds_alternative<app_settings::KeyboardAudioInput>(effective)) return;
    if (const auto* system = std::get_if<app_settings::SystemAudioInput>(&effective)) {
        app.pre_roll->warm(system_device_of(*system));
        return;
    }
    app.pre_roll->warm(std::nullopt);
}

// Does nothing when the app has no early opening. The reason is passed on to the pre-roll.
void drop_microphone_pre_roll(const VoiceApp& app, std::string_view reason) {
    if (app.pre_roll) app.pre_roll->drop(reason);
}

// Starts the loop and returns at once; nobody waits for its result. Everything the loop needs is
// moved into its coroutine, so the caller may go away, and closing the command channel is enough
// to end it.
void spawn_pipeline_event_loop(VoiceApp app, qp::PipelineHandle pipeline, async::Receiver<PipelineCommand> commands,
                               PipelineEventContext context, std::optional<PipelinePolishTracker> tracker) {
    // On a strand of its own: the loop's select runs its branches on the loop's executor, and
    // their completions and cancellations must not run on two threads at once.
    auto executor = asio::make_strand(app.executor);
    asio::co_spawn(executor,
                   run_pipeline_event_loop(std::move(app), std::move(pipeline), std::move(commands), std::move(context),
                                           std::move(tracker)),
                   asio::detached);
}

// Also hands over ownership of the host, which therefore lives exactly as long as the loop. The
// strand is made before the app is moved, because its executor is read from there.
void spawn_audio_host_loop(VoiceApp app, std::unique_ptr<AudioHost> host, async::Receiver<PipelineCommand> commands,
                           PipelineEventContext context, std::optional<PipelinePolishTracker> tracker) {
    // On a strand of its own, for the same reason as the pipeline's loop.
    auto executor = asio::make_strand(app.executor);
    asio::co_spawn(executor,
                   run_audio_host_loop(std::move(app), std::move(host), std::move(commands), std::move(context),
                                       std::move(tracker)),
                   asio::detached);
}

}  // namespace orvane::voice_input
