#pragma once

// Delivery into a coding agent's desktop conversation in the program, and the armed offers to
// answer a finished agent turn by voice:
// - the one delivery generation (registered as `agent_conversation::AgentDeliveryGeneration`),
//   which delivery consults and the shortcut gestures settle;
// - the route's steps over the shortcut registry's voice-result layer and the main thread. The
//   agents' desktop applications have no Linux builds, so their composer cannot be confirmed: a
//   delivery whose link opened asks for a manual send;
// - the continuation store (managed-state row 37) and the flows' view of it.

#include <functional>
#include <memory>

#include "agent_conversation/completion_continuation.hpp"
#include "agent_conversation/desktop_route.hpp"
#include "base/state_registry.hpp"
#include "delivery/assembly.hpp"
#include "shortcut/service.hpp"
#include "shortcut_flows/flow_neighbours.hpp"

namespace orvane::app {

struct AgentConversationAssembly {
    std::shared_ptr<agent_conversation::AgentDeliveryGeneration> generations;
    std::shared_ptr<agent_conversation::AgentDesktopConversation> steps;
    // How the places that hand a result to delivery settle its outcome (each with its own terminal
    // callback), over the delivery state and the confirmation's delivered exit of a pending result.
    std::function<delivery::AgentConversationProjection(
        delivery::DeliveryState&, std::function<bool(std::uint64_t, std::optional<std::uint64_t>)>)>
        projection;
};

// `on_service` runs its work with the shortcut service on the main thread and answers its result.
AgentConversationAssembly create_agent_conversation(
    StateRegistry& registry, std::shared_ptr<delivery::VoiceResultLayerAccess> layers,
    std::function<Result<void>(std::function<Result<void>(shortcut::ShortcutService&)>)> on_service);

// The gestures' settling of the delivery generation the voice road registered (a fresh, empty one
// for an assembly without it).
std::shared_ptr<shortcut::AgentDeliverySettlement> agent_delivery_settlement_of(const StateRegistry& registry);

// The store over the program's shortcut actions (vibe coding is enabled by a short-press action
// with a shortcut whose delivery target is the vibe-coding system voice action).
std::shared_ptr<agent_conversation::CompletionContinuationStore> make_completion_continuation_store(
    const StateRegistry& registry);
std::shared_ptr<shortcut_flows::CompletionContinuations> completion_continuations_of(const StateRegistry& registry);

}  // namespace orvane::app
