/*
 * Checks how Claude Code's JSONL transcripts are read into messages, titles, session records and
 * paths, mostly through tables of input lines. A message without an id of its own gets one hashed
 * from the session key, the line number, the role and the text, so the key and line number given
 * to a parser must match those given to the id function. Several tests read the same text by two
 * routes and compare the results: whole against appended, value tree against line members. Each
 * test builds its own input, and the ones that need files write them below a fresh TempDir.
 */
#include "quor_agent_claude/transcript.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json/tree_text.hpp"
#include "base/siphash.hpp"
#include "base/utf8.hpp"
#include "platform/testing/fakes.hpp"
#include "quor_pallo_core/hook_records.hpp"
#include "quor_pallo_core/usage.hpp"

namespace quor::claude {
namespace {

namespace fs = std::filesystem;
using orvane::platform::fakes::TempDir;

// The parent folders come first because an output stream does not create them. Binary mode keeps
// line endings as given on every platform, and an existing file is replaced rather than extended.
void write_text_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Each row gives one line and the message expected from it. A row without text expects no message
// at all, and its remaining members are then not looked at.
TEST(ClaudeTranscriptLine, TableOfLines) {
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> text;  // none: the line gives no message
        ClaudeMessageRole role = ClaudeMessageRole::user;
        // An empty value cannot also express an id that is really the empty string. The row whose
        // name contains "empty uuid" is the exception, and the loop below picks it out by that
        // name.
        std::string id = "";  // empty: synthetic
        std::int64_t timestamp = 0;
    };
    // The echo holds no quote and no backslash, so it can be spliced into a raw JSON string below
    // without escaping.
    const std::string echo =
        "<command-name>/clear</command-name><command-message>clear</command-message><command-args></command-args>";
    // Text blocks are joined with nothing between them, so "Hello" and " world" give "Hello
    // world", while a line whose blocks hold no text gives no message. Empty string content still
    // counts as a message. Only a boolean true in isMeta drops a line; the string "true" does not.
    // A uuid that is present but null ends the search for an id, so the row with "id":"i" still
    // expects a synthetic one. Times in text lose their fraction: 03:04:05.678Z gives 1735787045,
    // while a number is taken as it stands, even in milliseconds.
    const Case cases[] = {
        {"user string", R"({"type":"user","uuid":"u1","message":{"content":"hi"},"timestamp":7})", "hi",
         ClaudeMessageRole::user, "u1", 7},
        {"assistant blocks",
         R"({"type":"assistant","uuid":"a1","message":{"content":[{"type":"text","text":"Hello"},{"type":"tool_use","name":"Bash"},{"type":"text","text":" world"}]}})",
         "Hello world", ClaudeMessageRole::assistant, "a1"},
        {"only tool blocks",
         R"({"type":"assistant","message":{"content":[{"type":"tool_use"},{"type":"tool_result"}]}})", std::nullopt},
        {"thinking and image",
         R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"x"},{"type":"image"}]}})",
         std::nullopt},
        {"empty string content kept", R"({"type":"user","uuid":"e","message":{"content":""}})", "",
         ClaudeMessageRole::user, "e"},
        {"meta true dropped", R"({"type":"user","isMeta":true,"message":{"content":"x"}})", std::nullopt},
        {"meta false kept", R"({"type":"user","isMeta":false,"uuid":"m","message":{"content":"x"}})", "x",
         ClaudeMessageRole::user, "m"},
        {"meta string kept", R"({"type":"user","isMeta":"true","uuid":"m","message":{"content":"x"}})", "x",
         ClaudeMessageRole::user, "m"},
        {"command echo dropped", R"({"type":"user","message":{"content":"  )" + echo + R"("}})", std::nullopt},
        {"echo missing a tag kept",
         R"({"type":"user","uuid":"c","message":{"content":"<command-name>/x</command-name><command-message>x</command-message><command-args>"}})",
         "<command-name>/x</command-name><command-message>x</command-message><command-args>", ClaudeMessageRole::user,
         "c"},
        {"assistant echo kept", R"({"type":"assistant","uuid":"ae","message":{"content":")" + echo + R"("}})", echo,
         ClaudeMessageRole::assistant, "ae"},
        {"summary dropped", R"({"type":"summary","summary":"s","message":{"content":"x"}})", std::nullopt},
        {"system dropped", R"({"type":"system","message":{"content":"x"}})", std::nullopt},
        {"no type", R"({"message":{"content":"x"}})", std::nullopt},
        {"not json", R"({"type":"user",)", std::nullopt},
        {"blank", "   ", std::nullopt},
        {"id member", R"({"type":"user","id":"i1","message":{"content":"x"}})", "x", ClaudeMessageRole::user, "i1"},
        {"message id", R"({"type":"user","message":{"id":"mid","content":"x"}})", "x", ClaudeMessageRole::user, "mid"},
        {"empty uuid kept", R"({"type":"user","uuid":"","message":{"content":"x"}})", "x", ClaudeMessageRole::user, ""},
        {"null uuid is synthetic", R"({"type":"user","uuid":null,"id":"i","message":{"content":"x"}})", "x"},
        {"rfc3339 time",
         R"({"type":"user","uuid":"t","timestamp":"2025-01-02T03:04:05.678Z","message":{"content":"x"}})", "x",
         ClaudeMessageRole::user, "t", 1735787045},
        {"milliseconds stay", R"({"type":"user","uuid":"t","timestamp":1735787045678,"message":{"content":"x"}})", "x",
         ClaudeMessageRole::user, "t", 1735787045678},
        {"text time unreadable", R"({"type":"user","uuid":"t","timestamp":"yesterday","message":{"content":"x"}})", "x",
         ClaudeMessageRole::user, "t", 0},
        {"created_at", R"({"type":"user","uuid":"t","created_at":"+12","message":{"content":"x"}})", "x",
         ClaudeMessageRole::user, "t", 12},
        {"createdAt", R"({"type":"user","uuid":"t","createdAt":"-5","message":{"content":"x"}})", "x",
         ClaudeMessageRole::user, "t", -5},
        {"fractional time", R"({"type":"user","uuid":"t","timestamp":1.5,"message":{"content":"x"}})", "x",
         ClaudeMessageRole::user, "t", 0},
    };
    for (const Case& c : cases) {
        auto message = parse_claude_transcript_line("s", 3, c.line);
        // Stops the test on a mismatch. Past this check and the skip after it, the message and the
        // expected text are both present, so both can be dereferenced.
        ASSERT_EQ(message.has_value(), c.text.has_value()) << c.name;
        if (!message) continue;
        EXPECT_EQ(message->text, *c.text) << c.name;
        EXPECT_EQ(message->role, c.role) << c.name;
        EXPECT_EQ(message->timestamp, c.timestamp) << c.name;
        // Renaming the "empty uuid kept" row so that it loses those two words would make it expect
        // a synthetic id instead of the empty one it has to keep.
        if (c.id.empty() && std::string(c.name).find("empty uuid") == std::string::npos) {
            EXPECT_EQ(message->id, claude_synthetic_message_id("s", 3, c.role, *c.text)) << c.name;
        } else {
            EXPECT_EQ(message->id, c.id) << c.name;
        }
    }
}

