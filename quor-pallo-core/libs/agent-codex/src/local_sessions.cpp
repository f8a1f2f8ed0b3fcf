/*
 * Finds Codex session logs on disk, turns them into threads and serves summaries and conversations
 * from a cache keyed by thread id. A refresh reads the newest logs, whole or as head and tail, and
 * then swaps in a new cache. Indexing walks the whole folder tree, asks for the bytes added to a
 * log since its last read and merges them into the cached thread. Lookups read the cache alone, so
 * a log has to be refreshed or indexed first. The cache is guarded by mutex_, the read cursors in
 * files_ by their own mutex, and events go out after the cache has changed.
 */
#include "quor_agent_codex/local_sessions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "quor_agent_codex/rollout.hpp"
#include "quor_agent_codex/thread_results.hpp"

namespace quor::codex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRepositoryLog = "quor_agent_codex::repository";

// Appends matching files in directory order, without sorting. The root is depth 0, so a cap of 4
// would read folders at depths 0 to 3 and log those at depth 4 without entering them.
void walk_jsonl_files(const fs::path& dir, int depth, std::vector<fs::path>& found) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        ORVANE_LOG_DEBUG(kRepositoryLog, "skipping unreadable session folder path={} error={}", dir.string(),
                         ec.message());
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::file_type type = core::listed_entry_type(*it, ec);
        // An entry whose type cannot be read is passed over, while a failed step of the iterator
        // above ends this folder and keeps what was found so far.
        if (ec) continue;
        if (type == fs::file_type::directory) {
            if (depth + 1 < kRolloutWalkDepth) {
                walk_jsonl_files(it->path(), depth + 1, found);
            } else {
                ORVANE_LOG_DEBUG(kRepositoryLog, "skipping session folder below the depth cap path={}",
                                 it->path().string());
            }
        } else if (type == fs::file_type::regular && it->path().extension() == ".jsonl" &&
                   it->path().filename() != ".jsonl") {
            found.push_back(it->path());
        } else if (type == fs::file_type::symlink) {
            // Links are logged and never followed, so the walk cannot loop or leave the root
            // through one.
            ORVANE_LOG_DEBUG(kRepositoryLog, "skipping linked session log path={}", it->path().string());
        }
    }
}

// Reads up to `count` bytes at `offset`.
std::optional<std::string> read_range(int fd, std::uint64_t offset, std::size_t count) {
    // The result may be shorter than count: reading stops at end of file and the buffer is cut to
    // what arrived. An interrupted read is retried at the same position, and any other error gives
    // none, even after some bytes were read.
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

// An empty variable counts as unset. CODEX_HOME names the Codex folder itself, whereas HOME still
// needs the .codex part added.
std::optional<fs::path> default_codex_sessions_root(const core::EnvLookup& env) {
    const core::EnvLookup lookup = env ? env : core::process_env();
    if (auto own = lookup("CODEX_HOME"); own && !own->empty()) return fs::path(*own) / "sessions";
    if (auto home = lookup("HOME"); home && !home->empty()) return fs::path(*home) / ".codex" / "sessions";
    return std::nullopt;
}

// Returns at most limit files, newest first. The whole tree is walked and sorted before the cut,
// because the directory order says nothing about age.
std::vector<fs::path> list_rollout_files(const fs::path& root, std::size_t limit) {
    std::vector<fs::path> files;
    walk_jsonl_files(root, 0, files);
    std::vector<std::pair<std::int64_t, fs::path>> timed;
    timed.reserve(files.size());
    for (fs::path& file : files) {
        struct stat st {};
        // A file that cannot be examined keeps time 0 and so sorts behind files with a later time
        // instead of being dropped.
        std::int64_t ns = 0;
        if (::stat(file.c_str(), &st) == 0) {
            ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        }
        timed.emplace_back(ns, std::move(file));
    }
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) {
        // Equal times fall back to path order, which keeps the result the same from run to run.
        if (a.first != b.first) return a.first > b.first;
        return a.second < b.second;
    });
    std::vector<fs::path> newest;
    for (std::size_t i = 0; i < timed.size() && i < limit; ++i) newest.push_back(std::move(timed[i].second));
    return newest;
}

