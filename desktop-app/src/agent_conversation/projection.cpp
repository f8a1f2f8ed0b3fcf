#include "agent_conversation/projection.hpp"

#include "base/log.hpp"

namespace orvane::agent_conversation {

namespace {

constexpr std::string_view kProjectionLog = "app_lib::shortcut::polish_confirmation::agent_delivery";

using delivery::AgentConversationResult;
using delivery::DeliveryOperationKind;
using delivery::DeliveryOperationOutcome;
using delivery::LayerRelease;

}  // namespace

DeliveryOperationOutcome project_agent_conversation_outcome(const DeliveryOperationOutcome& outcome,
                                                            const ProjectionParts& parts,
                                                            const std::function<void(bool)>& terminal) {
    if (outcome.kind == DeliveryOperationKind::Completed) {
        if (terminal) terminal(true);
        return outcome;
    }
    const bool agent_kind = outcome.kind == DeliveryOperationKind::AgentConversation ||
                            outcome.kind == DeliveryOperationKind::PendingAgentConversation;
    if (!agent_kind || !outcome.agent) return DeliveryOperationOutcome::discarded();
    const delivery::AgentHandBack& hand_back = *outcome.agent;
    const delivery::AgentConversationOutcome& agent = hand_back.agent;

    if (agent.result == AgentConversationResult::Sent) {
        // The Enter went: a claimed pending result is completed as delivered.
        bool completed = true;
        if (hand_back.pending_revision && parts.complete_pending)
            completed = parts.complete_pending(*hand_back.pending_revision, agent.layer_revision);
        if (terminal) terminal(true);
        return completed ? DeliveryOperationOutcome::completed() : DeliveryOperationOutcome::discarded();
    }

    // A result that was not sent: projected as a manual send or a failure.
    auto& state = *parts.state;
    auto& generations = *parts.generations;
    auto held = state.lock_delivery();
    bool projected = false;
    const auto status = agent.result == AgentConversationResult::ManualSendRequired
                            ? delivery::PendingResultStatus::ManualSendRequired
                            : delivery::PendingResultStatus::DeliveryFailed;
    ProjectionFinish finish = ProjectionFinish::NotHeld;
    if (generations.claim_agent_delivery_projection(agent.generation)) {
        // The voice-result layer must be free at a known revision before the result is shown.
        auto& layers = state.services().layers;
        bool registry_moved = false;
        if (!layers.voice_result_layer_absent_at_revision(agent.layer_revision)) {
            const LayerRelease release = layers.update_voice_result_keyboard_layer(agent.layer_revision);
            registry_moved = release.kind == LayerRelease::Kind::NotReleased;
        }
        if (!registry_moved && hand_back.pending_revision) {
            projected = state.project_pending_delivery(held, *hand_back.pending_revision, status, agent.text);
        }
        finish = generations.finish_agent_delivery_projection(agent.generation);
        if (finish == ProjectionFinish::Interrupted) {
            // A gesture came during the projection: the pending result is completed now.
            state.complete_pending_delivery_projection(
                held, hand_back.surface_generation.value_or(0), hand_back.pending_revision,
                hand_back.armed_voice_process_generation, hand_back.lease_revision);
            generations.clear_finalizing_agent_delivery_generation(agent.generation);
            projected = false;
        }
    } else {
        log::write(log::Level::info, kProjectionLog,
                   "[AgentComposer] agent delivery outcome superseded generation=" + std::to_string(agent.generation));
    }
    if (hand_back.pending_revision && !projected && finish != ProjectionFinish::Interrupted) {
        (void)state.finish_pending_delivery_projection(held, *hand_back.pending_revision, agent.layer_revision);
    }
    // A projected result is the pending result now: the call site's terminal callback is not
    // called for it.
    if (projected && finish == ProjectionFinish::Cleared) return DeliveryOperationOutcome::completed();
    return DeliveryOperationOutcome::discarded();
}

}  // namespace orvane::agent_conversation
