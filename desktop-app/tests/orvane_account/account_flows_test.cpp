// Registration by e-mail code against a real Better Auth server; the code exchange, the display
// name and the usage meter against the scripted routes server; the input checks and classifiers
// as tables.
#include "orvane_account/account_flows.hpp"

#include <gtest/gtest.h>

#include "result_text.hpp"

#include <nlohmann/json.hpp>

#include "auth_server.hpp"
#include "platform/testing/secret_fakes.hpp"

namespace orvane::orvane_account {
namespace {

using nlohmann::json;
using orvane::testing::error_of;

TEST(AccountFlowChecks, InputRules) {
    // The registration's address: trimmed and lower-cased as a whole text (a capital may become two
    // characters, a word-final sigma takes its final form), refused with white space inside or no "@".
    const struct {
        const char* typed;
        const char* normalized;  // empty: refused
    } emails[] = {
        {"  User@Example.COM ", "user@example.com"},
        {"ÄBC@Example.com", "äbc@example.com"},
        {"İZMİR@Example.COM", "i\u0307zmi\u0307r@example.com"},
        {"ΟΔΥΣΣΕΥΣ@Example.GR", "οδυσσευς@example.gr"},
        {"\u3000ΣΟΦΙΑ@Example.GR\t", "σοφια@example.gr"},
        {"user @example.com", ""},
        {"user.example.com", ""},
    };
    for (const auto& row : emails) {
        // On a row that should pass, value_or("refused") turns an unexpected refusal into a
        // readable mismatch.
        if (*row.normalized)
            EXPECT_EQ(normalize_account_email(row.typed).value_or("refused"), row.normalized) << row.typed;
        else
            EXPECT_EQ(error_of(normalize_account_email(row.typed)), "INVALID_REGISTRATION_INPUT") << row.typed;
    }
    // The name comes back trimmed, and its length is judged after trimming.
    EXPECT_EQ(validate_registration_name("  Jo  ").value_or(""), "Jo");
    // Fifty characters is the upper limit and 51 is over it; at the other end one character is too
    // few and two are enough.
    EXPECT_TRUE(validate_registration_name(std::string(50, 'a')));
    EXPECT_EQ(error_of(validate_registration_name(std::string(51, 'a'))), "INVALID_REGISTRATION_INPUT");
    EXPECT_EQ(error_of(validate_registration_name("J")), "INVALID_REGISTRATION_INPUT");
    EXPECT_EQ(error_of(validate_registration_name("J\to")), "INVALID_REGISTRATION_INPUT");
    // U+0085 is a control character outside ASCII, refused just like the tab above.
    EXPECT_EQ(error_of(validate_registration_name("J\u0085o")), "INVALID_REGISTRATION_INPUT");
    EXPECT_TRUE(validate_registration_name("日本"));  // characters, not bytes
    // The display name refuses control characters too, but under its own code.
    EXPECT_EQ(error_of(validate_display_name("J\no")), "INVALID_DISPLAY_NAME");
    // Four emoji are 4 code points and 16 UTF-8 bytes; counted in UTF-16 they just reach the
    // minimum that the seven digits below miss.
    EXPECT_TRUE(check_password_length("\U0001F600\U0001F600\U0001F600\U0001F600"));  // 8 UTF-16 units
    EXPECT_EQ(error_of(check_password_length("1234567")), "PASSWORD_TOO_SHORT");
    EXPECT_EQ(error_of(check_password_length(std::string(129, 'x'))), "PASSWORD_TOO_LONG");
    // Blanks count towards the length, so a password is not trimmed.
    EXPECT_TRUE(check_password_length("        "));
}

TEST(AccountFlowChecks, Classifiers) {
    const struct {
        std::uint16_t status;
        const char* body;
        // The three expected codes belong to the three classifiers, each of which is given the
        // same status and body.
        std::string_view registration;
        std::string_view otp;
        std::string_view exchange;
    } rows[] = {
        {400, R"({"code":"INVALID_NAME"})", "INVALID_REGISTRATION_INPUT", "AUTH_UNAVAILABLE", "AUTH_UNAVAILABLE"},
        {400, R"({"error":{"code":"INVALID_EMAIL"}})", "INVALID_REGISTRATION_INPUT", "INVALID_REGISTRATION_INPUT",
         "AUTH_UNAVAILABLE"},
        {429, R"({"code":"INVALID_EMAIL"})", "INVALID_REGISTRATION_INPUT", "INVALID_REGISTRATION_INPUT",
         "RATE_LIMITED"},
        {400, R"({"code":"PASSWORD_TOO_SHORT"})", "PASSWORD_TOO_SHORT", "AUTH_UNAVAILABLE", "AUTH_UNAVAILABLE"},
        {400, R"({"code":"PASSWORD_TOO_LONG"})", "PASSWORD_TOO_LONG", "AUTH_UNAVAILABLE", "AUTH_UNAVAILABLE"},
        {503, R"({"code":"INVALID_OTP"})", "AUTH_UNAVAILABLE", "INVALID_OR_EXPIRED_OTP", "AUTH_UNAVAILABLE"},
        {400, R"({"code":"OTP_EXPIRED"})", "AUTH_UNAVAILABLE", "INVALID_OR_EXPIRED_OTP", "AUTH_UNAVAILABLE"},
        {403, R"({"code":"TOO_MANY_ATTEMPTS"})", "AUTH_UNAVAILABLE", "TOO_MANY_OTP_ATTEMPTS", "AUTH_UNAVAILABLE"},
        {429, "null", "RATE_LIMITED", "RATE_LIMITED", "RATE_LIMITED"},
        {503, "null", "AUTH_UNAVAILABLE", "AUTH_UNAVAILABLE", "AUTH_UNAVAILABLE"},
        {400, R"({"error":"INVALID_OR_EXPIRED_CODE"})", "AUTH_UNAVAILABLE", "AUTH_UNAVAILABLE",
         "INVALID_OR_EXPIRED_CODE"},
        {429, R"({"error":"INVALID_OR_EXPIRED_CODE"})", "RATE_LIMITED", "RATE_LIMITED", "INVALID_OR_EXPIRED_CODE"},
        {400, R"({"error":{"code":"INVALID_OR_EXPIRED_CODE"}})", "AUTH_UNAVAILABLE", "AUTH_UNAVAILABLE",
         "AUTH_UNAVAILABLE"},
        {503, R"({"error":"INVALID_OR_EXPIRED_CODE"})", "AUTH_UNAVAILABLE", "AUTH_UNAVAILABLE", "AUTH_UNAVAILABLE"},
    };
    // For registration and one-time codes a known code in the body outranks the status: 429 with
    // INVALID_EMAIL stays INVALID_REGISTRATION_INPUT, and 503 with INVALID_OTP is
    // INVALID_OR_EXPIRED_OTP for the second classifier. Each knows its own codes, so the same
    // INVALID_OTP means AUTH_UNAVAILABLE to registration.
    for (const auto& row : rows) {
        const json body = json::parse(row.body);
        EXPECT_EQ(classify_registration_error_code(row.status, body), row.registration) << row.body;
        EXPECT_EQ(classify_auth_error_code(row.status, body), row.otp) << row.body;
        // The exchange reads "error" as a plain string and passes over the nested form. The string
        // counts with 400 and even with 429, but with 503 the status wins and the result is
        // AUTH_UNAVAILABLE.
        EXPECT_EQ(classify_exchange_error(row.status, body), row.exchange) << row.body;
    }
}

TEST(AccountFlowChecks, ReplyReaders) {
    // Registration signs nobody in, so its token may be null or absent; a token that is present
    // but empty is still refused.
    EXPECT_TRUE(read_registration_response(R"({"token":null,"user":{"id":"u"}})"));
    EXPECT_TRUE(read_registration_response(R"({"user":{"id":"u"}})"));
    EXPECT_EQ(error_of(read_registration_response(R"({"token":"","user":{"id":"u"}})")), "AUTH_UNAVAILABLE");
    // Verification does start a session, so it needs a true status and a token that is not blank.
    EXPECT_EQ(error_of(read_otp_verification_response(R"({"status":false,"token":"t","user":{"id":"u"}})")),
              "AUTH_UNAVAILABLE");
    EXPECT_EQ(error_of(read_otp_verification_response(R"({"status":true,"token":"  ","user":{"id":"u"}})")),
              "AUTH_UNAVAILABLE");
    // The positional form is read here too: status, token, then the user, which may itself be an
    // object.
    EXPECT_TRUE(read_otp_verification_response(R"([true,"t",{"id":"u"}])"));
    // The name in a profile reply has to meet the length rule as well: "J" is refused and "Jo"
    // passes. A missing name is also refused.
    EXPECT_EQ(error_of(read_account_profile_response(R"({"user":{"id":"u","name":"J"}})")), "AUTH_UNAVAILABLE");
    EXPECT_EQ(error_of(read_account_profile_response(R"({"user":{"id":"u"}})")), "AUTH_UNAVAILABLE");
    EXPECT_TRUE(read_account_profile_response(R"({"user":{"id":"u","name":"Jo"}})"));
}

// Builds a usage reply around the given quota members. They are pasted in as raw text, so a row
// can hold what a JSON object could not, such as the same member twice.
std::string usage_body(std::string_view quota_members, int version = 2) {
    return R"({"version":)" + std::to_string(version) + R"(,"quota":{"unitType":"recognized_character",)" +
           R"("meterCode":"asr_text_chars_v1",)" + std::string(quota_members) +
           R"(},"usage":{"recognizedCharacters":5,"durationMs":7}})";
}

TEST(AccountFlowChecks, UsageContract) {
    const struct {
        std::string body;
        bool accepted;
    } rows[] = {
        {usage_body(R"("limitUnits":1000,"usedUnits":250,"remainingUnits":750)"), true},
        {usage_body(R"("limitUnits":1000,"usedUnits":1200,"remainingUnits":0)"), false},
        {usage_body(R"("limitUnits":1000,"usedUnits":250,"remainingUnits":700)"), false},
        {usage_body(R"("limitUnits":1000,"usedUnits":250,"remainingUnits":750)", 1), false},
        {usage_body(R"("limitUnits":1000,"usedUnits":250,"remainingUnits":750)", 3), false},
        {usage_body(R"("limitUnits":-1,"usedUnits":0,"remainingUnits":0)"), false},
        {usage_body(R"("limitUnits":10.5,"usedUnits":0,"remainingUnits":10)"), false},
        {usage_body(R"("limitUnits":10,"limitUnits":10,"usedUnits":0,"remainingUnits":10)"), false},
        {R"({"version":2,"quota":{"unitType":"second","meterCode":"asr_text_chars_v1","limitUnits":1,"usedUnits":0,)"
         R"("remainingUnits":1},"usage":{"recognizedCharacters":0,"durationMs":0}})",
         false},
        {"", false},
    };
    // The figures must agree: 1000 - 250 = 750 passes, 700 does not, and use beyond the limit is
    // refused even with 0 remaining. Version 2 is accepted, 1 and 3 are not. A negative or
    // fractional number, a repeated member and another unit are refused as well, although the
    // "second" row adds up.
    for (const auto& row : rows) {
        auto read = read_usage_summary(row.body);
        EXPECT_EQ(read.has_value(), row.accepted) << row.body;
        if (!row.accepted) {
            EXPECT_EQ(read.error(), "USAGE_CONTRACT_INVALID") << row.body;
        }
    }
    auto summary = read_usage_summary(usage_body(R"("limitUnits":1000,"usedUnits":250,"remainingUnits":750)"));
    ASSERT_TRUE(summary);
    const json page = usage_summary_json(*summary);
    // The reply named no period, and the page still gets both members, as null.
    EXPECT_EQ(page["quota"]["periodStart"], nullptr);
    EXPECT_EQ(page["quota"]["resetAt"], nullptr);
    EXPECT_EQ(page["quota"]["remainingUnits"], 750);
    EXPECT_EQ(page["usage"]["durationMs"], 7);
}

// Registration against Better Auth itself: its replies, its codes, its limits.
class RegistrationPeerTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ORVANE_AUTH_BASE_URL", server.base().c_str(), 1); }
    void TearDown() override { ::unsetenv("ORVANE_AUTH_BASE_URL"); }

