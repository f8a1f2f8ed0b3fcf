#pragma once

// An in-memory index of the user's Claude Code sessions, built from the running-session files and
// the transcripts that Part of Claude Code's own files (transcript.hpp). Two instances serve the
// program for its whole run:
// - the history instance covers the running sessions and every transcript directly inside a
//   project folder, and never forgets a session;
// - the live instance covers only running sessions whose pid is a Claude Code process, and drops
//   a session at the next refresh once its file is gone or its process is no longer Claude.
//
// A refresh reads each transcript from where the previous one stopped (the whole file the first
// time), through the usage store's reader, which also accounts the token usage when a store is
// given. Only the newest messages of a session stay in memory; a conversation read takes the rest
// from the transcript on demand. File work is blocking: async callers use the `Runtime&` forms,
// which run on the blocking pool. The cache lock is held only to copy an entry in or out, never
// while a file is read; refreshes of one instance run one at a time.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quor_agent_claude/kept_messages.hpp"
#include "quor_agent_claude/transcript.hpp"
#include "quor_pallo_core/agent_types.hpp"
#include "quor_pallo_core/session_summary.hpp"
#include "quor_pallo_core/usage.hpp"

namespace orvane {
class Runtime;
}

namespace quor::claude {

namespace asio = boost::asio;

inline constexpr std::size_t kClaudeKeptMessages = 200;

template <class T>
using ClaudeResult = std::expected<T, core::ConnectorError>;

struct ClaudeRepositoryOptions {
    std::filesystem::path sessions_dir;
    std::optional<std::filesystem::path> projects_dir;
    bool include_history = false;
    std::size_t kept_messages = kClaudeKeptMessages;
};

struct ClaudeSessionEntry {
    std::optional<std::int64_t> last_activity;
    ClaudeSessionFile session_file;
    ClaudeKeptMessages messages;      // the newest `kept_messages`, in transcript order
    std::uint64_t message_count = 0;  // every message parsed so far
    std::size_t tail_messages = 0;    // of `messages`, those of a last line without "\n"
    std::optional<std::filesystem::path> transcript_path;
    ClaudeTitle title;
};

// The result of reading one transcript.
struct ClaudeTranscriptUpdate {
    ClaudeKeptMessages messages;  // all known after the read, newest kept only
    std::uint64_t message_count = 0;
    std::size_t tail_messages = 0;
    ClaudeTitle title;
    bool from_start = false;
};

// Whether a running-session record belongs to a running Claude Code process.
using ClaudeProcessFilter = std::function<bool(const ClaudeSessionFile&)>;
ClaudeProcessFilter claude_code_process_filter();

// Kind "jsonl", label "Claude JSONL", provider claude: the same kind as Codex's session logs.
core::SessionSource claude_jsonl_source();

class ClaudeSessionRepository {
public:
    ClaudeSessionRepository(ClaudeRepositoryOptions options, ClaudeProcessFilter process_filter,
                            std::shared_ptr<core::UsageStore> usage = nullptr);

    // Over "<home>/.claude"; none without a home.
    static std::shared_ptr<ClaudeSessionRepository> history(const std::optional<std::filesystem::path>& home,
                                                            std::shared_ptr<core::UsageStore> usage = nullptr,
                                                            ClaudeProcessFilter filter = {});
    static std::shared_ptr<ClaudeSessionRepository> live(const std::optional<std::filesystem::path>& home,
                                                         std::shared_ptr<core::UsageStore> usage = nullptr,
                                                         ClaudeProcessFilter filter = {});

    const ClaudeRepositoryOptions& options() const { return options_; }
    core::SessionSource descriptor() const { return descriptor_; }

    // Brings the cache up to date with the files; never fails. Blocking.
    void refresh_blocking();
    asio::awaitable<void> refresh(orvane::Runtime& runtime);

    // The cached sessions the query wants (`local`: only those whose process passes the filter),
    // latest activity first, those without any last. Never fails.
    ClaudeResult<std::vector<core::SessionSummary>> list_sessions(const core::SessionQuery& query) const;
    // One session's whole conversation: the cached messages, or, when older ones were let go, the
    // transcript read again. "session not found: <id>" for another source or provider, or an id
    // not cached. Blocking when it reads the transcript.
    ClaudeResult<core::SessionConversation> get_session(const core::SessionKey& key) const;
    asio::awaitable<ClaudeResult<core::SessionConversation>> get_session(orvane::Runtime& runtime,
                                                                         core::SessionKey key) const;

