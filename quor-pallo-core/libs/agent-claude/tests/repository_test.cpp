/*
 * Runs ClaudeSessionRepository against a temporary home folder filled with running-session files
 * and JSONL transcripts, and checks what its listings, entries and conversations hold. The helpers
 * write files in the agent's layout; a test then changes files or the set of live pids, calls
 * refresh_blocking and looks again, because the repository takes in file changes at a refresh. Two
 * kinds of instance are compared: history keeps what it has once seen, while live drops a session
 * when its file or process goes. Later tests cover incremental reading, the reuse of cached
 * entries and the limit on messages held in memory.
 */
#include "quor_agent_claude/repository.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace quor::claude {
namespace {

namespace fs = std::filesystem;
using orvane::platform::fakes::TempDir;

// Replaces the whole file and creates missing folders. The stream is a temporary, so it is closed,
// and its bytes written out, before the function returns and a refresh can look. Binary mode keeps
// "\r\n" and odd bytes as given.
void put_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Leaves the earlier bytes in place, so a refresh sees a file that grew. Unlike put_file it
// creates no folders, so the parent has to exist already.
void append_file(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// Tests set times by hand because two real writes can fall within the same clock tick and look
// like no change.
void set_mtime(const fs::path& file, std::int64_t seconds) {
    struct utimbuf times {};
    times.actime = static_cast<time_t>(seconds);
    times.modtime = static_cast<time_t>(seconds);
    ::utime(file.c_str(), &times);
}

// The text goes into the JSON as it is, so a caller has to pass quotes and backslashes already
// escaped. The line ends in a line feed, which lets calls be joined into a transcript.
std::string user_line(std::string_view uuid, std::string_view text, std::string_view cwd = "/work/app") {
    return R"({"type":"user","uuid":")" + std::string(uuid) + R"(","cwd":")" + std::string(cwd) +
           R"(","timestamp":"2025-01-02T03:04:05Z","message":{"role":"user","content":")" + std::string(text) +
           "\"}}\n";
}

// The timestamp here is a number, where user_line writes a string; 1735787100 is
// 2025-01-02T03:05:00Z, 55 seconds after the user line. There is no uuid, and the usage block is
// what gives a usage store something to record.
std::string assistant_line(std::string_view text) {
    return R"({"type":"assistant","timestamp":1735787100,"message":{"role":"assistant","content":[{"type":"text","text":")" +
           std::string(text) + R"("}],"usage":{"input_tokens":3,"output_tokens":5}}})" + "\n";
}

// Owns the temporary folder, so it has to outlive the repositories reading from it. Transcript
// paths come from the library's own claude_transcript_path, which keeps the tests free of a second
// copy of the folder naming rule.
struct ClaudeHome {
    TempDir dir;
    fs::path home() const { return dir.path(); }
    fs::path projects() const { return dir.path() / ".claude" / "projects"; }
    fs::path sessions() const { return dir.path() / ".claude" / "sessions"; }
    fs::path transcript(std::string_view cwd, std::string_view id) const {
        return claude_transcript_path(projects(), cwd, id);
    }
};

// The filter holds a pointer, not a copy, so a test can assign a new list later and change the
// answers of a repository already built. The vector has to outlive that repository.
ClaudeProcessFilter pids_alive(std::vector<std::uint32_t>* alive) {
    return [alive](const ClaudeSessionFile& file) {
        return std::find(alive->begin(), alive->end(), file.pid) != alive->end();
    };
}

// Keeps the order of the listing, so a caller can check sorting; callers that do not care about
// order sort the result themselves.
std::vector<std::string> listed_ids(const ClaudeSessionRepository& repository, core::SessionQuery query = {}) {
    auto listed = repository.list_sessions(query);
    EXPECT_TRUE(listed.has_value());
    std::vector<std::string> ids;
    for (const auto& summary : *listed) ids.push_back(summary.key.session_id);
    return ids;
}

TEST(ClaudeSessionRepository, NoHomeGivesNoInstance) {
    EXPECT_EQ(ClaudeSessionRepository::history(std::nullopt), nullptr);
    EXPECT_EQ(ClaudeSessionRepository::live(std::nullopt), nullptr);
    EXPECT_EQ(ClaudeSessionRepository::live(fs::path()), nullptr);
}

