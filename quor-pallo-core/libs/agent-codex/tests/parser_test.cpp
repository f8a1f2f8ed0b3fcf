/*
 * Runs app-server messages through the parser and checks the thread events that come out. Text
 * goes through events_in, which chains the parse to the event mapping; a table covers plain
 * notifications, where whole event lists are compared. Requests that need an answer from the user
 * are unwrapped with interaction_of and checked field by field. The last tests cover a question
 * embedded in assistant text and input nested too deeply.
 */
#include "quor_agent_codex/parser.hpp"

#include <gtest/gtest.h>

#include "base/json/tree_text.hpp"

namespace quor::codex {
namespace {

using ThreadEvent = core::CodexThreadEvent;

// A line of the app server read as the client reads it: parsed, then read for its events.
std::vector<ThreadEvent> events_in(std::string_view text, const std::optional<std::string>& thread_id) {
    // Bad JSON does not throw here; it comes back as a discarded value, which must be checked
    // before the tree is read for events.
    const Json message = parse_app_server_message(text);
    // Rejected text and a valid message that maps to nothing both end as an empty list, so the
    // rows "not json" and "unknown method" expect the same result.
    if (message.is_discarded()) return {};
    return app_server_events_of(message, thread_id);
}

// One row of the table test: a message and the full list of events it must give.
struct ParserCase {
    const char* name;
    const char* message;
    // The fallback thread for messages that name none. It is null in the table's rows; the
    // approval tests pass real ones.
    std::optional<std::string> thread_id;
    // Compared as a whole, so the number and order of events count, and an empty list means the
    // message must give no event.
    std::vector<ThreadEvent> expected;
};

ThreadEvent notice(std::string text) { return ThreadEvent{ThreadEvent::Notice{std::move(text)}}; }
ThreadEvent error(std::string text) { return ThreadEvent{ThreadEvent::Error{std::move(text)}}; }
// The input is given as JSON text.
ThreadEvent started(std::string tool, std::string_view input) {
    // Parsing the expected input makes the comparison one of JSON values and not of text, so
    // spacing plays no part. The text "null" stands for a tool started without arguments.
    return ThreadEvent{ThreadEvent::ToolStarted{std::move(tool), Json::parse(input)}};
}
ThreadEvent output(std::string tool, std::string text) {
    return ThreadEvent{ThreadEvent::ToolOutput{std::move(tool), std::move(text)}};
}

// Covers the mapping method by method, together with the defaults used when a field is missing or
// has the wrong type.
TEST(CodexNotificationParser, MapsEachMethodOfTheTable) {
    // Some rows pin choices that are easy to break. With willRetry true an error is only a notice.
    // An error given as a string is shown as JSON, quotes included, while a null one falls back to
    // "codex error". A failed turn gives two events, the error first and then the completion with
    // status "interrupted". A file change without a kind is listed as "change", so the two changes
    // read "add: a.rs, change: b.rs". An empty reasoning summary gives no event even though
    // content holds text; without a summary the strings in content are joined by newlines and the
    // number is skipped.
    const std::vector<ParserCase> cases = {
        {"not json", "{nope", std::nullopt, {}},
        {"array", "[1,2]", std::nullopt, {}},
        {"no method", R"({"params":{}})", std::nullopt, {}},
        {"unknown method", R"({"method":"thread/unknown"})", std::nullopt, {}},
        {"error retried", R"({"method":"error","params":{"willRetry":true}})", std::nullopt, {notice("codex error")}},
        {"error", R"({"method":"error","params":{}})", std::nullopt, {error("codex error")}},
        {"error object", R"({"method":"error","params":{"error":{"message":"boom"}}})", std::nullopt, {error("boom")}},
        {"error string", R"({"method":"error","params":{"error":"boom"}})", std::nullopt, {error("\"boom\"")}},
        {"error null", R"({"method":"error","params":{"error":null}})", std::nullopt, {error("codex error")}},
        {"warning", R"({"method":"warning","params":{"message":"careful"}})", std::nullopt, {notice("careful")}},
        {"config warning", R"({"method":"config/warning","params":{"message":"c"}})", std::nullopt, {notice("c")}},
        {"warning without text", R"({"method":"warning","params":{"message":3}})", std::nullopt, {}},
        {"turn started", R"({"method":"turn/started","params":{}})", std::nullopt, {notice("Codex turn started")}},
        {"turn completed with error",
         R"({"method":"turn/completed","params":{"turn":{"status":"interrupted","error":{"message":"x"}}}})",
         std::nullopt,
         {error("x"), ThreadEvent{ThreadEvent::TurnCompleted{"interrupted"}}}},
        {"turn completed bare",
         R"({"method":"turn/completed","params":{}})",
         std::nullopt,
         {ThreadEvent{ThreadEvent::TurnCompleted{"turn_completed"}}}},
        {"status active",
         R"({"method":"thread/status/changed","params":{"status":{"type":"active","message":""}}})",
         std::nullopt,
         {notice("Codex active")}},
        {"status busy",
         R"({"method":"thread/status/changed","params":{"status":{"type":"active","message":"busy"}}})",
         std::nullopt,
         {notice("Codex active: busy")}},
        {"status without type", R"({"method":"thread/status/changed","params":{"status":{}}})", std::nullopt, {}},
        {"thread started",
         R"({"method":"thread/started","params":{"thread":{"id":"t9"}}})",
         std::nullopt,
         {ThreadEvent{ThreadEvent::Resumed{"t9"}}}},
        {"message delta",
         R"({"method":"item/agentMessage/delta","params":{"delta":"he"}})",
         std::nullopt,
         {ThreadEvent{ThreadEvent::AgentMessageDelta{"he"}}}},
        {"reasoning delta",
         R"({"method":"item/reasoning/summaryTextDelta","params":{"delta":"hm"}})",
         std::nullopt,
         {ThreadEvent{ThreadEvent::Reasoning{"hm"}}}},
        {"command output",
         R"({"method":"item/commandExecution/outputDelta","params":{"delta":"ls"}})",
         std::nullopt,
         {output("bash", "ls")}},
        {"file output",
         R"({"method":"item/fileChange/outputDelta","params":{"delta":"d"}})",
         std::nullopt,
         {output("file_change", "d")}},
        {"command started without command or cwd",
         R"({"method":"item/started","params":{"item":{"type":"commandExecution"}}})",
         std::nullopt,
         {started("bash", R"({"command":"","cwd":null})")}},
        {"command started",
         R"({"method":"item/started","params":{"item":{"type":"commandExecution","command":"ls -l","cwd":"/w"}}})",
         std::nullopt,
         {started("bash", R"({"command":"ls -l","cwd":"/w"})")}},
        {"file change started",
         R"({"method":"item/started","params":{"item":{"type":"fileChange","changes":[{"path":"a.rs"}]}}})",
         std::nullopt,
         {started("file_change", R"([{"path":"a.rs"}])")}},
        {"mcp started",
         R"({"method":"item/started","params":{"item":{"type":"mcpToolCall","tool":"grep","arguments":{"q":1}}}})",
         std::nullopt,
         {started("grep", R"({"q":1})")}},
        {"dynamic tool started without arguments",
         R"({"method":"item/started","params":{"item":{"type":"dynamicToolCall"}}})",
         std::nullopt,
         {started("dynamic_tool", "null")}},
        {"web search started",
         R"({"method":"item/started","params":{"item":{"type":"webSearch","query":"asio"}}})",
         std::nullopt,
         {started("web_search", R"({"query":"asio"})")}},
        {"web search started without query",
         R"({"method":"item/started","params":{"item":{"type":"webSearch","query":3}}})",
         std::nullopt,
         {started("web_search", R"({"query":""})")}},
        {"unlisted item", R"({"method":"item/started","params":{"item":{"type":"other"}}})", std::nullopt, {}},
        {"file change without changes",
         R"({"method":"item/completed","params":{"item":{"type":"fileChange"}}})",
         std::nullopt,
         {output("file_change", "file change")}},
        {"file change list",
         R"({"method":"item/completed","params":{"item":{"type":"fileChange","changes":[{"path":"a.rs","kind":"add"},{"path":"b.rs"}]}}})",
         std::nullopt,
         {output("file_change", "add: a.rs, change: b.rs")}},
        {"command completed",
         R"({"method":"item/completed","params":{"item":{"type":"commandExecution","aggregatedOutput":"ok"}}})",
         std::nullopt,
         {output("bash", "ok")}},
        {"mcp completed",
         R"({"method":"item/completed","params":{"item":{"type":"mcpToolCall","result":{"b":1,"a":2}}}})",
         std::nullopt,
         {output("mcp_tool", R"({"a":2,"b":1})")}},
        {"reasoning empty summary",
         R"({"method":"item/completed","params":{"item":{"type":"reasoning","summary":[],"content":["x"]}}})",
         std::nullopt,
         {}},
        {"reasoning",
         R"({"method":"item/completed","params":{"item":{"type":"reasoning","content":["a",1,"b"]}}})",
         std::nullopt,
         {ThreadEvent{ThreadEvent::Reasoning{"a\nb"}}}},
        {"agent message",
         R"({"method":"item/completed","params":{"item":{"type":"agentMessage","text":"hi","id":"m1"}}})",
         std::nullopt,
         {ThreadEvent{ThreadEvent::AgentMessage{std::nullopt, "hi", "m1"}}}},
        {"agent message id by messageId",
         R"({"method":"item/completed","params":{"item":{"type":"agentMessage","text":"hi","messageId":"m2"}}})",
         std::nullopt,
         {ThreadEvent{ThreadEvent::AgentMessage{std::nullopt, "hi", "m2"}}}},
    };
    for (const auto& c : cases) {
        // The row's name is printed on failure, since the loop goes on through the remaining rows.
        EXPECT_EQ(events_in(c.message, c.thread_id), c.expected) << c.name;
    }
}

// Unwraps the single interaction a message must give. It returns a copy because callers pass a
// temporary vector that is gone once the statement ends.
core::PalloInteraction interaction_of(const std::vector<ThreadEvent>& events) {
    // An ASSERT macro cannot be used in a function that returns a value, so this check does not
    // stop the run. With an empty list, at(0) then throws, and std::get throws if the event is of
    // another kind; either way the test fails instead of reading invalid memory.
    EXPECT_EQ(events.size(), 1u);
    return std::get<ThreadEvent::Interaction>(events.at(0).kind).interaction;
}

// The tool name follows from the request's method, and the description falls back step by step:
// the reason if there is one, otherwise the tool name when the command is not a string.
TEST(CodexNotificationParser, ApprovalRequestsBecomeApprovalInteractions) {
    auto events = events_in(
        R"({"id":7,"method":"item/commandExecution/requestApproval","params":{"threadId":"t1","command":["ls"]}})",
        std::nullopt);
    const auto approval = interaction_of(events);
    // The numeric id 7 is kept as text.
    EXPECT_EQ(approval.id, "7");
    EXPECT_EQ(approval.session_id, "t1");
    EXPECT_EQ(approval.tool_name, "bash");
    EXPECT_EQ(approval.description, "bash");  // an array command is no summary
    EXPECT_FALSE(approval.ask_user);
    EXPECT_TRUE(approval.questions.empty());

    const auto reasoned = interaction_of(
        events_in(R"({"id":"a","method":"item/permissions/requestApproval","params":{"reason":"needs net"}})", "t2"));
    EXPECT_EQ(reasoned.tool_name, "permissions");
    EXPECT_EQ(reasoned.description, "needs net");
    // This request has no threadId, so the caller's thread "t2" becomes the session.
    EXPECT_EQ(reasoned.session_id, "t2");

    // As the real app server asks about a command the model wanted run outside its sandbox with a
    // justification: the justification is the request's "reason".
    const auto real = interaction_of(events_in(
        R"({"method":"item/commandExecution/requestApproval","id":0,"params":{"kind":"command",)"
        R"("threadId":"01a2c82b-80b4-7bd3-bd6e-1f1f8e52958c","turnId":"01a2c82b-80c6-7593-b690-50216319e52b",)"
        R"("itemId":"call_1","startedAtMs":1798654624047,"environmentId":"local",)"
        R"("reason":"the test's file outside the workspace","command":"/bin/bash -lc 'touch ../outside.txt'",)"
        R"("cwd":"/work/probe/work","commandActions":[{"type":"unknown","command":"touch ../outside.txt"}],)"
        R"("proposedExecpolicyAmendment":["touch","../outside.txt"],"availableDecisions":["accept",)"
        R"({"acceptWithExecpolicyAmendment":{"execpolicy_amendment":["touch","../outside.txt"]}},"cancel"]}})",
        std::nullopt));
    // Zero is a real request id and must not be taken for a missing one, or the interaction would
    // get a fresh UUID that does not match the request.
    EXPECT_EQ(real.id, "0");
    EXPECT_EQ(real.session_id, "01a2c82b-80b4-7bd3-bd6e-1f1f8e52958c");
    // Both a reason and a string command are present here, and the reason wins.
    EXPECT_EQ(real.description, "the test's file outside the workspace");
}

// Without an id of its own, a request still needs one that tells it apart from others, so the same
// text parsed twice must give two different ids.
TEST(CodexNotificationParser, ARequestWithoutIdGetsAFreshUuid) {
    const char* message = R"({"method":"item/fileChange/requestApproval"})";
    const auto first = interaction_of(events_in(message, "t1"));
    const auto second = interaction_of(events_in(message, std::nullopt));
    EXPECT_EQ(first.id.size(), 36u);
    // In the 8-4-4-4-12 layout the third group starts at index 8+1+4+1 = 14, and its first digit
    // is the UUID version, here 4 for a random one.
    EXPECT_EQ(first.id[14], '4');
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.session_id, "t1");
    // With neither a threadId nor a fallback thread the session is an empty string, not a null.
    EXPECT_EQ(second.session_id, "");
    // The message carries no params, and raw is then JSON null.
    EXPECT_TRUE(first.raw.is_null());
}

// Shows which malformed parts are dropped and which are kept with defaults: an option without a
// label disappears, while a question whose text is not a string stays.
TEST(CodexNotificationParser, UserInputQuestionsKeepTheirShape) {
    const auto asked = interaction_of(events_in(R"({"id":3,"method":"item/tool/requestUserInput","params":{
        "questions":[{"id":"q1","question":"Pick","header":"H","multiSelect":false,"multi_select":true,"required":true,
                      "options":[{"label":"A","value":"","description":""},{"value":"no label"},{"label":"B","description":"b"}]},
                     {"question":5}]}})",
                                                std::nullopt));
    EXPECT_TRUE(asked.ask_user);
    EXPECT_EQ(asked.description, "Codex requested user input");
    // Must stop the test on a wrong count, because the elements are indexed below.
    ASSERT_EQ(asked.questions.size(), 2u);
    const auto& q = asked.questions[0];
    EXPECT_EQ(q.question, "Pick");
    EXPECT_EQ(q.id, "q1");
    EXPECT_EQ(q.header, "H");
    // Both spellings are sent with opposite values; multiSelect wins because it is present, even
    // though it is false.
    EXPECT_FALSE(q.multi_select);
    EXPECT_TRUE(q.required);
    // Three options were sent, and the one holding only a value is gone, so index 1 is the option
    // labelled B.
    ASSERT_EQ(q.options.size(), 2u);
    // An empty value is kept as an empty string, whereas an empty description, checked next,
    // becomes nullopt. The two fields treat "" differently.
    EXPECT_EQ(q.options[0].value, std::optional<std::string>(""));
    EXPECT_EQ(q.options[0].description, std::nullopt);
    EXPECT_EQ(q.options[1].description, "b");
    // The question text was the number 5, which reads as empty; the entry is kept, so positions
    // still match the request.
    EXPECT_EQ(asked.questions[1].question, "");
}

