// The main page's account panel in the real program: e-mail sign-in against a real Better Auth
// server, the session in a real gnome-keyring, kept across a restart, and sign-out. The panel is
// used from outside as a person would (clicks and typing through xdotool); a watcher in the page
// reports what the panel shows.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "../orvane_account/auth_server.hpp"
#include "platform/environment.hpp"
#include "platform/testing/fakes.hpp"
#include "program_window.hpp"

namespace {
namespace fs = std::filesystem;
using namespace orvane::platform;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using orvane::orvane_account::testing::AuthPeer;
using orvane::orvane_account::testing::AuthTransport;
using orvane::orvane_account::testing::FakeAuthServer;
using orvane::testing_support::eventually;
using orvane::testing_support::read_file_bytes;

constexpr const char* kSessionTarget = "com.quor.orvane/orvane-account-session";
// The account the Better Auth peer creates at its start.
constexpr const char* kEmail = "peer@example.com";
constexpr const char* kPassword = "correct horse battery";

class AccountPage : public orvane::testing_window::ProgramWindow {
protected:
    void SetUp() override {
        if (env_var("ORVANE_TEST_SECRET_BUS") != "keyring")
            GTEST_SKIP() << "needs the private gnome-keyring (ctest shell_window_account_page)";
        auto node = make_process_spawner()->run({.program = "node", .args = {"--version"}, .deadline = 30s});
        if (!node || !node->succeeded()) GTEST_SKIP() << "needs node for the Better Auth server";
        ProgramWindow::SetUp();
    }

    void start_program() {
        fs::remove(report_);
        auto env = app_env(home_.path());
        env["DBUS_SESSION_BUS_ADDRESS"] = env_var("DBUS_SESSION_BUS_ADDRESS").value_or("");
        env["ORVANE_AUTH_BASE_URL"] = server_->base();
        // The voice server's addresses stay on loopback too; nothing here leaves the machine.
        env["ORVANE_VOICE_HTTP_BASE_URL"] = server_->base();
        env["ORVANE_VOICE_WS_BASE_URL"] = "ws://127.0.0.1:" + std::to_string(server_->port());
        env["ORVANE_SHELL_PROBE"] = report_.string();
        env["ORVANE_SHELL_PROBE_SCRIPT"] = "account";
        auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
        ASSERT_TRUE(app) << app.error().message();
        app_ = std::move(*app);
        std::vector<std::string> windows;
        ASSERT_TRUE(eventually([&] { return !(windows = visible_windows("Orvane")).empty(); }, 120s)) << log();
        window_ = windows.front();
    }

    void stop_program() {
        ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
        auto ended = app_->wait_for(60s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->exit_code, 0);
        app_.reset();
    }

    // What the panel shows now (an empty object before the watcher's first report).
    Json panel() const {
        Json report = Json::parse(read_file_bytes(report_), nullptr, false);
        return report.is_object() && report.contains("account") ? report["account"] : Json::object();
    }

    // Waits until the watcher has reported a panel in a state other than loading, not busy.
    template <class Pred>
    Json panel_when(Pred pred, const char* what) {
        Json seen;
        const bool met = eventually(
            [&] {
                seen = panel();
                const std::string state = seen.value("state", "");
                return !state.empty() && state != "loading" && !seen.value("busy", false) && pred(seen);
            },
            120s);
        EXPECT_TRUE(met) << what << "; the panel shows " << seen.dump() << "\n" << log();
        return seen;
    }

    void point_at(const std::string& control) {
        ASSERT_NO_FATAL_FAILURE(ProgramWindow::point_at(
            window_, control, [this] { return panel(); }, "targets"));
    }

    void click(const std::string& control) {
        ASSERT_NO_FATAL_FAILURE(point_at(control));
        ASSERT_NO_FATAL_FAILURE(xdotool({"click", "1"}));
    }

    // Clicks into a field until it has the keyboard.
    void focus_field(const std::string& field) {
        bool focused = false;
        for (int attempt = 0; attempt < 6 && !focused; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(click(field));
            focused = eventually([&] { return panel().value("focused", Json()) == field; }, 10s);
        }
        ASSERT_TRUE(focused) << "the field " << field << " never had the keyboard: " << panel().dump();
    }

