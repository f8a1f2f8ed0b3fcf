/*
 * Keeps a cache of Claude sessions by session id and answers listing and lookup from it. A refresh
 * reads the session files, joins them with their transcripts and, in history mode, also takes in
 * the transcripts under the projects folder. New transcript text is merged with the previous entry
 * into a new entry, which replaces the old one in the map. refresh_blocking holds refresh_mutex_
 * throughout, so one refresh at a time uses read_state_ and listing_; mutex_ guards the sessions_
 * map. Readers take shared handles and can go on reading an entry after it was replaced.
 */
#include "quor_agent_claude/repository.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include <sys/stat.h>

#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "quor_agent_claude/process.hpp"

namespace quor::claude {

namespace fs = std::filesystem;

namespace {

core::SessionMessage session_message_of(const ClaudeTranscriptMessage& message) {
    return core::SessionMessage{message.text, message.id, message.timestamp, static_cast<std::uint8_t>(message.role)};
}

// How many of `messages`, parsed from `text`, came from a last line that has no "\n" yet: the
// reader hands that line again, whole, once it is finished.
std::size_t unterminated_tail_messages(std::string_view text, std::string_view session_id,
                                       std::uint64_t line_count_before_tail) {
    // Text that is empty or ends in "\n" has no unfinished line. For "A\nB" the tail is "B", and
    // the caller passes 1 as its line number.
    if (text.empty() || text.back() == '\n') return 0;
    const std::size_t start = text.rfind('\n');
    const std::string_view tail = start == std::string_view::npos ? text : text.substr(start + 1);
    // The line number can change a made-up id but not whether the line yields a message, so the
    // answer does not depend on it.
    return parse_claude_transcript_line(session_id, line_count_before_tail, tail) ? 1 : 0;
}

std::optional<std::string> read_transcript_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

void keep_newest(std::vector<ClaudeTranscriptMessage>& messages, std::size_t kept) {
    // With 250 messages and kept = 200 the first 50 go. The size test comes first because end() -
    // kept would point before begin() on a shorter list.
    if (messages.size() > kept) messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kept));
}

// An entry's last activity: its transcript's modification time, else its newest message's time.
std::optional<std::int64_t> claude_last_activity(const ClaudeKeptMessages& messages, bool has_transcript,
                                                 std::optional<std::uint64_t> transcript_modified) {
    // A transcript whose time could not be read falls through to the newest message; an entry with
    // neither has no time at all.
    if (has_transcript && transcript_modified) return static_cast<std::int64_t>(*transcript_modified);
    if (!messages.empty()) return messages.back().timestamp;
    return std::nullopt;
}

}  // namespace

ClaudeProcessFilter claude_code_process_filter() {
    return [](const ClaudeSessionFile& file) { return is_claude_code_process(file.pid); };
}

core::SessionSource claude_jsonl_source() {
    return core::SessionSource{"jsonl", "Claude JSONL", core::AgentProvider::Kind::claude_code, 4};
}

// An empty filter is replaced by the default one, so process_filter_ can be called later without a
// test.
ClaudeSessionRepository::ClaudeSessionRepository(ClaudeRepositoryOptions options, ClaudeProcessFilter process_filter,
                                                 std::shared_ptr<core::UsageStore> usage)
    : options_(std::move(options)),
      descriptor_(claude_jsonl_source()),
      process_filter_(process_filter ? std::move(process_filter) : claude_code_process_filter()),
      usage_(std::move(usage)) {}

// Gives null when there is no home folder to look in. The true flag is include_history: a refresh
// then keeps records without testing their process and also takes in the transcripts.
std::shared_ptr<ClaudeSessionRepository> ClaudeSessionRepository::history(const std::optional<fs::path>& home,
                                                                          std::shared_ptr<core::UsageStore> usage,
                                                                          ClaudeProcessFilter filter) {
    auto sessions = claude_sessions_dir(home);
    if (!sessions) return nullptr;
    return std::make_shared<ClaudeSessionRepository>(
        ClaudeRepositoryOptions{*sessions, claude_projects_dir(home), true}, std::move(filter), std::move(usage));
}

