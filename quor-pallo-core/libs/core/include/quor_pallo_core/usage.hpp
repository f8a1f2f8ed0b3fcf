#pragma once

// Token usage from the coding agents' session logs (Claude Code's transcripts, Codex's rollouts):
// the records one chunk of a JSON-lines log gives, the per-file cursor that lets a log be read
// incrementally, the store that keeps cursors and records, and the two readers that advance a
// cursor: the increment reader of the session repositories and the scan of the usage roots.
//
// Logs grow while the agents run, so only bytes after a cursor are read, in chunks of at most
// 1 MiB; a line longer than 1 MiB or nested deeper than 128 is consumed but gives nothing. The
// scan of the usage roots never follows a link; the collection of a folder's logs follows links
// but lists each folder once, so a link loop costs nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <map>

#include <nlohmann/json_fwd.hpp>

#include "quor_pallo_core/agent.hpp"
#include "quor_pallo_core/hook_channel.hpp"

namespace quor::core {

inline constexpr std::size_t kMaxUsageLineBytes = 1u << 20;
inline constexpr std::size_t kMaxUsageJsonDepth = 128;
inline constexpr std::size_t kUsageReadChunkBytes = 1u << 20;

struct UsageRecord {
    std::optional<std::uint64_t> source_offset;  // where the line starts; a totals record: where its chunk ends
    std::string id;                              // the line's own id (Claude), else "usage-<16 hex>"
    std::optional<std::string> session_id;
    std::optional<std::string> cwd;
    std::optional<std::string> project;
    std::optional<std::string> model;
    std::optional<std::string> timestamp;
    std::string source_path;
    AgentProvider provider;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cache_creation_input_tokens = 0;
    std::uint64_t cache_read_input_tokens = 0;
    std::uint64_t reasoning_tokens = 0;
    std::uint64_t total_tokens = 0;
};

struct UsageTotals {
    std::uint64_t input = 0, output = 0, cache_creation = 0, cache_read = 0, reasoning = 0;
};

struct UsageFileCursor {
    std::string path;
    AgentProvider provider;
    bool restart = false;
    std::optional<std::string> session_id, cwd, project, model;
    std::uint64_t file_size = 0;
    std::uint64_t modified_unix_ms = 0;
    std::uint64_t offset = 0;  // just after a line feed, or 0
    std::uint64_t lines = 0;
    UsageTotals codex_totals;
    std::uint32_t format_version = 2;

    static UsageFileCursor fresh(AgentProvider provider, std::string path);
};

struct ParsedUsage {
    std::vector<UsageRecord> records;
    std::uint64_t offset = 0;  // just after the last complete line
    std::uint64_t lines = 0;   // complete lines consumed
};

// Handed each line the usage reader parsed, with the offset of the line's start in the text it
// was given; the value is the line's once its usage is taken, and the callee may move from it.
// Only lines of at most kMaxUsageLineBytes that are valid UTF-8, not blank once trimmed of white
// space and nested at most kMaxUsageJsonDepth deep reach it, parsed as `parse_tree` parses.
using UsageLineVisitor = std::function<void(std::size_t offset, nlohmann::json& value)>;

// The members of a Claude Code transcript line that the usage reader and the transcript reader
// use, read from the line's text without building a value tree. A member repeated in one object
// counts as its last occurrence, as in a parsed value: a repeated object member replaces the
// earlier object whole.
struct ClaudeLineScalar {
    // `other`: present with a value of another kind (null, a fraction, an object, an array).
    enum class Kind : std::uint8_t { absent, other, boolean, signed_number, unsigned_number, text };
    Kind kind = Kind::absent;
    bool flag = false;
    std::int64_t signed_value = 0;  // a negative whole number (or "-0")
    std::uint64_t unsigned_value = 0;
    std::string text;