// Takes the last 36 characters of a rollout name when they have the four hyphens of a UUID, and
// otherwise the whole stem. For "rollout-x-" followed by a UUID the stem has 46 bytes, so the tail
// starts at byte 10 and is the UUID alone. The hexadecimal digits themselves are not checked.
std::string rollout_file_session_id(const fs::path& path) {
    const std::string stem = path.stem().string();
    if (!path.has_stem() || !orvane::utf8::is_valid(stem)) return "unknown";
    if (stem.size() >= 36 && stem.starts_with("rollout-")) {
        const std::string_view tail = std::string_view(stem).substr(stem.size() - 36);
        // The tail is cut by byte count, so it could start inside a multi-byte character. A first
        // byte of the form 10xxxxxx shows that, and the whole stem is used instead.
        const bool boundary = (static_cast<unsigned char>(tail.front()) & 0xC0) != 0x80;
        if (boundary && std::count(tail.begin(), tail.end(), '-') == 4) return std::string(tail);
    }
    return stem;
}

// Times before 1970 give none, because the unsigned result cannot hold them.
std::optional<std::uint64_t> file_modified_unix_seconds(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// Joins an earlier and a later part of one log. The later part wins where it has a value, the id
// and the other fields not assigned here stay those of head, and messages are appended in log
// order without looking for duplicates.
CodexThread merge_rollout_halves(CodexThread head, CodexThread tail) {
    if (tail.cwd) head.cwd = std::move(tail.cwd);
    std::optional<std::string> meta_title;
    if (tail.metadata) {
        if (auto title = json_string(*tail.metadata, "title"); title && !orvane::utf8::is_blank(*title)) {
            meta_title = *title;
        }
    }
    // A title in the later metadata replaces the current one unless it is blank. The later part's
    // plain title only fills a gap, so it cannot displace a title that head already has.
    if (meta_title) {
        head.title = std::move(meta_title);
    } else if (!head.title) {
        head.title = std::move(tail.title);
    }
    if (tail.updated_at) head.updated_at = std::move(tail.updated_at);
    if (tail.preview) head.preview = std::move(tail.preview);
    // This has to come after the title was read from tail.metadata and before the helper check
    // below, which looks at the merged metadata.
    if (tail.metadata) head.metadata = std::move(tail.metadata);
    // Taken over without a condition, since the later part describes the more recent state.
    head.activity = tail.activity;
    // A part read without the log's first line cannot tell a helper's thread by itself.
    const bool helper = head.metadata && codex_session_is_helper(*head.metadata);
    for (CodexThreadMessage& entry : tail.messages) {
        if (helper && entry.kind == CodexThreadMessage::Kind::user) entry.kind = CodexThreadMessage::Kind::agent;
        head.messages.push_back(std::move(entry));
    }
    return head;
}

// Returns the first line and the last complete lines of a regular file owned by the effective
// user. Failure at any step gives none.
std::optional<OwnedRolloutLog> read_owned_rollout_log(const fs::path& path, std::size_t tail_limit,
                                                      std::size_t head_limit) {
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file check then
    // rejects. O_NOFOLLOW refuses a link only in the last part of the path, so the real location
    // is read from the descriptor further down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<OwnedRolloutLog> log;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        // Where the opened file really is: checked on it, a link swapped in after a check on the
        // path cannot lead elsewhere.
        std::error_code ec;
        const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // With a size of 1000 and a tail limit of 300 the tail starts at byte 700. A file within
        // the limit is read from byte 0.
        const std::uint64_t start = size > tail_limit ? size - tail_limit : 0;
        auto head = read_range(fd, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, head_limit)));
        auto bytes = read_range(fd, start, static_cast<std::size_t>(size - start));
        if (!ec && real.is_absolute() && head && bytes) {
            if (start > 0) {
                // A tail that starts past byte 0 may begin in the middle of a line, so everything
                // up to the first newline goes. Without a newline there is no complete line start
                // and nothing is kept.
                const std::size_t newline = bytes->find('\n');
                bytes->erase(0, newline == std::string::npos ? bytes->size() : newline + 1);
            }
            // Without a newline find returns the largest size value, so the minimum leaves the
            // head at its full length.
            head->resize(std::min(head->find('\n'), head->size()));
            log = OwnedRolloutLog{real, orvane::utf8::replace_invalid(*head), orvane::utf8::replace_invalid(*bytes)};
        }
    }
    ::close(fd);
    return log;
}

