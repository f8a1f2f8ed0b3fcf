#pragma once

// Putting a confirmed result into its target: the focused application, an agent session or an
// agent's desktop conversation. The confirmation code builds a request, awaits one delivery and
// acts on the outcome; how the text gets there is the delivery backend's business.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "delivery/records.hpp"

namespace orvane::delivery {

struct TargetDeliveryRequest {
    // The registry revision at which the voice-result keyboard layer is expected to be held;
    // absent when no such layer may be registered.
    std::optional<std::uint64_t> expected_voice_result_layer;
    std::optional<ResolvedDeliveryProfile> lease_profile;
    // Names the agent provider when the result goes to an agent's desktop conversation.
    std::optional<std::string> agent_conversation_target;
    std::optional<SessionDeliveryRoute> session_route;
    // The application that had the focus when the shortcut started.
    std::optional<FocusedAppIdentity> locked_target;
    std::string source_window;
    std::string text;
    // When true the frontmost application may stand in for a focused text input.
    bool allow_frontmost = false;
    // Send the confirmation key after the text.
    bool press_enter = false;
    bool operator==(const TargetDeliveryRequest&) const = default;
};

namespace target_outcome {
// The text is in the target; the layer revision after a confirmation key, absent when none was sent.
struct Delivered {
    std::optional<std::uint64_t> layer_revision;
    bool operator==(const Delivered&) const = default;
};
struct AgentSent {
    std::uint64_t generation = 0;
    std::uint64_t layer_revision = 0;
    bool operator==(const AgentSent&) const = default;
};
struct AgentManualSendRequired {
    std::uint64_t generation = 0;
    std::uint64_t layer_revision = 0;
    std::string reason;
    bool operator==(const AgentManualSendRequired&) const = default;
};
struct AgentFailed {
    std::uint64_t generation = 0;
    std::uint64_t layer_revision = 0;
    std::string message;
    bool operator==(const AgentFailed&) const = default;
};
// An input step failed; the text stays wherever earlier steps put it.
struct StepFailed {
    std::string message;
    std::optional<std::uint64_t> layer_revision;
    bool operator==(const StepFailed&) const = default;
};
// Stale ownership, a superseded agent generation or a step that reported cancellation.
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
}  // namespace target_outcome

using TargetDeliveryOutcome =
    std::variant<target_outcome::Delivered, target_outcome::AgentSent, target_outcome::AgentManualSendRequired,
                 target_outcome::AgentFailed, target_outcome::StepFailed, target_outcome::Cancelled>;

// Every failure that is not an outcome (no locked target, a failed verification, a failed session
// route or direct injection) comes back as its error text.
using TargetDeliveryResult = std::expected<TargetDeliveryOutcome, std::string>;

// The agent answer of an outcome, when it is one of the three agent variants.
std::optional<AgentConversationOutcome> agent_conversation_outcome(const TargetDeliveryOutcome& outcome);

class TargetDelivery {
public:
    virtual ~TargetDelivery() = default;
    // Awaited once per delivery. The request is borrowed until the operation ends; dropping the
    // operation stops it at its current await, and nothing already typed or pasted is undone.
    virtual boost::asio::awaitable<TargetDeliveryResult> deliver_to_target(const TargetDeliveryRequest& request) = 0;
};

}  // namespace orvane::delivery
