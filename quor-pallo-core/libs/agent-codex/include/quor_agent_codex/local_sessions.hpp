#pragma once

// The session logs Codex writes below "<Codex home>/sessions", read by this program itself when
// the app server cannot list or read a session: the newest 100 logs are parsed into a cache of
// thread records that is replaced as a whole by each refresh and listed as summaries; a
// conversation read first indexes every log into that cache, so an older thread is found too. A
// log of at most 256 KiB is read whole; a larger one as its first and last 128 KiB, so a very long
// session costs constant time. The walk never follows a link and stops 16 folders deep. File work
// is blocking and runs on the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/runtime.hpp"
#include "quor_agent_codex/client.hpp"
#include "quor_agent_codex/thread_record.hpp"
#include "quor_pallo_core/hook_channel.hpp"
#include "quor_pallo_core/session_summary.hpp"
#include "quor_pallo_core/usage.hpp"

namespace quor::codex {

inline constexpr std::size_t kRolloutScanLimit = 100;
inline constexpr std::uintmax_t kRolloutWholeFileLimit = 256 * 1024;
inline constexpr std::size_t kRolloutHeadTailBytes = 128 * 1024;
inline constexpr std::uint64_t kLocalMessageLimit = 40;
inline constexpr int kRolloutWalkDepth = 16;

// "<Codex home>/sessions" ($CODEX_HOME, else "~/.codex"); none without a home.
std::optional<std::filesystem::path> default_codex_sessions_root(const core::EnvLookup& env = {});

// Every "*.jsonl" below `root` (links not followed, at most 16 deep), newest modification first,
// equal times by path; the first `limit`.
std::vector<std::filesystem::path> list_rollout_files(const std::filesystem::path& root, std::size_t limit);
// The 36-byte id at the end of a "rollout-…" file stem, else the stem; "unknown" without one.
std::string rollout_file_session_id(const std::filesystem::path& path);
// One log: whole, or head and tail merged; its update time is the file's modification time.
std::optional<CodexThread> read_rollout_file(const std::filesystem::path& path);
CodexThread merge_rollout_halves(CodexThread head, CodexThread tail);
// One session log as it was opened, judged by what was opened rather than by its path: its real
// place (every link and ".." resolved), its first line (the session_meta line, at most
// `head_limit` bytes of it) and its last `tail_limit` bytes from the first line that starts in
// them, invalid UTF-8 replaced.
struct OwnedRolloutLog {
    std::filesystem::path real_path;
    std::string first_line;
    std::string tail;
};
// None for a final link, a file that is not regular, one another user owns, or a failed read.
// Never blocks on a pipe.
std::optional<OwnedRolloutLog> read_owned_rollout_log(const std::filesystem::path& path, std::size_t tail_limit,
                                                      std::size_t head_limit);
// The newest 100 logs' records, newest first.
std::vector<CodexThread> scan_rollout_files(const std::filesystem::path& root);
std::optional<std::uint64_t> file_modified_unix_seconds(const std::filesystem::path& path);

// Kind "jsonl", label "Codex JSONL", source class 4.
core::SessionSource codex_local_source();

// What the refresh and the index pass tell the rest of the program about local sessions.
struct CodexLocalSessionEvent {
    enum class Kind : std::uint8_t { summary_updated, messages_appended };
    Kind kind = Kind::summary_updated;
    core::SessionSummary summary;
    std::vector<core::SessionMessage> messages;  // messages_appended: the new ones, oldest first
    std::string path;                            // messages_appended: the log's canonical path
};
inline constexpr std::size_t kLocalSessionEventCapacity = 256;

class CodexLocalSessions {
public:
    // `usage`, when given, receives the token usage of the logs the index pass reads.
    explicit CodexLocalSessions(std::filesystem::path sessions_root, std::uint64_t message_limit = kLocalMessageLimit,
                                std::shared_ptr<core::UsageStore> usage = nullptr);

    const std::filesystem::path& sessions_root() const { return root_; }
    const core::SessionSource& source() const { return source_; }

    // Scans and replaces the cache; the summaries of the scan, newest first. Blocking.
    std::vector<core::SessionSummary> refresh_blocking();
    // The same on the blocking pool; a failed scan is logged and keeps the cache.
    asio::awaitable<void> refresh(orvane::Runtime& runtime);
    // The cached sessions the query wants, newest first (no time last).
    std::vector<core::SessionSummary> summaries(const core::SessionQuery& query) const;
    // The cached session's newest 40 messages; "session not found: <id>" otherwise.
    ConnectorResult<core::SessionConversation> conversation(const core::SessionKey& key) const;

    // The index pass over every log, in the walk's order: each is read from where the last pass
    // ended (the whole file the first time it is seen), its appended entries merged into the
    // cache, its usage accounted, and "summary updated" (first sight) and "messages appended"
    // events sent. Blocking.
    void index_session_logs();
    void index_session_log(const std::filesystem::path& path);
    // The index pass, then the lookup under the "jsonl" key. Blocking.
    ConnectorResult<core::SessionConversation> read_local_conversation(const std::string& thread_id);

    orvane::async::BroadcastReceiver<CodexLocalSessionEvent> subscribe() const { return events_.subscribe(); }

private:
    std::filesystem::path root_;
    std::uint64_t message_limit_;
    core::SessionSource source_;
    mutable std::mutex mutex_;  // held only to copy into or out of the cache
    std::map<std::string, CodexThread> threads_;
    core::UsageCursorCache files_;
    std::shared_ptr<core::UsageStore> usage_;
    orvane::async::BroadcastSender<CodexLocalSessionEvent> events_{kLocalSessionEventCapacity};
};

}  // namespace quor::codex
