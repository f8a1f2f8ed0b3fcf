/*
 * Checks how session logs turn into usage records, from single lines up to a scan of whole folder
 * trees. A cursor for each log carries the offset and the number of lines already parsed from one
 * read to the next, so the calls within a test build on each other and their order matters. The
 * increment reads keep cursors in a cache and can also be given a store and a line visitor, while
 * the scan relies on the cursors saved in its store. Logs are written into temporary folders, and
 * the tests use Linux facilities such as /proc/self/fd.
 */
#include "quor_pallo_core/usage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "env_lookup.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace quor::core {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are created and the file is opened in append mode, so the first call also
// creates the log. The stream is a temporary that closes at the end of its statement, so the bytes
// are in the file before the next read.
void append_usage_text(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// The Claude part parses five lines, of which two give records: the user line has no usage, the
// count written as 10.0 is not taken as an integer, and the last line is unfinished. The Codex
// part then feeds running totals through one cursor over several calls.
TEST(UsageLines, ClaudeAndCodexRecords) {
    UsageFileCursor claude = UsageFileCursor::fresh(AgentProvider::Kind::claude_code, "/p/proj/s1.jsonl");
    const std::string claude_text =
        R"({"uuid":"u-1","timestamp":"2026-01-01T00:00:00Z","message":{"model":"opus","usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":100}}})"
        "\n"
        R"({"type":"user","message":{"content":"hi"}})"
        "\n"
        R"({"usage":{"input_tokens":10.0}})"
        "\n"
        R"({"usage":{"input_tokens":1,"cacheCreationInputTokens":2,"cacheReadInputTokens":3}})"
        "\n"
        R"({"usage":{"input_tokens":1}})";  // no line feed: left for later
    // These lines name neither session nor project, so both come from the path: "s1" is the file
    // name without its extension and "proj" is the folder holding it.
    auto parsed = parse_usage_lines(AgentProvider::Kind::claude_code, "/p/proj/s1.jsonl", claude_text, 0, claude);
    ASSERT_EQ(parsed.records.size(), 2u);
    EXPECT_EQ(parsed.records[0].id, "u-1");
    // The total includes tokens read from the cache: 10 + 5 + 100 = 115.
    EXPECT_EQ(parsed.records[0].total_tokens, 115u);
    EXPECT_EQ(parsed.records[0].model, "opus");
    EXPECT_EQ(parsed.records[0].session_id, "s1");
    EXPECT_EQ(parsed.records[0].project, "proj");
    EXPECT_EQ(parsed.records[1].cache_creation_input_tokens, 2u);
    EXPECT_EQ(parsed.records[1].cache_read_input_tokens, 3u);
    // This line has no uuid, so an id is made from the record's place instead. The line also mixes
    // snake_case and camelCase keys, and both spellings are read.
    EXPECT_TRUE(parsed.records[1].id.starts_with("usage-"));
    // Every finished line counts, including the two that gave no record; line numbers would drift
    // if only usage lines were counted.
    EXPECT_EQ(parsed.lines, 4u);
    // The cursor stops just after the last line feed, so the next read starts with the unfinished
    // line and sees it whole.
    EXPECT_EQ(parsed.offset, claude_text.rfind('\n') + 1);

    UsageFileCursor codex = UsageFileCursor::fresh(AgentProvider::Kind::codex, "/c/rollout.jsonl");
    // Codex logs report totals since the session began rather than amounts per turn. The timestamp
    // is built from the input count, so a record shows which line it was taken from.
    auto token_count = [](int input, int output) {
        return R"({"timestamp":"t)" + std::to_string(input) +
               R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
               std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) + "}}}}\n";
    };
    const std::string first = R"({"type":"session_meta","payload":{"id":"thr","cwd":"/w/site"}})"
                              "\n" +
                              token_count(100, 10) + token_count(150, 20);
    auto one = parse_usage_lines(AgentProvider::Kind::codex, "/c/rollout.jsonl", first, 0, codex);
    // Two counts parsed in one call become a single record with the latest total. Adding them up
    // would give 250 input tokens where the session used 150.
    ASSERT_EQ(one.records.size(), 1u);
    EXPECT_EQ(one.records[0].input_tokens, 150u);
    EXPECT_EQ(one.records[0].output_tokens, 20u);
    EXPECT_EQ(one.records[0].session_id, "thr");
    EXPECT_EQ(one.records[0].project, "site");
    EXPECT_EQ(one.records[0].timestamp, "t150");
    // The record's offset is the end of the last counted line, here the end of all the bytes
    // passed in, and not where that line starts.
    EXPECT_EQ(one.records[0].source_offset, first.size());
    // The new bytes are passed with their offset in the file, and the same cursor still holds the
    // earlier totals of 150 and 20.
    auto two =
        parse_usage_lines(AgentProvider::Kind::codex, "/c/rollout.jsonl", token_count(170, 25), first.size(), codex);
    ASSERT_EQ(two.records.size(), 1u);
    // Only the growth is recorded: 170 - 150 = 20 input and 25 - 20 = 5 output, 25 together.
    EXPECT_EQ(two.records[0].total_tokens, 25u);
    // The same totals once more are no growth, so no record is made and a repeated count cannot be
    // charged twice.
    EXPECT_TRUE(parse_usage_lines(AgentProvider::Kind::codex, "/c/rollout.jsonl", token_count(170, 25), 0, codex)
                    .records.empty());
    // Same line, same id; another file, another id.
    EXPECT_EQ(usage_record_id(AgentProvider::Kind::codex, "/a.jsonl", 5, "s", "t"),
              usage_record_id(AgentProvider::Kind::codex, "/a.jsonl", 5, "s", "t"));
    EXPECT_NE(usage_record_id(AgentProvider::Kind::codex, "/a.jsonl", 5, "s", "t"),
              usage_record_id(AgentProvider::Kind::codex, "/b.jsonl", 5, "s", "t"));
}