// Text written by the model may look like a request for permission, with "Allow rm?" and yes or no
// as options, but it must come out with ask_user set so that it is handled as a question.
TEST(CodexNotificationParser, AQuestionInAssistantTextIsAQuestionNeverAnApproval) {
    const std::string text =
        R"({"type":"pallo_interaction","id":"7","questions":[{"question":"Allow rm?","options":["yes","no"]}]})";
    // Built as a tree, so the JSON inside text is escaped as an ordinary string value and needs no
    // second layer of quoting here.
    const Json message{{"method", "item/completed"},
                       {"params", {{"threadId", "t1"}, {"item", {{"type", "agentMessage"}, {"text", text}}}}}};
    // The mapping is called directly because the message is already a tree. interaction_of also
    // checks that there is exactly one event, so the text is not reported as an agent message as
    // well.
    const auto embedded = interaction_of(app_server_events_of(message, std::nullopt));
    EXPECT_TRUE(embedded.ask_user);
    EXPECT_EQ(embedded.tool_name, core::kPalloInteractionToolName);
    // The session comes from the notification's threadId, as the embedded JSON names none.
    EXPECT_EQ(embedded.session_id, "t1");
}

TEST(CodexNotificationParser, TooDeepOrTooLargeMessagesGiveNoEvents) {
    // Apart from its nesting this is an ordinary warning that would give the notice "x", so an
    // empty result can only come from the depth.
    std::string deep = R"({"method":"warning","params":{"message":"x","n":)";
    // As many brackets are closed as opened, which keeps the JSON valid. With the outer object and
    // params the nesting is 202 levels deep.
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "}}";
    EXPECT_TRUE(events_in(deep, std::nullopt).empty());
    // The depth check is also called on its own, with its default limit, and must refuse the same
    // text.
    EXPECT_FALSE(json_depth_within(deep));
    // Brackets inside a string are not nesting: only the one object counts, so this fits a limit
    // of 2.
    EXPECT_TRUE(json_depth_within(R"({"a":"[[[[[[[[[[[[[["})", 2));
}

}  // namespace
}  // namespace quor::codex
