#pragma once

// The command line through which a coding agent starts the hook bridge. The agents run hook
// commands through `sh -c`, so the bridge's path is written as one shell word: unchanged when it
// holds only [A-Za-z0-9_./+-], otherwise in single quotes with each ' written as '\''. Every
// writer of an agent's hooks builds its command here, and every reader of those files recognises
// the bridge's entries here, so the two can never disagree about a path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::agent_integration {

// `path` as one word of a `sh -c` command line.
std::string shell_quote_hook_bridge_path(std::string_view path);

// "<bridge word> --provider <provider> --event <event>"; without a bridge, the bare file name
// "quor-hook-bridge" (found on PATH by the agent).
std::string hook_bridge_command(const std::optional<std::filesystem::path>& bridge, std::string_view provider,
                                std::string_view event);

// The first shell word of `command` with its quoting undone (plain characters, '…' runs and
// backslash escapes outside quotes); none when it is empty or a quote is left open.
std::optional<std::string> first_shell_word(std::string_view command);

struct SplitShellCommand {
    std::string program;         // the first word, its quoting undone
    std::string_view remainder;  // everything after it, from the first blank on
};
// The same word and the rest of the command after it.
std::optional<SplitShellCommand> split_first_shell_word(std::string_view command);

// Whether `command` starts the hook bridge (its first word names a file "quor-hook-bridge") for
// `provider` (the words "--provider <provider>" follow).
bool is_hook_bridge_command(std::string_view command, std::string_view provider);

}  // namespace orvane::agent_integration
