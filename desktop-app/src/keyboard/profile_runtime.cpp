/*
 * Turns the keyboard profile into managed shortcut actions, a keymap write and key lights. Saving
 * a profile normalizes and stores it, clears the agent bindings and then rebuilds the shortcut
 * list from what was stored. Agent events and voice-flow updates draw numbers from one sequence
 * and spawn a coroutine each; these coroutines run one at a time under the status light lock and
 * give up when superseded. An agent event lights the keys and then sets the idle time-out, while a
 * voice-flow update sets the time-out alone. Failures in these detached tasks are logged, as there
 * is no caller to return them to.
 */
#include "keyboard/profile_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/async/cancellation.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "delivery/helpers.hpp"
#include "keyboard/audio_discovery.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::voice_keyboard {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kProfileRuntimeLog = "keyboard_profile_runtime";
// These stand in for positions that the profile's own colour list does not reach, and are used by
// the combined lighting only.
constexpr std::array<std::string_view, 3> kStatusLightDefaultColors = {"#00ff00", "#ffd700", "#cc0000"};
// Each request to the device operations carries one of these names, so the path that asked for it
// can be told apart.
constexpr std::string_view kCombinedLightsSource = "keyboard-profile-runtime-status-lights.combined";
constexpr std::string_view kPerAgentLightsSource = "keyboard-profile-runtime-status-lights.per-agent";
constexpr std::string_view kAgentIdleTimeoutSource = "keyboard-profile-runtime-pallo-native-idle-timeout";
constexpr std::string_view kVoiceFlowIdleTimeoutSource = "keyboard-profile-runtime-voice-flow-exit-native-idle-timeout";

using shortcut::ShortcutAction;
using shortcut::ShortcutActionTarget;
using shortcut::ShortcutWorkflowStep;
using ProfileScenario = shortcut::SystemVoiceActionScenario;

std::string_view status_mode_name(config::WorkModeStatusBacklightMode mode) {
    return mode == config::WorkModeStatusBacklightMode::per_agent ? "per_agent" : "combined";
}

// Either setting alone turns the lights off. Both the agent events and the voice-flow time-out ask
// here first, so with the lights off neither reaches the keyboard.
bool status_lights_disabled(const config::WorkModesConfig& config) {
    return config.status_backlight_timeout_seconds == 0 || config.status_backlight_effect == 18;
}

shortcut::ShortcutActivationTarget focused_input() { return {shortcut::FocusedInput{}}; }

shortcut::ShortcutActivationTarget agent_conversation(std::string provider, std::string session_id) {
    return {shortcut::AgentConversation{std::move(provider), std::move(session_id)}};
}

// The order carries the meaning: the application is woken, then checked to be in front, and only
// then does the target run. A target that acts on the focused input therefore has to come last.
std::vector<ShortcutWorkflowStep> wake_up_steps(const shortcut::ShortcutAppTarget& app,
                                                const ShortcutActionTarget& target) {
    shortcut::WakeApp wake;
    wake.app = app;
    wake.timeout_ms = 5000;
    wake.wait_ms = 250;
    shortcut::VerifyFrontmost verify;
    verify.app = app;
    verify.timeout_ms = 1500;
    return {{wake}, {verify}, shortcut::workflow_step_from_target(target)};
}

// Gives none for a missing target, for a target of another kind and for an application that
// normalization rejects; the callers then build their steps without the wake-up.
std::optional<shortcut::ShortcutAppTarget> application_of(
    const std::optional<config::KeyboardVoiceActivationTarget>& t) {
    if (!t) return std::nullopt;
    const auto* application = std::get_if<config::ApplicationTarget>(&t->value);
    if (!application) return std::nullopt;
    return normalize_app_target(application->app);
}

// Toggle gives a short press; any other trigger gives a long press.
shortcut::VoiceShortcutActivationMode voice_activation_mode(const config::ClassicKeyConfig& key) {
    return key.voice_trigger == config::WorkModeVoiceTrigger::toggle
               ? shortcut::VoiceShortcutActivationMode::short_press
               : shortcut::VoiceShortcutActivationMode::long_press;
}