// The same folders with include_history false: a refresh keeps just the records whose process
// passes the filter and drops the other entries.
std::shared_ptr<ClaudeSessionRepository> ClaudeSessionRepository::live(const std::optional<fs::path>& home,
                                                                       std::shared_ptr<core::UsageStore> usage,
                                                                       ClaudeProcessFilter filter) {
    auto sessions = claude_sessions_dir(home);
    if (!sessions) return nullptr;
    return std::make_shared<ClaudeSessionRepository>(
        ClaudeRepositoryOptions{*sessions, claude_projects_dir(home), false}, std::move(filter), std::move(usage));
}

// The handle is copied under the lock and read after it is released. It keeps the entry alive even
// if a refresh replaces it in the map, and the extra owner makes store_entry_keeping_file copy
// from the entry instead of moving out of it.
ClaudeSessionRepository::EntryHandle ClaudeSessionRepository::previous_entry(const std::string& session_id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return nullptr;
    return it->second;
}

std::optional<ClaudeSessionEntry> ClaudeSessionRepository::entry(const std::string& session_id) const {
    auto found = previous_entry(session_id);
    if (!found) return std::nullopt;
    return *found;
}

void ClaudeSessionRepository::store_entry(ClaudeSessionEntry entry) {
    // Copied out first, since the next statement moves the entry that holds the id.
    std::string id = entry.session_file.session_id;
    // Made as a changeable object, so that store_entry_keeping_file may move from it once it is
    // the cache's alone.
    EntryHandle handle = std::make_shared<ClaudeSessionEntry>(std::move(entry));
    std::lock_guard lock(mutex_);
    sessions_.insert_or_assign(std::move(id), std::move(handle));
}

// Stores an entry whose session_file was left blank and fills it from `previous`, which must not
// be null. `previous` comes by reference so that the call adds no owner of its own; a copy would
// make the count 3 and rule out the move below.
void ClaudeSessionRepository::store_entry_keeping_file(ClaudeSessionEntry entry, const EntryHandle& previous,
                                                       bool keeping_transcript_path) {
    auto handle = std::make_shared<ClaudeSessionEntry>(std::move(entry));
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(previous->session_file.session_id);
    if (it != sessions_.end() && it->second == previous && previous.use_count() == 2) {
        // Held only by the cache and by this refresh, and no one takes a handle without the
        // lock: the record (and the path) move to the new entry instead of being copied. Nothing
        // reads the old entry again; it goes when `previous` does.
        auto& replaced = const_cast<ClaudeSessionEntry&>(*previous);
        handle->session_file = std::move(replaced.session_file);
        if (keeping_transcript_path) handle->transcript_path = std::move(replaced.transcript_path);
        // The slot found above is reused because its key is still whole, while the old entry has
        // just lost its id. The assignment also gives up the cache's hold on the old entry.
        it->second = std::move(handle);
        return;
    }
    // Another owner may be reading the old entry, or the cache no longer holds it, so these fields
    // are copied and the old entry is left whole.
    handle->session_file = previous->session_file;
    if (keeping_transcript_path) handle->transcript_path = previous->transcript_path;
    std::string id = handle->session_file.session_id;
    sessions_.insert_or_assign(std::move(id), std::move(handle));
}

