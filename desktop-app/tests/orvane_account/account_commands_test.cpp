// The account commands through a real command bridge, as a page calls them, against the scripted
// loopback account server.
#include "orvane_account/account_commands.hpp"

#include <gtest/gtest.h>

#include "../commands/bridge_fixture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "../orvane_account/auth_server.hpp"
#include "surfaces/page_commands.hpp"
#include "orvane_account/auth_callback.hpp"
#include "platform/testing/fakes.hpp"
#include "settings_store/settings_store.hpp"
#include "platform/testing/manual_main_thread.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "shell/command_bridge.hpp"
#include "shell/page_origin.hpp"

namespace orvane::orvane_account {
namespace {

using surfaces::Json;

using commands::testing::NoOpener;
using commands::testing::NoWindows;
// Keeps every message the bridge delivers, parsed, in order of arrival. The first argument is
// dropped, so tests recognise events by their text.
struct Events final : shell::EventSink {
    std::vector<Json> delivered;
    void deliver(std::string_view, const std::string& message) override { delivered.push_back(Json::parse(message)); }
};

// The memory store, which can be made to throw on every call, as a store whose library broke.
class ThrowingSecrets final : public platform::SecretStore {
public:
    explicit ThrowingSecrets(std::shared_ptr<platform::SecretStore> inner) : inner_(std::move(inner)) {}
    // While set, each store call throws with this text; reset() makes the store work again. That
    // differs from set_available(false) on the inner store, which the tests see as a refusal with
    // its own code.
    std::optional<std::string> throws;
    Result<std::optional<std::string>> read_secret(std::string_view key) override {
        // Comes first, so a throwing call leaves the inner store untouched.
        check();
        return inner_->read_secret(key);
    }
    Result<void> save_secret(std::string_view key, std::string_view secret) override {
        check();
        return inner_->save_secret(key, secret);
    }
    Result<bool> delete_secret(std::string_view key) override {
        check();
        return inner_->delete_secret(key);
    }

private:
    void check() const {
        if (throws) throw std::runtime_error(*throws);
    }
    std::shared_ptr<platform::SecretStore> inner_;
};

// Runs the whole command path on the test's own thread. Pool work waits in an io_context and
// main-thread work in a ManualMainThread, and both move only when call() runs them, so results do
// not depend on timing.
class AccountCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ORVANE_AUTH_BASE_URL", server.base().c_str(), 1);
        install_account_page_commands(dispatcher, bridge, state, blocking.get_executor());
        dispatcher.install(bridge);
        // The page subscribes before any test acts, so the account events counted later have a
        // listener to go to.
        call("plugin:event|listen", {{"event", "orvane-account-changed"}, {"handler", 7}});
    }
    void TearDown() override { ::unsetenv("ORVANE_AUTH_BASE_URL"); }

    // One page call; the blocking pool's work runs here, then the main thread's.
    Json call(std::string command, Json args) {
        // The call holds a pointer to args. That is sound because the work is run to its end
        // below, before this function returns and args goes away.
        surfaces::PageCall page_call{"main", std::string(shell::kPageOrigin) + "/index.html", std::move(command),
                                     &args};
        std::optional<std::string> answer;
        bridge.handle_async(page_call, [&answer](std::string text) { answer = std::move(text); });
        // An io_context that has run out of work counts as stopped, and run() would return at once
        // on the second call without this.
        blocking.restart();
        blocking.run();
        // Follows the pool, because a job may hand its result or event to the main thread while it
        // runs.
        loop.run_pending();
        // A missing answer becomes a plain value, so the caller's comparison fails with readable
        // text.
        if (!answer) return Json("no answer");
        return Json::parse(*answer);
    }
    // Returns all account events since the fixture was built, so counts in the tests add up over
    // several calls.
    std::vector<Json> account_events() const {
        std::vector<Json> out;
        for (const auto& e : events.delivered)
            if (e.dump().find("orvane-account-changed") != std::string::npos) out.push_back(e);
        return out;
    }

    testing::FakeAuthServer server;
    std::shared_ptr<platform::fakes::MemorySecretStore> secrets =
        std::make_shared<platform::fakes::MemorySecretStore>();
    // Wraps the same memory store the tests hold as secrets: the state works through the wrapper,
    // while a test can break the wrapper or look straight at what was saved.
    std::shared_ptr<ThrowingSecrets> store = std::make_shared<ThrowingSecrets>(secrets);
    std::shared_ptr<OrvaneAccountState> state =
        std::make_shared<OrvaneAccountState>(make_secret_store_credential_store(store), std::nullopt);
    boost::asio::io_context blocking;
    NoWindows windows;
    NoOpener opener;
    Events events;
    platform::fakes::ManualMainThread loop;
    // Declared after the windows, opener, events and loop it is built from, so those are
    // constructed before it and destroyed after it.
    shell::CommandBridge bridge{shell::PermissionTable::builtin(), windows, opener, events, loop};
    // Work is queued and not run in place, so a command's job starts when call() runs the pool.
    surfaces::PageCommandDispatcher dispatcher{
        [this](std::function<void()> work) { boost::asio::post(blocking.get_executor(), std::move(work)); }};
};

