/*
 * Moves the single delivery record through its phases: AwaitingEnter while steps may act, Entered
 * once an outcome exists, Finalizing while that outcome is projected, then empty. Changes are made
 * inside the record's with_held, so a check and the change that rests on it cannot be split by
 * another thread. Callers name their delivery by number, and a number that no longer matches the
 * held one changes nothing.
 */
#include "agent_conversation/generation.hpp"

namespace orvane::agent_conversation {

namespace {

using Held = shortcut::AgentComposerDelivery::Held;
using shortcut::AgentComposerPhase;

bool holds(const std::optional<Held>& held, std::uint64_t generation) { return held && held->generation == generation; }

}  // namespace

std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string>
AgentDeliveryGeneration::begin_agent_delivery_generation(std::optional<std::uint64_t> expected_fallback) {
    // Numbers are not reused, so a step of a replaced delivery cannot match its successor: if 4 is
    // refused, the next delivery is 5.
    const std::uint64_t number = next_.fetch_add(1);
    return record_->with_held(
        [&](std::optional<Held>& held) -> std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> {
            // A delivery being projected cannot be replaced; one in an earlier phase is
            // overwritten below, and its later steps find themselves inactive.
            if (held && held->phase == AgentComposerPhase::Finalizing)
                return std::unexpected(std::string(kGenerationFinalizing));
            // With no layer check configured, any expectation matches and the revision is 0.
            const auto [matches, revision] =
                layer_matches_ ? layer_matches_(expected_fallback) : std::pair<bool, std::uint64_t>{true, 0};
            if (!matches) return std::unexpected(std::string(kFallbackOwnershipChanged) + " before delivery");
            held = Held{number, AgentComposerPhase::AwaitingEnter, false};
            return std::pair{number, revision};
        });
}

// Only a snapshot: the answer may be out of date once returned, so a step that must not race a
// gesture uses with_active_agent_delivery_generation.
bool AgentDeliveryGeneration::is_agent_delivery_generation_active(std::uint64_t generation) const {
    const auto held = record_->held();
    return holds(held, generation) && held->phase == AgentComposerPhase::AwaitingEnter;
}

std::expected<void, std::string> AgentDeliveryGeneration::with_active_agent_delivery_generation(
    std::uint64_t generation, const std::function<std::expected<void, std::string>()>& action) {
    return record_->with_held([&](std::optional<Held>& held) -> std::expected<void, std::string> {
        if (!holds(held, generation) || held->phase != AgentComposerPhase::AwaitingEnter)
            return std::unexpected(std::string(shortcut::kAgentComposerGenerationInactive));
        return action();
    });
}

bool AgentDeliveryGeneration::begin_finalizing_agent_delivery_generation(std::uint64_t generation) {
    return record_->with_held([&](std::optional<Held>& held) {
        // Entered is accepted as well as AwaitingEnter, so calling this after Enter has already
        // moved the phase still succeeds.
        if (!holds(held, generation) || held->phase == AgentComposerPhase::Finalizing) return false;
        held->phase = AgentComposerPhase::Entered;
        return true;
    });
}

void AgentDeliveryGeneration::end_agent_delivery_generation(std::uint64_t generation) {
    record_->with_held([&](std::optional<Held>& held) {
        if (holds(held, generation)) held.reset();
    });
}

bool AgentDeliveryGeneration::claim_agent_delivery_projection(std::uint64_t generation) {
    return record_->with_held([&](std::optional<Held>& held) {
        // The first claim moves the phase on, so a second claim of the same generation gets false
        // and the outcome is projected once.
        if (!holds(held, generation) || held->phase != AgentComposerPhase::Entered) return false;
        held->phase = AgentComposerPhase::Finalizing;
        return true;
    });
}

ProjectionFinish AgentDeliveryGeneration::finish_agent_delivery_projection(std::uint64_t generation) {
    return record_->with_held([&](std::optional<Held>& held) {
        if (!holds(held, generation) || held->phase != AgentComposerPhase::Finalizing) return ProjectionFinish::NotHeld;
        // The record stays held here, still Finalizing, until
        // clear_finalizing_agent_delivery_generation or end_agent_delivery_generation empties it.
        if (held->interrupted) return ProjectionFinish::Interrupted;
        held.reset();
        return ProjectionFinish::Cleared;
    });
}

void AgentDeliveryGeneration::clear_finalizing_agent_delivery_generation(std::uint64_t generation) {
    record_->with_held([&](std::optional<Held>& held) {
        if (holds(held, generation) && held->phase == AgentComposerPhase::Finalizing) held.reset();
    });
}

bool AgentDeliveryGeneration::agent_delivery_generation_held() { return record_->held().has_value(); }

// True only when a projection is under way, which is marked for finish_agent_delivery_projection
// to report as Interrupted. False covers both an empty record and a delivery ended just now.
bool AgentDeliveryGeneration::settle_agent_delivery_generation() {
    return record_->with_held([](std::optional<Held>& held) {
        if (!held) return false;
        if (held->phase == AgentComposerPhase::Finalizing) {
            held->interrupted = true;
            return true;
        }
        held.reset();
        return false;
    });
}

}  // namespace orvane::agent_conversation
