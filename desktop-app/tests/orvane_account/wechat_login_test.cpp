// The QR sign-in against the scripted account server over https: create (with the image download
// and its limits), poll to a stored session, and the attempt's generations; the pieces as tables.
#include "orvane_account/wechat/wechat_login.hpp"

#include <gtest/gtest.h>

#include "result_text.hpp"

#include <nlohmann/json.hpp>

#include "auth_server.hpp"
#include "platform/testing/secret_fakes.hpp"

namespace orvane::orvane_account::wechat {
namespace {

using nlohmann::json;
using orvane::testing::error_of;

// The helpers behind create and poll, checked without a server. Each takes its input as plain
// values, so a new edge case needs only another row or line here.
TEST(WeChatPieces, QrAddressMediaTypeCookieStatusInterval) {
    // The address must be https and its host must equal the given one as a whole. Scheme and host
    // compare without regard to case and a port may follow, so the 8443 address passes, while a
    // host that merely begins with the expected name does not.
    EXPECT_TRUE(is_allowed_wechat_qr_url("https://open.weixin.qq.com/qr/x.png", kWeChatQrImageHost));
    EXPECT_TRUE(is_allowed_wechat_qr_url("HTTPS://Open.Weixin.QQ.com:8443/x", kWeChatQrImageHost));
    EXPECT_FALSE(is_allowed_wechat_qr_url("http://open.weixin.qq.com/x.png", kWeChatQrImageHost));
    EXPECT_FALSE(is_allowed_wechat_qr_url("https://open.weixin.qq.com.evil.example/x.png", kWeChatQrImageHost));
    EXPECT_FALSE(is_allowed_wechat_qr_url("not a url", kWeChatQrImageHost));

    // The media type is cut at the semicolon and trimmed, and image/jpg becomes image/jpeg. Case
    // counts here, unlike in the address above: IMAGE/PNG is refused just as a missing header is.
    EXPECT_EQ(qr_image_mime_type(std::string("image/jpg")).value_or(""), "image/jpeg");
    EXPECT_EQ(qr_image_mime_type(std::string("  image/png ; charset=x")).value_or(""), "image/png");
    EXPECT_EQ(error_of(qr_image_mime_type(std::string("IMAGE/PNG"))), "WECHAT_QR_IMAGE_INVALID");
    EXPECT_EQ(error_of(qr_image_mime_type(std::nullopt)), "WECHAT_QR_IMAGE_INVALID");
    EXPECT_EQ(error_of(qr_image_mime_type(std::string("text/html"))), "WECHAT_QR_IMAGE_INVALID");

    // The pair is returned as name=value with the attributes cut off, ready to go back in a Cookie
    // header. Here both accepted names are present and the plain one, listed first, is taken.
    EXPECT_EQ(find_session_cookie_pair({"other=1", "better-auth.session_token=abc.def; Path=/; HttpOnly",
                                        "__Secure-better-auth.session_token=zzz"})
                  .value_or(""),
              "better-auth.session_token=abc.def");
    // An empty value does not count as a session cookie.
    EXPECT_EQ(error_of(find_session_cookie_pair({"better-auth.session_token=; Path=/"})), "WECHAT_EXCHANGE_FAILED");
    // A value with bytes outside ASCII is passed over and the search goes on, so the later usable
    // cookie still wins. One bad entry must not end the sign-in.
    EXPECT_EQ(find_session_cookie_pair({"better-auth.session_token=\xC3\xA9", "__Secure-better-auth.session_token=ok"})
                  .value_or(""),
              "__Secure-better-auth.session_token=ok");
    EXPECT_EQ(error_of(find_session_cookie_pair({"Better-Auth.session_token=x"})), "WECHAT_EXCHANGE_FAILED");

    // Maps the account server's status to the page's. The can_exchange flag can move a status
    // forward: pending with true becomes exchanging, without the flag it stays pending. Confirmed
    // needs no flag. The used-up and unknown-attempt statuses all become expired, while cancelled
    // becomes failed.
    const struct {
        const char* status;
        std::optional<bool> can_exchange;
        const char* page;
    } statuses[] = {{"pending", true, "exchanging"},
                    {"pending", std::nullopt, "pending"},
                    {"scanned", false, "scanned"},
                    {"confirmed", std::nullopt, "exchanging"},
                    {"consumed", std::nullopt, "expired"},
                    {"not_found", std::nullopt, "expired"},
                    {"invalid_token", std::nullopt, "expired"},
                    {"invalid_id_token", std::nullopt, "expired"},
                    {"cancelled", std::nullopt, "failed"}};
    for (const auto& row : statuses) {
        EXPECT_EQ(login_status(row.status, row.can_exchange), row.page) << row.status;
    }

    // An absent interval gives 2 seconds; a given one is held within 1 to 10, so 0 becomes 1, 25
    // becomes 10 and 7 stays.
    EXPECT_EQ(clamp_poll_interval(std::nullopt), 2u);
    EXPECT_EQ(clamp_poll_interval(0), 1u);
    EXPECT_EQ(clamp_poll_interval(25), 10u);
    EXPECT_EQ(clamp_poll_interval(7), 7u);
    // Both padding lengths: 2 bytes give three characters and one equals sign, while 4 bytes give
    // one full group and then a single byte padded with two.
    EXPECT_EQ(base64_standard("ab"), "YWI=");
    EXPECT_EQ(base64_standard("abcd"), "YWJjZA==");
}

// begin_attempt hands out a generation, and only the newest may install its attempt. A slow create
// that ends after a newer one began therefore cannot replace the newer one's code.
TEST(WeChatState, GenerationsKeepStaleCopiesHarmless) {
    WeChatQrLoginState state;
    const auto first = state.begin_attempt();
    const auto second = state.begin_attempt();  // a second create overtakes the first
    EXPECT_FALSE(state.install_attempt(first, {"a", "x", 0, false}));
    EXPECT_TRUE(state.install_attempt(second, {"b", "y", 0, false}));
    // The refused install left nothing under "a", and an identifier that was never held reads the
    // same as one that has ended.
    EXPECT_EQ(error_of(state.attempt_snapshot("a")), "WECHAT_ATTEMPT_EXPIRED");
    // Claiming succeeds once per attempt, so of two overlapping polls only one goes on to the
    // exchange; the other is told that it is already running.
    auto claimed = state.claim_for_exchange("b");
    ASSERT_TRUE(claimed);
    EXPECT_EQ(error_of(state.claim_for_exchange("b")), "WECHAT_EXCHANGING");
    // Cancelling also ends an attempt that is already claimed. The claim's holder is not
    // interrupted: it learns of the cancel by asking is_current_exchange before it acts on its
    // result.
    state.cancel();
    EXPECT_FALSE(state.is_current_exchange(*claimed));
    EXPECT_EQ(error_of(state.attempt_snapshot("b")), "WECHAT_ATTEMPT_EXPIRED");
}

// Each test gets its own server process, QR state and account, so queued answers and held attempts
// do not pass from one test to the next.
class WeChatServerTest : public ::testing::Test {
protected:
    // The server member is built before SetUp runs and its constructor waits for the port, so the
    // address is complete here. The variable belongs to the whole process, which is why TearDown
    // removes it.
    void SetUp() override { ::setenv("ORVANE_AUTH_BASE_URL", server.base().c_str(), 1); }
    void TearDown() override { ::unsetenv("ORVANE_AUTH_BASE_URL"); }

