/*
 * Carries a voice result to its target and settles what became of it. A fresh result is built into
 * an operation, delivered, and then finished, discarded, staged in DeliveryState or handed back as
 * an agent conversation. A result already pending is claimed first, which marks it Delivering, and
 * is then completed, failed or projected. Both paths suspend on the same TargetDelivery, so shared
 * state may have changed on resumption, and the pending path finds its record again by revision.
 * The turn's gate is released where the turn ends, and passed along where staging or an agent
 * conversation takes it over.
 */
#include "delivery/confirmation.hpp"

#include <charconv>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "delivery/text.hpp"

namespace orvane::delivery {

namespace {

constexpr std::string_view kConfirmTarget = "app_lib::shortcut::polish_confirmation::confirmation";

// The message of a failure that is not an outcome, or of a failed step.
std::optional<std::string> failure_message(const TargetDeliveryResult& result) {
    // The error is read first because the variant can be looked into only when the result holds a
    // value.
    if (!result) return result.error();
    if (const auto* failed = std::get_if<target_outcome::StepFailed>(&*result)) return failed->message;
    return std::nullopt;
}

// A fresh result has no voice-result keyboard layer, so the first field is none; the overload for
// a pending record puts its own layer revision there. The values are positional in both, so a
// change of field order has to reach both.
TargetDeliveryRequest request_for(const DeliveryOperation& op) {
    return TargetDeliveryRequest{std::nullopt,     op.lease_profile,   op.agent_conversation_target,
                                 op.session_route, op.locked_target,   op.source_window,
                                 op.text,          op.allow_frontmost, op.press_enter};
}

TargetDeliveryRequest request_for(const PendingVoiceResult& record) {
    return TargetDeliveryRequest{record.voice_result_layer_revision,
                                 record.lease_profile,
                                 record.agent_conversation_target,
                                 record.session_route,
                                 record.locked_target,
                                 record.source_window,
                                 record.text,
                                 record.allow_frontmost,
                                 record.press_enter};
}

// The agent answer with the texts, profile, target and routes of an operation or a pending result.
template <class Source>
AgentHandBack agent_hand_back(AgentConversationOutcome agent, Source&& source) {
    // The strings and optionals are moved out of the source, but plain values such as press_enter,
    // the gate and the revisions are left alone. Both callers rely on this: they go on reading
    // those from the same object after the call.
    AgentHandBack hand_back;
    hand_back.agent = std::move(agent);
    hand_back.original_text = std::move(source.original_text);
    hand_back.text = std::move(source.text);
    hand_back.template_id = std::move(source.template_id);
    hand_back.source_window = std::move(source.source_window);
    hand_back.profile = std::move(source.lease_profile);
    hand_back.target = std::move(source.locked_target);
    hand_back.agent_conversation_target = std::move(source.agent_conversation_target);
    hand_back.session_route = std::move(source.session_route);
    hand_back.allow_frontmost = source.allow_frontmost;
    return hand_back;
}

}  // namespace

// Takes " +42 " as 42. Fails on "", "+", "+ 5", "-3" and "1a", since after trimming and one
// dropped '+' just the digits 0 to 9 may remain.
Result<std::uint64_t> parse_surface_generation(std::string_view text) {
    std::string_view digits = utf8::trim_white_space(text);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (all_digits) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Zero is refused along with overflow: 18446744073709551616 is one past the largest u64,
        // so from_chars reports an error for it and the text ends in the common failure below.
        if (ec == std::errc() && end == digits.data() + digits.size() && value != 0) return value;
    }
    return fail("Invalid Voice surface generation");
}

std::optional<DeliveryOperationOutcome> settle_terminal_outcome(const DeliveryOperationOutcome& outcome,
                                                                const AgentDeliveryTerminal& terminal) {
    switch (outcome.kind) {
        case DeliveryOperationKind::Completed:
        case DeliveryOperationKind::Staged:
        case DeliveryOperationKind::StagedManualSend:
            // The callback may be empty, and calling an empty std::function would throw, so it is
            // tested first. The outcome is answered either way.
            if (terminal) terminal(outcome.kind == DeliveryOperationKind::Completed);
            return outcome;
        default: return std::nullopt;
    }
}