    // One transcript's new part against the previous entry; none when nothing could be read.
    std::optional<ClaudeTranscriptUpdate> read_transcript_update(const std::filesystem::path& path,
                                                                 const ClaudeSessionFile& file,
                                                                 const ClaudeSessionEntry* previous);

    std::optional<ClaudeSessionEntry> entry(const std::string& session_id) const;
    // The cached entry itself (not a copy), to tell whether a refresh replaced it.
    std::shared_ptr<const ClaudeSessionEntry> entry_handle_for_test(const std::string& session_id) const {
        return previous_entry(session_id);
    }

private:
    using EntryHandle = std::shared_ptr<const ClaudeSessionEntry>;
    // The transcripts directly inside the project folders; a folder is listed again only when its
    // modification time changed (a transcript added, renamed or removed), so a refresh that finds
    // only appended lines costs a stat per folder.
    // Kept from one refresh to the next and walked in place: a refresh that lists nothing again
    // copies no path.
    struct ListedTranscript {
        std::filesystem::path path;
        std::string session_id;  // the file's stem: not empty, UTF-8
    };
    struct ListedFolder {
        std::filesystem::path dir;
        std::optional<std::int64_t> modified_ns;    // none: not stated yet, or it could not be
        std::vector<ListedTranscript> transcripts;  // sorted by path
    };
    struct TranscriptListing {
        std::optional<std::int64_t> projects_modified_ns;
        std::vector<ListedFolder> folders;  // sorted by folder
    };
    // The listing brought up to date; each folder's transcripts are those to read (a folder that
    // could not be stated this time has none).
    const std::vector<ListedFolder>& list_project_transcripts();

    // The same, also giving the transcript's modification time as the read stated it, and whether
    // nothing new was read: the update, if any, then only carries `previous`'s messages and title.
    std::optional<ClaudeTranscriptUpdate> read_transcript_update(const std::filesystem::path& path,
                                                                 const ClaudeSessionFile& file,
                                                                 const ClaudeSessionEntry* previous,
                                                                 std::optional<std::uint64_t>& modified_unix_seconds,
                                                                 bool& nothing_new);
    // Whether the entry assembled from `previous` with nothing new read would be `previous` again:
    // the same transcript, the same activity time, and the same record when one is given. A
    // refresh then keeps the cached entry as it is, without building or storing another.
    static bool entry_stands(const ClaudeSessionEntry& previous, const std::optional<std::filesystem::path>& transcript,
                             std::optional<std::uint64_t> transcript_modified, const ClaudeSessionFile* record);
    static bool same_path(const std::optional<std::filesystem::path>& kept, const std::filesystem::path& path);
    EntryHandle previous_entry(const std::string& session_id) const;
    void store_entry(ClaudeSessionEntry entry);
    // Stores `entry` with the record of `previous`, the entry it replaces, and also its
    // transcript's path when `keeping_transcript_path`.
    void store_entry_keeping_file(ClaudeSessionEntry entry, const EntryHandle& previous,
                                  bool keeping_transcript_path = false);
    // `transcript_to_come`: the entry has a transcript whose path is set later (the previous
    // entry's, see store_entry_keeping_file), though `transcript` is none here.
    ClaudeSessionEntry assemble_entry(const ClaudeSessionEntry* previous, std::optional<ClaudeTranscriptUpdate> update,
                                      std::optional<std::filesystem::path> transcript,
                                      std::optional<std::uint64_t> transcript_modified, ClaudeSessionFile file,
                                      bool transcript_to_come = false) const;
    void upsert_running(const ClaudeSessionFile& record);
    void ingest_transcripts();
    void ingest_transcript(const std::filesystem::path& file, const std::string& session_id);
    core::SessionSummary summarize(const ClaudeSessionEntry& entry) const;

    ClaudeRepositoryOptions options_;
    core::SessionSource descriptor_;
    ClaudeProcessFilter process_filter_;
    std::shared_ptr<core::UsageStore> usage_;
    mutable std::mutex mutex_;  // held only to copy an entry in or out
    std::unordered_map<std::string, EntryHandle> sessions_;
    std::mutex refresh_mutex_;  // one refresh at a time: they share the read state and the listing
    core::UsageCursorCache read_state_;
    TranscriptListing listing_;
};

}  // namespace quor::claude
