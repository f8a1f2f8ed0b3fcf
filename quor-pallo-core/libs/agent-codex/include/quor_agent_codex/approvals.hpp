#pragma once

// The app server's own requests to the client (command, file-change and permission approvals,
// questions to the user, MCP elicitations): how one is recognised and kept, and the reply built
// from the answer that comes back. Pure functions on JSON values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quor_agent_codex/json_fields.hpp"

namespace quor::codex {

inline constexpr std::string_view kCommandApprovalMethod = "item/commandExecution/requestApproval";
inline constexpr std::string_view kFileChangeApprovalMethod = "item/fileChange/requestApproval";
inline constexpr std::string_view kPermissionsApprovalMethod = "item/permissions/requestApproval";
inline constexpr std::string_view kUserInputMethod = "item/tool/requestUserInput";
inline constexpr std::string_view kElicitationMethod = "mcpServer/elicitation/request";

// A server request waiting for its answer.
struct CodexServerRequest {
    std::string method;
    Json id;      // as the server sent it, any JSON type
    Json params;  // JSON null when absent
};

enum class CodexRequestDecision : std::uint8_t { accept, decline, cancel };

// The program's answer to a server request.
struct CodexRequestResolution {
    std::string request_id;  // the key of the request (the interaction's id)
    std::optional<std::string> reason;
    std::optional<Json> updated_input;  // the answers, the elicitation content, or the granted permissions
    CodexRequestDecision decision = CodexRequestDecision::cancel;
};

// One of the five answered methods with an "id" (JSON null included).
std::optional<CodexServerRequest> parse_server_request(const Json& message);
// A string id as it is; any other id as its compact JSON text (12 -> "12").
std::string request_id_key(const Json& id);

// The reply {"id", "result"} to a stored request. An answer is only ever sent to a request the
// server made and that is still waiting: with no stored request there is no reply.
Json build_server_request_reply(const CodexRequestResolution& resolution, const CodexServerRequest& request);

// What a permission grant may hold: the members of `granted` that the request asked for, never
// more (an array keeps the elements the request named, a value only when equal to the request's).
Json cap_permission_grant(const Json& granted, const Json& requested);

// {"threadId", "turnId"} of a request's params, when both are strings.
std::optional<Json> interrupt_params(const Json& params);
// "turnId", else "turn" "id", when a string.
std::optional<std::string> turn_id_of(const Json& object);
// "thread" "id" when a string.
std::optional<std::string> thread_id_of(const Json& object);

}  // namespace quor::codex