TEST(ClaudeSessionRepository, HistoryIndexesRunningSessionsAndTranscripts) {
    ClaudeHome h;
    // Left empty at first, so no process counts as running, and the history still has to list both
    // running-session files.
    std::vector<std::uint32_t> alive;
    put_file(h.transcript("/work/app", "run1"), user_line("u1", "fix the build") + assistant_line("done"));
    put_file(h.sessions() / "a.json", R"({"sessionId":"run1","pid":4242,"cwd":"/work/app","entrypoint":"cli"})");
    put_file(h.sessions() / "nocwd.json", R"({"sessionId":"nocwd","pid":5,"kind":"interactive"})");
    put_file(h.transcript("/work/old", "past1"),
             "{\"type\":\"ai-title\",\"aiTitle\":\"Old work\"}\n" + user_line("p1", "first prompt", "/work/old"));
    // One folder deeper than a transcript belongs; the listing below has no "deep", so the search
    // stops at the direct children of a project folder.
    put_file(h.projects() / "-work-old" / "nested" / "deep.jsonl", user_line("d1", "too deep"));
    // These times become updated_at and set the order: run1 at 2000 comes before past1 at 1000,
    // and nocwd, which has no transcript and so no time, comes last.
    set_mtime(h.transcript("/work/app", "run1"), 2000);
    set_mtime(h.transcript("/work/old", "past1"), 1000);

    auto repository = ClaudeSessionRepository::history(h.home(), nullptr, pids_alive(&alive));
    ASSERT_NE(repository, nullptr);
    EXPECT_TRUE(listed_ids(*repository).empty());  // nothing before the first refresh
    repository->refresh_blocking();
    EXPECT_EQ(listed_ids(*repository), (std::vector<std::string>{"run1", "past1", "nocwd"}));

    auto listed = *repository->list_sessions({});
    const core::SessionSummary& run = listed[0];
    EXPECT_EQ(run.message_count, 2u);
    EXPECT_EQ(run.updated_at, 2000);
    EXPECT_EQ(run.key.source_kind, "jsonl");
    EXPECT_EQ(run.source.label, "Claude JSONL");
    EXPECT_EQ(run.provider, core::AgentProvider(core::AgentProvider::Kind::claude_code));
    // With no title line the first user message serves as the title, and the last message, here
    // the assistant's, as the preview.
    EXPECT_EQ(run.title, "fix the build");
    EXPECT_EQ(run.working_dir, "/work/app");
    EXPECT_EQ(run.preview, "done");
    EXPECT_EQ(run.client_surface, 0);
    EXPECT_EQ(run.origin, "cli");
    EXPECT_EQ(run.local_process_id, 4242u);
    EXPECT_EQ(run.aliases.size(), 2u);
    const core::SessionSummary& past = listed[1];
    // The ai-title line wins over the first user message, "first prompt".
    EXPECT_EQ(past.title, "Old work");
    EXPECT_EQ(past.origin, "cli");  // a transcript-only session reads as the command line's
    EXPECT_EQ(past.local_process_id, std::nullopt);
    const core::SessionSummary& nocwd = listed[2];
    EXPECT_EQ(nocwd.updated_at, std::nullopt);
    EXPECT_EQ(nocwd.message_count, 0u);
    // This session file has no entrypoint, so its kind is used instead; run1 has an entrypoint and
    // shows that.
    EXPECT_EQ(nocwd.origin, "interactive");

    // The running session keeps its running-session record over the transcript's.
    EXPECT_EQ(repository->entry("run1")->session_file.pid, 4242u);
    // The history instance never forgets: the running-session file goes, the session stays.
    fs::remove(h.sessions() / "nocwd.json");
    repository->refresh_blocking();
    EXPECT_EQ(listed_ids(*repository).size(), 3u);
    // Only sessions whose process passes the filter when the query asks for local ones.
    alive = {4242};
    // No refresh happens after the pids change, so the filter has to be asked while the query is
    // answered, not only when files are read. The transcript-only past1 has no process and is left
    // out too.
    core::SessionQuery local;
    local.local = true;
    EXPECT_EQ(listed_ids(*repository, local), (std::vector<std::string>{"run1"}));
}

