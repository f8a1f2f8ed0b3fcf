/*
 * Checks e-mail sign-in from the reply upwards. The first tests hand the error classifier and the
 * reply reader fixed text; the others call sign_in_with_email against a FakeAuthServer whose
 * address a fixture puts in ORVANE_AUTH_BASE_URL. Each fixture joins that server to an in-memory
 * secret store and an account state, so a test can compare the returned projection or code, the
 * token the state holds and the requests the server recorded. The variable belongs to the whole
 * process, so it is set before each test and unset after it. The last fixture repeats the main
 * path against the better_auth peer.
 */
#include "orvane_account/account_client.hpp"

#include <gtest/gtest.h>

#include "result_text.hpp"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "../settings_store/log_capture.hpp"
#include "auth_server.hpp"
#include "platform/testing/secret_fakes.hpp"

namespace orvane::orvane_account {
namespace {

using nlohmann::json;

using orvane::testing::error_of;
using orvane::testing::value_or_fallback;

TEST(AccountClient, ReplyCodesAndSignInClassification) {
    const struct {
        std::uint16_t status;
        const char* body;
        std::string_view code;
    } rows[] = {
        {401, R"({"code":"INVALID_EMAIL_OR_PASSWORD"})", "INVALID_CREDENTIALS"},
        {400, R"({"code":"INVALID_EMAIL"})", "INVALID_CREDENTIALS"},
        {403, R"({"code":"EMAIL_NOT_VERIFIED"})", "EMAIL_NOT_VERIFIED"},
        {400, R"({"error":{"code":"EMAIL_NOT_VERIFIED"}})", "EMAIL_NOT_VERIFIED"},
        {400, R"({"code":17,"error":{"code":"EMAIL_NOT_VERIFIED"}})", "EMAIL_NOT_VERIFIED"},
        {401, "null", "INVALID_CREDENTIALS"},
        {403, "null", "AUTH_UNAVAILABLE"},
        {429, "null", "RATE_LIMITED"},
        {429, R"({"code":"invalid_email_or_password"})", "RATE_LIMITED"},
        {400, R"(["INVALID_EMAIL"])", "AUTH_UNAVAILABLE"},
    };
    // A string code counts at the top level or under "error", so the numeric 17 is passed over for
    // the nested EMAIL_NOT_VERIFIED. Without a code the status decides: 401 gives
    // INVALID_CREDENTIALS, 429 gives RATE_LIMITED and 403 gives AUTH_UNAVAILABLE. The array body
    // holds a known word but no code member, so its 400 ends as AUTH_UNAVAILABLE.
    for (const auto& row : rows)
        EXPECT_EQ(classify_sign_in_error(row.status, json::parse(row.body)), row.code) << row.status << row.body;
    EXPECT_EQ(account_error_json("AUTH_UNAVAILABLE"), json::parse(R"({"code":"AUTH_UNAVAILABLE"})"));
}

TEST(AccountClient, SignInReplyReader) {
    EXPECT_TRUE(read_sign_in_response(R"({"token":"t","user":{"id":"u"},"redirect":false})"));
    // The reply may also come as arrays read by position: the token first, then the user with its
    // id first and nulls for the rest.
    EXPECT_TRUE(read_sign_in_response(R"(["t",["u",null,null,null]])"));
    // Each body breaks one rule: the token and the user id must both be present and not blank, and
    // the text must be one JSON value with nothing after it.
    for (const char* body : {R"({"token":"   ","user":{"id":"u"}})", R"({"token":"t","user":{"id":" "}})",
                             R"({"token":"t"})", R"({"user":{"id":"u"}})", "null", "", "<html>",
                             R"({"token":"t","user":{"id":"u"}} trailing)", R"({"token":null,"user":{"id":"u"}})"})
        EXPECT_EQ(error_of(read_sign_in_response(body)), "AUTH_UNAVAILABLE") << body;
}

class AccountServerTest : public ::testing::Test {
protected:
    // The final 1 overwrites a value already in the environment, so a developer's own setting
    // cannot send these tests elsewhere.
    void SetUp() override { ::setenv("ORVANE_AUTH_BASE_URL", server.base().c_str(), 1); }
    void TearDown() override { ::unsetenv("ORVANE_AUTH_BASE_URL"); }

