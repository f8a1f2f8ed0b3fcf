#pragma once

// The policy every thread and turn request carries (approval policy, who reviews approvals, the
// sandbox), chosen from an explicit value, the environment or the safe defaults, and the params
// objects of "thread/start", "thread/resume" and "turn/start".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quor_agent_codex/json_fields.hpp"

namespace quor::codex {

inline constexpr std::string_view kApprovalPolicyVariable = "QUOR_CODEX_APPROVAL_POLICY";
inline constexpr std::string_view kSandboxModeVariable = "QUOR_CODEX_SANDBOX_MODE";

struct CodexRequestPolicy {
    std::string approval_policy = "untrusted";
    std::string sandbox_mode = "read-only";
    std::optional<std::string> developer_instructions;  // sent with thread requests when not blank
};

struct CodexTurnRequest {
    std::string input;
    std::optional<std::filesystem::path> cwd;
    std::optional<std::string> model;
};

// An accepted explicit value, else an accepted value of the environment variable, else the
// default ("untrusted", "read-only"). A value from the environment that lets Codex act without
// asking ("never", "danger-full-access") is logged as a warning.
std::string codex_approval_policy(const std::optional<std::string>& explicit_value);
std::string codex_sandbox_mode(const std::optional<std::string>& explicit_value);

Json codex_sandbox_policy(std::string_view sandbox_mode);
Json codex_thread_start_params(const CodexRequestPolicy& policy, const CodexTurnRequest& request);
Json codex_thread_resume_params(const CodexRequestPolicy& policy, std::string_view thread_id,
                                const CodexTurnRequest& request);
Json codex_turn_start_params(const CodexRequestPolicy& policy, std::string_view thread_id,
                             const CodexTurnRequest& request);

}  // namespace quor::codex