// Lists again only where a folder's modification time changed. Text added to a transcript does not
// change its folder's time, so this finds files that came or went, not new content;
// ingest_transcript looks into each file for that. projects_dir must be set. The result is
// listing_ itself, which the next call overwrites.
const std::vector<ClaudeSessionRepository::ListedFolder>& ClaudeSessionRepository::list_project_transcripts() {
    const fs::path& projects = *options_.projects_dir;
    // Stated before listing: a change made during the listing shows as a newer time next time.
    auto modified_ns = [](const fs::path& dir) -> std::optional<std::int64_t> {
        struct stat st {};
        // lstat does not follow links, so a link to a folder is not taken as a folder.
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        // Nanoseconds tell apart two changes within one second: 2 s and 5 ns gives 2000000005.
        return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    };
    const auto projects_time = modified_ns(projects);
    if (!projects_time) {
        // The kept times go together with the folders, so if the projects folder comes back
        // everything is listed anew.
        listing_ = {};
        return listing_.folders;
    }
    if (listing_.projects_modified_ns != projects_time) {
        listing_.projects_modified_ns = projects_time;
        std::vector<fs::path> dirs;
        std::error_code ec;
        for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
            // A separate error code: a failed type lookup passes over this one item, while an
            // error in `ec` ends the loop.
            std::error_code kind_ec;
            if (core::listed_entry_type(*it, kind_ec) == fs::file_type::directory) dirs.push_back(it->path());
        }
        // The merge below walks the old and the new list once, side by side, and needs both in the
        // same order.
        std::sort(dirs.begin(), dirs.end());
        // A folder listed before keeps its transcripts and their time; both lists are sorted.
        std::vector<ListedFolder> folders;
        folders.reserve(dirs.size());
        // Old folders a and c against new folders b and c: a is stepped over and so dropped, b
        // gets a blank record, and c is moved across with its transcripts.
        auto before = listing_.folders.begin();
        for (fs::path& dir : dirs) {
            while (before != listing_.folders.end() && before->dir < dir) ++before;
            if (before != listing_.folders.end() && before->dir == dir) {
                folders.push_back(std::move(*before));
                ++before;
            } else {
                // Without a time the folder differs from any time read below, so it is sure to be
                // listed.
                folders.push_back(ListedFolder{std::move(dir), std::nullopt, {}});
            }
        }
        listing_.folders = std::move(folders);
    }
    // Runs even when the projects folder has not changed, because a file added inside one of its
    // folders changes that folder's time alone.
    for (ListedFolder& folder : listing_.folders) {
        const auto dir_time = modified_ns(folder.dir);
        if (!dir_time) {
            // Clearing the time as well makes the folder be listed again should it return with its
            // old time.
            folder.modified_ns.reset();
            folder.transcripts.clear();
            continue;
        }
        if (folder.modified_ns == dir_time) continue;
        folder.modified_ns = dir_time;
        std::vector<fs::path> files;
        std::error_code ec;
        for (fs::directory_iterator it(folder.dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind_ec;
            if (core::listed_entry_type(*it, kind_ec) == fs::file_type::regular && core::is_jsonl_file(it->path())) {
                files.push_back(it->path());
            }
        }
        std::sort(files.begin(), files.end());
        folder.transcripts.clear();
        for (fs::path& file : files) {
            // Only a transcript directly inside a project folder, named by a session id, is read.
            if (!is_project_transcript_path(projects, file)) continue;
            // The stem becomes the session id: "ab12.jsonl" is session "ab12". It is taken before
            // `file` is moved.
            std::string stem = file.stem().string();
            if (stem.empty() || !orvane::utf8::is_valid(stem)) continue;
            folder.transcripts.push_back(ListedTranscript{std::move(file), std::move(stem)});
        }
    }
    return listing_.folders;
}

std::optional<ClaudeTranscriptUpdate> ClaudeSessionRepository::read_transcript_update(
    const fs::path& path, const ClaudeSessionFile& file, const ClaudeSessionEntry* previous) {
    std::optional<std::uint64_t> modified;
    bool nothing_new = false;
    return read_transcript_update(path, file, previous, modified, nothing_new);
}

