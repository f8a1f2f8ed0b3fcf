/*
 * Builds session logs and app-server results by hand, passes them through the parsers and the
 * local log store, and compares the threads, summaries and events that come out. The parser tests
 * join single JSON lines into a log, parse it and reduce the resulting thread to a short string of
 * letters, so that a table row can state a whole outcome. The store tests write such logs to a
 * temporary directory with fixed modification times, because the order of the listing depends on
 * them. A store knows no log until it has been refreshed or has made an index pass, so each of
 * these tests does that before it expects results.
 */
#include "quor_agent_codex/rollout.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "platform/testing/fakes.hpp"
#include "quor_agent_codex/local_sessions.hpp"
#include "quor_agent_codex/thread_results.hpp"

namespace quor::codex {
namespace {

namespace fs = std::filesystem;
using Kind = CodexThreadMessage::Kind;

// Makes one complete log line, newline included, so calls can be joined with + into a log. The
// payload is parsed and dumped again, which means it has to be valid JSON; broken lines are
// written out by hand in the tests. An empty timestamp leaves the member out altogether.
std::string rollout_line(std::string_view type, std::string_view payload, std::string_view timestamp = "") {
    Json line = Json::object();
    if (!timestamp.empty()) line["timestamp"] = std::string(timestamp);
    line["type"] = std::string(type);
    line["payload"] = orvane::json::parse_tree(payload);
    return orvane::json::dump_tree(line) + "\n";
}

// Gives one letter per message, and for a tool a second one for its status. A user message, a
// finished call and an answer read as "UTcA".
std::string kinds_of(const CodexThread& thread) {
    std::string out;
    for (const CodexThreadMessage& entry : thread.messages) {
        switch (entry.kind) {
            case Kind::user: out += "U"; break;
            case Kind::agent: out += "A"; break;
            case Kind::agent_commentary: out += "C"; break;
            case Kind::tool:
                out += "T";
                // The status value is the index into "pcfx": pending, completed, failed,
                // cancelled. The letters have to follow the order of the enum, so a status
                // inserted or moved there needs the same change here.
                out += "pcfx"[static_cast<int>(entry.status)];
                break;
        }
    }
    return out;
}

// Its text comes back as an expected title in several tests below, where a thread without a title
// of its own is named after its first user message.
const std::string kUser =
    R"({"type":"message","role":"user","content":[{"type":"input_text","text":"fix the build"}]})";
const std::string kAssistant =
    R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"done"}]})";
// Differs in form from `kAssistant` only by its "phase", which is what turns an A into a C and
// keeps the thread active.
const std::string kCommentary =
    R"({"type":"message","role":"assistant","phase":"commentary","content":[{"type":"output_text","text":"looking"}]})";

// A payload member longer than the read bound, with escapes and brackets inside its text.
std::string long_text() {
    // The opening brackets have no partners, and the repeated line adds a backslash and closing
    // brackets. Code that counts brackets without minding strings and escapes would lose its place
    // in here.
    std::string text = "line \"one\" {[\n";
    while (text.size() <= kMaxRolloutLineBytes) text += "more output \\ ] } \u00e9\n";
    return text;
}

