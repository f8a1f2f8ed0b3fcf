/*
 * Picks the agent answer out of a delivery outcome, carrying over the generation, the layer
 * revision and, where there is one, the reason or error text.
 */
#include "delivery/target_delivery.hpp"

namespace orvane::delivery {

std::optional<AgentConversationOutcome> agent_conversation_outcome(const TargetDeliveryOutcome& outcome) {
    using namespace target_outcome;
    if (const auto* sent = std::get_if<AgentSent>(&outcome))
        return AgentConversationOutcome{AgentConversationResult::Sent, sent->generation, sent->layer_revision,
                                        std::nullopt};
    if (const auto* manual = std::get_if<AgentManualSendRequired>(&outcome))
        return AgentConversationOutcome{AgentConversationResult::ManualSendRequired, manual->generation,
                                        manual->layer_revision, manual->reason};
    if (const auto* failed = std::get_if<AgentFailed>(&outcome))
        return AgentConversationOutcome{AgentConversationResult::Failed, failed->generation, failed->layer_revision,
                                        failed->message};
    // Delivered, StepFailed and Cancelled end here. A cancelled agent delivery therefore gives no
    // agent answer, and the caller has to look at the outcome itself.
    return std::nullopt;
}

}  // namespace orvane::delivery