    // Later entries overwrite earlier ones, so after a resend this is the newest code. It is empty
    // if none was sent to that exact address, so pass it trimmed and in lower case.
    std::string last_code_for(const std::string& email) const {
        std::string code;
        for (const auto& sent : server.sent_codes())
            if (sent["email"] == email) code = sent["otp"].get<std::string>();
        return code;
    }

    testing::FakeAuthServer server{testing::AuthPeer::better_auth};
    std::shared_ptr<platform::fakes::MemorySecretStore> secrets =
        std::make_shared<platform::fakes::MemorySecretStore>();
    OrvaneAccountState state{make_secret_store_credential_store(secrets), std::nullopt};
};

TEST_F(RegistrationPeerTest, RegisterReadTheCodeVerifySignOutSignIn) {
    auto registered = register_account({"  New User ", "  New@Example.COM ", "a good long password"});
    ASSERT_TRUE(registered) << registered.error();
    // The address comes back normalized, ready for the page to use in the verification step.
    EXPECT_EQ(registered->pending_email, "new@example.com");
    EXPECT_FALSE(state.projection().authenticated);  // registration alone signs nobody in
    // Not confirmed yet: the password alone does not sign in.
    EXPECT_EQ(error_of(sign_in_with_email(state, {"new@example.com", "a good long password"})), "EMAIL_NOT_VERIFIED");

    const std::string code = last_code_for("new@example.com");
    // An empty string here would mean that no code was sent for the address.
    ASSERT_EQ(code.size(), 6u);
    // Picks a code that is sure to differ from the real one, even if that happens to be 000000.
    const std::string wrong = code == "000000" ? "111111" : "000000";
    EXPECT_EQ(error_of(verify_registration_otp(state, {"new@example.com", wrong})), "INVALID_OR_EXPIRED_OTP");
    // One wrong try has not used up the code. The address is normalized again, so its capitals and
    // leading blank do no harm.
    auto verified = verify_registration_otp(state, {" NEW@example.com", code});
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(verified->authenticated);
    EXPECT_EQ(verified->user->name, "New User");
    EXPECT_EQ(verified->token_expires_at, std::nullopt);
    // Verification stored a session in the state, and the token must be one that the server lists
    // as live.
    const auto token = state.access_token();
    ASSERT_TRUE(token);
    const auto live = server.sessions();
    EXPECT_NE(std::find(live.begin(), live.end(), *token), live.end());

    ASSERT_TRUE(state.sign_out());
    sign_out_at_server(*token);
    // The same password that was refused before now works, because the address has been confirmed.
    auto signed_in = sign_in_with_email(state, {"new@example.com", "a good long password"});
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_EQ(signed_in->user->email, "new@example.com");
}

TEST_F(RegistrationPeerTest, WrongExpiredAndTooManyCodes) {
    ASSERT_TRUE(register_account({"Codes", "codes@example.com", "a good long password"}));
    std::string code = last_code_for("codes@example.com");
    server.expire_codes("codes@example.com");
    // The right code after its time gets the same answer as a wrong one.
    EXPECT_EQ(error_of(verify_registration_otp(state, {"codes@example.com", code})), "INVALID_OR_EXPIRED_OTP");

    ASSERT_TRUE(resend_registration_otp({"codes@example.com"}));
    // Read again, because the resend may have issued a different code and the wrong one below must
    // differ from the current one.
    code = last_code_for("codes@example.com");
    const std::string wrong = code == "000000" ? "111111" : "000000";
    std::string last;
    // Repeats one wrong code until the server stops counting it as merely wrong; five tries are
    // allowed, so the exact limit is left open.
    for (int i = 0; i < 5 && last != "TOO_MANY_OTP_ATTEMPTS"; ++i)
        last = error_of(verify_registration_otp(state, {"codes@example.com", wrong}));
    EXPECT_EQ(last, "TOO_MANY_OTP_ATTEMPTS");
    EXPECT_FALSE(state.projection().authenticated);
}

TEST_F(RegistrationPeerTest, ResendIsRateLimitedAndChecksComeFirst) {
    std::string last;
    // Six tries at most, ending early at the first refusal for rate.
    for (int i = 0; i < 6 && last != "RATE_LIMITED"; ++i)
        last = error_of(resend_registration_otp({"peer@example.com"}));
    EXPECT_EQ(last, "RATE_LIMITED");
    // Refused input never reaches the server, in the order name, address, password.
    EXPECT_EQ(error_of(register_account({"J", "bad", "short"})), "INVALID_REGISTRATION_INPUT");
    EXPECT_EQ(error_of(register_account({"Jo", "jo@example.com", "short"})), "PASSWORD_TOO_SHORT");
    // A code is exactly six ASCII digits. Refused are five and seven digits, a letter, a leading
    // blank, which is not trimmed away, and six full-width digits.
    const struct { std::string otp; } codes[] = {{"12345"}, {"1234567"}, {"12a456"}, {" 123456"}, {"１２３４５６"}};
    for (const auto& row : codes)
        EXPECT_EQ(error_of(verify_registration_otp(state, {"jo@example.com", row.otp})), "INVALID_OR_EXPIRED_OTP")
            << row.otp;
    // Address and code are both bad, and the address is reported, so it is checked first.
    EXPECT_EQ(error_of(verify_registration_otp(state, {"bad", "12"})), "INVALID_REGISTRATION_INPUT");
}

// The account server's own routes, scripted.
class AccountRoutesTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ORVANE_AUTH_BASE_URL", server.base().c_str(), 1); }
    void TearDown() override { ::unsetenv("ORVANE_AUTH_BASE_URL"); }
    // Stores a session straight into the state without asking the server. A failed ASSERT in here
    // leaves this helper alone, not the test that called it, so the test would go on signed out.
    void sign_in_as(std::string id, std::string token = "tok-1") {
        ASSERT_TRUE(
            state.store_session({{std::move(id), "Old Name", "a@example.com", std::nullopt}, token, std::nullopt}));
    }
    // Matches the whole path, so an empty array shows that a check refused the input before
    // anything was sent.
    json requests_to(std::string_view path) const {
        json out = json::array();
        for (const auto& r : server.log())
            if (r["path"].get<std::string>() == path) out.push_back(r);
        return out;
    }