// Input past a limit, or not valid UTF-8, has to come back as no message rather than as an
// exception or a partial result.
TEST(ClaudeTranscriptLine, BoundsOnOutsideInput) {
    // A line over 1 MiB and JSON nested past 128 levels give nothing, without failing.
    const std::string huge =
        R"({"type":"user","uuid":"h","message":{"content":")" + std::string(kMaxClaudeLineBytes, 'a') + R"("}})";
    // The content alone is as long as the limit, so the JSON around it is what takes the line
    // over.
    EXPECT_FALSE(parse_claude_transcript_line("s", 0, huge).has_value());
    std::string deep = R"({"type":"user","uuid":"d","message":{"content":"x"},"x":)";
    // With the enclosing object this reaches 201 levels, well past the bound. The line is
    // otherwise well formed and has a usable message, so depth is the only ground for refusing it.
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "}";
    EXPECT_FALSE(parse_claude_transcript_line("s", 0, deep).has_value());
    std::string shallow = R"({"type":"user","uuid":"d","message":{"content":"x"},"x":)";
    // This makes 101 levels, which is within the bound. It shows that the refusal above comes from
    // the depth and not from the unknown member "x".
    for (int i = 0; i < 100; ++i) shallow += "[";
    for (int i = 0; i < 100; ++i) shallow += "]";
    shallow += "}";
    EXPECT_TRUE(parse_claude_transcript_line("s", 0, shallow).has_value());
    // An ordinary literal is used here because a raw string would pass the four characters of the
    // escape instead of the single byte 0xFF, which cannot occur in UTF-8.
    EXPECT_FALSE(parse_claude_transcript_line("s", 0, "{\"type\":\"user\",\"message\":{\"content\":\"\xff\"}}"));
}

// Neither line has an id, so comparing messages also compares the line numbers that went into
// their hashes.
TEST(ClaudeTranscript, LineNumbersCountEveryLineAndEndings) {
    const std::string a = R"({"type":"user","message":{"content":"a"}})";
    const std::string b = R"({"type":"assistant","message":{"content":"b"}})";
    auto plain = parse_claude_transcript(a + "\n" + b + "\n", "s", 0);
    auto crlf = parse_claude_transcript(a + "\r\n" + b + "\r\n", "s", 0);
    auto no_final_newline = parse_claude_transcript(a + "\n" + b, "s", 0);
    auto blank_between = parse_claude_transcript(a + "\n\n" + b + "\n", "s", 0);
    ASSERT_EQ(plain.size(), 2u);
    // Equality covers the ids too, so the carriage return must be gone before the text is taken
    // and hashed.
    EXPECT_EQ(plain, crlf);
    EXPECT_EQ(plain, no_final_newline);
    ASSERT_EQ(blank_between.size(), 2u);
    EXPECT_EQ(blank_between[0], plain[0]);
    EXPECT_NE(blank_between[1].id, plain[1].id);  // one line further down
    EXPECT_EQ(blank_between[1].id, claude_synthetic_message_id("s", 2, ClaudeMessageRole::assistant, "b"));
    EXPECT_EQ(parse_claude_transcript(a + "\n" + b + "\n", "s", 0), plain);  // stable across reads
    // An appended part numbered from where it sits gives the ids of a whole read.
    auto appended = parse_claude_transcript(b + "\n", "s", 1);
    ASSERT_EQ(appended.size(), 1u);
    // The caller has to pass the number of lines that come before the part. Here one line precedes
    // it, so it is read as starting at 1; starting at 0 would give the same message another id.
    EXPECT_EQ(appended[0], plain[1]);
    EXPECT_TRUE(plain[0].id.starts_with("claude-jsonl-"));
    // The 64-bit hash is written as 16 hexadecimal digits, including leading zeros, so the length
    // never varies.
    EXPECT_EQ(plain[0].id.size(), std::string("claude-jsonl-").size() + 16);
}

