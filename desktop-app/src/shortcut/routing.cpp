#include "shortcut/routing.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "base/log.hpp"
#include "shortcut/targets.hpp"

namespace orvane::shortcut {
namespace {

constexpr std::string_view kRoutingLog = "shortcut::dispatch";

void log_at(log::Level level, const std::string& message) { log::write(level, kRoutingLog, message); }

asio::awaitable<void> sleep_on_timer(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    auto waited = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(waited);
}

GestureAction gesture_action(const ShortcutAction& action) { return {action.id, action.activation_mode, action}; }

const ShortcutAction* action_of(const RecognizedGesture& gesture) {
    return std::any_cast<ShortcutAction>(&gesture.action.action);
}

bool is_voice_kind(const ShortcutActionTarget& target) {
    return std::holds_alternative<VoiceInput>(target.value) ||
           std::holds_alternative<SystemVoiceAction>(target.value) || std::holds_alternative<AskAnything>(target.value);
}

// A held voice shortcut records from its press, though the press is known as a hold only after its
// threshold; a toggled one records from the tap that starts it.
bool records_from_press(const ShortcutAction& action) {
    return action.activation_mode == VoiceShortcutActivationMode::long_press &&
           is_voice_kind(shortcut_action_delivery_target(action));
}

// The decisions whose flow records a new turn, and so takes the microphone opened at the press.
bool starts_recording(GestureDecision decision) {
    return decision == GestureDecision::Start || decision == GestureDecision::StartReadyResultEditing;
}

// The gestures that start a voice shortcut's turn when nothing stands in the way: a hold of either
// kind, a tap of a toggled one, a double tap of a held one.
bool gesture_starts_turn(ShortcutGesture gesture, const ShortcutAction& action) {
    if (!is_voice_kind(shortcut_action_delivery_target(action))) return false;
    const bool held = action.activation_mode == VoiceShortcutActivationMode::long_press;
    return gesture == ShortcutGesture::Hold        ? true
           : gesture == ShortcutGesture::DoubleTap ? held
           : gesture == ShortcutGesture::Tap       ? !held
                                                   : false;
}

std::optional<delivery::DeliveryGate> optional_gate(std::optional<std::uint64_t> gate_token) {
    if (!gate_token) return std::nullopt;
    return start_delivery_gate(*gate_token);
}

}  // namespace

HoldWatchTime steady_hold_watch_time() {
    return {[] { return std::chrono::steady_clock::now(); }, sleep_on_timer};
}

delivery::DeliveryGate start_delivery_gate(std::uint64_t gate_token) {
    return {.voice_process_generation = gate_token, .lease_revision = std::nullopt, .surface_generation = std::nullopt};
}

std::shared_ptr<ShortcutRouting> ShortcutRouting::create(Parts parts) {
    return std::shared_ptr<ShortcutRouting>(new ShortcutRouting(std::move(parts)));
}

ShortcutRouting::ShortcutRouting(Parts parts) : parts_(std::move(parts)) {
    if (!parts_.time.now) parts_.time = steady_hold_watch_time();
}

void ShortcutRouting::spawn(asio::awaitable<void> task) {
    // Each task keeps the routing, and with it the flows it runs on, alive until it ends.
    auto held = [](std::shared_ptr<ShortcutRouting> keep, asio::awaitable<void> inner) -> asio::awaitable<void> {
        (void)keep;
        co_await std::move(inner);
    }(shared_from_this(), std::move(task));
    if (parts_.spawn) {
        parts_.spawn(std::move(held));
        return;
    }
    asio::co_spawn(parts_.executor, std::move(held), [](std::exception_ptr failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log_at(log::Level::error, std::string("[Shortcut] Shortcut task failed: ") + e.what());
        }
    });
}

void ShortcutRouting::on_global_shortcut_event(const ShortcutAction& action, bool pressed) {
    log_at(log::Level::debug,
           "[Dorvik] Shortcut action event id=" + action.id + " state=" + (pressed ? "Pressed" : "Released"));
    route_shortcut_event(action, pressed);
}