// Builds the shortcut of one key, or none when the action's kind leaves the key alone or its agent
// or keyflow is missing. Each branch that returns an action fills both `steps` and `target`, and
// the last step is made from that same target. `position` indexes the function key table and must
// be below 3.
std::optional<ShortcutAction> managed_action_at(std::size_t position, const config::WorkModeKeyAction& action,
                                                const config::ClassicKeyConfig& key) {
    ShortcutAction managed;
    managed.id = managed_profile_action_id(position);
    managed.shortcut = std::string(kClassicKeyFunctionKeys[position]);
    // The default for every kind; only the two voice kinds below replace it with the key's own
    // trigger.
    managed.activation_mode = shortcut::VoiceShortcutActivationMode::short_press;
    auto single_step = [&](ShortcutActionTarget target) {
        // The step is made before the target is moved away in the next statement.
        managed.steps = {shortcut::workflow_step_from_target(target)};
        managed.target = std::move(target);
        return managed;
    };

    if (const auto* voice = std::get_if<config::WorkModeVoiceAction>(&action.value)) {
        managed.activation_mode = voice_activation_mode(key);
        shortcut::SystemVoiceAction system;
        system.scenario = voice->scenario;
        system.activation_target = focused_input();
        // A translation needs a language, so "zh-CN" is filled in when the trimmed setting yields
        // none.
        if (voice->scenario == ProfileScenario::translate)
            system.target_language = delivery::trim_optional_owned_text(voice->target_language).value_or("zh-CN");
        // Only dictation follows an agent target; the other scenarios keep the focused input. An
        // application target is not set here either, since the wake-up steps below bring that
        // application to the front and the focused input is then the right place.
        if (voice->scenario == ProfileScenario::dictation && voice->activation_target) {
            if (const auto* agent = std::get_if<config::AgentSessionTarget>(&voice->activation_target->value)) {
                system.activation_target = agent_conversation(agent->provider, agent->session_id);
            }
        }
        // This copies `system`, so its scenario, language and activation target must be complete
        // by now.
        const ShortcutActionTarget target{system};
        const auto keyflow = delivery::trim_optional_owned_text(voice->target_keyflow_id);
        // A keyflow takes precedence over an application target. Dictation with keyflow "k1" and
        // an application gives two steps, run "k1" and then the voice action, and the application
        // is not woken. With the application alone there are three steps: wake, verify, voice
        // action.
        if ((voice->scenario == ProfileScenario::dictation || voice->scenario == ProfileScenario::vibe_coding) &&
            keyflow) {
            managed.steps = {{shortcut::RunKeyflow{*keyflow}}, shortcut::workflow_step_from_target(target)};
        } else if (auto app = voice->scenario == ProfileScenario::dictation ? application_of(voice->activation_target)
                                                                            : std::nullopt) {
            managed.steps = wake_up_steps(*app, target);
        } else {
            managed.steps = {shortcut::workflow_step_from_target(target)};
        }
        managed.target = target;
        return managed;
    }
    if (const auto* input = std::get_if<config::WorkModeVoiceInput>(&action.value)) {
        managed.activation_mode = voice_activation_mode(key);
        shortcut::SystemVoiceAction system;
        system.activation_target = focused_input();
        const auto id = delivery::trim_optional_owned_text(input->template_id);
        // Only the scenario is derived from the template id; the id itself is not carried into the
        // action. No id and "voice_input_cleanup" both mean dictation, and an id outside the three
        // named ones, say "notes", gives vibe coding.
        if (!id || *id == "voice_input_cleanup") {
            system.scenario = ProfileScenario::dictation;
        } else if (*id == "translate") {
            system.scenario = ProfileScenario::translate;
            system.target_language = "zh-CN";
        } else if (*id == "text_assistant") {
            system.scenario = ProfileScenario::text_assistant;
        } else {
            system.scenario = ProfileScenario::vibe_coding;
        }
        return single_step({system});
    }
    if (const auto* activate = std::get_if<config::WorkModeActivate>(&action.value)) {
        shortcut::Activate step{focused_input()};
        // An agent conversation is addressed in the step itself. For an application the step stays
        // on the focused input, because the wake-up steps further down put that application in
        // front first.
        if (const auto* agent = std::get_if<config::AgentSessionTarget>(&activate->activation_target.value)) {
            step.activation_target = agent_conversation(agent->provider, agent->session_id);
        }
        const ShortcutActionTarget target{step};
        if (auto app = application_of(activate->activation_target)) {
            managed.steps = wake_up_steps(*app, target);
            managed.target = target;
            return managed;
        }
        return single_step(target);
    }
    if (const auto* select = std::get_if<config::WorkModeSelectAgent>(&action.value)) {
        // Without a chosen agent there is nothing to activate, so the position gets no managed
        // action.
        if (!select->agent_target) return std::nullopt;
        return single_step(
            {shortcut::Activate{agent_conversation(select->agent_target->provider, select->agent_target->session_id)}});
    }
    if (const auto* keyflow = std::get_if<config::WorkModeKeyflow>(&action.value)) {
        const std::string id = utf8::trimmed(keyflow->keyflow_id);
        // An id of spaces only counts as missing.
        if (id.empty()) return std::nullopt;
        return single_step({shortcut::Keyflow{id}});
    }
    if (std::holds_alternative<config::WorkModeScreenshot>(action.value)) return single_step({shortcut::Screenshot{}});
    return std::nullopt;  // remap, macro and send-key keys leave their function key alone
}

}  // namespace