TEST(CodexRolloutParse, RecordsBecomeEntriesAndActivity) {
    // Three records too long to be read whole: an output, a call and a custom tool's output. The
    // call id is set after the long text in the first two and before it in the third, and the
    // table below expects all three to be matched to their calls.
    Json long_output = Json::object();
    long_output["type"] = "function_call_output";
    long_output["output"] = long_text();
    long_output["call_id"] = "c1";
    Json long_call = Json::object();
    long_call["arguments"] = long_text();
    long_call["type"] = "function_call";
    long_call["name"] = "apply_patch";
    long_call["call_id"] = "c2";
    Json long_custom_output = Json::object();
    long_custom_output["call_id"] = "c3";
    // This output is an array of text parts, where `long_output` holds a plain string.
    long_custom_output["output"] = Json::array({Json::object({{"text", long_text()}})});
    long_custom_output["type"] = "custom_tool_call_output";
    struct Case {
        std::string name;
        std::string text;
        std::string kinds;
        CodexThreadActivity activity;
    };
    // The activity follows from how the log ends. A user message last leaves the thread active, an
    // answer makes it idle, and commentary does not count as an answer. In "exit codes" the calls
    // a, b and c end with 0, 2 and -1 and give "TcTfTc": 2 is a failure, while -1 leaves the call
    // completed. In the row with the cut line the output breaks off 100 bytes past the bound, so
    // it completes nothing and its call stays "Tp".
    const std::vector<Case> cases = {
        {"response items win over event messages",
         rollout_line("event_msg", R"({"type":"user_message","message":"fix the build"})") +
             rollout_line("response_item", kUser) + rollout_line("response_item", kAssistant) +
             rollout_line("event_msg", R"({"type":"agent_message","message":"done"})"),
         "UA", CodexThreadActivity::idle},
        {"event messages alone",
         rollout_line("event_msg", R"({"type":"user_message","message":"hi"})") +
             rollout_line("event_msg", R"({"type":"agent_message","message":"hello"})"),
         "UA", CodexThreadActivity::idle},
        {"developer role adds nothing",
         rollout_line("response_item", R"({"type":"message","role":"developer","content":[{"text":"rules"}]})") +
             rollout_line("event_msg", R"({"type":"user_message","message":"hi"})"),
         "U", CodexThreadActivity::active},
        {"commentary alone stays active",
         rollout_line("response_item", kUser) + rollout_line("response_item", kCommentary), "UC",
         CodexThreadActivity::active},
        {"commentary then answer is idle",
         rollout_line("response_item", kUser) + rollout_line("response_item", kCommentary) +
             rollout_line("response_item", kAssistant),
         "UCA", CodexThreadActivity::idle},
        {"pending user-input call decides the end",
         rollout_line("response_item", kUser) +
             rollout_line("response_item",
                          R"({"type":"function_call","call_id":"c1","name":"request_user_input","arguments":"{}"})"),
         "UTp", CodexThreadActivity::active},
        {"answered user-input call waits on the user",
         rollout_line("response_item",
                      R"({"type":"function_call","call_id":"c1","name":"request_user_input","arguments":"{}"})") +
             rollout_line("response_item", R"({"type":"function_call_output","call_id":"c1","output":"ok"})"),
         "Tc", CodexThreadActivity::waiting_on_user_input},
        {"exit codes",
         rollout_line("response_item", R"({"type":"function_call","call_id":"a","name":"shell"})") +
             rollout_line("response_item", R"({"type":"function_call","call_id":"b","name":"shell"})") +
             rollout_line("response_item", R"({"type":"function_call","call_id":"c","name":"shell"})") +
             rollout_line("response_item",
                          R"({"type":"function_call_output","call_id":"a","output":"Process exited with code 0"})") +
             rollout_line("response_item",
                          R"({"type":"function_call_output","call_id":"b","output":"Process exited with code 2"})") +
             rollout_line("response_item",
                          R"({"type":"function_call_output","call_id":"c","output":"Process exited with code -1"})"),
         "TcTfTc", CodexThreadActivity::active},
        {"custom tool output with metadata",
         rollout_line("response_item",
                      R"({"type":"custom_tool_call","call_id":"a","name":"apply_patch","input":"x"})") +
             rollout_line("response_item",
                          R"({"type":"custom_tool_call","call_id":"b","name":"apply_patch","input":"x"})") +
             rollout_line(
                 "response_item",
                 R"({"type":"custom_tool_call_output","call_id":"a","output":"{\"output\":\"bad\",\"metadata\":{\"exit_code\":1}}"})") +
             rollout_line("response_item", R"({"type":"custom_tool_call_output","call_id":"b","output":"fine"})"),
         "TfTc", CodexThreadActivity::active},
        {"abort cancels pending calls",
         rollout_line("response_item", kUser) +
             rollout_line("response_item", R"({"type":"web_search_call","call_id":"w","query":"q"})") +
             rollout_line("event_msg", R"({"type":"turn_aborted"})"),
         "UTx", CodexThreadActivity::idle},
        {"a new turn after an abort can be pending again",
         rollout_line("event_msg", R"({"type":"turn_aborted"})") +
             rollout_line("event_msg", R"({"type":"task_started"})") +
             rollout_line("response_item", R"({"type":"web_search_call","call_id":"w","query":"q"})"),
         "Tp", CodexThreadActivity::active},
        {"compaction then completion",
         rollout_line("response_item", kUser) + rollout_line("event_msg", R"({"type":"context_compacted"})") +
             rollout_line("event_msg", R"({"type":"task_complete"})"),
         "U", CodexThreadActivity::idle},
        {"an output longer than the read bound still completes its call",
         rollout_line("response_item", kUser) +
             rollout_line("response_item", R"({"type":"function_call","call_id":"c1","name":"shell"})") +
             rollout_line("response_item", orvane::json::dump_tree(long_output)) +
             rollout_line("response_item", kAssistant),
         "UTcA", CodexThreadActivity::idle},
        {"a call longer than the read bound is still listed and completed",
         rollout_line("response_item", orvane::json::dump_tree(long_call)) +
             rollout_line("response_item", R"({"type":"function_call_output","call_id":"c2","output":"ok"})") +
             rollout_line("response_item",
                          R"({"type":"custom_tool_call","call_id":"c3","name":"apply_patch","input":"x"})") +
             rollout_line("response_item", orvane::json::dump_tree(long_custom_output)),
         "TcTc", CodexThreadActivity::active},
        {"a long line cut before its end is still skipped",
         rollout_line("response_item", R"({"type":"function_call","call_id":"c1","name":"shell"})") +
             rollout_line("response_item", orvane::json::dump_tree(long_output)).substr(0, kMaxRolloutLineBytes + 100) +
             "\n",
         "Tp", CodexThreadActivity::active},
        {"compaction alone",
         rollout_line("response_item", kUser) + rollout_line("event_msg", R"({"type":"context_compacted"})"), "U",
         CodexThreadActivity::processing},
    };
    for (const Case& c : cases) {
        // Names the row in failure messages. An ASSERT leaves the whole test, so a log that does
        // not parse also ends the rows after it.
        SCOPED_TRACE(c.name);
        auto thread = codex_rollout_parse(c.text, "fallback", std::nullopt, 0);
        ASSERT_TRUE(thread);
        EXPECT_EQ(kinds_of(*thread), c.kinds);
        EXPECT_EQ(thread->activity, c.activity);
    }
}

