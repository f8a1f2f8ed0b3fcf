#pragma once

// What becomes of an agent desktop delivery's outcome at the place that handed the result over:
// a delivered one is reported to that place's terminal callback; one that was not sent (a manual
// send asked, or a failure) is projected into the Voice surface as the pending result, while the
// delivery's generation is Finalizing, so no newer delivery, gesture or change of the keyboard
// fallbacks can come in between. A gesture during the projection makes it complete the pending
// result at once instead.

#include <cstdint>
#include <functional>
#include <optional>

#include "agent_conversation/generation.hpp"
#include "delivery/confirmation.hpp"
#include "delivery/delivery_state.hpp"

namespace orvane::agent_conversation {

struct ProjectionParts {
    delivery::DeliveryState* state = nullptr;
    AgentDeliveryGeneration* generations = nullptr;
    // The delivered exit of a claimed pending result (the confirmation's).
    std::function<bool(std::uint64_t revision, std::optional<std::uint64_t> layer_revision)> complete_pending;
};

// Completed when the outcome was delivered or projected; Discarded when it produced no terminal
// event. `terminal` is the call site's callback: true when the result reached its target.
delivery::DeliveryOperationOutcome project_agent_conversation_outcome(const delivery::DeliveryOperationOutcome& outcome,
                                                                      const ProjectionParts& parts,
                                                                      const std::function<void(bool)>& terminal);

}  // namespace orvane::agent_conversation