// Python builds the same byte stream and hashes it with its own SipHash-1-3 (zero key under
// PYTHONHASHSEED=0): the ids must be exactly those.
TEST(UsageLines, RecordIdsAreSipHashOfTheDocumentedStream) {
    // The stream is an ordinal, a custom provider's name if there is one, the path, the offset and
    // two optional texts. The path's parts are joined without separators and followed by the
    // joined length: "/tmp/x y/z.jsonl" becomes "tmpx yz.jsonl" and 13. Each optional text starts
    // with a 0 or 1 marker, so an absent one differs from an empty one. Python's hash is signed,
    // and the mask turns it into the unsigned value printed as 16 hex digits.
    const std::string program = R"PY(
import sys, struct
assert sys.hash_info.algorithm == 'siphash13', sys.hash_info.algorithm
def text(t):
    return struct.pack('<Q', 0) if t is None else struct.pack('<Q', 1) + t.encode() + b'\xff'
def stream(ordinal, custom, path, offset, session, time):
    b = struct.pack('<Q', ordinal)
    if custom is not None:
        b += custom.encode() + b'\xff'
    parts = [p for p in path.split('/') if p not in ('', '.')]
    joined = ''.join(parts).encode()
    b += joined + struct.pack('<Q', len(joined))
    b += struct.pack('<Q', offset) + text(session) + text(time)
    return b
cases = [(0, None, '/home/u/.claude/projects/p/s.jsonl', 0, 's', '2026-01-01T00:00:00Z'),
         (1, None, '/home/u/.codex/sessions/2026/r.jsonl', 123456789, None, None),
         (5, 'pi', '/tmp/x y/z.jsonl', 7, 'thread', None)]
for c in cases:
    print('usage-' + format(hash(stream(*c)) & (2**64 - 1), '016x'))
)PY";
    auto spawner = orvane::platform::make_process_spawner();
    // Python normally picks a new hash seed for each process, so without this override the printed
    // ids would change from run to run.
    auto outcome = spawner->run(
        {.program = "/usr/bin/python3", .args = {"-c", program}, .env_overrides = {{"PYTHONHASHSEED", "0"}}});
    ASSERT_TRUE(outcome && outcome->succeeded()) << (outcome ? outcome->stderr_text : "");
    // The same three cases in the same order as in the script, each followed by the line feed that
    // `print` adds. A change to one list needs the same change in the other.
    const std::string ours =
        usage_record_id(AgentProvider::Kind::claude_code, "/home/u/.claude/projects/p/s.jsonl", 0, "s",
                        "2026-01-01T00:00:00Z") +
        "\n" +
        usage_record_id(AgentProvider::Kind::codex, "/home/u/.codex/sessions/2026/r.jsonl", 123456789, std::nullopt,
                        std::nullopt) +
        "\n" + usage_record_id(AgentProvider::custom("pi"), "/tmp/x y/z.jsonl", 7, "thread", std::nullopt) + "\n";
    EXPECT_EQ(outcome->stdout_text, ours);
}