TEST(CodexRolloutParse, IdsTitlesMetadataAndSkippedLines) {
    // Three lines that must be skipped come first: one that is not JSON, one longer than the
    // bound, and one of 200 opening brackets that never close. The three messages follow at
    // positions 3, 4 and 5, counted from 0.
    const std::string text =
        "not json\n" + std::string(kMaxRolloutLineBytes + 1, ' ') + "x\n" + std::string(200, '[') + "\n" +
        rollout_line("event_msg",
                     R"({"type":"user_message","message":"<environment_context>cwd</environment_context>"})",
                     "2026-01-01T00:00:00Z") +
        rollout_line(
            "event_msg",
            R"({"type":"user_message","message":"  please   look\tat this one very long request that goes on and on past eighty characters x"})") +
        "{\"timestamp\": 5, \"type\": \"event_msg\", \"payload\": {\"type\":\"agent_message\",\"message\":\"ok\"}}\n";
    auto thread = codex_rollout_parse(text, "fallback", fs::path("/logs/a.jsonl"), 100);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->id, "fallback");
    ASSERT_EQ(thread->messages.size(), 3u);
    // The number in an id is the first line number given to the parser plus the position in the
    // text, and skipped lines count too: 100 + 3 here and 100 + 5 for the answer. Ids thus stay
    // the same however many bad lines come before.
    EXPECT_EQ(thread->messages[0].id, "codex-user-103");
    EXPECT_EQ(thread->messages[2].id, "codex-agent-105");
    // The timestamp of that line is the number 5 and not a string, so it is left out, and
    // `updated_at` keeps the one from the earlier line.
    EXPECT_EQ(thread->messages[2].timestamp, std::nullopt);
    EXPECT_EQ(thread->updated_at, "2026-01-01T00:00:00Z");
    // The <environment_context> message is passed over when the title is chosen, although it stays
    // in the list of messages. Runs of blanks and the tab become single spaces, and the text is
    // cut to 79 characters plus the ellipsis, 80 in all.
    const std::string expected_title =
        "please look at this one very long request that goes on and on past eighty chara\xE2\x80\xA6";
    EXPECT_EQ(thread->title, expected_title);
    EXPECT_EQ(thread->preview, "ok");
    EXPECT_EQ(thread->rollout_path, fs::path("/logs/a.jsonl"));

    // The second record has neither id nor title, so those of the first remain, while its "/w2"
    // replaces "/w". Its originator makes the client a desktop one, although the first record gave
    // "cli" as the source.
    const std::string metas =
        rollout_line("session_meta", R"({"id":"s-1","cwd":"/w","title":"first","source":"cli"})") +
        rollout_line("session_meta", R"({"cwd":"/w2","originator":"Codex Desktop"})");
    auto meta = codex_rollout_parse(metas, "fallback", std::nullopt, 0);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->id, "s-1");
    EXPECT_EQ(meta->cwd, "/w2");
    EXPECT_EQ(meta->title, "first");
    EXPECT_EQ(meta->client_kind, CodexClientKind::desktop);
    EXPECT_EQ((*meta->metadata)["originator"], "Codex Desktop");

    // A text without one usable line gives no thread at all, not an empty one.
    EXPECT_FALSE(codex_rollout_parse("\n\n  \nnope\n", "x", std::nullopt, 0));
}