    // Clicks into a field until it has the keyboard, then types; returns once the page has taken
    // every key. WebKit queues pointer and key events apart: a click sent right after the typing
    // can reach the page before the last keys do, and those keys then go to the clicked control.
    // A person's hand moving to the mouse leaves the page that time; the test waits for it.
    void type_into(const std::string& field, const std::string& text, bool replace = false) {
        ASSERT_NO_FATAL_FAILURE(focus_field(field));
        if (replace) {
            ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+a", "BackSpace"}));
        }
        ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "30", text}));
        // The page shows the e-mail's value; of the password only that it holds one.
        const bool taken = eventually(
            [&] {
                const Json seen = panel();
                if (field == "email") return seen["email"].is_string() && seen["email"].get<std::string>() == text;
                if (field != "password") {
                    const Json value = seen.contains("values") ? seen["values"].value(field, Json()) : Json();
                    return value.is_string() && value.get<std::string>() == text;
                }
                return seen.value("passwordFilled", false);
            },
            60s);
        ASSERT_TRUE(taken) << "the page did not take what was typed into " << field << ": " << panel().dump();
    }

    // The page's language, stored as the program keeps it, for its next start.
    void store_locale(const std::string& locale) {
        const fs::path settings = home_.path() / "config" / "com.quor.orvane" / "settings.json";
        Json stored = Json::parse(read_file_bytes(settings), nullptr, false);
        if (!stored.is_object()) stored = Json::object();
        stored["locale"] = locale;
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << stored.dump();
    }

    // With ORVANE_TEST_SHOTS=<folder>, the window saved there as <name>.png for a person to look at.
    void save_window(const std::string& name) {
        const std::string shots = env_var("ORVANE_TEST_SHOTS").value_or("");
        if (shots.empty()) return;
        fs::create_directories(shots);
        auto saved = spawner_->run({.program = "import",
                                    .args = {"-window", window_, (fs::path(shots) / (name + ".png")).string()},
                                    .env_overrides = {{"DISPLAY", display_}},
                                    .deadline = 30s});
        EXPECT_TRUE(saved && saved->succeeded()) << name;
    }

    std::optional<Json> stored_session() {
        auto found =
            spawner_->run({.program = "secret-tool", .args = {"lookup", "target", kSessionTarget}, .deadline = 30s});
        if (!found || !found->succeeded() || found->stdout_text.empty()) return std::nullopt;
        return Json::parse(found->stdout_text, nullptr, false);
    }

    // Every file of the program's home that holds `text`.
    std::vector<std::string> files_holding(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
            if (entry.is_regular_file() && read_file_bytes(entry.path()).find(text) != std::string::npos)
                found.push_back(entry.path().string());
        }
        return found;
    }

    std::string log() const {
        return read_file_bytes(home_.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
    }

    fakes::TempDir home_;
    fs::path report_ = home_.path() / "account-report.json";
    std::optional<FakeAuthServer> server_;
    std::string window_;
};

