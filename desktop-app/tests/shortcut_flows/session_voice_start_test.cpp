// A voice start aimed at a coding agent's session, over the program's session locations and their
// terminal drivers: a session in a pane of a private tmux server is brought forward and ends ready,
// and the text then delivered along its route lands in that pane; the other outcomes follow the
// session's record, the integration switches and whether the start is still current.

#include "shortcut_flows/session_voice_start.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "../session_location/terminal_test_support.hpp"
#include "delivery/target_routes.hpp"
#include "platform/testing/desktop_fakes.hpp"
#include "session_location/delivery_terminals.hpp"
#include "session_location/session_locations.hpp"

namespace orvane::shortcut_flows {
namespace {

using namespace std::chrono_literals;
using quor::core::TerminalContext;
using session_location::testing::PrivateTmux;
using Cap = quor::core::TerminalIntegrationCapability;

class NoWaitFocusClock final : public desktop::FocusClock {
public:
    std::chrono::steady_clock::time_point now() override { return at_; }
    void sleep_for(std::chrono::milliseconds d) override { at_ += d; }

private:
    std::chrono::steady_clock::time_point at_{};
};

// The session's own location, as a test scripts it.
class ScriptedNavigation final : public AgentSessionActivation {
public:
    Report report;
    int calls = 0;
    asio::awaitable<Report> activate_session(std::string, std::string) override {
        ++calls;
        co_return report;
    }
};

class SessionVoiceIntoTerminals : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = session_location::testing::make_temp_dir("orvane-session-voice");
        ::setenv("TMUX_TMPDIR", dir_.c_str(), 1);
        tmux_ = std::make_unique<PrivateTmux>(dir_, "agent");
        ASSERT_TRUE(tmux_->ready());
    }
    void TearDown() override {
        tmux_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The session locations with the integrations `enabled`, one session bound to `context`.
    void locations(std::set<std::string> enabled, std::optional<TerminalContext> context) {
        session_location::SessionLocationParts parts;
        parts.launcher = std::make_shared<platform::fakes::FakeAppLauncher>();
        parts.integration_enabled = [enabled](std::string_view id) { return enabled.contains(std::string(id)); };
        locations_ = std::make_shared<session_location::SessionLocations>(std::move(parts));
        if (context) locations_->bind("claude-code", "claude:s-1", *context);
        terminals_ = session_location::make_delivery_terminal_targets(locations_);
    }
    TerminalContext tmux_context() const {
        TerminalContext context;
        context.tmux_socket_path = tmux_->socket().string();
        context.tmux_pane = "%0";
        context.is_tmux = true;
        context.integrations = {{"tmux", {Cap::api_integration}, std::nullopt}};
        return context;
    }
    SessionVoiceStartOutcome start(
        std::string provider, std::function<bool()> current = [] { return true; }) {
        SessionVoiceStart voice({terminals_, navigation_});
        asio::io_context io;
        SessionVoiceStartRequest request{provider, " s-1 ", "configured:a", "configured"};
        auto body = [&]() -> asio::awaitable<SessionVoiceStartOutcome> {
            co_return co_await voice.start_voice_into_agent_session(current, request);
        };
        auto done = asio::co_spawn(io, body(), asio::use_future);
        io.run();
        return done.get();
    }

    std::filesystem::path dir_;
    std::unique_ptr<PrivateTmux> tmux_;
    std::shared_ptr<session_location::SessionLocations> locations_;
    std::shared_ptr<delivery::TerminalTargets> terminals_;
    std::shared_ptr<ScriptedNavigation> navigation_ = std::make_shared<ScriptedNavigation>();
};

TEST_F(SessionVoiceIntoTerminals, ASessionInATmuxPaneEndsReadyAndTheTextLandsInThePane) {
    locations({"tmux"}, tmux_context());
    const auto outcome = start("Claude Code");
    const auto* ready = std::get_if<session_voice::Ready>(&outcome);
    ASSERT_TRUE(ready) << outcome.index();
    EXPECT_EQ(ready->route.method, SessionVoiceMethod::Tmux);
    EXPECT_EQ(ready->route.provider, "claude-code");
    EXPECT_EQ(ready->route.session_id, "s-1");
    EXPECT_EQ(ready->route.integration_id, "tmux");
    EXPECT_EQ(ready->route.origin_key, "configured:a");
    ASSERT_TRUE(ready->route.terminal_target);
    EXPECT_EQ(ready->route.generation, terminals_->hash_terminal_key_pair("tmux", *ready->route.terminal_target));
    EXPECT_EQ(navigation_->calls, 0);

    // The delivery takes the text along the route the start found.
    platform::fakes::FakeAppLauncher launcher;
    NoWaitFocusClock clock;
    delivery::SessionRoutes routes(*terminals_, launcher, clock);
    auto taken = routes.take_session_route(ready->route.delivery_route);
    ASSERT_TRUE(taken) << taken.error();
    const auto& target = std::get<delivery::route_exit::DirectTarget>(*taken).target;
    ASSERT_TRUE(routes.inject_text_into_terminal_target(target, "spoken into the pane"));
    EXPECT_TRUE(testing_support::eventually([&] { return tmux_->out() == "spoken into the pane\n"; }, 10s))
        << tmux_->out();
}

TEST_F(SessionVoiceIntoTerminals, EachOtherOutcomeFollowsTheRecordTheSwitchesAndTheStart) {
    TerminalContext wezterm;
    wezterm.wezterm_pane_id = "3";
    wezterm.integrations = {{"wezterm", {Cap::api_integration}, std::nullopt}};
    using Report = AgentSessionActivation::Report;
    struct Case {
        std::string name;
        std::set<std::string> enabled;
        std::optional<TerminalContext> context;
        std::string provider;
        bool current;
        Report navigation;
        std::string expected;
    };
    const Case cases[] = {
        {"tmux switched off", {}, tmux_context(), "claude", true, {}, "setup tmux tmux"},
        {"a start no longer current", {"tmux"}, tmux_context(), "claude", false, {}, "cancelled"},
        {"an unknown agent", {"tmux"}, tmux_context(), "gemini", true, {}, "unavailable"},
        {"WezTerm switched off", {"tmux"}, wezterm, "claude-code", true, {}, "setup wezterm WezTerm"},
        {"nothing bound, the process's window brought forward",
         {},
         std::nullopt,
         "codex",
         true,
         Report{AgentSessionActivation::Status::Activated, "", false, "process", "", ""},
         "navigated Process"},
        {"nothing bound and nothing found", {}, std::nullopt, "codex", true, {}, "unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        locations(c.enabled, c.context);
        navigation_->report = c.navigation;
        const auto outcome = start(c.provider, [&] { return c.current; });
        std::string seen = "ready";
        if (const auto* s = std::get_if<session_voice::SetupRequired>(&outcome))
            seen = "setup " + s->integration_id + " " + s->display_name;
        if (std::holds_alternative<session_voice::Cancelled>(outcome)) seen = "cancelled";
        if (std::holds_alternative<session_voice::Unavailable>(outcome)) seen = "unavailable";
        if (const auto* n = std::get_if<session_voice::NavigatedOnly>(&outcome))
            seen = "navigated " + std::string(session_voice_method_name(n->method));
        EXPECT_EQ(seen, c.expected);
    }
}

}  // namespace
}  // namespace orvane::shortcut_flows
