#include "delivery/target_finish.hpp"

#include "base/logging.hpp"
#include "delivery/target_text.hpp"

namespace orvane::delivery {
namespace {

constexpr std::string_view kTargetFinishLog = "app_lib::shortcut::polish_confirmation::confirmation";

FinishedTurn classify(const DeliveryOperationOutcome& outcome) {
    switch (outcome.kind) {
        case DeliveryOperationKind::Completed: return FinishedTurn::Delivered;
        case DeliveryOperationKind::Staged:
        case DeliveryOperationKind::StagedManualSend: return FinishedTurn::Pending;
        case DeliveryOperationKind::Discarded: return FinishedTurn::Stale;
        case DeliveryOperationKind::AgentConversation:
        case DeliveryOperationKind::PendingAgentConversation:
            if (outcome.agent && outcome.agent->agent.result == AgentConversationResult::Sent)
                return FinishedTurn::Delivered;
            return FinishedTurn::MissedTarget;
    }
    return FinishedTurn::Stale;
}

}  // namespace

FinishedTurn finish_voice_delivery(const DeliveryOperationOutcome& outcome, const VoiceTurnContext& turn,
                                   VoiceTurnEvents& events, VoiceDelivery& delivery, const TurnAnnouncement& announce) {
    const FinishedTurn finished = classify(outcome);
    ORVANE_LOG_INFO(kTargetFinishLog,
                    "[VoiceDelivery] voice turn finished surface_generation={} outcome={} text_chars={}",
                    turn.surface_generation, static_cast<int>(finished), text_chars(turn.final_text));
    switch (finished) {
        case FinishedTurn::Delivered:
            if (announce) {
                announce(true);
            } else {
                events.mark_latency(turn, kVoiceDoneMark);
                events.emit_voice_done(turn, true);
                events.emit_turn_state_changed(turn, kTurnCompleted);
            }
            delivery.release_delivery_gate(turn.gate);
            // The text is where the user wanted it: nothing is left to show, and the floater must
            // not stay above the window the user works in. Hidden after the gate's temporary
            // shortcuts are released, since the floater does not hide while they are held.
            events.hide_floater(turn);
            break;
        case FinishedTurn::MissedTarget:
            if (announce) {
                announce(false);
            } else {
                events.emit_voice_done(turn, false);
            }
            delivery.release_delivery_gate(turn.gate);
            break;
        case FinishedTurn::Pending:
            // The pending result keeps the lease and the gate until it is confirmed or dismissed.
            events.show_pending_result(turn);
            break;
        case FinishedTurn::Stale: break;
    }
    return finished;
}

}  // namespace orvane::delivery
