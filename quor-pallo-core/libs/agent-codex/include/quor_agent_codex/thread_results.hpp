#pragma once

// The app server's "thread/list" and "thread/read" results checked and turned into session
// summaries and conversations, and the mapping of a thread record onto them that the session logs
// share. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_agent_codex/client.hpp"
#include "quor_agent_codex/thread_record.hpp"
#include "quor_pallo_core/session_summary.hpp"

namespace quor::codex {

// Kind "app-server", label "Codex app-server", source class 3.
core::SessionSource codex_app_server_source();
std::vector<core::SessionAlias> codex_session_aliases(const std::string& id);

// Errors are protocol errors: "Codex thread/list returned invalid data", "… an invalid thread".
ConnectorResult<std::vector<core::SessionSummary>> codex_thread_list_summaries(const Json& result);
ConnectorResult<std::vector<CodexThread>> codex_thread_list_threads(const Json& result);
// The listed threads as snapshots, neither flag set; the same errors as the summaries.
ConnectorResult<std::vector<ThreadSnapshot>> codex_thread_list_snapshots(const Json& result);
// "thread/read": the thread asked for, with its turns.
ConnectorResult<CodexThread> codex_thread_read_checked(const Json& result, const std::string& requested_id);

core::SessionSummary codex_session_summary(const core::SessionSource& source, const CodexThread& thread,
                                           std::optional<std::uint64_t> limit);
core::SessionSummary codex_app_server_summary(const CodexThread& thread);
core::SessionConversation codex_app_server_conversation(const CodexThread& thread);

// The user and assistant messages, the newest `limit` when given.
std::vector<core::SessionMessage> codex_session_messages(const CodexThread& thread, std::optional<std::uint64_t> limit);
std::optional<core::SessionMessage> codex_session_message(const CodexThreadMessage& entry);
// The messages `current` adds to `previous` (all of them when `previous` is not a prefix; none
// without a previous copy).
std::vector<core::SessionMessage> new_session_messages(const std::optional<CodexThread>& previous,
                                                       const CodexThread& current);

// A decimal integer, or an RFC 3339 instant, as whole Unix seconds.
std::optional<std::int64_t> parse_session_timestamp(const std::optional<std::string>& text);

// The listing's merge: app-server summaries keep their values (a missing title is taken from the
// local summary of the same session), local-only ones are appended, then newest first (no time
// last, stable).
std::vector<core::SessionSummary> merge_codex_session_summaries(std::vector<core::SessionSummary> app_server,
                                                                std::vector<core::SessionSummary> local);
void sort_summaries_newest_first(std::vector<core::SessionSummary>& summaries);

}  // namespace quor::codex