// The usage reader hands over each line it has parsed, and the transcript reader can take those
// results instead of parsing again. Both routes have to give equal messages, also where some lines
// were not handed over and must be read from the text.
TEST(ClaudeTranscript, LinesTheUsageReaderParsedGiveTheSameMessages) {
    std::string deep = R"({"type":"user","message":{"content":"deep"},"x":)";
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "}";
    // The rows mix lines with and without ids, a carriage return, blanks, broken JSON, excessive
    // nesting, lines that are JSON but no message, and padding. Blank and refused lines still take
    // up a line number, which the ids of the later lines depend on.
    const std::string lines[] = {
        R"({"type":"user","uuid":"u1","message":{"content":"with id"},"timestamp":5})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"no id"}],"usage":{"input_tokens":2}}})",
        R"({"type":"user","message":{"content":"crlf, no id"}})"
        "\r",
        "",
        "   ",
        R"({"type":"user",)",
        deep,
        R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})",
        R"({"type":"user","isMeta":true,"message":{"content":"meta"}})",
        R"({"type":"ai-title","sessionId":"s","aiTitle":"T"})",
        "  "
        R"({"type":"assistant","id":"a9","message":{"content":"padded"}})"
        "  ",
        R"({"type":"user","message":{"content":"\u00e9t\u00e9"}})",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    text += R"({"type":"user","uuid":"tail","message":{"content":"unfinished"}})";  // no line feed
    // The parsed lines are made without knowing the first line number. Running with 0 and with 40
    // shows that synthetic ids are filled in only when the messages are put together.
    for (const std::uint64_t first_line : {0u, 40u}) {
        SCOPED_TRACE(first_line);
        std::vector<ClaudeParsedLine> parsed;
        // The cursor is passed by reference and carries state from line to line, so each pass
        // starts with a fresh one.
        core::UsageFileCursor cursor =
            core::UsageFileCursor::fresh(core::AgentProvider::Kind::claude_code, "/p/s.jsonl");
        core::parse_usage_lines(
            core::AgentProvider::Kind::claude_code, "/p/s.jsonl", text, 0, cursor,
            [&parsed](std::size_t offset, Json& value) { parsed.push_back(claude_parsed_line(offset, value)); });
        // Every complete line that is JSON within the bounds was handed over, and none other.
        EXPECT_EQ(parsed.size(), 8u);
        const auto whole = parse_claude_transcript(text, "s", first_line);
        // Of the eight lines handed over, the tool-only, meta and title lines give no message,
        // which leaves five. The unfinished tail is the sixth: the transcript reader accepts a
        // last line without a line feed, although the usage reader waits for it to be completed.
        ASSERT_EQ(whole.size(), 6u);
        EXPECT_EQ(parse_claude_transcript(text, "s", first_line, parsed), whole);
    }
    // A value given for an offset where no line starts is not used.
    Json stray = orvane::json::parse_tree(R"({"type":"user","uuid":"stray","message":{"content":"stray"}})");
    // Offset 3 lies inside the first line. Parsed values are matched by the exact start of a line,
    // so this one must have no effect on the result.
    std::vector<ClaudeParsedLine> misplaced{claude_parsed_line(3, stray)};
    EXPECT_EQ(parse_claude_transcript(text, "s", 0, misplaced), parse_claude_transcript(text, "s", 0));
}