// A log is read again each time it grows: those reads leave its access time as it was (the file
// system would otherwise write the inode back after every read of a log that changed meanwhile),
// through a descriptor opened now and through one kept from the read before.
TEST(UsageIncrement, ReadsLeaveTheLogsAccessTimeAsItWas) {
    orvane::platform::fakes::TempDir dir;
    const fs::path log = dir.path() / "proj" / "s.jsonl";
    const std::string line = R"({"uuid":"a","usage":{"input_tokens":1}})"
                             "\n";
    // The ASSERT inside returns from the lambda only, so a failure here is reported but the test
    // carries on. The modification time is left alone by UTIME_OMIT.
    auto access_time_set_long_ago = [&log] {
        // Long before the modification time, so that any access-time policy would update it.
        const timespec times[2] = {{.tv_sec = 1'000'000, .tv_nsec = 0}, {.tv_sec = 0, .tv_nsec = UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
    };
    // Asking with `stat` does not count as an access, so the check itself cannot disturb the time
    // it looks at.
    auto access_time = [&log] {
        struct stat st {};
        EXPECT_EQ(::stat(log.c_str(), &st), 0);
        return st.st_atim.tv_sec;
    };
    append_usage_text(log, line);
    access_time_set_long_ago();
    // The cache has to outlive the loop: the first pass opens the log, and the later ones can use
    // the descriptor kept from before.
    UsageCursorCache cache;
    for (int read = 0; read < 3; ++read) {
        auto increment = read_session_log_increment(AgentProvider::Kind::claude_code, log, cache, nullptr, false);
        ASSERT_TRUE(increment) << read;
        EXPECT_EQ(increment->bytes, line) << read;
        EXPECT_EQ(access_time(), 1'000'000) << read;
        // Each pass leaves one new line for the next, so every read has something to fetch. Since
        // appending comes before resetting the access time, that time is the last thing changed
        // before the read.
        append_usage_text(log, line);
        access_time_set_long_ago();
    }
}

// The third line carries no usage and the fourth is cut in the middle of its JSON, so the bytes
// returned, the lines parsed and the records stored all differ in number.
TEST(UsageIncrement, GrowingLogIsReadIncrementallyWithItsPartialLastLine) {
    orvane::platform::fakes::TempDir dir;
    const fs::path log = dir.path() / "proj" / "s.jsonl";
    const std::string l1 = R"({"uuid":"a","usage":{"input_tokens":1}})"
                           "\n";
    const std::string l2 = R"({"uuid":"b","usage":{"input_tokens":2}})"
                           "\n";
    const std::string l3 = R"({"type":"user"})"
                           "\n";
    const std::string half = R"({"uuid":"c","usage":)";
    append_usage_text(log, l1 + l2 + l3 + half);
    UsageCursorCache cache;
    InMemoryUsageStore store;
    auto first = read_session_log_increment(AgentProvider::Kind::claude_code, log, cache, &store, false);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->from_start);
    EXPECT_EQ(first->first_line, 0u);
    EXPECT_EQ(first->bytes, l1 + l2 + l3 + half);
    // The returned bytes reach the end of the file, but the cursor stays before the half line.
    // That gap is what lets the next read return the line in one piece.
    EXPECT_EQ(cache.cursors.begin()->second.offset, (l1 + l2 + l3).size());
    EXPECT_EQ(cache.cursors.begin()->second.lines, 3u);
    EXPECT_EQ(store.all_records().size(), 2u);

    const std::string rest = R"({"input_tokens":3}})"
                             "\n";
    const std::string l5 = R"({"uuid":"d","usage":{"input_tokens":4}})"
                           "\n";
    append_usage_text(log, rest + l5);
    auto second = read_session_log_increment(AgentProvider::Kind::claude_code, log, cache, &store, false);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->from_start);
    EXPECT_EQ(second->first_line, 3u);
    // The half line is returned a second time, now joined to its rest. A caller that kept the
    // earlier tail must replace it and not append to it. Three finished lines came before, hence
    // `first_line` 3.
    EXPECT_EQ(second->bytes, half + rest + l5);
    EXPECT_EQ(store.all_records().size(), 4u);
    EXPECT_FALSE(read_session_log_increment(AgentProvider::Kind::claude_code, log, cache, &store, false));

    // Rewritten shorter: read again from the start.
    std::ofstream(log, std::ios::binary | std::ios::trunc) << l1;
    // Only the cursors move to the new cache, so the shorter file has to be recognised by
    // comparing its size with the cursor's offset.
    UsageCursorCache fresh_cache;
    fresh_cache.cursors = std::move(cache.cursors);
    auto again = read_session_log_increment(AgentProvider::Kind::claude_code, log, fresh_cache, nullptr, false);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->from_start);
    EXPECT_EQ(again->bytes, l1);
}

