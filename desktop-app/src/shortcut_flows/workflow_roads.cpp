/*
 * Carries out shortcut actions from the press to the end of the turn. start() picks a road by the
 * action's target: a polish or system voice turn goes through resolve_activation_target and
 * start_polish_input and ends in stop_polish, while keyflows, keys, activations, questions and
 * screenshots have shorter roads. The delivery gate travels along and ties the work to one voice
 * process, so after a wait the code asks again whether that process still belongs to the press.
 * keyflow_runs_ and front_ are shared between coroutines, keyed by action id and touched under
 * mutex_, which is let go before anything is awaited.
 */
#include "shortcut_flows/workflow_roads.hpp"

#include <nlohmann/json.hpp>
#include <variant>

#include "base/json/tree_text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "delivery/delivery_state.hpp"
#include "delivery/text.hpp"
#include "shortcut/system_input.hpp"

namespace orvane::shortcut_flows {
namespace {

constexpr std::string_view kWorkflowRoadsLog = "shortcut::flows";
constexpr std::string_view kPolishFlowLog = "shortcut::polish_flow";
// Serves as target id, window and source window alike, so events, errors and the voice session of
// these roads all name the same place.
constexpr std::string_view kFloater = "floater";
// Told on the floater when a press meant for the agent panel's session finds its terminal
// integration not set up; the integration's name follows it.
constexpr std::string_view kContinuationNeedsSetup =
    "Nothing was recorded: this agent's terminal integration needs setting up";

using delivery::DeliveryGate;
using shortcut::ShortcutStartTrigger;
using shortcut::VoiceShortcutActivationMode;

void roads_info(std::string_view target, const std::string& line) { log::write(log::Level::info, target, line); }
void roads_error(std::string_view target, const std::string& line) { log::write(log::Level::error, target, line); }
void roads_warn(std::string_view target, const std::string& line) { log::write(log::Level::warn, target, line); }

std::string roads_mode_text(VoiceShortcutActivationMode mode) { return std::string(shortcut::log_name(mode)); }

// The names go into log lines; the template that steers a turn comes from scenario_template_id.
std::string scenario_name(shortcut::SystemVoiceActionScenario scenario) {
    switch (scenario) {
        case shortcut::SystemVoiceActionScenario::dictation: return "Dictation";
        case shortcut::SystemVoiceActionScenario::translate: return "Translate";
        case shortcut::SystemVoiceActionScenario::vibe_coding: return "VibeCoding";
        case shortcut::SystemVoiceActionScenario::text_assistant: return "TextAssistant";
    }
    // Reached only by a value outside the listed enumerators.
    return "Dictation";
}

// The built-in floater target a polish turn and an agent conversation speak through.
shortcut::VoiceShortcutTarget floater_target() {
    // Starts from the default target, so fields not set below keep its values.
    shortcut::VoiceShortcutTarget t = shortcut::default_voice_shortcut_target();
    t.id = std::string(kFloater);
    t.window = std::string(kFloater);
    t.source_window = std::string(kFloater);
    t.priority = 0;
    t.active = true;
    t.show_floater = true;
    t.should_type = true;
    return t;
}

shortcut::AppEvent polish_starting_event(std::uint64_t surface, const std::string& action_id,
                                         const std::string& template_id,
                                         const std::optional<std::string>& target_language) {
    // The generation is sent as decimal text, which keeps a 64-bit number exact for a reader that
    // holds numbers as doubles. A false resultRevision tells this start from the one
    // start_result_editing sends under the same event name.
    nlohmann::json payload{{"surfaceGeneration", std::to_string(surface)},
                           {"mode", "polish"},
                           {"sourceWindow", kFloater},
                           {"sourceActionId", action_id},
                           {"templateId", template_id},
                           {"targetLanguage", nullptr},
                           {"resultRevision", false}};
    // The key is there with null from the start, so readers find it whether or not a language is
    // set.
    if (target_language) payload["targetLanguage"] = *target_language;
    return {"voice-input-starting", orvane::json::dump_tree(payload)};
}

// The normalised agent provider of a conversation target: "codex", or "claude-code" for either
// spelling of Claude; none for anything else.
std::optional<std::string> conversation_provider(std::string_view provider) {
    // Outer white space is dropped but case is kept: " claude " gives "claude-code", while
    // "Claude" gives none.
    const std::string_view trimmed = utf8::trim_white_space(provider);
    if (trimmed == "codex") return std::string("codex");
    if (trimmed == "claude" || trimmed == "claude-code") return std::string("claude-code");
    return std::nullopt;
}

}  // namespace

// An empty answer is itself a decision: start, stop and cancel all send a scenario without a
// template down the ask-anything road. A new scenario needs its case here to become a polish turn.
std::optional<std::string> scenario_template_id(shortcut::SystemVoiceActionScenario scenario) {
    switch (scenario) {
        case shortcut::SystemVoiceActionScenario::dictation: return std::string("voice_input_cleanup");
        case shortcut::SystemVoiceActionScenario::translate: return std::string("translate");
        case shortcut::SystemVoiceActionScenario::vibe_coding: return std::string("vibe_coding");
        case shortcut::SystemVoiceActionScenario::text_assistant: return std::nullopt;
    }
    return std::nullopt;
}

// ---- helpers ---------------------------------------------------------------------------------------

std::shared_ptr<ShortcutFlowRunner> WorkflowRoads::runner() const { return runner_.lock(); }

// True while the voice process named by the gate is the active one: a gate of process 7 stops
// matching as soon as process 8 takes over. The answer can change during any wait, so it is asked
// again after one.
bool WorkflowRoads::gate_owns_process(const DeliveryGate& gate) const {
    return parts_.process->active_voice_process_generation() == gate.voice_process_generation;
}

// The action id alone is not enough, since the same shortcut can be pressed again under the same
// id; the generation tells the presses apart.
bool WorkflowRoads::action_still_active(const std::string& action_id, const DeliveryGate& gate) const {
    return parts_.process->is_active_voice_process_action(action_id) && gate_owns_process(gate);
}

void WorkflowRoads::release(const DeliveryGate& gate) { parts_.voice->release_delivery_gate(gate); }

void WorkflowRoads::report(const std::string& action_id, const std::string& message, const DeliveryGate& gate) {
    // The runner is held weakly, so it may be gone by the time a road fails. If it is there it
    // takes both the message and the gate, and nothing may be released here as well.
    if (auto flows = runner()) {
        flows->report_shortcut_flow_failure(action_id, message, gate);
        return;
    }
    // Without a runner there is no one to show the message, but the gate must still be given back
    // or its voice process would keep its shortcuts.
    release(gate);
}

// ---- preparatory steps -------------------------------------------------------------------------------

asio::awaitable<std::optional<std::string>> WorkflowRoads::run_preparatory_step(shortcut::ShortcutWorkflowStep step,
                                                                                shortcut::ShortcutAction action) {
    // The whole method answers nothing on success and the error text on failure. A keyflow step is
    // run and can be stopped like a keyflow target; any other step goes to the pre-action runner
    // below.
    if (const auto* keyflow = std::get_if<shortcut::RunKeyflow>(&step.value)) {
        if (!parts_.keyflows) co_return std::string("Keyflows are not available");
        const bool held = action.activation_mode == VoiceShortcutActivationMode::long_press;
        // Stoppable as a keyflow target is: a start given up while it prepares ends the run.
        auto stop = std::make_shared<keyflows::KeyflowStop>();
        {
            // The stop handle is stored before the run begins, so stop_keyflow_run can find it
            // from the first moment. The block ends the lock before the wait, as holding it across
            // a suspension would block every other user of the map.
            std::lock_guard lock(mutex_);
            keyflow_runs_[action.id] = stop;
        }
        auto running = parts_.keyflows->run_stoppable_keyflow(keyflow->keyflow_id, held, stop);
        auto ran = co_await std::move(running);
        {
            std::lock_guard lock(mutex_);
            // Compares the handle, not just the id: if a newer run of the same action has replaced
            // the entry, erasing it would leave that run impossible to stop.
            if (auto it = keyflow_runs_.find(action.id); it != keyflow_runs_.end() && it->second == stop)
                keyflow_runs_.erase(it);
        }
        if (!ran) co_return ran.error().message();
        co_return std::nullopt;
    }
    if (!parts_.pre_actions) co_return std::string("Shortcut workflow steps are not available");
    // What the workflow put in front is kept for the length of one run: its first step starts it
    // afresh.
    std::optional<desktop::DesktopAppIdentity> front;
    {
        std::lock_guard lock(mutex_);
        // Comparing with the action's first step marks the start of a new run, so an application
        // remembered from a run that was given up is not carried over.
        if (!action.steps.empty() && action.steps.front() == step) front_.erase(action.id);
        // Copied, not moved: the stored entry stays as it is until the step has reported how it
        // went.
        if (auto it = front_.find(action.id); it != front_.end()) front = it->second;
    }
    // The step may read and change the remembered application through the pointer. The local lives
    // in the coroutine's frame, so the pointer stays valid while the step is awaited.
    auto running = parts_.pre_actions->run_workflow_pre_action(std::move(step), action.activation_mode, &front);
    auto failed = co_await std::move(running);
    // Taken after the last wait, so the lock is held to the end of the method without crossing a
    // suspension.
    std::lock_guard lock(mutex_);
    if (failed) {
        // A failed step ends the workflow's claim on the front, so a later check has nothing to
        // compare with.
        front_.erase(action.id);
    } else {
        // Stored even if the step put nothing in front; verify_front_before_delivery treats an
        // empty value like a missing entry.
        front_[action.id] = front;
    }
    co_return failed;
}

asio::awaitable<std::optional<std::string>> WorkflowRoads::verify_front_before_delivery(const std::string& action_id) {
    // Takes the remembered application out of the map, so each run is checked once. start() makes
    // the check first, and when resolve_activation_target asks again for the same action it finds
    // no entry and goes on at once.
    std::optional<desktop::DesktopAppIdentity> front;
    {
        std::lock_guard lock(mutex_);
        if (auto it = front_.find(action_id); it != front_.end()) {
            // The value is moved out before the erase, which destroys the entry.
            front = std::move(it->second);
            front_.erase(it);
        }
    }
    // An empty answer means go on. That covers an action whose steps put nothing in front as well
    // as one without steps.
    if (!front || !parts_.pre_actions) co_return std::nullopt;
    co_return co_await parts_.pre_actions->verify_still_in_front(std::move(*front));
}

// ---- activation target resolution ----------------------------------------------------------------------

std::function<bool()> WorkflowRoads::session_start_current(std::string action_id, DeliveryGate gate,
                                                           VoiceShortcutActivationMode mode,
                                                           ShortcutStartTrigger trigger) const {
    // A tapped press needs nothing held while the session opens; a held one its hold.
    const bool needs_no_hold =
        mode == VoiceShortcutActivationMode::short_press || trigger == ShortcutStartTrigger::DoubleTap;
    // The closure is asked later, while the session opens, so it keeps its own copies of the id
    // and the gate and reads the live state at each call. It also holds this object's address, so
    // the roads must outlive it.
    return [this, action_id = std::move(action_id), gate, needs_no_hold] {
        // A long press by its configured gesture must still be held; a short press or a double tap
        // passes on ownership alone. When a hold is needed and no trigger_held is set, the answer
        // is no.
        return parts_.process->is_active_voice_process_action(action_id) &&
               parts_.process->active_voice_process_generation() == gate.voice_process_generation &&
               (needs_no_hold || (parts_.trigger_held && parts_.trigger_held()));
    };
}

// Builds the lease for an exact agent session from the route found while opening it. Without a
// delivery_profile function the lease keeps its default profile.
std::shared_ptr<delivery::ActiveTargetLease> WorkflowRoads::session_route_lease(const SessionVoiceRoute& route) const {
    auto lease = std::make_shared<delivery::ActiveTargetLease>();
    lease->session_route = route.delivery_route;
    // The text is delivered the way the session's own application takes it, not the way the
    // application in front when the shortcut started would.
    if (parts_.delivery_profile) lease->profile = parts_.delivery_profile(route.focused_app);
    return lease;
}

// Turns an activation target into Resolved, Failed with a message, or Cancelled. A resolved answer
// with a null lease tells start_polish_input to capture one itself; a filled lease is used as it
// stands.
asio::awaitable<OtherFlowRoads::Resolution> WorkflowRoads::resolve_activation_target(
    shortcut::ShortcutActivationTarget target, DeliveryGate gate, std::string action_id,
    VoiceShortcutActivationMode mode, ShortcutStartTrigger trigger) {
    // The check comes before any session is opened, because opening one may itself change what is
    // in front.
    if (auto moved = co_await verify_front_before_delivery(action_id)) {
        co_return Resolution{Resolution::Kind::Failed, {}, std::move(*moved), nullptr};
    }
    // A turn aimed at the focused input speaks through the floater whatever page registered a
    // voice target of its own; its start captures the lease.
    if (target.is_focused_input()) co_return Resolution{Resolution::Kind::Resolved, floater_target(), "", nullptr};
    // The focused input has been dealt with, so the target is taken as a conversation; std::get
    // throws if it holds anything else.
    const auto& conversation = std::get<shortcut::AgentConversation>(target.value);
    auto provider = conversation_provider(conversation.provider);
    // Rejected before anything is opened. The message quotes the provider as it was configured,
    // not the trimmed form.
    if (!provider) {
        co_return Resolution{Resolution::Kind::Failed,
                             {},
                             "Unsupported Agent Desktop conversation provider: " + conversation.provider,
                             nullptr};
    }
    if (!conversation.session_id) {
        // The provider's desktop application is where the text must go; nothing is probed now.
        auto lease = std::make_shared<delivery::ActiveTargetLease>();
        // The normalised name is stored. stop_polish looks at this field to decide that the result
        // is delivered without asking the user to confirm it.
        lease->agent_conversation_target = *provider;
        lease->mode = delivery::TargetLeaseMode::TextInput;
        co_return Resolution{Resolution::Kind::Resolved, floater_target(), "", std::move(lease)};
    }
    if (!parts_.session_voice) {
        co_return Resolution{Resolution::Kind::Failed, {}, "Exact Agent session is unavailable", nullptr};
    }
    // Lets the session code ask at any point whether the press is still wanted, since opening a
    // session can outlast the hold.
    auto current = session_start_current(action_id, gate, mode, trigger);
    SessionVoiceStartRequest request =
        configured_source_record(conversation.provider, *conversation.session_id, action_id);
    auto starting = parts_.session_voice->start_voice_into_agent_session(current, std::move(request));
    // Kept as a local value because the pointers taken from it below point into it.
    const SessionVoiceStartOutcome outcome = co_await std::move(starting);
    // The one outcome that leads to a turn here: the route it carries becomes the lease, so the
    // text goes to this session and not to whatever has the focus later.
    if (const auto* ready = std::get_if<session_voice::Ready>(&outcome)) {
        roads_info(kWorkflowRoadsLog, "[SessionVoice] agent session ready for voice method=" +
                                          std::string(session_voice_method_name(ready->route.method)) + " provider=" +
                                          ready->route.provider + " session_id=" + ready->route.session_id);
        co_return Resolution{Resolution::Kind::Resolved, floater_target(), "", session_route_lease(ready->route)};
    }
    // The session is open, but nothing showed that it can take text, so the turn is refused before
    // the user speaks into it.
    if (const auto* navigated = std::get_if<session_voice::NavigatedOnly>(&outcome)) {
        roads_info(kWorkflowRoadsLog, "[SessionVoice] agent session navigated without a ready input method=" +
                                          std::string(session_voice_method_name(navigated->method)));
        co_return Resolution{
            Resolution::Kind::Failed, {}, "Exact Agent session opened without a verified delivery target", nullptr};
    }
    if (const auto* setup = std::get_if<session_voice::SetupRequired>(&outcome)) {
        co_return Resolution{Resolution::Kind::Failed,
                             {},
                             "Exact Agent session requires the " + setup->display_name + " integration",
                             nullptr};
    }
    // Kept apart from Failed so that start_polish_road gives the gate back quietly, with no error
    // shown for something the user ended.
    if (std::holds_alternative<session_voice::Cancelled>(outcome)) {
        co_return Resolution{Resolution::Kind::Cancelled, {}, "", nullptr};
    }
    // Takes an unavailable session and anything not matched above.
    co_return Resolution{Resolution::Kind::Failed, {}, "Exact Agent session is unavailable", nullptr};
}

// ---- start --------------------------------------------------------------------------------------------

asio::awaitable<void> WorkflowRoads::start(shortcut::ShortcutAction action, shortcut::ShortcutActionTarget target,
                                           DeliveryGate gate, ShortcutStartTrigger trigger) {
    // Comes before the target is even looked at, so no road starts in an application the user has
    // moved away from since the preparatory steps.
    if (auto moved = co_await verify_front_before_delivery(action.id)) {
        roads_error(kWorkflowRoadsLog,
                    "[Dorvik] Shortcut workflow failed: action_id=" + action.id + " error=" + *moved);
        report(action.id, *moved, gate);
        co_return;
    }
    if (auto* activate = std::get_if<shortcut::Activate>(&target.value)) {
        co_await run_standalone_activation(std::move(action), activate->activation_target, gate);
        co_return;
    }
    if (auto* voice = std::get_if<shortcut::VoiceInput>(&target.value)) {
        // A target without a template goes on with an empty id. stop_polish checks for a blank id
        // before it stages or delivers a result.
        const std::string template_id = voice->template_id.value_or("");
        roads_info(kWorkflowRoadsLog,
                   "[Dorvik] Shortcut action dispatching to polish template: action_id=" + action.id +
                       " template_id=" + template_id + " activation_mode=" + roads_mode_text(action.activation_mode));
        co_await start_polish_road(std::move(action), template_id, voice->target_language, voice->activation_target,
                                   gate, trigger, "polish");
        co_return;
    }
    if (auto* keyflow = std::get_if<shortcut::Keyflow>(&target.value)) {
        roads_info(kWorkflowRoadsLog, "[Dorvik] Shortcut action dispatching to keyflow target: action_id=" + action.id +
                                          " keyflow_id=" + keyflow->keyflow_id +
                                          " activation_mode=" + roads_mode_text(action.activation_mode));
        // Starts out as a failure, so that a missing keyflow runner falls through to the error
        // path below; a finished run overwrites it.
        std::optional<std::string> failed = std::string("Keyflows are not available");
        std::optional<std::uint64_t> shown;
        if (parts_.keyflows) {
            auto stop = std::make_shared<keyflows::KeyflowStop>();
            // May be empty when no surface could be claimed. The keyflow still runs then, and the
            // later hides and the end event are skipped.
            shown = show_keyflow_run(action.id, keyflow->keyflow_id, gate);
            // Escape cancels the run as it cancels other flows, unless the keyflow presses Escape
            // itself: its own key would then be taken from the focus and end the run.
            auto flows = runner();
            const bool escape_layer = shown && flows && !parts_.keyflows->keyflow_may_press_escape(keyflow->keyflow_id);
            // Armed before the run begins, so Escape works from the first key on.
            if (escape_layer) flows->arm_escape_only_keyboard_layer();
            {
                std::lock_guard lock(mutex_);
                // Stored before the run is started, since stop and cancel reach the run through
                // this map and nothing else.
                keyflow_runs_[action.id] = stop;
            }
            // No hold is passed for a keyflow target, where a preparatory step passes whether its
            // gesture is a long press.
            auto running = parts_.keyflows->run_stoppable_keyflow(keyflow->keyflow_id, std::nullopt, stop);
            auto ran = co_await std::move(running);
            {
                std::lock_guard lock(mutex_);
                // A second press may have put its own handle here during the run, and that one
                // must stay.
                if (auto it = keyflow_runs_.find(action.id); it != keyflow_runs_.end() && it->second == stop)
                    keyflow_runs_.erase(it);
            }
            failed = ran ? std::nullopt : std::optional<std::string>(ran.error().message());
            // Uses the same condition and the same runner as the arming, so a layer this run did
            // not arm is left alone.
            if (escape_layer) flows->release_voice_process_keyboard_layer();
            // Both parts are needed. A stop asked for after the last key still yields a successful
            // run, which counts as completed; a failure without a request counts as failed.
            const bool stopped = failed && stop->requested();
            tell_keyflow_run_end(shown, keyflow->keyflow_id, stopped ? "stopped" : failed ? "failed" : "completed");
            if (stopped) {
                roads_info(kWorkflowRoadsLog, "[Dorvik] Shortcut keyflow target stopped: action_id=" + action.id +
                                                  " keyflow_id=" + keyflow->keyflow_id);
                // The gate goes before the hide, because the floater stays up while temporary
                // shortcuts are held.
                release(gate);
                if (shown) parts_.surface->hide_floater_for_generation(*shown);
                co_return;
            }
        }
        if (!failed) {
            roads_info(kWorkflowRoadsLog, "[Dorvik] Shortcut keyflow target completed: action_id=" + action.id +
                                              " keyflow_id=" + keyflow->keyflow_id);
            release(gate);
            if (shown) parts_.surface->hide_floater_for_generation(*shown);
            co_return;
        }
        roads_error(kWorkflowRoadsLog, "[Dorvik] Shortcut Keyflow target failed: action_id=" + action.id +
                                           " keyflow_id=" + keyflow->keyflow_id + " error=" + *failed);
        // Told first, while the run's voice process still holds its shortcuts: a hide gives them
        // back. A failure shown on a surface of its own leaves this hide stale.
        report(action.id, *failed, gate);
        if (shown) parts_.surface->hide_floater_for_generation(*shown);
        co_return;
    }
    if (auto* key = std::get_if<shortcut::SendKey>(&target.value)) {
        roads_info(kWorkflowRoadsLog,
                   "[Shortcut] Dispatching ordinary key: action_id=" + action.id + " shortcut=" + key->shortcut);
        // Fixed settings, not a hotkey step's defaults: the key goes to whatever has the focus
        // once the trigger is let go.
        shortcut::SystemHotkeyRequest request{key->shortcut, shortcut::SystemHotkeyBehavior::single_press, true, 40,
                                              3000};
        // As with keyflows, failure is the starting value and is replaced once a sender exists and
        // has answered.
        Result<void> sent = fail("Ordinary keys are not available");
        if (parts_.send_key) {
            auto sending = parts_.send_key(std::move(request));
            sent = co_await std::move(sending);
        }
        if (sent) {
            release(gate);
            co_return;
        }
        roads_error(kWorkflowRoadsLog, "[Shortcut] Ordinary key delivery failed: action_id=" + action.id +
                                           " error=" + sent.error().message());
        report(action.id, sent.error().message(), gate);
        co_return;
    }
    if (auto* system = std::get_if<shortcut::SystemVoiceAction>(&target.value)) {
        // Three of the scenarios have a template and become polish turns. The text assistant has
        // none and falls through to the ask-anything branch below.
        if (auto template_id = scenario_template_id(system->scenario)) {
            auto activation = system->activation_target;
            auto language = system->target_language;
            const std::string scenario = scenario_name(system->scenario);
            const std::string template_text = *template_id;
            // start_polish_road reads this text: the words before the colon select its system
            // voice wording, and the rest is the scenario for the log, so "system voice:Translate"
            // is logged as Translate.
            co_await start_polish_road(std::move(action), template_text, std::move(language), std::move(activation),
                                       gate, trigger, "system voice:" + scenario);
            co_return;
        }
    }
    if (std::holds_alternative<shortcut::AskAnything>(target.value) ||
        std::holds_alternative<shortcut::SystemVoiceAction>(target.value)) {
        roads_info(kWorkflowRoadsLog, "[Dorvik] Shortcut action dispatching to Dovuz Uvozeradi: action_id=" +
                                          action.id + " activation_mode=" + roads_mode_text(action.activation_mode));
        if (!parts_.ask_anything) {
            report(action.id, "Ask anything is not available", gate);
            co_return;
        }
        // The gate is handed to the turn, which is why nothing is released or reported here after
        // it.
        co_await parts_.ask_anything->start_ask_anything_turn(gate, action.id, action.activation_mode, trigger);
        co_return;
    }
    // A screenshot question.
    roads_info(kWorkflowRoadsLog, "[OrvaneCapture] Shortcut action dispatching to screenshot: action_id=" + action.id);
    // The same pattern again: unavailable until a screenshot function exists and answers, and an
    // empty answer means success.
    std::optional<std::string> failed = std::string("Screenshot questions are not available");
    if (parts_.start_screenshot_question) failed = co_await parts_.start_screenshot_question(action.id, gate);
    if (!failed) co_return;  // the view holds the voice process until it closes
    roads_error(kWorkflowRoadsLog,
                "[OrvaneCapture] Shortcut screenshot failed: action_id=" + action.id + " error=" + *failed);
    report(action.id, *failed, gate);
}

asio::awaitable<void> WorkflowRoads::run_standalone_activation(shortcut::ShortcutAction action,
                                                               shortcut::ShortcutActivationTarget target,
                                                               DeliveryGate gate) {
    // Normalised first, so the test below sees the target in the form the session code expects.
    const shortcut::ShortcutActivationTarget normalized = shortcut::normalize_agent_session_target(target);
    // Stays empty for a target that is not an agent conversation, which then counts as completed
    // without doing anything.
    std::optional<std::string> failed;
    if (const auto* conversation = std::get_if<shortcut::AgentConversation>(&normalized.value)) {
        // Stricter than resolve_activation_target, which accepts a provider alone: here opening
        // the session is the whole task, so there must be one to open.
        if (!conversation->session_id) {
            failed = "Standalone activation requires an exact Agent session: provider=" + conversation->provider;
        } else if (!parts_.sessions) {
            failed = "Agent session is unavailable: provider=" + conversation->provider +
                     " session_id=" + *conversation->session_id;
        } else {
            // This local hides the member function of the same name inside the block. The call to
            // report at the end works because it stands outside.
            const auto report =
                co_await parts_.sessions->activate_session(conversation->provider, *conversation->session_id);
            const std::string who = "provider=" + conversation->provider + " session_id=" + *conversation->session_id;
            // The failed flag is looked at before the status, so the status counts only for an
            // activation that ran through.
            if (report.failed) {
                failed = report.error;
            } else if (report.status == AgentSessionActivation::Status::SetupRequired) {
                failed = "Agent session activation requires setup: " + who;
            } else if (report.status == AgentSessionActivation::Status::Unavailable) {
                failed = "Agent session is unavailable: " + who;
            }
        }
    }
    if (!failed) {
        roads_info(kWorkflowRoadsLog, "[Dorvik] Standalone activation completed: action_id=" + action.id);
        release(gate);
        co_return;
    }
    roads_error(kWorkflowRoadsLog,
                "[Dorvik] Standalone activation failed: action_id=" + action.id + " error=" + *failed);
    report(action.id, *failed, gate);
}

asio::awaitable<void> WorkflowRoads::start_polish_road(shortcut::ShortcutAction action, std::string template_id,
                                                       std::optional<std::string> target_language,
                                                       shortcut::ShortcutActivationTarget activation, DeliveryGate gate,
                                                       ShortcutStartTrigger trigger, std::string_view road) {
    // The road text carries the kind of turn; it changes the wording of the log and nothing in the
    // start itself.
    const bool system_voice = road.starts_with("system voice");
    const std::string what = system_voice ? "system voice" : "polish";
    auto resolving = resolve_activation_target(activation, gate, action.id, action.activation_mode, trigger);
    Resolution resolution = co_await std::move(resolving);
    // A cancelled target gives the gate back without a message; a failed one goes through report,
    // which shows the error and takes the gate along.
    switch (resolution.kind) {
        case Resolution::Kind::Cancelled:
            roads_info(kWorkflowRoadsLog,
                       "[Dorvik] Shortcut " + what + " activation target cancelled by user: action_id=" + action.id);
            release(gate);
            co_return;
        case Resolution::Kind::Failed:
            roads_error(kWorkflowRoadsLog, "[Dorvik] Shortcut " + what + " activation target failed: action_id=" +
                                               action.id + " error=" + resolution.error);
            report(action.id, resolution.error, gate);
            co_return;
        case Resolution::Kind::Resolved: break;
    }
    if (system_voice) {
        roads_info(kWorkflowRoadsLog,
                   "[Dorvik] Shortcut action dispatching to system voice action: action_id=" + action.id +
                       " scenario=" + std::string(road.substr(road.find(':') + 1)) + " template_id=" + template_id +
                       " activation_mode=" + roads_mode_text(action.activation_mode));
    }
    // The lease is null for a focused input target. The last field then tells the capture in
    // start_polish_input whether preparatory steps came first.
    PolishStart start{gate,
                      action.id,
                      std::move(template_id),
                      std::move(target_language),
                      std::move(resolution.prepared_lease),
                      action.activation_mode,
                      trigger,
                      has_preparatory_steps(action)};
    (void)co_await start_polish_input(std::move(start));
}

// ---- the polish turn's start -----------------------------------------------------------------------------

asio::awaitable<bool> WorkflowRoads::start_polish_input(PolishStart s) {
    // Starts one polish turn in stages: ownership and readiness checks, the target lease, the
    // surface, the floater, then the recording. False means it ended before the floater was shown,
    // true means the turn got that far, even if recording then failed. start_continuation relies
    // on this difference to tell its pages that nothing came of the press.
    DeliveryGate gate = s.gate;
    const std::string& id = s.action_id;
    roads_info(kPolishFlowLog, "[Dorvik] start_polish_input_async called action_id=" + id +
                                   " template_id=" + s.template_id + " activation_mode=" + roads_mode_text(s.mode) +
                                   " start_trigger=" + std::string(shortcut::log_name(s.trigger)));
    // A long press started by a double tap is not being held, so asking for the hold would end it
    // at once.
    const bool hold_required =
        s.mode == VoiceShortcutActivationMode::long_press && s.trigger == ShortcutStartTrigger::ConfiguredGesture;
    // Written to lean towards let go: if a hold is required and no trigger_held is set, the turn
    // does not start.
    auto released = [&] { return hold_required && !(parts_.trigger_held && parts_.trigger_held()); };
    const std::string skip =
        "[Dorvik] Polish shortcut start skipped: action_id=" + id + " template_id=" + s.template_id + " ";
    // Empty until a surface is claimed. The lambda below reads it by reference, so the same
    // cleanup fits both before and after that point.
    std::optional<std::uint64_t> surface;
    // The gate first: the floater does not hide while the turn's temporary shortcuts are held.
    auto release_with_floater = [&] {
        release(gate);
        if (surface) parts_.surface->hide_floater_for_generation(*surface);
    };

    // Returns without touching the gate, since the voice process is no longer this press's to
    // release.
    if (!action_still_active(id, gate)) {
        roads_info(kPolishFlowLog, skip + "reason=shortcut_action_inactive stage=entry");
        co_return false;
    }
    // Here the press still owns its process, so the gate has to be given back.
    if (released()) {
        roads_info(kPolishFlowLog, skip + "reason=long_press_not_held stage=entry");
        release(gate);
        co_return false;
    }
    if (!gate_owns_process(gate)) co_return false;

    const std::string floater(kFloater);
    // A session left over from an earlier turn would block the new recording, so it is dealt with
    // before the slower readiness checks.
    const RetryClear retry = co_await parts_.voice->clear_terminal_voice_session_for_retry(gate, floater);
    switch (retry) {
        case RetryClear::None: break;
        // The old session is gone and this start may go on, but clearing it took time, so the hold
        // is asked about once more.
        case RetryClear::Cleared:
            roads_info(kPolishFlowLog, "[Dorvik] Polish shortcut recovered local voice session: action_id=" + id +
                                           " template_id=" + s.template_id + " reason=voice_already_recording");
            if (released()) {
                roads_info(kPolishFlowLog, skip + "reason=long_press_not_held stage=after_recording_recovery");
                release(gate);
                co_return false;
            }
            break;
        // The same shortcut's operation is still at work. The gate is not released, as that could
        // take the shortcuts away from it.
        case RetryClear::StillRunning:
            roads_info(kPolishFlowLog, "[Dorvik] Polish shortcut start deduplicated: action_id=" + id +
                                           " template_id=" + s.template_id + " reason=same_shortcut_operation_active");
            co_return false;
        // The recording belongs to someone else, so this press gives up its own gate and leaves
        // that recording alone.
        case RetryClear::OtherRecording:
            roads_info(kPolishFlowLog, skip + "reason=voice_already_recording");
            release(gate);
            co_return false;
    }
    // Asked again because the wait above may have let another press take over.
    if (!action_still_active(id, gate)) {
        roads_info(kPolishFlowLog, skip + "reason=shortcut_action_inactive stage=before_engine_ready");
        co_return false;
    }
    if (auto unready = co_await parts_.voice->voice_engine_unready_message()) {
        roads_error(kPolishFlowLog, "[Dorvik] Voice engine is not ready for polish input: " + *unready);
        if (auto flows = runner()) {
            // The runner shows the error on a surface and takes the gate with it, as in report(),
            // but with a kind that marks it as an engine failure. Without a runner the gate is
            // released directly.
            flows->project_flow_error_to_surface(id, true, std::string(kFloater), std::move(*unready), gate,
                                                 kEngineFailureSurfaceKind);
        } else {
            release(gate);
        }
        co_return false;
    }
    // The engine check was another wait, so the ownership is confirmed before its result is acted
    // on.
    if (!action_still_active(id, gate)) {
        roads_info(kPolishFlowLog, skip + "reason=shortcut_action_inactive stage=after_engine_ready");
        co_return false;
    }
    // With no check installed the language model counts as ready.
    if (auto unready = parts_.polish_llm_unready ? parts_.polish_llm_unready() : std::nullopt) {
        roads_warn(kPolishFlowLog, "[Dorvik] Polish shortcut blocked by AI Voice LLM readiness: action_id=" + id +
                                       " template_id=" + s.template_id + " error=" + *unready);
        // The raw text goes to the log; the user gets a message made from it and the two fixed
        // wordings for signing in and for a model that is not ready.
        std::string message =
            shortcut::voice_login_required_error(*unready, kSignInRequiredMessage, kPolishLlmUnreadyMessage);
        if (auto flows = runner()) {
            flows->project_flow_error_to_surface(id, true, std::string(kFloater), std::move(message), gate,
                                                 kPolishLlmSurfaceKind);
        } else {
            release(gate);
        }
        co_return false;
    }

    // A lease made for an agent session wins. Otherwise the current target is captured now, before
    // the floater is shown.
    auto lease = s.prepared_lease ? s.prepared_lease : parts_.voice->capture_active_target_lease(s.preparatory_steps);
    // The claim and the start mark below read the generation without a check, so a gate without
    // one must stop here.
    if (!gate.voice_process_generation) {
        release(gate);
        co_return false;
    }
    auto flows = runner();
    if (flows) surface = flows->claim_voice_surface_for_voice_process(id, *gate.voice_process_generation);
    // Empty both when the runner is gone and when the claim was refused; neither has a floater to
    // hide, so the plain release is enough.
    if (!surface) {
        release(gate);
        co_return false;
    }
    // A copy, so that gate stays as it was if the hand-over fails and the cleanup releases the
    // gate that was really held.
    DeliveryGate extended = gate;
    extended.surface_generation = surface;
    auto handed = parts_.voice->hand_target_lease_to_voice_surface(std::move(lease), extended);
    if (!handed) {
        release_with_floater();
        co_return false;
    }
    // From here on the cleanup lambda, which refers to gate, releases the one that now carries the
    // surface and the lease.
    gate = *handed;

    // The pages hear of the turn before the floater is shown, so it does not come up with the
    // state of an earlier turn.
    parts_.surface->emit_voice_surface_event_if_current(
        *surface, polish_starting_event(*surface, id, s.template_id, s.target_language));
    parts_.voice->show_floater_for_generation(*surface);
    // Last chance to drop a hold that was let go before the microphone opens. The answer is true
    // from here on, because the user has already seen the turn begin.
    if (released()) {
        roads_info(kPolishFlowLog, skip + "reason=long_press_not_held stage=before_recording_start");
        release_with_floater();
        co_return true;
    }
    if (!parts_.process->is_active_voice_process_action(id)) {
        roads_info(kPolishFlowLog, skip + "reason=shortcut_action_inactive stage=before_recording_start");
        release_with_floater();
        co_return true;
    }
    // The process can be lost between the check above and this call, so a refusal is treated like
    // a lost press and undone in full.
    if (!parts_.process->mark_voice_process_started(id, *gate.voice_process_generation)) {
        release_with_floater();
        co_return true;
    }

    // Held, tapped or double-tapped, the turn records until the gesture that ends it; its polish
    // runs then, on all it heard.
    VoiceStartRequest request{*surface,         gate, id, std::string(kFloater), false, false, s.template_id,
                              s.target_language};
    const VoiceStartResult started = co_await parts_.voice->start_voice_session(std::move(request));
    switch (started.kind) {
        case VoiceStartResult::Kind::Started:
            // The release came while the session was still starting, when there was no recording
            // to stop. It is made up for here, or the turn would go on with nothing held.
            if (released()) co_await stop_polish(surface, s.template_id);
            co_return true;
        case VoiceStartResult::Kind::Failed:
            // Two wordings of one failure: the terminal words go to the log, the error itself to
            // the floater.
            roads_error(kPolishFlowLog, "[Dorvik] Failed to start voice input for polish: " + started.terminal_words());
            parts_.surface->emit_voice_surface_event_if_current(
                *surface, voice_input_error_event(*surface, std::string(kFloater), started.error));
            release(gate);  // the floater stays: it shows the error
            co_return true;
        // Unlike the failure above, a cancelled start leaves the gate and the floater untouched.
        case VoiceStartResult::Kind::Cancelled:
            roads_info(kPolishFlowLog, "[Dorvik] Polish voice startup cancelled before activation completed");
            co_return true;
    }
}

// ---- the polish turn's stop --------------------------------------------------------------------------------

asio::awaitable<void> WorkflowRoads::stop_polish(std::optional<std::uint64_t> surface_generation,
                                                 std::string template_id) {
    // Works from what is really recording, not from the caller's number. With no recording there
    // is nothing to stop, so a repeated stop is harmless.
    const auto recording = co_await parts_.voice->recording_surface_generation();
    if (!recording) co_return;
    const std::uint64_t m = *recording;
    // A stop meant for surface 4 is ignored while 5 records, so a late release cannot cut off the
    // next turn. A stop without a number accepts whichever surface is recording.
    if (surface_generation && *surface_generation != m) {
        roads_info(kPolishFlowLog, "[VoicePolish] Ignoring stale stop command");
        co_return;
    }
    const std::string floater(kFloater);
    // Sent before the waits below, so the floater shows at once that the recording is over.
    parts_.surface->emit_voice_surface_event_if_current(m, voice_input_processing_event(m, floater));
    // A session that runs a polish pipeline is only committed: the pipeline recognises, polishes
    // and hands the result on itself, under the stop's deadline.
    const PolishCommitResult commit = co_await parts_.voice->commit_polish_capture(m, floater);
    // NoPipeline is the one answer that goes on below. After Committed, stopping the session here
    // as well would interfere with the pipeline, which still has to bring the result.
    switch (commit.kind) {
        case PolishCommitResult::Kind::Committed:
            roads_info(kPolishFlowLog,
                       "[Dorvik] Shortcut polish capture committed; waiting for pipeline result session_id=" +
                           commit.session_id + " template_id=" + template_id);
            co_return;
        case PolishCommitResult::Kind::Cancelled:
        case PolishCommitResult::Kind::Superseded:
            roads_info(kPolishFlowLog, "[Dorvik] Polish commit completed after cancellation");
            co_return;
        case PolishCommitResult::Kind::Failed:
            roads_error(kPolishFlowLog, "[Dorvik] Failed to commit polish input: " + commit.error);
            parts_.surface->emit_voice_surface_event_if_current(m, voice_input_error_event(m, floater, commit.error));
            co_return;
        case PolishCommitResult::Kind::NoPipeline: break;
    }
    log::write(log::Level::debug, kPolishFlowLog,
               "[Dorvik] Shortcut polish stop uses synchronous fallback path template_id=" + template_id);
    // The fallback: this call waits until speech has been recognised and polished, and the rest of
    // the method handles the result itself.
    VoiceStopResult stopped = co_await parts_.voice->stop_voice_session(m, floater);
    switch (stopped.kind) {
        case VoiceStopResult::Kind::Cancelled:
            roads_info(kPolishFlowLog, "[Dorvik] Polish stop completed after cancellation");
            co_return;
        case VoiceStopResult::Kind::Failed:
            roads_error(kPolishFlowLog, "[Dorvik] Failed to stop voice input for polish: " + stopped.error);
            parts_.surface->emit_voice_surface_event_if_current(m, voice_input_error_event(m, floater, stopped.error));
            co_return;
        case VoiceStopResult::Kind::Stopped: break;
    }
    // The result came from another surface than the one asked for. Its gate is released, but no
    // event is sent and no floater is hidden.
    if (stopped.surface_generation != m) {
        release(stopped.gate);
        co_return;
    }
    // Two texts from here on: what was heard decides whether there was speech, and the polished
    // one is what gets delivered. Both are references into stopped, so only its lease may be moved
    // out below.
    const std::string& recognized = stopped.recognized_text;
    const std::string& polished = stopped.text;
    // Nothing was said. The turn ends as a normal one with an empty text that was not committed,
    // so listeners waiting for its end are told and the keyboard light is updated.
    if (utf8::is_blank(recognized)) {
        parts_.surface->emit_voice_surface_event_if_current(m, shortcut::voice_input_done_event(m, "", floater, false));
        parts_.voice->post_keyboard_status_light_update(m);
        release(stopped.gate);
        parts_.surface->hide_floater_for_generation(m);
        co_return;
    }
    // Speech was heard but polishing left nothing, which gets an event of its own, so that it is
    // not taken for silence. The log has the character count, not the words.
    if (utf8::is_blank(polished)) {
        roads_info(kPolishFlowLog, "[Polish] Polish produced no result for recognized speech asr_chars=" +
                                       std::to_string(delivery::char_count(recognized)));
        parts_.surface->emit_voice_surface_event_if_current(m, shortcut::AppEvent{"voice-input-no-result", "null"});
        release(stopped.gate);
        // Nothing is left to confirm: the floater goes with the turn (after the gate, whose
        // temporary shortcuts keep it from hiding).
        parts_.surface->hide_floater_for_generation(m);
        co_return;
    }
    // Checked last, so silence and empty results are answered first. A text without a template is
    // neither staged nor delivered.
    if (utf8::is_blank(template_id)) {
        roads_warn(kPolishFlowLog, "[Polish] No active template selected");
        release(stopped.gate);
        parts_.surface->hide_floater_for_generation(m);
        co_return;
    }
    // A result bound for no agent conversation waits for the user's confirmation; the polish
    // turn's own keys go first, as the pending result takes Enter and Escape for its choices.
    const bool agent_conversation = stopped.target_lease && stopped.target_lease->agent_conversation_target;
    if (!agent_conversation) {
        if (auto flows = runner()) flows->drop_voice_process_keyboard_layer_now();
        // The lease is moved into the turn here, which is why the test for an agent conversation
        // had to be made before.
        StoppedVoiceTurn staged_turn{stopped.gate, m, polished, floater, std::move(stopped.target_lease)};
        // The outcome goes only to the log: staged or not, this stop is finished. The gate went
        // into the turn, so it is not released here.
        const auto staged = parts_.voice->stage_voice_result(std::move(staged_turn), recognized, template_id);
        roads_info(kPolishFlowLog, "[Dorvik] Shortcut polish result awaiting confirmation template_id=" + template_id +
                                       " asr_chars=" + std::to_string(delivery::char_count(recognized)) +
                                       " text_chars=" + std::to_string(delivery::char_count(polished)) +
                                       " staged=" + (staged == delivery::StagingOutcome::NotStaged ? "no" : "yes"));
        co_return;
    }
    roads_info(kPolishFlowLog, "[Dorvik] Shortcut polish result delivering template_id=" + template_id +
                                   " asr_chars=" + std::to_string(delivery::char_count(recognized)) +
                                   " text_chars=" + std::to_string(delivery::char_count(polished)));
    log::write(log::Level::debug, kPolishFlowLog, "[Dorvik] Shortcut polish result text=" + polished);
    // The polish turn's Enter and Escape are grabbed system-wide: held through the delivery they
    // would take its own Enter.
    if (auto flows = runner()) flows->drop_voice_process_keyboard_layer_now();
    // Kept apart from the turn, which is moved into the delivery below, so that a failure can
    // still release it.
    const DeliveryGate turn_gate = stopped.gate;
    StoppedVoiceTurn turn{stopped.gate, m, polished, floater, std::move(stopped.target_lease)};
    const VoiceDeliveryResult delivered = co_await parts_.voice->deliver_floater_result(std::move(turn));
    // The floater is left up, as it shows the error; only the gate is given back.
    if (!delivered.ok) {
        roads_error(kPolishFlowLog, "[Dorvik] Failed to deliver polish input: " + delivered.error);
        parts_.surface->emit_voice_surface_event_if_current(m, voice_input_error_event(m, floater, delivered.error));
        release(turn_gate);
        co_return;
    }
    // Logged because no event will explain this ending; what follows is the same as for other
    // deliveries.
    if (delivered.cancelled_without_terminal_event) {
        roads_info(kPolishFlowLog, "[AgentComposer] cancelled polish delivery produced no terminal event");
    }
    // Hidden only once the text has reached its target. Otherwise the floater stays with whatever
    // the delivery has put on it.
    if (delivered.reached_target) parts_.surface->hide_floater_for_generation(m);
}

// ---- stop and cancel of the other roads ----------------------------------------------------------------------

asio::awaitable<void> WorkflowRoads::stop(std::optional<std::uint64_t> surface_generation,
                                          std::optional<DeliveryGate> /*gate*/, shortcut::ShortcutAction action) {
    // The target is derived from the action again, so stop and start must agree on which road each
    // kind of target takes.
    const auto target = shortcut::shortcut_action_delivery_target(action);
    const std::string mode = roads_mode_text(action.activation_mode);
    if (const auto* voice = std::get_if<shortcut::VoiceInput>(&target.value); voice && voice->template_id) {
        roads_info(kWorkflowRoadsLog, "[Dorvik] Shortcut action stopping polish template: action_id=" + action.id +
                                          " template_id=" + *voice->template_id + " activation_mode=" + mode);
        co_await stop_polish(surface_generation, *voice->template_id);
        co_return;
    }
    // Mirrors start(): a scenario with a template is stopped as a polish turn, and the one without
    // goes on to the branch below.
    if (const auto* system = std::get_if<shortcut::SystemVoiceAction>(&target.value)) {
        if (auto template_id = scenario_template_id(system->scenario)) {
            roads_info(kWorkflowRoadsLog, "[Dorvik] Shortcut action stopping system voice action: action_id=" +
                                              action.id + " scenario=" + scenario_name(system->scenario) +
                                              " template_id=" + *template_id + " activation_mode=" + mode);
            co_await stop_polish(surface_generation, *template_id);
            co_return;
        }
    }
    if (std::holds_alternative<shortcut::AskAnything>(target.value) ||
        std::holds_alternative<shortcut::SystemVoiceAction>(target.value)) {
        roads_info(kWorkflowRoadsLog, "[Dorvik] Shortcut action stopping Dovuz Uvozeradi: action_id=" + action.id +
                                          " activation_mode=" + mode);
        // With no ask-anything part the start was refused already, so there is no turn to stop.
        if (parts_.ask_anything) co_await parts_.ask_anything->stop_ask_anything_turn(surface_generation);
        co_return;
    }
    // A running keyflow stops at once: a second press of its trigger ends it, keys let go of.
    if (std::holds_alternative<shortcut::Keyflow>(target.value)) {
        // This only asks the run to stop. The coroutine that started it wakes up afterwards, tells
        // the floater and gives back the gate, so neither is done here.
        if (stop_keyflow_run(action.id))
            roads_info(kWorkflowRoadsLog, "[Dorvik] Shortcut action stopping keyflow: action_id=" + action.id +
                                              " activation_mode=" + mode);
        co_return;
    }
    // Key, activation and screenshot starts finish by themselves: nothing to stop.
}

bool WorkflowRoads::stop_keyflow_run(const std::string& action_id) {
    // Answers whether a run was found. The entry is left in the map, because the coroutine that
    // stored it also removes it, and a second request before then simply finds it again.
    std::lock_guard lock(mutex_);
    auto it = keyflow_runs_.find(action_id);
    if (it == keyflow_runs_.end()) return false;
    it->second->request();
    return true;
}

std::optional<std::uint64_t> WorkflowRoads::show_keyflow_run(const std::string& action_id,
                                                             const std::string& keyflow_id, const DeliveryGate& gate) {
    // Claims a surface for the run and returns it, or nothing if there is no runner, no voice
    // process or no free claim. The caller must have checked that keyflows are available, since
    // their names are looked up below without a test.
    auto flows = runner();
    if (!flows || !gate.voice_process_generation) return std::nullopt;
    const auto surface = flows->claim_voice_surface_for_voice_process(action_id, *gate.voice_process_generation);
    if (!surface) return std::nullopt;
    // A keyflow without a known name is shown by its id, so the floater is not left without a
    // label.
    const std::string name = parts_.keyflows->keyflow_name(keyflow_id).value_or(keyflow_id);
    nlohmann::json payload{{"surfaceGeneration", std::to_string(*surface)},
                           {"actionId", action_id},
                           {"keyflowId", keyflow_id},
                           {"name", name},
                           {"status", "running"}};
    // The running state is sent first and the floater shown second, as for a polish turn.
    parts_.surface->emit_voice_surface_event_if_current(
        *surface, shortcut::AppEvent{std::string(kKeyflowRunStateEvent), orvane::json::dump_tree(payload)});
    parts_.voice->show_floater_for_generation(*surface);
    return surface;
}

// The floater hears how the run ended and goes away as at the end of any other flow.
void WorkflowRoads::tell_keyflow_run_end(std::optional<std::uint64_t> surface, const std::string& keyflow_id,
                                         std::string_view status) {
    // A run that could not claim a surface was never shown, so there is no one to tell how it
    // ended.
    if (!surface) return;
    nlohmann::json payload{
        {"surfaceGeneration", std::to_string(*surface)}, {"keyflowId", keyflow_id}, {"status", std::string(status)}};
    parts_.surface->emit_voice_surface_event_if_current(
        *surface, shortcut::AppEvent{std::string(kKeyflowRunStateEvent), orvane::json::dump_tree(payload)});
}

asio::awaitable<void> WorkflowRoads::cancel(std::optional<std::uint64_t> surface_generation,
                                            std::optional<DeliveryGate> gate, shortcut::ShortcutAction action) {
    const auto target = shortcut::shortcut_action_delivery_target(action);
    const std::string mode = roads_mode_text(action.activation_mode);
    const auto* voice = std::get_if<shortcut::VoiceInput>(&target.value);
    const auto* system = std::get_if<shortcut::SystemVoiceAction>(&target.value);
    // The same test as in stop(), made once for both kinds of polish turn because their cancelling
    // differs only in the log line.
    const bool polish = (voice && voice->template_id) || (system && scenario_template_id(system->scenario));
    if (polish) {
        // Each line written whole, so that a search for it finds it.
        if (voice)
            roads_info(kWorkflowRoadsLog, "[Dorvik] Shortcut action cancelling polish template: action_id=" +
                                              action.id + " activation_mode=" + mode);
        else
            roads_info(kWorkflowRoadsLog,
                       "[Dorvik] Shortcut action cancelling system voice action: action_id=" + action.id +
                           " scenario=" + scenario_name(system->scenario) + " activation_mode=" + mode);
        // The runner cancels the turn and gets the gate with it, so it must not be released here
        // as well. Without a runner the release is all that can still be done.
        if (auto flows = runner()) {
            co_await flows->cancel_voice_turn(surface_generation, gate, std::nullopt, action.activation_mode);
        } else if (gate) {
            release(*gate);
        }
        co_return;
    }
    // Scenarios with a template have returned above, so a system voice action that gets here is
    // the text assistant.
    if (std::holds_alternative<shortcut::AskAnything>(target.value) || system) {
        roads_info(kWorkflowRoadsLog, "[Dorvik] Shortcut action cancelling Dovuz Uvozeradi: action_id=" + action.id +
                                          " activation_mode=" + mode);
        // The gate goes along with the cancelled turn, and is released directly when there is no
        // one to pass it to.
        if (parts_.ask_anything) {
            co_await parts_.ask_anything->cancel_ask_anything_turn(surface_generation, gate);
        } else if (gate) {
            release(*gate);
        }
        co_return;
    }
    // The keyflow's own road lets go of the gate once the run has let go of its keys.
    if (std::holds_alternative<shortcut::Keyflow>(target.value) && stop_keyflow_run(action.id)) {
        roads_info(kWorkflowRoadsLog,
                   "[Dorvik] Shortcut action cancelling keyflow: action_id=" + action.id + " activation_mode=" + mode);
        co_return;
    }
    // Left for targets without anything running here: a key, an activation, a screenshot, or a
    // keyflow whose run is not registered. The gate may be absent, and then there is nothing to
    // do.
    if (gate) release(*gate);
}

// Starts a recording whose words will change a result that is already waiting. It checks the hold,
// the pending result and the engine, then moves result and voice process to a fresh surface, and
// only then records. Each early end puts the waiting result back if this press still has a say
// over it, so that the user does not lose it.
asio::awaitable<void> WorkflowRoads::start_result_editing(DeliveryGate gate, std::string action_id) {
    const auto& pending = parts_.pending;
    const std::string floater(kFloater);
    // This action is always a hold, so a missing trigger_held counts as not held.
    auto hold_on = [&] { return parts_.trigger_held && parts_.trigger_held(); };
    auto restore = [&] {
        if (pending.restore_presentation) pending.restore_presentation();
    };
    // The result goes back to waiting, still editable.
    auto hand_back = [&] {
        if (gate.voice_process_generation)
            (void)parts_.process->mark_voice_process_result_ready(*gate.voice_process_generation, true);
    };
    const std::string who = " action_id=" + action_id;

    if (!hold_on()) {
        restore();
        co_return;
    }
    // Another press has taken over, so neither the presentation nor the process is touched.
    if (!action_still_active(action_id, gate)) co_return;
    // Asks whether the result can be edited and on which surface it is shown. Without the callback
    // it counts as not editable.
    const auto [accessible, presented_on] =
        pending.access_state ? pending.access_state() : std::pair<bool, std::uint64_t>{false, 0};
    // The result must also still be on the current surface: one shown on 5 is refused once 6 is
    // current.
    if (!accessible || !parts_.surface->is_current_generation(presented_on)) {
        hand_back();
        roads_info(kPolishFlowLog,
                   "[Shortcut] Voice result-editing admission rejected without editable pending result" + who);
        // The hold records nothing while the ready result waits: the floater showing it says so.
        // Without a readable pending result, that is the surface that owns this voice process.
        const std::uint64_t shown = accessible ? presented_on : parts_.surface->current_generation();
        if (accessible || (gate.voice_process_generation &&
                           parts_.process->voice_process_surface_owner(shown) == gate.voice_process_generation)) {
            (void)shortcut::tell_nothing_recorded_while_result_waits(*parts_.surface, shown, action_id,
                                                                     ShortcutGesture::Hold);
        }
        co_return;
    }
    const bool recording = co_await parts_.voice->voice_session_recording();
    // Ownership may have gone during the wait. That comes before restoring, since redrawing the
    // old result would disturb the new owner.
    if (!gate_owns_process(gate)) co_return;
    // Another session has the microphone, so the waiting result is shown again and this press is
    // dropped.
    if (recording) {
        restore();
        co_return;
    }
    // The result outlives an engine that is not ready: it is shown again and the reason goes to
    // the log.
    if (auto unready = co_await parts_.voice->voice_engine_unready_message()) {
        roads_error(kPolishFlowLog, "[Shortcut] Voice editing engine is not ready: " + *unready);
        restore();
        co_return;
    }
    if (!gate_owns_process(gate)) co_return;
    // Checked before recording, because without the model the spoken instruction could not be
    // applied to the result.
    if (auto unready = parts_.polish_llm_unready ? parts_.polish_llm_unready() : std::nullopt) {
        roads_warn(kPolishFlowLog, "[Shortcut] Voice editing LLM is not ready: " + *unready);
        restore();
        co_return;
    }

    // The bindings in a fixed order, each failure undoing only what came before it: the pending
    // result, then the voice process, then the surface generation.
    const shortcut::VoiceSurface::Reservation reserved = parts_.surface->reserve_generation();
    // The new generation is only reserved so far; reserved also holds what is needed to undo it.
    const std::uint64_t j = reserved.generation;
    // The result may have been confirmed or cancelled during the waits. Only the reservation has
    // been made by then, so it is the only binding to undo.
    if (!pending.rebind_surface || !pending.rebind_surface(j)) {
        (void)parts_.surface->roll_back_generation(reserved);
        hand_back();
        roads_info(kPolishFlowLog, "[Shortcut] Voice result-editing admission lost pending result" + who);
        co_return;
    }
    // Undone in reverse. With the result shown on 5 and 6 reserved, the result goes back to 5
    // first and then 6 is given up.
    if (!gate.voice_process_generation ||
        !parts_.process->bind_voice_process_surface_generation(action_id, *gate.voice_process_generation, j)) {
        (void)pending.rebind_surface(presented_on);
        (void)parts_.surface->roll_back_generation(reserved);
        hand_back();
        roads_info(kPolishFlowLog, "[Shortcut] Voice result-editing admission lost shortcut ownership" + who);
        co_return;
    }
    // A newer surface has come in between. Rolling back now would act on a generation that is no
    // longer on top, so the method just leaves.
    if (!parts_.surface->is_current_generation(j)) {
        roads_info(kPolishFlowLog, "[Shortcut] Voice result-editing surface was superseded during admission" + who);
        co_return;
    }
    // Armed only after all bindings hold, so none of the failures above has to take the keys away
    // again.
    if (auto flows = runner()) flows->arm_voice_process_keyboard_layer();
    // A true resultRevision tells the page that this recording changes the shown result and does
    // not begin a new one.
    nlohmann::json payload{{"surfaceGeneration", std::to_string(j)},
                           {"mode", "polish"},
                           {"sourceWindow", floater},
                           {"sourceActionId", action_id},
                           {"templateId", nullptr},
                           {"targetLanguage", nullptr},
                           {"resultRevision", true}};
    // The pending result's own template is named if it is known; otherwise the field stays null.
    if (auto template_id = pending.template_id ? pending.template_id() : std::nullopt)
        payload["templateId"] = *template_id;
    parts_.surface->emit_voice_surface_event_if_current(
        j, shortcut::AppEvent{"voice-input-starting", orvane::json::dump_tree(payload)});
    parts_.voice->show_floater_for_generation(j);
    // The checks and the binding took time, so a hold that was let go meanwhile ends here, before
    // the microphone opens.
    if (!hold_on() || !parts_.process->is_active_voice_process_action(action_id)) {
        restore();
        co_return;
    }
    // The capture records the spoken instruction as it was said; the revision rewrites the
    // pending result with it when the hold ends.
    DeliveryGate capture_gate = gate;
    // Only the capture's copy carries the new surface; the gate used by the checks stays as it
    // came.
    capture_gate.surface_generation = j;
    // No template and no language, so the session returns the plain words and runs no polish of
    // its own on them.
    VoiceStartRequest request{j, capture_gate, action_id, floater, false, false, std::nullopt, std::nullopt};
    const VoiceStartResult started = co_await parts_.voice->start_voice_session(std::move(request));
    switch (started.kind) {
        case VoiceStartResult::Kind::Started:
            // Let go while the session was starting: the capture is ended at once, as the release
            // came too early to find it.
            if (!hold_on() && pending.stop_editing) co_await pending.stop_editing(j);
            co_return;
        // Cancelled and failed starts both bring back the waiting result; they differ in what is
        // logged.
        case VoiceStartResult::Kind::Cancelled:
            roads_info(kPolishFlowLog, "[Shortcut] Voice result-editing startup cancelled");
            restore();
            co_return;
        case VoiceStartResult::Kind::Failed:
            roads_error(kPolishFlowLog,
                        "[Shortcut] Failed to start voice editing capture: " + started.terminal_words());
            restore();
            co_return;
    }
}

// ---- a ready continuation of an agent's conversation ------------------------------------------------------

void WorkflowRoads::emit_continuation_state(const ReadyContinuation& c, std::string_view status,
                                            std::optional<std::string> outcome,
                                            std::optional<std::string> settings_target) {
    // With no listener installed the state change is dropped, and the continuation itself goes on
    // as usual.
    if (!parts_.emit_app_event) return;
    // Outcome and settings target are always present and null until given, so the pages can read
    // the same fields for each status.
    nlohmann::json payload{{"status", status},
                           {"completionKey", c.completion_key},
                           {"surfaceGeneration", c.surface_generation},
                           {"outcome", nullptr},
                           {"settingsTarget", nullptr}};
    if (outcome) payload["outcome"] = *outcome;
    if (settings_target) payload["settingsTarget"] = *settings_target;
    parts_.emit_app_event(shortcut::AppEvent{"completion-continuation-state", orvane::json::dump_tree(payload)});
}

// The answer says who handles the press: false lets the caller start an ordinary turn, true means
// it has been dealt with, even if no recording came of it.
asio::awaitable<bool> WorkflowRoads::try_start_ready_continuation(shortcut::ShortcutAction action, DeliveryGate gate,
                                                                  ShortcutStartTrigger trigger) {
    // Held or tapped: the action that made the pages offer the continuation is the one that
    // carries it out.
    const auto target = shortcut::shortcut_action_delivery_target(action);
    if (!shortcut::is_vibe_coding_target(target)) co_return false;
    // A press that lost its process is reported as handled, as otherwise the caller would start an
    // ordinary turn for it.
    if (!gate_owns_process(gate)) co_return true;
    if (!parts_.continuations) co_return false;
    // Claiming takes the continuation for this press. From here on start_continuation has to
    // consume it or release it.
    auto claimed = parts_.continuations->claim_ready_continuation();
    if (!claimed) co_return false;
    auto language = shortcut::vibe_coding_target_language(target);
    co_await start_continuation(std::move(action), std::move(language), gate, trigger, std::move(*claimed));
    co_return true;
}

asio::awaitable<void> WorkflowRoads::start_continuation(shortcut::ShortcutAction action,
                                                        std::optional<std::string> target_language, DeliveryGate gate,
                                                        ShortcutStartTrigger trigger, ReadyContinuation c) {
    // The claim is settled on each way out: consumed when the continuation is used up or cannot
    // work, released when the press was given up or lost its process.
    auto& store = *parts_.continuations;
    emit_continuation_state(c, "preparing", std::nullopt, std::nullopt);
    // The generation is tested first because the second half reads it. The gate is not released,
    // as the process refused to be prepared for this action.
    if (!gate.voice_process_generation ||
        !parts_.process->mark_voice_process_preparing(action.id, *gate.voice_process_generation)) {
        (void)store.release_continuation_claim(c.completion_key);
        co_return;
    }
    // For failures the pages alone are told about. Where the floater must speak too, report() is
    // called instead, and it takes the gate itself.
    auto fail_continuation = [&](std::string outcome, std::optional<std::string> detail) {
        emit_continuation_state(c, "failed", std::move(outcome), std::move(detail));
        release(gate);
    };
    auto cancelled = [&] {
        // The store answers whether the continuation can be offered again. If so the pages hear
        // "armed" and a new press may try, otherwise they hear "failed"; the outcome is
        // "cancelled" both times.
        const bool armed = store.release_continuation_claim(c.completion_key);
        emit_continuation_state(c, armed ? "armed" : "failed", std::string("cancelled"), std::nullopt);
        release(gate);
    };
    if (!parts_.session_voice) {
        // Consumed, not released: trying again would meet the same missing part.
        store.consume_continuation(c.completion_key);
        fail_continuation("unavailable", std::nullopt);
        co_return;
    }
    // The session code can ask this while it works, so a hold that is let go during the opening
    // ends the attempt.
    auto current = session_start_current(action.id, gate, action.activation_mode, trigger);
    SessionVoiceStartRequest request{c.provider, c.session_id, c.completion_key, c.surface_generation};
    auto starting = parts_.session_voice->start_voice_into_agent_session(current, std::move(request));
    const SessionVoiceStartOutcome outcome = co_await std::move(starting);
    if (const auto* ready = std::get_if<session_voice::Ready>(&outcome)) {
        // The session became ready too late for this press. The claim is given back before
        // anything is consumed, so the readiness is not wasted.
        if (!gate_owns_process(gate)) {
            roads_info(
                kWorkflowRoadsLog,
                "[SessionVoice] ready continuation cancelled before voice delivery transition action_id=" + action.id);
            cancelled();
            co_return;
        }
        // Used up before the turn starts, so a second press cannot claim the same continuation
        // while this one records.
        store.consume_continuation(c.completion_key);
        emit_continuation_state(c, "ready", std::string("ready_for_voice"), std::nullopt);
        // The lease is built from the route of the opened session, so start_polish_input captures
        // none and the final false about preparatory steps has no effect on it.
        PolishStart start{gate,
                          action.id,
                          "vibe_coding",
                          std::move(target_language),
                          session_route_lease(ready->route),
                          action.activation_mode,
                          trigger,
                          false};
        // A start that ends before its turn (signed out, the speech engine or the polish model not
        // ready, the shortcut let go) has told the user why, if at all; the pages still tie the
        // next turn to this agent until they hear that this continuation went nowhere.
        if (!co_await start_polish_input(std::move(start)))
            emit_continuation_state(c, "failed", std::string("cancelled"), std::nullopt);
        co_return;
    }
    // Opened but not shown to accept text. It is used up all the same, since the user now has the
    // session in front and can type there.
    if (const auto* navigated = std::get_if<session_voice::NavigatedOnly>(&outcome)) {
        store.consume_continuation(c.completion_key);
        roads_warn(kWorkflowRoadsLog, "[SessionVoice] exact session opened without delivery readiness method=" +
                                          std::string(session_voice_method_name(navigated->method)));
        fail_continuation("navigated_only", std::nullopt);
        co_return;
    }
    // The state is sent directly because fail_continuation would release the gate, which report()
    // still needs for showing its message.
    if (const auto* setup = std::get_if<session_voice::SetupRequired>(&outcome)) {
        store.consume_continuation(c.completion_key);
        roads_warn(kWorkflowRoadsLog, "[SessionVoice] setup required integration_id=" + setup->integration_id +
                                          " display_name=" + setup->display_name);
        // The panel offers the integration's settings; the user, who may be speaking already, is
        // told at once on the floater that nothing is recorded and why.
        emit_continuation_state(c, "failed", std::string("setup_required"), std::string("applications"));
        report(action.id, std::string(kContinuationNeedsSetup) + " (" + setup->display_name + ")", gate);
        co_return;
    }
    if (std::holds_alternative<session_voice::Unavailable>(outcome)) {
        store.consume_continuation(c.completion_key);
        fail_continuation("unavailable", std::nullopt);
        co_return;
    }
    // What remains is a cancelled opening. It says nothing against the session, so the claim is
    // given back and may be taken again.
    cancelled();
}

}  // namespace orvane::shortcut_flows