// The usage reader reads Claude Code's lines into their members without a value tree; the usage
// records, the cursor's context and the messages it gives must be those of the parsed value, line
// by line, for the awkward lines too.
TEST(ClaudeTranscript, LinesReadWithoutAValueTreeAgreeWithTheParsedValue) {
    std::string deep_ok = R"({"type":"user","message":{"content":"d"},"x":)";
    std::string deep_refused = deep_ok;
    // Together with the enclosing object, 127 brackets make exactly 128 levels and 128 brackets
    // make 129. The pair pins both readers to the same edge of the depth bound.
    for (int i = 0; i < 127; ++i) deep_ok += "[";
    for (int i = 0; i < 127; ++i) deep_ok += "]";
    for (int i = 0; i < 128; ++i) deep_refused += "[";
    for (int i = 0; i < 128; ++i) deep_refused += "]";
    deep_ok += "}";
    deep_refused += "}";
    const std::vector<std::string> lines = {
        R"({"type":"assistant","uuid":"a-1","sessionId":"bench","timestamp":"2026-12-19T10:00:00Z","message":{"model":"claude-opus","content":[{"type":"text","text":"The build passes."}],"usage":{"input_tokens":1200,"output_tokens":340}}})",
        R"({"type":"user","uuid":"u\"1\\","message":{"content":"a\nb\t\"c\" \u00e9 \ud83d\ude00 \/"}})",
        "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"h\xc3\xa9llo "
        "\xe4\xb8\x96\"},{\"type\":\"text\",\"text\":\"!\"}]}}",
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","text":"no"},{"type":"text","text":{"x":1}},{"type":"text"},"str",[{"type":"text","text":"inner"}],{"type":"text","text":"a","text":"last"},{"text":"t","type":"text","type":"image"},{"type":"text","text":"end"}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"tool_result","content":[{"type":"text","text":"x"}]}]}})",
        R"({"type":"assistant","message":{"content":[]}})",
        R"({"type":"assistant","message":{"content":""}})",
        R"({"type":"user","message":{"content":{"type":"text","text":"x"}}})",
        R"({"type":"user","message":{"content":null}})",
        R"({"type":"user","uuid":7,"timestamp":1.5,"message":{"content":"x","usage":{"input_tokens":1.0,"output_tokens":2}}})",
        R"({"type":"user","message":{"content":"n"},"usage":{"input_tokens":-0,"output_tokens":-5,"cache_read_input_tokens":-1,"cache_read_tokens":3,"cacheCreationInputTokens":4,"reasoning_tokens":1e2},"timestamp":-12,"sessionId":"s"})",
        R"({"type":"assistant","message":{"content":"t","usage":{"input_tokens":18446744073709551615,"output_tokens":18446744073709551616}},"timestamp":9223372036854775808})",
        R"({"type":"assistant","message":{"content":"t","usage":{"input_tokens":1}},"timestamp":9223372036854775807,"created_at":"2026-01-01T00:00:00Z"})",
        R"({"type":"user","type":"assistant","message":{"content":"a","usage":{"input_tokens":1},"model":"m1"},"message":{"content":[{"type":"text","text":"b"}]},"uuid":"x","uuid":"y"})",
        R"({"usage":{"input_tokens":1,"output_tokens":9},"usage":{"input_tokens":2},"message":{"content":"c"},"message":{"content":"c","content":[{"type":"text","text":"d"}]},"type":"user"})",
        R"({"type":"user","message":"hi","usage":{"input_tokens":3}})",
        R"({"type":"user","message":{"usage":[1],"content":"m"},"usage":{"input_tokens":4},"created_at":"2026-01-01T00:00:00Z"})",
        R"({"type":"user","message":{"usage":{"input_tokens":"5"},"content":"m"},"usage":{"input_tokens":4}})",
        R"({"type":"user","id":"","message":{"content":"q","id":"m"}})",
        R"({"type":"user","uuid":null,"id":"i","message":{"content":"q","id":"m","usage":{"input_tokens":1}}})",
        R"({"type":"user","message":{"content":"q","id":5,"usage":{"input_tokens":1}},"id":"root"})",
        R"({"type":"user","isMeta":true,"message":{"content":"x"}})",
        R"({"type":"user","isMeta":"true","message":{"content":"x"}})",
        R"({"type":"user","isMeta":false,"isMeta":true,"message":{"content":"x"}})",
        R"({"type":"user","message":{"content":"  <command-name>/x</command-name><command-message>m</command-message><command-args></command-args>"}})",
        R"({"type":"assistant","message":{"content":"<command-name>/x</command-name><command-message>m</command-message><command-args></command-args>"}})",
        R"({"payload":{"id":"p","model":"pm","turn_context":{"model":"tm"},"cwd":"/w/proj"},"usage":{"input_tokens":1}})",
        R"({"payload":{"id":"","turn_context":{"model":"tm"},"turn_context":{"x":1}},"params":{"thread":{"id":"t"},"turn":{"model":"tm"},"cwd":"/a/b"},"message":{"usage":{"input_tokens":5}}})",
        R"({"params":{"thread":{"id":"t"},"threadId":"tid","model":"pm"},"params":5,"threadId":"","thread_id":"tt","project_path":"/x/y","usage":{"input_tokens":1}})",
        R"({"params":{"thread":"t","threadId":"tid","turn":[{"model":"no"}]},"usage":{"input_tokens":1}})",
        R"({"session_id":"s1","sessionId":"s2","model":"","message":{"model":"mm","usage":{"input_tokens":1}},"cwd":"/w/app/"})",
        R"({"type":"user","message":{"content":"x"},"timestamp":"","created_at":5,"createdAt":"2026-01-01T00:00:00Z"})",
        R"({"type":"user","message":{"content":"x"},"createdAt":"not a time","usage":{"input_tokens":1}})",
        R"({"type":"user","message":{"content":"x"},"timestamp":{"t":1},"created_at":"2026-01-01T00:00:00Z","usage":{"input_tokens":1}})",
        R"( { "type" : "assistant" , "message" : { "content" : [ { "type" : "text" , "text" : "sp" } ] } } )",
        R"({"extra":{"message":{"content":"no"},"usage":{"input_tokens":9}},"type":"assistant","message":{"content":"yes","extra":[{"type":"text","text":"z"}],"message":{"usage":{"input_tokens":8}}}})",
        R"({"t\u0079pe":"user","message":{"c\u006fntent":"k"},"uuid":"\u0000"})",
        R"({"type":"user","message":{"content":"x","uuid":"inner"},"":1,"type":"user"})",
        R"([{"type":"user","message":{"content":"x"},"usage":{"input_tokens":1}}])",
        R"("text")",
        "5",
        "null",
        R"({})",
        R"({"type":"user",)",
        R"({"type":"user","message":{"content":"x"}} {"a":1})",
        R"({"type":"user","message":{"content":"x"}}x)",
        R"({"type":"user","message":{"content":"x"},"n":1e400})",
        R"({"type":"user","message":{"content":"\ud800"}})",
        R"({"type":"user","message":{"content":"x"},"n":NaN})",
        R"({"type":"user","message":{"content":"x"}/*c*/})",
        deep_ok,
        deep_refused,
    };
    // Turns the records into one line of text each, so that a mismatch shows up as readable text
    // with every compared member in it. A new record member is compared only once it has been
    // added here.
    auto records_text = [](const std::vector<core::UsageRecord>& records) {
        std::string out;
        // Present text is quoted and absent text is a bare dash, so an empty string ('') and no
        // value (-) do not compare as equal.
        auto opt = [](const std::optional<std::string>& text) { return text ? "'" + *text + "'" : std::string("-"); };
        for (const core::UsageRecord& r : records) {
            out += r.id + "|" + opt(r.session_id) + "|" + opt(r.cwd) + "|" + opt(r.project) + "|" + opt(r.model) + "|" +
                   opt(r.timestamp) + "|" + r.source_path + "|" + std::string(r.provider.as_str()) + "|" +
                   std::to_string(r.source_offset.value_or(0)) + "|" + std::to_string(r.input_tokens) + "|" +
                   std::to_string(r.output_tokens) + "|" + std::to_string(r.cache_creation_input_tokens) + "|" +
                   std::to_string(r.cache_read_input_tokens) + "|" + std::to_string(r.reasoning_tokens) + "|" +
                   std::to_string(r.total_tokens) + "\n";
        }
        return out;
    };
    // The session, folder, project and model are context that later lines can inherit, so a
    // difference here would change the records of lines still to come.
    auto cursor_text = [](const core::UsageFileCursor& c) {
        auto opt = [](const std::optional<std::string>& text) { return text ? "'" + *text + "'" : std::string("-"); };
        return opt(c.session_id) + "|" + opt(c.cwd) + "|" + opt(c.project) + "|" + opt(c.model) + "|" +
               std::to_string(c.offset) + "|" + std::to_string(c.lines);
    };
    auto finished = [](std::optional<ClaudeParsedLine> line) -> std::optional<ClaudeTranscriptMessage> {
        if (!line || !line->message) return std::nullopt;
        if (line->synthetic_id) {
            line->message->id = claude_synthetic_message_id("s", 3, line->message->role, line->message->text);
        }
        return line->message;
    };
    const core::AgentProvider claude = core::AgentProvider::Kind::claude_code;
    const fs::path path = "/p/proj/s.jsonl";
    std::size_t messages = 0, records = 0;
    for (const std::string& line : lines) {
        // The trace is cut to 160 bytes to keep the deeply nested rows from flooding the output.
        SCOPED_TRACE(line.substr(0, 160));
        // One line, then the same line again, so the second reads with the context the first set.
        const std::string text = line + "\n" + line + "\n";
        // Each reader has its own cursor. With a shared one, the second reader would start from
        // the context and position left by the first.
        core::UsageFileCursor with_tree = core::UsageFileCursor::fresh(claude, path.string());
        core::UsageFileCursor with_members = core::UsageFileCursor::fresh(claude, path.string());
        std::vector<std::optional<ClaudeParsedLine>> tree_lines, member_lines;
        const core::ParsedUsage from_tree = core::parse_usage_lines(
            claude, path, text, 100, with_tree, core::UsageLineVisitor([&](std::size_t offset, Json& value) {
                tree_lines.push_back(claude_parsed_line(offset, value));
            }));
        // The value visitor is left empty and the member visitor is given instead, which is what
        // selects reading without a tree.
        const core::ParsedUsage from_members =
            core::parse_usage_lines(claude, path, text, 100, with_members, {},
                                    core::ClaudeLineVisitor([&](std::size_t offset, core::ClaudeLineFields& fields) {
                                        member_lines.push_back(claude_parsed_line(offset, fields));
                                    }));
        EXPECT_EQ(records_text(from_members.records), records_text(from_tree.records));
        EXPECT_EQ(cursor_text(with_members), cursor_text(with_tree));
        EXPECT_EQ(from_members.offset, from_tree.offset);
        EXPECT_EQ(from_members.lines, from_tree.lines);
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(member_lines.size(), tree_lines.size());
        for (std::size_t i = 0; i < tree_lines.size(); ++i) {
            EXPECT_EQ(member_lines[i]->offset, tree_lines[i]->offset);
            EXPECT_EQ(finished(member_lines[i]), finished(tree_lines[i]));
        }
        // The transcript reader's own reading of the line agrees as well.
        const auto own = parse_claude_transcript_line("s", 3, line);
        core::ClaudeLineFields fields;
        const bool read = core::read_claude_line_fields(orvane::utf8::trim_white_space(line), fields,
                                                        static_cast<std::size_t>(kMaxClaudeJsonDepth));
        // A line that cannot be read counts as no message, which is also what the transcript
        // reader returns for it.
        EXPECT_EQ(read ? finished(claude_parsed_line(0, fields)) : std::nullopt, own);
        // Success means only that the text is valid JSON within the depth bound. Whether it is a
        // message is decided later, so lines such as 5 or null must succeed or fail here exactly
        // as they do in the general parser.
        EXPECT_EQ(read, core::parse_json_text(orvane::utf8::trim_white_space(line), kMaxClaudeJsonDepth).has_value());
        messages += own ? 1 : 0;
        records += from_tree.records.size();
    }
    // The table reaches both outcomes of each reader.
    EXPECT_GT(messages, 15u);
    EXPECT_GT(records, 20u);
}

