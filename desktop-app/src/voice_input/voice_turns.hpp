#pragma once

// How a voice turn ends, for every caller that ends one: the shortcut gesture's release, the page's
// stop, the "voice.stop" procedure and the spoken edit of a waiting result. Each stops the session
// on the voice core; then either its text goes to confirmation and delivery, into the target the
// session locked at its start, and the turn is finished (done event, latency mark, a pending result
// shown), or what the turn held is given back. The delivery and the finish are the turn end's, the
// one the voice core was made with: a turn that ended by itself (endpoint auto-complete) is
// delivered and finished by the same object.

#include <memory>
#include <optional>
#include <string>

#include "delivery/confirmation.hpp"
#include "delivery/target_finish.hpp"
#include "voice_input/session.hpp"
#include "voice_input/turn_end.hpp"
#include "voice_input/voice_app.hpp"

namespace orvane::voice_input {

// Who asked for the turn's end: the page client, when one did, and its window.
struct VoiceTurnCaller {
    std::string source_window;
    std::optional<std::string> client_id;
};

class VoiceTurns final {
public:
    // `end` is the one the voice core `app` was made with.
    VoiceTurns(std::shared_ptr<const VoiceApp> app, std::shared_ptr<TurnEnd> end);

    const std::shared_ptr<const VoiceApp>& app() const { return app_; }

    // The running session (the one `request` selects) stopped: its final text, gate, surface
    // generation and locked target.
    boost::asio::awaitable<std::expected<StoppedVoiceSession, VoiceInputOperationError>> stop(
        StopVoiceSessionRequest request);

    // The stopped turn's text, with the pending prefix and suffix, to confirmation and delivery;
    // the turn's locked target is handed on (taken from `turn`).
    boost::asio::awaitable<delivery::DeliveryOperationResult> deliver(StoppedVoiceSession& turn,
                                                                      const std::string& source_window);

    // A turn's text, with the pending prefix and suffix, to confirmation and delivery into the
    // target `lease` locked.
    boost::asio::awaitable<delivery::DeliveryOperationResult> deliver_endpoint_turn(
        delivery::DeliveryGate gate, std::string text, std::string source_window,
        std::shared_ptr<delivery::ActiveTargetLease> lease);

    // A polished turn's text (with the pending prefix and suffix) staged as the pending result,
    // awaiting the user's confirmation; no "voice-input-done" and no clipboard copy.
    delivery::StagingOutcome stage_endpoint_turn(delivery::DeliveryGate gate, std::string original_text,
                                                 std::string text, std::optional<std::string> template_id,
                                                 std::string source_window,
                                                 std::shared_ptr<delivery::ActiveTargetLease> lease,
                                                 bool editable_by_voice);

    // A delivered, staged or stale turn announced and its gate released; an agent conversation
    // result that was not sent is projected as the pending result first.
    delivery::FinishedTurn finish(const delivery::DeliveryOperationOutcome& outcome,
                                  const delivery::VoiceTurnContext& turn);

    // The delivery's projection of an outcome, with the caller's own terminal callback.
    delivery::DeliveryOperationOutcome project(const delivery::DeliveryOperationOutcome& outcome,
                                               const delivery::AgentDeliveryTerminal& terminal);

    // `deliver`, then `finish` with the caller's identity; the error is the delivery's.
    boost::asio::awaitable<std::expected<delivery::FinishedTurn, std::string>> deliver_and_finish(
        StoppedVoiceSession turn, VoiceTurnCaller caller);

    // What a stopped turn held goes back without a delivery: its temporary Voice shortcuts, then
    // its lease.
    void give_back(const delivery::DeliveryGate& gate);

private:
    std::shared_ptr<const VoiceApp> app_;
    std::shared_ptr<TurnEnd> end_;
};

}  // namespace orvane::voice_input
