/*
 * Translates between the shortcut flows' voice requests and results and those of the voice core
 * and the delivery state. Starting, cancelling and polish commits call free functions on the core,
 * while stopping, delivering and finishing go through the shared `turns_`; gates, leases, text
 * affixes and staging go to `state_`. A stop hands back the gate, surface generation, texts and
 * target lease, and the delivery and staging methods take the same kind of values as a
 * `StoppedVoiceTurn`. Both delivery methods run through the private `deliver` and differ in who is
 * told how the turn ended.
 */
#include "shortcut_flows/voice_core_road.hpp"

#include "shortcut_flows/workflow_roads.hpp"
#include "voice_input/completion.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/events.hpp"
#include "voice_input/pipeline_host.hpp"
#include "voice_input/session.hpp"

namespace orvane::shortcut_flows {

// `turns` must not be null, since it is dereferenced without a test. The four callbacks may be
// empty: each is tested where it is called, and its step is then left out.
VoiceCoreRoad::VoiceCoreRoad(std::shared_ptr<voice_input::VoiceTurns> turns, delivery::DeliveryState& state,
                             Finish finish, std::function<void(std::uint64_t)> show_floater,
                             std::function<void(std::uint64_t)> status_light,
                             std::function<void(std::uint64_t)> release_voice_shortcuts)
    : turns_(std::move(turns)),
      state_(state),
      finish_(std::move(finish)),
      show_floater_(std::move(show_floater)),
      status_light_(std::move(status_light)),
      release_voice_shortcuts_(std::move(release_voice_shortcuts)) {}

// Only the gate's voice process generation goes along to the core, not the whole gate. A session
// the core finds not terminal comes back as `StillRunning`, and one of another operation as
// `OtherRecording`, so a caller can tell both from having had nothing to clear.
asio::awaitable<RetryClear> VoiceCoreRoad::clear_terminal_voice_session_for_retry(delivery::DeliveryGate gate,
                                                                                  std::string source_window) {
    const auto outcome = co_await voice_input::clear_terminal_voice_session_for_retry(core(), std::move(source_window),
                                                                                      gate.voice_process_generation);
    switch (outcome) {
        case voice_input::ClearForRetryOutcome::no_active_session: co_return RetryClear::None;
        case voice_input::ClearForRetryOutcome::cleared: co_return RetryClear::Cleared;
        case voice_input::ClearForRetryOutcome::not_terminal: co_return RetryClear::StillRunning;
        case voice_input::ClearForRetryOutcome::other_operation: co_return RetryClear::OtherRecording;
    }
    // Reached only by a value outside the four listed, which then counts as no session to clear.
    co_return RetryClear::None;
}

asio::awaitable<std::optional<std::string>> VoiceCoreRoad::voice_engine_unready_message() {
    co_return co_await voice_input::voice_engine_unready_message(core());
}

asio::awaitable<bool> VoiceCoreRoad::voice_session_recording() {
    auto manager = co_await voice_input::lock_manager(core());
    // The lock can be held while there is no manager, so that test has to come before the look at
    // `active`; without a manager the answer is false.
    co_return *manager && (*manager)->active.has_value();
}

asio::awaitable<std::optional<std::uint64_t>> VoiceCoreRoad::recording_surface_generation() {
    auto manager = co_await voice_input::lock_manager(core());
    // The guard lives until the coroutine returns, so the test and the read of the generation
    // below see the same session.
    if (!*manager || !(*manager)->active) co_return std::nullopt;
    co_return (*manager)->active->surface_generation;
}

// The result's payload depends on its kind: a session id comes only with `Committed` and an error
// text only with `Failed`, the other kinds leaving both empty.
asio::awaitable<PolishCommitResult> VoiceCoreRoad::commit_polish_capture(std::uint64_t surface_generation,
                                                                         std::string source_window) {
    using Core = voice_input::PolishCaptureCommit::Kind;
    auto committed = co_await voice_input::commit_polish_capture(core(), surface_generation, std::move(source_window));
    switch (committed.kind) {
        case Core::committed:
            co_return PolishCommitResult{PolishCommitResult::Kind::Committed, std::move(committed.session_id), {}};
        case Core::no_pipeline: co_return PolishCommitResult{PolishCommitResult::Kind::NoPipeline, {}, {}};
        case Core::cancelled: co_return PolishCommitResult{PolishCommitResult::Kind::Cancelled, {}, {}};
        case Core::superseded: co_return PolishCommitResult{PolishCommitResult::Kind::Superseded, {}, {}};
        case Core::failed: break;
    }
    // `failed` breaks out of the switch to here, and so would a kind the switch does not list, so
    // an unknown end is reported as a failure rather than a success.
    co_return PolishCommitResult{PolishCommitResult::Kind::Failed, {}, std::move(committed.error)};
}

// Empty means there is no special line for the terminal. The sign-in message may stand anywhere
// within the error. With such an error, locale "en" or "" gives the English sentence, while
// "zh-CN" gives nothing, as does any other error in any locale.
std::string start_failure_for_terminal(std::string_view error, std::string_view locale) {
    if (locale.starts_with("zh") || error.find(kSignInRequiredMessage) == std::string_view::npos) return {};
    return "Sign in to dictate: no Orvane account is signed in (the Account section signs in)";
}

// The presence of a template id alone decides between a polish and a plain voice turn. For a turn
// that ends by itself with `should_type` false, `endpoint_managed` is true and
// `deliver_on_auto_complete` false; a template id turns the latter true. When the turn does not
// end by itself, both are false.
asio::awaitable<VoiceStartResult> VoiceCoreRoad::start_voice_session(VoiceStartRequest request) {
    voice_input::StartVoiceSessionRequest start;
    start.expected_surface_generation = request.surface_generation;
    start.delivery_gate = request.gate;
    start.mode = request.polish_template_id ? "polish" : "voice";
    if (request.polish_template_id) {
        start.polish = voice_input::PolishRequest{*request.polish_template_id, request.target_language, false};
    }
    start.activation = "ptt";
    start.source_window = request.source_window;
    // A turn asked to end by itself does so when the provider closes the utterance, and its text is
    // delivered then; any other records on through closed sentences until it is stopped.
    start.endpoint_managed = request.ends_by_itself;
    // Delivered then only where its stop would deliver it: a voice target that takes no typing (a
    // page that registered itself) hears the text and nothing is typed; a polish turn's result is
    // delivered as its stop delivers it.
    start.deliver_on_auto_complete =
        request.ends_by_itself && (request.should_type || request.polish_template_id.has_value());
    auto started = co_await voice_input::start_voice_session(core(), std::move(start));
    if (started) co_return VoiceStartResult{};
    // Only the kind `failed` counts as a failure; any other error is reported below as a cancelled
    // start, with its text but no line for the terminal.
    if (started.error().kind() == voice_input::VoiceInputOperationError::Kind::failed) {
        std::string error = started.error().display();
        // The locale reader may be unset, and it may know no locale; both end as "", which gets
        // the English line.
        const auto locale = core().interface_locale ? core().interface_locale() : std::nullopt;
        // Has to be worked out before the return below moves `error` away.
        std::string terminal = start_failure_for_terminal(error, locale.value_or(""));
        co_return VoiceStartResult{VoiceStartResult::Kind::Failed, std::move(error), std::move(terminal)};
    }
    co_return VoiceStartResult{VoiceStartResult::Kind::Cancelled, started.error().display()};
}

// An absent surface generation is passed on as absent, so the stop then names no particular turn.
asio::awaitable<VoiceStopResult> VoiceCoreRoad::stop_voice_session(std::optional<std::uint64_t> surface_generation,
                                                                   std::string source_window) {
    voice_input::StopVoiceSessionRequest stop;
    stop.source_window = std::move(source_window);
    stop.expected_surface_generation = surface_generation;
    auto stopped = co_await turns_->stop(std::move(stop));
    if (!stopped) {
        // As with a start, every error kind but `failed` ends as a cancelled stop rather than a
        // failed one.
        const bool failed = stopped.error().kind() == voice_input::VoiceInputOperationError::Kind::failed;
        co_return VoiceStopResult{failed ? VoiceStopResult::Kind::Failed : VoiceStopResult::Kind::Cancelled,
                                  stopped.error().display()};
    }
    // The kind keeps its default on success; only the error path above sets one.
    VoiceStopResult result;
    result.gate = stopped->delivery_gate;
    result.surface_generation = stopped->surface_generation;
    result.text = std::move(stopped->text);
    result.recognized_text = std::move(stopped->asr_text);
    // The lease travels with the result because a later delivery or staging takes its target from
    // it.
    result.target_lease = std::move(stopped->target_lease);
    co_return result;
}

asio::awaitable<VoiceCancelResult> VoiceCoreRoad::cancel_voice_session(std::optional<std::uint64_t> surface_generation,
                                                                       std::string source_window) {
    auto cancelled =
        co_await voice_input::cancel_voice_session(core(), std::move(source_window), std::nullopt, surface_generation);
    // The 0 is only a filler here, so the success flag must be read before the generation.
    if (!cancelled) co_return VoiceCancelResult{false, cancelled.error(), 0};
    co_return VoiceCancelResult{true, "", cancelled->surface_generation};
}

asio::awaitable<bool> VoiceCoreRoad::keep_words_of_cancelled_turn(std::optional<std::uint64_t> surface_generation,
                                                                  std::string source_window) {
    co_return co_await voice_input::keep_words_of_cancelled_voice_session(core(), std::move(source_window),
                                                                          surface_generation);
}

void VoiceCoreRoad::open_microphone_at_press(const std::string& action_id) {
    voice_input::warm_microphone_for_shortcut(core(), action_id);
}

void VoiceCoreRoad::close_microphone_of_press(std::string_view reason) {
    voice_input::drop_microphone_pre_roll(core(), reason);
}

std::shared_ptr<delivery::ActiveTargetLease> VoiceCoreRoad::capture_active_target_lease(bool force_frontmost) {
    return std::make_shared<delivery::ActiveTargetLease>(state_.capture_active_target_lease(force_frontmost));
}

// Without a lease the delivery state is not asked at all and there is no gate to return. Otherwise
// the lease itself is given up for moving, not just this pointer to it, so holders of other copies
// of the pointer must not rely on its contents afterwards.
std::optional<delivery::DeliveryGate> VoiceCoreRoad::hand_target_lease_to_voice_surface(
    std::shared_ptr<delivery::ActiveTargetLease> lease, delivery::DeliveryGate gate) {
    if (!lease) return std::nullopt;
    return state_.hand_target_lease_to_voice_surface(std::move(*lease), gate);
}

void VoiceCoreRoad::release_delivery_gate(const delivery::DeliveryGate& gate) {
    state_.release_delivery_gate(gate);
    // A gate without a voice process generation is released in the delivery state only, as there
    // is no generation to name to the callback.
    if (release_voice_shortcuts_ && gate.voice_process_generation)
        release_voice_shortcuts_(*gate.voice_process_generation);
}

void VoiceCoreRoad::clear_delivery_text_affixes() {
    state_.clear_delivery_text_prefix();
    state_.clear_delivery_text_suffix();
}

// `turn` and `target` are taken by value so that they live in this coroutine's frame: `deliver`
// and the callback hold references to them across the await.
asio::awaitable<VoiceDeliveryResult> VoiceCoreRoad::deliver_voice_result(StoppedVoiceTurn turn,
                                                                         shortcut::VoiceShortcutTarget target) {
    co_return co_await deliver(turn, [&](bool reached, const delivery::DeliveryOperationOutcome& delivered) {
        // Once the text reached its target the callback hears a plain completion, whatever the
        // delivery's own outcome says; otherwise it gets that outcome unchanged.
        if (finish_) finish_(reached ? delivery::DeliveryOperationOutcome::completed() : delivered, turn, target);
    });
}

asio::awaitable<VoiceDeliveryResult> VoiceCoreRoad::deliver_floater_result(StoppedVoiceTurn turn) {
    // The surface lives as long as the voice core it belongs to.
    const auto& app = turns_->app();
    // The pointer shares ownership of the app while pointing at the surface inside it. The
    // publishing comes before the delivery, and what it returns is called later with whether the
    // text arrived.
    auto done = voice_input::publish_voice_done_floater(std::shared_ptr<shortcut::VoiceSurface>(app, &app->surface()),
                                                        turn.surface_generation, turn.text);
    co_return co_await deliver(turn,
                               [&done](bool reached, const delivery::DeliveryOperationOutcome&) { done(reached); });
}

// Runs one delivery and lets `project` decide whether `terminal` is called. The last two flags of
// the result stand for a discarded and a completed delivery, and both are false for any other
// kind.
asio::awaitable<VoiceDeliveryResult> VoiceCoreRoad::deliver(const StoppedVoiceTurn& turn, const Terminal& terminal) {
    voice_input::StoppedVoiceSession stopped;
    stopped.delivery_gate = turn.gate;
    stopped.surface_generation = turn.surface_generation;
    stopped.text = turn.text;
    stopped.target_lease = turn.target_lease;
    auto delivered = co_await turns_->deliver(stopped, turn.source_window);
    // When the delivery itself errs, `terminal` is not called; the caller learns of it from this
    // result alone.
    if (!delivered) co_return VoiceDeliveryResult{false, delivered.error(), false};
    const auto settled = turns_->project(*delivered, [&](bool reached) { terminal(reached, *delivered); });
    // An agent result left for a manual send is the pending result now; a stale or superseded one
    // produced no terminal event.
    co_return VoiceDeliveryResult{true, "", settled.kind == delivery::DeliveryOperationKind::Discarded,
                                  settled.kind == delivery::DeliveryOperationKind::Completed};
}

// Holds the turn's text as a pending result awaiting confirmation instead of delivering it, then
// finishes the turn with what the staging answered.
delivery::StagingOutcome VoiceCoreRoad::stage_voice_result(StoppedVoiceTurn turn, std::string original_text,
                                                           std::string template_id) {
    delivery::StagedResult staged;
    // A polished text is confirmed without Enter, as the polish action delivers it.
    staged.press_enter = false;
    // Copied rather than moved, because the finishing context below needs the same text once
    // `staged` has been moved away.
    staged.text = turn.text;
    staged.original_text = std::move(original_text);
    staged.template_id = std::move(template_id);
    staged.source_window = turn.source_window;
    // A turn without a lease is staged all the same, with the target fields left at their
    // defaults.
    if (const auto& lease = turn.target_lease) {
        staged.lease_profile = lease->profile;
        staged.locked_target = lease->target;
        // True for this one lease mode only; a lease of any other mode does not allow the
        // frontmost application.
        staged.allow_frontmost = lease->mode == delivery::TargetLeaseMode::FrontmostExcludingOrvane;
        staged.agent_conversation_target = lease->agent_conversation_target;
        staged.session_route = lease->session_route;
    }
    // Must come before the finish, whose outcome is derived from this one.
    const auto outcome = state_.stage_pending_voice_result(
        std::move(staged), delivery::VoiceInputDone::Skip, delivery::ClipboardCopy::Skip,
        delivery::PendingResultStatus::AwaitingConfirmation, turn.gate);
    delivery::VoiceTurnContext context;
    context.surface_generation = turn.surface_generation;
    context.source_window = turn.source_window;
    context.final_text = turn.text;
    context.gate = turn.gate;
    // A staged result is presented on the floater with its choices; one not staged left nothing.
    (void)turns_->finish(delivery::DeliveryOperationOutcome::from_staging(outcome), context);
    return outcome;
}

// The generation is forwarded unchecked; whether it is still the current one is not tested here.
void VoiceCoreRoad::show_floater_for_generation(std::uint64_t surface_generation) {
    if (show_floater_) show_floater_(surface_generation);
}

void VoiceCoreRoad::post_keyboard_status_light_update(std::uint64_t surface_generation) {
    if (status_light_) status_light_(surface_generation);
}

}  // namespace orvane::shortcut_flows
