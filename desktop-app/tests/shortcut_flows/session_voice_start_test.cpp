// A voice start aimed at a coding agent's session, over the program's session locations and their
// terminal drivers: a session in a pane of a private tmux server is brought forward and ends ready,
// and the text then delivered along its route lands in that pane; on a private X display (Xvfb
// and openbox) the xterm the pane's tmux client runs in comes to the front over another
// application, found by its program or through the tmux clients of the pane's session; the other
// outcomes follow the session's record, the integration switches and whether the start is still
// current.

#include "shortcut_flows/session_voice_start.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "../session_location/terminal_test_support.hpp"
#include "delivery/target_routes.hpp"
#include "orvane_desktop/app_focus.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/testing/log_capture.hpp"
#include "x11_fixture.hpp"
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

// A real tmux client in a real xterm, another application in front: the pane's start brings the
// terminal carrying the pane to the front and ends ready. A context naming the terminal program has
// its window found by program; a context naming tmux (as the hook sends it from inside a pane) or
// no terminal has the window found from the pane session's tmux clients, the most recently active
// first, by their processes' ancestry. A terminal without a window, a task that fails, or no client
// attached end navigated only with the visibility warning, and the other application stays in
// front; a context naming no terminal at all then still ends ready.
class SessionVoiceCarrierOnX11 : public desktop::testing::X11Session {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_display());
        dir_ = session_location::testing::make_temp_dir("orvane-session-carrier");
        ::setenv("TMUX_TMPDIR", dir_.c_str(), 1);
        tmux_ = std::make_unique<PrivateTmux>(dir_, "agent");
        ASSERT_TRUE(tmux_->ready());
        windows_ = platform::make_x11_desktop_windows(display_);
        primitives_ = std::make_unique<desktop::DesktopPrimitives>(*windows_, launcher_);
    }
    void TearDown() override {
        runtime_.stop();
        primitives_.reset();
        windows_.reset();
        X11Session::TearDown();
        tmux_.reset();
        std::filesystem::remove_all(dir_);
    }

    std::uint64_t active() {
        auto window = windows_->active_window();
        return window && *window ? **window : 0;
    }
    void bring_forward(std::uint64_t window) {
        run("xdotool", {"windowactivate", std::to_string(window)});
        ASSERT_TRUE(eventually([&] { return active() == window; })) << "window " << window << " not in front";
    }
    // An xterm titled `title` whose tmux client is attached to the pane's session.
    std::uint64_t start_client_terminal(const std::string& title) {
        const std::size_t before = clients();
        const std::uint64_t window = start_terminal(
            "xterm", title,
            {"-e", "env", "-u", "TMUX", "/usr/bin/tmux", "-S", tmux_->socket().string(), "attach", "-t", "agent"});
        EXPECT_TRUE(eventually([&] { return clients() > before; })) << "tmux client not attached";
        return window;
    }
    std::size_t clients() {
        const std::string listed = tmux_->run({"list-clients"});
        return static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n'));
    }

    // The start of the session bound to the pane, its context naming `program` as its terminal
    // (none when empty); with `throwing`, both window activation tasks fail.
    SessionVoiceStartOutcome start(std::string program, bool throwing) {
        TerminalContext context;
        context.tmux_socket_path = tmux_->socket().string();
        context.tmux_pane = "%0";
        context.is_tmux = true;
        if (!program.empty()) context.terminal_program = std::move(program);
        context.integrations = {{"tmux", {Cap::api_integration}, std::nullopt}};
        session_location::SessionLocationParts parts;
        parts.launcher = std::make_shared<platform::fakes::FakeAppLauncher>();
        parts.integration_enabled = [](std::string_view id) { return id == "tmux"; };
        auto locations = std::make_shared<session_location::SessionLocations>(std::move(parts));
        locations->bind("claude-code", "claude:s-1", context);
        auto terminals = session_location::make_delivery_terminal_targets(locations);
        CarrierActivation activate = carrier_activation_on_blocking_pool(
            runtime_,
            [this](const desktop::DesktopAppIdentity& carrier) { return primitives_->activate_desktop_app(carrier); });
        PaneCarrierActivation activate_pane =
            pane_carrier_activation_on_blocking_pool(runtime_, [this, terminals](const delivery::TerminalTarget& pane) {
                return activate_pane_client_window(*terminals, pane, *platform::system_process_facts(), *primitives_);
            });
        if (throwing) {
            activate = carrier_activation_on_blocking_pool(
                runtime_, [](const desktop::DesktopAppIdentity&) -> desktop::FocusResult<std::string> {
                    throw std::runtime_error("window manager lost");
                });
            activate_pane = pane_carrier_activation_on_blocking_pool(
                runtime_, [](const delivery::TerminalTarget&) -> std::optional<std::string> {
                    throw std::runtime_error("window manager lost");
                });
        }
        SessionVoiceStart voice({terminals, std::make_shared<ScriptedNavigation>(), nullptr, nullptr,
                                 std::move(activate), std::move(activate_pane)});
        SessionVoiceStartRequest request{"Claude Code", " s-1 ", "configured:a", "configured"};
        auto body = [&]() -> asio::awaitable<SessionVoiceStartOutcome> {
            co_return co_await voice.start_voice_into_agent_session([] { return true; }, request);
        };
        return asio::co_spawn(runtime_.executor(), body(), asio::use_future).get();
    }

    struct Case {
        const char* name;
        std::string program;
        bool throwing;               // the activation tasks fail, were they asked
        std::string error;           // empty: ready
        std::uint64_t front;         // the window in front afterwards
        const char* shot = nullptr;  // the screen afterwards, saved under ORVANE_TEST_SHOTS
    };
    void expect_outcomes(const std::vector<Case>& cases, std::uint64_t other) {
        const std::string warning =
            "[SessionVoice] carrier visibility failed provider=claude-code session_id=s-1 error=";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_NO_FATAL_FAILURE(bring_forward(other));
            testing_support::LogCapture logs(log::Level::info);
            const auto outcome = start(c.program, c.throwing);
            std::vector<std::string> warnings;
            for (const auto& [level, message] : logs.lines()) {
                if (level == log::Level::warn) warnings.push_back(message);
            }
            if (!c.error.empty()) {
                const auto* navigated = std::get_if<session_voice::NavigatedOnly>(&outcome);
                ASSERT_TRUE(navigated) << outcome.index();
                EXPECT_EQ(navigated->method, SessionVoiceMethod::Tmux);
                EXPECT_EQ(warnings, std::vector<std::string>{warning + c.error});
            } else {
                const auto* ready = std::get_if<session_voice::Ready>(&outcome);
                ASSERT_TRUE(ready) << outcome.index();
                EXPECT_EQ(ready->route.method, SessionVoiceMethod::Tmux);
                EXPECT_FALSE(ready->route.focused_app);
                EXPECT_EQ(warnings, std::vector<std::string>{});
            }
            if (c.front == other) {
                EXPECT_EQ(active(), other) << "nothing came forward";
            } else {
                EXPECT_TRUE(eventually([&] { return active() == c.front; })) << "the carrier is not in front";
            }
            if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots && c.shot) {
                std::this_thread::sleep_for(500ms);  // the window manager repaints the frames
                (void)run("import", {"-window", "root", (std::filesystem::path(shots) / c.shot).string()});
            }
        }
    }

    std::filesystem::path dir_;
    std::unique_ptr<PrivateTmux> tmux_;
    platform::fakes::FakeAppLauncher launcher_;
    std::unique_ptr<platform::DesktopWindows> windows_;
    std::unique_ptr<desktop::DesktopPrimitives> primitives_;
    Runtime runtime_{Runtime::Options{.workers = 1, .blocking_threads = 1}};
};

