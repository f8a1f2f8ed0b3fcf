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
#include "quor_pallo_core/interaction.hpp"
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
        SessionVoiceStartRequest request = configured_source_record(provider, " s-1 ", "a");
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

// The terminals as a test scripts them, for the link steps: a session bound to `context`, its
// terminal deep link and its agent's desktop link, and the applications seen in front, one per
// reading (the last one repeats). The terminal has no input probe, as on this desktop.
class ScriptedLinkTerminals final : public delivery::TerminalTargets {
public:
    std::optional<TerminalContext> context;
    std::optional<delivery::SessionDeepLinkRoute> deep_link;
    std::optional<delivery::SessionNavigation> navigation;
    std::vector<std::optional<std::string>> fronts;  // executable path per reading; none: nothing
    std::size_t front_reads = 0;

    std::optional<delivery::SessionBinding> resolve_session_location_route(const std::string&,
                                                                           const std::string&) override {
        if (!context) return std::nullopt;
        return delivery::SessionBinding{context};
    }
    bool find_terminal_entry_with_flag(const TerminalContext&, const std::string&) override { return false; }
    bool is_agent_surface_enabled(const std::string&) override { return true; }
    std::expected<std::optional<delivery::TerminalTarget>, std::string> resolve_session_terminal_target(
        const std::string&, const std::string&) override {
        return std::optional<delivery::TerminalTarget>{};
    }
    Result<void> activate_terminal_target(const delivery::TerminalTarget&) override { return {}; }
    Result<void> run_tmux(const std::optional<std::string>&, const std::vector<std::string>&) override { return {}; }
    Result<void> run_wezterm_cli(const std::optional<std::string>&, const std::vector<std::string>&) override {
        return {};
    }
    std::optional<delivery::SessionNavigation> find_agent_session_record(const std::string&,
                                                                         const std::string&) override {
        return navigation;
    }
    std::optional<delivery::SessionDeepLinkRoute> first_matching_session_route(const std::string&,
                                                                               const std::string&) override {
        return deep_link;
    }
    std::optional<std::string> find_iterm2_session_entry(const TerminalContext&) override { return std::nullopt; }
    std::string hash_terminal_key_pair(const std::string& first, const std::string& second) override {
        return first + "|" + second;
    }
    Result<delivery::FocusedAppIdentity> probe_terminal_focused_input() override {
        return fail("no focused-input probe on this desktop");
    }
    Result<delivery::FocusedAppIdentity> frontmost_app_excluding_self() override {
        const std::size_t at = std::min(front_reads++, fronts.size() - 1);
        if (fronts.empty() || !fronts[at]) return fail("no window in front");
        delivery::FocusedAppIdentity seen;
        seen.executable_path = *fronts[at];
        return seen;
    }
};