// Reads what the transcript gained since read_state_ last saw it and works out the resulting
// messages, count and title. Gives nothing when the read gives nothing, or when no new text came
// and there is no previous entry. `previous` is left unchanged; the caller builds the new entry
// with assemble_entry.
std::optional<ClaudeTranscriptUpdate> ClaudeSessionRepository::read_transcript_update(
    const fs::path& path, const ClaudeSessionFile& file, const ClaudeSessionEntry* previous,
    std::optional<std::uint64_t>& modified_unix_seconds, bool& nothing_new) {
    // The usage reader reads each complete line into the members both readers use (no value
    // tree); the messages are taken from those as they come, so a line is read once and nothing
    // read outlives its line. Every line it hands over passes this reader's own checks.
    static_assert(core::kMaxUsageLineBytes <= kMaxClaudeLineBytes);
    static_assert(core::kMaxUsageJsonDepth <= static_cast<std::size_t>(kMaxClaudeJsonDepth));
    std::vector<ClaudeParsedLine> parsed;
    // The offset ties a reading to its line in the chunk's text; parse_claude_transcript matches
    // on it.
    const core::ClaudeLineVisitor keep_parsed = [&parsed](std::size_t offset, core::ClaudeLineFields& line) {
        parsed.push_back(claude_parsed_line(offset, line));
    };
    auto chunk =
        core::read_session_log_increment(core::AgentProvider::Kind::claude_code, path, read_state_, usage_.get(),
                                         previous == nullptr, keep_parsed, &modified_unix_seconds);
    // Nothing read, or nothing past the last complete line: what stands is `previous`'s.
    nothing_new = !chunk || (chunk->bytes.empty() && !chunk->from_start);
    if (!chunk) return std::nullopt;
    // Empty bytes with from_start set do not end here: the transcript was read from its start and
    // held nothing, so the old messages must go.
    if (chunk->bytes.empty() && !chunk->from_start) {
        if (!previous) return std::nullopt;
        // tail_messages is carried over because the unfinished line is still to come again, whole.
        return ClaudeTranscriptUpdate{previous->messages, previous->message_count, previous->tail_messages,
                                      previous->title, false};
    }
    // Each line is checked for UTF-8 where it is read (the usage reader, the line reader, the
    // title search): a line that is not UTF-8 gives nothing, and the lines around it still count.
    // (The read has already moved the cursor past all of them, so refusing the whole text here
    // would lose its good lines for good; an unfinished last line cut inside a character did so
    // to a whole transcript read from its start.)
    const std::string_view text = chunk->bytes;
    ClaudeTranscriptUpdate update;
    if (chunk->from_start || !previous) {
        update.from_start = true;
        auto messages = parse_claude_transcript(text, file.session_id, 0, parsed);
        // Counted before keep_newest: 250 parsed with 200 kept gives message_count 250, and
        // get_session sees from the difference that older messages were let go.
        update.message_count = messages.size();
        const std::uint64_t complete_lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
        update.tail_messages = unterminated_tail_messages(text, file.session_id, complete_lines);
        // Resolved before keep_newest, since the first prompt is among the oldest messages and may
        // be dropped there.
        update.title =
            resolve_claude_session_title(text, messages, file.session_id, previous ? previous->title : ClaudeTitle{});
        keep_newest(messages, options_.kept_messages);
        update.messages = ClaudeKeptMessages(std::move(messages));
    } else {
        // Numbered from the chunk's first line rather than from 0, because made-up ids are hashed
        // from the line number.
        auto appended = parse_claude_transcript(text, file.session_id, chunk->first_line, parsed);
        update.title = resolve_claude_session_title_appended(text, appended, file.session_id, previous->title);
        // The line that had no "\n" before comes again, finished: its earlier reading goes.
        const std::size_t stale = std::min(previous->tail_messages, previous->messages.size());
        // With a count of 250, one stale message and two appended, the result is 250 - 1 + 2 =
        // 251. The min keeps the unsigned subtraction from wrapping below 0.
        update.message_count = previous->message_count - std::min<std::uint64_t>(stale, previous->message_count);
        update.message_count += appended.size();
        update.messages = previous->messages.replaced_tail(stale, std::move(appended), options_.kept_messages);
        update.tail_messages = 0;
    }
    // The tail cannot be larger than what was kept: with kept_messages 0 there is no message left
    // for the next read to replace.
    update.tail_messages = std::min(update.tail_messages, update.messages.size());
    return update;
}