// Builds a thread from one log. Small files are read whole and must be valid UTF-8. Larger ones
// are read as two blocks, where invalid bytes are replaced because a cut can split a character.
std::optional<CodexThread> read_rollout_file(const fs::path& path) {
    const std::string fallback = rollout_file_session_id(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        ORVANE_LOG_DEBUG(kRepositoryLog, "skipping unreadable session log path={}", path.string());
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> head_text;
    std::optional<std::string> tail_text;
    if (::fstat(fd, &st) == 0) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size <= kRolloutWholeFileLimit) {
            head_text = read_range(fd, 0, static_cast<std::size_t>(size));
            if (head_text && !orvane::utf8::is_valid(*head_text)) {
                ORVANE_LOG_DEBUG(kRepositoryLog, "skipping session log that is not UTF-8 path={}", path.string());
                head_text.reset();
            }
            // An empty tail marks the whole-file case. Both texts must be set to pass the check
            // after the close, so leaving it unset would reject the file.
            if (head_text) tail_text.emplace();
        } else if (auto head = read_range(fd, 0, kRolloutHeadTailBytes)) {
            head_text = orvane::utf8::replace_invalid(*head);
            // The subtraction needs kRolloutWholeFileLimit to be no smaller than the block size
            // less one, or the offset would wrap.
            if (auto tail = read_range(fd, size - kRolloutHeadTailBytes, kRolloutHeadTailBytes)) {
                std::string_view rest = *tail;
                if (const std::size_t newline = rest.find('\n'); newline != std::string_view::npos) {
                    rest.remove_prefix(newline + 1);
                }
                tail_text = orvane::utf8::replace_invalid(rest);
            } else {
                head_text.reset();
            }
        }
    }
    ::close(fd);
    if (!head_text || !tail_text) return std::nullopt;
    auto head = codex_rollout_parse(*head_text, fallback, path, 0);
    std::optional<CodexThread> result;
    if (!tail_text->empty() && *tail_text == *head_text) {
        result = std::move(head);
    } else {
        // Passing the head's id as the fallback ties a tail without a session line of its own to
        // the same thread.
        auto tail = codex_rollout_parse(*tail_text, head ? head->id : fallback, path, 0);
        if (head && tail) {
            result = merge_rollout_halves(std::move(*head), std::move(*tail));
        } else if (head) {
            result = std::move(head);
        } else {
            result = std::move(tail);
        }
    }
    if (!result) {
        ORVANE_LOG_DEBUG(kRepositoryLog, "skipping session log without a session path={}", path.string());
        return std::nullopt;
    }
    // The file's modification time overrides the time found in the log, and the log's value
    // remains when the time cannot be read.
    if (auto seconds = file_modified_unix_seconds(path)) result->updated_at = std::to_string(*seconds);
    return result;
}

std::vector<CodexThread> scan_rollout_files(const fs::path& root) {
    std::vector<CodexThread> threads;
    for (const fs::path& file : list_rollout_files(root, kRolloutScanLimit)) {
        if (auto thread = read_rollout_file(file)) threads.push_back(std::move(*thread));
    }
    return threads;
}