// The link steps: a terminal deep link waits for the terminal's input, which this desktop cannot
// probe; the agent's desktop application is awaited in front until it stayed there 250 ms; every
// wait reads each 100 ms for 1.5 s and gives up at a reading that finds the start overtaken. Links
// open only through the opener, with their owner's schemes; an agent's link the system does not
// open leaves the start to the session's own location.
TEST(SessionVoiceLinkSteps, DeepLinksAndTheAgentsDesktopApplicationAreAwaitedWithinTheirLimits) {
    const std::string codex = std::string(quor::core::kCodexDesktopClientId);
    struct Case {
        std::string name;
        bool terminal_link = false;
        std::optional<std::string> carrier;
        bool desktop_link = false;
        std::string desktop_client;
        std::vector<std::optional<std::string>> fronts;
        std::set<std::string> refused;  // owners whose links are not opened
        int current_reads = 1000;       // the start stays current for this many checks
        std::string expected;
        int expected_sleeps;
    };
    const std::string app = "/opt/codex/ChatGPT.exe";
    const Case cases[] = {
        {"a terminal deep link: the input probe never answers",
         true,
         "WezTerm",
         false,
         "",
         {},
         {},
         1000,
         "navigated TerminalDeepLink",
         15},
        {"a terminal deep link without a carrier to wait for",
         true,
         std::nullopt,
         false,
         "",
         {},
         {},
         1000,
         "navigated TerminalDeepLink",
         0},
        {"a refused terminal link passes to the desktop application",
         true,
         "WezTerm",
         true,
         codex,
         {app},
         {"wezterm"},
         1000,
         "ready ProviderApp",
         3},
        {"the desktop application comes to the front and stays",
         false,
         std::nullopt,
         true,
         codex,
         {std::nullopt, "/usr/bin/xterm", app},
         {},
         1000,
         "ready ProviderApp",
         5},
        {"the desktop application never comes",
         false,
         std::nullopt,
         true,
         codex,
         {"/usr/bin/xterm"},
         {},
         1000,
         "navigated ProviderApp",
         15},
        {"a desktop link the system refuses passes to the session's own location",
         false,
         std::nullopt,
         true,
         codex,
         {app},
         {codex},
         1000,
         "navigated Process",
         0},
        {"an unknown desktop client's link is not opened",
         false,
         std::nullopt,
         true,
         "some_client",
         {app},
         {},
         1000,
         "navigated TerminalDeepLink",
         0},
        {"the start is overtaken during the wait",
         false,
         std::nullopt,
         true,
         codex,
         {"/usr/bin/xterm"},
         {},
         5,
         "cancelled",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminals = std::make_shared<ScriptedLinkTerminals>();
        TerminalContext context;
        context.terminal_program = c.carrier;
        terminals->context = context;
        if (c.terminal_link) terminals->deep_link = delivery::SessionDeepLinkRoute{"wezterm", "wezterm://open/s-1"};
        if (c.desktop_link)
            terminals->navigation = delivery::SessionNavigation{c.desktop_client, "codex://threads/s-1"};
        terminals->fronts = c.fronts.empty() ? std::vector<std::optional<std::string>>{std::nullopt} : c.fronts;
        auto navigation = std::make_shared<ScriptedNavigation>();
        navigation->report = {AgentSessionActivation::Status::Activated, "", false, "process", "", ""};
        std::vector<std::pair<std::string, std::string>> opened;
        int sleeps = 0;
        SessionVoiceStart voice({terminals, navigation,
                                 [&](const std::string& owner, const std::string& link) {
                                     if (c.refused.contains(owner)) return false;
                                     opened.emplace_back(owner, link);
                                     return true;
                                 },
                                 [&](std::chrono::milliseconds d) -> asio::awaitable<void> {
                                     EXPECT_EQ(d, kSessionReadinessPoll);
                                     ++sleeps;
                                     co_return;
                                 }});
        int checks = 0;
        asio::io_context io;
        std::function<bool()> current = [&] { return ++checks <= c.current_reads; };
        SessionVoiceStartRequest request{"codex", "s-1", "continuation:k", "continuation"};
        auto body = [&]() -> asio::awaitable<SessionVoiceStartOutcome> {
            co_return co_await voice.start_voice_into_agent_session(current, request);
        };
        auto done = asio::co_spawn(io, body(), asio::use_future);
        io.run();
        const auto outcome = done.get();
        std::string seen = "other";
        if (const auto* r = std::get_if<session_voice::Ready>(&outcome)) {
            seen = "ready " + std::string(session_voice_method_name(r->route.method));
            EXPECT_EQ(r->route.integration_id, codex);
            EXPECT_EQ(r->route.generation, codex + "|codex://threads/s-1");
            EXPECT_EQ(r->route.origin_key, "continuation:k");
            ASSERT_TRUE(r->route.focused_app);
            EXPECT_EQ(r->route.focused_app->executable_path, app);
            const auto* route = std::get_if<delivery::ProviderAppSessionRoute>(&r->route.delivery_route.route);
            ASSERT_TRUE(route);
            EXPECT_EQ(route->expected_client_id, codex);
            EXPECT_EQ(route->generation, r->route.generation);
        }
        if (std::holds_alternative<session_voice::Cancelled>(outcome)) seen = "cancelled";
        if (std::holds_alternative<session_voice::Unavailable>(outcome)) seen = "unavailable";
        if (const auto* n = std::get_if<session_voice::NavigatedOnly>(&outcome))
            seen = "navigated " + std::string(session_voice_method_name(n->method));
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(sleeps, c.expected_sleeps);
        EXPECT_EQ(navigation->calls, c.expected == "navigated Process" ? 1 : 0) << "only a refused link goes on";
        for (const auto& [owner, link] : opened) {
            EXPECT_TRUE(owner == "wezterm" || owner == codex) << owner << " " << link;
        }
    }
}

// The configured road's record: the provider and session as given, the source "configured:"
// with the action's id right after it, nothing trimmed, and the origin "configured".
TEST(ConfiguredSourceRecord, TheSourceIsConfiguredAndTheActionIdAsItStands) {
    struct Case {
        const char* action_id;
        const char* source;
    };
    const Case cases[] = {{"a", "configured:a"}, {"", "configured:"}, {" polish 1 ", "configured: polish 1 "}};
    for (const Case& c : cases) {
        const SessionVoiceStartRequest record = configured_source_record("Claude Code", " s-1 ", c.action_id);
        EXPECT_EQ(record.provider, "Claude Code");
        EXPECT_EQ(record.session_id, " s-1 ");
        EXPECT_EQ(record.origin_key, c.source);
        EXPECT_EQ(record.origin_scope, "configured");
    }
}

}  // namespace
}  // namespace orvane::shortcut_flows
