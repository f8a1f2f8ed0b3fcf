#pragma once

// Codex's session logs ("rollouts"): UTF-8 text, one JSON record per line. A log, or a part of
// it, becomes the thread record it describes. Lines that are not JSON or nested deeper than 128
// are skipped but still counted, so derived entry ids stay stable; of a line longer than 1 MiB
// only its naming members are read (its type, its payload's type, call id and name), so a long
// tool output still completes its call.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "quor_agent_codex/thread_record.hpp"

namespace quor::codex {

inline constexpr std::size_t kMaxRolloutLineBytes = 1u << 20;

// `line_offset` is the number of the text's first line in the whole file (0 for a text that
// starts the file); entries without an id of their own are named after their line. None when the
// text gives no entry, no title and no working directory.
std::optional<CodexThread> codex_rollout_parse(std::string_view text, std::string_view fallback_id,
                                               const std::optional<std::filesystem::path>& rollout_path,
                                               std::uint64_t line_offset);

// Whether a log's session record ("session_meta") is of a helper agent another agent spawned (a
// parent thread, or a subagent source): the user-role messages of such a thread are its parent's
// words, not the user's.
bool codex_session_is_helper(const Json& session_meta);

}  // namespace quor::codex