// Ids have to stay the same from one read to the next, so the layout of the hashed bytes is fixed.
// Changing it would give every message without its own id a new one.
TEST(ClaudeSyntheticId, HashesTheDocumentedBytes) {
    // Python's hash of bytes is SipHash-1-3 with the zero key only under PYTHONHASHSEED=0, so the
    // byte layout is pinned against the library's own hash of the same bytes instead.
    std::string bytes = "key";
    bytes.push_back(static_cast<char>(0xFF));
    // Line number 5 follows as eight bytes, least significant first. Then comes the role in the
    // same form, with the assistant as 1. With the key, the text and a 0xFF after each, the
    // example hashes 3 + 1 + 8 + 8 + 4 + 1 = 25 bytes.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(i == 0 ? 5 : 0));
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(i == 0 ? 1 : 0));
    bytes += "text";
    bytes.push_back(static_cast<char>(0xFF));
    // Sixteen digits and the terminating null. The cast below is needed because %llx expects
    // exactly unsigned long long.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(orvane::siphash13(bytes)));
    EXPECT_EQ(claude_synthetic_message_id("key", 5, ClaudeMessageRole::assistant, "text"),
              std::string("claude-jsonl-") + hex);
    // The same text on the same line still gets different ids for different roles.
    EXPECT_NE(claude_synthetic_message_id("key", 5, ClaudeMessageRole::user, "text"),
              claude_synthetic_message_id("key", 5, ClaudeMessageRole::assistant, "text"));
}

