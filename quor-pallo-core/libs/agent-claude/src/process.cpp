/*
 * Decides whether a running process is Claude Code, from the facts the platform layer reports for
 * its pid. The strict name tests come first, on the process name and the executable's file name,
 * then the looser test on each argument; the first match settles it. Text that is not valid UTF-8
 * is passed over.
 */
#include "quor_agent_claude/process.hpp"

#include <filesystem>
#include <string>

#include "base/utf8.hpp"
#include "platform/process_facts.hpp"

namespace quor::claude {

namespace {

// The last component, at '/' or '\' (a Windows path in an argument reads the same way).
std::string_view last_path_component(std::string_view text) {
    const std::size_t slash = text.find_last_of("/\\");
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Folders count as well as names, since the program may be a script's interpreter:
// "C:\x\Claude-Code\cli.js" reads as "c:/x/claude-code/cli.js" and matches.
bool argument_names_claude(std::string_view argument) {
    if (is_claude_executable_name(argument)) return true;
    std::string normalised = orvane::utf8::ascii_lowered(argument);
    for (char& c : normalised) {
        if (c == '\\') c = '/';
    }
    return normalised.find("/claude-code/") != std::string::npos ||
           normalised.find("@anthropic-ai/claude-code") != std::string::npos || normalised.ends_with("/claude");
}

}  // namespace

bool is_claude_executable_name(std::string_view text) {
    std::string_view stem = last_path_component(text);
    // Only the last extension goes: "claude.exe" gives "claude", while ".claude" has its dot at 0,
    // stays whole and does not match.
    if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
    if (stem.empty()) stem = text;
    const std::string lowered = orvane::utf8::ascii_lowered(stem);
    return lowered == "claude" || lowered == "claude-code";
}

bool is_claude_code_process(std::uint32_t pid, const orvane::platform::ProcessFactsReader& facts) {
    if (pid == 0) return false;
    auto process = facts.facts(pid);
    // A pid with no facts counts as not Claude.
    if (!process) return false;
    if (orvane::utf8::is_valid(process->name) && is_claude_executable_name(process->name)) return true;
    if (process->executable) {
        const std::string name = process->executable->filename().string();
        if (!name.empty() && orvane::utf8::is_valid(name) && is_claude_executable_name(name)) return true;
    }
    for (const std::string& argument : process->args) {
        if (!orvane::utf8::is_valid(argument)) continue;
        if (argument_names_claude(argument)) return true;
    }
    return false;
}

bool is_claude_code_process(std::uint32_t pid) {
    return is_claude_code_process(pid, *orvane::platform::system_process_facts());
}

}  // namespace quor::claude