// A session file's id and working directory are the agent's own text: one that leads out of the
// projects folder lists the session but opens nothing there.
TEST(ClaudeSessionRepository, ASessionIdThatLeadsOutOfTheProjectsFolderOpensNothing) {
    ClaudeHome h;
    // The same readable transcript is placed above the projects folder and in another project's
    // folder, so a path that got through would show up as two messages.
    const std::string secret = user_line("x1", "private notes") + assistant_line("secret");
    put_file(h.home() / ".claude" / "outside.jsonl", secret);
    put_file(h.projects() / "-other" / "outside.jsonl", secret);
    struct Case {
        const char* file;
        const char* text;
        const char* id;
    };
    // Joined as plain path text, the first id climbs two levels to .claude/outside.jsonl, and the
    // second does the same through its working directory. The third ends in projects/-other, still
    // inside the projects folder but not in the session's own, and has to be refused as well.
    const Case cases[] = {
        {"up.json", R"({"sessionId":"../../outside","pid":1,"cwd":"/w"})", "../../outside"},
        {"folder.json", R"({"sessionId":"outside","pid":2,"cwd":".."})", "outside"},
        {"beside.json", R"({"sessionId":"../-other/outside","pid":3,"cwd":"/w"})", "../-other/outside"},
    };
    for (const Case& c : cases) put_file(h.sessions() / c.file, c.text);
    // The filter accepts every file, so the made-up pids do not remove the sessions before their
    // paths can be checked.
    auto repository = ClaudeSessionRepository::live(h.home(), nullptr, [](const ClaudeSessionFile&) { return true; });
    ASSERT_NE(repository, nullptr);
    repository->refresh_blocking();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto entry = repository->entry(c.id);
        // The entry has to exist: the session stays listed, and only its transcript is withheld.
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->transcript_path, std::nullopt);
        EXPECT_EQ(entry->message_count, 0u);
    }
}

TEST(ClaudeSessionRepository, LiveDropsSessionsWhoseFileOrProcessIsGone) {
    ClaudeHome h;
    // Pid 12 is missing, so c.json is dropped at the first refresh although its file is there.
    // dup.json repeats the id "a" and must not give a second row.
    std::vector<std::uint32_t> alive{10, 11};
    put_file(h.sessions() / "a.json", R"({"sessionId":"a","pid":10,"cwd":"/w"})");
    put_file(h.sessions() / "b.json", R"({"sessionId":"b","pid":11,"cwd":"/w"})");
    put_file(h.sessions() / "c.json", R"({"sessionId":"c","pid":12,"cwd":"/w"})");
    put_file(h.sessions() / "dup.json", R"({"sessionId":"a","pid":10,"cwd":"/w"})");
    put_file(h.transcript("/w", "past"), user_line("p", "history only", "/w"));
    auto repository = ClaudeSessionRepository::live(h.home(), nullptr, pids_alive(&alive));
    repository->refresh_blocking();
    auto ids = listed_ids(*repository);
    // These sessions have no transcript and so no time to order them by; sorting keeps the check
    // to which ids are present.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));  // no transcript-only session, one "a"

    // The two ways out are tried apart: b loses its file while pid 11 still counts as alive, then
    // a keeps its file while its pid goes.
    fs::remove(h.sessions() / "b.json");
    repository->refresh_blocking();
    ids = listed_ids(*repository);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a"}));
    alive = {};
    repository->refresh_blocking();
    EXPECT_TRUE(listed_ids(*repository).empty());
}

