#pragma once

// The one agent desktop delivery that may still act, and in which phase: Active (its guarded
// steps may run), FinalizePending (it has its outcome or pressed Enter; a staged outcome waits for
// its projection) or Finalizing (the outcome is being projected into the Voice surface). Every step
// of a delivery checks it under its lock before acting; a user gesture ends it (or, while it
// finalises, marks it interrupted); a new delivery replaces it. It is the agent-composer delivery
// record the Enter step moves, so there is one record, not two.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "delivery/neighbours.hpp"
#include "shortcut/agent_composer.hpp"
#include "shortcut/voice_seams.hpp"

namespace orvane::agent_conversation {

inline constexpr std::string_view kGenerationFinalizing = "Agent composer delivery generation is finalizing";
inline constexpr std::string_view kFallbackOwnershipChanged = "voice-result keyboard fallback ownership changed";

enum class ProjectionFinish : std::uint8_t { NotHeld, Cleared, Interrupted };

class AgentDeliveryGeneration final : public delivery::AgentDeliveryGenerations,
                                      public shortcut::AgentDeliverySettlement {
public:
    // Whether the voice-result keyboard layer is as expected (registered at that revision, or
    // absent for none), and the revision to carry on with.
    using LayerMatch = std::function<std::pair<bool, std::uint64_t>(std::optional<std::uint64_t> expected)>;

    AgentDeliveryGeneration(std::shared_ptr<shortcut::AgentComposerDelivery> record, LayerMatch layer_matches)
        : record_(std::move(record)), layer_matches_(std::move(layer_matches)) {}

    // A new delivery owning the slot: its number and the fallback revision. Every call takes a
    // number, a refused one too.
    std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> begin_agent_delivery_generation(
        std::optional<std::uint64_t> expected_fallback);
    bool is_agent_delivery_generation_active(std::uint64_t generation) const;
    // Runs `action` under the lock, only while `generation` is the Active owner.
    std::expected<void, std::string> with_active_agent_delivery_generation(
        std::uint64_t generation, const std::function<std::expected<void, std::string>()>& action);
    bool begin_finalizing_agent_delivery_generation(std::uint64_t generation);
    void end_agent_delivery_generation(std::uint64_t generation);
    // The projection protocol of a staged outcome.
    bool claim_agent_delivery_projection(std::uint64_t generation);
    ProjectionFinish finish_agent_delivery_projection(std::uint64_t generation);
    void clear_finalizing_agent_delivery_generation(std::uint64_t generation);

    // ---- what delivery and the gestures ask
    bool agent_delivery_generation_held() override;
    bool settle_agent_delivery_generation() override;

    const std::shared_ptr<shortcut::AgentComposerDelivery>& record() const { return record_; }

private:
    std::shared_ptr<shortcut::AgentComposerDelivery> record_;
    LayerMatch layer_matches_;
    std::atomic<std::uint64_t> next_{1};
};

}  // namespace orvane::agent_conversation