DeliveryConfirmation::DeliveryConfirmation(DeliveryState& state, TargetDelivery& target, DeliverySignals& signals,
                                           AgentConversationProjection project_agent_conversation)
    : state_(state),
      target_(target),
      signals_(signals),
      project_agent_conversation_(std::move(project_agent_conversation)) {}

boost::asio::awaitable<DeliveryOperationResult> DeliveryConfirmation::confirm_and_deliver_pending_result(
    DeliveryOperation op) {
    // The later steps dereference surface_generation without asking again, so this check has to
    // stay ahead of them. The gate is still released, because its lease and temporary shortcuts do
    // not depend on a surface.
    if (!op.gate.surface_generation) {
        log::write(log::Level::error, kConfirmTarget,
                   "[VoiceDelivery] delivery operation is missing Voice surface ownership");
        state_.release_delivery_gate(op.gate);
        co_return DeliveryOperationOutcome::discarded();
    }
    // Another turn may have taken over since this operation was built, for example when its gate
    // holds lease revision 5 and the slot is at 6. Releasing compares that revision too, so the
    // newer turn's lease stays held.
    if (!state_.is_delivery_operation_current(op.gate)) {
        log::write(log::Level::info, kConfirmTarget,
                   "[VoiceDelivery] stale delivery operation discarded before target delivery");
        state_.release_delivery_gate(op.gate);
        co_return DeliveryOperationOutcome::discarded();
    }
    // Blank text has nothing to deliver and counts as completed: the floater goes, the gate is
    // released, and neither a target request nor a delivery signal is made.
    if (utf8::trim_white_space(op.text).empty()) {
        state_.services().surface.hide_floater_for_generation(*op.gate.surface_generation);
        state_.release_delivery_gate(op.gate);
        co_return DeliveryOperationOutcome::completed();
    }

    // The request is a local of the coroutine, so it lives in the coroutine's frame until the
    // awaited delivery has ended.
    const TargetDeliveryRequest request = request_for(op);
    const TargetDeliveryResult result = co_await target_.deliver_to_target(request);

    if (result && std::holds_alternative<target_outcome::Delivered>(*result)) {
        signals_.signal_voice_target_delivery(state_, op.text, *op.gate.surface_generation);
        state_.release_delivery_gate(op.gate);
        co_return DeliveryOperationOutcome::completed();
    }
    // A cancelled delivery is an outcome, not an error: the text is neither staged nor reported as
    // failed.
    if (result && std::holds_alternative<target_outcome::Cancelled>(*result)) {
        log::write(log::Level::info, kConfirmTarget, "[AgentComposer] stale or cancelled delivery discarded");
        state_.release_delivery_gate(op.gate);
        co_return DeliveryOperationOutcome::discarded();
    }
    if (result) {
        if (auto agent = agent_conversation_outcome(*result)) {
            // The gate is not released here. Its three parts travel in the hand-back, so whoever
            // settles the conversation knows which turn it belongs to.
            AgentHandBack hand_back = agent_hand_back(std::move(*agent), std::move(op));
            hand_back.press_enter = op.press_enter;
            hand_back.lease_revision = op.gate.lease_revision;
            hand_back.surface_generation = op.gate.surface_generation;
            hand_back.voice_process_generation = op.gate.voice_process_generation;
            co_return DeliveryOperationOutcome{DeliveryOperationKind::AgentConversation, std::move(hand_back)};
        }
    }
    // Delivered, cancelled and agent results have returned by now, leaving an error or a failed
    // step, and both carry a message. The dereference depends on that, so a new kind of target
    // outcome has to be handled above this line.
    std::string message = *failure_message(result);
    // The wording of the message decides. "Clipboard is busy" contains a known phrase and is
    // staged for copy; "network down" matches none, so the gate is released and the message goes
    // back as the error.
    if (!keeps_failed_delivery_for_copy(message)) {
        state_.release_delivery_gate(op.gate);
        co_return std::unexpected(std::move(message));
    }
    log::write(log::Level::warn, kConfirmTarget,
               "[VoiceDelivery] delivery failed; staging failed delivery result: " + message);
    StagedResult staged{std::move(op.original_text), std::move(op.text),
                        std::move(op.template_id),   std::move(op.source_window),
                        std::move(op.lease_profile), std::move(op.locked_target),
                        op.allow_frontmost,          std::move(op.agent_conversation_target),
                        std::move(op.session_route), op.press_enter};
    // Both flags are read from the message, which is why it is kept as a local while the
    // operation's texts are moved away. A failure that may have typed also counts as one that may
    // land late.
    staged.maybe_typed = failure_may_have_typed(message);
    staged.may_land_late = failure_may_land_late(message);
    // The gate goes to the staging call with the result instead of being released here, as it is
    // on the exits above.
    const StagingOutcome outcome = state_.stage_pending_voice_result(
        std::move(staged), VoiceInputDone::Skip, ClipboardCopy::Copy, PendingResultStatus::DeliveryFailed, op.gate);
    // The watch reads the pending result from the state, so it can start only once staging has put
    // this failure there.
    if (outcome == StagingOutcome::Staged) watch_for_late_landing();
    co_return DeliveryOperationOutcome::from_staging(outcome);
}

