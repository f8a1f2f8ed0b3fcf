/*
 * Finishes voice turns by joining the delivery state, the delivery confirmation and the voice
 * events. A turn's text is either delivered through the confirmation or staged in the state as a
 * pending result, and the resulting outcome then goes to the finish step. That step lets the
 * confirmation project the outcome and announces the turn from inside the projection's callback,
 * so an unsent agent result ends its turn before it is staged. An adapter carries the delivery
 * side's turn events to the voice events, the latency trace and the pending result.
 */
#include "voice_input/turn_end.hpp"

#include "delivery/text.hpp"

namespace orvane::voice_input {

// Lets the delivery code report a turn's end without knowing the voice events. It holds the
// delivery state by reference, which stays valid because the owning object keeps a shared pointer
// to that state, declared before the adapter and so destroyed after it.
class TurnEnd::Events final : public delivery::VoiceTurnEvents {
public:
    Events(std::shared_ptr<VoiceEvents> events, std::shared_ptr<VoiceLatencyTraces> latency,
           std::shared_ptr<VoiceClock> clock, delivery::DeliveryState& state)
        : events_(std::move(events)), latency_(std::move(latency)), clock_(std::move(clock)), state_(state) {}
    void emit_voice_done(const delivery::VoiceTurnContext& turn, bool committed_to_target) override {
        events_->done(turn.surface_generation, turn.client_id, turn.source_window, turn.final_text,
                      committed_to_target);
    }
    // A turn without a session id has no trace to mark and is skipped. The last two arguments say
    // that the mark is not limited to once and that it finishes the trace. A count of 5 is
    // recorded as {"textChars":5}.
    void mark_latency(const delivery::VoiceTurnContext& turn, std::string_view mark) override {
        // The mark of the turn's end carries the length of the text it ended with.
        if (turn.session_id)
            record_voice_latency_mark(*latency_, *clock_, events_->sink(), *turn.session_id, mark,
                                      "{\"textChars\":" + std::to_string(delivery::char_count(turn.final_text)) + "}",
                                      false, true);
    }
    void emit_turn_state_changed(const delivery::VoiceTurnContext& turn, std::string_view state) override {
        events_->turn_state_changed(turn.client_id, turn.source_window, state, 0);
    }
    // The turn is not consulted: the delivery state presents whatever result it holds as pending.
    void show_pending_result(const delivery::VoiceTurnContext&) override {
        (void)state_.restore_pending_result_presentation();
    }
    // Naming the surface generation ties the hiding to this turn's floater, so a late finish does
    // not ask to hide a newer turn's.
    void hide_floater(const delivery::VoiceTurnContext& turn) override {
        events_->surface().hide_floater_for_generation(turn.surface_generation);
    }

private:
    std::shared_ptr<VoiceEvents> events_;
    std::shared_ptr<VoiceLatencyTraces> latency_;
    std::shared_ptr<VoiceClock> clock_;
    delivery::DeliveryState& state_;
};

// The adapter is built from the state member, not from the moved-from parts, so the state has to
// be initialised first and must not be null.
TurnEnd::TurnEnd(Parts parts)
    : state_(std::move(parts.state)),
      confirmation_(std::move(parts.confirmation)),
      events_(std::make_shared<Events>(std::move(parts.events), std::move(parts.latency), std::move(parts.clock),
                                       *state_)) {}

// No affix is added at this step, unlike in staging; the text goes to the confirmation as given.
boost::asio::awaitable<delivery::DeliveryOperationResult> TurnEnd::deliver_endpoint_turn(
    delivery::DeliveryGate gate, std::string text, std::string source_window,
    std::shared_ptr<delivery::ActiveTargetLease> lease) {
    co_return co_await confirmation_->deliver_stopped_voice_result(gate, std::move(text), std::move(source_window),
                                                                   std::nullopt, std::nullopt, std::move(lease));
}

delivery::StagingOutcome TurnEnd::stage_endpoint_turn(delivery::DeliveryGate gate, std::string original_text,
                                                      std::string text, std::optional<std::string> template_id,
                                                      std::string source_window,
                                                      std::shared_ptr<delivery::ActiveTargetLease> lease,
                                                      bool editable_by_voice) {
    delivery::StagedResult staged;
    // An endpoint turn is staged only for a polish (its polished text, or the recognised text when
    // the polish failed) or for the words a failed recognition heard; each is confirmed without
    // Enter.
    staged.press_enter = false;
    // Both affixes are looked up by the turn's voice process generation and taken from the state
    // before staging. They are applied to the text alone; the original text is stored without
    // them.
    auto prefix = state_->take_delivery_text_prefix(gate.voice_process_generation);
    auto suffix = state_->take_delivery_text_suffix(gate.voice_process_generation);
    staged.text = delivery::apply_delivery_text_affixes(std::move(prefix), std::move(suffix), text);
    staged.original_text = std::move(original_text);
    staged.template_id = std::move(template_id);
    staged.source_window = std::move(source_window);
    staged.editable_by_voice = editable_by_voice;
    // Without a lease the target fields keep their defaults and the result is staged with no
    // locked target. The lease is only read here, so its values are copied into the result.
    if (lease) {
        staged.lease_profile = lease->profile;
        staged.locked_target = lease->target;
        staged.allow_frontmost = lease->mode == delivery::TargetLeaseMode::FrontmostExcludingOrvane;
        staged.agent_conversation_target = lease->agent_conversation_target;
        staged.session_route = lease->session_route;
    }
    return state_->stage_pending_voice_result(std::move(staged), delivery::VoiceInputDone::Skip,
                                              delivery::ClipboardCopy::Skip,
                                              delivery::PendingResultStatus::AwaitingConfirmation, gate);
}

delivery::FinishedTurn TurnEnd::finish(const delivery::DeliveryOperationOutcome& outcome,
                                       const delivery::VoiceTurnContext& turn,
                                       const delivery::TurnAnnouncement& announce) {
    // A discarded outcome skips the projection, which makes this the one path through here that
    // does not use the confirmation.
    if (outcome.kind == delivery::DeliveryOperationKind::Discarded)
        return delivery::finish_voice_delivery(outcome, turn, *events_, *state_, announce);
    // The turn's terminal report is the landed finish of the outcome as delivered or not; an agent
    // result left for a manual send (or failed) is the pending result now, not a missed target.
    const bool agent_result = outcome.kind == delivery::DeliveryOperationKind::AgentConversation ||
                              outcome.kind == delivery::DeliveryOperationKind::PendingAgentConversation;
    // Filled only when the callback below finishes the turn itself. The callback captures locals
    // by reference and its result is read right after the call, so it has to run before the
    // projection returns.
    std::optional<delivery::FinishedTurn> finished;
    const auto settled = project(outcome, [&](bool delivered) {
        if (agent_result && !delivered) {
            // The agent's result is about to be staged: the turn ends now as not delivered, and
            // the staged result keeps the turn's gate (the projection gives it back after).
            if (announce) {
                // The caller's announcement replaces the done event, so the turn's end is reported
                // once, by one or the other.
                announce(false);
            } else {
                events_->emit_voice_done(turn, false);
            }
            return;
        }
        // Once delivered, every kind of outcome is finished as a plain completed one; otherwise
        // the original outcome is passed on with its own kind.
        finished = delivery::finish_voice_delivery(
            delivered ? delivery::DeliveryOperationOutcome::completed() : outcome, turn, *events_, *state_, announce);
    });
    if (finished) return *finished;
    // Reached when the callback ended an unsent agent turn or did not run. For example, a pending
    // agent conversation reported as not delivered leaves no finished value, so the turn is
    // pending, or stale if the projection discarded it.
    return settled.kind == delivery::DeliveryOperationKind::Discarded ? delivery::FinishedTurn::Stale
                                                                      : delivery::FinishedTurn::Pending;
}

delivery::DeliveryOperationOutcome TurnEnd::project(const delivery::DeliveryOperationOutcome& outcome,
                                                    const delivery::AgentDeliveryTerminal& terminal) {
    return confirmation_->project_agent_delivery_outcome(outcome, terminal);
}

}  // namespace orvane::voice_input