void ShortcutRouting::route_shortcut_event(const ShortcutAction& action, bool pressed) {
    if (pressed) {
        if (parts_.gestures->gesture_press(gesture_action(action))) {
            if (records_from_press(action)) parts_.flows->open_microphone_at_press(action);
            spawn(watch_shortcut_hold(action));
        }
        return;
    }
    auto gesture = parts_.gestures->gesture_release(gesture_action(action));
    if (!gesture) return;
    const ShortcutAction* released = action_of(*gesture);
    if ((gesture->gesture == ShortcutGesture::Tap || gesture->gesture == ShortcutGesture::DoubleTap) &&
        records_from_press(released ? *released : action)) {
        parts_.flows->close_microphone_of_press(gesture_name(gesture->gesture));
    }
    const ShortcutAction& decided = released ? *released : action;
    const VoiceProcessOutcome outcome = parts_.pending->retire_stale_pending_result(gesture->gesture, decided);
    tell_start_kept_by_waiting_result(gesture->gesture, decided, outcome);
    carry_out(outcome);
}

bool ShortcutRouting::route_action_tap(const ShortcutAction& action) {
    const VoiceProcessOutcome outcome = parts_.pending->retire_stale_pending_result(ShortcutGesture::Tap, action);
    const bool started = outcome.decision.decision == GestureDecision::Start;
    // A launcher button's tap that a waiting result refuses is told where the user looks, as a
    // configured shortcut's tap is.
    tell_start_kept_by_waiting_result(ShortcutGesture::Tap, action, outcome);
    carry_out(outcome);
    return started;
}

void ShortcutRouting::tell_start_kept_by_waiting_result(ShortcutGesture gesture, const ShortcutAction& action,
                                                        const VoiceProcessOutcome& outcome) {
    // A hold of the result's own shortcut over words it may not edit is refused with its action named.
    const bool refused_edit = gesture == ShortcutGesture::Hold && outcome.decision.action.has_value();
    if (outcome.decision.decision != GestureDecision::Ignore || !(gesture_starts_turn(gesture, action) || refused_edit))
        return;
    const PendingResultAccess access = parts_.pending->pending_result_access_state();
    if (access.accessible) {
        (void)tell_nothing_recorded_while_result_waits(*parts_.surface, access.surface_generation, action.id, gesture);
        return;
    }
    // The question being answered holds the voice process: the floater showing it says why.
    if (const auto answering = parts_.flows->question_being_answered())
        (void)tell_nothing_recorded_while_answer_comes(*parts_.surface, *answering, action.id, gesture);
}

void ShortcutRouting::carry_out(const VoiceProcessOutcome& outcome) {
    dispatch_or_absorb_gesture_decision(outcome.decision, outcome.gate_token(), outcome.surface_generation);
}

void ShortcutRouting::dispatch_or_absorb_gesture_decision(ShortcutDecision decision,
                                                          std::optional<std::uint64_t> gate_token,
                                                          std::optional<std::uint64_t> surface_generation) {
    if (decision.decision == GestureDecision::Cancel) {
        AgentDeliverySettlement& agent = *parts_.agent_delivery;
        bool settled = false;
        if (surface_generation) {
            const std::uint64_t surface = *surface_generation;
            VoiceProcessQuery& process = *parts_.process;
            const auto taken = parts_.surface->take_voice_process_if_surface_current(surface, [&] {
                return process.take_voice_process_for_surface(surface,
                                                              [&] { return agent.settle_agent_delivery_generation(); });
            });
            settled = taken.value_or(false);
        } else {
            settled = agent.settle_agent_delivery_generation();
        }
        if (settled) return;
    }
    dispatch_shortcut_gesture_decision(std::move(decision), surface_generation, gate_token);
}