TEST_F(SessionVoiceCarrierOnX11, TheTerminalCarryingThePaneComesToTheFront) {
    const std::uint64_t carrier = start_client_terminal("carrier");
    const auto other_program = dir_ / "otherterm";
    std::filesystem::copy_file("/usr/bin/xterm", other_program);
    const std::uint64_t other = start_terminal(other_program.string(), "other");
    ASSERT_NE(carrier, 0u);
    ASSERT_NE(other, 0u);

    const std::string join = "join carrier activation: window manager lost";
    ASSERT_NO_FATAL_FAILURE(expect_outcomes(
        {
            {"a terminal without a window", "gnome-terminal", false, "No activatable window for gnome-terminal", other},
            {"an activation task that fails", "xterm", true, join, other},
            {"the xterm the tmux client runs in, named with blanks around it", " xterm ", false, "", carrier},
            // What the hook sends from inside the pane: the multiplexer, not the terminal.
            {"tmux named: the terminal of the pane's client", "tmux", false, "", carrier,
             "carrier-after-tmux-start.png"},
            {"tmux named, the client's activation task fails", "tmux", true, join, other},
            {"no terminal named: the terminal of the pane's client", "", false, "", carrier},
        },
        other));

    // A second client, attached later, is the most recently active one: its terminal is the one.
    std::this_thread::sleep_for(1100ms);  // tmux counts activity in whole seconds
    const std::uint64_t later = start_client_terminal("later");
    ASSERT_NE(later, 0u);
    ASSERT_NO_FATAL_FAILURE(expect_outcomes({{"two clients, the later one wins", "tmux", false, "", later}}, other));

    // No client attached to the pane's session: nothing to bring forward.
    tmux_->run({"detach-client", "-s", "agent"});
    ASSERT_TRUE(eventually([&] { return clients() == 0; }));
    ASSERT_NO_FATAL_FAILURE(expect_outcomes(
        {
            {"tmux named, no client attached", "tmux", false, "No tmux client is attached to the session of pane %0",
             other},
            {"no terminal named, no client attached", "", false, "", other},
        },
        other));
}