// The signed-out projection as the page sees it: user and tokenExpiresAt are present as null, not
// left out.
const Json kSignedOut = Json::parse(R"({"authenticated":false,"user":null,"tokenExpiresAt":null})");

TEST_F(AccountCommandsTest, SignInStateAndSignOut) {
    EXPECT_EQ(call("get_orvane_account_state", Json::object()), (Json{{"ok", true}, {"value", kSignedOut}}));

    const Json wrong =
        call("sign_in_orvane_account", {{"request", {{"email", "user@example.com"}, {"password", "x"}}}});
    EXPECT_EQ(wrong, (Json{{"ok", false}, {"error", {{"code", "INVALID_CREDENTIALS"}}}}));
    // A failed sign-in changes nothing, so no event goes out.
    EXPECT_TRUE(account_events().empty());

    const Json signed_in =
        call("sign_in_orvane_account", {{"request", {{"email", "user@example.com"}, {"password", "correct horse"}}}});
    ASSERT_EQ(signed_in["ok"], true) << signed_in;
    EXPECT_EQ(signed_in["value"]["authenticated"], true);
    EXPECT_EQ(signed_in["value"]["user"]["id"], "u-1");
    // The token stays on the native side: it is absent from this answer and from the event checked
    // below.
    EXPECT_FALSE(signed_in["value"].contains("accessToken"));
    ASSERT_EQ(account_events().size(), 1u);
    EXPECT_NE(account_events()[0].dump().find("\"u-1\""), std::string::npos);
    EXPECT_EQ(account_events()[0].dump().find("tok-123"), std::string::npos);
    // Asking for the state gives the very projection the sign-in answered with.
    EXPECT_EQ(call("get_orvane_account_state", Json::object())["value"], signed_in["value"]);

    const Json signed_out = call("sign_out_orvane_account", Json::object());
    EXPECT_EQ(signed_out, (Json{{"ok", true}, {"value", kSignedOut}}));
    // The count includes the sign-in event, so sign-out added exactly one.
    EXPECT_EQ(account_events().size(), 2u);
    EXPECT_TRUE(secrets->secrets().empty());
    bool server_signed_out = false;
    // Two blanks follow "Bearer": one belongs to the header and one to the token " tok-123 ",
    // which is sent with its own blanks, the trailing one included.
    for (const auto& r : server.requests())
        if (r["path"] == "/api/auth/sign-out" && r["auth"] == "Bearer  tok-123 ") server_signed_out = true;
    EXPECT_TRUE(server_signed_out);
}

// A command whose job throws answers the page in words naming the command, and the pool it ran on
// goes on with the next call.
TEST_F(AccountCommandsTest, AJobThatThrowsAnswersInWordsAndThePoolGoesOn) {
    const struct {
        const char* command;
        Json args;
    } rows[] = {
        {"sign_in_orvane_account", {{"request", {{"email", "user@example.com"}, {"password", "correct horse"}}}}},
        {"sign_out_orvane_account", Json::object()},
    };
    // Each command runs twice, first with the broken store and then with a working one. The order
    // of the rows matters: the sign-in row ends with a session, which gives the sign-out row
    // something to remove.
    for (const auto& row : rows) {
        store->throws = "keyring library broke";
        // An exception reaches the page as a plain string, unlike the expected failures, whose
        // error is an object with a code.
        EXPECT_EQ(call(row.command, row.args),
                  (Json{{"ok", false}, {"error", std::string(row.command) + " task failed: keyring library broke"}}))
            << row.command;
        store->throws.reset();
        EXPECT_EQ(call(row.command, row.args)["ok"], true) << row.command;
    }
}

