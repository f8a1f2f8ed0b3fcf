#pragma once

// The end of a turn whose text is known: its text goes to confirmation and delivery into the target
// the session locked at its start (or is staged as the pending result), and the turn is finished
// (done event, latency mark, a pending result shown). It reads only the delivery state, the
// delivery confirmation and the voice events, never the voice core, so the voice core can be given
// it when it is made: a turn that ends by itself is finished here, as is every turn the program's
// voice turns end.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "delivery/confirmation.hpp"
#include "delivery/delivery_state.hpp"
#include "delivery/target_finish.hpp"
#include "voice_input/auto_complete.hpp"
#include "voice_input/events.hpp"
#include "voice_input/voice_clock.hpp"
#include "voice_input/voice_latency.hpp"

namespace orvane::voice_input {

class TurnEnd final : public EndpointTurnDelivery {
public:
    // Every part is required, except `confirmation` for an end that never delivers nor projects.
    struct Parts {
        std::shared_ptr<delivery::DeliveryState> state;
        std::shared_ptr<delivery::DeliveryConfirmation> confirmation;
        // The voice core's events: the done and turn-state events and the Voice surface.
        std::shared_ptr<VoiceEvents> events;
        // The turn's latency trace and the clock its marks are read on.
        std::shared_ptr<VoiceLatencyTraces> latency;
        std::shared_ptr<VoiceClock> clock;
    };

    explicit TurnEnd(Parts parts);

    // A turn's text, with the pending prefix and suffix, to confirmation and delivery into the
    // target `lease` locked.
    boost::asio::awaitable<delivery::DeliveryOperationResult> deliver_endpoint_turn(
        delivery::DeliveryGate gate, std::string text, std::string source_window,
        std::shared_ptr<delivery::ActiveTargetLease> lease) override;

    // A polished turn's text (with the pending prefix and suffix) staged as the pending result,
    // awaiting the user's confirmation; no "voice-input-done" and no clipboard copy.
    delivery::StagingOutcome stage_endpoint_turn(delivery::DeliveryGate gate, std::string original_text,
                                                 std::string text, std::optional<std::string> template_id,
                                                 std::string source_window,
                                                 std::shared_ptr<delivery::ActiveTargetLease> lease,
                                                 bool editable_by_voice) override;

    // A delivered, staged or stale turn announced and its gate released; an agent conversation
    // result that was not sent is projected as the pending result first.
    delivery::FinishedTurn finish(const delivery::DeliveryOperationOutcome& outcome,
                                  const delivery::VoiceTurnContext& turn,
                                  const delivery::TurnAnnouncement& announce = {}) override;

    // The delivery's projection of an outcome, with the caller's own terminal callback.
    delivery::DeliveryOperationOutcome project(const delivery::DeliveryOperationOutcome& outcome,
                                               const delivery::AgentDeliveryTerminal& terminal);

private:
    class Events;
    std::shared_ptr<delivery::DeliveryState> state_;
    std::shared_ptr<delivery::DeliveryConfirmation> confirmation_;
    std::shared_ptr<Events> events_;
};

}  // namespace orvane::voice_input