// A session in a WezTerm pane, another application in front. WezTerm's command-line program is a
// stand-in on PATH that records its arguments and socket; its window is an xterm under WezTerm's
// process name. The voice start and then a delivery along the pane's route each activate the pane
// on the session's socket and bring the WezTerm window to the front; a window activation that
// fails in itself is a failed activation on both roads, the other application staying in front.
TEST_F(SessionVoiceCarrierOnX11, TheWezTermPanesWindowComesToTheFrontOnTheStartAndTheDelivery) {
    const auto gui = dir_ / "wezterm-gui";
    std::filesystem::copy_file("/usr/bin/xterm", gui);
    // The two windows overlap, so the one in front hides part of the other.
    const std::uint64_t wez = start_terminal(gui.string(), "wez-window", {"-geometry", "60x10+150+120"});
    const auto other_program = dir_ / "otherterm";
    std::filesystem::copy_file("/usr/bin/xterm", other_program);
    const std::uint64_t other = start_terminal(other_program.string(), "other", {"-geometry", "60x10+250+190"});
    ASSERT_NE(wez, 0u);
    ASSERT_NE(other, 0u);

    const auto bin = dir_ / "bin";
    std::filesystem::create_directories(bin);
    const auto record = dir_ / "argv.txt";
    session_location::testing::write_script(
        bin / "wezterm", "printf '%s|' \"$@\" >> '" + record.string() +
                             "'\necho \"socket=${WEZTERM_UNIX_SOCKET-unset}\" >> '" + record.string() + "'\n");
    const auto socket = dir_ / "wez.sock";
    session_location::testing::make_unix_socket(socket);
    const std::string activation = "cli|--no-auto-start|activate-pane|--pane-id|7|socket=" + socket.string() + "\n";

    TerminalContext context;
    context.wezterm_pane_id = " 7 ";
    context.wezterm_unix_socket = socket.string();
    context.integrations = {{"wezterm", {Cap::api_integration}, std::nullopt}};
    desktop::AppFocus focus(*primitives_, desktop::steady_focus_clock());
    std::atomic<bool> window_manager_lost = false;
    session_location::SessionLocationParts parts;
    parts.machine = session_location::testing::machine_with_path(
        bin, std::make_shared<session_location::testing::ShadedFileFacts>());
    parts.launcher = std::make_shared<platform::fakes::FakeAppLauncher>();
    parts.integration_enabled = [](std::string_view id) { return id == "wezterm"; };
    parts.bring_wezterm_forward = [&]() -> session_location::StepError {
        if (window_manager_lost) throw std::runtime_error("window manager lost");
        auto activated = focus.activate_desktop_app_checked(session_location::wezterm_app_identity());
        if (!activated) return activated.error().message();
        return std::nullopt;
    };
    auto locations = std::make_shared<session_location::SessionLocations>(std::move(parts));
    locations->bind("claude-code", "claude:s-1", context);
    auto terminals = session_location::make_delivery_terminal_targets(locations);
    SessionVoiceStart voice({.terminals = terminals,
                             .navigation = std::make_shared<ScriptedNavigation>(),
                             .activate_wezterm_pane = wezterm_pane_activation_on_blocking_pool(runtime_, terminals)});
    auto start = [&] {
        SessionVoiceStartRequest request{"Claude Code", " s-1 ", "configured:a", "configured"};
        auto body = [&]() -> asio::awaitable<SessionVoiceStartOutcome> {
            co_return co_await voice.start_voice_into_agent_session([] { return true; }, request);
        };
        return asio::co_spawn(runtime_.executor(), body(), asio::use_future).get();
    };
    // The pane's route as the start records it where the terminal can prove its input ready.
    delivery::TerminalSessionRoute route;
    route.provider_id = "claude-code";
    route.session_id = "s-1";
    route.surface_id = "wezterm";
    route.wezterm_identity = delivery::WezTermIdentity{"7", socket.string()};
    route.generation = terminals->hash_terminal_key_pair("wezterm", format_wezterm_identity(*route.wezterm_identity));
    route.carrier = *delivery::ProcessNameMatcher::for_terminal_context(context);
    NoWaitFocusClock clock;
    delivery::SessionRoutes routes(*terminals, launcher_, clock);

    // The voice start: the pane is activated and its window is in front; no terminal input probe
    // here, so the start ends navigated only.
    ASSERT_NO_FATAL_FAILURE(bring_forward(other));
    const auto outcome = start();
    const auto* navigated = std::get_if<session_voice::NavigatedOnly>(&outcome);
    ASSERT_TRUE(navigated) << outcome.index();
    EXPECT_EQ(navigated->method, SessionVoiceMethod::WezTerm);
    EXPECT_EQ(session_location::testing::read_text(record), activation);
    EXPECT_TRUE(eventually([&] { return active() == wez; })) << "the WezTerm window is not in front";
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
        std::this_thread::sleep_for(500ms);  // the window manager repaints the frames
        (void)run("import", {"-window", "root", (std::filesystem::path(shots) / "wez-front.png").string()});
    }

    // The delivery along the pane's route: activated and in front again before its readiness wait,
    // which on this desktop cannot see the terminal's input.
    ASSERT_NO_FATAL_FAILURE(bring_forward(other));
    auto taken = routes.take_session_route({route});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "Session terminal focused input changed or is unavailable");
    EXPECT_EQ(session_location::testing::read_text(record), activation + activation);
    EXPECT_TRUE(eventually([&] { return active() == wez; })) << "the WezTerm window is not in front";

    // The window's activation fails in itself: each road keeps its own answer.
    ASSERT_NO_FATAL_FAILURE(bring_forward(other));
    window_manager_lost = true;
    testing_support::LogCapture logs(log::Level::info);
    EXPECT_TRUE(std::holds_alternative<session_voice::Unavailable>(start()));
    std::vector<std::string> warnings;
    for (const auto& [level, message] : logs.lines()) {
        if (level == log::Level::warn) warnings.push_back(message);
    }
    EXPECT_EQ(warnings, std::vector<std::string>{"[SessionVoice] exact WezTerm activation failed provider=claude-code "
                                                 "session_id=s-1 error=join WezTerm activation: window manager lost"});
    taken = routes.take_session_route({route});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "Session WezTerm activation failed: join WezTerm activation: window manager lost");
    EXPECT_EQ(active(), other);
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
    Result<std::vector<delivery::TmuxClient>> tmux_pane_clients(const delivery::TerminalTarget&) override {
        return std::vector<delivery::TmuxClient>{};
    }
    Result<void> activate_wezterm_pane(const std::string&, const std::optional<std::string>&) override { return {}; }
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