// These names are more than log text: the hook target compares the incoming state with them.
// Changing one here also changes which hook states are recognised.
std::string_view agent_activity_state_name(AgentActivityState state) {
    switch (state) {
        case AgentActivityState::idle: return "Idle";
        case AgentActivityState::busy: return "Busy";
        case AgentActivityState::listening: return "Listening";
        case AgentActivityState::pending: return "Pending";
    }
    // Reached only by a value outside the enumeration.
    return "Idle";
}

// The result keeps its positions: index n belongs to key n, and an entry stays empty when the key
// has no managed action or the profile holds fewer than n + 1 actions or key records.
std::array<std::optional<ShortcutAction>, 3> build_managed_profile_actions(const config::WorkModesConfig& config) {
    std::array<std::optional<ShortcutAction>, 3> managed;
    for (std::size_t i = 0; i < managed.size(); ++i) {
        if (i < config.classic_actions.size() && i < config.classic_keys.size()) {
            managed[i] = managed_action_at(i, config.classic_actions[i], config.classic_keys[i]);
        }
    }
    return managed;
}

// Keeps the other actions in their order and appends the managed ones in key order. With actions A
// on "F20" and B on "F5", a first key that activates something and two send-key keys, A is dropped
// and the result is B followed by the first key's action. Running it again on that result with the
// same profile gives an equal list, which lets the refresh detect that nothing changed.
std::vector<ShortcutAction> next_profile_shortcut_actions(const std::vector<ShortcutAction>& current,
                                                          const config::WorkModesConfig& config) {
    std::vector<ShortcutAction> next;
    for (const ShortcutAction& action : current) {
        // Two separate reasons to drop an action: its id belongs to the profile, which also clears
        // out older managed entries, or it sits on a function key that the profile now claims. A
        // function key left to the user keeps the user's own action.
        if (is_profile_key_action_id(action.id) || profile_handles_key(config, action.shortcut)) continue;
        next.push_back(action);
    }
    for (auto& managed : build_managed_profile_actions(config)) {
        if (managed) next.push_back(std::move(*managed));
    }
    return next;
}

// Gives a request only for an enabled device in keymap mode with an id that is not blank.
std::optional<keyboard::OrvaneKeyboardProfileKeymapWriteRequest> build_keymap_restore_request(
    const OrvaneDeviceConfig& device) {
    if (!device.enabled || device.key_mode != keyboard::OrvaneKeyMode::keymap || !device.selected_device_id) {
        return std::nullopt;
    }
    const std::string id = utf8::trimmed(*device.selected_device_id);
    if (id.empty()) return std::nullopt;
    keyboard::OrvaneKeyboardProfileKeymapWriteRequest request{id, 0, {}};
    for (const auto& binding : device.key_bindings) {
        // Only the three classic keys are restored. Bindings for indices 0, 1, 2 and 5 give a
        // request with the first three, whereas 0 and 1 alone give none, so a partial keymap is
        // not sent.
        if (binding.key_index < 3) request.key_bindings.push_back(binding);
    }
    if (request.key_bindings.size() != 3) return std::nullopt;
    return request;
}