    testing::FakeAuthServer server{testing::AuthPeer::routes};
    std::shared_ptr<platform::fakes::MemorySecretStore> secrets =
        std::make_shared<platform::fakes::MemorySecretStore>();
    OrvaneAccountState state{make_secret_store_credential_store(secrets), std::nullopt};
};

TEST_F(AccountRoutesTest, CodeExchange) {
    const char* path = "/api/desktop/auth/exchange";
    // A blank code is refused locally, with the same answer the server's own refusal gets.
    EXPECT_EQ(error_of(exchange_sign_in_code(state, {"   ", "s"})), "INVALID_OR_EXPIRED_CODE");
    EXPECT_EQ(requests_to(path).size(), 0u);
    const struct {
        int status;
        std::string body;
        std::string_view code;
    } rows[] = {
        {400, R"({"error":"INVALID_OR_EXPIRED_CODE"})", "INVALID_OR_EXPIRED_CODE"},
        {429, "", "RATE_LIMITED"},
        {503, R"({"error":"INVALID_OR_EXPIRED_CODE"})", "AUTH_UNAVAILABLE"},
        {200, "<html>", "AUTH_UNAVAILABLE"},
        {200, R"({"user":{"id":" "},"accessToken":"t"})", "AUTH_UNAVAILABLE"},
        {200, R"({"user":{"id":"u"},"accessToken":"t","tokenExpiresAt":"2001-01-01T00:00:00Z"})",
         "SECURE_STORE_UNAVAILABLE"},
        {302, "", "AUTH_UNAVAILABLE"},
    };
    // Each row replaces the scripted reply for the path. The 302 is an error here, and a user id
    // of one blank makes a 200 unusable. The reply whose expiry lies in 2001 is readable, but its
    // session is not kept, and that surfaces as SECURE_STORE_UNAVAILABLE.
    for (const auto& row : rows) {
        server.script(path, row.status, row.body);
        EXPECT_EQ(error_of(exchange_sign_in_code(state, {"c", "s"})), row.code) << row.status << row.body;
        // No failing row may leave a session behind, not even one whose reply held a token.
        EXPECT_FALSE(state.projection().authenticated);
    }
    server.script(path, 200, R"({"user":{"id":"u-9","email":"b@example.com"},"accessToken":"tok-9"})");
    auto exchanged = exchange_sign_in_code(state, {" c ", "s"});
    ASSERT_TRUE(exchanged) << exchanged.error();
    EXPECT_TRUE(exchanged->authenticated);
    // The reply gave no tokenExpiresAt, and the projection keeps that as no value.
    EXPECT_EQ(exchanged->token_expires_at, std::nullopt);
    EXPECT_EQ(state.access_token(), "tok-9");
    const json sent = requests_to(path);
    EXPECT_EQ(sent.back()["body"], R"({"code":" c ","state":"s"})");  // sent as given, in this order
    // No bearer goes along: the code and state in the body are all the exchange sends to identify
    // itself.
    EXPECT_FALSE(sent.back()["headers"].contains("authorization"));
}