TEST(ClaudeJsonValues, TimestampsAndScalarTexts) {
    EXPECT_EQ(json_timestamp_seconds(Json(42)), 42);
    EXPECT_EQ(json_timestamp_seconds(Json(-42)), -42);
    // This is 2^63, one more than a signed 64-bit value can hold. It gives no time instead of
    // wrapping round to a negative one.
    EXPECT_EQ(json_timestamp_seconds(Json(std::uint64_t{1} << 63)), std::nullopt);
    // A floating-point number is refused even when its value is whole; only integers and text are
    // read as times.
    EXPECT_EQ(json_timestamp_seconds(Json(1.0)), std::nullopt);
    EXPECT_EQ(json_timestamp_seconds(Json("")), std::nullopt);
    // A sign needs at least one digit after it.
    EXPECT_EQ(json_timestamp_seconds(Json("+")), std::nullopt);
    EXPECT_EQ(json_timestamp_seconds(Json("-")), std::nullopt);
    // The offset is applied: 04:04:05 at +01:00 is 03:04:05 UTC, the same second as in the line
    // table above.
    EXPECT_EQ(json_timestamp_seconds(Json("2025-01-02T04:04:05+01:00")), 1735787045);
    EXPECT_EQ(json_timestamp_seconds(Json(true)), std::nullopt);
    EXPECT_EQ(json_scalar_text(Json("t")), "t");
    EXPECT_EQ(json_scalar_text(Json(-3)), "-3");
    // The largest unsigned 64-bit value must be printed as unsigned; going through a signed type
    // would give -1.
    EXPECT_EQ(json_scalar_text(Json(std::uint64_t{18446744073709551615ull})), "18446744073709551615");
    EXPECT_EQ(json_scalar_text(Json(1.5)), std::nullopt);
    EXPECT_EQ(json_scalar_text(Json(nullptr)), std::nullopt);
    const Json doc = Json::parse(R"({"a":{"b":"x"},"e":"","n":3})");
    // The paths are tried in order, and an empty text does not end the search: "e" is present but
    // empty, so "a.b" supplies the result.
    EXPECT_EQ(first_text_at_paths(doc, {"e", "a.b"}), "x");
    // A number is not taken as text here, unlike in json_scalar_text, and a missing path is passed
    // over.
    EXPECT_EQ(first_text_at_paths(doc, {"n", "a.c"}), std::nullopt);
}

TEST(ClaudeTitles, TitleLinesAndFirstPrompts) {
    // The last usable title wins. " First " is replaced by "Later", whose line names no session
    // and is accepted; the title of the other session is skipped, and the blank title at the end
    // does not erase the one found.
    const std::string lines = R"({"type":"ai-title","sessionId":"s","aiTitle":" First "})"
                              "\n"
                              R"({"type":"ai-title","sessionId":"other","aiTitle":"Other"})"
                              "\n"
                              R"({"type":"ai-title","aiTitle":"  Later  "})"
                              "\n"
                              R"({"type":"ai-title","sessionId":"s","aiTitle":"   "})"
                              "\n";
    EXPECT_EQ(find_claude_title_line(lines, "s"), "Later");
    EXPECT_EQ(find_claude_title_line(R"({"type":"ai-title","sessionId":"other","aiTitle":"Other"})", "s"),
              std::nullopt);

    std::vector<ClaudeTranscriptMessage> messages{{"  \n ", "1", 0, ClaudeMessageRole::user},
                                                  {"later text", "2", 0, ClaudeMessageRole::user}};
    EXPECT_EQ(title_from_first_prompt(messages), std::nullopt);  // only the first user message counts
    // The assistant message in front is passed over, and each run of white space, line feeds
    // included, becomes one space with none left at the ends.
    messages = {{"answer", "0", 0, ClaudeMessageRole::assistant},
                {" fix \t the\n bug ", "1", 0, ClaudeMessageRole::user}};
    EXPECT_EQ(title_from_first_prompt(messages), "fix the bug");
    std::string long_prompt;
    // Each of these characters takes two bytes in UTF-8, so a cut made by bytes would end in a
    // different place from one made by characters.
    for (int i = 0; i < 200; ++i) long_prompt += "é";
    messages = {{long_prompt, "1", 0, ClaudeMessageRole::user}};
    std::string expected;
    // The limit is 120 characters including the ellipsis, so 119 of the prompt's own are kept.
    for (int i = 0; i < 119; ++i) expected += "é";
    EXPECT_EQ(title_from_first_prompt(messages), expected + "\u2026");
    // Exactly 120 characters still fit, so nothing is cut and no ellipsis is added.
    std::string exactly(120, 'x');
    messages = {{exactly, "1", 0, ClaudeMessageRole::user}};
    EXPECT_EQ(title_from_first_prompt(messages), exactly);

    const std::vector<ClaudeTranscriptMessage> prompt{{"prompt", "1", 0, ClaudeMessageRole::user}};
    // A cached title stands for one found by an earlier read, with its source kept so that it can
    // be ranked against what the new text gives.
    const ClaudeTitle cached_line{"Kept", ClaudeTitleSource::title_line};
    // The order of preference is a title line in the text, then a cached title line, then the
    // first prompt, and last no title at all. The checks below go through these cases for a whole
    // read and for an appended part.
    EXPECT_EQ(resolve_claude_session_title(lines, prompt, "s", {}),
              (ClaudeTitle{"Later", ClaudeTitleSource::title_line}));
    EXPECT_EQ(resolve_claude_session_title("", prompt, "s", {}),
              (ClaudeTitle{"prompt", ClaudeTitleSource::first_prompt}));
    EXPECT_EQ(resolve_claude_session_title("", prompt, "s", cached_line), cached_line);
    EXPECT_EQ(resolve_claude_session_title_appended("", prompt, "s", cached_line), cached_line);
    EXPECT_EQ(resolve_claude_session_title_appended("", prompt, "s", {}),
              (ClaudeTitle{"prompt", ClaudeTitleSource::first_prompt}));
    EXPECT_EQ(resolve_claude_session_title_appended("", {}, "s", {}),
              (ClaudeTitle{std::nullopt, ClaudeTitleSource::none}));
    // A title line in the appended part replaces the cached one, so a session renamed while it
    // runs shows its new name.
    EXPECT_EQ(resolve_claude_session_title_appended(lines, prompt, "s", cached_line),
              (ClaudeTitle{"Later", ClaudeTitleSource::title_line}));
}