// Takes the messages and title from `update`, or from `previous` when there is no update; with
// neither, the entry has no messages. `transcript_to_come` is for a caller that lets
// store_entry_keeping_file fill in the path later: last_activity must still be worked out as for
// an entry with a transcript.
ClaudeSessionEntry ClaudeSessionRepository::assemble_entry(const ClaudeSessionEntry* previous,
                                                           std::optional<ClaudeTranscriptUpdate> update,
                                                           std::optional<fs::path> transcript,
                                                           std::optional<std::uint64_t> transcript_modified,
                                                           ClaudeSessionFile file, bool transcript_to_come) const {
    ClaudeSessionEntry entry;
    if (update) {
        entry.messages = std::move(update->messages);
        entry.message_count = update->message_count;
        entry.tail_messages = update->tail_messages;
        // A missing title falls back to the previous one, and a source of none does the same
        // below, so that title and source stay a pair.
        entry.title.title = update->title.title ? update->title.title : previous ? previous->title.title : std::nullopt;
        entry.title.source = update->title.source;
        if (entry.title.source == ClaudeTitleSource::none && previous) entry.title.source = previous->title.source;
    } else if (previous) {
        entry.messages = previous->messages;
        entry.message_count = previous->message_count;
        entry.tail_messages = previous->tail_messages;
        entry.title = previous->title;
    }
    // Comes after the messages are in place, since the newest one gives the time when the
    // transcript's is unknown.
    entry.last_activity =
        claude_last_activity(entry.messages, transcript_to_come || transcript.has_value(), transcript_modified);
    entry.transcript_path = std::move(transcript);
    entry.session_file = std::move(file);
    return entry;
}

// Paths compare by component, so "a//b" equals "a/b" though their texts differ. No kept path
// equals nothing.
bool ClaudeSessionRepository::same_path(const std::optional<fs::path>& kept, const fs::path& path) {
    // The same text is the same path; other texts are compared as paths are.
    return kept && (kept->native() == path.native() || *kept == path);
}

// Whether building the entry again would give what `previous` already holds. Messages are not
// compared, so the answer counts only when the caller knows that nothing new was read. A null
// `record` means the old record is kept and needs no test.
bool ClaudeSessionRepository::entry_stands(const ClaudeSessionEntry& previous,
                                           const std::optional<fs::path>& transcript,
                                           std::optional<std::uint64_t> transcript_modified,
                                           const ClaudeSessionFile* record) {
    const bool same_transcript =
        transcript ? same_path(previous.transcript_path, *transcript) : !previous.transcript_path.has_value();
    return same_transcript &&
           previous.last_activity ==
               claude_last_activity(previous.messages, transcript.has_value(), transcript_modified) &&
           (!record || previous.session_file == *record);
}

// Takes in one session file: reads its transcript, if its cwd leads to one, and stores the merged
// entry. The record given here replaces the previous one, including one that ingest_transcript
// derived from a transcript.
void ClaudeSessionRepository::upsert_running(const ClaudeSessionFile& record) {
    auto previous = previous_entry(record.session_id);
    std::optional<fs::path> transcript;
    std::optional<ClaudeTranscriptUpdate> update;
    std::optional<std::uint64_t> modified;
    bool nothing_new = true;  // without a transcript nothing is read
    // The id and the folder come from the agent's own files: only a transcript where the listing
    // would find it is opened, never one that an id with "../" points elsewhere.
    if (record.cwd && options_.projects_dir) {
        transcript = claude_project_transcript(*options_.projects_dir, *record.cwd, record.session_id);
        if (transcript) update = read_transcript_update(*transcript, record, previous.get(), modified, nothing_new);
    }
    // Nothing would change, so the stored entry stays and no new one is built.
    if (previous && nothing_new && entry_stands(*previous, transcript, modified, &record)) return;
    store_entry(assemble_entry(previous.get(), std::move(update), std::move(transcript), modified, record));
}

void ClaudeSessionRepository::ingest_transcripts() {
    // The loop runs over listing_ itself, so ingest_transcript must not list the folders again.
    for (const ListedFolder& folder : list_project_transcripts()) {
        for (const ListedTranscript& listed : folder.transcripts) ingest_transcript(listed.path, listed.session_id);
    }
}

