#pragma once

// Endpoint auto-complete: an endpoint-managed session ends without a stop. When the provider closes
// a segment (or its end-of-speech grace runs out) the session claims its completion once and
// commits its turn; when the turn's final events are in, the session is taken out of the manager
// with its final text and delivered, or announced, by itself.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "delivery/confirmation.hpp"
#include "delivery/target_finish.hpp"
#include "voice_input/state.hpp"

namespace orvane::voice_input {

// The delivery end the auto-complete hands a finished turn to (the program's turn end).
class EndpointTurnDelivery {
public:
    virtual ~EndpointTurnDelivery() = default;
    // The turn's text to confirmation and delivery, into the target its lease locked.
    virtual boost::asio::awaitable<delivery::DeliveryOperationResult> deliver_endpoint_turn(
        delivery::DeliveryGate gate, std::string text, std::string source_window,
        std::shared_ptr<delivery::ActiveTargetLease> lease) = 0;
    // A polished turn's result left waiting for the user's confirmation (the pending result of
    // its Voice surface), with the transcript it was polished from and the target its lease
    // locked. Nothing is staged by an end that keeps no pending results. `editable_by_voice`:
    // whether a hold of the shortcut over it revises it by a spoken instruction.
    virtual delivery::StagingOutcome stage_endpoint_turn(delivery::DeliveryGate /*gate*/, std::string /*original_text*/,
                                                         std::string /*text*/,
                                                         std::optional<std::string> /*template_id*/,
                                                         std::string /*source_window*/,
                                                         std::shared_ptr<delivery::ActiveTargetLease> /*lease*/,
                                                         bool /*editable_by_voice*/) {
        return delivery::StagingOutcome::NotStaged;
    }
    // A delivered, staged or stale turn announced and its gate released; `announce`, when given,
    // announces a delivered or missed one in place of the end's own events.
    virtual delivery::FinishedTurn finish(const delivery::DeliveryOperationOutcome& outcome,
                                          const delivery::VoiceTurnContext& turn,
                                          const delivery::TurnAnnouncement& announce) = 0;
};

// What is left of an endpoint-managed session once auto-complete took it out of the manager.
struct AutoCompletedSession {
    delivery::DeliveryGate gate;  // with the lease revision the take returned
    std::string session_id;
    std::string final_text;
    std::string recognized_text;
    std::string source_window;
    std::optional<std::string> endpoint_text;
    std::optional<PreparedPolishContext> prepared_polish;
    std::shared_ptr<delivery::ActiveTargetLease> lease;  // null when none was taken
    bool deliver_on_auto_complete = false;
    // The polish stop committed it: handed on as that stop hands a polished result.
    bool polish_committed_by_stop = false;
    std::optional<HostCommandSender> host_commands;  // kept until delivery ends
};

// Nothing taken (no such endpoint-managed session), the turn's failure message, or the session.
using AutoCompleteTake = std::variant<std::monostate, std::string, AutoCompletedSession>;

inline constexpr std::chrono::milliseconds kEndpointCommitMargin{200};

// The commit wait after an end-of-speech grace of `grace_ms`: the grace plus the margin, without
// overflow.
std::chrono::milliseconds endpoint_commit_delay(std::uint64_t grace_ms);

// Starts the wait of one grace on the voice clock; the returned function aborts it (a new
// partial or a new grace). When the wait ends unaborted, the session's commit is requested.
std::function<void()> spawn_endpoint_commit_task(const VoiceApp& app, std::string session_id,
                                                 std::chrono::milliseconds delay);

// Claims the session's completion once and sends its commit. Success when there was nothing to
// commit or another path owns the completion; the failure names a closed command channel.
boost::asio::awaitable<std::expected<void, std::string>> request_endpoint_commit(const VoiceApp& app,
                                                                                 std::string session_id);

// Moves a finished endpoint-managed session out of the manager with its final text, recognized
// text and delivery target. A session a stop has claimed stays with the stop.
boost::asio::awaitable<AutoCompleteTake> take_auto_completed_session(const VoiceApp& app, std::string session_id);

// Delivers, stages or announces the taken session's result, when it still owns the Voice surface
// and the voice process; otherwise it gives back what the turn held without an event.
boost::asio::awaitable<void> deliver_auto_completed_session(const VoiceApp& app, AutoCompletedSession session,
                                                            std::optional<std::string> client_id);

// Ends a polishing endpoint-managed session whose turn held no speech; true when it did (the
// caller announces the empty result).
boost::asio::awaitable<bool> finish_empty_endpoint_turn(const VoiceApp& app, std::string session_id);

}  // namespace orvane::voice_input
