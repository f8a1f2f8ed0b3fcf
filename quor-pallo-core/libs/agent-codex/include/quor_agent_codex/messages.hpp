#pragma once

// Small pure helpers over the app server's JSON-RPC messages: the cheap look at a raw frame for
// the id of a reply, the recognition of a reply, the thread a notification names, the activity of
// a thread's status object, and the error of a request that ran out of time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quor_agent_codex/json_fields.hpp"
#include "quor_pallo_core/agent_types.hpp"
#include "quor_pallo_core/codex_thread_event.hpp"

namespace quor::codex {

struct JsonRpcResponse {
    std::string key;  // request_id_key of its "id"
    std::optional<Json> result;
    std::optional<Json> error;
};

// The id of a probable reply, from at most the first 256 bytes (never a split character), without
// parsing: none when the prefix names a "method" or holds no usable "id".
std::optional<std::string> peek_response_id(std::string_view raw);
// A reply: no "method", an "id", and "result" or "error".
std::optional<JsonRpcResponse> parse_jsonrpc_response(const Json& message);
// params "threadId", else params "thread" "id", when a string.
std::optional<std::string> notification_thread_id(const Json& params);
// params "thread" of a "thread/started" notification.
const Json* started_thread_of(std::string_view method, const Json& params);
// The thread an event belongs to: an interaction's own, else the message's.
std::optional<std::string> event_thread_id(const core::CodexThreadEvent& event,
                                           const std::optional<std::string>& message_thread_id);
// "codex app-server client <method> timed out".
core::ConnectorError request_timeout_error(std::string_view method);

// What a Codex thread is doing, from its status object.
enum class CodexThreadActivity : std::uint8_t {
    idle,
    active,
    waiting_on_approval,
    waiting_on_user_input,
    processing,
    errored
};
CodexThreadActivity codex_active_flags(const Json* status);
// The session status code the pet shows for an activity: 0 idle, 1 working, 3 waiting for the user.
std::uint8_t activity_status_code(CodexThreadActivity activity);

}  // namespace quor::codex