TEST_F(AccountPage, SignsInByEmailKeepsTheSessionAcrossARestartAndSignsOut) {
    server_.emplace(AuthPeer::better_auth, AuthTransport::loopback_http);
    // The server's own sessions of its sign-ups; a sign-in adds one.
    const Json sessions_before = server_->sessions();
    auto has_session = [&](const std::string& token) {
        const Json now = server_->sessions();
        return std::find(now.begin(), now.end(), Json(token)) != now.end();
    };
    ASSERT_NO_FATAL_FAILURE(start_program());

    Json seen = panel_when([](const Json& p) { return p.value("state", "") != "absent"; }, "the panel at load");
    ASSERT_EQ(seen["state"], "signed-out") << seen;
    // The page's start ran the one-time legacy migration: with no legacy session it only marks it done.
    auto migration_marked = [&] {
        for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
            if (entry.path().filename() != "settings.json") continue;
            const Json settings = Json::parse(read_file_bytes(entry.path()), nullptr, false);
            if (settings.is_object() && settings.value("orvane_account_migration_v1_complete", false)) return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually(migration_marked, 60s)) << "the migration marker was not written";

    // A wrong password: the page shows the account's code, and nothing is stored anywhere.
    ASSERT_NO_FATAL_FAILURE(type_into("email", kEmail));
    ASSERT_NO_FATAL_FAILURE(type_into("password", "not the password"));
    seen = panel_when([](const Json& p) { return p.value("email", "") == kEmail && p.value("passwordFilled", false); },
                      "the typed e-mail and password");
    ASSERT_NO_FATAL_FAILURE(click("signIn"));
    seen =
        panel_when([](const Json& p) { return p.contains("error") && p["error"].is_string(); }, "the refused sign-in");
    EXPECT_EQ(seen["error"], "INVALID_CREDENTIALS");
    EXPECT_EQ(seen["state"], "signed-out");
    EXPECT_EQ(seen["email"], kEmail) << "the e-mail stays for another try";
    EXPECT_EQ(seen["passwordFilled"], false) << "the page keeps no password";
    EXPECT_FALSE(stored_session());
    EXPECT_EQ(server_->sessions(), sessions_before);

    // The right password, sent with the Enter key this time.
    ASSERT_NO_FATAL_FAILURE(type_into("password", kPassword));
    ASSERT_TRUE(eventually([&] { return panel().value("passwordFilled", false); }, 60s)) << panel().dump();
    xdotool({"key", "Return"});
    seen = panel_when([](const Json& p) { return p.value("state", "") == "signed-in"; }, "the signed-in panel");
    EXPECT_NE(seen.value("text", "").find(std::string("已登录 ") + kEmail), std::string::npos) << seen;
    EXPECT_TRUE(seen["error"].is_null()) << seen;

    auto stored = stored_session();
    ASSERT_TRUE(stored && stored->is_object()) << "the session is not in the keyring";
    EXPECT_EQ((*stored)["user"]["email"], kEmail);
    const std::string token = (*stored)["accessToken"].get<std::string>();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(server_->sessions().size(), sessions_before.size() + 1);
    EXPECT_TRUE(has_session(token)) << "the stored token is not a session of the server";
    // The token is only in the keyring: no file of the program (settings, logs, database) has it.
    bool settings_seen = false;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path()))
        settings_seen = settings_seen || entry.path().filename() == "settings.json";
    EXPECT_TRUE(settings_seen) << "the program wrote no settings.json";
    EXPECT_EQ(files_holding(token), std::vector<std::string>());
    EXPECT_EQ(files_holding(kPassword), std::vector<std::string>());

    // A second start with the same home and keyring shows the account at load.
    ASSERT_NO_FATAL_FAILURE(stop_program());
    ASSERT_NO_FATAL_FAILURE(start_program());
    seen = panel_when([](const Json& p) { return p.value("state", "") != "absent"; }, "the panel after a restart");
    EXPECT_EQ(seen["state"], "signed-in") << seen;
    EXPECT_NE(seen.value("text", "").find(kEmail), std::string::npos) << seen;

    // Signing out: the page shows the form again, the keyring forgets the session and so does
    // the server.
    // A window just started may not take the first click yet (under load the pointer's arrival
    // and the click can reach the page before its layout settles): a click that changed nothing is
    // given again, as a person would.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(click("signOut"));
        if (eventually([&] { return panel().value("state", "") != "signed-in"; }, 20s)) break;
    }
    seen = panel_when([](const Json& p) { return p.value("state", "") == "signed-out"; }, "the signed-out panel");
    EXPECT_TRUE(seen["error"].is_null()) << seen;
    EXPECT_FALSE(stored_session());
    EXPECT_TRUE(eventually([&] { return !has_session(token); }, 30s)) << "the server still holds the session";
    ASSERT_NO_FATAL_FAILURE(stop_program());
}

