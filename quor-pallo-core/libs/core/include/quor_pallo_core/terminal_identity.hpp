#pragma once

// Which terminal an agent runs in: built from the bridge's environment and the hook input, merged
// over what a session already knows, and turned into the integrations the desktop can use.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_facts.hpp"
#include "quor_pallo_core/hook_channel.hpp"
#include "quor_pallo_core/hook_records.hpp"

namespace quor::core {

inline constexpr std::string_view kGhosttyBundleId = "com.mitchellh.ghostty";
inline constexpr std::string_view kWeztermBundleId = "com.github.wez.wezterm";

// First key whose value is a string that is not blank after trimming; the trimmed text.
std::optional<std::string> first_context_text(const Json& context, std::initializer_list<std::string_view> keys);
// First key whose value is an integer in 0..2^32-1, or a string holding one (one leading '+').
std::optional<std::uint32_t> first_context_u32(const Json& context, std::initializer_list<std::string_view> keys);
std::optional<std::uint32_t> parse_u32_text(std::string_view text);

std::string percent_encode_component(std::string_view text);
// Letters and digits pass, and so do the bytes of `also_kept`; every other byte becomes %XX
// (upper-case hexadecimal).
std::string percent_encode(std::string_view text, std::string_view also_kept);

std::vector<TerminalIntegration> detect_terminal_identity(const TerminalContext& context);

// Daemon side: the envelope's own context when it has one, else what the hook context says.
std::optional<TerminalContext> build_terminal_context(const BridgeEnvelope& envelope);

// How a newer context meets a stored one: the hook daemon takes every value the newer one has; a
// session location keeps the first reporter's process facts. Both keep the tmux and cmux flags
// once set and replace the integrations only with a non-empty list.
enum class TerminalContextMerge : std::uint8_t { hook_daemon, session_location };
void merge_terminal_context(std::optional<TerminalContext>& stored, const std::optional<TerminalContext>& newer,
                            TerminalContextMerge rules = TerminalContextMerge::hook_daemon);

// Facts of the bridge process that go into its envelope.
struct BridgeProcessFacts {
    std::string platform = "linux";
    std::uint32_t process_id = 0;
    std::optional<std::string> process_name;       // file name of argv[0]
    std::optional<std::string> current_directory;  // when valid UTF-8
};

// What a hook run knows of itself that tells its agent's process apart: its own standard input
// (as `ProcessFacts::input` names it), and its hook input's session id and working folder.
struct HookRun {
    std::optional<std::string> input;
    std::string session_id;
    std::optional<std::string> cwd;
};

// Bridge side: the agent a hook run answers for, a process that outlives the hook. From the
// bridge's parent `parent` it walks past every process started for the hook: a shell that runs a
// command line ("sh -c <command>", as Claude Code starts hooks) and whatever shares the hook's
// input pipe (a wrapper script that does not exec the bridge, `timeout`, `env`), up to the one
// that writes it. A wrapper that read that pipe and gave the bridge a new one (`tee log | bridge`,
// a here-string, a runner script) is passed too: the agent is then the Claude Code or Codex process
// that writes the wrapper's own input pipe, above those that read it and command-line shells. When that is a Codex app
// server, which runs the turns of Codex's terminal UIs and outlives them, the agent is the terminal UI that owns the
// session's thread (see `codex_thread_owner`). None when the process cannot be read, or is the system's first process.
std::optional<AgentProcess> hook_agent_process(std::uint32_t parent,
                                               const orvane::platform::ProcessFactsReader& processes,
                                               const HookRun& run = {});

// The Codex terminal UI that owns a thread its app server runs: one started on the thread's id
// ("codex resume <id>"), else, of those working in the thread's folder, the newest that started
// before the thread did (Codex's thread ids begin with their time), else the newest of them. None
// when no Codex terminal UI works there.
std::optional<AgentProcess> codex_thread_owner(const HookRun& run,
                                               const orvane::platform::ProcessFactsReader& processes);

// Bridge side: the environment first, then the hook context, field by field.
TerminalContext bridge_terminal_context(const EnvLookup& env, const BridgeProcessFacts& process, const Json& context);

}  // namespace quor::core