TEST(UsageLines, AReadThatFindsNothingNewKeepsItsPlaceWithoutAStoreAndGivesTheTime) {
    orvane::platform::fakes::TempDir dir;
    const fs::path log = dir.path() / "proj" / "s.jsonl";
    const std::string l1 = R"({"uuid":"a","usage":{"input_tokens":1}})"
                           "\n";
    append_usage_text(log, l1);
    struct utimbuf times {};
    times.actime = times.modtime = 1'700'000'000;
    ASSERT_EQ(::utime(log.c_str(), &times), 0);
    UsageCursorCache cache;
    // Starting from an unrelated value shows that the call overwrites it with the file's time.
    std::optional<std::uint64_t> modified = 5;
    auto first = read_session_log_increment(AgentProvider::Kind::claude_code, log, cache, nullptr, false,
                                            UsageLineVisitor{}, &modified);
    ASSERT_TRUE(first);
    EXPECT_EQ(modified, 1'700'000'000u);

    // Nothing new, twice: no increment, the time still given, and the place kept.
    times.actime = times.modtime = 1'700'000'100;
    // Only the modification time moves and the size stays the same, so the log looks touched
    // although it has no new bytes.
    ASSERT_EQ(::utime(log.c_str(), &times), 0);
    for (int pass = 0; pass < 2; ++pass) {
        // Cleared before each pass, so a time left from the previous call cannot satisfy the
        // check.
        modified.reset();
        EXPECT_FALSE(read_session_log_increment(AgentProvider::Kind::claude_code, log, cache, nullptr, false,
                                                UsageLineVisitor{}, &modified));
        EXPECT_EQ(modified, 1'700'000'100u);
    }
    const std::string l2 = R"({"uuid":"b"})"
                           "\n";
    append_usage_text(log, l2);
    auto second = read_session_log_increment(AgentProvider::Kind::claude_code, log, cache, nullptr, false);
    // Although no store was passed in any of these reads, the cache remembered the place. The new
    // line has no usage either; its bytes are returned all the same.
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->from_start);
    EXPECT_EQ(second->first_line, 1u);
    EXPECT_EQ(second->bytes, l2);

    // A file that cannot be stated gives no time.
    fs::remove(log);
    // `modified` still holds the time from the loop above, so finding it empty afterwards proves
    // that the failing call resets it.
    EXPECT_FALSE(read_session_log_increment(AgentProvider::Kind::claude_code, log, cache, nullptr, false,
                                            UsageLineVisitor{}, &modified));
    EXPECT_EQ(modified, std::nullopt);
}

// The listing opens a descriptor of its own and counts it too. That adds the same amount to every
// call, so only differences between two counts mean anything.
std::size_t open_descriptor_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// The reads keep the logs they read open, and read a log through its kept descriptor only while
// its path still names that file: a log replaced under its path, removed and written again, or
// cut shorter in place reads as when it is opened anew; more logs than are kept read right too;
// the descriptors go with the cache.
TEST(UsageIncrement, KeptDescriptorsReadOnlyTheFileThePathNames) {
    orvane::platform::fakes::TempDir dir;
    const fs::path log = dir.path() / "proj" / "s.jsonl";
    const AgentProvider claude = AgentProvider::Kind::claude_code;
    // One string tells the three outcomes apart: "none" for no increment, a "whole:" prefix for a
    // read from the start, and the bare bytes for a continuation.
    auto next_bytes = [&](UsageCursorCache& cache, const fs::path& path) -> std::string {
        auto read = read_session_log_increment(claude, path, cache, nullptr, false);
        return read ? (read->from_start ? "whole:" : "") + read->bytes : "none";
    };
    const std::size_t before = open_descriptor_count();
    {
        UsageCursorCache cache;
        append_usage_text(log, "{\"a\":1}\n");
        EXPECT_EQ(next_bytes(cache, log), "whole:{\"a\":1}\n");
        append_usage_text(log, "{\"b\":2}\n");
        EXPECT_EQ(next_bytes(cache, log), "{\"b\":2}\n");
        EXPECT_EQ(next_bytes(cache, log), "none");

        // Replaced by rename with a longer file: read from the cursor (16) on, in the new file.
        const fs::path other = dir.path() / "proj" / "other.tmp";
        // The new file has 13 + 8 = 21 bytes, more than the cursor's 16, so it is taken for
        // growth. Offset 16 falls inside the second line, just after the letter y, which is why
        // the expected bytes begin in mid-line.
        append_usage_text(other, "{\"x\":111111}\n{\"y\":2}\n");
        fs::rename(other, log);
        EXPECT_EQ(next_bytes(cache, log), "\":2}\n");

        // Removed and written again under the same name: from the cursor (21) on.
        fs::remove(log);
        // A missing file gives nothing but does not drop the cursor, which stays at 21 for the
        // file written next.
        EXPECT_EQ(next_bytes(cache, log), "none");
        append_usage_text(log, "{\"c\":3333333333333333}\n{\"d\":4}\n");
        EXPECT_EQ(next_bytes(cache, log), "}\n{\"d\":4}\n");

        // Cut shorter in place: read again from the start.
        fs::resize_file(log, 0);
        // The file now has 8 bytes while the cursor stands at 31, and a size below the cursor is
        // what starts the read over.
        append_usage_text(log, "{\"e\":5}\n");
        EXPECT_EQ(next_bytes(cache, log), "whole:{\"e\":5}\n");

        // More logs than the cache keeps open, each growing in turn.
        std::vector<fs::path> logs;
        // Three logs more than can stay open, so every round has to reopen some of them. Their
        // cursors must survive that, or rounds two and three would come back as "whole:".
        for (std::size_t i = 0; i < kUsageOpenLogs + 3; ++i)
            logs.push_back(dir.path() / "many" / (std::to_string(i) + ".jsonl"));
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 0; i < logs.size(); ++i) {
                // The number combines the round and the log's index, so bytes read through another
                // log's descriptor would not match.
                const std::string line = "{\"n\":" + std::to_string(round * 100 + static_cast<int>(i)) + "}\n";
                append_usage_text(logs[i], line);
                EXPECT_EQ(next_bytes(cache, logs[i]), (round == 0 ? "whole:" : "") + line);
            }
        }
        EXPECT_LE(open_descriptor_count(), before + kUsageOpenLogs);
    }
    // Leaving the block destroys the cache, and the count returns to what it was before the cache
    // existed.
    EXPECT_EQ(open_descriptor_count(), before);
}