// A new account: registered in the panel, confirmed with the code the server e-mailed (read from
// the test server), signed in; the usage meter shows the server's figures, and the display name
// changes at the server and in the panel.
TEST_F(AccountPage, RegistersWithTheEmailedCodeShowsUsageAndChangesTheName) {
    server_.emplace(AuthPeer::better_auth, AuthTransport::loopback_http);
    ASSERT_NO_FATAL_FAILURE(start_program());
    Json seen = panel_when([](const Json& p) { return p.value("state", "") != "absent"; }, "the panel at load");
    ASSERT_EQ(seen["state"], "signed-out") << seen;

    ASSERT_NO_FATAL_FAILURE(click("registerLink"));
    seen = panel_when([](const Json& p) { return p["targets"].value("name", Json()).is_object(); }, "the form");
    ASSERT_NO_FATAL_FAILURE(type_into("name", "Window User"));
    ASSERT_NO_FATAL_FAILURE(type_into("email", "window@example.com"));
    ASSERT_NO_FATAL_FAILURE(type_into("password", "a window password"));
    ASSERT_NO_FATAL_FAILURE(click("createAccount"));
    seen = panel_when([](const Json& p) { return p["targets"].value("otp", Json()).is_object(); }, "the code form");
    EXPECT_NE(seen.value("text", "").find("window@example.com"), std::string::npos) << seen;
    std::string code;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& sent : server_->sent_codes())
                if (sent["email"] == "window@example.com") code = sent["otp"].get<std::string>();
            return !code.empty();
        },
        30s));
    ASSERT_NO_FATAL_FAILURE(type_into("otp", code));
    ASSERT_NO_FATAL_FAILURE(click("confirmCode"));
    seen = panel_when([](const Json& p) { return p.value("state", "") == "signed-in"; }, "signed in by the code");
    EXPECT_NE(seen.value("text", "").find("已登录 window@example.com"), std::string::npos) << seen;
    seen = panel_when([](const Json& p) { return p.value("text", "").find("个字符，剩余") != std::string::npos; },
                      "the usage meter");
    // Each figure keeps its unit on its line (non-breaking spaces).
    EXPECT_NE(seen.value("text", "").find("已用\u00a01234\u00a0/\u00a0100000\u00a0个字符，剩余\u00a098766\u00a0个"),
              std::string::npos)
        << seen;
    // The renewal's date keeps its time on its line: no space between them a line could break at.
    {
        const std::string text = seen.value("text", "");
        const auto at = text.find("（");
        const auto end = text.find(" 重置）", at);
        ASSERT_TRUE(at != std::string::npos && end != std::string::npos) << text;
        EXPECT_EQ(text.substr(at, end - at).find(' '), std::string::npos) << text;
    }
    EXPECT_EQ(seen.value("usageLines", 0), 1) << seen;
    ASSERT_NO_FATAL_FAILURE(save_window("item9-account-quota-zh"));
    auto stored = stored_session();
    ASSERT_TRUE(stored && stored->is_object());
    EXPECT_EQ((*stored)["user"]["email"], "window@example.com");
    // Registered and signed in by the code: the token and the password are in no file of the program.
    const std::string token = (*stored)["accessToken"].get<std::string>();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(files_holding(token), std::vector<std::string>());
    EXPECT_EQ(files_holding("a window password"), std::vector<std::string>());

    ASSERT_NO_FATAL_FAILURE(click("changeNameLink"));
    seen = panel_when([](const Json& p) { return p["targets"].value("displayName", Json()).is_object(); },
                      "the name form");
    ASSERT_NO_FATAL_FAILURE(type_into("displayName", "Renamed User", true));
    ASSERT_NO_FATAL_FAILURE(click("saveName"));
    seen = panel_when([](const Json& p) { return p.value("text", "").find("名称：Renamed User") != std::string::npos; },
                      "the new name");
    bool renamed = false;
    for (const auto& user : server_->users())
        renamed = renamed || (user["email"] == "window@example.com" && user["name"] == "Renamed User");
    EXPECT_TRUE(renamed) << server_->users().dump();
    stored = stored_session();
    ASSERT_TRUE(stored && stored->is_object());
    EXPECT_EQ((*stored)["user"]["name"], "Renamed User");
    // In English (chosen before a restart) the usage reads the same figures, each with its unit.
    ASSERT_NO_FATAL_FAILURE(stop_program());
    ASSERT_NO_FATAL_FAILURE(store_locale("en-US"));
    ASSERT_NO_FATAL_FAILURE(start_program());
    seen = panel_when([](const Json& p) { return p.value("text", "").find("characters used") != std::string::npos; },
                      "the usage meter in English");
    EXPECT_NE(seen.value("text", "").find("1234\u00a0of\u00a0100000\u00a0characters used, 98766\u00a0left"),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.value("text", "").find("个字符"), std::string::npos) << seen;
    // The renewal's date, time and AM/PM on one line.
    {
        const std::string text = seen.value("text", "");
        const auto at = text.find("(renews ");
        const auto end = text.find(')', at);
        ASSERT_TRUE(at != std::string::npos && end != std::string::npos) << text;
        EXPECT_EQ(text.substr(at + 8, end - at - 8).find(' '), std::string::npos) << text;
    }
    // The usage reads across the page on one line, not in the sign-in column's width.
    EXPECT_EQ(seen.value("usageLines", 0), 1) << seen;
    std::this_thread::sleep_for(1500ms);  // the start's loading overlay fades out over the panel
    ASSERT_NO_FATAL_FAILURE(save_window("item9-account-quota-en"));
    // Signed out again: the keyring is left as the other cases expect it.
    ASSERT_NO_FATAL_FAILURE(click("signOut"));
    panel_when([](const Json& p) { return p.value("state", "") == "signed-out"; }, "signed out");
    EXPECT_FALSE(stored_session());
    ASSERT_NO_FATAL_FAILURE(stop_program());
}