    std::string image_url(std::string_view host = "localhost") const {
        return "https://" + std::string(host) + ":" + std::to_string(server.port()) + "/qr.png";
    }
    // The interval is spliced in as raw JSON, so "25" becomes a number and "null" a JSON null.
    void script_create(std::string_view poll = "3", std::string_view host = "localhost") const {
        server.script("/api/wechat/qr-login/create", 200,
                      R"({"attemptId":"att-1","exchangeToken":"ex-secret","qrUrl":")" + image_url(host) +
                          R"(","expiresAt":"2030-01-01T00:00:00Z","pollIntervalSeconds":)" + std::string(poll) + "}");
    }
    void script_image(std::size_t bytes, json extra = json::object()) const {
        // Given headers replace the default Content-Type instead of joining it. A null extra, as
        // the rows with empty braces pass, has no members and turns into an object on this first
        // assignment.
        if (!extra.contains("headers")) extra["headers"] = json::array({json::array({"Content-Type", "image/png"})});
        // With bodyBytes set, FakeAuthServer::script leaves out the body text, so the server makes
        // a body of this size and the empty string below is not sent.
        extra["bodyBytes"] = bytes;
        server.script("/qr.png", 200, "", extra);
    }
    // A confirmed code, then the exchange and the session; `failing` answers `failing_status` instead.
    void script_confirmed_exchange(std::string token = "sess-tok", std::string_view failing = "",
                                   int failing_status = 0) const {
        // The comparison is by content, and the default empty `failing` matches no path, so all
        // three steps then succeed. A failing step changes only its own answer; the steps after it
        // are still queued.
        const auto step = [&](const char* path, int status, std::string body, json extra = {}) {
            if (path == failing)
                server.script(path, failing_status, "{}");
            else
                server.script(path, status, body, extra);
        };
        step("/api/wechat/qr-login/status", 200, R"({"status":"confirmed"})");
        // Headers are a list of pairs because Set-Cookie occurs twice, which an object could not
        // hold. The explicit json::array calls matter: nlohmann would turn a plain braced list of
        // string pairs into an object. The unrelated cookie comes first, so taking simply the
        // first one would fail.
        step("/api/wechat/qr-login/exchange", 200, R"({"ok":true})",
             {{"headers",
               json::array({json::array({"Content-Type", "application/json"}), json::array({"Set-Cookie", "other=1"}),
                            json::array({"Set-Cookie", "better-auth.session_token=ck.sig; Path=/; HttpOnly"})})}});
        step("/api/auth/get-session", 200,
             R"({"session":{"token":")" + token +
                 R"(","expiresAt":"2099-01-01T00:00:00Z"},"user":{"id":"wx-1","name":"WeChat User"}})");
    }
    std::size_t requests_to(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& r : server.log()) n += r["path"] == path;
        return n;
    }

    testing::FakeAuthServer server{testing::AuthPeer::routes};
    // The expected image host is set to the loopback server's, since the default one could not be
    // served here.
    WeChatOptions options{.qr_image_host = "localhost", .deadline = std::chrono::seconds(5)};
    WeChatQrLoginState qr;
    std::shared_ptr<platform::fakes::MemorySecretStore> secrets =
        std::make_shared<platform::fakes::MemorySecretStore>();
    // Declared after `secrets`, which its initializer uses; members are built in the order they
    // are declared.
    OrvaneAccountState account{make_secret_store_credential_store(secrets), std::nullopt};
};