void ClaudeSessionRepository::ingest_transcript(const fs::path& file, const std::string& stem) {
    auto previous = previous_entry(stem);
    // The record is read from the transcript's head only when the transcript is new to this
    // entry or was read again from its start; otherwise the one derived before stands.
    ClaudeSessionFile stand_in;
    // The id alone is enough for the read: it goes into made-up message ids and is matched against
    // title lines.
    stand_in.session_id = stem;
    std::optional<std::uint64_t> modified;
    bool nothing_new = false;
    auto update = read_transcript_update(file, stand_in, previous.get(), modified, nothing_new);
    const bool same_transcript = previous && same_path(previous->transcript_path, file);
    // A kind other than "history", or none, is taken to mean that the record came from a session
    // file; it then stands even after a read from the start. Either half of the test implies that
    // `previous` is set.
    if ((previous && previous->session_file.kind != "history") ||
        (same_transcript && !(update && update->from_start))) {
        // The record derived before stands; with nothing new read, so may the whole entry.
        if (nothing_new && entry_stands(*previous, file, modified, nullptr)) return;
        if (same_transcript && previous->transcript_path->native() == file.native()) {
            // The transcript's path is the previous entry's, the same text: taken with its record.
            auto entry = assemble_entry(previous.get(), std::move(update), std::nullopt, modified, {}, true);
            // `entry` was built without a path; the true flag makes this call supply it from
            // `previous`.
            store_entry_keeping_file(std::move(entry), previous, true);
            return;
        }
        // The path differs in its text or names another file, so the path just read is stored and
        // the record alone is kept.
        store_entry_keeping_file(assemble_entry(previous.get(), std::move(update), file, modified, {}), previous);
        return;
    }
    std::optional<ClaudeSessionFile> record = claude_session_file_from_transcript(file);
    // No record could be made from the transcript: nothing is stored, and a previous entry stays
    // as it was.
    if (!record) return;
    store_entry(assemble_entry(previous.get(), std::move(update), file, modified, std::move(*record)));
}

void ClaudeSessionRepository::refresh_blocking() {
    // Taken before mutex_, which is then locked only for short work on the map, so readers do not
    // wait while files are read.
    std::lock_guard refresh(refresh_mutex_);
    std::unordered_map<std::string, ClaudeSessionFile> running;
    for (ClaudeSessionFile& file : read_claude_session_files(options_.sessions_dir)) {
        std::string id = file.session_id;
        // If two files carry the same id, the one listed later wins.
        running.insert_or_assign(std::move(id), std::move(file));
    }
    std::unordered_set<std::string> seen;
    for (auto& [id, record] : running) {
        // In live mode a record that fails the filter stays out of `seen` too, which removes its
        // old entry below.
        if (!options_.include_history && !process_filter_(record)) continue;
        seen.insert(id);
        upsert_running(record);
    }
    // In history mode nothing is removed, so an entry stays after its files are gone.
    if (!options_.include_history) {
        std::lock_guard lock(mutex_);
        std::erase_if(sessions_, [&seen](const auto& item) { return !seen.contains(item.first); });
    }
    // Comes after the session files, so that a transcript finds the entry made from its session
    // file and keeps that record.
    if (options_.include_history && options_.projects_dir) ingest_transcripts();
}

asio::awaitable<void> ClaudeSessionRepository::refresh(orvane::Runtime& runtime) {
    // The job holds a bare `this`, so the repository must live until the job is done.
    auto job = [this] { refresh_blocking(); };
    co_await runtime.spawn_blocking(std::move(job));
}

// message_count covers the messages let go as well as those kept; the preview is the newest
// message's text.
core::SessionSummary ClaudeSessionRepository::summarize(const ClaudeSessionEntry& entry) const {
    core::SessionSummary summary;
    summary.message_count = entry.message_count;
    summary.updated_at = entry.last_activity;
    summary.key = core::SessionKey{descriptor_.kind, entry.session_file.session_id, descriptor_.provider};
    summary.source = descriptor_;
    for (const ClaudeSessionAlias& alias : claude_session_aliases(entry.session_file)) {
        summary.aliases.push_back(core::SessionAlias{static_cast<std::uint8_t>(alias.kind), alias.value});
    }
    summary.title = entry.title.title;
    summary.working_dir = entry.session_file.cwd;
    if (!entry.messages.empty()) summary.preview = entry.messages.back().text;
    const ClaudeSessionOrigin origin = claude_session_origin(entry.session_file);
    if (origin.kind == ClaudeSessionOrigin::Kind::cli) summary.client_surface = 0;
    if (origin.kind == ClaudeSessionOrigin::Kind::desktop) summary.client_surface = 1;
    // A history or custom origin has no client_surface, and client_kind then keeps its initial
    // value.
    if (summary.client_surface) summary.client_kind = *summary.client_surface;
    summary.origin = std::string(origin.text());
    summary.provider = descriptor_.provider;
    // pid 0 stands for no process, so the field stays unset.
    if (entry.session_file.pid != 0) summary.local_process_id = entry.session_file.pid;
    return summary;
}