// One light shows the state of all agents together: the first key for idle, the middle one for
// busy or listening, the third for pending. The other two are off.
std::array<KeySlotState, 3> combined_slot_states(AgentActivityState state) {
    using K = KeySlotState;
    switch (state) {
        case AgentActivityState::idle: return {K::idle, K::off, K::off};
        case AgentActivityState::busy:
        case AgentActivityState::listening: return {K::off, K::busy, K::off};
        case AgentActivityState::pending: return {K::off, K::off, K::pending};
    }
    return {K::off, K::off, K::off};
}

namespace {

// Works on a copy of the device record, so switching it to enabled and static colour affects this
// request and not the stored settings. The old key colours are cleared first, which leaves exactly
// one entry for each of the indices 0 to 2.
OrvaneDeviceConfig with_status_key_colors(OrvaneDeviceConfig device, std::uint8_t effect,
                                          const std::array<std::string, 3>& colors) {
    device.enabled = true;
    device.lighting.mode = OrvaneLightingMode::static_color;
    device.lighting.effect = effect;
    device.lighting.key_colors.clear();
    for (std::uint8_t i = 0; i < 3; ++i) device.lighting.key_colors.push_back({i, colors[i], {}});
    return device;
}

std::array<std::string, 3> status_colors_of(const std::array<KeySlotState, 3>& slots,
                                            const config::WorkModesConfig& config) {
    std::array<std::string, 3> colors;
    for (std::size_t i = 0; i < 3; ++i) {
        // The colour follows the slot's state and not its position, so two busy keys get the same
        // colour.
        colors[i] = status_color_for_slot_state(slots[i], config.status_backlight_key_colors);
    }
    return colors;
}

}  // namespace

OrvaneDeviceConfig build_combined_status_lighting(OrvaneDeviceConfig device, const config::WorkModesConfig& config,
                                                  AgentActivityState state) {
    const std::uint8_t effect = config.status_backlight_effect;
    // Effects below 19 other than 17 are sent as configured, with the profile's colours on all
    // three keys whatever the agent state. Effect 5 with two colours in the list lights the third
    // key "#cc0000". Effect 17 and those from 19 up are sent as 17 with colours by state, so for a
    // busy agent the middle key takes the busy colour and the outer ones the off colour.
    if (effect < 19 && effect != 17) {
        std::array<std::string, 3> colors;
        for (std::size_t i = 0; i < 3; ++i) {
            colors[i] = i < config.status_backlight_key_colors.size() ? config.status_backlight_key_colors[i]
                                                                      : std::string(kStatusLightDefaultColors[i]);
        }
        return with_status_key_colors(std::move(device), effect, colors);
    }
    return with_status_key_colors(std::move(device), 17, status_colors_of(combined_slot_states(state), config));
}

OrvaneDeviceConfig build_per_agent_status_lighting(OrvaneDeviceConfig device, const std::array<KeySlotState, 3>& slots,
                                                   const config::WorkModesConfig& config) {
    // The effect chosen in the profile plays no part here; per-agent lights are sent as effect 17.
    return with_status_key_colors(std::move(device), 17, status_colors_of(slots, config));
}

// Both sides go through the same key function, so the event and the profile are compared by
// binding key and not by their raw texts. Only select-agent actions count: a voice or activate
// action aimed at an agent session does not make the event match.
bool has_matching_agent_binding(const config::WorkModesConfig& config, std::string_view provider,
                                std::string_view session_id, ProfileKeyboardOperations& keyboard) {
    const std::string event_key = keyboard.agent_binding_key(provider, session_id);
    // An empty key identifies no agent, and without this check it could equal another empty key.
    if (event_key.empty()) return false;
    for (const auto& action : config.classic_actions) {
        const auto* select = std::get_if<config::WorkModeSelectAgent>(&action.value);
        if (!select || !select->agent_target || utf8::is_blank(select->agent_target->session_id)) continue;
        if (keyboard.agent_binding_key(select->agent_target->provider, select->agent_target->session_id) == event_key) {
            return true;
        }
    }
    return false;
}

