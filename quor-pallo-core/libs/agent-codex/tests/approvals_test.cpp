/*
 * Checks the functions that turn a decision on a server request into the JSON reply for the Codex
 * app server, and the small readers that find ids in its messages. The tests call them directly on
 * parsed literals, with no connection involved. A table pairs a stored request and a resolution
 * with the exact reply expected. The later tests cover the limit on granted permissions, which
 * messages count as answerable requests, and where turn and thread ids are read from.
 */
#include "quor_agent_codex/approvals.hpp"

#include <gtest/gtest.h>

#include "base/json/tree_text.hpp"

namespace quor::codex {
namespace {

Json parsed(const char* text) { return orvane::json::parse_tree(text); }

// The key "k" belongs to none of the requests below, yet the replies carry the right ids: the
// builder takes the id from the request, not from the resolution.
CodexRequestResolution answer(CodexRequestDecision decision, std::optional<Json> input = std::nullopt) {
    return CodexRequestResolution{"k", std::nullopt, std::move(input), decision};
}

TEST(CodexServerRequestReplies, BuildTheResultEachMethodExpects) {
    using D = CodexRequestDecision;
    // The second question has no id, so an answer to it has no place in the reply and is dropped.
    const CodexServerRequest user_input{
        std::string(kUserInputMethod), 4,
        parsed(R"({"questions":[{"id":"q1","question":"Pick"},{"question":"Other"}]})")};
    const CodexServerRequest elicitation{std::string(kElicitationMethod), "e", Json(nullptr)};
    const CodexServerRequest permissions{std::string(kPermissionsApprovalMethod), 5,
                                         parsed(R"({"permissions":{"network":true}})")};
    const CodexServerRequest command{std::string(kCommandApprovalMethod), 7, Json(nullptr)};
    struct Case {
        const char* name;
        CodexServerRequest request;
        CodexRequestResolution resolution;
        const char* reply;
    };
    // Answers are looked up by question text: "Pick" finds "A, B,, C ", which is split at commas,
    // trimmed and stripped of its empty piece to give A, B and C, while the entry under "q1" is
    // ignored. A declined command is sent as "cancel", but an elicitation keeps decline and cancel
    // apart.
    const std::vector<Case> cases = {
        {"answers split and trimmed", user_input,
         answer(D::accept, parsed(R"({"answers":{"Pick":"A, B,, C ","Other":"x","q1":"by id"}})")),
         R"({"id":4,"result":{"answers":{"q1":{"answers":["A","B","C"]}}}})"},
        {"empty answer keeps the member", user_input, answer(D::accept, parsed(R"({"answers":{"Pick":" , ,"}})")),
         R"({"id":4,"result":{"answers":{"q1":{"answers":[]}}}})"},
        {"declined questions", user_input, answer(D::decline), R"({"id":4,"result":{"answers":{}}})"},
        {"accepted without input", user_input, answer(D::accept), R"({"id":4,"result":{"answers":{}}})"},
        {"elicitation accepted", elicitation, answer(D::accept),
         R"({"id":"e","result":{"action":"accept","content":null}})"},
        {"elicitation declined", elicitation, answer(D::decline), R"({"id":"e","result":{"action":"decline"}})"},
        {"elicitation cancelled", elicitation, answer(D::cancel), R"({"id":"e","result":{"action":"cancel"}})"},
        {"permissions as asked", permissions, answer(D::accept),
         R"({"id":5,"result":{"permissions":{"network":true},"scope":"turn"}})"},
        {"permissions refused", permissions, answer(D::decline),
         R"({"id":5,"result":{"permissions":{},"scope":"turn","strictAutoReview":true}})"},
        {"command accepted", command, answer(D::accept), R"({"id":7,"result":{"decision":"accept"}})"},
        {"command declined is cancel", command, answer(D::decline), R"({"id":7,"result":{"decision":"cancel"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_server_request_reply(c.resolution, c.request), parsed(c.reply)) << c.name;
    }
}

TEST(CodexServerRequestReplies, APermissionGrantNeverExceedsTheRequest) {
    const CodexServerRequest request{
        std::string(kPermissionsApprovalMethod), 5,
        parsed(R"({"permissions":{"fileSystem":{"write":["/w"]},"network":false},"threadId":"t","turnId":"u"})")};
    // The grant is the overlap of this answer with the request. "/etc", read and macos were not
    // asked for, and network was asked for as false, so write access to "/w" is what remains.
    const Json wider = parsed(R"({"fileSystem":{"write":["/w","/etc"],"read":["/"]},"network":true,"macos":{}})");
    const Json reply = build_server_request_reply(answer(CodexRequestDecision::accept, wider), request);
    EXPECT_EQ(reply.at("result").at("permissions"), parsed(R"({"fileSystem":{"write":["/w"]}})"));

    const CodexServerRequest asked_nothing{std::string(kPermissionsApprovalMethod), 6, Json::object()};
    EXPECT_EQ(build_server_request_reply(answer(CodexRequestDecision::accept, wider), asked_nothing)
                  .at("result")
                  .at("permissions"),
              Json::object());
    // An interrupt needs both ids; with the turn id absent there are no params at all.
    EXPECT_EQ(interrupt_params(request.params), parsed(R"({"threadId":"t","turnId":"u"})"));
    EXPECT_EQ(interrupt_params(parsed(R"({"threadId":"t"})")), std::nullopt);
}

TEST(CodexServerRequestReplies, RecognisesTheFiveRequestsByMethodAndId) {
    // An id that is present but null still makes a request, whereas a missing id does not. Absent
    // params are stored as null.
    auto stored = parse_server_request(parsed(R"({"id":null,"method":"item/fileChange/requestApproval"})"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(request_id_key(stored->id), "null");
    EXPECT_TRUE(stored->params.is_null());
    EXPECT_FALSE(parse_server_request(parsed(R"({"method":"item/fileChange/requestApproval"})")));
    EXPECT_FALSE(parse_server_request(parsed(R"({"id":1,"method":"turn/started"})")));
    EXPECT_EQ(request_id_key(Json(12)), "12");
    EXPECT_EQ(request_id_key(Json("ab")), "ab");
}

TEST(CodexServerRequestReplies, TurnAndThreadIdsOfResults) {
    EXPECT_EQ(turn_id_of(parsed(R"({"turnId":"a","turn":{"id":"b"}})")), "a");
    // A turnId that is not a string is passed over, and the nested turn id is used instead.
    EXPECT_EQ(turn_id_of(parsed(R"({"turnId":3,"turn":{"id":"b"}})")), "b");
    EXPECT_EQ(turn_id_of(parsed(R"({})")), std::nullopt);
    EXPECT_EQ(thread_id_of(parsed(R"({"thread":{"id":"t"}})")), "t");
    EXPECT_EQ(thread_id_of(parsed(R"({"thread":{"id":1}})")), std::nullopt);
}

}  // namespace
}  // namespace quor::codex