    AccountResult<OrvaneAccountProjection> sign_in(std::string email, std::string password = "correct horse") {
        return sign_in_with_email(state, NativeSignInRequest{std::move(email), std::move(password)});
    }
    // The sign-in requests the server received.
    std::vector<json> sign_in_requests() const {
        std::vector<json> out;
        // A prefix match, so a followed redirect to a path below this one is listed too; the
        // redirect test counts on that.
        for (const auto& r : server.requests())
            if (r["path"].get<std::string>().starts_with("/api/auth/sign-in/email")) out.push_back(r);
        return out;
    }

    testing::FakeAuthServer server;
    std::shared_ptr<platform::fakes::MemorySecretStore> secrets =
        std::make_shared<platform::fakes::MemorySecretStore>();
    // Members are built in the order they are declared, so secrets must stay above this line. The
    // nullopt starts the state without a session.
    OrvaneAccountState state{make_secret_store_credential_store(secrets), std::nullopt};
};

TEST_F(AccountServerTest, SignInStoresTheSessionAsReceived) {
    auto signed_in = sign_in("  User@Example.COM ");
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_TRUE(signed_in->authenticated);
    EXPECT_EQ(signed_in->user->id, "u-1");
    EXPECT_EQ(signed_in->user->email, "user@example.com");
    EXPECT_EQ(signed_in->token_expires_at, std::nullopt);
    EXPECT_EQ(state.access_token(), " tok-123 ");  // stored and later sent exactly as received
    auto requests = sign_in_requests();
    ASSERT_EQ(requests.size(), 1u);
    // Compared as text and not as parsed JSON, which also pins the order of the members and
    // rememberMe.
    EXPECT_EQ(requests[0]["body"], R"({"email":"user@example.com","password":"correct horse","rememberMe":true})");
    EXPECT_EQ(requests[0]["contentType"], "application/json");
    // A sign-in carries no Authorization header, which the server records as null.
    EXPECT_EQ(requests[0]["auth"], nullptr);
}

// The address is trimmed and lower-cased as a whole text, whatever its script: a capital may become
// two characters and a word-final sigma takes its final form. White space inside it is left for
// the server to refuse.
TEST_F(AccountServerTest, TheAddressIsSentTrimmedAndLowerCasedAsAWholeText) {
    const struct {
        const char* typed;
        const char* sent;
    } rows[] = {
        {"  User@Example.COM ", "user@example.com"},    {"ÉMILE@Exemple.FR", "émile@exemple.fr"},
        {"ΣΟΦΙΑ@Example.GR", "σοφια@example.gr"},       {"İZMİR@Example.COM", "i\u0307zmi\u0307r@example.com"},
        {"ΟΔΥΣΣΕΥΣ@Example.GR", "οδυσσευς@example.gr"}, {"\u3000ÜNAL ÖZ@Example.COM\t", "ünal öz@example.com"},
    };
    // İ becomes i plus the combining dot U+0307, so the five letters of İZMİR are sent as seven
    // code points. In ΟΔΥΣΣΕΥΣ the two middle sigmas become σ and the last one ς. The ideographic
    // space U+3000 is trimmed like a tab.
    for (const auto& row : rows) {
        // The wrong password is deliberate: this test looks at the request alone and needs no
        // session. The server's list grows with each row, hence back() below.
        EXPECT_EQ(error_of(sign_in(row.typed, "wrong")), "INVALID_CREDENTIALS") << row.typed;
        const auto requests = sign_in_requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(json::parse(requests.back()["body"].get<std::string>())["email"], std::string(row.sent)) << row.typed;
    }
}

TEST_F(AccountServerTest, FailuresBecomeOneCodeAndLeaveTheSession) {
    // Puts a token in the state first, so that each failing row below can show it is still there
    // unchanged.
    ASSERT_TRUE(sign_in("user@example.com"));
    const struct {
        std::string email;
        std::string password;
        std::string_view code;
    } rows[] = {
        {"user@example.com", "wrong", "INVALID_CREDENTIALS"},
        {"unverified@example.com", "x", "EMAIL_NOT_VERIFIED"},
        {"limited@example.com", "x", "RATE_LIMITED"},
        {"down@example.com", "x", "AUTH_UNAVAILABLE"},  // a 5xx body is never looked at
        {"big@example.com", "x", "AUTH_UNAVAILABLE"},
        {"deep@example.com", "x", "AUTH_UNAVAILABLE"},
        {"blank@example.com", "x", "AUTH_UNAVAILABLE"},
        {"notjson@example.com", "x", "AUTH_UNAVAILABLE"},
        {"drop@example.com", "x", "AUTH_UNAVAILABLE"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(error_of(sign_in(row.email, row.password)), row.code) << row.email;
        EXPECT_EQ(state.access_token(), " tok-123 ") << row.email;
    }
}

TEST_F(AccountServerTest, InputChecksSendNothing) {
    // A malformed address and an empty password get the same code as a wrong password, but without
    // a request, as the empty list below shows.
    EXPECT_EQ(error_of(sign_in("no-at-sign")), "INVALID_CREDENTIALS");
    EXPECT_EQ(error_of(sign_in("user@example.com", "")), "INVALID_CREDENTIALS");
    EXPECT_TRUE(sign_in_requests().empty());
    EXPECT_EQ(error_of(sign_in("user@example.com", " ")), "INVALID_CREDENTIALS");  // sent unchanged
    ASSERT_EQ(sign_in_requests().size(), 1u);
    EXPECT_EQ(json::parse(sign_in_requests()[0]["body"].get<std::string>())["password"], " ");
}

TEST_F(AccountServerTest, RedirectsStayOnTheSameOrigin) {
    ASSERT_TRUE(sign_in("redirect-same@example.com"));
    auto requests = sign_in_requests();
    // One request for the original path and one for the redirect target. ASSERT, because the next
    // line indexes the second.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["path"], "/api/auth/sign-in/email/final");

    EXPECT_EQ(error_of(sign_in("redirect-other@example.com")), "AUTH_UNAVAILABLE");
    for (const auto& r : server.requests()) EXPECT_NE(r["path"], "/elsewhere/sign-in");
}

TEST_F(AccountServerTest, RefusedBasesSendNothing) {
    // A base is refused for plain http to a remote host, for a user and password in the address,
    // and for text that is no URL. The variable is read on each call, so changing it between calls
    // takes effect.
    for (std::string base : {"http://auth.example", "https://user:pw@auth.example", "not a url"}) {
        ::setenv("ORVANE_AUTH_BASE_URL", base.c_str(), 1);
        EXPECT_EQ(error_of(sign_in("user@example.com")), "AUTH_UNAVAILABLE") << base;
        EXPECT_EQ(value_or_fallback(orvane_account_external_urls(), OrvaneAccountExternalUrls{}).login, "") << base;
    }
    EXPECT_TRUE(sign_in_requests().empty());
}

TEST_F(AccountServerTest, StoreRefusalIsSecureStoreUnavailable) {
    secrets->set_available(false);
    // Must exist before the sign-in, so that it catches what the sign-in logs.
    testing_support::LogCapture log;
    EXPECT_EQ(error_of(sign_in("user@example.com")), "SECURE_STORE_UNAVAILABLE");
    std::vector<std::string> warnings;
    for (const auto& record : log.take()) {
        if (record.level == orvane::log::Level::warn || record.level == orvane::log::Level::error)
            warnings.push_back(record.message);
    }
    ASSERT_EQ(warnings.size(), 1u) << "one warning for one refused sign-in";
    EXPECT_TRUE(warnings[0].find("needs a keyring (Secret Service)") != std::string::npos) << warnings[0];
    secrets->set_available(true);
    // Nothing may remain of the refused sign-in, neither in memory nor in the store.
    EXPECT_FALSE(state.projection().authenticated);
    EXPECT_TRUE(secrets->secrets().empty());
}

TEST_F(AccountServerTest, ServerSignOutCarriesTheBearer) {
    sign_out_at_server("tok-123");
    // Without this flag the loop would pass even if no sign-out request had arrived.
    bool seen = false;
    for (const auto& r : server.requests())
        if (r["path"] == "/api/auth/sign-out") {
            seen = true;
            EXPECT_EQ(r["auth"], "Bearer tok-123");
        }
    EXPECT_TRUE(seen);
}

TEST_F(AccountServerTest, ExternalUrls) {
    ::setenv("ORVANE_AUTH_BASE_URL", "https://auth.example///", 1);
    // All trailing slashes of the base are dropped before the path is added, so three of them
    // still give a single one before "login".
    auto urls = orvane_account_external_urls();
    ASSERT_TRUE(urls);
    EXPECT_EQ(urls->login, "https://auth.example/login");
    EXPECT_EQ(urls->registration, "https://auth.example/register");
    ::unsetenv("ORVANE_AUTH_BASE_URL");
    EXPECT_EQ(orvane_account_external_urls()->login, "https://auth.orvane.app/login");
}

}  // namespace
}  // namespace orvane::orvane_account

namespace orvane::orvane_account {
namespace {

// The real peer: Better Auth's own replies, read by our client.
class BetterAuthPeerTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ORVANE_AUTH_BASE_URL", server.base().c_str(), 1); }
    void TearDown() override { ::unsetenv("ORVANE_AUTH_BASE_URL"); }

