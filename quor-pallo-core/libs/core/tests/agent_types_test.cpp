/*
 * Pins the JSON forms and small lookup rules of the agent, session and quota records. The record
 * tests read texts and check the value or part of the error message; where a written form is
 * compared whole, member order and number spelling count too. Several texts start from a shared,
 * unclosed prefix to which each case adds its own members and closing brackets.
 */
#include "quor_pallo_core/agent_types.hpp"

#include <gtest/gtest.h>

#include "quor_pallo_core/quota.hpp"
#include "quor_pallo_core/session_record.hpp"

namespace {
using namespace quor::core;

TEST(AgentTypes, CapabilitiesAndErrors) {
    // A custom capability is not the built-in one of the same spelling: the list holds
    // custom("query_quota"), so the lookup by Kind::query_quota fails.
    const std::vector<AgentCapability> list = {AgentCapability::custom("query_quota")};
    EXPECT_FALSE(capability_list_contains(list, AgentCapability::Kind::query_quota));
    EXPECT_TRUE(capability_list_contains(list, AgentCapability::custom("query_quota")));
    const std::vector<CapabilityStatus> statuses = {{AgentCapability::Kind::app_server, true}};
    EXPECT_TRUE(find_capability_status(statuses, AgentCapability::Kind::app_server)->available);
    EXPECT_EQ(find_capability_status(statuses, AgentCapability::Kind::resume_session), nullptr);
    // The detail is optional: quota_unavailable without one shows a fixed explanation, io puts its
    // prefix before the detail, and other shows the detail alone.
    EXPECT_EQ(ConnectorError(ConnectorError::Kind::quota_unavailable).display(),
              "quota unavailable: the current authentication mode does not expose quota data");
    EXPECT_EQ(ConnectorError(ConnectorError::Kind::other, "plain").display(), "plain");
    EXPECT_EQ(ConnectorError(ConnectorError::Kind::io, "x").display(), "io error: x");
}

TEST(AgentTypes, SessionSelector) {
    const SessionRef ref{"src", "s1", AgentProvider::custom("Zed")};
    // Empty parts of a selector restrict nothing, so the default one matches. Given parts must fit
    // exactly: zed does not match Zed, nor s2 the id s1.
    EXPECT_TRUE(SessionSelector{}.matches(ref));
    EXPECT_TRUE((SessionSelector{{AgentProvider::custom("Zed")}, {}, {}}).matches(ref));
    EXPECT_FALSE((SessionSelector{{AgentProvider::custom("zed")}, {}, {}}).matches(ref));
    EXPECT_FALSE((SessionSelector{{}, {"other"}, {}}).matches(ref));
    EXPECT_FALSE((SessionSelector{{}, {}, std::string("s2")}).matches(ref));
}

TEST(SessionRecords, ReadAndWrite) {
    // The member order is the one the writer uses, which lets the round trip below compare whole
    // strings.
    const std::string base =
        R"({"id":"a","provider":"open-claw","status":"aborted","created_at":"t0","last_active":"t1")";
    auto record = read_session_record(base + "}");
    ASSERT_TRUE(record.has_value()) << record.error().message();
    EXPECT_EQ(record->provider, AgentProvider::Kind::open_claw);
    EXPECT_EQ(record->status, SessionStatus::aborted);
    EXPECT_EQ(write_session_record(*record), base + "}");
    // In turn: created_at is missing, status appears twice, Active has the wrong case, the process
    // id is negative, and the provider is a number.
    for (const std::string& bad : std::vector<std::string>{
             std::string(R"({"id":"a","provider":"codex","status":"idle","last_active":"t"})"),
             base + R"(,"status":"idle"})",
             std::string(R"({"id":"a","provider":"codex","status":"Active","created_at":"t","last_active":"t"})"),
             base + R"(,"local_process_id":-1})", std::string(R"({"id":"a","provider":42})")}) {
        EXPECT_FALSE(read_session_record(bad).has_value()) << bad;
    }
}

TEST(QuotaRecords, OpenEnumerationsAndNumbers) {
    // The source is open: a free name such as somewhere is kept and written back unchanged, but a
    // number is no name and fails.
    auto minimal = read_quota_snapshot_json(R"({"provider":"claude","source":"somewhere"})");
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(minimal->source, "somewhere");
    EXPECT_EQ(write_quota_snapshot_json(*minimal), R"({"provider":"claude","source":"somewhere"})");
    EXPECT_EQ(read_quota_snapshot_json(R"({"provider":"claude","source":3})").error().message(),
              "data did not match any variant of untagged enum QuotaSource");
    const std::string head =
        R"({"provider":"codex","source":"manual","windows":[{"id":"w","title":"t","kind":"five_hour")";
    auto window = read_quota_snapshot_json(head + R"(,"used_percent":42,"window_minutes":300}]})");
    ASSERT_TRUE(window.has_value()) << window.error().message();
    EXPECT_EQ(window->windows[0].kind, "five_hour");
    // The integer 42 reads into a floating-point field, while a negative minute count and a
    // fractional token count are refused below.
    EXPECT_EQ(window->windows[0].used_percent, 42.0);
    EXPECT_FALSE(read_quota_snapshot_json(head + R"(,"window_minutes":-300}]})"));
    EXPECT_FALSE(read_quota_snapshot_json(head + R"(,"used_tokens":1.5}]})"));
    QuotaSnapshot nan_window = *window;
    // NaN is written as null, and null reads back as an absent percentage: the round trip loses
    // the value but the text stays readable.
    nan_window.windows[0].used_percent = std::nan("");
    const std::string written = write_quota_snapshot_json(nan_window);
    EXPECT_NE(written.find(R"("used_percent":null)"), std::string::npos) << written;
    EXPECT_FALSE(read_quota_snapshot_json(written)->windows[0].used_percent.has_value());
}

TEST(QuotaRecords, StrictReadingAtEveryDepth) {
    const std::string head = R"({"provider":"claude","source":"status_line","windows":[)";
    // A repeated known field is an error at each depth tried here, even when the second value is
    // null, as with plan; inside the unknown member extra a repeated key passes. Null stands for
    // absent in identity, credits, model and used_percent, but usage_known needs a boolean.
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds.
    struct Case {
        std::string body;
        std::string error_part;  // empty: reads
    } cases[] = {
        {head + R"({"id":"w","title":"t","kind":"session","id":"v"}]})", "duplicate field `id`"},
        {R"({"provider":"claude","source":"x","credits":{"unlimited":true,"unlimited":false}})",
         "duplicate field `unlimited`"},
        {R"({"provider":"claude","source":"x","errors":[{"source":"web_api","message":"m","message":"n"}]})",
         "duplicate field `message`"},
        {R"({"provider":"claude","source":"x","identity":{"plan":"p","plan":null}})", "duplicate field `plan`"},
        {head + R"({"id":"w","title":"t","kind":3}]})",
         "data did not match any variant of untagged enum QuotaWindowKind"},
        {head + R"({"id":"w","title":"t"}]})", "missing field `kind`"},
        {head + R"({"id":"w","title":"t","kind":"weekly","usage_known":null}]})", "expected a boolean"},
        {head + R"({"id":"w","title":"t","kind":"weekly","resets_at_unix_seconds":9223372036854775808}]})",
         "expected i64"},
        {R"({"provider":"claude","source":"x","errors":[{"source":1,"message":"m"}]})",
         "data did not match any variant of untagged enum QuotaSource"},
        {R"({"provider":null,"source":"x"})", "data did not match any variant of untagged enum AgentProvider"},
        {R"({"provider":"claude","source":"x","extra":{"deep":[{"a":1,"a":2}]},"identity":null,"credits":null})", ""},
        {head + R"({"id":"w","title":"t","kind":"weekly","x":[1],"model":null,"used_percent":null}]})", ""},
        {R"({"provider":"claude","source":"x"} x)", "trailing characters"},
    };
    for (const auto& c : cases) {
        auto result = read_quota_snapshot_json(c.body);
        if (c.error_part.empty()) {
            // The streamed message is evaluated only when the assertion fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(result.has_value()) << c.body << ": " << result.error().message();
        } else {
            ASSERT_FALSE(result.has_value()) << c.body;
            EXPECT_NE(result.error().message().find(c.error_part), std::string::npos) << result.error().message();
        }
    }
}

TEST(QuotaRecords, WrittenFormsReadBack) {
    QuotaSnapshot s;
    s.provider = AgentProvider::Kind::open_code;
    s.source = "web_api";
    s.identity = QuotaAccountIdentity{"a@b", std::nullopt, "org"};
    s.credits = QuotaCredits{1e-7, "12", true, false, 3};
    // The helper derives the rest from the used share: remaining_percent is 100 - 37.5 = 62.5, and
    // usage_known becomes true.
    QuotaWindow w = quota_window_from_used_percent({"5h", "5h limit", "session"}, 37.5);
    // The largest unsigned 64-bit value, 2^64 - 1; a detour through a double or a signed integer
    // would change it.
    w.used_tokens = 18446744073709551615ull;
    w.resets_at_unix_seconds = -1;
    s.windows.push_back(w);
    s.errors.push_back({"five_hour", "bad"});
    const std::string compact = write_quota_snapshot_json(s);
    EXPECT_EQ(compact,
              R"({"provider":"open-code","source":"web_api","identity":{"email":"a@b","organization":"org"},)"
              R"("credits":{"remaining":1e-07,"balance":"12","has_credits":true,"unlimited":false,)"
              R"("rate_limit_resets_available":3},"windows":[{"id":"5h","title":"5h limit","kind":"session",)"
              R"("used_percent":37.5,"remaining_percent":62.5,"used_tokens":18446744073709551615,)"
              R"("resets_at_unix_seconds":-1,"usage_known":true}],"errors":[{"source":"five_hour","message":"bad"}]})");
    // The indented text must carry the same data, so both forms are read and must give the same
    // compact text again.
    for (const std::string& text : {compact, encode_quota_snapshot(s)}) {
        auto back = read_quota_snapshot_json(text);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(write_quota_snapshot_json(*back), compact);
    }
    // Empty lists and unset optionals are left out, yet an empty source and the two false credit
    // flags are still written.
    QuotaSnapshot bare;
    bare.provider = AgentProvider::custom("x");
    bare.source = "";
    bare.credits = QuotaCredits{};
    EXPECT_EQ(encode_quota_snapshot(bare),
              "{\n  \"provider\": \"x\",\n  \"source\": \"\",\n  \"credits\": {\n"
              "    \"has_credits\": false,\n    \"unlimited\": false\n  }\n}");
}

TEST(SessionRecords, NullsDuplicatesAndUnknownKeys) {
    const std::string base = R"({"id":"a","provider":"codex","status":"idle","created_at":"t0","last_active":"t1")";
    // Null reads as absent and the unknown x is skipped, so neither is written back. 4294967295 is
    // 2^32 - 1, the largest process id that fits; one more is refused below.
    auto with_nulls = read_session_record(base + R"(,"model":null,"local_process_id":4294967295,"x":{"y":[]}})");
    ASSERT_TRUE(with_nulls.has_value()) << with_nulls.error().message();
    EXPECT_FALSE(with_nulls->model.has_value());
    EXPECT_EQ(with_nulls->local_process_id, 4294967295u);
    EXPECT_EQ(write_session_record(*with_nulls), base + R"(,"local_process_id":4294967295})");
    // A second created_at is reported as a duplicate although its value is null, so the repeat is
    // noticed before the type. A required id cannot be null.
    for (const auto& [body, error_part] : std::vector<std::pair<std::string, std::string>>{
             {base + R"(,"local_process_id":4294967296})", "expected u32"},
             {base + R"(,"model":"a","model":"b"})", "duplicate field `model`"},
             {base + R"(,"created_at":null})", "duplicate field `created_at`"},
             {R"({"id":null,"provider":"codex","status":"idle","created_at":"t","last_active":"t"})",
              "expected a string"}}) {
        auto result = read_session_record(body);
        ASSERT_FALSE(result.has_value()) << body;
        EXPECT_NE(result.error().message().find(error_part), std::string::npos) << result.error().message();
    }
}

}  // namespace