core::SessionSource codex_local_source() {
    return core::SessionSource{"jsonl", "Codex JSONL", core::AgentProvider::Kind::codex, 4};
}

CodexLocalSessions::CodexLocalSessions(fs::path sessions_root, std::uint64_t message_limit,
                                       std::shared_ptr<core::UsageStore> usage)
    : root_(std::move(sessions_root)),
      message_limit_(message_limit),
      source_(codex_local_source()),
      usage_(std::move(usage)) {}

// Every log, not only the newest the listing shows: a conversation read of an older thread comes
// through here, and its log must be in the cache for the lookup that follows.
void CodexLocalSessions::index_session_logs() {
    std::vector<fs::path> files;
    walk_jsonl_files(root_, 0, files);
    for (const fs::path& file : files) index_session_log(file);
}

void CodexLocalSessions::index_session_log(const fs::path& path) {
    std::error_code ec;
    // Threads are matched by their stored path, so the same file has to arrive in one spelling. If
    // it cannot be resolved, the path is used as given.
    fs::path canonical = fs::canonical(path, ec);
    if (ec) canonical = path;
    std::string fallback = canonical.has_stem() ? canonical.stem().string() : "unknown";
    if (!orvane::utf8::is_valid(fallback)) fallback = "unknown";
    std::optional<std::string> cached_id;
    {
        std::lock_guard lock(mutex_);
        // The map is keyed by thread id, so finding the thread of a path takes a scan.
        for (const auto& [id, thread] : threads_) {
            if (thread.rollout_path && *thread.rollout_path == canonical) {
                cached_id = id;
                break;
            }
        }
    }
    bool has_state = false;
    {
        // The two mutexes are taken one after the other and never nested here, which leaves no
        // lock order to respect.
        std::lock_guard lock(files_.mutex);
        has_state = files_.cursors.contains(orvane::utf8::replace_invalid(canonical.string()));
    }
    // A log counts as new only when it has neither a read cursor nor a cached thread. This is also
    // what decides whether a summary event is sent below.
    const bool first_sight = !has_state && !cached_id;
    auto increment = core::read_session_log_increment(core::AgentProvider::Kind::codex, canonical, files_, usage_.get(),
                                                      first_sight);
    if (!increment) return;
    if (!orvane::utf8::is_valid(increment->bytes)) {
        ORVANE_LOG_DEBUG(kRepositoryLog, "skipping session log that is not UTF-8 path={}", canonical.string());
        return;
    }
    // An increment may lack the session line, so the cached id is passed as the fallback, together
    // with the line number at which these bytes begin.
    auto parsed = codex_rollout_parse(increment->bytes, cached_id.value_or(fallback), canonical, increment->first_line);
    if (!parsed) return;
    if (auto seconds = file_modified_unix_seconds(canonical)) parsed->updated_at = std::to_string(*seconds);
    core::SessionSummary summary;
    std::vector<core::SessionMessage> added;
    {
        std::lock_guard lock(mutex_);
        const std::string key = cached_id.value_or(parsed->id);
        std::optional<CodexThread> existing;
        if (auto it = threads_.find(key); it != threads_.end()) existing = it->second;
        CodexThread value;
        // Bytes read from the start describe the whole log, so they replace the cached thread, and
        // the old one serves only to find which messages are new. Later bytes hold new messages
        // alone and are merged onto the old thread.
        if (increment->from_start) {
            added = new_session_messages(existing, *parsed);
            value = std::move(*parsed);
        } else {
            added = codex_session_messages(*parsed, std::nullopt);
            value = existing ? merge_rollout_halves(std::move(*existing), std::move(*parsed)) : std::move(*parsed);
        }
        summary = codex_session_summary(source_, value, message_limit_);
        // The id is copied out first because value is moved in the same call.
        std::string id = value.id;
        threads_.insert_or_assign(std::move(id), std::move(value));
    }
    // Sent after the lock is released, so the cache is not blocked while events are delivered.
    if (first_sight) events_.send({CodexLocalSessionEvent::Kind::summary_updated, summary, {}, {}});
    if (!added.empty()) {
        events_.send({CodexLocalSessionEvent::Kind::messages_appended, std::move(summary), std::move(added),
                      orvane::utf8::replace_invalid(canonical.string())});
    }
}