TEST_F(WeChatServerTest, CreatePollExchangeStoresTheSession) {
    script_create("25");
    script_image(1000);
    auto created = create_wechat_qr_login(qr, options);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->attempt_id, "att-1");
    EXPECT_EQ(created->poll_interval_seconds, 10u);
    EXPECT_TRUE(created->qr_image_data_url.starts_with("data:image/png;base64,iYmJ"));
    const json page = create_result_json(*created);
    EXPECT_FALSE(page.dump().contains("ex-secret"));  // the exchange token never reaches the page

    // A scanned code is no confirmation yet, so this poll ends after the status request and the
    // attempt stays held for the next one.
    server.script("/api/wechat/qr-login/status", 200, R"({"status":"scanned"})");
    auto polled = poll_wechat_qr_login(qr, account, "att-1", options);
    ASSERT_TRUE(polled) << polled.error();
    EXPECT_EQ(polled->status, "scanned");

    // Queues the three answers that a single poll uses up: status, exchange, session. The status
    // it reports is still "exchanging"; the account that comes with it is what tells of the
    // finished sign-in.
    script_confirmed_exchange();
    polled = poll_wechat_qr_login(qr, account, "att-1", options);
    ASSERT_TRUE(polled) << polled.error();
    EXPECT_EQ(polled->status, "exchanging");
    ASSERT_TRUE(polled->account);
    EXPECT_EQ(polled->account->user->id, "wx-1");
    EXPECT_EQ(polled->account->token_expires_at, "2099-01-01T00:00:00Z");
    EXPECT_EQ(account.access_token(), "sess-tok");
    // The cookie went back once, without its attributes; the attempt is over.
    for (const auto& r : server.log()) {
        if (r["path"] == "/api/auth/get-session") {
            EXPECT_EQ(r["headers"]["cookie"], "better-auth.session_token=ck.sig");
        }
        if (r["path"] == "/api/wechat/qr-login/status") {
            EXPECT_EQ(r["body"], R"({"attemptId":"att-1","exchangeToken":"ex-secret"})");
        }
    }
    EXPECT_EQ(error_of(poll_wechat_qr_login(qr, account, "att-1", options)), "WECHAT_ATTEMPT_EXPIRED");
}