TEST(UsageLines, TheLinesParsedReachTheVisitorAtTheirPlaceInTheBytes) {
    orvane::platform::fakes::TempDir dir;
    const fs::path log = dir.path() / "proj" / "s.jsonl";
    const std::string l1 = R"({"uuid":"a","usage":{"input_tokens":1}})"
                           "\n";
    const std::string skipped = "  \n{\"uuid\":\n{\"uuid\":\"\xff\"}\n";  // blank, cut, not UTF-8
    const std::string l2 = R"({"uuid":"b","type":"user"})"
                           "\r\n";
    append_usage_text(log, l1 + skipped + l2 + R"({"uuid":"half")");
    UsageCursorCache cache;
    InMemoryUsageStore store;
    std::vector<std::pair<std::size_t, std::string>> seen;
    // The visitor receives the parsed value with the offset of its line. A line without a uuid
    // would be noted with an empty name, so it would still show up in the comparison.
    const UsageLineVisitor visit = [&seen](std::size_t offset, nlohmann::json& value) {
        seen.emplace_back(offset, value.value("uuid", std::string()));
    };
    auto first = read_session_log_increment(AgentProvider::Kind::claude_code, log, cache, &store, false, visit);
    ASSERT_TRUE(first);
    using Seen = std::vector<std::pair<std::size_t, std::string>>;
    // Skipped lines never reach the visitor, but their bytes still count towards the offset of
    // "b". Its carriage return before the line feed does no harm, and the unfinished "half" line
    // is not visited yet.
    EXPECT_EQ(seen, (Seen{{0, "a"}, {(l1 + skipped).size(), "b"}}));
    EXPECT_EQ(store.all_records().size(), 1u);  // the usage is still taken

    // An appended part: offsets in its own bytes.
    seen.clear();
    const std::string l3 = R"({"uuid":"c"})"
                           "\n";
    append_usage_text(log, "}\n" + l3);
    auto second = read_session_log_increment(AgentProvider::Kind::claude_code, log, cache, &store, false, visit);
    ASSERT_TRUE(second);
    // This read's bytes begin with the line left over from before, so "half" is at 0. It is 15
    // bytes long plus a line feed, which puts "c" at 16.
    EXPECT_EQ(seen, (Seen{{0, "half"}, {std::string(R"({"uuid":"half"})").size() + 1, "c"}}));

    // Read again from the start: the bytes are the whole file, the usage parsed only past its
    // cursor, and the offsets count from the file's start.
    seen.clear();
    const std::string l4 = R"({"uuid":"d"})"
                           "\n";
    append_usage_text(log, l4);
    // The true argument asks for the whole file although the cursor is valid. Without the cursor's
    // limit on parsing, usage already stored would be taken a second time.
    auto again = read_session_log_increment(AgentProvider::Kind::claude_code, log, cache, &store, true, visit);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->from_start);
    EXPECT_EQ(seen, (Seen{{again->bytes.size() - l4.size(), "d"}}));
}

