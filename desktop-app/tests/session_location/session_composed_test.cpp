// The session locations with their neighbours: the page commands through the real dispatcher on a
// real runtime, and the delivery's session routes, both reaching a pane of a private tmux server.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>
#include <thread>

#include "base/siphash.hpp"
#include "surfaces/page_commands.hpp"
#include "session_location/session_location_commands.hpp"
#include "delivery/target_routes.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/testing/desktop_fakes.hpp"
#include "session_location/delivery_terminals.hpp"
#include "session_location/session_locations.hpp"
#include "terminal_test_support.hpp"

namespace orvane::session_location {
namespace {

using namespace testing;
using quor::core::TerminalContext;
using Cap = quor::core::TerminalIntegrationCapability;

// One session bound to pane %0 of a private tmux server, reached through the real tmux. The app
// launcher is a fake, and tmux is the single enabled integration.
class SessionsComposed : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("orvane-composed");
        ::setenv("TMUX_TMPDIR", dir_.c_str(), 1);
        server_ = std::make_unique<PrivateTmux>(dir_, "agent");
        // A fatal failure here keeps the test body from running, so the tests can take the server
        // and the binding for granted.
        ASSERT_TRUE(server_->ready());
        SessionLocationParts parts;
        parts.launcher = std::make_shared<platform::fakes::FakeAppLauncher>();
        parts.integration_enabled = [](std::string_view id) { return id == "tmux"; };
        locations_ = std::make_shared<SessionLocations>(std::move(parts));
        TerminalContext context;
        context.tmux_socket_path = server_->socket().string();
        context.tmux_pane = "%0";
        context.is_tmux = true;
        context.integrations = {{"tmux", {Cap::api_integration}, std::nullopt}};
        // Bound with the prefixed id "claude:s-1"; the tests ask for plain "s-1", which must lead
        // to the same entry.
        locations_->bind("claude-code", "claude:s-1", context);
    }
    void TearDown() override {
        // The server goes first because it works in the directory removed next.
        server_.reset();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    std::unique_ptr<PrivateTmux> server_;
    std::shared_ptr<SessionLocations> locations_;
};

TEST_F(SessionsComposed, PageCommandsThroughTheDispatcher) {
    // Declared before the dispatcher, whose posting function holds it by reference, so it is
    // destroyed after it.
    Runtime runtime{{.workers = 2, .blocking_threads = 2}};
    surfaces::PageCommandDispatcher dispatcher(
        [&runtime](std::function<void()> work) { asio::post(runtime.executor(), std::move(work)); });
    install_session_location_page_commands(dispatcher, locations_, runtime);
    // Turns the asynchronous dispatch into a plain call. The page call points at args and the
    // result callback at answered, both on this frame, so the lambda must not return before the
    // answer has come; get() sees to that.
    auto call = [&](std::string command, surfaces::Json args) {
        std::promise<surfaces::CommandResult> answered;
        auto answer = answered.get_future();
        dispatcher.run_task(surfaces::PageCall{"main", "orvane://index.html", command, &args},
                            [&answered](surfaces::CommandResult result) { answered.set_value(std::move(result)); });
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return answer.get();
    };

    // A spelling with capitals and a space, and an id with blanks around it, must still find the
    // session bound as claude-code.
    auto target = call("resolve_session_location_target", {{"provider", "Claude Code"}, {"sessionId", " s-1 "}});
    ASSERT_TRUE(target) << target.error().dump();
    EXPECT_EQ((*target)["backend"]["paneId"], "%0");
    // For a provider without session locations the command succeeds with null; it is not an error.
    auto none = call("resolve_session_location_target", {{"provider", "openclaw"}, {"sessionId", "s-1"}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());

    auto activated = call("activate_session_location", {{"provider", "claude"}, {"sessionId", "s-1"}});
    ASSERT_TRUE(activated);
    EXPECT_EQ(*activated,
              (surfaces::Json{{"status", "activated"}, {"method", "terminal_api"}, {"integrationId", "tmux"}}));

    // The text begins like an option and holds a shell operator, quotes and an emoji. The pane has
    // to show exactly these characters, so neither tmux nor a shell may interpret them; the
    // newline at the end comes from the reply being submitted.
    auto replied =
        call("send_agent_session_reply",
             {{"request", {{"provider", "claude"}, {"sessionId", "s-1"}, {"text", "--help && echo 'ok' 😀"}}}});
    ASSERT_TRUE(replied) << replied.error().dump();
    ASSERT_TRUE(testing_support::eventually([&] { return server_->out() == "--help && echo 'ok' 😀\n"; },
                                            std::chrono::seconds(10)))
        << server_->out();
    // The request may also be an array in the order provider, session id, text. With two elements
    // it fails while the arguments are read, whereas an unknown session fails later with the
    // reply's own message.
    auto as_array = call("send_agent_session_reply", {{"request", {"claude", "s-1", "second"}}});
    ASSERT_TRUE(as_array);
    auto refused = call("send_agent_session_reply", {{"request", {"claude", "s-1"}}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().get<std::string>().find("invalid args `request`"), std::string::npos);
    auto unknown = call("send_agent_session_reply", {{"request", {"claude", "nobody", "x"}}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Agent reply route is no longer available");
    EXPECT_TRUE(
        testing_support::eventually([&] { return server_->out().ends_with("second\n"); }, std::chrono::seconds(10)));
}

// Sleeping moves the time on by the same amount, so a wait with a deadline runs to its end without
// real delay.
class NoWaitClock final : public desktop::FocusClock {
public:
    std::chrono::steady_clock::time_point now() override { return at_; }
    void sleep_for(std::chrono::milliseconds d) override { at_ += d; }

private:
    std::chrono::steady_clock::time_point at_{};
};

TEST_F(SessionsComposed, ADeliveryOnATmuxSessionRouteTypesIntoThePane) {
    auto terminals = make_delivery_terminal_targets(locations_);
    platform::fakes::FakeAppLauncher launcher;
    NoWaitClock clock;
    delivery::SessionRoutes routes(*terminals, launcher, clock);
    delivery::DirectSessionRoute direct;
    direct.provider_id = "claude-code";
    direct.session_id = "s-1";
    direct.surface_id = "tmux";
    direct.adapter = delivery::DirectAdapter::Tmux;
    auto taken = routes.take_session_route(delivery::SessionDeliveryRoute{direct});
    ASSERT_TRUE(taken) << taken.error();
    const auto& target = std::get<delivery::route_exit::DirectTarget>(*taken).target;
    EXPECT_EQ(target.tmux_socket, server_->socket().string());
    // The semicolon has to arrive as a character, not end the tmux command it is sent with.
    ASSERT_TRUE(routes.inject_text_into_terminal_target(target, "dictated; text"));
    ASSERT_TRUE(
        testing_support::eventually([&] { return server_->out() == "dictated; text\n"; }, std::chrono::seconds(10)))
        << server_->out();
    EXPECT_EQ(terminals->hash_terminal_key_pair("wezterm", "pane=1;socket="),
              orvane::hash_terminal_key_pair("wezterm", "pane=1;socket="));
}

// GIO reads the data directories once per process (each test runs in its own): the handler lives
// in a throw-away data home made before the first launch. Only a terminal's link of its own scheme
// reaches a handler; links that are empty, paths or file: links never make a route.
TEST(SessionDeepLinks, OnlyALinkOfTheIntegrationsSchemeReachesItsHandler) {
    const fs::path home = make_temp_dir("orvane-session-link");
    fs::create_directories(home / "applications");
    fs::create_directories(home / "config");
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    const fs::path received = home / "received";
    // The handler appends its first argument as a line, so the file shows which links arrived and
    // in what order.
    write_script(home / "handler.sh", "printf '%s\\n' \"$1\" >> '" + received.string() + "'\n");
    {
        // The braces close both streams, which writes the entry and the associations to disk
        // before the launcher is made.
        std::ofstream entry(home / "applications" / "orvane-links-test.desktop");
        entry << "[Desktop Entry]\nType=Application\nName=Links test\n"
                 "MimeType=x-scheme-handler/cmux;x-scheme-handler/file;x-scheme-handler/evil;\nExec="
              << (home / "handler.sh").string() << " %u\n";
        std::ofstream associations(home / "config" / "mimeapps.list");
        associations
            << "[Default Applications]\nx-scheme-handler/cmux=orvane-links-test.desktop\n"
               "x-scheme-handler/file=orvane-links-test.desktop\nx-scheme-handler/evil=orvane-links-test.desktop\n";
    }
    SessionLocationParts parts;
    parts.launcher = platform::make_gio_app_launcher();
    parts.integration_enabled = [](std::string_view) { return false; };
    SessionLocations locations(std::move(parts));
    // The handler is registered for file and evil as well as cmux, so a refused link that slipped
    // through would show up in the file. The refused forms are a file link, an empty one, a path,
    // another scheme than the integration's, and a matching scheme of an integration named "evil".
    TerminalContext refused_only;
    refused_only.process_id = 42;
    refused_only.integrations = {{"cmux", {Cap::deep_link}, "file:///etc/passwd"},
                                 {"cmux", {Cap::deep_link}, ""},
                                 {"cmux", {Cap::deep_link}, "/usr/bin/xterm"},
                                 {"cmux", {Cap::deep_link}, "evil://x"},
                                 {"evil", {Cap::deep_link}, "evil://y"}};
    locations.bind("claude", "plain-id", refused_only);
    EXPECT_EQ(
        write_session_location_activation_result(locations.activate_session_provider_location("claude", "plain-id")),
        R"({"status":"unavailable"})");

    TerminalContext with_link = refused_only;
    // Added after the five refused entries, so those must be passed over, not end the search.
    with_link.integrations.push_back({"cmux", {Cap::deep_link}, "cmux://workspace/w/surface/s"});
    locations.bind("claude", "linked-id", with_link);
    EXPECT_EQ(
        write_session_location_activation_result(locations.activate_session_provider_location("claude", "linked-id")),
        R"({"status":"activated","method":"deep_link","integrationId":"cmux"})");
    ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(received); }, std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a refused link would have come first
    // Exactly one line: neither the first activation nor the five entries before the good link
    // sent anything.
    EXPECT_EQ(read_text(received), "cmux://workspace/w/surface/s\n");
    fs::remove_all(home);
}

}  // namespace
}  // namespace orvane::session_location