// A file counts only if its name ends in lowercase .json and it holds a session id and a pid that
// fits. The files that fail are left out without stopping the others from being read.
TEST(ClaudeSessionFiles, RunningSessionFilesAndTheirChecks) {
    TempDir dir;
    struct Case {
        const char* file;
        const char* text;
        bool kept;
    };
    // 4294967296 is 2^32, one more than a 32-bit pid can hold, and it is refused instead of
    // wrapping to 0. A pid of 0 itself is accepted. Each session id repeats its file's name, so
    // the ids that come back tell which files were kept.
    const Case cases[] = {
        {"a.json",
         R"({"sessionId":"a","pid":12,"cwd":"/w","startedAt":1700000000,"kind":"interactive","entrypoint":"cli","desktopSessionId":"d"})",
         true},
        {"zero.json", R"({"sessionId":"zero","pid":0})", true},
        {"big.json", R"({"sessionId":"big","pid":4294967296})", false},
        {"neg.json", R"({"sessionId":"neg","pid":-1})", false},
        {"text.json", R"({"sessionId":"text","pid":"12"})", false},
        {"frac.json", R"({"sessionId":"frac","pid":1.5})", false},
        {"nopid.json", R"({"sessionId":"nopid"})", false},
        {"noid.json", R"({"pid":3})", false},
        {"broken.json", R"({"sessionId":)", false},
        {"other.txt", R"({"sessionId":"other","pid":3})", false},
        {"upper.JSON", R"({"sessionId":"upper","pid":3})", false},
    };
    for (const Case& c : cases) write_text_file(dir.path() / c.file, c.text);
    auto files = read_claude_session_files(dir.path());
    std::vector<std::string> ids;
    for (const auto& f : files) ids.push_back(f.session_id);
    // The order in which a directory lists its files is unspecified, so the ids are sorted before
    // being compared.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "zero"}));
    auto a = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.session_id == "a"; });
    ASSERT_NE(a, files.end());
    EXPECT_EQ(a->pid, 12u);
    EXPECT_EQ(a->cwd, "/w");
    // The number in the file becomes text in this member, while raw keeps the JSON value as it
    // was, as the pid check below shows.
    EXPECT_EQ(a->started_at, "1700000000");
    EXPECT_EQ(a->kind, "interactive");
    EXPECT_EQ(a->entrypoint, "cli");
    EXPECT_EQ(a->desktop_session_id, "d");
    EXPECT_EQ(a->raw["pid"], 12);
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(read_claude_session_files(dir.path() / "missing").empty());
}

// Builds a session record from the first lines of a transcript. The id is the file name without
// its extension, and the kind, entrypoint and pid are fixed values for a session known only from
// its history.
TEST(ClaudeSessionFiles, RecordFromATranscriptHead) {
    TempDir dir;
    const fs::path transcript = dir.path() / "p" / "sid.jsonl";
    // Members are gathered across lines: the broken first line is skipped, the time comes from the
    // second and the folder from the third. The first time found is kept, so "late" does not
    // replace it.
    write_text_file(transcript,
                    "not json\n"
                    R"({"type":"summary","timestamp":"2025-01-01T00:00:00Z"})"
                    "\n"
                    R"({"type":"user","cwd":"/work/app","timestamp":"late"})"
                    "\n");
    auto file = claude_session_file_from_transcript(transcript);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->session_id, "sid");
    EXPECT_EQ(file->cwd, "/work/app");
    EXPECT_EQ(file->started_at, "2025-01-01T00:00:00Z");
    EXPECT_EQ(file->kind, "history");
    EXPECT_EQ(file->entrypoint, "cli");
    EXPECT_EQ(file->pid, 0u);
    EXPECT_EQ(
        file->raw,
        Json::parse(
            R"({"sessionId":"sid","pid":0,"cwd":"/work/app","startedAt":"2025-01-01T00:00:00Z","kind":"history","entrypoint":"cli"})"));

    // Only the first 100 lines are looked at.
    std::string late;
    for (int i = 0; i < 100; ++i) late += "{}\n";
    late += R"({"cwd":"/too/late"})";
    late += "\n";
    write_text_file(dir.path() / "p" / "late.jsonl", late);
    auto capped = claude_session_file_from_transcript(dir.path() / "p" / "late.jsonl");
    // A file that can be read still gives a record when its head names no folder; only a missing
    // file gives none.
    ASSERT_TRUE(capped.has_value());
    EXPECT_EQ(capped->cwd, std::nullopt);
    EXPECT_EQ(capped->raw["cwd"], nullptr);
    EXPECT_FALSE(claude_session_file_from_transcript(dir.path() / "p" / "missing.jsonl").has_value());
}

