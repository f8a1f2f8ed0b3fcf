/*
 * Builds the JSON parameters for starting a thread, resuming one and starting a turn. The approval
 * policy and sandbox mode are first chosen from an explicit value, an environment variable or a
 * restrictive default. The builders then take them from the policy object, put the shared fields
 * in through add_common and add what their own request needs.
 */
#include "quor_agent_codex/params.hpp"

#include <array>

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"

namespace quor::codex {

namespace {

constexpr std::string_view kParamsLog = "quor_agent_codex::params";

constexpr std::array<std::string_view, 4> kApprovalPolicies{"never", "on-failure", "on-request", "untrusted"};
constexpr std::array<std::string_view, 3> kSandboxModes{"danger-full-access", "workspace-write", "read-only"};

// The comparison is exact, so differences in case or surrounding spaces make a value unacceptable.
template <std::size_t N>
bool accepted(const std::array<std::string_view, N>& values, std::string_view value) {
    for (std::string_view v : values) {
        if (v == value) return true;
    }
    return false;
}

template <std::size_t N>
std::string choose_policy_text(const std::optional<std::string>& explicit_value,
                               const std::array<std::string_view, N>& values, std::string_view variable,
                               std::string_view fallback, std::string_view unsafe) {
    // An unknown explicit value is not an error: the choice moves on to the environment and then
    // to the fallback. With "Never" given and the variable unset, the approval policy becomes
    // "untrusted".
    if (explicit_value && accepted(values, *explicit_value)) return *explicit_value;
    if (auto from_env = orvane::platform::env_var(variable);
        from_env && orvane::utf8::is_valid(*from_env) && accepted(values, *from_env)) {
        // The warning covers a value taken from the environment, as an explicit one has already
        // returned.
        if (*from_env == unsafe) {
            ORVANE_LOG_WARN(kParamsLog, "{}={} lets Codex act without asking the user", variable, *from_env);
        }
        return *from_env;
    }
    return std::string(fallback);
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

// Sent with turns as well as with thread start and resume, so a turn carries the current policy
// too. A missing folder or an empty model leaves its key out instead of sending an empty value.
void add_common(Json& params, const CodexRequestPolicy& policy, const CodexTurnRequest& request) {
    params["approvalPolicy"] = policy.approval_policy;
    params["approvalsReviewer"] = "user";
    params["sandboxPolicy"] = codex_sandbox_policy(policy.sandbox_mode);
    if (request.cwd) params["cwd"] = path_text(*request.cwd);
    if (request.model && !request.model->empty()) params["model"] = *request.model;
}

void add_developer_instructions(Json& params, const CodexRequestPolicy& policy) {
    // Text made of white space counts as absent, but other text is sent untrimmed.
    if (policy.developer_instructions && !orvane::utf8::trim_white_space(*policy.developer_instructions).empty()) {
        params["developerInstructions"] = *policy.developer_instructions;
    }
}

}  // namespace

std::string codex_approval_policy(const std::optional<std::string>& explicit_value) {
    return choose_policy_text(explicit_value, kApprovalPolicies, kApprovalPolicyVariable, "untrusted", "never");
}

std::string codex_sandbox_mode(const std::optional<std::string>& explicit_value) {
    return choose_policy_text(explicit_value, kSandboxModes, kSandboxModeVariable, "read-only", "danger-full-access");
}

// Maps the mode names used in settings to the type names used in requests. An unrecognised mode
// ends at read-only, so a wrong value cannot widen access.
Json codex_sandbox_policy(std::string_view sandbox_mode) {
    if (sandbox_mode == "danger-full-access") return Json{{"type", "dangerFullAccess"}};
    if (sandbox_mode == "workspace-write") {
        return Json{{"type", "workspaceWrite"},
                    {"writableRoots", Json::array()},
                    {"networkAccess", false},
                    {"excludeTmpdirEnvVar", false},
                    {"excludeSlashTmp", false}};
    }
    return Json{{"type", "readOnly"}, {"networkAccess", false}};
}

Json codex_thread_start_params(const CodexRequestPolicy& policy, const CodexTurnRequest& request) {
    Json params = Json::object();
    add_common(params, policy, request);
    params["sessionStartSource"] = "startup";
    add_developer_instructions(params, policy);
    return params;
}

Json codex_thread_resume_params(const CodexRequestPolicy& policy, std::string_view thread_id,
                                const CodexTurnRequest& request) {
    Json params = Json::object();
    add_common(params, policy, request);
    params["threadId"] = std::string(thread_id);
    add_developer_instructions(params, policy);
    return params;
}

// Developer instructions are not repeated here, since they go with thread start and resume. The
// user's input travels as a list holding one text item.
Json codex_turn_start_params(const CodexRequestPolicy& policy, std::string_view thread_id,
                             const CodexTurnRequest& request) {
    Json params = Json::object();
    add_common(params, policy, request);
    params["threadId"] = std::string(thread_id);
    params["input"] = Json::array({Json{{"type", "text"}, {"text", request.input}}});
    return params;
}

}  // namespace quor::codex