TEST(InMemoryUsageStore, PrunesTheRecordsBeforeTheCutoffInSecondsOrMilliseconds) {
    InMemoryUsageStore pruned;
    UsageRecord old_seconds, new_ms, dated;
    old_seconds.timestamp = "1699999999";
    new_ms.timestamp = "1700000000000";
    dated.timestamp = "2023-11-14T22:13:20Z";
    pruned.append({old_seconds, new_ms, dated});
    // All three stamps become seconds before the comparison. The first is one second too old,
    // while the millisecond stamp and the date both equal 1700000000 exactly and are kept: the
    // cutoff itself is not pruned. The result is the number removed.
    EXPECT_EQ(pruned.prune(1'700'000'000), 1u);
    EXPECT_EQ(pruned.all_records().size(), 2u);
}

// A Claude Code usage line of `tokens` input tokens at `time`, with its line feed.
std::string claude_usage_line(std::string_view uuid, std::uint64_t tokens, std::string_view time = "1767225600") {
    // The uuid becomes the record's id, which lets the scan tests name what they expect. Lines
    // with a one-letter uuid and a one-digit count all have the same length.
    return R"({"uuid":")" + std::string(uuid) + R"(","timestamp":")" + std::string(time) +
           R"(","message":{"usage":{"input_tokens":)" + std::to_string(tokens) + "}}}\n";
}

