/*
 * Checks how streamed chat answers become text deltas and one final outcome, in the OpenAI-style,
 * Ollama and Google formats. Fixtures pass through ChatStreamParser whole, cut in two at each
 * position and byte by byte, because a network read can end anywhere; feed() and describe() reduce
 * each run to strings that can be compared. The line tests call handle_chat_stream_line directly,
 * with a PendingToolCalls that gathers call fragments from one line to the next. The last tests
 * cover the removal of reasoning text, both while pieces arrive and on a gathered answer.
 */
#include "quor_llm/chat_stream.hpp"

#include <gtest/gtest.h>

namespace quor::llm {
namespace {

// The deltas stay separate because their grouping can depend on the cuts. Most tests join them,
// and one checks the grouping itself.
struct Parsed {
    std::vector<std::string> deltas;
    std::string outcome;  // "keep", "finished", "tools:<id>/<name>/<args>;..." or "failed:<text>"
};

// The last branch assumes ToolCallsReady, so std::get throws if some other alternative reaches it.
// Calls keep their order, and an empty list gives just "tools:". The over_cap flag is not part of
// the text, so tests that care about it read the outcome directly.
std::string describe(const StreamLineOutcome& outcome) {
    if (std::holds_alternative<KeepReading>(outcome)) return "keep";
    if (std::holds_alternative<Finished>(outcome)) return "finished";
    if (auto* f = std::get_if<StreamFailed>(&outcome)) return "failed:" + f->message;
    std::string text = "tools:";
    for (const auto& c : std::get<ToolCallsReady>(outcome).calls)
        text += c.id + "/" + c.function.name + "/" + c.function.arguments + ";";
    return text;
}

// Feeds `body` in pieces cut at `cuts`, then ends the body.
Parsed feed(ChatStreamFormat format, std::string_view body, std::vector<std::size_t> cuts) {
    Parsed run;
    ChatStreamParser parser(format);
    // The sink writes into run by reference, so text passed on before a failure is still there to
    // be checked.
    auto sink = [&run](std::string text) { run.deltas.push_back(std::move(text)); };
    std::size_t at = 0;
    // The end of the body becomes the last cut, so an empty list means one single piece. With 10
    // bytes and a cut at 4, the pieces are bytes 0 to 3 and 4 to 9. Cuts must not decrease,
    // because cut - at is unsigned.
    cuts.push_back(body.size());
    for (std::size_t cut : cuts) {
        auto outcome = parser.feed(body.substr(at, cut - at), sink);
        at = cut;
        // The first settled outcome ends the run and later pieces are not fed. When the body comes
        // as one piece, the parser itself has to stop, for example at [DONE] with the "late" text
        // behind it.
        if (!std::holds_alternative<KeepReading>(outcome)) {
            run.outcome = describe(outcome);
            return run;
        }
    }
    // Some outcomes can be known only here: a Google answer is complete when its body ends, while
    // an OpenAI-style or Ollama stream without its end mark has failed.
    run.outcome = describe(parser.end_of_body(sink));
    return run;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p;
    return out;
}

struct Fixture {
    const char* name;
    ChatStreamFormat format;
    // Where a hex escape is followed by the letter b, the literal is split in two, because \xffb
    // would be read as one escape.
    std::string body;
    // All deltas joined. Google parts marked as thought are left out, so "think", "g" and "o" give
    // "go", and an invalid UTF-8 byte arrives as U+FFFD.
    std::string text;
    // Written as describe() prints it. A call without an id gets one from its place, such as
    // tool_call_0.
    std::string outcome;
};

// The rows fix when an answer counts as complete. An OpenAI-style stream may end with [DONE] or
// with a finish reason alone, and complete calls are delivered even when that reason is stop, but
// the reason length fails the answer. Names may come in fragments, yet a repeated whole name is
// not appended: "web_" and "search" make web_search, and a further "web_search" changes nothing.
// Two different ids at one index are two calls, and a fragment without an id goes to the later
// one.
const Fixture kFixtures[] = {
    {"openai with CRLF, comments, blank lines and DONE", ChatStreamFormat::open_ai,
     ": keep-alive\r\nevent: x\r\n\r\ndata: {\"choices\":[{\"delta\":{\"content\":\"Hé\"}}]}\r\n\r\n"
     "data:{\"choices\":[{\"delta\":{\"content\":\"llo\"}}]}\n\n   data:   [DONE]   \ndata: "
     "{\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n",
     "Héllo", "finished"},
    {"openai dropped before DONE", ChatStreamFormat::open_ai, "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n",
     "a", "failed:LLM stream ended before the answer was complete"},
    {"openai tool call over chunks", ChatStreamFormat::open_ai,
     "data: "
     "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"get\","
     "\"arguments\":\"\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{\\\"a\\\":\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"1}\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{\"content\":\"t\"},\"finish_reason\":\"tool_calls\"}]}\n",
     "t", "tools:c1/get/{\"a\":1};"},
    {"fragments without index or id", ChatStreamFormat::open_ai,
     "data: "
     "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"name\":\"a\"}},{\"function\":{\"name\":\"b\"}}]},"
     "\"finish_reason\":\"tool_calls\"}]}\n",
     "", "tools:tool_call_0/a/;tool_call_1/b/;"},
    {"finish reason without fragments", ChatStreamFormat::open_ai,
     "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n", "", "tools:"},
    {"invalid utf-8 becomes U+FFFD", ChatStreamFormat::open_ai,
     "data: {\"choices\":[{\"delta\":{\"content\":\"a\xff"
     "b\"}}]}\ndata: [DONE]\n",
     "a\xEF\xBF\xBD"
     "b",
     "finished"},
    {"openai stopped, then the connection closed without DONE", ChatStreamFormat::open_ai,
     "data: {\"choices\":[{\"delta\":{\"content\":\"Whole\"}}]}\n\n"
     "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n",
     "Whole", "finished"},
    {"openai DONE without its line end", ChatStreamFormat::open_ai,
     "data: {\"choices\":[{\"delta\":{\"content\":\"Whole\"}}]}\n\ndata: [DONE]", "Whole", "finished"},
    {"a plain JSON completion, written over lines", ChatStreamFormat::open_ai,
     "\n{\n  \"id\": \"x\",\n  \"object\": \"chat.completion\",\n  \"choices\": [{\"index\": 0, \"message\": "
     "{\"role\": \"assistant\", \"content\": \"Whole\\nanswer\"},\n  \"finish_reason\": \"stop\"}]\n}\n",
     "Whole\nanswer", "finished"},
    {"a plain JSON completion asking for a tool", ChatStreamFormat::open_ai,
     "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":null,\"tool_calls\":[{\"id\":\"c1\",\"type\":"
     "\"function\",\"function\":{\"name\":\"get\",\"arguments\":\"{}\"}}]},\"finish_reason\":\"tool_calls\"}]}",
     "", "tools:c1/get/{};"},
    {"a JSON error body with a success status", ChatStreamFormat::open_ai,
     "{\"error\":{\"message\":\"quota exceeded\"}}", "", "failed:LLM stream error: quota exceeded"},
    {"a JSON body cut short", ChatStreamFormat::open_ai, "{\"choices\":[{\"message\":", "",
     "failed:LLM answer is neither a stream nor a JSON completion"},
    {"a gateway repeating the id, type and whole name in every fragment", ChatStreamFormat::open_ai,
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"type\":\"function\","
     "\"function\":{\"name\":\"web_search\",\"arguments\":\"\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"type\":\"function\","
     "\"function\":{\"name\":\"web_search\",\"arguments\":\"{\\\"q\\\":\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"type\":\"function\","
     "\"function\":{\"name\":\"web_search\",\"arguments\":\"1}\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n",
     "", "tools:c1/web_search/{\"q\":1};"},
    {"a name repeated whole once its arguments began, without ids", ChatStreamFormat::open_ai,
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":\"web_\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":\"search\","
     "\"arguments\":\"{\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":\"web_search\","
     "\"arguments\":\"}\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n",
     "", "tools:tool_call_0/web_search/{};"},
    {"two calls with their own ids, both at index 0", ChatStreamFormat::open_ai,
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"a\",\"function\":{\"name\":\"f\","
     "\"arguments\":\"{\\\"x\\\":1}\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"b\",\"function\":{\"name\":\"g\","
     "\"arguments\":\"{\\\"y\\\":\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"2}\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n",
     "", "tools:a/f/{\"x\":1};b/g/{\"y\":2};"},
    {"complete calls, then the finish reason stop", ChatStreamFormat::open_ai,
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"f\","
     "\"arguments\":\"{}\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\ndata: [DONE]\n",
     "", "tools:c1/f/{};"},
    {"complete calls, stop, and no DONE", ChatStreamFormat::open_ai,
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"f\","
     "\"arguments\":\"{}\"}}]},\"finish_reason\":\"stop\"}]}\n",
     "", "tools:c1/f/{};"},
    {"calls cut at the length limit", ChatStreamFormat::open_ai,
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"f\","
     "\"arguments\":\"{\\\"q\"}}]}}]}\n"
     "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\ndata: [DONE]\n",
     "", "failed:The model's answer was cut at its length limit"},
    {"ollama done", ChatStreamFormat::ollama,
     "{\"message\":{\"content\":\"x\"},\"done\":false}\n\nnot "
     "json\n{\"message\":{\"content\":\"\"},\"done\":true}\n{\"response\":\"late\"}\n",
     "x", "finished"},
    {"ollama dropped", ChatStreamFormat::ollama, "{\"message\":{\"content\":\"x\"},\"done\":false}\n{\"done\":tr", "x",
     "failed:LLM stream ended before the answer was complete"},
    {"google ends with the body", ChatStreamFormat::google,
     "data: "
     "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"think\",\"thought\":true},{\"text\":\"g\"}]}}]}\r\n\r\n"
     "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"o\"}]}}]}\n",
     "go", "finished"},
};

TEST(ChatStreamParser, FixturesSplitAtEveryByte) {
    for (const auto& fixture : kFixtures) {
        const Parsed whole = feed(fixture.format, fixture.body, {});
        EXPECT_EQ(joined(whole.deltas), fixture.text) << fixture.name;
        EXPECT_EQ(whole.outcome, fixture.outcome) << fixture.name;
        // Both ends are included, so an empty first piece and an empty last piece are tried as
        // well.
        for (std::size_t cut = 0; cut <= fixture.body.size(); ++cut) {
            const Parsed split = feed(fixture.format, fixture.body, {cut});
            // An assertion here stops the test at the first bad cut; otherwise one broken fixture
            // could report a failure for nearly every position.
            ASSERT_EQ(joined(split.deltas), fixture.text) << fixture.name << " cut at " << cut;
            ASSERT_EQ(split.outcome, fixture.outcome) << fixture.name << " cut at " << cut;
        }
        // Cuts run from 1 to size - 1 and feed() adds the size, so each piece is exactly one byte.
        // This splits CRLF pairs, tags such as [DONE] and the two bytes of é.
        std::vector<std::size_t> every;
        for (std::size_t i = 1; i < fixture.body.size(); ++i) every.push_back(i);
        const Parsed bytewise = feed(fixture.format, fixture.body, every);
        EXPECT_EQ(joined(bytewise.deltas), fixture.text) << fixture.name;
        EXPECT_EQ(bytewise.outcome, fixture.outcome) << fixture.name;
    }
}

// Texts of several choices on one line are joined in order and reach the sink once. Comparing the
// deltas themselves matters here, since joined text would also match "a" followed by "b".
TEST(ChatStreamParser, TwoChoicesGiveOneDelta) {
    const Parsed run = feed(
        ChatStreamFormat::open_ai,
        "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}},{\"delta\":{\"content\":\"b\"}}]}\ndata: [DONE]\n", {});
    EXPECT_EQ(run.deltas, (std::vector<std::string>{"ab"}));
}

TEST(ChatStreamParser, CapsFailTheAnswer) {
    ChatStreamParser lines(ChatStreamFormat::open_ai, 64);
    // The 65 bytes contain no line end, so the limit must apply to an unfinished line and not only
    // once the line is complete.
    EXPECT_EQ(describe(lines.feed(std::string(65, 'x'), {})), "failed:LLM stream line exceeds 64 bytes");

    // The third argument limits the bytes of tool call arguments: "12345" is 5 bytes against a
    // limit of 4.
    ChatStreamParser args(ChatStreamFormat::open_ai, kMaxStreamLineBytes, 4);
    EXPECT_EQ(
        describe(args.feed(
            "data: "
            "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"12345\"}}]}}]}\n",
            {})),
        "failed:LLM stream tool call arguments exceeds 4 bytes");
}

TEST(ChatStreamLine, LaterIdWinsAndNegativeIndexOpensAnEntry) {
    // The handler sees one line at a time, so everything gathered so far lives in this object and
    // must be passed to each call.
    PendingToolCalls pending;
    auto line = [&](std::string_view text) {
        return describe(handle_chat_stream_line(ChatStreamFormat::open_ai, text, {}, pending));
    };
    EXPECT_EQ(line(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":2,"id":"a","function":{"name":"n"}}]}}]})"),
              "keep");
    // An empty id still replaces "a", and no generated id fills the gap: the call ends up as
    // "/n/".
    EXPECT_EQ(line(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":2,"id":""}]}}]})"), "keep");
    EXPECT_EQ(
        line(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":-1,"function":{"name":"m","arguments":7}}]}}]})"),
        "keep");
    // The index -1 counts as missing. One call was pending at that time, so the new one takes
    // place 1, gets the id tool_call_1 and comes out before the call at index 2. The number 7
    // given as arguments is ignored because it is not a string.
    EXPECT_EQ(line(R"(data: {"choices":[{"finish_reason":"tool_calls"}]})"), "tools:tool_call_1/m/;/n/;");
    EXPECT_TRUE(pending.empty());
}

// One line announcing call `index` with a piece of its arguments.
std::string call_line(std::size_t index, std::string_view arguments) {
    // Index 3 gives the id c3. The arguments go into the JSON unescaped, so they must not contain
    // quotes or backslashes. The line has no line end, so callers that feed a parser add one.
    return "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":" + std::to_string(index) + ",\"id\":\"c" +
           std::to_string(index) + "\",\"function\":{\"name\":\"f\",\"arguments\":\"" + std::string(arguments) +
           "\"}}]}}]}";
}

TEST(ChatStreamLine, CallsPastTheCapAreNotKept) {
    PendingToolCalls pending;
    auto line = [&](std::string_view text) {
        // The last two numbers are the limits: 8 bytes of arguments for a call and 2 calls.
        return describe(handle_chat_stream_line(ChatStreamFormat::open_ai, text, {}, pending, 8, 2));
    };
    // Calls 2 to 999 are dropped without failing their lines. Only over_cap records that something
    // was left out.
    for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(line(call_line(i, "a")), "keep") << i;
    EXPECT_EQ(pending.calls.size(), 2u);
    EXPECT_TRUE(pending.over_cap);
    // A kept call still grows, and its arguments cap still holds; its whole name sent again with
    // its id is a repeat.
    EXPECT_EQ(line(call_line(1, "b")), "keep");
    // Each index holds a list, because calls with different ids can share an index; back() is the
    // latest of them.
    EXPECT_EQ(pending.calls.at(1).back().arguments, "ab");
    EXPECT_EQ(pending.calls.size(), 2u);
    // Called without the helper, since the helper returns only the description and would lose the
    // over_cap flag.
    const auto ready = handle_chat_stream_line(
        ChatStreamFormat::open_ai, R"(data: {"choices":[{"finish_reason":"tool_calls"}]})", {}, pending, 8, 2);
    ASSERT_TRUE(std::holds_alternative<ToolCallsReady>(ready));
    EXPECT_TRUE(std::get<ToolCallsReady>(ready).over_cap);
    EXPECT_EQ(describe(ready), "tools:c0/f/a;c1/f/ab;");
    EXPECT_TRUE(pending.empty());

    // Delivering the calls emptied pending, so the same object gathers a new answer and again
    // keeps two of three calls.
    for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(line(call_line(i, "a")), "keep");
    // Call 0 already holds "a", so 8 more bytes make 9 and break the limit of 8.
    EXPECT_EQ(line(call_line(0, "12345678")), "failed:LLM stream tool call arguments exceeds 8 bytes");
}

TEST(ChatStreamParser, AnAnswerPastTheCapEndsAsWithoutOne) {
    // Keeping fewer calls changes no answer's outcome, only what is held while it streams.
    std::string calls;
    for (std::size_t i = 0; i < 5; ++i) calls += call_line(i, "a") + "\n";
    const struct {
        const char* name;
        // What follows the five call lines. When empty, the body stops right after them, and the
        // gathered calls are not delivered.
        std::string ending;
        // Only a prefix, because the list of calls after "tools:" differs between the two caps.
        std::string outcome;
    } rows[] = {
        {"ends as tool calls", "data: {\"choices\":[{\"finish_reason\":\"tool_calls\"}]}\n", "tools:"},
        // Calls gathered whole run whatever the model gave as its reason to stop.
        {"ends as text", "data: [DONE]\n", "tools:"},
        {"stops early", "", "failed:LLM stream ended before the answer was complete"},
    };
    for (const auto& row : rows) {
        for (std::size_t cap : {std::size_t{2}, kUnlimitedToolCalls}) {
            ChatStreamParser parser(ChatStreamFormat::open_ai, kMaxStreamLineBytes, kMaxToolArgumentsBytes, cap);
            auto outcome = parser.feed(calls + row.ending, {});
            // With an empty ending, no line settles the outcome, so the end of the body must be
            // reported to get one.
            if (std::holds_alternative<KeepReading>(outcome)) outcome = parser.end_of_body();
            EXPECT_TRUE(describe(outcome).starts_with(row.outcome)) << row.name << " cap " << cap;
            if (const auto* ready = std::get_if<ToolCallsReady>(&outcome)) {
                EXPECT_EQ(ready->over_cap, cap == 2) << row.name;
                EXPECT_EQ(ready->calls.size(), cap == 2 ? 2u : 5u) << row.name;
            }
        }
    }
}

// Reasoning at the start of the answer is left out however the pieces cut it, and what follows
// passes whole; text that only looks like the opening passes as it was.
TEST(LeadingThinkBlock, LeftOutAtEveryCut) {
    const struct {
        std::string answer;
        // Only a block at the start, after optional white space, is removed, along with the white
        // space behind it. The closing tag must match the opening one: </think> does not end
        // <thinking>. A block that is never closed leaves nothing.
        std::string passed;
    } rows[] = {
        {" \n<think>\nweigh </thi it\n</think>\n\nHello <think> there", "Hello <think> there"},
        {"<think>never closed", ""},
        {"<thinking>aloud", ""},
        {"\n<thinking>\nweigh </think> it\n</thinking>\n\nHello", "Hello"},
        // A closing tag without its opening passes here; the gathered answer drops what it ends.
        {"weighing it</think>\nHi", "weighing it</think>\nHi"},
        {"  <th", "  <th"},
        {"Hello", "Hello"},
    };
    for (const auto& row : rows) {
        for (std::size_t piece = 1; piece <= row.answer.size(); ++piece) {
            // The block remembers what it has seen, so each piece size needs a fresh one.
            LeadingThinkBlock block;
            std::string passed;
            for (std::size_t at = 0; at < row.answer.size(); at += piece)
                passed += block.feed(std::string_view(row.answer).substr(at, piece));
            // Text that could still become an opening tag is held back, and finish() releases it:
            // for "  <th" nothing may be lost.
            passed += block.finish();
            EXPECT_EQ(passed, row.passed) << row.answer << " in pieces of " << piece;
        }
    }
}

// Every piece costs its own size: an answer of half a megabyte of white space in one-byte pieces,
// then its words, passes whole in the time a few passes over it take.
TEST(LeadingThinkBlock, LongHeldTextInTinyPieces) {
    LeadingThinkBlock block;
    // White space may come before an opening tag, so it cannot be judged until "H" arrives.
    // Scanning all held text again for each of the 524,288 pieces would visit over 10^11 bytes, so
    // a regression shows as a very slow run and not as a failed expectation.
    const std::string blank(512 * 1024, ' ');
    std::string passed;
    for (char c : blank) passed += block.feed(std::string_view(&c, 1));
    for (char c : std::string("Hello")) passed += block.feed(std::string_view(&c, 1));
    passed += block.finish();
    EXPECT_EQ(passed, blank + "Hello");
}

// Reasoning whose opening the prompt wrote ends with a closing tag alone: the answer kept is what
// follows the first one, without the white space after it.
TEST(WithoutUnopenedReasoning, DropsUpToTheFirstClosingTag) {
    const struct {
        std::string answer;
        // Either closing tag counts, but "</thin " and "</thinker>" do not. Only the first one
        // cuts, so a later </think> stays in the text, and an answer without one comes back
        // unchanged.
        std::string kept;
    } rows[] = {
        {"The user wants a polish.\nSo: </thin </think>\n\nDear team,\nhello </think> there",
         "Dear team,\nhello </think> there"},
        {"weighing it</thinking>\nHi", "Hi"},
        {"Hello </thin", "Hello </thin"},
        {"Hello </thinker> there", "Hello </thinker> there"},
        {"Plain answer", "Plain answer"},
        {std::string(512 * 1024, 'x') + "</think>\n Hi", "Hi"},
    };
    // The failure message shows only 80 characters, because one row is half a megabyte long.
    for (const auto& row : rows)
        EXPECT_EQ(without_unopened_reasoning(row.answer), row.kept) << row.answer.substr(0, 80);
}

}  // namespace
}  // namespace quor::llm
