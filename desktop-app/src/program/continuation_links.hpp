#pragma once

// The program's shared objects of delivery into a coding agent's conversation, as its neighbours
// find them: the delivery generation the gestures settle, the continuation store (managed-state
// row 37) and the flows' view of it.

#include <memory>

#include "agent_conversation/completion_continuation.hpp"
#include "base/state_registry.hpp"
#include "shortcut/service.hpp"
#include "shortcut_flows/flow_neighbours.hpp"

namespace orvane::app {

// The gestures' settling of the delivery generation the voice road registered (a fresh, empty one
// for an assembly without it).
std::shared_ptr<shortcut::AgentDeliverySettlement> agent_delivery_settlement_of(const StateRegistry& registry);

// The store over the program's shortcut actions.
std::shared_ptr<agent_conversation::CompletionContinuationStore> make_completion_continuation_store(
    const StateRegistry& registry);
std::shared_ptr<shortcut_flows::CompletionContinuations> completion_continuations_of(const StateRegistry& registry);

}  // namespace orvane::app
