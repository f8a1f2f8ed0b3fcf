#pragma once

// The "localAgent" domain on the router: the assistant's sessions and messages over the session
// procedures of the local agent's store, and one turn of the assistant through `LocalAgentTurns`.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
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

std::vector<surfaces::ProcedureSpec> local_agent_procedures(std::shared_ptr<local_agent::LocalAgentSessions> sessions,
                                                            std::shared_ptr<LocalAgentTurns> turns);

}  // namespace orvane::local_agent
