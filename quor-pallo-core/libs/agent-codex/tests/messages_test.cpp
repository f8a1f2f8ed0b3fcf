/*
 * Checks the small readers that pick ids, replies, errors and activity out of app-server JSON
 * before any events are built from it. Rows feed raw text or a parsed tree to one helper and
 * compare the value that comes back. No state is shared, so the tests can run in any order.
 */
#include "quor_agent_codex/messages.hpp"

#include <gtest/gtest.h>

#include "base/json/tree_text.hpp"

namespace quor::codex {
namespace {

Json message_json(const char* text) { return orvane::json::parse_tree(text); }

// The peek works on raw text without parsing it, so its answer is only a guess: in nested_first it
// returns the thread's "thr", because that id comes before the reply's own id 5. A negative id, a
// method ahead of the id, or an array at the top gives nothing.
TEST(CodexMessageHelpers, PeekResponseIdLooksOnlyAtThePrefix) {
    const std::string long_result(300, 'x');
    const std::string late_id = R"({"result":")" + long_result + R"(","id":5})";
    const std::string nested_first = R"({"result":{"thread":{"id":"thr"}},"pad":")" + long_result + R"(","id":5})";
    // One brace and 253 spaces fill bytes 0 to 253, so the character takes bytes 254, 255 and 256,
    // and a cut after 256 bytes leaves two thirds of it.
    std::string straddling(254, ' ');
    straddling = "{" + straddling.substr(1) + "\xE4\xBD\xA0";  // a three-byte character across byte 256
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"id":12,"result":{}})", "12"},
        {R"({"id":"abc","result":{}})", "abc"},
        {R"({ "id" :  7})", "7"},
        {R"({"id": -3, "error":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"turn/started","id":5})", std::nullopt},
        {R"([{"id":1}])", std::nullopt},
        {"  \n{\"id\":9,\"result\":1}", "9"},
        {late_id, std::nullopt},
        {nested_first, "thr"},
        {straddling, std::nullopt},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(peek_response_id(raw), expected) << raw.substr(0, 40);
}

// A reply needs an id plus a result or an error, and must not carry a method. A null result still
// counts as present, which is why it compares equal to Json(nullptr) and not to nullopt. Numeric
// ids become text keys, so 3 is "3".
TEST(CodexMessageHelpers, RecognisesReplies) {
    auto reply = parse_jsonrpc_response(message_json(R"({"id":3,"result":null})"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->key, "3");
    EXPECT_EQ(reply->result, Json(nullptr));
    EXPECT_EQ(reply->error, std::nullopt);
    EXPECT_FALSE(parse_jsonrpc_response(message_json(R"({"id":3})")));
    EXPECT_FALSE(parse_jsonrpc_response(message_json(R"({"id":3,"method":"turn/start","result":1})")));
    auto failed = parse_jsonrpc_response(message_json(R"({"id":"s","error":{"code":1}})"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->key, "s");
    EXPECT_EQ(failed->result, std::nullopt);
    EXPECT_EQ(failed->error, message_json(R"({"code":1})"));
}

// A threadId that is not a string is passed over, and the id inside "thread" is used instead.
TEST(CodexMessageHelpers, ThreadOfANotificationAndOfAnEvent) {
    EXPECT_EQ(notification_thread_id(message_json(R"({"threadId":4,"thread":{"id":"t"}})")), "t");
    EXPECT_EQ(notification_thread_id(Json::object()), std::nullopt);
    EXPECT_EQ(started_thread_of("thread/start", message_json(R"({"thread":{}})")), nullptr);
    EXPECT_EQ(started_thread_of("thread/started", Json::object()), nullptr);
    using Event = core::CodexThreadEvent;
    EXPECT_EQ(event_thread_id(Event{Event::Notice{"x"}}, std::nullopt), std::nullopt);
    core::PalloInteraction interaction;
    interaction.session_id = "own";
    // The interaction's own session wins over the fallback thread "other".
    EXPECT_EQ(event_thread_id(Event{Event::Interaction{interaction}}, "other"), "own");
    EXPECT_EQ(request_timeout_error("turn/start").display(), "codex app-server client turn/start timed out");
}

TEST(CodexMessageHelpers, ThreadActivityAndItsStatusCode) {
    struct Case {
        const char* status;
        CodexThreadActivity activity;
        std::uint8_t code;
    };
    // Approval outranks user input even when listed second, though both give code 3. An
    // activeFlags that is not a list still hides active_flags, so that row is plain active. A bare
    // string status counts as idle.
    const std::vector<Case> cases = {
        {R"({"type":"active","activeFlags":["waitingOnUserInput","waitingOnApproval"]})",
         CodexThreadActivity::waiting_on_approval, 3},
        {R"({"type":"active","activeFlags":["waiting_on_user_input"]})", CodexThreadActivity::waiting_on_user_input, 3},
        {R"({"type":"active","activeFlags":"x","active_flags":["waiting_on_user_input"]})", CodexThreadActivity::active,
         1},
        {R"({"type":"systemError"})", CodexThreadActivity::errored, 0},
        {R"({"type":"idle"})", CodexThreadActivity::idle, 0},
        {R"("active")", CodexThreadActivity::idle, 0},
    };
    for (const auto& c : cases) {
        const Json status = message_json(c.status);
        EXPECT_EQ(codex_active_flags(&status), c.activity) << c.status;
        EXPECT_EQ(activity_status_code(c.activity), c.code) << c.status;
    }
    // A missing status reads as idle, like an unrecognised one.
    EXPECT_EQ(codex_active_flags(nullptr), CodexThreadActivity::idle);
}

}  // namespace
}  // namespace quor::codex