TEST_F(WeChatServerTest, QrImageLimits) {
    // The size limit is inclusive: exactly kMaxQrImageBytes passes and one byte more fails. An
    // empty image fails as well.
    const struct {
        std::string_view host;
        std::size_t bytes;
        json extra;
        bool accepted;
    } rows[] = {
        {"localhost", kMaxQrImageBytes, {}, true},
        {"localhost", kMaxQrImageBytes + 1, {}, false},
        {"localhost", 3u << 20, {{"chunked", true}}, false},  // no content-length: stopped while read
        {"localhost", 0, {}, false},
        {"localhost", 10, {{"headers", json::array({json::array({"Content-Type", "text/html"})})}}, false},
        {"localhost", 10, {{"headers", json::array({json::array({"Content-Type", "image/jpg"})})}}, true},
        {"127.0.0.1", 10, {}, false},  // another host: never fetched
    };
    for (const auto& row : rows) {
        script_create("null", row.host);
        script_image(row.bytes, row.extra);
        // The log keeps growing over the rows, so the last row compares counts from before and
        // after. Its queued image is never taken; placed earlier, that row would leave an answer
        // behind for the next one.
        const std::size_t fetched_before = requests_to("/qr.png");
        auto created = create_wechat_qr_login(qr, options);
        EXPECT_EQ(created.has_value(), row.accepted) << row.host << " " << row.bytes << row.extra.dump();
        if (!row.accepted) {
            EXPECT_EQ(created.error(), "WECHAT_QR_IMAGE_INVALID");
            // The first row leaves an attempt held, so the second also shows that a failed create
            // drops the attempt before it.
            EXPECT_FALSE(qr.held());  // a failed create leaves no attempt
        } else {
            // The scripted interval was null, so the default applies.
            EXPECT_EQ(created->poll_interval_seconds, 2u);
        }
        if (row.host != "localhost") {
            EXPECT_EQ(requests_to("/qr.png"), fetched_before);
        }
    }
}

TEST_F(WeChatServerTest, StepFailuresEndTheAttempt) {
    // A row with status 200 makes no step fail: all three answers succeed and the token of spaces
    // is what gets refused. The earlier rows carry that token too but stop before it matters.
    const struct {
        const char* path;
        int status;
        std::string_view code;
    } rows[] = {
        {"/api/wechat/qr-login/status", 429, "RATE_LIMITED"},
        {"/api/wechat/qr-login/status", 302, "WECHAT_UNAVAILABLE"},  // redirects are not followed
        {"/api/wechat/qr-login/exchange", 401, "WECHAT_EXCHANGE_FAILED"},
        {"/api/wechat/qr-login/exchange", 503, "WECHAT_UNAVAILABLE"},
        {"/api/auth/get-session", 404, "WECHAT_UNAVAILABLE"},
        {"/api/auth/get-session", 200, "WECHAT_EXCHANGE_FAILED"},  // token of spaces
    };
    for (const auto& row : rows) {
        // A row that fails at an early step leaves the later answers queued, and without this they
        // would be served to the next row.
        server.reset_scripts();
        script_create();
        script_image(10);
        ASSERT_TRUE(create_wechat_qr_login(qr, options));
        script_confirmed_exchange("   ", row.status != 200 ? row.path : "", row.status);
        EXPECT_EQ(error_of(poll_wechat_qr_login(qr, account, "att-1", options)), row.code) << row.path << row.status;
        EXPECT_FALSE(qr.held()) << row.path;
        EXPECT_FALSE(account.projection().authenticated);
    }
    // The server going silent is a failure within the deadline, not a hang.
    server.reset_scripts();
    script_create();
    script_image(10);
    ASSERT_TRUE(create_wechat_qr_login(qr, options));
    server.script("/api/wechat/qr-login/status", 200, "", {{"mode", "silence"}});
    // Only the poll gets the short deadline; the create above ran with the usual one.
    WeChatOptions quick = options;
    quick.deadline = std::chrono::seconds(1);
    EXPECT_EQ(error_of(poll_wechat_qr_login(qr, account, "att-1", quick)), "WECHAT_UNAVAILABLE");
}

// A store whose write runs a hook: the QR state's lock must be free while the secret store works.
struct HookedStore final : SecureCredentialStore {
    std::function<void()> on_save;
    std::optional<std::string> saved;
    Result<std::optional<std::string>> read_credential() override { return saved; }
    Result<void> save_credential(std::string_view bytes) override {
        // The hook runs before the value is kept, so whatever it does happens while the write is
        // under way.
        if (on_save) on_save();
        saved = std::string(bytes);
        return {};
    }
    Result<void> delete_credential() override {
        saved.reset();
        return {};
    }
};

