#pragma once

// What the shortcut flows other than the voice turn hand work to, each a small interface the
// program fills from its owner (or a named stand-in while that owner is not built): the keyflow
// runner (keyflows/keyflow_runner.hpp), the ask-anything turn, the screenshot question view, the armed completion
// continuations and the opening of a coding agent's session.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "delivery/gate.hpp"
#include "keyflows/keyflow_runner.hpp"
#include "shortcut/types.hpp"

namespace orvane::shortcut_flows {

namespace asio = boost::asio;

class AskAnythingTurns {
public:
    virtual ~AskAnythingTurns() = default;
    // Starts a spoken question; owns the gate from then on.
    virtual asio::awaitable<void> start_ask_anything_turn(delivery::DeliveryGate gate, std::string action_id,
                                                          shortcut::VoiceShortcutActivationMode mode,
                                                          shortcut::ShortcutStartTrigger trigger) = 0;
    virtual asio::awaitable<void> stop_ask_anything_turn(std::optional<std::uint64_t> surface_generation) = 0;
    virtual asio::awaitable<void> cancel_ask_anything_turn(std::optional<std::uint64_t> surface_generation,
                                                           std::optional<delivery::DeliveryGate> gate) = 0;
    // The surface generation of the question whose answer the model is still working out, if any.
    virtual std::optional<std::uint64_t> question_being_answered() const { return std::nullopt; }
};

// The armed offers to continue an agent's conversation by voice, once its turn finished.
struct ReadyContinuation {
    std::string completion_key;
    std::string surface_generation;
    std::string provider;
    std::string session_id;
};
class CompletionContinuations {
public:
    virtual ~CompletionContinuations() = default;
    // A copy of the ready continuation, now claimed; none when nothing is ready (or claimed).
    virtual std::optional<ReadyContinuation> claim_ready_continuation() = 0;
    // Gives the claim back; true while the continuation is still armed.
    virtual bool release_continuation_claim(const std::string& completion_key) = 0;
    virtual void consume_continuation(const std::string& completion_key) = 0;
};

// Opens a coding agent's session where it runs (its terminal pane or app).
class AgentSessionActivation {
public:
    virtual ~AgentSessionActivation() = default;
    enum class Status : std::uint8_t { Activated, SetupRequired, Unavailable };
    struct Report {
        Status status = Status::Unavailable;
        std::string error;  // when the activation itself failed
        bool failed = false;
        std::string method;          // how it was reached ("process", "terminal_api", "deep_link", ...)
        std::string integration_id;  // SetupRequired: the integration to switch on
        std::string display_name;
    };
    virtual asio::awaitable<Report> activate_session(std::string provider, std::string session_id) = 0;
};

}  // namespace orvane::shortcut_flows