TEST_F(AccountCommandsTest, Failures) {
    // The address is not wrapped in "request", so the arguments cannot be read, and that too is
    // answered with a string.
    const Json missing = call("sign_in_orvane_account", {{"email", "user@example.com"}});
    EXPECT_EQ(missing["ok"], false);
    EXPECT_TRUE(missing["error"].is_string());
    secrets->set_available(false);
    // The page shows what to install; the code stays for whatever reads it.
    EXPECT_EQ(
        call("sign_in_orvane_account", {{"request", {{"email", "user@example.com"}, {"password", "correct horse"}}}}),
        (Json{{"ok", false},
              {"error",
               {{"code", "SECURE_STORE_UNAVAILABLE"},
                {"message",
                 "Signing in needs a keyring (Secret Service), such as GNOME Keyring "
                 "or KeePassXC; none is running"}}}}));
    // Sign-out carries the code without a message, and it fails although nobody has signed in
    // during this test.
    EXPECT_EQ(call("sign_out_orvane_account", Json::object()),
              (Json{{"ok", false}, {"error", {{"code", "SECURE_STORE_UNAVAILABLE"}}}}));
    // None of the failures above may tell the pages that the account changed.
    EXPECT_TRUE(account_events().empty());
    ::setenv("ORVANE_AUTH_BASE_URL", "http://auth.example", 1);
    EXPECT_EQ(call("get_orvane_account_external_urls", Json::object()),
              (Json{{"ok", false}, {"error", {{"code", "AUTH_UNAVAILABLE"}}}}));
    ::setenv("ORVANE_AUTH_BASE_URL", "https://auth.example/", 1);
    EXPECT_EQ(call("get_orvane_account_external_urls", Json::object())["value"],
              (Json{{"login", "https://auth.example/login"}, {"registration", "https://auth.example/register"}}));
}

// The other ways in through the same bridge, with their neighbours: the QR state, a settings file
// in a temporary folder, the callback listener and the window thread.
class AccountWaysInCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ORVANE_AUTH_BASE_URL", server.base().c_str(), 1);
        // The same commands with their neighbours passed in. The wechat entry is left null, while
        // settings, callback and main_thread are the fixture's own objects, so tests can reach
        // them directly.
        install_account_page_commands(
            dispatcher, bridge, state, blocking.get_executor(),
            {.wechat = nullptr, .settings = settings, .callback = callback, .main_thread = main_thread});
        dispatcher.install(bridge);
        call("plugin:event|listen", {{"event", "orvane-account-changed"}, {"handler", 7}});
        call("plugin:event|listen", {{"event", "orvane-auth-callback"}, {"handler", 8}});
    }
    void TearDown() override { ::unsetenv("ORVANE_AUTH_BASE_URL"); }

    // Drains the pool and then the bridge's loop, but not main_thread; a test that expects window
    // work runs that itself.
    Json call(std::string command, Json args) {
        surfaces::PageCall page_call{"main", std::string(shell::kPageOrigin) + "/index.html", std::move(command),
                                     &args};
        std::optional<std::string> answer;
        bridge.handle_async(page_call, [&answer](std::string text) { answer = std::move(text); });
        blocking.restart();
        blocking.run();
        loop.run_pending();
        if (!answer) return Json("no answer");
        return Json::parse(*answer);
    }
    std::size_t events_named(std::string_view name) const {
        std::size_t n = 0;
        // The comparison yields a bool that adds 0 or 1, so an event counts once however often the
        // name occurs in it.
        for (const auto& e : events.delivered) n += e.dump().find(name) != std::string::npos;
        return n;
    }

    testing::FakeAuthServer server{testing::AuthPeer::routes};
    platform::fakes::TempDir dir;
    // The settings live below dir, which is declared first so that the folder is there before the
    // store and is removed after it.
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
    std::shared_ptr<OrvaneAuthCallbackState> callback = std::make_shared<OrvaneAuthCallbackState>();
    // A second manual thread, apart from loop: window requests wait here, where a test can count
    // them separately from the events.
    std::shared_ptr<platform::fakes::ManualMainThread> main_thread =
        std::make_shared<platform::fakes::ManualMainThread>();
    std::shared_ptr<platform::fakes::MemorySecretStore> secrets =
        std::make_shared<platform::fakes::MemorySecretStore>();
    std::shared_ptr<OrvaneAccountState> state =
        std::make_shared<OrvaneAccountState>(make_secret_store_credential_store(secrets), std::nullopt);
    boost::asio::io_context blocking;
    NoWindows windows;
    NoOpener opener;
    Events events;
    platform::fakes::ManualMainThread loop;
    shell::CommandBridge bridge{shell::PermissionTable::builtin(), windows, opener, events, loop};
    surfaces::PageCommandDispatcher dispatcher{
        [this](std::function<void()> work) { boost::asio::post(blocking.get_executor(), std::move(work)); }};
};