TEST(ClaudeSessionRepository, AppendsAreReadIncrementally) {
    ClaudeHome h;
    auto usage = std::make_shared<core::InMemoryUsageStore>();
    const fs::path transcript = h.transcript("/w", "s");
    put_file(transcript, user_line("u1", "hello", "/w"));
    auto repository = ClaudeSessionRepository::history(h.home(), usage);
    repository->refresh_blocking();
    ASSERT_EQ(repository->entry("s")->messages.size(), 1u);

    // A line still being written (no "\n" yet) is read, and read once when it is finished.
    const std::string line = assistant_line("world");
    // Only the final line feed is cut off, so the JSON is already complete. The next append brings
    // just that line feed, and the message must not be counted a second time.
    append_file(transcript, line.substr(0, line.size() - 1));
    repository->refresh_blocking();
    append_file(transcript, "\n");
    repository->refresh_blocking();
    // One append carries two lines of different kinds. The title line changes the title but adds
    // no message, so the total is three: hello, world, again.
    append_file(transcript,
                "{\"type\":\"ai-title\",\"sessionId\":\"s\",\"aiTitle\":\"Named\"}\n" + user_line("u2", "again", "/w"));
    repository->refresh_blocking();
    auto entry = repository->entry("s");
    ASSERT_EQ(entry->messages.size(), 3u);
    EXPECT_EQ(entry->message_count, 3u);
    EXPECT_EQ(entry->title, (ClaudeTitle{"Named", ClaudeTitleSource::title_line}));
    // The same messages, with the same ids, as a whole read of the file.
    std::ifstream in(transcript, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The assistant line has no uuid, so its id has to be made by the reader. Comparing with a
    // parse of the whole file shows that reading in steps makes the same one.
    EXPECT_EQ(entry->messages, parse_claude_transcript(whole, "s", 0));
    // A refresh with nothing new changes nothing; bytes that are no UTF-8 bring no update.
    repository->refresh_blocking();
    EXPECT_EQ(repository->entry("s")->messages, entry->messages);
    // The byte 0xff cannot occur in UTF-8. The line is otherwise complete and ends in a line feed,
    // so only that byte keeps it from becoming a fourth message.
    append_file(transcript, "{\"type\":\"user\",\"message\":{\"content\":\"\xff\"}}\n");
    repository->refresh_blocking();
    EXPECT_EQ(repository->entry("s")->messages, entry->messages);
    // The usage of the assistant line reached the store once.
    EXPECT_EQ(usage->records_for_session(core::AgentProvider::Kind::claude_code, "s").size(), 1u);
}

// The listing of the project folders, kept between refreshes, follows what changes in them: a
// transcript added to a folder, a folder added, a folder that goes and comes back holding another
// transcript, a folder replaced by a file of the same name. Each change is given a modification
// time of its own, as a later change would have.
TEST(ClaudeSessionRepository, TheKeptListingFollowsFoldersAndTranscriptsAsTheyChange) {
    ClaudeHome h;
    // The counter starts well behind the real clock, so the first tick moves a folder's time
    // backwards. A kept listing therefore has to react to a different time, not only to a later
    // one.
    std::int64_t clock = 1'700'000'000;
    auto tick = [&clock](const fs::path& dir) { set_mtime(dir, ++clock); };
    put_file(h.projects() / "-a" / "s1.jsonl", user_line("u1", "one"));
    auto repository = ClaudeSessionRepository::history(h.home());
    repository->refresh_blocking();
    EXPECT_EQ(listed_ids(*repository), (std::vector<std::string>{"s1"}));
    auto ids = [&repository] {
        auto listed = listed_ids(*repository);
        std::sort(listed.begin(), listed.end());
        return listed;
    };

    put_file(h.projects() / "-a" / "s2.jsonl", user_line("u2", "two"));
    // A file added to a folder changes that folder's time and not its parent's, so only "-a" is
    // ticked here. The tick follows the write, since the write would set the real time again.
    tick(h.projects() / "-a");
    repository->refresh_blocking();
    EXPECT_EQ(ids(), (std::vector<std::string>{"s1", "s2"}));

    put_file(h.projects() / "-b" / "s3.jsonl", user_line("u3", "three"));
    // A new folder shows in the time of the projects folder, so that is the one ticked.
    tick(h.projects());
    repository->refresh_blocking();
    EXPECT_EQ(ids(), (std::vector<std::string>{"s1", "s2", "s3"}));
    // Appended lines are still read in the folders listed before.
    append_file(h.projects() / "-a" / "s1.jsonl", assistant_line("later"));
    repository->refresh_blocking();
    EXPECT_EQ(repository->entry("s1")->message_count, 2u);

    // The folder moves out of projects altogether. The refresh that follows sees it missing, so
    // the next "-b" is a new folder and not a change to the old one.
    fs::rename(h.projects() / "-b", h.dir.path() / "b-away");
    tick(h.projects());
    repository->refresh_blocking();
    put_file(h.projects() / "-b" / "s4.jsonl", user_line("u4", "four"));
    tick(h.projects() / "-b");
    tick(h.projects());
    repository->refresh_blocking();
    // s3 stays although its file has moved away, because a history instance does not forget
    // sessions.
    EXPECT_EQ(ids(), (std::vector<std::string>{"s1", "s2", "s3", "s4"}));

    // A folder replaced by a file of its name lists nothing; a folder of that name again is listed anew.
    fs::remove_all(h.projects() / "-a");
    // The path now exists but cannot be listed, which differs from being absent; the refresh has
    // to get through it and drop what it kept for "-a".
    put_file(h.projects() / "-a", "not a folder");
    tick(h.projects());
    repository->refresh_blocking();
    fs::remove(h.projects() / "-a");
    put_file(h.projects() / "-a" / "s5.jsonl", user_line("u5", "five"));
    tick(h.projects() / "-a");
    tick(h.projects());
    repository->refresh_blocking();
    EXPECT_EQ(ids(), (std::vector<std::string>{"s1", "s2", "s3", "s4", "s5"}));
    // The path shows that s5 was found in the new folder and did not come from an older listing.
    EXPECT_EQ(repository->entry("s5")->transcript_path, h.projects() / "-a" / "s5.jsonl");
}

// A refresh that finds nothing new keeps each cached entry itself, not a rebuilt copy: a running
// session with its transcript, one without a working folder, a transcript alone, one whose last
// line is unfinished, in the history and in the live instance. Each change then replaces only its
// own session's entry.
TEST(ClaudeSessionRepository, ARefreshThatFindsNothingNewKeepsTheEntriesThemselves) {
    ClaudeHome h;
    std::vector<std::uint32_t> alive{4242, 5};
    put_file(h.transcript("/work/app", "run1"), user_line("u1", "fix the build") + assistant_line("done"));
    put_file(h.sessions() / "a.json", R"({"sessionId":"run1","pid":4242,"cwd":"/work/app"})");
    put_file(h.sessions() / "nocwd.json", R"({"sessionId":"nocwd","pid":5})");
    put_file(h.transcript("/w", "past1"), user_line("p1", "first prompt", "/w"));
    const std::string unfinished = assistant_line("half");
    // The last line lacks its line feed, so this transcript has a part that may still grow and
    // could tempt a refresh into reading it again each time.
    put_file(h.transcript("/w", "tail"), user_line("t1", "go on", "/w") + unfinished.substr(0, unfinished.size() - 1));
    set_mtime(h.transcript("/work/app", "run1"), 2000);
    const std::vector<std::string> ids{"run1", "nocwd", "past1", "tail"};

    auto history = ClaudeSessionRepository::history(h.home(), nullptr, pids_alive(&alive));
    auto live = ClaudeSessionRepository::live(h.home(), nullptr, pids_alive(&alive));
    history->refresh_blocking();
    live->refresh_blocking();
    std::map<std::string, std::shared_ptr<const ClaudeSessionEntry>> held;
    // Comparing shared pointers compares addresses, so equality means the same object and not
    // merely equal contents. Holding them also keeps the old entries alive, so a rebuilt one
    // cannot land at the same address.
    for (const std::string& id : ids) held[id] = history->entry_handle_for_test(id);
    const auto live_run = live->entry_handle_for_test("run1");
    ASSERT_NE(live_run, nullptr);
    ASSERT_NE(live->entry_handle_for_test("nocwd"), nullptr);
    const auto listed = *history->list_sessions({});
    // The second round checks that a refresh with nothing to do also leaves the repository ready
    // to do nothing the next time.
    for (int round = 0; round < 2; ++round) {
        history->refresh_blocking();
        live->refresh_blocking();
        for (const std::string& id : ids) {
            ASSERT_NE(held[id], nullptr) << id;
            EXPECT_EQ(history->entry_handle_for_test(id), held[id]) << id;
        }
        EXPECT_EQ(live->entry_handle_for_test("run1"), live_run);
    }
    const auto listed_again = *history->list_sessions({});
    ASSERT_EQ(listed_again.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed_again[i].key.session_id, listed[i].key.session_id);
        EXPECT_EQ(listed_again[i].message_count, listed[i].message_count);
        EXPECT_EQ(listed_again[i].updated_at, listed[i].updated_at);
        EXPECT_EQ(listed_again[i].preview, listed[i].preview);
        EXPECT_EQ(listed_again[i].title, listed[i].title);
    }
    EXPECT_EQ(history->entry("tail")->message_count, 2u);  // the unfinished line is read as it is

    struct Change {
        std::string id;
        std::function<void()> make;
        std::function<void(const ClaudeSessionEntry&)> check;
    };
    // Each change touches one kind of input: bytes added, modification time alone, the text of a
    // session file, and a lone line feed. The last replaces the entry but leaves the count at 2,
    // since the half-written line had already been read as a message.
    const Change changes[] = {
        {"past1", [&] { append_file(h.transcript("/w", "past1"), assistant_line("answered")); },
         [](const ClaudeSessionEntry& e) { EXPECT_EQ(e.message_count, 2u); }},
        {"run1", [&] { set_mtime(h.transcript("/work/app", "run1"), 3000); },
         [](const ClaudeSessionEntry& e) { EXPECT_EQ(e.last_activity, 3000); }},
        {"nocwd", [&] { put_file(h.sessions() / "nocwd.json", R"({"sessionId":"nocwd","pid":5,"kind":"bg"})"); },
         [](const ClaudeSessionEntry& e) { EXPECT_EQ(e.session_file.kind, "bg"); }},
        {"tail", [&] { append_file(h.transcript("/w", "tail"), "\n"); },
         [](const ClaudeSessionEntry& e) { EXPECT_EQ(e.message_count, 2u); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.id);
        change.make();
        history->refresh_blocking();
        const auto replaced = history->entry_handle_for_test(change.id);
        ASSERT_NE(replaced, nullptr);
        EXPECT_NE(replaced, held[change.id]);
        change.check(*replaced);
        // The new entry is stored before the loop so that the loop can compare all four ids: the
        // changed one with its replacement, the others with what they were. Later changes then
        // start from the current state.
        held[change.id] = replaced;
        for (const std::string& id : ids) EXPECT_EQ(history->entry_handle_for_test(id), held[id]) << id;
    }
}

// What a refresh makes of a transcript does not depend on how its writes were cut: lines split
// across refreshes anywhere (inside an escape, inside a UTF-8 sequence, between "\r" and "\n"),
// an unfinished last line, lines the scanner leaves to nlohmann.
TEST(ClaudeSessionRepository, ATranscriptWrittenInAnyPiecesReadsAsTheWholeFileDoes) {
    // The lines mix JSON escapes, a "\r\n" ending, multi-byte characters, a token count written as
    // 2.0, an empty line, an object that is never closed, a title line, and a key that spells
    // "type" a second time through an escape.
    std::string text =
        user_line("u1", R"(say \"hi\" \\ \/ \u00e9\ud83d\ude00 \u001b[0m)", "/w") + assistant_line("first \\n answer") +
        "{\"type\":\"user\",\"uuid\":\"u2\",\"message\":{\"content\":\"crlf line\"}}\r\n" +
        "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"h\xc3\xa9 \xe4\xb8\x96 "
        "\xf0\x9f\x98\x80\"}],\"usage\":{\"input_tokens\":2.0,\"output_tokens\":1}}}\n" +
        "\n{\"type\":\"user\",\"message\":{\"content\":\"cut\"\n" +
        "{\"type\":\"ai-title\",\"sessionId\":\"s\",\"aiTitle\":\"T\"}\n" +
        R"({"type":"user","t\u0079pe":"assistant","message":{"content":"escaped key","usage":{"input_tokens":7}}})" +
        "\n";
    // Then a last line, first without its line feed.
    const std::string last = assistant_line("last, no line feed yet");
    // Flattens the stored usage to one string so that two runs compare in one step. The id and
    // source offset are included, so a record made at the wrong place in the file differs even
    // when its token counts agree.
    auto records_text = [](const core::InMemoryUsageStore& store) {
        std::string out;
        for (const core::UsageRecord& r : store.all_records()) {
            out += r.id + "|" + r.session_id.value_or("-") + "|" + r.model.value_or("-") + "|" +
                   r.timestamp.value_or("-") + "|" + std::to_string(r.source_offset.value_or(0)) + "|" +
                   std::to_string(r.input_tokens) + "|" + std::to_string(r.output_tokens) + "\n";
        }
        return out;
    };
    // What is compared between two ways of writing the same file, copied out so that it outlives
    // the repository it came from.
    struct Read {
        std::vector<ClaudeTranscriptMessage> messages;
        std::uint64_t count = 0;
        std::size_t tail = 0;
        ClaudeTitle title;
        std::string records;
    };
    // Writes `text` in the pieces that end at `cuts`, refreshing after each, then the last line
    // without and with its line feed: what the repository holds after each of those two.
    ClaudeHome h;
    const fs::path transcript = h.transcript("/w", "s");
    // The file is emptied and both the store and the repository are new, so nothing carries over
    // from the previous run. Cuts are end positions in the text, in rising order, and the last has
    // to be text.size() or the rest would go unwritten. Cuts {5, 12} write bytes 0 to 4, then 5 to
    // 11.
    auto read_in_pieces = [&](const std::vector<std::size_t>& cuts) {
        auto usage = std::make_shared<core::InMemoryUsageStore>();
        put_file(transcript, "");
        auto repository = ClaudeSessionRepository::history(h.home(), usage);
        std::size_t written = 0;
        for (std::size_t cut : cuts) {
            append_file(transcript, std::string_view(text).substr(written, cut - written));
            written = cut;
            repository->refresh_blocking();
        }
        std::vector<Read> reads;
        // First the last line without its line feed, then the line feed alone, with a snapshot
        // after each, so both the unfinished and the finished state are compared.
        for (std::string_view piece : {std::string_view(last).substr(0, last.size() - 1), std::string_view("\n")}) {
            append_file(transcript, piece);
            repository->refresh_blocking();
            const auto entry = repository->entry("s");
            reads.push_back(Read{entry->messages.to_vector(), entry->message_count, entry->tail_messages, entry->title,
                                 records_text(*usage)});
        }
        return reads;
    };
    // The reference run writes the text in one piece and goes through the same repository code as
    // the others.
    const std::vector<Read> whole = read_in_pieces({text.size()});
    // Six messages: the first user line, its answer, the crlf line, the multi-byte answer, the
    // line with the escaped key, and the last line. The unclosed object, the empty line and the
    // title line add none.
    ASSERT_EQ(whole.back().messages.size(), 6u);
    EXPECT_EQ(whole.back().title, (ClaudeTitle{"T", ClaudeTitleSource::title_line}));
    auto expect_same = [&whole](const std::vector<Read>& reads) {
        ASSERT_EQ(reads.size(), whole.size());
        for (std::size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(reads[i].messages, whole[i].messages);
            EXPECT_EQ(reads[i].count, whole[i].count);
            EXPECT_EQ(reads[i].tail, whole[i].tail);
            EXPECT_EQ(reads[i].title, whole[i].title);
            EXPECT_EQ(reads[i].records, whole[i].records);
        }
    };
    for (std::size_t step : {1u, 3u, 17u, 100u}) {
        SCOPED_TRACE("pieces of " + std::to_string(step));
        std::vector<std::size_t> cuts;
        // The loop stops short of the end and the end is added once after it, so no empty piece is
        // written when the size is a multiple of the step. A size of 250 with step 100 gives 100,
        // 200, 250.
        for (std::size_t at = step; at < text.size(); at += step) cuts.push_back(at);
        cuts.push_back(text.size());
        expect_same(read_in_pieces(cuts));
    }
    // Tries each possible split into two pieces, so a cut falls inside every escape and multi-byte
    // character, which the fixed steps above could step over.
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        expect_same(read_in_pieces({cut, text.size()}));
    }
}