TEST(UsageRoots, TheFourRootsUnderTheHomeOrNone) {
    const auto roots = usage_store_path_candidates(testing::env_of({{"HOME", "/home/u"}}));
    std::vector<std::pair<std::string, AgentProvider::Kind>> seen;
    for (const auto& root : roots) {
        EXPECT_TRUE(root.recursive) << root.path;
        seen.emplace_back(root.path.string(), root.provider.kind());
    }
    // The order is compared as well as the content, so adding or moving a root means changing this
    // list.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, AgentProvider::Kind>>{
                        {"/home/u/.config/claude/projects", AgentProvider::Kind::claude_code},
                        {"/home/u/.claude/projects", AgentProvider::Kind::claude_code},
                        {"/home/u/.codex/sessions", AgentProvider::Kind::codex},
                        {"/home/u/.codex/archived_sessions", AgentProvider::Kind::codex},
                    }));
    // Without an absolute home there are no roots at all, rather than paths that would resolve
    // against the current folder.
    const std::map<std::string, std::string> homeless[] = {{}, {{"HOME", ""}}, {{"HOME", "relative/home"}}};
    for (const auto& vars : homeless) EXPECT_TRUE(usage_store_path_candidates(testing::env_of(vars)).empty());
}

TEST(UsageLogNames, OnlyALowerCaseJsonlExtensionIsALog) {
    const std::pair<const char*, bool> names[] = {
        {"s1.jsonl", true}, {"a.b.jsonl", true}, {"s1.JSONL", false},
        {".jsonl", false},  {"s1.json", false},  {"jsonl", false},
    };
    // None of these files exist, so the name alone decides. ".jsonl" is refused because
    // std::filesystem treats a leading dot as part of the stem, which leaves no extension.
    for (const auto& [name, log] : names) EXPECT_EQ(is_jsonl_file(fs::path("/d") / name), log) << name;
}

// The in-memory store, counting the cursors saved into it.
class CursorCountingStore final : public UsageStore {
public:
    // Tests read records and cursors straight from here, which leaves the count of saves
    // untouched.
    InMemoryUsageStore inner;
    int saves = 0;
    std::optional<UsageFileCursor> cursor(const AgentProvider& provider, const std::string& path) override {
        return inner.cursor(provider, path);
    }
    void save_cursor(UsageFileCursor cursor) override {
        // Every call counts, even one that stores the same cursor again, so an unchanged number
        // means that no log was processed.
        ++saves;
        inner.save_cursor(std::move(cursor));
    }
    void append(std::vector<UsageRecord> records) override { inner.append(std::move(records)); }
    std::vector<UsageRecord> records_for_session(const AgentProvider& provider,
                                                 const std::string& session_id) override {
        return inner.records_for_session(provider, session_id);
    }
    std::size_t prune(std::int64_t cutoff) override { return inner.prune(cutoff); }
};