// A usage meter the account service cannot give: the panel says so in words, in the page's
// language (Chinese on a new install), with the code after them in small type, for each of the
// ways the read fails. The session is kept across the restarts, so each start reads the meter anew.
TEST_F(AccountPage, SaysInWordsWhyTheUsageCannotBeShown) {
    server_.emplace(AuthPeer::better_auth, AuthTransport::loopback_http);
    ASSERT_NO_FATAL_FAILURE(start_program());
    Json seen = panel_when([](const Json& p) { return p.value("state", "") != "absent"; }, "the panel at load");
    ASSERT_EQ(seen["state"], "signed-out") << seen;
    ASSERT_NO_FATAL_FAILURE(type_into("email", kEmail));
    ASSERT_NO_FATAL_FAILURE(type_into("password", kPassword));
    ASSERT_NO_FATAL_FAILURE(click("signIn"));
    seen = panel_when([](const Json& p) { return p.value("text", "").find("个字符，剩余") != std::string::npos; },
                      "the usage meter while the service gives it");

    struct Case {
        const char* answer;
        const char* code;
        const char* words;
    };
    const Case cases[] = {
        {"failed", "USAGE_REQUEST_FAILED", "账户服务暂时无法提供用量。请稍后重试。"},
        {"malformed", "USAGE_CONTRACT_INVALID", "账户服务返回的用量数据无法被此版本读取。可能需要更新 Orvane。"},
        {"dropped", "USAGE_TRANSPORT_UNAVAILABLE", "无法连接账户服务，因此不显示用量。请检查网络。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_NO_FATAL_FAILURE(stop_program());
        server_->answer_usage(c.answer);
        ASSERT_NO_FATAL_FAILURE(start_program());
        seen = panel_when(
            [&](const Json& p) {
                return p.value("state", "") == "signed-in" && p.value("text", "").find(c.words) != std::string::npos;
            },
            "the words for the failed usage read");
        const std::string text = seen.value("text", "");
        // The code follows the words, once, and the meter's figures are not shown.
        EXPECT_NE(text.find(std::string("(") + c.code + ")", text.find(c.words)), std::string::npos) << text;
        EXPECT_EQ(text.find("个字符，剩余"), std::string::npos) << text;
    }

    server_->answer_usage("normal");
    ASSERT_NO_FATAL_FAILURE(click("signOut"));
    panel_when([](const Json& p) { return p.value("state", "") == "signed-out"; }, "signed out");
    EXPECT_FALSE(stored_session());
    ASSERT_NO_FATAL_FAILURE(stop_program());
}

// A browser sign-in's way back as a link: a second `orvane orvane://auth/callback?...` hands the
// link to the running program and exits 0; the page exchanges the code because its state is the
// pending sign-in's, and is signed in. The same link again finds no pending sign-in: nothing more
// is exchanged.
TEST_F(AccountPage, ALinkFromASecondStartSignsInOnce) {
    server_.emplace(AuthPeer::better_auth, AuthTransport::loopback_http);
    ASSERT_NO_FATAL_FAILURE(start_program());
    Json seen = panel_when([](const Json& p) { return p.value("pendingState", "").size() == 32; }, "the panel");
    ASSERT_EQ(seen["state"], "signed-out") << seen;
    const std::string code = server_->issue_sign_in_code();
    const std::string link =
        "orvane://auth/callback?code=" + code + "&state=" + seen["pendingState"].get<std::string>();
    auto env = app_env(home_.path());
    env["DBUS_SESSION_BUS_ADDRESS"] = env_var("DBUS_SESSION_BUS_ADDRESS").value_or("");
    env["ORVANE_AUTH_BASE_URL"] = server_->base();
    auto second = spawner_->run({.program = ORVANE_EXE, .args = {link}, .env_overrides = env, .deadline = 60s});
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->exit_code, 0) << second->stderr_text;
    seen = panel_when([](const Json& p) { return p.value("state", "") == "signed-in"; }, "signed in by the link");
    EXPECT_NE(seen.value("text", "").find(std::string("已登录 ") + kEmail), std::string::npos) << seen;
    EXPECT_FALSE(seen.value("pendingMarker", true)) << "the pending sign-in is used up";
    EXPECT_EQ(server_->exchanges(), 1);
    // The link's one-time code reached the page, not a log or any other file of the program.
    EXPECT_EQ(files_holding(code), std::vector<std::string>());
    auto again = spawner_->run({.program = ORVANE_EXE, .args = {link}, .env_overrides = env, .deadline = 60s});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->exit_code, 0);
    std::this_thread::sleep_for(2s);  // room for a replayed exchange to be asked for, which must not happen
    EXPECT_EQ(server_->exchanges(), 1);
    ASSERT_NO_FATAL_FAILURE(click("signOut"));
    panel_when([](const Json& p) { return p.value("state", "") == "signed-out"; }, "signed out");
    ASSERT_NO_FATAL_FAILURE(stop_program());
}

// Quick typing at xdotool's own pace, as a fast typist or a text expander sends keys: every one
// of 200 characters reaches the field, in order, with shifted and unshifted keys mixed.
TEST_F(AccountPage, KeepsEveryCharacterTypedQuicklyIntoAField) {
    server_.emplace(AuthPeer::better_auth, AuthTransport::loopback_http);
    ASSERT_NO_FATAL_FAILURE(start_program());
    Json seen = panel_when([](const Json& p) { return p.value("state", "") != "absent"; }, "the panel at load");
    ASSERT_EQ(seen["state"], "signed-out") << seen;

    // No spaces: an e-mail field trims them from its value.
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_+@";
    std::string text;
    for (std::size_t i = 0; text.size() < 200; ++i) text += alphabet[(i * 7) % alphabet.size()];
    ASSERT_NO_FATAL_FAILURE(focus_field("email"));
    ASSERT_NO_FATAL_FAILURE(xdotool({"type", text}));
    seen = panel_when(
        [&](const Json& p) { return p["email"].is_string() && p["email"].get<std::string>().size() >= text.size(); },
        "all the typed characters");
    EXPECT_EQ(seen.value("email", ""), text);
    ASSERT_NO_FATAL_FAILURE(stop_program());
}

}  // namespace