// When no device record can be loaded, the default one is used, so callers always have a record to
// work on.
OrvaneDeviceConfig effective_device_record(const settings_store::SettingsStore& settings) {
    return load_orvane_device_config(settings).value_or(default_orvane_device_config());
}

// ---- the runtime

KeyboardProfileRuntime::KeyboardProfileRuntime(KeyboardProfileRuntimeNeeds needs)
    : needs_(std::move(needs)), store_(needs_.settings) {}

// Returns the profile as stored, which may differ from the one given. Normalization comes first
// because the store expects the normal form. The steps stop at the first error: a failed save
// leaves bindings and shortcuts as they were, while a failed shortcut refresh is returned with the
// new profile already stored.
Result<config::WorkModesConfig> KeyboardProfileRuntime::set_config(config::WorkModesConfig given) {
    config::WorkModesConfig config = normalize_work_modes_config(std::move(given));
    ORVANE_LOG_INFO(kProfileRuntimeLog,
                    "[KeyboardProfileRuntime] status lights config saved status_mode={} timeout_seconds={} bindings={}",
                    status_mode_name(config.status_backlight_mode), config.status_backlight_timeout_seconds,
                    format_agent_slot_summary(config));
    ORVANE_TRY(store_.save(config));
    // Bindings gathered under the previous profile must not colour the keys of the new one.
    needs_.keyboard->clear_agent_binding_registry();
    ORVANE_TRY(refresh_profile_shortcuts());
    // Tasks still waiting to light the keys or set the time-out give up: the lights are off now.
    if (status_lights_disabled(config)) advance_status_light_sequence();
    return config;
}

// Works from the stored profile, or from the default one when none can be read, so it can be
// called before the user has ever saved a profile.
Result<void> KeyboardProfileRuntime::refresh_profile_shortcuts() {
    return refresh_managed_profile_shortcuts(store_.effective());
}

// Replaces the profile's part of the shared shortcut list, applies it to the running global
// shortcuts and then writes it to the settings.
Result<void> KeyboardProfileRuntime::refresh_managed_profile_shortcuts(const config::WorkModesConfig& config) {
    config::ShortcutActionsState& list = *needs_.shortcut_actions;
    // The list is read and written back under the one change lock of the list, so a save of the
    // Shortcuts section meanwhile is not lost under this refresh's older copy.
    auto changing = list.lock_for_change();
    const config::StoredShortcutActions current = list.get();
    std::vector<ShortcutAction> next = next_profile_shortcut_actions(current.actions, config);
    // The check spares building the action's description when the line would not be logged.
    if (log::enabled(log::Level::info)) {
        const std::string first = config.classic_actions.empty()
                                      ? std::string("-")
                                      : describe_work_mode_key_action(config.classic_actions[0]);
        ORVANE_LOG_INFO(kProfileRuntimeLog,
                        "[KeyboardProfileRuntime] refresh managed shortcuts mode=Classic action_1={} current_count={} "
                        "next_count={}",
                        first, current.actions.size(), next.size());
    }
    // An unchanged list costs neither a reconcile nor a write to the settings.
    if (next == current.actions) return {};
    // Records that could not be read are carried along, so that saving the list does not lose
    // them.
    const config::StoredShortcutActions replaced{std::move(next), current.unreadable};
    // The list in memory changes first, since the reconcile and the save are meant to work from
    // the new state. If the save fails, its error is returned while the new shortcuts are already
    // in effect.
    list.set(replaced);
    // The callback is optional and runs while the change lock of the list is still held.
    if (needs_.reconcile_global_shortcuts) needs_.reconcile_global_shortcuts();
    return config::save_shortcut_actions(*needs_.settings, config::shortcut_action_records(), replaced.actions,
                                         replaced.unreadable);
}

asio::awaitable<Result<keyboard::OrvaneKeyboardKeymap>> KeyboardProfileRuntime::write_profile_keymap(
    keyboard::OrvaneKeyboardProfileKeymapWriteRequest request) {
    co_return co_await needs_.keyboard->write_profile_keymap(std::move(request));
}