boost::asio::awaitable<DeliveryOperationResult> DeliveryConfirmation::deliver_stopped_voice_result(
    DeliveryGate gate, std::string final_text, std::string source_window,
    std::optional<ResolvedDeliveryProfile> profile, std::optional<FocusedAppIdentity> locked_target,
    std::shared_ptr<ActiveTargetLease> lease) {
    // What the lease knows wins over the caller's arguments, field by field: a lease with a
    // profile but no target gives its own profile and leaves the caller's target in use.
    DeliveryOperation op;
    op.gate = gate;
    op.allow_frontmost = lease && lease->mode == TargetLeaseMode::FrontmostExcludingOrvane;
    // Taking the affixes empties their slots, so they serve one delivery. With the prefix "Re:"
    // the text "hello" becomes "Re: hello". An empty final text with that prefix still gives
    // "Re:", which is not blank and is therefore delivered.
    auto prefix = state_.take_delivery_text_prefix(gate.voice_process_generation);
    auto suffix = state_.take_delivery_text_suffix(gate.voice_process_generation);
    op.text = apply_delivery_text_affixes(std::move(prefix), std::move(suffix), final_text);
    // The unaffixed text is moved only after the affixed one has been built from it; the other
    // order would join the affixes to an emptied string.
    op.original_text = std::move(final_text);
    op.source_window = std::move(source_window);
    op.lease_profile = lease && lease->profile ? lease->profile : std::move(profile);
    op.locked_target = lease && lease->target ? lease->target : std::move(locked_target);
    // The agent target and the session route have no fallback among the arguments, so without a
    // lease both stay empty.
    if (lease) {
        op.agent_conversation_target = lease->agent_conversation_target;
        op.session_route = lease->session_route;
    }
    op.press_enter = true;
    // What is needed has been copied out, so this coroutine gives up its share of the lease before
    // it suspends and does not keep it alive for the length of the delivery.
    lease.reset();
    auto result = co_await confirm_and_deliver_pending_result(std::move(op));
    co_return result;
}