// Only what the user typed is the user's: a helper agent's task is the words its parent agent
// wrote, and the parent's note that a helper ended is Codex's own; both read as the agent's.
TEST(CodexRolloutParse, WordsOfAHelperThreadAndItsEndNoticeAreTheAgents) {
    // This first line is what marks the log as a helper's. The messages after it have the same
    // form as those a user typed.
    const std::string helper_meta = rollout_line(
        "session_meta",
        R"({"id":"child","cwd":"/w","parent_thread_id":"parent","thread_source":"subagent","source":{"subagent":{"thread_spawn":{"parent_thread_id":"parent","depth":1}}}})");
    // Used with and without `helper_meta`: behind it the message reads as the agent's, and in the
    // plain thread of the last row the same line is the user's.
    const std::string task =
        R"({"type":"message","role":"user","content":[{"type":"input_text","text":"list the files of src"}]})";
    // Recognised by the tag around its text, not by the thread it is in: it stands in the parent's
    // log, under the role "user".
    const std::string notice =
        R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<subagent_notification>\n{\"agent_id\":\"child\",\"status\":{\"completed\":\"three files\"}}\n</subagent_notification>"}]})";
    const std::string spawn =
        rollout_line("response_item",
                     R"({"type":"function_call","call_id":"s1","name":"spawn_agent","arguments":"{}"})") +
        rollout_line("response_item", R"({"type":"function_call_output","call_id":"s1","output":"child"})");
    struct Case {
        std::string name;
        std::string text;
        std::string kinds;
        std::string roles;  // of the conversation's messages: 0 the user's, 1 the agent's
        CodexThreadActivity activity;
        std::optional<std::string> title;
    };
    // Tools and commentary count in `kinds` but not in `roles`, so "AC" goes with "1". In the row
    // of the end notice the log gives U for the request, Tc for the spawn and A for the notice,
    // hence "UTcA" and "01". The thread stays idle there, because a notice taken for a user
    // message would have made it active again.
    const std::vector<Case> cases = {
        {"a helper's task is its parent's words",
         helper_meta + rollout_line("response_item", task) + rollout_line("response_item", kCommentary), "AC", "1",
         CodexThreadActivity::active, "list the files of src"},
        {"a helper that answered is done",
         helper_meta + rollout_line("response_item", task) + rollout_line("response_item", kAssistant), "AA", "11",
         CodexThreadActivity::idle, "list the files of src"},
        {"a helper's task as an event message alone",
         helper_meta + rollout_line("event_msg", R"({"type":"user_message","message":"list the files of src"})"), "A",
         "1", CodexThreadActivity::active, "list the files of src"},
        {"a helper's end notice starts no turn of the parent",
         rollout_line("session_meta", R"({"id":"parent","cwd":"/w","source":"cli"})") +
             rollout_line("response_item", kUser) + spawn + rollout_line("event_msg", R"({"type":"task_complete"})") +
             rollout_line("response_item", notice),
         "UTcA", "01", CodexThreadActivity::idle, "fix the build"},
        {"a plain thread's user messages stay the user's",
         rollout_line("session_meta", R"({"id":"plain","cwd":"/w","source":"cli"})") +
             rollout_line("response_item", kUser) + rollout_line("response_item", kAssistant) +
             rollout_line("response_item", task),
         "UAU", "010", CodexThreadActivity::idle, "fix the build"},
    };
    auto roles_of = [](const CodexThread& thread) {
        std::string out;
        // Adds the role to '0' to get one digit per message, which works for roles 0 to 9. No
        // limit is passed, so the whole conversation is compared.
        for (const core::SessionMessage& m : codex_session_messages(thread, std::nullopt)) out += char('0' + m.role);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto thread = codex_rollout_parse(c.text, "fallback", std::nullopt, 0);
        ASSERT_TRUE(thread);
        EXPECT_EQ(kinds_of(*thread), c.kinds);
        EXPECT_EQ(roles_of(*thread), c.roles);
        EXPECT_EQ(thread->activity, c.activity);
        EXPECT_EQ(thread->title, c.title);
    }

    // A later part of a helper's log, read without its first line, is still the helper's.
    auto head = codex_rollout_parse(helper_meta + rollout_line("response_item", task), "fallback", std::nullopt, 0);
    // The tail has no session_meta line, so nothing in it says that it is a helper's; by itself
    // its message would be the user's. The merge has to carry that over from the head, which gives
    // "11" and not "10".
    auto tail = codex_rollout_parse(rollout_line("response_item", task), "child", std::nullopt, 40);
    ASSERT_TRUE(head && tail);
    EXPECT_EQ(roles_of(merge_rollout_halves(std::move(*head), std::move(*tail))), "11");
}