// Brings the cache up to date before the lookup. This reads files on the calling thread.
ConnectorResult<core::SessionConversation> CodexLocalSessions::read_local_conversation(const std::string& thread_id) {
    index_session_logs();
    return conversation(core::SessionKey{source_.kind, thread_id, source_.provider});
}

// Replaces the cache with the newest logs alone, so threads outside that scan drop out of it.
std::vector<core::SessionSummary> CodexLocalSessions::refresh_blocking() {
    std::vector<CodexThread> scanned = scan_rollout_files(root_);
    std::map<std::string, CodexThread> fresh;
    std::vector<core::SessionSummary> summaries;
    summaries.reserve(scanned.size());
    for (CodexThread& thread : scanned) {
        // The summary has to be built before the thread is moved into the map.
        summaries.push_back(codex_session_summary(source_, thread, message_limit_));
        std::string id = thread.id;
        fresh.insert_or_assign(std::move(id), std::move(thread));
    }
    {
        std::lock_guard lock(mutex_);
        // After the swap fresh holds the old threads, which are then destroyed outside the lock.
        threads_.swap(fresh);
    }
    for (const core::SessionSummary& summary : summaries) {
        events_.send({CodexLocalSessionEvent::Kind::summary_updated, summary, {}, {}});
    }
    return summaries;
}

asio::awaitable<void> CodexLocalSessions::refresh(orvane::Runtime& runtime) {
    try {
        // The job keeps a bare pointer to this object, which must therefore live until the job has
        // finished.
        auto job = [this] { return refresh_blocking(); };
        co_await runtime.spawn_blocking(std::move(job));
    } catch (const std::exception& e) {
        // A failed refresh is logged and not passed on, so callers cannot tell it from a
        // successful one.
        ORVANE_LOG_WARN(kRepositoryLog, "codex local summary refresh task failed: {}", e.what());
    }
}

std::vector<core::SessionSummary> CodexLocalSessions::summaries(const core::SessionQuery& query) const {
    // A query with local set gets nothing from this source.
    if (query.local) return {};
    std::vector<core::SessionSummary> kept;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, thread] : threads_) {
            core::SessionSummary summary = codex_session_summary(source_, thread, message_limit_);
            if (core::session_query_matches(query, summary.key)) kept.push_back(std::move(summary));
        }
    }
    sort_summaries_newest_first(kept);
    return kept;
}

ConnectorResult<core::SessionConversation> CodexLocalSessions::conversation(const core::SessionKey& key) const {
    const core::ConnectorError not_found(core::ConnectorError::Kind::session_not_found, key.session_id);
    // A key of another provider or source kind gets the same error as an unknown id.
    if (!(key.provider == source_.provider) || key.source_kind != source_.kind) return std::unexpected(not_found);
    // The lock is held until the return, because the iterator points into the map while the
    // conversation is built.
    std::lock_guard lock(mutex_);
    auto it = threads_.find(key.session_id);
    if (it == threads_.end()) return std::unexpected(not_found);
    core::SessionConversation conversation;
    conversation.message_limit = message_limit_;
    conversation.updated_at = parse_session_timestamp(it->second.updated_at);
    conversation.key = key;
    conversation.messages = codex_session_messages(it->second, message_limit_);
    if (it->second.rollout_path)
        conversation.rollout_path = orvane::utf8::replace_invalid(it->second.rollout_path->string());
    conversation.origin = 3;
    conversation.complete = false;
    return conversation;
}

}  // namespace quor::codex
