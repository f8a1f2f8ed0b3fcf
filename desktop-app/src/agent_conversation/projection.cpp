#include "agent_conversation/projection.hpp"

#include "base/log.hpp"

namespace orvane::agent_conversation {

namespace {

constexpr std::string_view kProjectionLog = "app_lib::shortcut::polish_confirmation::agent_delivery";

using delivery::AgentConversationResult;
using delivery::AgentHandBack;
using delivery::DeliveryGate;
using delivery::DeliveryOperationKind;
using delivery::DeliveryOperationOutcome;
using delivery::LayerRelease;
using delivery::PendingResultStatus;
using delivery::StagingOutcome;

DeliveryGate gate_of(const AgentHandBack& hand_back) {
    return DeliveryGate{hand_back.voice_process_generation, hand_back.lease_revision, hand_back.surface_generation};
}

// A result produced just now becomes the pending result, unless the voice-result layer came back
// or the registry moved on since `revision` (the keyboard fallbacks changed owner). Its turn ends
// first, as not delivered: the call site's terminal callback hears it before the result is staged,
// so the pages that wait for the turn's end are told, then shown the result.
StagingOutcome stage_just_produced(delivery::DeliveryState& state, const delivery::DeliveryState::Lock& held,
                                   const AgentHandBack& hand_back, PendingResultStatus status, std::uint64_t revision,
                                   const delivery::AgentDeliveryTerminal& terminal) {
    if (!state.services().layers.voice_result_layer_absent_at_revision(revision)) {
        log::write(log::Level::info, kProjectionLog,
                   "[AgentComposer] agent delivery result not staged: voice-result keyboard fallback ownership "
                   "changed before Enter");
        return StagingOutcome::NotStaged;
    }
    if (terminal) terminal(false);
    const std::string reason = hand_back.agent.text.value_or("");
    if (status == PendingResultStatus::ManualSendRequired)
        log::write(log::Level::info, kProjectionLog,
                   "[AgentComposer] composer prefilled; staging manual-send result: " + reason);
    else
        log::write(log::Level::warn, kProjectionLog,
                   "[VoiceDelivery] Agent delivery failed; staging failed result: " + reason);
    delivery::StagedResult staged;
    staged.original_text = hand_back.original_text;
    staged.text = hand_back.text;
    staged.template_id = hand_back.template_id;
    staged.source_window = hand_back.source_window;
    staged.lease_profile = hand_back.profile;
    staged.locked_target = hand_back.target;
    staged.allow_frontmost = hand_back.allow_frontmost;
    staged.agent_conversation_target = hand_back.agent_conversation_target;
    staged.session_route = hand_back.session_route;
    staged.press_enter = hand_back.press_enter;
    // A failed result keeps its text on the clipboard; a manual send finds it in the composer.
    const auto copy =
        status == PendingResultStatus::DeliveryFailed ? delivery::ClipboardCopy::Copy : delivery::ClipboardCopy::Skip;
    return state.stage_pending_voice_result(std::move(staged), delivery::VoiceInputDone::Skip, copy, status,
                                            gate_of(hand_back), &held);
}

}  // namespace

DeliveryOperationOutcome project_agent_conversation_outcome(const DeliveryOperationOutcome& outcome,
                                                            const ProjectionParts& parts,
                                                            const delivery::AgentDeliveryTerminal& terminal) {
    if (auto settled = delivery::settle_terminal_outcome(outcome, terminal)) return std::move(*settled);
    if (outcome.kind == DeliveryOperationKind::Discarded) return DeliveryOperationOutcome::discarded();
    if (!outcome.agent) return DeliveryOperationOutcome::discarded();
    const AgentHandBack& hand_back = *outcome.agent;
    const delivery::AgentConversationOutcome& agent = hand_back.agent;
    auto& state = *parts.state;
    const bool just_produced = !hand_back.pending_revision;

    if (agent.result == AgentConversationResult::Sent) {
        // The Enter went: a claimed pending result is completed as delivered; a result produced
        // just now gives back what its turn held.
        bool completed = true;
        if (hand_back.pending_revision && parts.complete_pending)
            completed = parts.complete_pending(*hand_back.pending_revision, agent.layer_revision);
        if (just_produced) {
            if (parts.signals && hand_back.surface_generation)
                parts.signals->signal_voice_target_delivery(state, hand_back.text, *hand_back.surface_generation);
            state.release_delivery_gate(gate_of(hand_back));
        }
        if (terminal) terminal(true);
        return completed ? DeliveryOperationOutcome::completed() : DeliveryOperationOutcome::discarded();
    }

    // A result that was not sent: projected as a manual send or a failure.
    auto& generations = *parts.generations;
    auto held = state.lock_delivery();
    const auto status = agent.result == AgentConversationResult::ManualSendRequired
                            ? PendingResultStatus::ManualSendRequired
                            : PendingResultStatus::DeliveryFailed;
    bool projected = false;
    StagingOutcome staged = StagingOutcome::NotStaged;
    std::optional<std::uint64_t> staged_revision = hand_back.pending_revision;
    ProjectionFinish finish = ProjectionFinish::NotHeld;
    if (generations.claim_agent_delivery_projection(agent.generation)) {
        // The voice-result layer must be free at a known revision before the result is shown.
        auto& layers = state.services().layers;
        bool registry_moved = false;
        std::uint64_t revision = agent.layer_revision;
        if (!layers.voice_result_layer_absent_at_revision(revision)) {
            const LayerRelease release = layers.update_voice_result_keyboard_layer(revision);
            registry_moved = release.kind == LayerRelease::Kind::NotReleased;
            revision = release.revision;
        }
        if (!registry_moved) {
            if (hand_back.pending_revision) {
                projected = state.project_pending_delivery(held, *hand_back.pending_revision, status, agent.text);
                if (projected) {
                    staged = status == PendingResultStatus::ManualSendRequired ? StagingOutcome::StagedManualSend
                                                                               : StagingOutcome::Staged;
                    state.release_delivery_gate(DeliveryGate{hand_back.armed_voice_process_generation,
                                                             hand_back.lease_revision, hand_back.surface_generation});
                }
            } else {
                staged = stage_just_produced(state, held, hand_back, status, revision, terminal);
                projected = staged != StagingOutcome::NotStaged;
                if (projected) {
                    if (const auto now = state.pending_result()) staged_revision = now->revision;
                    // The pending result waits on its own: the turn's temporary shortcuts and its
                    // lease go back now.
                    state.release_delivery_gate(gate_of(hand_back));
                }
            }
        }
        finish = generations.finish_agent_delivery_projection(agent.generation);
        if (finish == ProjectionFinish::Interrupted) {
            // A gesture came during the projection: the pending result is completed now.
            state.complete_pending_delivery_projection(
                held, hand_back.surface_generation.value_or(0), staged_revision,
                just_produced ? hand_back.voice_process_generation : hand_back.armed_voice_process_generation,
                hand_back.lease_revision);
            generations.clear_finalizing_agent_delivery_generation(agent.generation);
            projected = false;
        }
    } else {
        log::write(log::Level::info, kProjectionLog,
                   "[AgentComposer] agent delivery outcome superseded generation=" + std::to_string(agent.generation));
    }
    if (!projected && finish != ProjectionFinish::Interrupted) {
        if (hand_back.pending_revision) {
            (void)state.finish_pending_delivery_projection(held, *hand_back.pending_revision, agent.layer_revision);
        } else {
            // Nothing was staged for a result produced just now: what its turn held goes back.
            state.release_delivery_gate(gate_of(hand_back));
        }
    }
    // A projected result is the pending result now: the call site's terminal callback is not
    // called for it.
    if (projected && finish == ProjectionFinish::Cleared) return DeliveryOperationOutcome::from_staging(staged);
    return DeliveryOperationOutcome::discarded();
}

}  // namespace orvane::agent_conversation