boost::asio::awaitable<bool> DeliveryConfirmation::confirm_pending_result_from_shortcut(
    std::optional<std::uint64_t> surface_generation) {
    // Claiming moves the record from AwaitingConfirmation to Delivering under the delivery lock. A
    // second confirmation that arrives during the delivery therefore gets NotAwaiting and answers
    // false, and the text is not sent twice.
    PendingResultClaim claimed = state_.claim_pending_result_for_confirmation(surface_generation);
    if (std::holds_alternative<claim::Unavailable>(claimed)) co_return false;
    if (const auto* ignored = std::get_if<claim::NotAwaiting>(&claimed)) {
        log::write(log::Level::info, kConfirmTarget,
                   "[VoiceDelivery] Ignored confirm for terminal delivery result state=" +
                       std::string(pending_status_name(ignored->status)) + " source_window=" + ignored->source_window +
                       " text_chars=" + std::to_string(ignored->text_chars));
        co_return false;
    }
    // This is a copy. The record itself stays in the state as Delivering until it is completed,
    // failed or taken by its revision.
    PendingVoiceResult record = std::move(std::get<claim::Claimed>(claimed).record);

    std::optional<std::uint64_t> armed;
    if (record.voice_process_generation) {
        // Arming comes before the delivery, so when the voice process refuses, nothing has been
        // sent yet and the record can simply be failed. The armed generation is remembered for the
        // agent hand-back.
        if (state_.services().voice_process.arm_voice_process_result_editing(*record.voice_process_generation)) {
            armed = record.voice_process_generation;
        } else {
            // The voice process moved on, but the text is still the user's: keep it for copy.
            state_.fail_pending_delivery(record.revision,
                                         "Voice result confirmation was interrupted: the voice shortcut session "
                                         "changed; the text was kept on the clipboard",
                                         std::nullopt);
            co_return false;
        }
    }

    const TargetDeliveryRequest request = request_for(record);
    const TargetDeliveryResult result = co_await target_.deliver_to_target(request);

    if (result) {
        if (const auto* delivered = std::get_if<target_outcome::Delivered>(&*result)) {
            if (complete_pending_delivery(record.revision, delivered->layer_revision)) co_return true;
            // Completion can be refused for two reasons, told apart by the revision. If record 7
            // was delivered and 7 is still pending, it could not be completed and the answer is
            // false; if 8 or nothing is there, the record is gone and the delivery still counts.
            const auto now = state_.pending_result();
            if (now && now->revision == record.revision) co_return false;
            // The text reached the target; only the record it came from was replaced or removed.
            log::write(log::Level::info, kConfirmTarget,
                       "[VoiceDelivery] delivered, record superseded revision=" + std::to_string(record.revision));
            co_return true;
        }
        if (std::holds_alternative<target_outcome::Cancelled>(*result)) {
            // The projection call takes the lock as an argument, so the delivery lock has to be
            // held before it.
            auto held = state_.lock_delivery();
            state_.finish_pending_delivery_projection(held, record.revision, record.voice_result_layer_revision);
            co_return false;
        }
        if (auto agent = agent_conversation_outcome(*result)) {
            AgentHandBack hand_back = agent_hand_back(std::move(*agent), std::move(record));
            hand_back.press_enter = record.press_enter;
            hand_back.lease_revision = record.lease_revision;
            hand_back.surface_generation = record.surface_generation;
            // The pending record is still in the state, so its revision goes along to let the
            // projection find the record this conversation came from.
            hand_back.pending_revision = record.revision;
            hand_back.armed_voice_process_generation = armed;
            hand_back.emit_voice_input_done = true;
            const DeliveryOperationOutcome pending{DeliveryOperationKind::PendingAgentConversation,
                                                   std::move(hand_back)};
            const std::uint64_t surface = record.surface_generation;
            // The callback hides the floater only for a sent result; one that was staged instead
            // leaves it showing. The surface is captured by value, apart from the record whose
            // texts have been moved away.
            const DeliveryOperationOutcome settled =
                project_agent_delivery_outcome(pending, [this, surface](bool sent) {
                    if (sent) state_.services().surface.hide_floater_for_generation(surface);
                });
            // Whatever is not Discarded counts as settled, so a result staged for copy or for a
            // manual send also answers true.
            co_return settled.kind != DeliveryOperationKind::Discarded;
        }
    }
    std::optional<std::uint64_t> step_layer;
    // A failed step can name the keyboard layer revision it had reached, which the failed record
    // then needs; a plain error has none to give.
    if (result)
        if (const auto* failed = std::get_if<target_outcome::StepFailed>(&*result)) step_layer = failed->layer_revision;
    if (state_.fail_pending_delivery(record.revision, *failure_message(result), step_layer)) watch_for_late_landing();
    co_return false;
}

DeliveryOperationOutcome DeliveryConfirmation::project_agent_delivery_outcome(const DeliveryOperationOutcome& outcome,
                                                                              const AgentDeliveryTerminal& terminal) {
    return project_agent_conversation_(outcome, terminal);
}