TEST_F(AccountWaysInCommandsTest, EveryFormerlyMissingRowHasItsBody) {
    // provided() tells whether a command has a body; the calls below then run a few of them as far
    // as their first refusal.
    for (const char* name :
         {"register_orvane_account", "resend_orvane_registration_otp", "verify_orvane_registration_otp",
          "create_orvane_wechat_qr_login", "poll_orvane_wechat_qr_login", "cancel_orvane_wechat_qr_login",
          "ensure_orvane_auth_callback_url", "exchange_legacy_orvane_auth_code", "update_orvane_account_name",
          "fetch_orvane_account_usage", "migrate_legacy_orvane_account"})
        EXPECT_TRUE(dispatcher.provided(name)) << name;
    EXPECT_EQ(call("update_orvane_account_name", {{"request", {{"name", "Jo"}}}}),
              (Json{{"ok", false}, {"error", {{"code", "LOGIN_REQUIRED"}}}}));
    // An attempt id nobody created is answered like one that ran out.
    EXPECT_EQ(call("poll_orvane_wechat_qr_login", {{"attemptId", "none"}}),
              (Json{{"ok", false}, {"error", {{"code", "WECHAT_ATTEMPT_EXPIRED"}}}}));
    // Cancelling without an attempt in progress is a success with a null value.
    EXPECT_EQ(call("cancel_orvane_wechat_qr_login", Json::object()), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(call("verify_orvane_registration_otp", {{"request", {{"email", "a@b"}}}})["ok"], false);
}

TEST_F(AccountWaysInCommandsTest, ExchangeAnnouncesTheNewSessionOnce) {
    // The reply must be scripted before the call, since call() runs the request to its end.
    server.script("/api/desktop/auth/exchange", 200, R"({"user":{"id":"u-7"},"accessToken":"tok-7"})");
    const Json exchanged = call("exchange_legacy_orvane_auth_code", {{"request", {{"code", "c"}, {"state", "s"}}}});
    ASSERT_EQ(exchanged["ok"], true) << exchanged;
    EXPECT_EQ(exchanged["value"]["authenticated"], true);
    EXPECT_EQ(events_named("orvane-account-changed"), 1u);
    // The latest event is the account change, and it must not carry the token.
    EXPECT_EQ(events.delivered.back().dump().find("tok-7"), std::string::npos);
}

TEST_F(AccountWaysInCommandsTest, MigrationRunsOnceAndAFailingMarkerStillAnnounces) {
    const Json legacy = {{"user", {{"id", "legacy"}}}, {"accessToken", "legacy-token"}, {"tokenExpiresAt", nullptr}};
    const Json first = call("migrate_legacy_orvane_account", {{"request", legacy}});
    ASSERT_EQ(first["ok"], true) << first;
    EXPECT_EQ(first["value"]["migrated"], true);
    EXPECT_EQ(first["value"]["projection"]["user"]["id"], "legacy");
    EXPECT_EQ(events_named("orvane-account-changed"), 1u);
    // The marker from the first run decides here, so even a call without a request succeeds and
    // reports that nothing was migrated.
    const Json again = call("migrate_legacy_orvane_account", Json::object());
    EXPECT_EQ(again["value"]["migrated"], false);
    EXPECT_EQ(events_named("orvane-account-changed"), 1u);  // marker set: nothing announced
    // The shape of the request is checked even though the marker is set: an array is refused.
    EXPECT_EQ(call("migrate_legacy_orvane_account", {{"request", Json::array({1, 2})}})["ok"], false);

    // A settings folder that cannot be written: the import stays and is announced all the same.
    ASSERT_TRUE(state->sign_out());
    // Removing the folder takes the first run's marker with it, so the import runs again. The
    // plain file put in its place then keeps the new marker from being written.
    std::filesystem::remove_all(dir.path() / "config");
    std::ofstream(dir.path() / "config") << "not a folder";
    const Json failed = call("migrate_legacy_orvane_account", {{"request", legacy}});
    // The page is told of a failure, yet the imported session stays in the state, as the next line
    // shows.
    EXPECT_EQ(failed, (Json{{"ok", false}, {"error", {{"code", "AUTH_UNAVAILABLE"}}}}));
    EXPECT_EQ(state->access_token(), "legacy-token");
    EXPECT_EQ(events_named("orvane-account-changed"), 2u);
}

TEST_F(AccountWaysInCommandsTest, CallbackReachesThePagesAndAsksForTheWindow) {
    const Json url = call("ensure_orvane_auth_callback_url", Json::object());
    ASSERT_EQ(url["ok"], true) << url;
    const std::string address = url["value"];
    EXPECT_TRUE(address.starts_with("http://localhost:"));
    // The single quotes keep the shell from splitting the address at "&". --noproxy keeps a
    // configured proxy out of a local request, and --max-time ends the wait after five seconds.
    const std::string command = "curl -s -o /dev/null --noproxy '*' --max-time 5 '" + address + "?code=c1&state=s1'";
    // Blocks this thread until curl is done, so the listener has to answer from a thread of its
    // own. An exit status of 0 means that a reply came.
    ASSERT_EQ(std::system(command.c_str()), 0);
    loop.run_pending();  // the event, handed to the window thread
    ASSERT_EQ(events_named("orvane-auth-callback"), 1u);
    EXPECT_NE(events.delivered.back().dump().find("\"code\":\"c1\""), std::string::npos);
    EXPECT_EQ(main_thread->run_pending(), 1u);  // the focus request; no main window here, so a warning
}

}  // namespace
}  // namespace orvane::orvane_account