    bool present() const { return kind != Kind::absent; }
    bool is_text() const { return kind == Kind::text; }
    bool is_nonempty_text() const { return kind == Kind::text && !text.empty(); }
    bool operator==(const ClaudeLineScalar&) const = default;
};
struct ClaudeLineUsage {
    bool object = false;
    ClaudeLineScalar input_tokens, output_tokens, cache_creation_input_tokens, cache_creation_tokens,
        cacheCreationInputTokens, cache_read_input_tokens, cache_read_tokens, cacheReadInputTokens, reasoning_tokens;
    bool operator==(const ClaudeLineUsage&) const = default;
};
struct ClaudeLineFields {
    bool object = false;  // the line is an object; nothing else is set otherwise
    ClaudeLineScalar session_id, sessionId, thread_id, threadId, id, model, cwd, project_path, timestamp, created_at,
        createdAt, uuid, type, isMeta;
    ClaudeLineUsage usage;
    struct Message {
        bool object = false;
        ClaudeLineScalar model, id;
        ClaudeLineUsage usage;
        // "content": a text (in `content_text`), an array (its "text" blocks' texts joined in
        // `content_text`, `content_blocks` when there was at least one), or another value.
        enum class Content : std::uint8_t { absent, other, text, array };
        Content content = Content::absent;
        std::string content_text;
        bool content_blocks = false;
        bool operator==(const Message&) const = default;
    } message;
    struct Nested {  // "turn_context" / "thread" / "turn": only their "model" or "id"
        bool object = false;
        ClaudeLineScalar value;
        bool operator==(const Nested&) const = default;
    };
    struct Payload {
        bool object = false;
        ClaudeLineScalar id, model, cwd;
        Nested turn_context;
        bool operator==(const Payload&) const = default;
    } payload;
    struct Params {
        bool object = false;
        ClaudeLineScalar threadId, model, cwd;
        Nested thread, turn;
        bool operator==(const Params&) const = default;
    } params;
    bool operator==(const ClaudeLineFields&) const = default;
};
// Reads `line` (one JSON value, as `parse_tree` accepts it) into `fields`, which it resets; false
// when the text is malformed or nests deeper than `max_depth`. Plain lines are read by a scanner of
// this library, the others by nlohmann's event parser; both give the same members.
bool read_claude_line_fields(std::string_view line, ClaudeLineFields& fields, std::size_t max_depth);
// The two halves of that reading. The scanner alone: none when it leaves the line to nlohmann.
std::optional<bool> scan_claude_line_fields(std::string_view line, ClaudeLineFields& fields, std::size_t max_depth);
// nlohmann's event parser alone, for every line: what the scanner is held to.
bool read_claude_line_fields_by_library_events(std::string_view line, ClaudeLineFields& fields, std::size_t max_depth);

// Handed each line the usage reader read (the same lines as a UsageLineVisitor), with the members
// the transcript reader uses; the callee may move from them. Claude Code's lines only: for
// another provider the reader hands nothing.
using ClaudeLineVisitor = std::function<void(std::size_t offset, ClaudeLineFields& fields)>;

// The records of the complete lines of `text`, which starts at `base_offset` of the file. Each line
// is handed to `visit_value` as its value tree, or, given `visit_fields` instead, each Claude Code
// line read into its members only (no value tree). Without `records_wanted` no record is made (a
// reader with no store to keep them).
ParsedUsage parse_usage_lines(const AgentProvider& provider, const std::filesystem::path& path, std::string_view text,
                              std::uint64_t base_offset, UsageFileCursor& cursor,
                              const UsageLineVisitor& visit_value = {}, const ClaudeLineVisitor& visit_fields = {},
                              bool records_wanted = true);

// "usage-" and the zero-key SipHash-1-3 of: the provider's ordinal (u64 little-endian; a custom
// provider's name and 0xFF follow), the path's components without separators followed by their
// byte count (u64 LE), the offset (u64 LE), then the session id and the time, each as 0 (u64 LE)
// when absent or 1 (u64 LE), its bytes and 0xFF.
std::string usage_record_id(const AgentProvider& provider, const std::filesystem::path& path, std::uint64_t offset,
                            const std::optional<std::string>& session_id, const std::optional<std::string>& time);
// The file name without its last extension, when not empty.
std::optional<std::string> log_file_session_id(const std::filesystem::path& path);

class UsageStore {
public:
    virtual ~UsageStore() = default;
    virtual std::optional<UsageFileCursor> cursor(const AgentProvider& provider, const std::string& path) = 0;
    virtual void save_cursor(UsageFileCursor cursor) = 0;
    virtual void append(std::vector<UsageRecord> records) = 0;
    virtual std::vector<UsageRecord> records_for_session(const AgentProvider& provider,
                                                         const std::string& session_id) = 0;
    // Removes records whose integer time is before `cutoff` (Unix seconds; above 10^10 read as ms).
    virtual std::size_t prune(std::int64_t cutoff) = 0;
};

// The one implementation, in memory; thread-safe.
class InMemoryUsageStore final : public UsageStore {
public:
    std::optional<UsageFileCursor> cursor(const AgentProvider& provider, const std::string& path) override;
    void save_cursor(UsageFileCursor cursor) override;
    void append(std::vector<UsageRecord> records) override;
    std::vector<UsageRecord> records_for_session(const AgentProvider& provider, const std::string& session_id) override;
    std::size_t prune(std::int64_t cutoff) override;
    std::vector<UsageRecord> all_records() const;

private:
    mutable std::mutex mutex_;
    std::vector<UsageRecord> records_;
    std::map<std::pair<std::string, std::string>, UsageFileCursor> cursors_;  // (provider, path)
};

// One folder whose logs the usage scan reads, and whose they are.
struct UsageRoot {
    std::filesystem::path path;
    AgentProvider provider;
    bool recursive = true;
};

// Under the home folder, in this order: ".config/claude/projects" and ".claude/projects" (Claude
// Code), ".codex/sessions" and ".codex/archived_sessions" (Codex), each recursive. None without a
// home folder.
std::vector<UsageRoot> usage_store_path_candidates(const EnvLookup& env = {});

// Feeds every log under the roots that changed since its cursor in `store` into the store, one
// file at a time, roots in order: folders are descended (a recursive root's), links and other
// kinds of entry skipped. Blocking.
void scan_usage_roots(const std::vector<UsageRoot>& roots, UsageStore& store);
// One log: skipped when its size and modification time are its stored cursor's; otherwise read
// from the cursor (from the start when the file shrank below it), its records appended and the
// cursor saved. A file that cannot be stated, opened or read is skipped. Blocking.
void scan_usage_file(const AgentProvider& provider, const std::filesystem::path& path, UsageStore& store);

bool is_jsonl_file(const std::filesystem::path& path);
// The type of a listed entry itself (a link is a link, never its target), from the type the
// listing already gave where the file system gives one, so a folder's entries cost no stat each.
// `ec` is set when the entry had to be stated and that failed.
std::filesystem::file_type listed_entry_type(const std::filesystem::directory_entry& entry, std::error_code& ec);

// Descriptors of the logs read last, kept open so that a log read again (one that grows) is read
// without being opened again; at most kUsageOpenLogs, the one kept longest closed first. Each is
// kept with the device and inode it was opened on: it stands for its path only while the path
// still names that file.
inline constexpr std::size_t kUsageOpenLogs = 8;
class UsageOpenLogs {
public:
    UsageOpenLogs() = default;
    UsageOpenLogs(const UsageOpenLogs&) = delete;
    UsageOpenLogs& operator=(const UsageOpenLogs&) = delete;
    ~UsageOpenLogs();
    // The descriptor kept for `key`, handed over, when it was opened on (device, inode); -1 when
    // none is kept, and a kept one of another file is closed. A descriptor handed over keeps its
    // place until it is kept again (keep) or dropped (drop), and counts as none until then.
    int take(std::string_view key, std::uint64_t device, std::uint64_t inode);
    // Closes the descriptor kept for `key`, if any, and forgets its place.
    void drop(std::string_view key);
    // Keeps `fd` (now owned here) for `key`, as the one kept last.
    void keep(std::string_view key, int fd, std::uint64_t device, std::uint64_t inode);

private:
    struct Log {
        std::string key;
        int fd = -1;
        std::uint64_t device = 0, inode = 0;
    };
    std::vector<Log> logs_;  // the one kept longest first
};

// The session repositories' cursors, by path, and their logs kept open; both under `mutex`.
struct UsageCursorCache {
    std::mutex mutex;
    std::map<std::string, UsageFileCursor, std::less<>> cursors;
    UsageOpenLogs open_logs;
};

struct SessionLogIncrement {
    std::string bytes;  // the whole file when `from_start`, else the complete lines appended
    std::string path;
    std::uint64_t first_line = 0;  // complete lines before `bytes`
    bool from_start = false;
};

// The new part of a session log, accounting its usage into `store` when given. Blocking. `visit`
// sees the lines parsed for the usage, offsets counted in the increment's `bytes`, so a caller
// that reads the same lines need not parse them again. `modified_unix_seconds`, when given, is
// set to the file's modification time as this read stated it (none when the file could not be
// stated or its time is before 1970), whether or not anything new was read, so a caller that
// wants the time need not state the file again.
std::optional<SessionLogIncrement> read_session_log_increment(
    const AgentProvider& provider, const std::filesystem::path& path, UsageCursorCache& cache, UsageStore* store,
    bool from_start, const UsageLineVisitor& visit = {}, std::optional<std::uint64_t>* modified_unix_seconds = nullptr);
// The same, the lines handed as their members (see the ClaudeLineVisitor form of parse_usage_lines).
std::optional<SessionLogIncrement> read_session_log_increment(
    const AgentProvider& provider, const std::filesystem::path& path, UsageCursorCache& cache, UsageStore* store,
    bool from_start, const ClaudeLineVisitor& visit, std::optional<std::uint64_t>* modified_unix_seconds = nullptr);

}  // namespace quor::core