TEST(CodexThreadResults, ListAndReadChecks) {
    auto list = [](std::string_view text) { return codex_thread_list_summaries(orvane::json::parse_tree(text)); };
    EXPECT_TRUE(list(R"({"data":[]})")->empty());
    // A "data" that is not an array and a missing one give the same error, while the empty array
    // above is a valid listing.
    EXPECT_EQ(list(R"({"data":{}})").error().display(), "protocol error: Codex thread/list returned invalid data");
    EXPECT_EQ(list(R"({})").error().display(), "protocol error: Codex thread/list returned invalid data");
    // An id of blanks counts as no id, and one such entry fails the whole listing: thread "a" is
    // not returned without it.
    EXPECT_EQ(list(R"({"data":[{"id":"a"},{"id":"  "}]})").error().display(),
              "protocol error: Codex thread/list returned an invalid thread");
    // The first thread is in error, which shows in its health and leaves the phase idle. The
    // second has the number 7 as its id, which becomes the text "7", and its active flag turns the
    // phase into waiting for approval.
    auto two = list(R"({"data":[{"id":"a","name":"A","updatedAt":42,"status":{"type":"error"},"source":"vscode"},
                                 {"id":7,"status":{"type":"active","activeFlags":["waitingOnApproval"]}}]})");
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].updated_at, 42);
    EXPECT_EQ((*two)[0].health, core::SessionHealth::error);
    EXPECT_EQ((*two)[0].phase, core::SessionPhase::idle);
    EXPECT_EQ((*two)[0].client_kind, 1);
    EXPECT_EQ((*two)[1].key.session_id, "7");
    EXPECT_EQ((*two)[1].phase, core::SessionPhase::waiting_approval);
    EXPECT_EQ((*two)[1].key.source_kind, "app-server");

    auto read = [](std::string_view text, const std::string& id) {
        return codex_thread_read_checked(orvane::json::parse_tree(text), id);
    };
    // The three ways a read can be refused: no thread, a thread without turns, and a thread other
    // than the one asked for. The last has valid turns, so without the comparison of ids the words
    // of B would be shown as those of A.
    EXPECT_EQ(read(R"({})", "A").error().display(), "protocol error: Codex thread/read returned no thread for A");
    EXPECT_EQ(read(R"({"thread":{"id":"A"}})", "A").error().display(),
              "protocol error: Codex thread/read returned no turns for A");
    EXPECT_EQ(read(R"({"thread":{"id":"B","turns":[]}})", "A").error().display(),
              "protocol error: Codex thread/read returned thread B for requested A");
    // One turn with four items, of which the reasoning gives no message. That leaves the user, the
    // agent and a cancelled command: "UATx".
    auto thread = read(R"({"thread":{"id":"A","turns":[{"items":[
        {"type":"userMessage","content":[{"type":"text","text":"hi"}]},
        {"type":"reasoning"},
        {"type":"agentMessage","id":"m","text":"hello"},
        {"type":"commandExecution","command":"ls","status":"cancelled"}]}]}})",
                       "A");
    ASSERT_TRUE(thread);
    EXPECT_EQ(kinds_of(*thread), "UATx");
    EXPECT_EQ(thread->messages[0].id, "codex-app-item-0-0");
    // The two numbers are the positions of the turn and of the item in it. The reasoning at
    // position 2 is still counted, so the third message ends in 0-3 and not in 0-2.
    EXPECT_EQ(thread->messages[2].id, "codex-app-item-0-3");
    EXPECT_EQ(thread->preview, "bash");
    // The turns have already become `messages`, and the metadata does not carry them a second
    // time.
    EXPECT_FALSE(thread->metadata->contains("turns"));
    auto conversation = codex_app_server_conversation(*thread);
    // The conversation holds the user's and the agent's words; the command, third in the thread,
    // is left out.
    ASSERT_EQ(conversation.messages.size(), 2u);
    EXPECT_TRUE(conversation.complete);
}

TEST(CodexThreadResults, ListSnapshotsKeepOrderWithNeitherFlag) {
    struct Case {
        std::string_view result;
        std::optional<std::string> error;  // none: the ids below
        std::vector<std::string> ids;
    };
    // In the last row "b" stands before "a", so a sorted result would fail. That "b" also brings
    // turns along, and its snapshot must still not claim to include them.
    const std::vector<Case> cases = {
        {R"({})", "protocol error: Codex thread/list returned invalid data", {}},
        {R"({"data":{}})", "protocol error: Codex thread/list returned invalid data", {}},
        {R"({"data":[{"id":"a"},{"title":"no id"}]})",
         "protocol error: Codex thread/list returned an invalid thread",
         {}},
        {R"({"data":[]})", std::nullopt, {}},
        {R"({"data":[{"id":"b","turns":[{"items":[{"type":"agentMessage","text":"x"}]}]},{"id":"a"}]})",
         std::nullopt,
         {"b", "a"}},
    };
    for (const Case& c : cases) {
        auto snapshots = codex_thread_list_snapshots(orvane::json::parse_tree(c.result));
        if (c.error) {
            ASSERT_FALSE(snapshots) << c.result;
            EXPECT_EQ(snapshots.error().display(), *c.error) << c.result;
            // A failed result holds no snapshots, so the checks below must not run for it.
            continue;
        }
        ASSERT_TRUE(snapshots) << c.result;
        std::vector<std::string> ids;
        for (const ThreadSnapshot& snapshot : *snapshots) {
            ids.push_back(snapshot.thread.id);
            EXPECT_FALSE(snapshot.publish_status);
            EXPECT_FALSE(snapshot.turns_included);  // a listing never claims the turns
        }
        EXPECT_EQ(ids, c.ids) << c.result;
    }
}