    testing::FakeAuthServer server{testing::AuthPeer::better_auth};
    std::shared_ptr<platform::fakes::MemorySecretStore> secrets =
        std::make_shared<platform::fakes::MemorySecretStore>();
    OrvaneAccountState state{make_secret_store_credential_store(secrets), std::nullopt};
};

TEST_F(BetterAuthPeerTest, SignInWrongPasswordAndSignOut) {
    // A wrong password and an unknown address answer alike, so the page cannot tell from the code
    // whether an account exists.
    EXPECT_EQ(error_of(sign_in_with_email(state, {"peer@example.com", "wrong password"})), "INVALID_CREDENTIALS");
    EXPECT_EQ(error_of(sign_in_with_email(state, {"nobody@example.com", "correct horse battery"})),
              "INVALID_CREDENTIALS");
    auto signed_in = sign_in_with_email(state, {" Peer@Example.com", "correct horse battery"});
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_EQ(signed_in->user->email, "peer@example.com");
    EXPECT_EQ(signed_in->user->name, "Peer User");
    // Copied before sign-out, because the server call further down needs the token after the local
    // session has ended.
    const auto token = state.access_token();
    ASSERT_TRUE(token);
    const auto live = server.sessions();
    EXPECT_NE(std::find(live.begin(), live.end(), *token), live.end());
    // Sign-out ends the session at the server too.
    ASSERT_TRUE(state.sign_out());
    sign_out_at_server(*token);
    const auto after = server.sessions();
    EXPECT_EQ(std::find(after.begin(), after.end(), *token), after.end());
}

TEST_F(BetterAuthPeerTest, RateLimit) {
    std::string last;
    // Stops at the first RATE_LIMITED and allows eight tries, so the test does not depend on the
    // peer's exact limit.
    for (int i = 0; i < 8 && last != "RATE_LIMITED"; ++i)
        last = error_of(sign_in_with_email(state, {"limited@example.com", "wrong password"}));
    EXPECT_EQ(last, "RATE_LIMITED");
}

}  // namespace
}  // namespace orvane::orvane_account