TEST(ClaudeSessionRepository, KeepsTheNewestMessagesAndReadsTheRestOnDemand) {
    ClaudeHome h;
    const fs::path transcript = h.transcript("/w", "long");
    std::string text;
    for (int i = 0; i < 5; ++i) text += user_line("m" + std::to_string(i), "message " + std::to_string(i), "/w");
    put_file(transcript, text);
    // The 3 is the number of messages an entry keeps. After the first refresh that is m2 to m4,
    // and the appended m5 then pushes out m2, so trimming is also tried on an incremental read.
    ClaudeSessionRepository repository({h.sessions(), h.projects(), true, 3},
                                       [](const ClaudeSessionFile&) { return false; });
    repository.refresh_blocking();
    append_file(transcript, user_line("m5", "message 5", "/w"));
    repository.refresh_blocking();
    auto entry = repository.entry("long");
    ASSERT_EQ(entry->messages.size(), 3u);
    EXPECT_EQ(entry->messages.front().id, "m3");
    // The count covers the whole transcript, not just the three messages held.
    EXPECT_EQ(entry->message_count, 6u);
    auto summary = repository.list_sessions({})->at(0);
    EXPECT_EQ(summary.message_count, 6u);
    EXPECT_EQ(summary.preview, "message 5");

    // The entry no longer holds m0 to m2, so the full conversation has to be read from the
    // transcript again.
    auto conversation =
        repository.get_session(core::SessionKey{"jsonl", "long", core::AgentProvider::Kind::claude_code});
    ASSERT_TRUE(conversation.has_value());
    ASSERT_EQ(conversation->messages.size(), 6u);
    EXPECT_EQ(conversation->messages.front().id, "m0");
    EXPECT_EQ(conversation->messages.back().text, "message 5");
    EXPECT_EQ(conversation->rollout_path, transcript.string());
}

