#pragma once

// Cancelling the pending result and dismissing the Voice floater: what each does to the pending
// result, an agent conversation delivery in progress, the terminal Voice surface and the turn's
// Voice shortcut ownership; and the page commands that expose them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "delivery/confirmation.hpp"
#include "delivery/delivery_state.hpp"

namespace orvane::delivery {

enum class CompanionSurfaceDismissReason : std::uint8_t { Escape, CloseButton, Timeout, Replaced, Lifecycle };
BOOST_DESCRIBE_ENUM(CompanionSurfaceDismissReason, Escape, CloseButton, Timeout, Replaced, Lifecycle)
// Read by the record engine as "escape", "close_button", "timeout", "replaced", "lifecycle" (or the
// one-member object of that name); never written.
json::EnumSpec json_spec(const CompanionSurfaceDismissReason*);

// Dismisses the terminal Voice surface of a generation; true when there was one to dismiss.
using TerminalSurfaceDismissal = std::function<Result<bool>(std::uint64_t, CompanionSurfaceDismissReason)>;

class FloaterLifecycle {
public:
    FloaterLifecycle(DeliveryState& state, DeliverySignals& signals, TerminalSurfaceDismissal dismiss_terminal);

    // Cancels the pending result (of that generation, when one is given). True when a result was
    // cancelled or an agent delivery in its last phase takes the dismissal over.
    Result<bool> dismiss_voice_floater_lifecycle_state(std::optional<std::uint64_t> expected_surface_generation);
    // Ends the floater of a generation: its terminal surface, its pending result, and whatever
    // Voice shortcut ownership and lease it still holds. False when the generation is not current.
    Result<bool> finish_voice_floater_dismissal(std::uint64_t surface_generation, CompanionSurfaceDismissReason reason);

private:
    DeliveryState& state_;
    DeliverySignals& signals_;
    TerminalSurfaceDismissal dismiss_terminal_;
};

}  // namespace orvane::delivery
