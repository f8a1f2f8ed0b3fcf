#pragma once

// Where a finished voice result enters delivery: a just-produced result is delivered at once (and
// kept for copy when its delivery fails for a reason that keeps it); a pending result is confirmed
// from the shortcut or the floater, delivered, and then completed, failed or discarded.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "delivery/delivery_state.hpp"
#include "delivery/target_delivery.hpp"

namespace orvane::delivery {

// A result produced just now, with the turn's gate and where it is to go.
struct DeliveryOperation {
    DeliveryGate gate;
    std::string original_text;
    std::string text;
    std::string source_window;
    std::optional<std::string> template_id;
    std::optional<ResolvedDeliveryProfile> lease_profile;
    std::optional<std::string> agent_conversation_target;
    std::optional<SessionDeliveryRoute> session_route;
    std::optional<FocusedAppIdentity> locked_target;
    bool allow_frontmost = false;
    bool press_enter = false;
};

using DeliveryOperationResult = std::expected<DeliveryOperationOutcome, std::string>;

// A call site's report of how its result ended: true when it reached its target.
using AgentDeliveryTerminal = std::function<void(bool delivered)>;
// How every place that hands a result to delivery settles the outcome it got back: a delivered
// one is reported to the place's terminal callback with true; one staged for copy or a manual
// send with false; an agent conversation result that was not sent is staged as the pending result
// (the callback is not called for it). Answers what the place goes on with: Completed, Staged or
// StagedManualSend; Discarded when the outcome produced no terminal event.
using AgentConversationProjection =
    std::function<DeliveryOperationOutcome(const DeliveryOperationOutcome&, const AgentDeliveryTerminal&)>;

// The part of that settling every projection shares: an outcome that is already terminal
// (delivered, staged for copy, staged for a manual send) is reported to `terminal` and answered as
// it is; none for any other outcome.
std::optional<DeliveryOperationOutcome> settle_terminal_outcome(const DeliveryOperationOutcome& outcome,
                                                                const AgentDeliveryTerminal& terminal);

class DeliveryConfirmation {
public:
    DeliveryConfirmation(DeliveryState& state, TargetDelivery& target, DeliverySignals& signals,
                         AgentConversationProjection project_agent_conversation);

    boost::asio::awaitable<DeliveryOperationResult> confirm_and_deliver_pending_result(DeliveryOperation operation);

    // A stopped voice session's text: the turn's affixes applied, the target taken from its lease
    // (or the caller's profile and target when the lease has none).
    boost::asio::awaitable<DeliveryOperationResult> deliver_stopped_voice_result(
        DeliveryGate gate, std::string final_text, std::string source_window,
        std::optional<ResolvedDeliveryProfile> profile, std::optional<FocusedAppIdentity> locked_target,
        std::shared_ptr<ActiveTargetLease> lease);

    // True when the pending result was delivered or settled.
    boost::asio::awaitable<bool> confirm_pending_result_from_shortcut(std::optional<std::uint64_t> surface_generation);

    // The projection of an outcome this confirmation handed back (see AgentConversationProjection).
    DeliveryOperationOutcome project_agent_delivery_outcome(const DeliveryOperationOutcome& outcome,
                                                            const AgentDeliveryTerminal& terminal);

    // The delivered exit of a claimed result: removes it, reports it and releases its gate.
    bool complete_pending_delivery(std::uint64_t revision, std::optional<std::uint64_t> confirmation_layer_revision);

    // A failed delivery whose window may still show its text (it fetched the text and showed no
    // sign of it, or had not fetched it yet when the paste gave up) is handed, by its
    // pending-result revision, to `watch`, which follows the window for the text arriving late;
    // none: nobody watches.
    void set_late_landing_watch(std::function<void(std::uint64_t revision)> watch) {
        late_landing_watch_ = std::move(watch);
    }
    // Whether the failure of `revision` still shows on the floater, as one that may land late.
    bool late_failure_still_told(std::uint64_t revision) const;
    // Its text showed in the window after all: the failure goes, and the turn is told as landed,
    // as after a paste taken at once (no Enter is pressed). False when the failure is no longer
    // shown.
    bool tell_late_landing(std::uint64_t revision);

private:
    // Hands the pending result to the late-landing watch when it is a failure that may land late.
    void watch_for_late_landing();

    DeliveryState& state_;
    TargetDelivery& target_;
    DeliverySignals& signals_;
    AgentConversationProjection project_agent_conversation_;
    std::function<void(std::uint64_t revision)> late_landing_watch_;
};

// "Invalid Voice surface generation" unless the trimmed text is an optional '+' and decimal digits
// giving a non-zero u64.
Result<std::uint64_t> parse_surface_generation(std::string_view text);

}  // namespace orvane::delivery