TEST(ClaudePaths, ProjectFoldersAndTranscriptPaths) {
    // The colon and the backslash each become a dash, so "C:\" turns into "C--". Dots stay, and so
    // do spaces, as the next check shows.
    EXPECT_EQ(claude_project_dir_name("C:\\work\\my.app"), "C--work-my.app");
    EXPECT_EQ(claude_project_dir_name("/home/u/my project"), "-home-u-my project");
    const fs::path projects = "/h/.claude/projects";
    EXPECT_EQ(claude_transcript_path(projects, "C:\\work\\my.app", "s"), projects / "C--work-my.app" / "s.jsonl");
    // With neither a projects folder nor a home folder known, the path keeps a literal "~" instead
    // of failing.
    EXPECT_EQ(claude_transcript_path(std::nullopt, "/w", "s", std::nullopt), fs::path("~/.claude/projects/-w/s.jsonl"));
    EXPECT_EQ(claude_transcript_path(std::nullopt, "/w", "s", fs::path("/h")), projects / "-w" / "s.jsonl");
    // A transcript sits exactly one folder below the projects folder. A path that is shallower,
    // deeper or elsewhere is refused, and so is one that has the right number of parts but uses
    // ".." as one of them.
    EXPECT_TRUE(is_project_transcript_path(projects, projects / "p" / "s.jsonl"));
    EXPECT_FALSE(is_project_transcript_path(projects, projects / "p"));
    EXPECT_FALSE(is_project_transcript_path(projects, projects / "p" / "q" / "s.jsonl"));
    EXPECT_FALSE(is_project_transcript_path(projects, "/elsewhere/p/s.jsonl"));
    EXPECT_FALSE(is_project_transcript_path(projects, projects / ".." / "s.jsonl"));
    EXPECT_FALSE(is_project_transcript_path(projects, projects / "p" / ".."));
    // A transcript named in the agent's files only where the listing would find it.
    EXPECT_EQ(claude_project_transcript(projects, "/w", "s"), projects / "-w" / "s.jsonl");
    // Each pair would lead away from the form projects/folder/id.jsonl. Since dots survive in
    // folder names, a working folder of ".." or "." would remain a path step, and an id may not be
    // empty or contain separators, "..", or a null byte.
    for (const auto& [cwd, id] : std::vector<std::pair<std::string, std::string>>{
             {"/w", "../../outside"},
             {"/w", "x/../../outside"},
             {"..", "outside"},
             {".", "s"},
             {"/w", ".."},
             {"/w", ""},
             {"/w", std::string("s\0x", 3)},
         }) {
        EXPECT_EQ(claude_project_transcript(projects, cwd, id), std::nullopt) << cwd << " " << id;
    }
    // Without a home folder there is no projects folder to name, so the result is empty rather
    // than a relative path.
    EXPECT_EQ(claude_projects_dir(std::nullopt), std::nullopt);
    EXPECT_EQ(claude_sessions_dir(fs::path("/h")), fs::path("/h/.claude/sessions"));
}

// The entrypoint decides before the kind does, so "cli" with the kind "history" gives cli. Known
// names match in any letter case, "App" stands for desktop and "JSONL" for history, and having
// neither value means history. An unknown name becomes custom and keeps its spelling, as "sdk-TS"
// shows.
TEST(ClaudeSessionOrigin, OriginsAndAliases) {
    struct Case {
        std::optional<std::string> entrypoint, kind;
        ClaudeSessionOrigin::Kind origin;
        std::string text;
    };
    const Case cases[] = {
        {"cli", "history", ClaudeSessionOrigin::Kind::cli, "cli"},
        {"CLI", std::nullopt, ClaudeSessionOrigin::Kind::cli, "cli"},
        {"App", std::nullopt, ClaudeSessionOrigin::Kind::desktop, "desktop"},
        {std::nullopt, "desktop", ClaudeSessionOrigin::Kind::desktop, "desktop"},
        {std::nullopt, "JSONL", ClaudeSessionOrigin::Kind::history, "history"},
        {std::nullopt, std::nullopt, ClaudeSessionOrigin::Kind::history, "history"},
        {"sdk-TS", std::nullopt, ClaudeSessionOrigin::Kind::custom, "sdk-TS"},
    };
    for (const Case& c : cases) {
        ClaudeSessionFile file;
        file.entrypoint = c.entrypoint;
        file.kind = c.kind;
        const ClaudeSessionOrigin origin = claude_session_origin(file);
        EXPECT_EQ(origin.kind, c.origin) << c.text;
        EXPECT_EQ(origin.text(), c.text);
    }
    ClaudeSessionFile file;
    file.session_id = "s";
    // The one session id is listed under two alias kinds, so a lookup by either finds the session.
    // The desktop alias is added only when the file has such an id.
    EXPECT_EQ(claude_session_aliases(file).size(), 2u);
    file.desktop_session_id = "d";
    EXPECT_EQ(claude_session_aliases(file),
              (std::vector<ClaudeSessionAlias>{{ClaudeAliasKind::session_id, "s"},
                                               {ClaudeAliasKind::cli_session_id, "s"},
                                               {ClaudeAliasKind::desktop_session_id, "d"}}));
}

}  // namespace
}  // namespace quor::claude