ClaudeResult<std::vector<core::SessionSummary>> ClaudeSessionRepository::list_sessions(
    const core::SessionQuery& query) const {
    // Filled side by side with `summaries`: files[i] is the record behind summaries[i], which the
    // process test needs once the lock is gone.
    std::vector<ClaudeSessionFile> files;
    std::vector<core::SessionSummary> summaries;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : sessions_) {
            core::SessionSummary summary = summarize(*entry);
            if (!core::session_query_matches(query, summary.key)) continue;
            summaries.push_back(std::move(summary));
            files.push_back(entry->session_file);
        }
    }
    // The process test reads /proc: outside the lock.
    if (query.local) {
        std::vector<core::SessionSummary> running;
        for (std::size_t i = 0; i < summaries.size(); ++i) {
            if (process_filter_(files[i])) running.push_back(std::move(summaries[i]));
        }
        summaries = std::move(running);
    }
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const core::SessionSummary& a, const core::SessionSummary& b) {
                         // Newest first, undated last: times 30, none, 50 come out as 50, 30,
                         // none. Equal times keep the order in which they were gathered.
                         if (a.updated_at && b.updated_at) return *a.updated_at > *b.updated_at;
                         return a.updated_at.has_value() && !b.updated_at.has_value();
                     });
    return summaries;
}

// Answers from the cache, but reads the transcript again when older messages were let go. The
// handle keeps the entry usable during that read without holding the lock.
ClaudeResult<core::SessionConversation> ClaudeSessionRepository::get_session(const core::SessionKey& key) const {
    auto not_found = [&key] {
        return std::unexpected(core::ConnectorError(core::ConnectorError::Kind::session_not_found, key.session_id));
    };
    // A key of another provider or source is not found, even if its id is known here.
    if (!(key.provider == descriptor_.provider) || key.source_kind != descriptor_.kind) return not_found();
    auto entry = previous_entry(key.session_id);
    if (!entry) return not_found();
    core::SessionConversation conversation;
    conversation.key = key;
    conversation.updated_at = entry->last_activity;
    conversation.origin = 3;
    conversation.complete = true;
    if (entry->transcript_path)
        conversation.rollout_path = orvane::utf8::replace_invalid(entry->transcript_path->string());
    // With message_count 250 and 200 kept the file is read; with equal numbers the kept messages
    // are complete.
    if (entry->message_count > entry->messages.size() && entry->transcript_path) {
        // Older messages were let go: the transcript holds them all.
        if (auto bytes = read_transcript_text(*entry->transcript_path); bytes && orvane::utf8::is_valid(*bytes)) {
            const auto messages = parse_claude_transcript(*bytes, key.session_id, 0);
            conversation.messages.reserve(messages.size());
            for (const ClaudeTranscriptMessage& message : messages)
                conversation.messages.push_back(session_message_of(message));
            return conversation;
        }
    }
    // A transcript that cannot be opened or is not UTF-8 also ends here, giving the kept messages
    // instead of an error.
    conversation.messages.reserve(entry->messages.size());
    entry->messages.for_each([&conversation](const ClaudeTranscriptMessage& message) {
        conversation.messages.push_back(session_message_of(message));
    });
    return conversation;
}

asio::awaitable<ClaudeResult<core::SessionConversation>> ClaudeSessionRepository::get_session(
    orvane::Runtime& runtime, core::SessionKey key) const {
    // The job owns the key, so it does not depend on the coroutine's parameter.
    auto job = [this, key = std::move(key)] { return get_session(key); };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

}  // namespace quor::claude