// Makes at most one write per entry of the wait table, waiting before each, and stops at the first
// success. Failures are only logged, so the caller is not told how it ended.
asio::awaitable<void> KeyboardProfileRuntime::restore_device_keymap() {
    // Holds the runtime alive across the waits and writes below; the object must therefore be
    // owned by a shared pointer.
    auto self = shared_from_this();
    // Only a user who has set the profile up gets the keymap written back.
    if (!store_.load()) co_return;
    // Built once, before the first wait: a device setting changed during the retries is not picked
    // up by them.
    const auto request = build_keymap_restore_request(effective_device_record(*needs_.settings));
    if (!request) co_return;
    // This token is not cancelled by anything, so a started wait runs to its end.
    const async::CancellationToken never_stopped;
    std::string error;
    for (std::size_t attempt = 1; attempt <= kKeymapRestoreWaits.size(); ++attempt) {
        // Attempts count from 1 for the log, hence the offset. A wait of zero means the write is
        // tried at once.
        const auto wait = kKeymapRestoreWaits[attempt - 1];
        if (wait.count() > 0) co_await needs_.clock.sleep_for(wait, never_stopped);
        // The write consumes its request, so each attempt gets a copy and the original stays whole
        // for the next one and for the log.
        auto copy = *request;
        auto written = co_await needs_.keyboard->write_profile_keymap(std::move(copy));
        if (written) {
            ORVANE_LOG_INFO(kProfileRuntimeLog,
                            "[KeyboardProfileRuntime] restored device keymap device_id={} layer={} bindings={} "
                            "attempt={}",
                            request->device_id, request->layer.value_or(0), written->key_bindings.size(), attempt);
            co_return;
        }
        error = written.error().message();
        // The last failure is left to the closing warning, which is why the error text lives
        // outside the loop.
        if (attempt < kKeymapRestoreWaits.size()) {
            ORVANE_LOG_WARN(kProfileRuntimeLog,
                            "[KeyboardProfileRuntime] device keymap restore retry attempt={} error={}", attempt, error);
        }
    }
    ORVANE_LOG_WARN(kProfileRuntimeLog, "[KeyboardProfileRuntime] device keymap restore failed attempts={} error={}",
                    kKeymapRestoreWaits.size(), error);
}

// The number itself is not needed; drawing it is what makes earlier tasks out of date.
void KeyboardProfileRuntime::advance_status_light_sequence() { (void)next_sequence(); }

// Retires the tasks under way, then forgets the last agent event and the last revision, so that a
// repeat of either is accepted as new. The two mutexes are held one after the other and not
// nested.
void KeyboardProfileRuntime::reset_status_light_memory() {
    (void)next_sequence();
    {
        std::lock_guard lock(last_event_mutex_);
        last_event_.reset();
    }
    std::lock_guard lock(last_revision_mutex_);
    last_revision_.reset();
}

void KeyboardProfileRuntime::clear_agent_binding_registry() { needs_.keyboard->clear_agent_binding_registry(); }

ProfileShortcutSource KeyboardProfileRuntime::managed_shortcut_source_for_action(std::string_view action_id) const {
    return keyboard_voice_trigger_defaults(*needs_.settings, action_id);
}

// Filters repeats, then hands the work to a detached coroutine and returns without waiting for the
// keyboard.
void KeyboardProfileRuntime::post_agent_status_light_event(std::string provider, std::string session_id,
                                                           AgentActivityState state) {
    const auto now = needs_.clock.now();
    {
        std::lock_guard lock(last_event_mutex_);
        // Only the latest accepted event is remembered. Busy, idle, busy from one session all
        // pass, however close together, while busy twice within the window is posted once. A
        // skipped repeat does not renew the time, so the window runs from the accepted event.
        if (last_event_ && last_event_->provider == provider && last_event_->session_id == session_id &&
            last_event_->state == state && now - last_event_->posted <= kDuplicateEventWindow) {
            // The mode shown in the line has to be read from the stored profile, which is worth
            // doing only when the line is logged.
            if (log::enabled(log::Level::debug)) {
                ORVANE_LOG_DEBUG(kProfileRuntimeLog,
                                 "[KeyboardProfileRuntime] status lights duplicate event skipped status_mode={} "
                                 "provider={} session_id={} state={}",
                                 status_mode_name(store_.effective().status_backlight_mode), provider, session_id,
                                 agent_activity_state_name(state));
            }
            return;
        }
        // Copies both texts, as the originals are moved into the coroutine further down.
        last_event_ = LastAgentEvent{provider, session_id, now, state};
    }
    // Drawn at posting time and not when the task runs, so the order of events decides which task
    // is out of date.
    const std::uint64_t sequence = next_sequence();
    asio::co_spawn(needs_.executor, project_status_lights(std::move(provider), std::move(session_id), state, sequence),
                   asio::detached);
}