// The scan over fixture logs: what it reads, what it leaves (links, other names), and that it reads
// only what changed since its cursors.
TEST(UsageScan, ReadsEachChangedLogFromItsCursorAndSkipsLinksAndOtherNames) {
    orvane::platform::fakes::TempDir dir;
    const fs::path projects = dir.path() / ".claude" / "projects";
    const fs::path log = projects / "proj" / "s1.jsonl";
    append_usage_text(log, claude_usage_line("a", 1) + claude_usage_line("b", 2) + R"({"uuid":"half")");
    append_usage_text(projects / "proj" / "deep" / "er" / "s2.jsonl", claude_usage_line("c", 3));
    append_usage_text(projects / "proj" / "s3.JSONL", claude_usage_line("x", 100));
    append_usage_text(dir.path() / "elsewhere" / "s4.jsonl", claude_usage_line("y", 200));
    // Following this link would bring in record "y", and following the one below would read the
    // first log a second time under another path.
    fs::create_directory_symlink(dir.path() / "elsewhere", projects / "linked");
    fs::create_symlink(log, projects / "proj" / "again.jsonl");
    // This log holds no usage, so it adds no record, but it must still get a cursor or it would be
    // read in full at every scan.
    const fs::path codex_log = dir.path() / ".codex" / "sessions" / "2026" / "rollout-t1.jsonl";
    append_usage_text(codex_log, R"({"type":"session_meta","payload":{"id":"t1"}})"
                                 "\n");

    // Only two of the four roots exist under this home; the scan has to pass over the missing
    // ones.
    const std::vector<UsageRoot> roots = usage_store_path_candidates(testing::env_of({{"HOME", dir.path().string()}}));
    CursorCountingStore counted;
    InMemoryUsageStore& store = counted.inner;
    const auto ids = [&store] {
        std::vector<std::string> out;
        for (const auto& record : store.all_records()) out.push_back(record.id);
        // Folder entries come in no fixed order, so the ids are sorted before they are compared.
        std::sort(out.begin(), out.end());
        return out;
    };
    scan_usage_roots(roots, counted);
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(counted.saves, 3);  // s1, s2 and the rollout
    auto cursor = store.cursor(AgentProvider::Kind::claude_code, log.string());
    ASSERT_TRUE(cursor);
    // Lines "a" and "b" are equally long, so twice one length is the end of the second, where the
    // half line begins.
    EXPECT_EQ(cursor->offset, 2 * claude_usage_line("a", 1).size());
    EXPECT_EQ(cursor->lines, 2u);
    EXPECT_TRUE(store.cursor(AgentProvider::Kind::codex, codex_log.string()));

    // Nothing changed: every log skipped by its size and time, nothing read or saved.
    scan_usage_roots(roots, counted);
    EXPECT_EQ(store.all_records().size(), 3u);
    EXPECT_EQ(counted.saves, 3);

    // The half line completed and one more: exactly those two.
    append_usage_text(log, R"(,"message":{"usage":{"input_tokens":4}}})"
                           "\n" +
                               claude_usage_line("d", 5));
    scan_usage_roots(roots, counted);
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c", "d", "half"}));

    // Rewritten shorter than what was read: read again from its start.
    { std::ofstream(log, std::ios::binary | std::ios::trunc) << claude_usage_line("e", 6); }
    scan_usage_roots(roots, counted);
    // The log now holds "e" alone, yet the records taken from its earlier content stay: rereading
    // a log adds to the store and removes nothing.
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c", "d", "e", "half"}));

    // A root that is not recursive reads only its own folder.
    InMemoryUsageStore shallow;
    // The empty store has no cursors, so the log is read from its start. The deeper log, the
    // upper-case name and the link beside it are all left out, which leaves "e".
    scan_usage_roots({{projects / "proj", AgentProvider::Kind::claude_code, false}}, shallow);
    ASSERT_EQ(shallow.all_records().size(), 1u);
    EXPECT_EQ(shallow.all_records()[0].id, "e");
}

}  // namespace
}  // namespace quor::core