void ShortcutRouting::dispatch_shortcut_gesture_decision(ShortcutDecision decision,
                                                         std::optional<std::uint64_t> surface_generation,
                                                         std::optional<std::uint64_t> gate_token) {
    ShortcutFlows& flows = *parts_.flows;
    // Every kind but the last three carries its action; one that arrives without is a fault of
    // its producer, and nothing is started for it.
    auto take_action = [&]() -> std::optional<ShortcutAction> { return std::move(decision.action); };
    switch (decision.decision) {
        case GestureDecision::Start:
        case GestureDecision::StartFromDoubleTap:
        case GestureDecision::StartReadyResultEditing: {
            static constexpr std::string_view warnings[] = {
                "[Shortcut] Start decision is missing its gate token",
                "[Shortcut] Double-tap start decision is missing its gate token",
                "[Shortcut] Result-editing start is missing its gate token"};
            auto action = take_action();
            if (!gate_token) {
                log_at(log::Level::warn, std::string(warnings[static_cast<std::size_t>(decision.decision)]));
                return;
            }
            if (!action) return;
            if (decision.decision == GestureDecision::StartReadyResultEditing) {
                spawn(flows.start_ready_result_editing(start_delivery_gate(*gate_token), std::move(action->id)));
                return;
            }
            spawn_shortcut_flow_start(std::move(*action),
                                      decision.decision == GestureDecision::Start
                                          ? ShortcutStartTrigger::ConfiguredGesture
                                          : ShortcutStartTrigger::DoubleTap,
                                      *gate_token);
            return;
        }
        case GestureDecision::Stop: {
            auto action = take_action();
            if (!action) return;
            const ShortcutActionTarget target = shortcut_action_delivery_target(*action);
            if (!is_voice_kind(target)) return;
            if (auto template_id = polish_template_of(target)) {
                spawn(flows.stop_polish_flow(surface_generation, std::move(*template_id)));
                return;
            }
            spawn(flows.stop_shortcut_action_flow(surface_generation, optional_gate(gate_token), std::move(*action)));
            return;
        }
        case GestureDecision::StopReadyResultEditing:
            spawn(parts_.pending->stop_voice_result_editing(surface_generation));
            return;
        case GestureDecision::Cancel: {
            auto action = take_action();
            if (!action) return;
            spawn(flows.cancel_shortcut_action_flow(surface_generation, optional_gate(gate_token), std::move(*action)));
            return;
        }
        case GestureDecision::CancelPreparation: {
            auto action = take_action();
            log_at(log::Level::debug, "[Dorvik] Shortcut preparation cancelled by hold release: action_id=" +
                                          (action ? action->id : std::string()));
            if (action) flows.stop_preparation(action->id);
            flows.release_voice_process_keyboard_layer();
            return;
        }
        case GestureDecision::ConfirmReadyResult:
            spawn(confirm_ready_voice_result_from_shortcut(surface_generation));
            return;
        case GestureDecision::CancelReadyResult:
            spawn(cancel_ready_voice_result_from_shortcut(surface_generation));
            return;
        case GestureDecision::Ignore: return;
    }
}

void ShortcutRouting::spawn_shortcut_flow_start(ShortcutAction action, ShortcutStartTrigger trigger,
                                                std::uint64_t gate_token) {
    // The voice kinds want Enter and Escape for the coming process before the flow even runs.
    if (is_voice_kind(shortcut_action_delivery_target(action))) parts_.flows->arm_voice_process_keyboard_layer();
    spawn(parts_.flows->start_shortcut_action_flow(std::move(action), trigger, start_delivery_gate(gate_token)));
}

asio::awaitable<void> ShortcutRouting::watch_shortcut_hold(ShortcutAction action) {
    const auto started_at = parts_.time.now();
    bool hold_reported = false;
    for (;;) {
        const std::chrono::milliseconds interval = kHoldWatchInterval;
        co_await parts_.time.sleep(interval);
        if (hold_reported && !parts_.flows->is_active_voice_process_action(action.id)) co_return;
        auto gesture = parts_.gestures->poll_hold_gesture(gesture_action(action));
        if (!gesture) {
            const auto limit = hold_reported ? std::chrono::milliseconds(kHoldWatchLimitAfterHold)
                                             : std::chrono::milliseconds(kHoldWatchLimitBeforeHold);
            if (parts_.time.now() - started_at > limit) co_return;
            continue;
        }
        const ShortcutAction* held = action_of(*gesture);
        const VoiceProcessOutcome outcome =
            parts_.pending->retire_stale_pending_result(gesture->gesture, held ? *held : action);
        if (gesture->gesture == ShortcutGesture::Hold && records_from_press(held ? *held : action) &&
            !starts_recording(outcome.decision.decision)) {
            parts_.flows->close_microphone_of_press("hold_without_turn");
        }
        tell_start_kept_by_waiting_result(gesture->gesture, held ? *held : action, outcome);
        carry_out(outcome);
        if (gesture->gesture != ShortcutGesture::Hold) co_return;
        hold_reported = true;
    }
}

asio::awaitable<void> ShortcutRouting::confirm_ready_voice_result_from_shortcut(
    std::optional<std::uint64_t> surface_generation) {
    auto confirmed = co_await parts_.pending->confirm_pending_result_from_shortcut(surface_generation);
    if (!confirmed) {
        log_at(log::Level::error,
               "[Dorvik] Failed to confirm ready voice result from shortcut: " + confirmed.error().message());
        co_return;
    }
    if (*confirmed) co_return;
    if (auto dismissed = parts_.flows->dismiss_terminal_voice_surface(surface_generation); !dismissed) {
        log_at(log::Level::error, "[Shortcut] Failed to dismiss floater terminal: " + dismissed.error().message());
    }
}