TEST(ClaudeSessionRepository, GetSessionRefusesOtherSourcesAndUnknownIds) {
    ClaudeHome h;
    put_file(h.transcript("/w", "s"), user_line("u", "x", "/w"));
    auto repository = ClaudeSessionRepository::history(h.home());
    repository->refresh_blocking();
    struct Case {
        core::SessionKey key;
        bool found;
    };
    // After the first case each key differs from it in one field: provider, source kind or session
    // id. A match on the id alone is therefore not enough.
    const Case cases[] = {
        {{"jsonl", "s", core::AgentProvider::Kind::claude_code}, true},
        {{"jsonl", "s", core::AgentProvider::Kind::codex}, false},
        {{"app-server", "s", core::AgentProvider::Kind::claude_code}, false},
        {{"jsonl", "nope", core::AgentProvider::Kind::claude_code}, false},
    };
    for (const Case& c : cases) {
        auto got = repository->get_session(c.key);
        EXPECT_EQ(got.has_value(), c.found) << c.key.source_kind << " " << c.key.session_id;
        if (!got) {
            EXPECT_EQ(got.error().display(), "session not found: " + c.key.session_id);
        }
    }
}

// Real children: a copy of sleep named "claude" runs a live session; once it ends, the live
// listing drops the session at the next refresh while the history keeps it.
TEST(ClaudeSessionRepository, LiveFollowsARealClaudeProcess) {
    ClaudeHome h;
    const fs::path copy = h.home() / "bin" / "claude";
    fs::create_directories(copy.parent_path());
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all);
    auto spawner = orvane::platform::make_process_spawner();
    orvane::platform::ProcessRequest request;
    request.program = copy.string();
    request.args = {"30"};
    auto claude = std::move(*spawner->start(request));
    orvane::platform::ProcessRequest plain;
    plain.program = "/bin/sleep";
    plain.args = {"30"};
    auto other = std::move(*spawner->start(plain));
    // Written after the start because the file has to carry the child's real pid. The second
    // session file names a running process too, but one that is plain sleep.
    put_file(h.sessions() / "live.json",
             R"({"sessionId":"live","cwd":"/w","pid":)" + std::to_string(claude->pid()) + "}");
    put_file(h.sessions() / "notclaude.json",
             R"({"sessionId":"notclaude","cwd":"/w","pid":)" + std::to_string(other->pid()) + "}");
    put_file(h.transcript("/w", "live"), user_line("u", "running", "/w"));
    // No filter is passed, so the default one decides from the real processes: notclaude is left
    // out although its process is running.
    auto live = ClaudeSessionRepository::live(h.home());
    auto history = ClaudeSessionRepository::history(h.home());
    live->refresh_blocking();
    history->refresh_blocking();
    EXPECT_EQ(listed_ids(*live), (std::vector<std::string>{"live"}));
    EXPECT_EQ(live->list_sessions({})->at(0).title, "running");
    claude->kill();
    // The process has to be gone before the refresh, or the live instance could still find it
    // under its pid.
    claude->wait_for(std::chrono::seconds(5));
    live->refresh_blocking();
    history->refresh_blocking();
    EXPECT_TRUE(listed_ids(*live).empty());
    auto past = listed_ids(*history);
    // Looks for the one id instead of comparing the whole list, as only the ended session matters
    // here.
    EXPECT_NE(std::find(past.begin(), past.end(), "live"), past.end());
    other->kill();
    other->wait_for(std::chrono::seconds(5));
}

}  // namespace
}  // namespace quor::claude