// Drops a revision equal to the last one, with no time limit: 4, 4, 5 starts two tasks. After a
// reset nothing is remembered, so the next revision is accepted whatever its number.
void KeyboardProfileRuntime::post_keyboard_status_light_update(std::uint64_t surface_revision) {
    {
        std::lock_guard lock(last_revision_mutex_);
        if (last_revision_ == surface_revision) return;
        last_revision_ = surface_revision;
    }
    // Agent events draw from this same sequence, which is how a newer voice-flow update can
    // overtake an agent task, and the other way round.
    const std::uint64_t sequence = next_sequence();
    asio::co_spawn(needs_.executor, apply_voice_flow_idle_backlight_timeout(sequence, surface_revision),
                   asio::detached);
}

// The texts are taken by value because the detached coroutine outlives the call that posted it.
asio::awaitable<void> KeyboardProfileRuntime::project_status_lights(std::string provider, std::string session_id,
                                                                    AgentActivityState state, std::uint64_t sequence) {
    auto self = shared_from_this();
    auto guard = co_await status_light_lock_.lock();
    // Checked after the wait for the lock: if several events arrive during a slow device write,
    // the older ones end here and only the newest goes on. The guard lives to the end of the
    // function, so lighting and time-out of one event are not interleaved with another's.
    if (!guard || superseded(sequence)) co_return;
    // Read after the lock is held, so a profile saved during the wait already applies.
    const config::WorkModesConfig config = store_.effective();
    const std::string_view mode = status_mode_name(config.status_backlight_mode);
    const std::string_view state_name = agent_activity_state_name(state);
    auto skipped = [&](std::string_view reason) {
        ORVANE_LOG_INFO(kProfileRuntimeLog,
                        "[KeyboardProfileRuntime] status lights event skipped status_mode={} reason={} "
                        "timeout_seconds={} provider={} session_id={} state={} bindings={}",
                        mode, reason, config.status_backlight_timeout_seconds, provider, session_id, state_name,
                        format_agent_slot_summary(config));
    };
    if (status_lights_disabled(config)) {
        skipped("disabled");
        co_return;
    }
    const bool per_agent = config.status_backlight_mode == config::WorkModeStatusBacklightMode::per_agent;
    // Only per-agent mode asks for a match. An event from a session that no key is bound to leaves
    // the lights as they are.
    if (per_agent && !has_matching_agent_binding(config, provider, session_id, *needs_.keyboard)) {
        skipped("no_matching_agent_binding");
        co_return;
    }
    // In its normal form, as the idle time-out reads it: a padded or blank stored keyboard id names
    // the keyboard, or none, and never a keyboard that cannot be found.
    OrvaneDeviceConfig device = normalize_orvane_device_config(effective_device_record(*needs_.settings));
    // In per-agent mode these slots decide the colours. In combined mode they serve the log only,
    // since the combined builder derives its own from the state.
    const std::array<KeySlotState, 3> slots =
        per_agent ? needs_.keyboard->compute_agent_binding_slots(config, provider, session_id, state)
                  : combined_slot_states(state);
    const std::string slot_text = format_slot_states(slots);
    ORVANE_LOG_INFO(kProfileRuntimeLog,
                    "[KeyboardProfileRuntime] status lights event projected status_mode={} provider={} session_id={} "
                    "state={} slots={}",
                    mode, provider, session_id, state_name, slot_text);
    OrvaneDeviceConfig request = per_agent ? build_per_agent_status_lighting(std::move(device), slots, config)
                                           : build_combined_status_lighting(std::move(device), config, state);
    auto applied = co_await needs_.keyboard->apply_status_runtime_lighting(
        std::string(per_agent ? kPerAgentLightsSource : kCombinedLightsSource), std::move(request),
        config.status_backlight_pattern, state);
    // When the lights could not be set, the idle time-out is left alone too.
    if (!applied) {
        ORVANE_LOG_WARN(kProfileRuntimeLog,
                        "[KeyboardProfileRuntime] status lights apply failed status_mode={} provider={} session_id={} "
                        "state={} slots={} error={}",
                        mode, provider, session_id, state_name, slot_text, applied.error().message());
        co_return;
    }
    if (*applied == StatusLightingOutcome::no_supported_device) {
        // Without the keyboard there is nothing to light, at every agent change: no fault.
        ORVANE_LOG_DEBUG(kProfileRuntimeLog,
                         "[KeyboardProfileRuntime] status lights not applied status_mode={} reason=no_supported_device "
                         "provider={} session_id={} state={} slots={}",
                         mode, provider, session_id, state_name, slot_text);
        co_return;
    }
    ORVANE_LOG_INFO(kProfileRuntimeLog,
                    "[KeyboardProfileRuntime] status lights applied status_mode={} provider={} session_id={} state={} "
                    "slots={}",
                    mode, provider, session_id, state_name, slot_text);
    // A voice-flow exit posted meanwhile keeps the last word on the time-out.
    if (superseded(sequence)) co_return;
    // Idle uses the profile's own time-out, say 30 seconds when that is configured. Busy,
    // listening and pending use the fixed active time-out instead.
    const std::uint16_t timeout =
        state == AgentActivityState::idle ? config.status_backlight_timeout_seconds : kActiveIdleTimeoutSeconds;
    auto timed =
        co_await needs_.keyboard->apply_native_idle_backlight_timeout(std::string(kAgentIdleTimeoutSource), timeout);
    if (!timed) {
        ORVANE_LOG_WARN(kProfileRuntimeLog, "[KeyboardProfileRuntime] status lights task ended with error={}",
                        timed.error().message());
    }
}