asio::awaitable<void> ShortcutRouting::cancel_ready_voice_result_from_shortcut(
    std::optional<std::uint64_t> surface_generation) {
    auto dismissed = parts_.pending->dismiss_voice_floater_lifecycle_state(surface_generation);
    if (!dismissed) {
        log_at(log::Level::error, "[Shortcut] Failed to cancel ready Voice result: " + dismissed.error().message());
        co_return;
    }
    if (*dismissed) co_return;
    if (auto terminal = parts_.flows->dismiss_terminal_voice_surface(surface_generation); !terminal) {
        log_at(log::Level::error, "[Shortcut] Failed to dismiss floater terminal: " + terminal.error().message());
    }
}

void ShortcutRouting::handle_temporary_shortcut_press(TemporaryShortcutKey key) {
    switch (key) {
        case TemporaryShortcutKey::Confirm:
        case TemporaryShortcutKey::Cancel: {
            const bool confirm = key == TemporaryShortcutKey::Confirm;
            const VoiceProcessOutcome outcome = parts_.flows->handle_voice_process_keyboard_key(
                confirm ? KeyboardFallbackKey::Enter : KeyboardFallbackKey::Escape);
            if (outcome.decision.decision != GestureDecision::Ignore) {
                carry_out(outcome);
                return;
            }
            if (!parts_.pending->pending_result_accessible()) return;
            // The pending result may have moved on since the first look; the second one decides.
            const PendingResultAccess access = parts_.pending->pending_result_access_state();
            if (!access.accessible) return;
            spawn(confirm ? confirm_pending_floater_result_by_keyboard(access.surface_generation)
                          : cancel_pending_floater_result_by_keyboard(access.surface_generation));
            return;
        }
        case TemporaryShortcutKey::Dismiss: {
            const auto owner =
                parts_.read_pet_escape_registration ? parts_.read_pet_escape_registration() : std::nullopt;
            if (!owner) {
                log_at(log::Level::debug, "[OrvanePet] Ignoring global Escape without a Pet message-box owner");
                return;
            }
            log_at(log::Level::info, "[OrvanePet] Global Escape requested message-box dismissal");
            const AppEvent event{std::string(kPetMessageBoxDismissRequested),
                                 "{\"sessionRevision\":" + std::to_string(owner->session_revision) +
                                     ",\"presentationRevision\":" + std::to_string(owner->presentation_revision) + "}"};
            Result<void> emitted =
                parts_.emit_app_event ? parts_.emit_app_event(event) : Result<void>(fail("no event sink"));
            if (!emitted) {
                log_at(log::Level::error,
                       "[OrvanePet] Failed to request message-box dismissal: " + emitted.error().message());
            }
            return;
        }
        case TemporaryShortcutKey::NavigateUp:
        case TemporaryShortcutKey::NavigateDown:
            log_at(log::Level::debug, "[Shortcut] Voice navigation fallback ignored kind=" + render(key));
            return;
    }
}

asio::awaitable<void> ShortcutRouting::confirm_pending_floater_result_by_keyboard(std::uint64_t surface_generation) {
    auto confirmed = co_await parts_.pending->confirm_pending_result_from_shortcut(surface_generation);
    if (!confirmed) {
        log_at(log::Level::error, "[Dorvik] Failed to confirm pending floater result from keyboard fallback: " +
                                      confirmed.error().message());
    } else if (*confirmed) {
        log_at(log::Level::info, "[Shortcut] Pending floater result confirmed by keyboard fallback");
    } else {
        log_at(log::Level::debug, "[Shortcut] Pending floater confirm fallback found no pending result");
    }
}

asio::awaitable<void> ShortcutRouting::cancel_pending_floater_result_by_keyboard(std::uint64_t surface_generation) {
    auto dismissed = parts_.pending->dismiss_voice_floater_lifecycle_state(surface_generation);
    if (!dismissed) {
        log_at(log::Level::error, "[Shortcut] Failed to cancel pending floater result from keyboard fallback: " +
                                      dismissed.error().message());
    } else if (*dismissed) {
        log_at(log::Level::info, "[Shortcut] Pending floater result cancelled by keyboard fallback");
    }
    co_return;
}

}  // namespace orvane::shortcut
