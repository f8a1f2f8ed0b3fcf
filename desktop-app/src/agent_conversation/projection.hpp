#pragma once

// What becomes of a delivery's outcome at the place that handed the result over: a terminal one is
// reported to that place's terminal callback; an agent desktop result that was not sent (a manual
// send asked, or a failure) is projected into the Voice surface as the pending result, while the
// delivery's generation is Finalizing, so no newer delivery, gesture or change of the keyboard
// fallbacks can come in between. A gesture during the projection makes it complete the pending
// result at once instead. A result produced just now is staged as a new pending result; one
// confirmed from the pending slot has its record moved to the manual-send or failed state.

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
    // Who hears of a text sent just now (the voice shortcut target, the keyboard's status light), as
    // after any other delivery; a claimed pending result is reported by `complete_pending`.
    delivery::DeliverySignals* signals = nullptr;
};

// Completed when the outcome was delivered; Staged or StagedManualSend when its result waits as the
// pending result (one staged for copy by the delivery, or an agent result projected here); Discarded
// when it produced no terminal event. `terminal` is the call site's callback: true when the result
// reached its target; false for an agent result produced just now, before it is staged (the result
// then keeps the turn's gate until staging is done); not called for a confirmed pending result that
// is projected, nor for a superseded one.
delivery::DeliveryOperationOutcome project_agent_conversation_outcome(const delivery::DeliveryOperationOutcome& outcome,
                                                                      const ProjectionParts& parts,
                                                                      const delivery::AgentDeliveryTerminal& terminal);

}  // namespace orvane::agent_conversation
