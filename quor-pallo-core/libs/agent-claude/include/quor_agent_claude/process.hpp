#pragma once

// Whether a process id belongs to Claude Code: an executable named "claude" or "claude-code", a
// Node runtime whose arguments name the Claude Code package or its folder, or a launcher whose
// arguments name a file called claude. The running-session files record the pid of the process
// that runs the session; a record is trusted only while that pid is still such a process.

#include <cstdint>
#include <string_view>

namespace orvane::platform {
class ProcessFactsReader;
}

namespace quor::claude {

// The text's file stem (or the whole text without one), ASCII case aside, is "claude" or
// "claude-code".
bool is_claude_executable_name(std::string_view text);
// Asks `facts` about this one process each time; pid 0 and a vanished process are not Claude.
bool is_claude_code_process(std::uint32_t pid, const orvane::platform::ProcessFactsReader& facts);
// The same through the system's /proc.
bool is_claude_code_process(std::uint32_t pid);

}  // namespace quor::claude