TEST_F(AccountRoutesTest, DisplayName) {
    const char* path = "/api/account/profile";
    EXPECT_EQ(error_of(update_account_name(state, {"x"})), "LOGIN_REQUIRED");  // before the name check
    sign_in_as("u-1");
    // Refused before sending, as the empty request list below confirms.
    EXPECT_EQ(error_of(update_account_name(state, {"J"})), "INVALID_DISPLAY_NAME");
    EXPECT_EQ(requests_to(path).size(), 0u);
    const struct {
        int status;
        std::string body;
        std::string_view code;
    } rows[] = {
        {400, "", "INVALID_DISPLAY_NAME"},
        {401, "", "LOGIN_REQUIRED"},
        {403, "", "LOGIN_REQUIRED"},
        {402, "", "AUTH_UNAVAILABLE"},
        {404, "", "AUTH_UNAVAILABLE"},
        {500, "", "AUTH_UNAVAILABLE"},
        {200, R"({"user":{"id":"u-1"}})", "AUTH_UNAVAILABLE"},
        {200, R"({"user":{"id":"u-1","name":"J"}})", "AUTH_UNAVAILABLE"},
        {200, R"({"user":{"id":"u-2","name":"Jo"}})", "AUTH_UNAVAILABLE"},
    };
    // A 400 is read as a refused name and 401 or 403 as a lost login; 402, 404 and 500 fall to
    // AUTH_UNAVAILABLE. A 200 also fails when its name is missing or too short, or when its id is
    // u-2 while u-1 is signed in, so a reply about another account cannot rename this one.
    for (const auto& row : rows) {
        server.script(path, row.status, row.body);
        EXPECT_EQ(error_of(update_account_name(state, {"Jo"})), row.code) << row.status << row.body;
        // The old name has to survive each failure, so the state changes after a usable reply and
        // not before.
        EXPECT_EQ(state.projection().user->name, "Old Name");
    }
    server.script(path, 200, R"({"user":{"id":"u-1","name":"JO Server","email":"a@example.com"}})");
    auto updated = update_account_name(state, {"  Jo  "});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->user->name, "JO Server");  // as the server spelled it
    const json sent = requests_to(path).back();
    EXPECT_EQ(sent["method"], "PATCH");
    // The name is trimmed before it is sent, unlike the exchange code above.
    EXPECT_EQ(sent["body"], R"({"name":"Jo"})");
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer tok-1");
    // Stored too: a restart shows the new name.
    auto restored = OrvaneAccountState::hydrate_from_secure_store(make_secret_store_credential_store(secrets));
    EXPECT_EQ(restored->projection().user->name, "JO Server");
}