TEST_F(WeChatServerTest, StoreRunsOutsideTheQrLockAndACancelFirstStoresNothing) {
    auto store = std::make_shared<HookedStore>();
    OrvaneAccountState hooked{store, std::nullopt};
    script_create();
    script_image(10);
    ASSERT_TRUE(create_wechat_qr_login(qr, options));
    script_confirmed_exchange();
    bool cancelled_inside = false;
    // Taking the QR lock from inside the write would deadlock if the write held it.
    store->on_save = [&] {
        qr.cancel();
        cancelled_inside = true;
    };
    auto polled = poll_wechat_qr_login(qr, hooked, "att-1", options);
    ASSERT_TRUE(polled) << polled.error();
    EXPECT_TRUE(cancelled_inside);
    EXPECT_TRUE(polled->account);  // the write had begun: the session is held and announced
    EXPECT_FALSE(qr.held());

    // A cancel that lands before the write: nothing is stored.
    OrvaneAccountState plain{make_secret_store_credential_store(secrets), std::nullopt};
    script_create();
    script_image(10);
    ASSERT_TRUE(create_wechat_qr_login(qr, options));
    // The cancel comes before the poll starts, so the poll finds no attempt to work on. That is
    // why no exchange is scripted this time.
    qr.cancel();
    EXPECT_EQ(error_of(poll_wechat_qr_login(qr, plain, "att-1", options)), "WECHAT_ATTEMPT_EXPIRED");
    EXPECT_FALSE(plain.projection().authenticated);
}

// Each result's written text, byte for byte in the order the page's forms give their members, and
// the command's reply: the same value as a tree (which sorts its members by key).
TEST(WeChatPieces, CommandResultForms) {
    const OrvaneAccountProjection signed_in{true, OrvaneAccountUser{"wx-1", "N", std::nullopt, std::nullopt},
                                            "2099-01-01T00:00:00Z"};
    struct Row {
        const char* name;
        std::string text;
        json reply;
        const char* expected;
    };
    const WeChatQrLoginCreateResult created{"att-1", "data:image/png;base64,AA", "2026-06-01T12:05:00Z", 3, "pending"};
    const WeChatQrLoginPollResult before{"scanned", std::nullopt};
    const WeChatQrLoginPollResult after{"exchanging", signed_in};
    // An account that is present but signed out is written as an object with null members,
    // distinct from the null account of a poll before the exchange.
    const WeChatQrLoginPollResult signed_out{"exchanging", OrvaneAccountProjection{}};
    const Row rows[] = {
        {"a created attempt", write_create_result_text(created), create_result_json(created),
         R"({"attemptId":"att-1","qrImageDataUrl":"data:image/png;base64,AA","expiresAt":"2026-06-01T12:05:00Z",)"
         R"("pollIntervalSeconds":3,"status":"pending"})"},
        {"a poll before the exchange", write_poll_result_text(before), poll_result_json(before),
         R"({"status":"scanned","account":null})"},
        {"a poll after the exchange", write_poll_result_text(after), poll_result_json(after),
         R"({"status":"exchanging","account":{"authenticated":true,"user":{"id":"wx-1","name":"N","email":null,)"
         R"("image":null},"tokenExpiresAt":"2099-01-01T00:00:00Z"}})"},
        {"an account without a user", write_poll_result_text(signed_out), poll_result_json(signed_out),
         R"({"status":"exchanging","account":{"authenticated":false,"user":null,"tokenExpiresAt":null}})"},
    };
    for (const Row& row : rows) {
        // The text comparison fixes the order of the members; the tree comparison below cannot, as
        // parsing sorts them.
        EXPECT_EQ(row.text, row.expected) << row.name;
        EXPECT_EQ(row.reply, json::parse(row.expected)) << row.name;
    }
    // Each status is written as its plain string, and a status needing escapes stays one string.
    for (const char* status : {"pending", "scanned", "exchanging", "expired", "failed"}) {
        EXPECT_EQ(write_poll_result_text({status, std::nullopt}),
                  std::string(R"({"status":")") + status + R"(","account":null})");
    }
    // The quote comes back unchanged from the tree, and a status outside the known five is passed
    // through as it is.
    EXPECT_EQ(poll_result_json({"a\"b", std::nullopt}).at("status"), "a\"b");
    // The row comparison above would not notice a signed number, because nlohmann treats signed
    // and unsigned integers of the same value as equal. The kind is therefore checked on its own.
    EXPECT_TRUE(create_result_json({"a", "d", "e", 2, "pending"}).at("pollIntervalSeconds").is_number_unsigned());
}

}  // namespace
}  // namespace orvane::orvane_account::wechat
