#pragma once

// The "localAgent" domain on the router: the assistant's sessions and messages over the session
// procedures of the local agent's store, and one turn of the assistant through `LocalAgentTurns`.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "local_agent/records.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::local_agent {
class LocalAgentSessions;
}

namespace orvane::local_agent {

namespace asio = boost::asio;

// One turn of the assistant, answered when the whole turn has finished: it claims (or creates)
// the session, stores the user's message and the answer, and publishes the turn's events.
class LocalAgentTurns {
public:
    virtual ~LocalAgentTurns() = default;
    virtual asio::awaitable<Result<local_agent::LocalAgentSendMessageResponse>> run_turn(
        local_agent::LocalAgentSendMessageRequest request) = 0;
};

// A session id a caller may choose (trimmed): any text of 1 to 128 characters. It is a key of the
// store's rows, bound as a statement parameter, and a text in the turn's events; it never reaches
// a path or a command, so no narrower rule is needed. The cap keeps a row's key a key.
inline constexpr std::size_t kMaxSessionIdCharacters = 128;
bool is_acceptable_session_id(std::string_view id);
inline constexpr std::string_view kUnacceptableSessionIdText = "Local agent session id must be at most 128 characters";

// How many turns of "localAgent.sendMessage" run at once, across all sessions. A turn runs to its
// end whether or not its caller still waits, and while it runs it holds a model request with its
// connection and thread; a caller that sends and hangs up at once must not be able to pile them
// up. A send past the bound is refused at once, before anything is stored for it.
inline constexpr std::size_t kMaxRunningTurns = 4;
// The refusal's sentence (answered with "CONFLICT", 409).
std::string turns_at_capacity_text();

// The refusal of a send while nobody is signed in (answered with "UNAUTHORIZED", 401): the
// assistant answers with the account's model, so without an account nothing is stored for it.
inline constexpr std::string_view kAssistantSignInRequiredText = "请先登录后再使用智能助手";
// How a turn's failure begins when the model service refused its request (its 401, 402 or 429);
// the local API answers it as the gateway's failure it is (502), never as the program's own.
inline constexpr std::string_view kModelServiceRefusedText = "The model service refused the request: ";

std::vector<surfaces::ProcedureSpec> local_agent_procedures(std::shared_ptr<local_agent::LocalAgentSessions> sessions,
                                                            std::shared_ptr<LocalAgentTurns> turns);

}  // namespace orvane::local_agent
