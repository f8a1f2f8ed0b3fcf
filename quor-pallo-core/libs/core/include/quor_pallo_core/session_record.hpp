#pragma once

// One agent session as the desktop program stores it, with its JSON form.

#include <cstdint>
#include <optional>
#include <string>

#include "quor_pallo_core/agent.hpp"
#include "quor_pallo_core/hook_records.hpp"

namespace quor::core {

enum class SessionStatus : std::uint8_t { active, idle, aborted, error };

struct SessionRecord {
    std::string id;
    AgentProvider provider;
    SessionStatus status = SessionStatus::active;
    std::string created_at;
    std::string last_active;
    std::optional<std::string> project_name;
    std::optional<std::string> working_dir;
    std::optional<std::uint32_t> local_process_id;
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;
    std::optional<std::string> approval_policy;
    std::optional<std::string> sandbox_mode;
};

std::string write_session_record(const SessionRecord& record);
Result<SessionRecord> read_session_record(std::string_view text);

}  // namespace quor::core