// Sets the profile's own time-out again after a voice-flow update, whatever state the agents are
// in. It takes the same lock as the agent tasks, so it does not cut in between their lighting and
// time-out.
asio::awaitable<void> KeyboardProfileRuntime::apply_voice_flow_idle_backlight_timeout(std::uint64_t sequence,
                                                                                      std::uint64_t revision) {
    auto self = shared_from_this();
    auto guard = co_await status_light_lock_.lock();
    if (!guard || superseded(sequence)) co_return;
    const config::WorkModesConfig config = store_.effective();
    if (status_lights_disabled(config)) {
        ORVANE_LOG_DEBUG(kProfileRuntimeLog,
                         "[KeyboardProfileRuntime] voice flow idle backlight timeout skipped reason=disabled "
                         "surface_revision={}",
                         revision);
        co_return;
    }
    // Not zero here, because a time-out of 0 counts as disabled and has already returned.
    const std::uint16_t timeout = config.status_backlight_timeout_seconds;
    auto applied = co_await needs_.keyboard->apply_native_idle_backlight_timeout(
        std::string(kVoiceFlowIdleTimeoutSource), timeout);
    if (!applied) {
        ORVANE_LOG_WARN(kProfileRuntimeLog,
                        "[KeyboardProfileRuntime] voice flow idle backlight timeout failed surface_revision={} "
                        "timeout_seconds={} error={}",
                        revision, timeout, applied.error().message());
        co_return;
    }
    // A skipped time-out is neither a failure nor a change, so it leaves no log line.
    if (*applied == IdleTimeoutOutcome::applied) {
        ORVANE_LOG_INFO(kProfileRuntimeLog,
                        "[KeyboardProfileRuntime] voice flow idle backlight timeout applied surface_revision={} "
                        "timeout_seconds={}",
                        revision, timeout);
    }
}

}  // namespace orvane::voice_keyboard