bool DeliveryConfirmation::complete_pending_delivery(std::uint64_t revision,
                                                     std::optional<std::uint64_t> confirmation_layer_revision) {
    // The lock is held from the first check to the gate's release, so the record cannot be
    // claimed, rebound or retired by another holder halfway. An early false leaves the record in
    // place for the caller to inspect.
    auto held = state_.lock_delivery();
    const auto record = state_.pending_result();
    if (!record || record->revision != revision || record->status != PendingResultStatus::Delivering) return false;
    std::uint64_t registry_revision = 0;
    // A result whose keys were given back (the user went on elsewhere) holds no layer to release.
    const bool keys_given_back = !confirmation_layer_revision && !record->voice_result_layer_revision;
    if (confirmation_layer_revision) {
        // The delivery reported a layer revision of its own, so no second release is made; that
        // revision is only checked below.
        registry_revision = *confirmation_layer_revision;
    } else if (!keys_given_back) {
        const LayerRelease release =
            state_.services().layers.update_voice_result_keyboard_layer(record->voice_result_layer_revision);
        if (release.kind == LayerRelease::Kind::NotReleased) return false;
        registry_revision = release.revision;
    }
    // The record may go only when the layer is confirmed absent at this revision, or its keys
    // would stay captured with no result left to own them. A result that had already given its
    // keys back has no such revision and skips the check.
    if (!keys_given_back && !state_.services().layers.voice_result_layer_absent_at_revision(registry_revision))
        return false;
    // From here on the record is out of the state, so a second call for the same revision finds
    // nothing and the events below are not sent twice.
    auto taken = state_.take_pending_delivery_projection(held, revision);
    if (!taken) return false;
    state_.services().surface.emit_if_current(
        taken->surface_generation,
        voice_input_done_event(taken->surface_generation, taken->text, taken->source_window, true));
    signals_.post_keyboard_status_light_update(taken->surface_generation);
    signals_.signal_voice_target_delivery(state_, taken->text, taken->surface_generation);
    state_.services().surface.hide_floater_for_generation(taken->surface_generation);
    // The gate is rebuilt from the taken record, in the order voice process, lease, surface.
    DeliveryGate gate{taken->voice_process_generation, taken->lease_revision, taken->surface_generation};
    state_.release_delivery_gate(gate);
    return true;
}

// The record is read afresh instead of being passed in, so what the watch receives is the revision
// of the failure now pending.
void DeliveryConfirmation::watch_for_late_landing() {
    if (!late_landing_watch_) return;
    const auto record = state_.pending_result();
    if (!record || record->status != PendingResultStatus::DeliveryFailed || !record->may_land_late) return;
    late_landing_watch_(record->revision);
}

// The surface has to be current as well: a failure still stored under an older floater generation
// is no longer on show.
bool DeliveryConfirmation::late_failure_still_told(std::uint64_t revision) const {
    const auto record = state_.pending_result();
    return record && record->revision == revision && record->status == PendingResultStatus::DeliveryFailed &&
           record->may_land_late && state_.services().surface.is_current_generation(record->surface_generation);
}

bool DeliveryConfirmation::tell_late_landing(std::uint64_t revision) {
    // The check and the taking share one hold of the lock, so the failure cannot be replaced by a
    // newer result between them.
    auto held = state_.lock_delivery();
    if (!late_failure_still_told(revision)) return false;
    auto taken = state_.take_pending_result_of_revision(held, revision);
    if (!taken) return false;
    log::write(log::Level::info, kConfirmTarget,
               "[VoiceDelivery] failed delivery landed late; told as delivered revision=" + std::to_string(revision));
    // A failed result holds no keyboard layer; one given to it since goes with it.
    state_.release_owned_voice_result_fallbacks(taken->voice_result_layer_revision);
    state_.services().surface.emit_if_current(
        taken->surface_generation,
        voice_input_done_event(taken->surface_generation, taken->text, taken->source_window, true));
    signals_.post_keyboard_status_light_update(taken->surface_generation);
    state_.services().surface.hide_floater_for_generation(taken->surface_generation);
    state_.release_active_target_lease(taken->lease_revision);
    return true;
}

}  // namespace orvane::delivery