TEST(CodexThreadResults, TimestampsAndNewMessages) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::int64_t> seconds;
    };
    // Takes whole seconds with an optional sign, or a date with a time and an offset. A sign alone
    // and a number too large for 64 bits give nothing. A fraction is dropped, not rounded, so
    // 01:40.9 is still 100, and 10:00 at +01:00 counts as 09:00 UTC.
    const std::vector<Case> cases = {{"42", 42},
                                     {"+5", 5},
                                     {"-5", -5},
                                     {"", std::nullopt},
                                     {"-", std::nullopt},
                                     {"99999999999999999999", std::nullopt},
                                     {"1970-01-01T00:01:40Z", 100},
                                     {"1970-01-01T00:01:40.9Z", 100},
                                     {"2026-12-19T10:00:00+01:00", 1797670800},
                                     {"yesterday", std::nullopt},
                                     {std::nullopt, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(parse_session_timestamp(c.text), c.seconds) << c.text.value_or("(none)");

    CodexThread before;
    before.messages = {{Kind::user, "1", "a"}, {Kind::agent, "2", "b"}};
    CodexThread after = before;
    after.messages.push_back({Kind::tool, "3", "bash"});
    after.messages.push_back({Kind::agent, "4", "c"});
    // Without an earlier state nothing counts as new, so a thread seen for the first time does not
    // report its whole past.
    EXPECT_TRUE(new_session_messages(std::nullopt, after).empty());
    // Two entries were added, but "3" is a tool and not part of the conversation, which leaves
    // only "4".
    auto added = new_session_messages(before, after);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].id, "4");
    // Here the later state has 2 messages and the earlier one 4. A thread that became shorter
    // cannot be continued from the old end, so both of its messages are returned.
    EXPECT_EQ(new_session_messages(after, before).size(), 2u);
    CodexThread many;
    // With 41 messages and a limit of 40 the oldest is dropped: "0" goes and "1" comes first.
    for (int i = 0; i < 41; ++i) many.messages.push_back({Kind::user, std::to_string(i), "m"});
    auto limited = codex_session_messages(many, 40);
    ASSERT_EQ(limited.size(), 40u);
    EXPECT_EQ(limited.front().id, "1");
}

// The text is written and the file closed within one statement, since the stream is a temporary.
// Only then is the time set, as a later write would replace it with the present.
void write_log(const fs::path& file, const std::string& text, std::time_t mtime) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    struct utimbuf times {
        mtime, mtime
    };
    ::utime(file.c_str(), &times);
}

