#include "delivery/target_routes.hpp"

#include <gtest/gtest.h>

#include <map>

#include "target_fakes.hpp"
#include "platform/testing/desktop_fakes.hpp"

namespace orvane::delivery {
namespace {

using namespace std::chrono_literals;
using testing::FakeTerminalTargets;
using testing::VirtualClock;

SessionDeliveryRoute direct_route() {
    DirectSessionRoute r;
    r.provider_id = "codex";
    r.session_id = "s1";
    r.generation = "g";
    r.surface_id = "tmux";
    r.adapter = DirectAdapter::Tmux;
    return {r};
}

TerminalTarget tmux_target(std::string pane = "%3") {
    TerminalTarget t;
    t.backend = TerminalBackend::Tmux;
    t.tmux_pane = std::move(pane);
    t.tmux_socket = "/tmp/tmux-1000/agents";
    return t;
}

class SessionRoutesTest : public ::testing::Test {
protected:
    SessionRoutesTest() { terminals_.binding = SessionBinding{quor::core::TerminalContext{}}; }
    VirtualClock clock_;
    FakeTerminalTargets terminals_;
    platform::fakes::FakeAppLauncher launcher_;
    SessionRoutes routes_{terminals_, launcher_, clock_};
};

TEST_F(SessionRoutesTest, DirectTmuxTypesEachTextAsOneLiteralArgumentThenEnter) {
    terminals_.target = std::optional<TerminalTarget>{tmux_target()};
    auto exit = routes_.take_session_route(direct_route());
    ASSERT_TRUE(exit) << exit.error();
    const auto& target = std::get<route_exit::DirectTarget>(*exit).target;
    EXPECT_EQ(terminals_.activated.size(), 1u);
    for (const std::string text :
         {"a; rm -rf ~", "$(reboot)", "-t %0 kill", "'single' \"double\"", "中文输入", "two\nlines"}) {
        SCOPED_TRACE(text);
        terminals_.commands.clear();
        terminals_.sockets.clear();
        ASSERT_TRUE(routes_.inject_text_into_terminal_target(target, text));
        EXPECT_EQ(terminals_.commands,
                  (std::vector<std::vector<std::string>>{{"send-keys", "-t", "%3", "-l", "--", text},
                                                         {"send-keys", "-t", "%3", "Enter"}}));
        EXPECT_EQ(terminals_.sockets, (std::vector<std::optional<std::string>>(2, "/tmp/tmux-1000/agents")));
    }
}

// A terminal presses what a control character means, typed literally or not: a text holding one is
// refused before any key is sent, and an empty text sends no Enter alone.
TEST_F(SessionRoutesTest, ControlCharactersAndEmptyTextsAreNeverSentToTheTerminal) {
    terminals_.target = std::optional<TerminalTarget>{tmux_target()};
    auto exit = routes_.take_session_route(direct_route());
    ASSERT_TRUE(exit) << exit.error();
    const auto& target = std::get<route_exit::DirectTarget>(*exit).target;
    for (const std::string text : {"first half\x03second half", "\x04", "\x1b:q!\r", "a\tb", "\x7f",
                                   "\xc2\x9b"
                                   "2J",
                                   ""}) {
        SCOPED_TRACE(text);
        terminals_.commands.clear();
        auto injected = routes_.inject_text_into_terminal_target(target, text);
        ASSERT_FALSE(injected);
        EXPECT_NE(injected.error().message().find(text.empty() ? "no text" : "control character"), std::string::npos)
            << injected.error().message();
        EXPECT_TRUE(terminals_.commands.empty());
    }
}

// tmux ends a command at an argument's final ";" and drops it: such a text is given with that ";"
// escaped, which tmux undoes, so the pane still receives the text as it was.
TEST_F(SessionRoutesTest, ATextEndingInASemicolonIsEscapedForTmux) {
    terminals_.target = std::optional<TerminalTarget>{tmux_target()};
    auto exit = routes_.take_session_route(direct_route());
    ASSERT_TRUE(exit) << exit.error();
    const auto& target = std::get<route_exit::DirectTarget>(*exit).target;
    const std::pair<std::string, std::string> rows[] = {
        {"return x;", "return x\\;"}, {";", "\\;"}, {"a\\;", "a\\\\;"}, {"x;;", "x;\\;"}, {"; y", "; y"}};
    for (const auto& [text, argument] : rows) {
        SCOPED_TRACE(text);
        terminals_.commands.clear();
        ASSERT_TRUE(routes_.inject_text_into_terminal_target(target, text));
        ASSERT_EQ(terminals_.commands.size(), 2u);
        EXPECT_EQ(terminals_.commands[0], (std::vector<std::string>{"send-keys", "-t", "%3", "-l", "--", argument}));
    }
}

TEST_F(SessionRoutesTest, DirectRoutesThatNoLongerHoldFailBeforeAnythingIsActivated) {
    TerminalTarget app_window;
    app_window.backend = TerminalBackend::TerminalApp;
    TerminalTarget cmux;
    cmux.backend = TerminalBackend::Cmux;
    struct Case {
        const char* name;
        std::function<void(FakeTerminalTargets&)> arrange;
        std::string error;
        bool activated;
    };
    const Case cases[] = {
        {"unbound", [](FakeTerminalTargets& t) { t.binding.reset(); }, "Session delivery route is no longer available",
         false},
        {"no context", [](FakeTerminalTargets& t) { t.binding = SessionBinding{}; },
         "Session delivery route lost terminal context", false},
        {"not advertised", [](FakeTerminalTargets& t) { t.entry_flag = false; },
         "Session delivery capability is no longer enabled", false},
        {"surface off", [](FakeTerminalTargets& t) { t.enabled_surfaces.clear(); },
         "Session delivery capability is no longer enabled", false},
        {"resolver error", [](FakeTerminalTargets& t) { t.target = std::unexpected(std::string("tmux server gone")); },
         "tmux server gone", false},
        {"no target", [](FakeTerminalTargets&) {}, "Session delivery target is no longer available", false},
        {"terminal window", [&](FakeTerminalTargets& t) { t.target = std::optional<TerminalTarget>{app_window}; },
         "Session delivery target is no longer direct-capable", false},
        {"cmux", [&](FakeTerminalTargets& t) { t.target = std::optional<TerminalTarget>{cmux}; },
         "Session delivery adapter changed", false},
        {"pane id that is not one",
         [](FakeTerminalTargets& t) { t.target = std::optional<TerminalTarget>{tmux_target("%1;ls")}; },
         "Session delivery target is unreachable: invalid tmux pane id", false},
        {"activation error",
         [](FakeTerminalTargets& t) {
             t.target = std::optional<TerminalTarget>{tmux_target()};
             t.activation_error = "no such pane";
         },
         "Session delivery target is unreachable: no such pane", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTerminalTargets terminals;
        terminals.binding = SessionBinding{quor::core::TerminalContext{}};
        c.arrange(terminals);
        SessionRoutes routes(terminals, launcher_, clock_);
        auto exit = routes.take_session_route(direct_route());
        ASSERT_FALSE(exit);
        EXPECT_EQ(exit.error(), c.error);
        EXPECT_EQ(!terminals.activated.empty(), c.activated);
    }
    // A cmux route passes its checks here and fails at activation.
    FakeTerminalTargets terminals;
    terminals.binding = SessionBinding{quor::core::TerminalContext{}};
    terminals.target = std::optional<TerminalTarget>{cmux};
    auto route = direct_route();
    std::get<DirectSessionRoute>(route.route).adapter = DirectAdapter::Cmux;
    SessionRoutes routes(terminals, launcher_, clock_);
    EXPECT_EQ(routes.take_session_route(route).error(),
              "Session delivery target is unreachable: CMUX is only available on macOS.");
}

FocusedAppIdentity app(std::string exe) {
    FocusedAppIdentity id;
    id.executable_path = "/opt/bin/" + exe;
    id.platform_identity = exe;
    id.process_id = 7;
    return id;
}

SessionDeliveryRoute provider_route() {
    ProviderAppSessionRoute r;
    r.provider_id = "codex";
    r.session_id = "s1";
    r.expected_client_id = "codex_desktop";
    r.provider_app = ProviderDesktopApp{"codex_desktop", {}, {"chatgpt.exe"}};
    return {r};
}

TEST_F(SessionRoutesTest, TheProviderAppMustStayInFrontFor250msWithinOneAndAHalfSeconds) {
    terminals_.record = SessionNavigation{"codex_desktop", "codex://threads/s1"};
    const struct {
        const char* name;
        std::vector<Result<FocusedAppIdentity>> frontmost;
        bool ready;
        std::chrono::milliseconds elapsed;
    } cases[] = {
        {"in front at once", {app("chatgpt.exe")}, true, 300ms},
        {"leaves and returns", {app("chatgpt.exe"), app("chatgpt.exe"), app("gedit"), app("chatgpt.exe")}, true, 600ms},
        {"too late",
         {app("gedit"), app("gedit"), app("gedit"), app("gedit"), app("gedit"), app("gedit"), app("gedit"),
          app("gedit"), app("gedit"), app("gedit"), app("gedit"), app("gedit"), app("gedit"), app("chatgpt.exe")},
         false,
         1500ms},
        {"probe fails", {fail("no X11 display")}, false, 1500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        terminals_.frontmost = c.frontmost;
        terminals_.polls = 0;
        SessionRoutes routes(terminals_, launcher_, clock);
        const auto start = clock.since_start();
        auto exit = routes.take_session_route(provider_route());
        EXPECT_EQ(exit.has_value(), c.ready);
        if (!c.ready) {
            EXPECT_EQ(exit.error(), "Session provider app changed or is unavailable");
        }
        EXPECT_EQ(clock.since_start() - start, c.elapsed);
    }
    EXPECT_EQ(launcher_.opened.back(), "codex://threads/s1");
}

TEST_F(SessionRoutesTest, ProviderAndTerminalLinksOpenOnlyWhenTheyStillBelongToTheirClient) {
    terminals_.record = SessionNavigation{"claude_desktop_code", "claude://code/s1"};
    EXPECT_EQ(routes_.take_session_route(provider_route()).error(), "Session app navigation identity changed");
    terminals_.record.reset();
    EXPECT_EQ(routes_.take_session_route(provider_route()).error(), "Session app navigation is no longer available");
    // A link the client's schemes do not cover is never handed to the system.
    terminals_.record = SessionNavigation{"codex_desktop", "file:///etc/passwd"};
    EXPECT_EQ(routes_.take_session_route(provider_route()).error(), "Session app navigation failed");
    EXPECT_TRUE(launcher_.opened.empty());

    TerminalSessionRoute t;
    t.provider_id = "codex";
    t.session_id = "s1";
    t.surface_id = "ghostty";
    terminals_.deep_link_route = SessionDeepLinkRoute{"ghostty", "ghostty://session/1"};
    EXPECT_EQ(routes_.take_session_route({t}).error(), "Session terminal navigation failed");
    terminals_.deep_link_route = SessionDeepLinkRoute{"wezterm", "x"};
    EXPECT_EQ(routes_.take_session_route({t}).error(), "Session terminal navigation identity changed");
}

TEST_F(SessionRoutesTest, WezTermPanesAreRevalidatedThenActivatedWithTheirWindow) {
    TerminalSessionRoute t;
    t.provider_id = "codex";
    t.session_id = "s1";
    t.surface_id = "wezterm";
    t.carrier.executable_names = {"wezterm-gui"};
    t.stability = FocusedTargetStability::Stable;
    t.wezterm_identity = WezTermIdentity{"12", std::nullopt};
    t.generation = "wezterm|pane=12;socket=";
    quor::core::TerminalContext context;
    context.wezterm_pane_id = "12";
    terminals_.binding = SessionBinding{context};
    terminals_.focused = {app("wezterm-gui")};
    auto exit = routes_.take_session_route({t});
    ASSERT_TRUE(exit) << exit.error();
    EXPECT_EQ(std::get<route_exit::TerminalInputReady>(*exit).stability, FocusedTargetStability::Stable);
    EXPECT_EQ(terminals_.wezterm_activations,
              (std::vector<std::pair<std::string, std::optional<std::string>>>{{"12", std::nullopt}}));
    EXPECT_TRUE(terminals_.commands.empty());

    // An activation that fails in itself is a failed activation, not a lost delivery.
    terminals_.wezterm_throws = "window manager lost";
    EXPECT_EQ(routes_.take_session_route({t}).error(),
              "Session WezTerm activation failed: join WezTerm activation: window manager lost");
    terminals_.wezterm_throws.reset();

    const struct {
        const char* name;
        std::optional<std::string> pane;
        std::optional<std::string> socket;
        std::string surface;
        std::string error;
    } cases[] = {
        {"blank pane", "   ", std::nullopt, "wezterm", "Session WezTerm activation is no longer available"},
        {"socket appeared", "12", "/run/wez", "wezterm", "Session WezTerm identity changed"},
        {"other pane", "13", std::nullopt, "wezterm", "Session WezTerm identity changed"},
        {"surface case", "12", std::nullopt, "WezTerm", "Session delivery capability is no longer enabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto route = t;
        route.surface_id = c.surface;
        quor::core::TerminalContext ctx;
        ctx.wezterm_pane_id = c.pane;
        ctx.wezterm_unix_socket = c.socket;
        terminals_.binding = SessionBinding{ctx};
        EXPECT_EQ(routes_.take_session_route({route}).error(), c.error);
    }
    EXPECT_EQ(describe_wezterm_route_invalidation("wezterm", true, true, WezTermIdentity{"1", {}},
                                                  WezTermIdentity{"1", {}}, "a", "b"),
              "Session WezTerm route generation changed");
    EXPECT_FALSE(is_valid_wezterm_pane_id("1 --help"));
    EXPECT_FALSE(is_valid_tmux_pane_id("%"));
    EXPECT_TRUE(is_valid_tmux_pane_id("%42"));
}

TEST_F(SessionRoutesTest, ITermSessionsCannotBeActivatedOnThisDesktop) {
    TerminalSessionRoute t;
    t.provider_id = "codex";
    t.session_id = "s1";
    t.surface_id = "iterm2";
    t.iterm2_identity = "w0t0p0:ABC";
    terminals_.binding.reset();
    EXPECT_EQ(routes_.take_session_route({t}).error(), "Session iTerm2 route is no longer available");
    terminals_.binding = SessionBinding{quor::core::TerminalContext{}};
    EXPECT_EQ(routes_.take_session_route({t}).error(), "Session iTerm2 activation is no longer available");
    terminals_.iterm2_entry = "w0t0p0:abc";
    EXPECT_TRUE(routes_.take_session_route({t}).error().starts_with("Session iTerm2 activation failed: "));
}

}  // namespace
}  // namespace orvane::delivery