TEST_F(AccountRoutesTest, Usage) {
    const char* path = "/api/billing/usage";
    // Without a session there is no token to send, so the answer comes from the state alone.
    EXPECT_EQ(error_of(fetch_account_usage(state)), "LOGIN_REQUIRED");
    sign_in_as("u-1");
    const struct {
        int status;
        std::string body;
        json extra;
        std::string_view code;
    } rows[] = {
        {401, "", {}, "LOGIN_REQUIRED"},
        {403, "", {}, "LOGIN_REQUIRED"},
        {429, "", {}, "USAGE_RATE_LIMITED"},
        {500, "", {}, "USAGE_REQUEST_FAILED"},
        {501, "", {}, "USAGE_REQUEST_FAILED"},
        {404, "", {}, "USAGE_REQUEST_FAILED"},
        {503, "", {}, "USAGE_TEMPORARILY_UNAVAILABLE"},
        {200, "", {}, "USAGE_CONTRACT_INVALID"},
        {200,
         usage_body(R"("limitUnits":1,"usedUnits":0,"remainingUnits":1)"),
         {{"mode", "drop"}},
         "USAGE_TRANSPORT_UNAVAILABLE"},
        {200, "", {{"mode", "silence"}}, "USAGE_TRANSPORT_UNAVAILABLE"},
    };
    // 503 has a code of its own, apart from 500, 501 and 404. The row with mode "drop" carries a
    // valid body, so its failure comes from the connection and not from the contract check,
    // whereas the empty 200 reply fails that check.
    for (const auto& row : rows) {
        server.script(path, row.status, row.body, row.extra);
        // The two-second deadline bounds the row whose server stays silent; the other rows do not
        // have to wait for it.
        EXPECT_EQ(error_of(fetch_account_usage(state, {.deadline = std::chrono::seconds(2)})), row.code)
            << row.status << row.extra.dump();
    }
    EXPECT_TRUE(state.projection().authenticated);  // a refused token does not sign out
    server.script(path, 200, usage_body(R"("limitUnits":1000,"usedUnits":250,"remainingUnits":750)"));
    // Called with the default options this time, with the same session as the refused rows above.
    auto usage = fetch_account_usage(state);
    ASSERT_TRUE(usage) << usage.error();
    EXPECT_EQ(usage->quota.remaining_units, 750u);
    // The bearer is the token that sign_in_as stored.
    EXPECT_EQ(requests_to(path).back()["headers"]["authorization"], "Bearer tok-1");
}

}  // namespace
}  // namespace orvane::orvane_account