TEST(CodexLocalSessions, NewestLogsListedAndLookedUp) {
    orvane::platform::fakes::TempDir home;
    const fs::path root = home.path() / "sessions";
    // The two ids differ only in their last character, so a comparison that stops early would mix
    // up the sessions.
    const std::string id_a = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    const std::string id_b = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";
    write_log(root / "2026/12/18" / ("rollout-2026-12-18T10-00-00-" + id_a + ".jsonl"),
              rollout_line("session_meta", R"({"id":")" + id_a + R"(","cwd":"/work/a"})") +
                  rollout_line("response_item", kUser) + rollout_line("response_item", kAssistant),
              1'700'000'000);
    write_log(root / "2026/12/19" / ("rollout-2026-12-19T10-00-00-" + id_b + ".jsonl"),
              rollout_line("event_msg", R"({"type":"user_message","message":"second session"})"), 1'700'000'500);
    // A log with neither a session_meta line nor a message. It is still listed, under its file
    // name, and comes last as the oldest.
    write_log(root / "2026/12/19" / "notes.jsonl", rollout_line("turn_context", R"({"cwd":"/n"})"), 1'600'000'000);
    // The ending is in capitals, so this is not taken for a log. Its time is later than those of
    // the listed logs, so it would come first if it were.
    write_log(root / "ignored.JSONL", rollout_line("turn_context", R"({"cwd":"/n"})"), 1'800'000'000);
    write_log(home.path() / "elsewhere" / "linked.jsonl", rollout_line("turn_context", R"({"cwd":"/l"})"),
              1'800'000'000);
    // Linked directories are not entered: this one would add a log from outside the root, and the
    // next leads back to the root, where following it would never end.
    fs::create_directory_symlink(home.path() / "elsewhere", root / "link");
    fs::create_directory_symlink(root, root / "2026" / "loop");

    // Only a name that ends in a well-formed session id is shortened to that id. Other names lose
    // just their ending, even one that starts with "rollout-" and has as many dashes as the last
    // example.
    EXPECT_EQ(rollout_file_session_id("rollout-2026-12-18T10-00-00-" + id_a + ".jsonl"), id_a);
    EXPECT_EQ(rollout_file_session_id("notes.jsonl"), "notes");
    EXPECT_EQ(rollout_file_session_id("rollout-aaaa-bbbb-cccc-dddd-eeee-ffff-gggg-hh.jsonl"),
              "rollout-aaaa-bbbb-cccc-dddd-eeee-ffff-gggg-hh");

    CodexLocalSessions store(root);
    // Nothing is read when the store is created, so before the first refresh the logs on disk are
    // neither listed nor found.
    EXPECT_TRUE(store.summaries({}).empty());
    EXPECT_EQ(store.conversation({"jsonl", id_a, core::AgentProvider::Kind::codex}).error().display(),
              "session not found: " + id_a);
    store.refresh_blocking();
    auto listed = store.summaries({});
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].key.session_id, id_b);
    EXPECT_EQ(listed[0].title, "second session");
    // None of these records has a timestamp, so the time shown is the file's modification time,
    // which also puts `id_b` ahead of `id_a`.
    EXPECT_EQ(listed[0].updated_at, 1'700'000'500);
    EXPECT_EQ(listed[1].key.session_id, id_a);
    EXPECT_EQ(listed[1].working_dir, "/work/a");
    EXPECT_EQ(listed[1].title, "fix the build");
    EXPECT_EQ(listed[2].key.session_id, "notes");
    auto conversation = store.conversation({"jsonl", id_a, core::AgentProvider::Kind::codex});
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->messages.size(), 2u);
    EXPECT_EQ(conversation->origin, 3);
    // The source is part of the key: the right id under "app-server" is not found among the logs.
    EXPECT_FALSE(store.conversation({"app-server", id_a, core::AgentProvider::Kind::codex}));
    EXPECT_TRUE(store.summaries({.local = true}).empty());
    // The listing's selector: by provider, by source (the log store's kind) and by session id.
    using Provider = core::AgentProvider::Kind;
    // An empty part of a selector sets no condition, and the values within one part are
    // alternatives: claude_code together with codex finds the three Codex logs, claude_code alone
    // finds none.
    const struct {
        const char* name;
        core::SessionSelector selector;
        std::size_t count;
    } selections[] = {
        {"this session", {.session_id = id_a}, 1},
        {"another provider", {.providers = {Provider::claude_code}}, 0},
        {"codex", {.providers = {Provider::claude_code, Provider::codex}}, 3},
        {"the logs", {.source_ids = {"jsonl"}}, 3},
        {"the app server", {.source_ids = {"app-server"}}, 0},
    };
    for (const auto& selection : selections) {
        const auto kept = store.summaries({.selector = selection.selector});
        EXPECT_EQ(kept.size(), selection.count) << selection.name;
        if (selection.count == 1 && !kept.empty()) {
            EXPECT_EQ(kept[0].key.session_id, id_a) << selection.name;
        }
    }

    // The listing's merge: the app server's values stay, a missing title comes from the log.
    core::SessionSummary served = listed[1];
    // A copy of the summary of `id_a` as the app server might give it: the same session id, but
    // another source, a later time and no title.
    served.key.source_kind = "app-server";
    served.title.reset();
    served.updated_at = 1'700'001'000;
    auto merged = merge_codex_session_summaries({served}, listed);
    // Three and not four, because the served summary and the log of `id_a` become one entry. With
    // the time 1'700'001'000 it now stands before `id_b`, which had led the list.
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].key.source_kind, "app-server");
    EXPECT_EQ(merged[0].title, "fix the build");
    EXPECT_EQ(merged[1].key.session_id, id_b);
}

TEST(CodexLocalSessions, TheListingKeepsTheNewestHundredAReadFindsAnyLogLargeFilesByHeadAndTail) {
    orvane::platform::fakes::TempDir home;
    const fs::path root = home.path() / "sessions";
    // 101 logs, one more than the listing keeps, each a second newer than the one before. That
    // makes log-1000 the oldest and the one left out.
    for (int i = 0; i < 101; ++i) {
        write_log(root / ("log-" + std::to_string(1000 + i) + ".jsonl"),
                  rollout_line("event_msg", R"({"type":"user_message","message":"m)" + std::to_string(i) + R"("})"),
                  1'700'000'000 + i);
    }
    auto files = list_rollout_files(root, kRolloutScanLimit);
    ASSERT_EQ(files.size(), 100u);
    EXPECT_EQ(files.front().filename(), "log-1100.jsonl");
    EXPECT_EQ(files.back().filename(), "log-1001.jsonl");
    {
        // The listing shows the newest 100; a read of the oldest thread still finds its log.
        CodexLocalSessions store(root);
        EXPECT_EQ(store.refresh_blocking().size(), 100u);
        // `conversation` looks only among the listed logs, while `read_local_conversation` below
        // also finds one that the listing left out.
        EXPECT_EQ(store.conversation({"jsonl", "log-1000", core::AgentProvider::Kind::codex}).error().display(),
                  "session not found: log-1000");
        auto oldest = store.read_local_conversation("log-1000");
        ASSERT_TRUE(oldest) << oldest.error().display();
        ASSERT_EQ(oldest->messages.size(), 1u);
        EXPECT_EQ(oldest->messages[0].text, "m0");
        // Reading the oldest log does not add it to the listing, which stays at 100.
        EXPECT_EQ(store.refresh_blocking().size(), 100u);
    }

    // A large log: its head and its tail, the middle skipped.
    std::string big = rollout_line("session_meta", R"({"id":"big","cwd":"/big"})") +
                      rollout_line("event_msg", R"({"type":"user_message","message":"first"})");
    // These records give no message, so the letters are "UU" wherever the skipped middle begins
    // and ends. About 600 KB of them lie between the first message and the last.
    const std::string filler = rollout_line("event_msg", R"({"type":"token_count"})");
    while (big.size() < 600 * 1024) big += filler;
    big += rollout_line("event_msg", R"({"type":"user_message","message":"last"})");
    const fs::path large = home.path() / "large" / "large.jsonl";
    write_log(large, big, 1'700'000'000);
    auto thread = read_rollout_file(large);
    ASSERT_TRUE(thread);
    // The id comes from the session_meta line in the head and not from the file name, and "last"
    // further down can only come from the tail.
    EXPECT_EQ(thread->id, "big");
    EXPECT_EQ(kinds_of(*thread), "UU");
    EXPECT_EQ(thread->messages.back().text, "last");
    // No record has a timestamp, so the file's modification time is given, here as text.
    EXPECT_EQ(thread->updated_at, "1700000000");
}

// Takes what is waiting and returns at once when the queue is empty. Called after each index pass,
// it keeps the events of one pass apart from those of the next.
std::vector<CodexLocalSessionEvent> drain_local_events(
    orvane::async::BroadcastReceiver<CodexLocalSessionEvent>& events) {
    std::vector<CodexLocalSessionEvent> got;
    while (auto event = events.try_recv()) got.push_back(std::move(*event));
    return got;
}

TEST(CodexLocalSessions, IndexPassReadsAppendedLinesSendsEventsAndAccountsUsage) {
    orvane::platform::fakes::TempDir home;
    const fs::path root = home.path() / "sessions";
    const std::string id = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5d";
    const fs::path log = root / ("rollout-2026-12-19T10-00-00-" + id + ".jsonl");
    // Three lines, at positions 0, 1 and 2: the session, one message and a token count. Lines
    // appended later therefore start at 3.
    write_log(log,
              rollout_line("session_meta", R"({"id":")" + id + R"(","cwd":"/w"})") +
                  rollout_line("event_msg", R"({"type":"user_message","message":"first"})") +
                  rollout_line(
                      "event_msg",
                      R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":100,"output_tokens":7}}})"),
              1'700'000'000);
    // Shared with the store, so the test can look at the records that the index passes write.
    auto usage = std::make_shared<core::InMemoryUsageStore>();
    CodexLocalSessions store(root, kLocalMessageLimit, usage);
    // Subscribed before the first pass, whose event is the first one checked.
    auto events = store.subscribe();

    store.index_session_logs();
    auto first = drain_local_events(events);
    // A log seen for the first time is announced by its summary alone; the message it already
    // holds is not sent as an appended one.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].kind, CodexLocalSessionEvent::Kind::summary_updated);
    EXPECT_EQ(first[0].summary.key.session_id, id);
    ASSERT_EQ(usage->all_records().size(), 1u);
    // 100 input tokens and 7 output tokens.
    EXPECT_EQ(usage->all_records()[0].total_tokens, 107u);

    // Opened for appending, so the lines already indexed stay as they are. The stream is closed at
    // the end of the statement, and the next pass sees both lines complete.
    std::ofstream(log, std::ios::app) << rollout_line("event_msg", R"({"type":"agent_message","message":"answer"})")
                                      << rollout_line("event_msg", R"({"type":"user_message","message":"again"})");
    store.index_session_logs();
    auto second = drain_local_events(events);
    // Both new messages come in one event, in the order of the log. The "first" message is not
    // repeated, as the pass goes on from where the last one ended.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].kind, CodexLocalSessionEvent::Kind::messages_appended);
    ASSERT_EQ(second[0].messages.size(), 2u);
    EXPECT_EQ(second[0].messages[0].id, "codex-agent-3");  // numbered by the line in the whole file
    EXPECT_EQ(second[0].messages[1].id, "codex-user-4");

    store.index_session_logs();  // nothing new
    EXPECT_TRUE(drain_local_events(events).empty());

    // A read takes the log from its beginning and not from the position of the index, so it
    // returns the old message together with the two appended ones.
    auto conversation = store.read_local_conversation(id);
    ASSERT_TRUE(conversation);
    ASSERT_EQ(conversation->messages.size(), 3u);
    EXPECT_EQ(conversation->messages[0].text, "first");
    EXPECT_EQ(conversation->messages[2].text, "again");
    EXPECT_EQ(store.read_local_conversation("missing").error().display(), "session not found: missing");
}

}  // namespace
}  // namespace quor::codex
