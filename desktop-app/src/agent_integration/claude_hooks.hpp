#pragma once

// Claude Code's user settings ("<home>/.claude/settings.json") as far as this program registers
// the hook bridge in them: one managed matcher group per hook event (nine events) and the bridge
// as the status line. The user's own groups, entries and members stay; the user's previous status
// line is kept in "quor-pallo-statusline-backup.json" beside the settings until an uninstall puts
// it back. Every change goes through the locked JSON editor (lock, re-read before replace, backup,
// temporary file and rename, a link edited at its target): a file that does not read or parse, or
// whose root is no object, is never replaced, and a change another program makes meanwhile is
// kept. The settings are written sorted and indented by two spaces.
//
// Nothing here runs on its own: the agents' hook switch calls install and uninstall.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/runtime.hpp"

namespace orvane::agent_integration {

inline constexpr std::string_view kClaudeStatusLineBackupName = "quor-pallo-statusline-backup.json";
inline constexpr std::string_view kClaudeHookMarker = "quor-hooks managed";

struct ClaudeHookEvent {
    std::string_view name;        // the key under "hooks"
    std::string_view bridge_arg;  // after "--event"
    std::string_view matcher;
};
// The nine events, in the order they are written.
std::span<const ClaudeHookEvent> claude_hook_events();

// "<home>/.claude/settings.json" and the status-line backup beside it.
std::filesystem::path claude_settings_file(const std::filesystem::path& home);
std::filesystem::path claude_status_line_backup_file(const std::filesystem::path& home);

// The bridge as one shell word (Claude Code runs hooks through a shell), or the bare name.
std::string claude_hook_bridge_command(const std::optional<std::filesystem::path>& bridge);
// {"command": "<bridge> --provider claude --event <event>", "type": "command"}.
nlohmann::json claude_hook_entry(std::string_view bridge_command, std::string_view event);
// {"command": "<bridge> --provider claude --status-line", "refreshInterval": 60, "type": "command"}.
nlohmann::json claude_status_line_entry(std::string_view bridge_command);

// The program part of a command (its first shell word) and the rest.
struct ClaudeCommandParts {
    std::string program;
    std::string remainder;
};
std::optional<ClaudeCommandParts> split_command_program(std::string_view command);
// The value of "--provider <v>" or "--provider=<v>" among the blank-separated pieces.
std::optional<std::string> command_provider_value(std::string_view remainder);
// The last component (at '/' or '\') is "quor-hook-bridge" or "quor-hook-bridge.exe", ASCII case
// aside.
bool is_hook_bridge_program(std::string_view program);
// An entry this program wrote: the marker as its description, or a command that starts the bridge
// for Claude ("claude", "claudecode" or "claude-code").
bool is_managed_claude_hook_entry(const nlohmann::json& entry);
// The same rule without the marker, with "--status-line" or "--statusline" among the pieces.
bool is_managed_claude_status_line(const nlohmann::json& status_line);
// Deletes the managed entries of every event's groups, and the groups left empty by that; the
// event members stay. Answers whether anything went.
bool remove_managed_claude_hooks(nlohmann::json& hooks);

// How far the settings hold this program's entries.
enum class ClaudeHooksState { not_installed, installed, partial };

// Blocking. Install errors: "read failed: …", "parse failed: …", "Claude settings root is not an
// object", "statusLine backup failed: …", "write failed: …"; the settings stay as they were on each.
Result<void> claude_install_hooks(const std::filesystem::path& home,
                                  const std::optional<std::filesystem::path>& bridge);
inline constexpr std::string_view kClaudeNoSettingsFile = "no settings file found";
// Blocking. Errors: "no settings file found" (also for a file of white space alone, which the
// install reads as none; the status-line backup goes then, unless the settings are a link to
// nothing), "read failed: …", "parse failed: …", "write failed: …". The backup is deleted only
// once the restored settings are on disk; a backup that cannot be read is kept (the managed status
// line still goes) and the uninstall reports "statusLine backup could not be read; it was kept at
// <path>: …".
Result<void> claude_uninstall_hooks(const std::filesystem::path& home);
// Blocking; a missing settings file is not installed.
Result<ClaudeHooksState> claude_hooks_state(const std::filesystem::path& home);

// The same for the user's home ($HOME; "no home dir" without one), on the blocking pool. The
// install first makes sure the bridge sits beside the program and writes that path; when it
// cannot, it fails with that error and writes nothing.
asio::awaitable<Result<void>> install_claude_hooks(Runtime& runtime);
asio::awaitable<Result<void>> uninstall_claude_hooks(Runtime& runtime);
asio::awaitable<Result<ClaudeHooksState>> claude_hooks_state(Runtime& runtime);

}  // namespace orvane::agent_integration
