/*
 * Follows a session from its key spellings through merging, eviction and route choice to the two
 * uses of a location: activating it and typing a reply into its tmux pane. Bindings fill a map
 * that lookups, activation and replies then read. Replies run against a private tmux server where
 * the real effect matters and against scripted processes where a failure must come on cue. The
 * other half checks the composer probe, which compares the front application's focused input with
 * the expected text, once or repeatedly on a simulated clock, and finally through the real
 * accessibility bus.
 */
#include "session_location/composer_probe.hpp"
#include "session_location/session_locations.hpp"

#include <gtest/gtest.h>

#include "platform/testing/accessible_desktop.hpp"
#include "platform/testing/desktop_fakes.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/focused_input_fakes.hpp"
#include "terminal_test_support.hpp"

namespace orvane::session_location {
namespace {

using namespace testing;
using quor::core::TerminalContext;
using quor::core::TerminalIntegration;
using Cap = quor::core::TerminalIntegrationCapability;

TEST(SessionLocationKeys, VariantsAndPrefixes) {
    using V = std::vector<std::string>;
    // The variants are the keys a lookup may find a session under, the plain one first. A bare id
    // gets the provider's prefix once and then doubled, which also covers an entry stored with the
    // prefix still on its id: "codex:abc", then "codex:codex:abc".
    EXPECT_EQ(session_location_key_variants("codex", "abc"), (V{"codex:abc", "codex:codex:abc"}));
    // Claude Code has two prefixes, so its list also holds "claude" inside the canonical
    // "claude-code" key. The provider spelling is normalised and the blanks around the id are cut
    // first.
    EXPECT_EQ(session_location_key_variants("Claude Code", " abc "),
              (V{"claude-code:abc", "claude-code:claude-code:abc", "claude-code:claude:abc"}));
    EXPECT_EQ(session_location_key_variants("codex", "codex:abc"), (V{"codex:codex:abc", "codex:abc"}));
    // No variants at all: the id carries another provider's prefix, the provider is not supported,
    // or the id is blank.
    EXPECT_EQ(session_location_key_variants("codex", "claude:abc"), V{});
    EXPECT_EQ(session_location_key_variants("openclaw", "abc"), V{});
    EXPECT_EQ(session_location_key_variants("codex", "  "), V{});
    EXPECT_EQ(strip_session_provider_prefix("claude", "claude-code:x"), "x");
    EXPECT_EQ(strip_session_provider_prefix("claude", "codex:x"), std::nullopt);
    EXPECT_EQ(strip_session_provider_prefix("codex", "codex:"), std::nullopt);
    for (const char* spelling :
         {"Codex", " codex ", "claude", "Claude Code", "claude_code", "CLAUDE-CODE", "claudecode"})
        EXPECT_TRUE(normalize_session_provider_id(spelling)) << spelling;
}

// Parts that touch nothing real: a fake spawner without a script, and no launcher unless a test
// gives one. The set of enabled integrations is copied into the lambda, so it lives as long as the
// parts.
SessionLocationParts quiet_parts(std::shared_ptr<platform::AppLauncher> launcher = nullptr,
                                 std::set<std::string> enabled = {}) {
    SessionLocationParts parts;
    auto spawner = std::make_shared<platform::fakes::FakeProcessSpawner>();
    parts.machine.spawner = spawner;
    parts.launcher = std::move(launcher);
    parts.integration_enabled = [enabled](std::string_view id) { return enabled.contains(std::string(id)); };
    return parts;
}

TEST(SessionLocationMerge, TheRulesAsRows) {
    SessionLocations locations(quiet_parts());
    TerminalContext first;
    first.platform = "linux";
    first.tmux_pane = "%1";
    first.is_tmux = true;
    first.parent_process_id = 10;
    first.integrations = {{"tmux", {Cap::api_integration}, std::nullopt}};
    // The id is trimmed before it becomes a key, so " abc " here and "abc" below are one entry and
    // the second binding merges into the first.
    locations.bind("claude", " abc ", first);
    TerminalContext second;
    second.platform = "windows";
    second.parent_process_id = 20;
    second.tty = "/dev/pts/2";
    second.wezterm_unix_socket = "/run/w";
    // Where both contexts have a value the first stays: platform "linux" and parent 10, not
    // "windows" and 20. Where the first has none the second fills it in: tty and the WezTerm
    // socket. The tmux mark survives although the second context does not set it.
    locations.bind("claude", "abc", second);
    auto found = locations.resolve_session_location_route("claude-code", "claude:abc");
    ASSERT_TRUE(std::holds_alternative<RouteBound>(found));
    const auto& merged = std::get<RouteBound>(found).context;
    EXPECT_EQ(merged.platform, "linux");
    EXPECT_EQ(merged.parent_process_id, 10u);
    EXPECT_EQ(merged.tmux_pane, "%1");
    EXPECT_EQ(merged.tty, "/dev/pts/2");
    EXPECT_EQ(merged.wezterm_unix_socket, "/run/w");
    EXPECT_TRUE(merged.is_tmux);
    // The second context's own integrations were detected from it (wezterm), so they replace.
    ASSERT_FALSE(merged.integrations.empty());

    // A session bound without a context is still an entry. It must answer differently from an
    // unknown one, because the reply gives each case its own message.
    locations.bind("codex", "nocontext", std::nullopt);
    EXPECT_TRUE(std::holds_alternative<RouteNoContext>(locations.resolve_session_location_route("codex", "nocontext")));
    EXPECT_TRUE(std::holds_alternative<RouteMissing>(locations.resolve_session_location_route("codex", "other")));
    EXPECT_FALSE(locations.bind("openclaw", "x", first));
    EXPECT_FALSE(locations.bind("codex", "  ", first));

    // Carrying an id to itself must not lose the entry, which the last carry proves by still
    // finding it. Carrying an unknown id creates nothing, so "new" stays missing.
    locations.carry("claude-code", "abc", "abc");
    locations.carry("claude-code", "never", "new");
    EXPECT_TRUE(std::holds_alternative<RouteMissing>(locations.resolve_session_location_route("claude", "new")));
    locations.carry("claude-code", "abc", "adopted");
    EXPECT_TRUE(std::holds_alternative<RouteBound>(locations.resolve_session_location_route("claude", "adopted")));
}

TEST(SessionLocationMerge, TheMapKeepsTheSessionsUsedLast) {
    SessionLocationParts parts = quiet_parts();
    // Room for three, filled by a, b and c, so the fourth binding must push one out and leave the
    // size at 3. A lookup counts as a use, which is why a survives although it was bound first.
    parts.capacity = 3;
    SessionLocations locations(std::move(parts));
    for (const char* id : {"a", "b", "c"}) locations.bind("codex", id, std::nullopt);
    (void)locations.resolve_session_location_route("codex", "a");  // used again: b is now the oldest
    locations.bind("codex", "d", std::nullopt);
    EXPECT_EQ(locations.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<RouteMissing>(locations.resolve_session_location_route("codex", "b")));
    EXPECT_FALSE(std::holds_alternative<RouteMissing>(locations.resolve_session_location_route("codex", "a")));
}

TEST(SessionNavigationRoutes, OrderAndRefusedLinks) {
    SessionLocations locations(quiet_parts());
    TerminalContext context;
    context.process_id = 5;
    context.integrations = {{" TMUX ", {Cap::api_integration}, std::nullopt},
                            {"other", {Cap::api_integration, Cap::deep_link}, "other://x"},
                            {"iterm2", {Cap::deep_link}, "iterm2:///reveal?sessionid=1"},
                            {"iterm2", {Cap::deep_link}, ""},
                            {"cmux", {Cap::deep_link}, "file:///etc/passwd"},
                            {"cmux", {Cap::deep_link}, "/tmp/x"}};
    locations.bind("claude", "session_1", context);
    auto routes = locations.collect_session_navigation_routes("claude-code", "session_1");
    // Four routes from six integrations: the tmux API, the iterm2 link, then the agent's desktop
    // application and the terminal process, which come from the session and process_id. The
    // unknown id "other", the empty link, the file link and the path give none.
    ASSERT_EQ(routes.size(), 4u);
    EXPECT_EQ(std::get<route::TerminalApi>(routes[0]).integration_id, "tmux");
    EXPECT_EQ(std::get<route::TerminalDeepLink>(routes[1]).deep_link, "iterm2:///reveal?sessionid=1");
    EXPECT_EQ(std::get<route::AgentDesktop>(routes[2]).navigation.client_id, "claude_desktop_code");
    EXPECT_TRUE(std::holds_alternative<route::TerminalProcess>(routes[3]));

    TerminalContext wez;
    // The pane id is trimmed to "7". The iterm2 API entry and the session id beside it add no
    // route of their own.
    wez.wezterm_pane_id = " 7 ";
    wez.integrations = {{"iterm2", {Cap::api_integration}, std::nullopt}};
    wez.iterm_session_id = "x";
    locations.bind("codex", "w", wez);
    routes = locations.collect_session_navigation_routes("codex", "w");
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(std::get<route::WezTermPane>(routes[0]).pane_id, "7");

    TerminalContext app;
    // Without a process, pane or integration, the application id alone gives the route; its blanks
    // are cut before it is compared.
    app.terminal_bundle_id = " com.openai.codex ";
    locations.bind("codex", "app", app);
    routes = locations.collect_session_navigation_routes("codex", "app");
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<route::AgentDesktop>(routes[0]));
    EXPECT_TRUE(locations.collect_session_navigation_routes("claude", "unknown").empty());
}

TEST(SessionActivation, OutcomesByRoute) {
    auto launcher = std::make_shared<platform::fakes::FakeAppLauncher>();
    auto outcome = [](const SessionLocationActivationResult& r) { return write_session_location_activation_result(r); };
    {
        SessionLocations locations(quiet_parts(launcher));
        // Nothing was bound, yet a codex session can still be opened by its id through the desktop
        // link. The same call for an unsupported provider ends as unavailable.
        EXPECT_EQ(outcome(locations.activate_session_provider_location("codex", "never")),
                  R"({"status":"activated","method":"deep_link","integrationId":"codex_desktop"})");
        EXPECT_EQ(launcher->opened.back(), "codex://threads/never");
        EXPECT_EQ(outcome(locations.activate_session_provider_location("openclaw", "x")),
                  R"({"status":"unavailable"})");
        TerminalContext wez;
        wez.wezterm_pane_id = "7";
        locations.bind("codex", "w", wez);
        // The pane is known but WezTerm is not among the enabled integrations, so the answer names
        // the setting to change and not a plain failure. The text is compared whole, so the order
        // of the JSON fields counts.
        EXPECT_EQ(outcome(locations.activate_session_provider_location("codex", "w")),
                  R"({"status":"setup_required","integrationId":"wezterm","displayName":"WezTerm",)"
                  R"("settingsTarget":"applications"})");
        TerminalContext tmux_off;
        tmux_off.process_id = 3;
        tmux_off.integrations = {{"tmux", {Cap::api_integration}, std::nullopt}};
        locations.bind("claude", "not-a-uuid", tmux_off);
        EXPECT_EQ(outcome(locations.activate_session_provider_location("claude", "not-a-uuid")),
                  R"({"status":"setup_required","integrationId":"tmux","displayName":"tmux",)"
                  R"("settingsTarget":"applications"})");
    }
    {
        // Here the integration is enabled, so asking for setup would be wrong; with no route that
        // works the answer is unavailable.
        SessionLocations locations(quiet_parts(launcher, {"cmux"}));
        TerminalContext cmux;
        cmux.process_id = 3;
        cmux.is_cmux = true;
        cmux.integrations = {{"cmux", {Cap::api_integration}, std::nullopt}};
        locations.bind("claude", "plain", cmux);
        EXPECT_EQ(outcome(locations.activate_session_provider_location("claude", "plain")),
                  R"({"status":"unavailable"})");
    }
}

TEST(AgentReply, RequestForms) {
    auto object = read_agent_session_reply_request(R"({"provider":"codex","sessionId":"s","text":"t","x":1})");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->text, "t");
    auto array = read_agent_session_reply_request(R"(["codex","s","t"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->session_id, "s");
    // Refused are a short array, a text that is no string, a missing field, a field given twice, a
    // provider that is no string, text that is no JSON, and JSON that is neither object nor array.
    for (const char* bad : {R"(["codex","s"])", R"(["codex","s",1])", R"({"provider":"codex","sessionId":"s"})",
                            R"({"provider":"codex","provider":"codex","sessionId":"s","text":"t"})",
                            R"({"provider":1,"sessionId":"s","text":"t"})", "nope", "3"}) {
        EXPECT_FALSE(read_agent_session_reply_request(bad)) << bad;
    }
}

class AgentReplyOnTmux : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("orvane-reply");
        ::setenv("TMUX_TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(AgentReplyOnTmux, TheTwelveAnswers) {
    PrivateTmux server(dir_, "agent");
    ASSERT_TRUE(server.ready());
    SessionLocationParts parts;
    // Held by reference in the lambda, so the test can switch tmux off and on after the sessions
    // are bound. It is declared before locations and outlives it.
    std::set<std::string> enabled{"tmux"};
    parts.integration_enabled = [&enabled](std::string_view id) { return enabled.contains(std::string(id)); };
    SessionLocations locations(std::move(parts));
    const std::string socket = server.socket().string();
    auto tmux_context = [&](std::vector<Cap> caps) {
        TerminalContext c;
        c.tmux_socket_path = socket;
        c.tmux_pane = "%0";
        c.is_tmux = true;
        c.integrations = {{"tmux", std::move(caps), std::nullopt}};
        return c;
    };
    locations.bind("claude", "good", tmux_context({Cap::api_integration}));
    // Points at the same live pane as "good"; what differs is the capability, so the refusal
    // cannot come from the target.
    locations.bind("claude", "linkonly", tmux_context({Cap::deep_link}));
    locations.bind("claude", "bare", std::nullopt);
    TerminalContext cmux;
    cmux.cmux_surface_id = "s1";
    locations.bind("claude", "cmux", cmux);
    TerminalContext window;
    window.process_id = 4;
    locations.bind("claude", "window", window);
    TerminalContext gone = tmux_context({Cap::api_integration});
    // Neither the pane nor the session exists on the live server, where %0 does. A reply must go
    // to exactly the pane named, never to another that happens to be there.
    gone.tmux_pane = "%99";
    gone.tmux_session = "nope";
    locations.bind("claude", "gone", gone);
    TerminalContext foreign = tmux_context({Cap::api_integration});
    // A path in the test directory that is no socket, which must be refused with a reason of its
    // own.
    foreign.tmux_socket_path = (dir_ / "agent-out.txt").string();
    locations.bind("claude", "foreign", foreign);

    struct Row {
        std::string provider, session, text;
        std::optional<std::string> answer;
    };
    // The first row is wrong twice, blank provider and blank text, and gets the provider's
    // message, so the provider is checked before the text. Blank means empty after trimming, so
    // spaces around a newline count as no text.
    const std::vector<Row> rows = {
        {" ", "good", " ", "Unsupported Agent reply provider"},
        {"claude", "  ", "x", "Agent reply sessionId is required"},
        {"claude", "good", " \n ", "Agent reply text is required"},
        {"claude", "never", "x", "Agent reply route is no longer available"},
        {"claude", "bare", "x", "Agent reply route has no terminal context"},
        {"claude", "cmux", "x", std::string(kCmuxOnlyOnMacos)},
        {"claude", "gone", "x", "Exact Agent reply target is unavailable"},
        {"claude", "window", "x", "Exact Agent reply requires a cmux or tmux target"},
        {"claude", "linkonly", "x", "Agent reply target does not advertise the tmux API integration"},
        {"claude", "foreign", "x", "tmux socket refused: terminal socket path is not a socket"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(locations.send_agent_session_reply({row.provider, row.session, row.text}), row.answer) << row.session;
    }
    // The integration setting is asked at the time of the reply, not remembered from the binding:
    // the same session is refused now and accepted once tmux is back.
    enabled.clear();
    EXPECT_EQ(locations.send_agent_session_reply({"Claude Code", "good", "x"}),
              std::optional<std::string>("Agent reply requires the enabled tmux integration"));
    enabled.insert("tmux");
    // None means the reply was sent. The blanks around the text are cut, and the shell characters
    // must arrive as typed: the command substitution has to appear in the output unexpanded.
    EXPECT_EQ(locations.send_agent_session_reply({"Claude Code", " good ", "  ship it; $(rm -rf /) 好  "}),
              std::nullopt);
    ASSERT_TRUE(testing_support::eventually([&] { return server.out() == "ship it; $(rm -rf /) 好\n"; },
                                            std::chrono::seconds(10)))
        << server.out();
    server.run({"kill-server"});
    auto unreachable = locations.send_agent_session_reply({"claude", "good", "x"});
    ASSERT_TRUE(unreachable);
    // With its server gone the pane cannot be listed any more: the resolution's own text.
    EXPECT_TRUE(unreachable->starts_with("Command: ")) << *unreachable;
}

}  // namespace
}  // namespace orvane::session_location

namespace orvane::session_location {
namespace {

using desktop::FocusResult;
using desktop::FrontmostApp;

FrontmostApp app_at(const char* executable) {
    FrontmostApp app;
    app.executable_path = executable;
    app.platform = "Linux";
    return app;
}
// Upper case and an .EXE ending must not keep the path from being recognised as the agent's
// application.
const FrontmostApp kClaude = app_at("/opt/Claude/CLAUDE.EXE");
const FrontmostApp kEditor = app_at("/usr/bin/gedit");

// Only an editable input of the agent's own application that holds exactly the text passes; an
// input that cannot be read proves nothing.
TEST(FinalComposerProbe, PassesOnlyTheExpectedTextInAnEditableInputOfTheAgent) {
    struct Row {
        const char* name;
        FocusResult<FrontmostApp> front;
        std::optional<FocusedInput> input;
        std::optional<std::string_view> reason;  // none: ready
    };
    // The front is judged before the input: the editor row holds the right text and is still
    // refused. An unreadable input differs from one that reads as having no text: the first proves
    // nothing about the focus, the second is an input without the expected text.
    const Row rows[] = {
        {"no probe of the front here", std::unexpected(desktop::UnsupportedPlatform{"Linux frontmost probe"}),
         std::nullopt, kComposerCannotProveFocus},
        {"nothing in front", std::unexpected(desktop::FrontmostUnavailable{}), std::nullopt,
         kComposerEvidenceUnavailable},
        {"the agent in front, its input unreadable", kClaude, std::nullopt, kComposerCannotProveFocus},
        {"another program in front", kEditor, FocusedInput{"the text", true}, kComposerEvidenceUnavailable},
        {"the agent's composer holds the text", kClaude, FocusedInput{"the text", true}, std::nullopt},
        {"a trailing blank", kClaude, FocusedInput{"the text ", true}, kComposerExpectedTextMissing},
        {"an input with no text", kClaude, FocusedInput{std::nullopt, true}, kComposerExpectedTextMissing},
        {"not editable", kClaude, FocusedInput{"the text", false}, kComposerEditableFocusLost},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto probe =
            make_desktop_composer_probe({.frontmost = [&] { return row.front; },
                                         .focused_input = [&](const FrontmostApp&, std::size_t) { return row.input; }});
        auto answer = probe->final_provider_composer_probe("claude_desktop_code", "the text");
        if (!row.reason) {
            EXPECT_TRUE(answer) << answer.error().message();
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().message(), *row.reason);
        }
    }
}

// The wait on a clock of its own: each pause moves it on by the pause.
struct ComposerWait {
    std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point now = start;
    int looks = 0;
    int pauses = 0;
    // What is in front at each look, by the time since the start.
    std::function<FrontmostApp(std::chrono::milliseconds)> front = [](auto) { return kClaude; };
    std::optional<FocusedInput> input = FocusedInput{"the text", true};
    std::function<bool()> active = [] { return true; };

    // The probe lives within this call, so its lambdas can hold this. Changing front, input or
    // active before run() sets the scene; looks, pauses and now tell afterwards what the wait did.
    shortcut::ComposerReadiness run() {
        auto probe = make_desktop_composer_probe({
            .frontmost = [this]() -> FocusResult<FrontmostApp> {
                ++looks;
                return front(std::chrono::duration_cast<std::chrono::milliseconds>(now - start));
            },
            .focused_input = [this](const FrontmostApp&, std::size_t) { return input; },
            .now = [this] { return now; },
            .sleep =
                [this](std::chrono::milliseconds d) {
                    ++pauses;
                    // The simulated time moves here alone, so a wait that did not pause would see
                    // the same instant forever.
                    now += d;
                },
        });
        return probe->wait_for_provider_composer_ready("claude_desktop_code", "the text", active);
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    }
};

using Kind = shortcut::ComposerReadiness::Kind;

TEST(ComposerReadinessWait, ReadyOnlyOnceTheTextHasStoodForAQuarterSecond) {
    ComposerWait wait;
    // The agent comes to the front at 2 s. With a look every 100 ms the text has stood 0, 100, 200
    // and 300 ms at the looks from 2.0 to 2.3 s, and 300 is the first of these to reach 250.
    wait.front = [](std::chrono::milliseconds at) { return at >= std::chrono::seconds(2) ? kClaude : kEditor; };
    const auto ready = wait.run();
    EXPECT_EQ(ready.kind, Kind::Ready);
    EXPECT_EQ(wait.elapsed(), std::chrono::milliseconds(2300)) << "seen at 2 s, stood 250 ms by the look at 2.3 s";
}

TEST(ComposerReadinessWait, AnUnreadableComposerAsksForAManualSendAtTheFirstLook) {
    ComposerWait wait;
    // An input that cannot be read ends the wait at once: the counts must show one look and no
    // pause, where missing text would have been waited for.
    wait.input = std::nullopt;
    const auto ready = wait.run();
    EXPECT_EQ(ready.kind, Kind::ManualSendRequired);
    EXPECT_EQ(ready.reason, kComposerCannotProveFocus);
    EXPECT_EQ(wait.looks, 1);
    EXPECT_EQ(wait.pauses, 0);
}

TEST(ComposerReadinessWait, GivesUpAtTheFirstLookAfterFiveSeconds) {
    struct Row {
        const char* name;
        std::function<FrontmostApp(std::chrono::milliseconds)> front;
        std::optional<FocusedInput> input;
    };
    const Row rows[] = {
        {"the agent never comes to the front", [](auto) { return kEditor; }, FocusedInput{"the text", true}},
        {"its composer holds the text with a trailing blank", [](auto) { return kClaude; },
         FocusedInput{"the text ", true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ComposerWait wait;
        wait.front = row.front;
        wait.input = row.input;
        const auto ready = wait.run();
        EXPECT_EQ(ready.kind, Kind::ManualSendRequired);
        EXPECT_EQ(ready.reason, kComposerReadinessTimedOut);
        // The last look falls on the limit itself: looks at 0, 100 and so on up to 5000 ms are 51,
        // with 50 pauses between them.
        EXPECT_EQ(wait.elapsed(), kComposerReadyLimit);
        EXPECT_EQ(wait.looks, 51) << "one look every 100 ms from the start";
    }
}

TEST(ComposerReadinessWait, ADeliveryThatEndedMeanwhileIsCancelledWhateverIsInFront) {
    ComposerWait wait;
    // At 300 ms two things happen together: the agent comes forward, whose unreadable input would
    // end the wait with a manual send, and the delivery ends. Cancelled must win, so active is
    // asked before the front's answer is used.
    wait.front = [](std::chrono::milliseconds at) { return at >= std::chrono::milliseconds(300) ? kClaude : kEditor; };
    wait.input = std::nullopt;  // the agent's front would ask for a manual send
    wait.active = [&wait] { return wait.elapsed() < std::chrono::milliseconds(300); };
    EXPECT_EQ(wait.run().kind, Kind::Cancelled);
    EXPECT_EQ(wait.elapsed(), std::chrono::milliseconds(300));
}

// The input read is of the process in front; an application whose process is not known is not
// asked about and cannot be read.
TEST(FinalComposerProbe, ReadsTheFocusedInputOfTheProcessInFront) {
    auto reader = std::make_shared<platform::fakes::FakeFocusedInputReader>();
    reader->inputs[41] = FocusedInput{"the text", true};
    FrontmostApp claude = kClaude;
    // The lambda reads claude by reference, so the process id set between the two calls is seen
    // without making a new probe.
    const auto probe = make_desktop_composer_probe({.frontmost = [&]() -> FocusResult<FrontmostApp> { return claude; },
                                                    .focused_input = read_focused_input_with(reader)});
    auto unknown = probe->final_provider_composer_probe("claude_desktop_code", "the text");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), kComposerCannotProveFocus);
    claude.process_id = 41;
    auto known = probe->final_provider_composer_probe("claude_desktop_code", "the text");
    EXPECT_TRUE(known) << known.error().message();
    // One entry for two probes: the first had no process id and never reached the reader.
    EXPECT_EQ(reader->asked, std::vector<std::uint32_t>{41});
    // One character more than "the text": enough to tell a longer text from it.
    EXPECT_EQ(reader->characters_asked, std::vector<std::size_t>{9});
}

// The composer read for real: a GTK window on a private display stands for the agent, its entry
// for the composer, read through the accessibility bus by the process named in front.
TEST(ComposerReadinessWait, TheAgentsFocusedEntryIsReadThroughTheAccessibilityBus) {
    auto desktop = platform::fakes::AccessibleDesktop::start();
    ASSERT_TRUE(desktop) << platform::fakes::AccessibleDesktop::start_error();
    // 18 characters in 20 bytes, as each é takes two, so here a length in bytes and one in
    // characters are not the same.
    const std::string text = "R\xC3\xA9sum\xC3\xA9 the session";
    const auto pid = desktop->show(platform::fakes::AccessibleDesktop::Focus::entry, text);
    ASSERT_TRUE(pid);
    std::shared_ptr<platform::FocusedInputReader> reader = platform::make_accessibility_focused_input_reader();
    // The window joins the accessibility bus on its own time; bounded against a hang only.
    testing_support::eventually([&] { return reader->focused_input_of(*pid, 64).has_value(); });
    FrontmostApp claude = kClaude;
    claude.process_id = *pid;
    auto probe = make_desktop_composer_probe({.frontmost = [&]() -> FocusResult<FrontmostApp> { return claude; },
                                              .focused_input = read_focused_input_with(reader)});
    const auto ready = probe->wait_for_provider_composer_ready("claude_desktop_code", text, [] { return true; });
    EXPECT_EQ(ready.kind, Kind::Ready) << ready.reason;
    const auto other = probe->final_provider_composer_probe("claude_desktop_code", "another text");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), kComposerExpectedTextMissing);
}

}  // namespace
}  // namespace orvane::session_location

namespace orvane::session_location {
namespace {

// The two answers a real server rarely gives on cue: the pane cannot be brought forward, or the
// text does not go in. The context names no socket, so the default server would be asked: here
// a scripted spawner answers for tmux and nothing real runs.
TEST(AgentReply, UnreachableAndInjectionFailuresKeepTheirTexts) {
    auto spawner = std::make_shared<platform::fakes::FakeProcessSpawner>();
    SessionLocationParts parts;
    parts.machine.spawner = spawner;
    parts.integration_enabled = [](std::string_view id) { return id == "tmux"; };
    SessionLocations locations(std::move(parts));
    TerminalContext context;
    context.tmux_pane = "%0";
    context.integrations = {{"tmux", {Cap::api_integration}, std::nullopt}};
    locations.bind("codex", "s", context);
    const platform::ProcessOutcome listed{0, std::nullopt, false, "%0\tmain\tw\tc\t/p\n", ""};
    const platform::ProcessOutcome failed{1, std::nullopt, false, "", "can't find pane: %0"};
    const platform::ProcessOutcome fine{0, std::nullopt, false, "", ""};
    // The answers are used up in order. The first reply takes listed and both failures and stops
    // at select-pane; the second takes listed, fine and failed, so the pane comes forward and
    // send-keys fails.
    for (auto outcome : {listed, failed, failed, listed, fine, failed}) spawner->script(outcome);
    auto unreachable = locations.send_agent_session_reply({"codex", "s", "x"});
    ASSERT_TRUE(unreachable);
    EXPECT_TRUE(unreachable->starts_with("Agent reply target is unreachable: Command: ")) << *unreachable;
    EXPECT_TRUE(unreachable->ends_with("select-pane -t '%0'\nError: can't find pane: %0")) << *unreachable;
    auto not_typed = locations.send_agent_session_reply({"codex", "s", "x"});
    ASSERT_TRUE(not_typed);
    EXPECT_TRUE(not_typed->starts_with("Session delivery injection failed: Command: ")) << *not_typed;
    // The text follows -l and --, so tmux takes it literally and not as key names or an option.
    EXPECT_TRUE(not_typed->ends_with("send-keys -t '%0' -l -- x\nError: can't find pane: %0")) << *not_typed;
    // -S names a socket to tmux; the context has none, so no command may carry it.
    for (const auto& request : spawner->requests()) {
        EXPECT_EQ(std::ranges::find(request.args, std::string("-S")), request.args.end());
    }
}

}  // namespace
}  // namespace orvane::session_location

namespace orvane::session_location {
namespace {

// A socket that is this user's when the panes are listed on it and gone right after (its server
// exited, or the path was replaced): the reply and the activation must not fall back to the
// default server, where a pane of the same id is some other program's.
class SocketGoneAfterListing final : public platform::FileFactsReader {
public:
    // passing is the number of checks that succeed before the socket is gone for good.
    SocketGoneAfterListing(std::string socket, int passing) : socket_(std::move(socket)), passing_(passing) {}
    Result<platform::FileFacts> facts(const std::filesystem::path& path) const override {
        if (path.string() != socket_) return fail("No such file or directory");
        // Compared before it is lowered: with 2 the first two calls pass and the third and later
        // ones fail.
        if (passing_-- <= 0) return fail("No such file or directory");
        platform::FileFacts facts;
        facts.socket = true;
        // The owner equals current_uid(), so the file passes as this user's own until the count
        // runs out.
        facts.owner_uid = current_uid();
        return facts;
    }
    unsigned current_uid() const override { return 1000; }

private:
    std::string socket_;
    mutable int passing_;
};

TEST(AgentReply, ASocketThatStopsPassingNeverFallsBackToTheDefaultServer) {
    const std::string socket = "/run/user/1000/tmux-1000/agent";
    TerminalContext context;
    context.tmux_socket_path = socket;
    context.tmux_pane = "%0";
    context.integrations = {{"tmux", {Cap::api_integration}, std::nullopt}};
    const platform::ProcessOutcome listed{0, std::nullopt, false, "%0\tmain\tw\tc\t/p\n", ""};
    const platform::ProcessOutcome fine{0, std::nullopt, false, "", ""};
    // Two checks pass: the resolution's and the listing's; the one after them fails.
    auto locations_with = [&](std::shared_ptr<platform::fakes::FakeProcessSpawner> spawner) {
        SessionLocationParts parts;
        parts.machine.spawner = std::move(spawner);
        parts.machine.files = std::make_shared<SocketGoneAfterListing>(socket, 2);
        parts.machine.path_variable = [] { return std::optional<std::string>(); };
        parts.integration_enabled = [](std::string_view id) { return id == "tmux"; };
        auto locations = std::make_unique<SessionLocations>(std::move(parts));
        locations->bind("codex", "s", context);
        return locations;
    };

    auto spawner = std::make_shared<platform::fakes::FakeProcessSpawner>();
    // Three spare successes are scripted after the listing. If a later command were run against
    // the default server it would succeed, and the request count below would show it.
    for (int i = 0; i < 4; ++i) spawner->script(i == 0 ? listed : fine);
    auto reply = locations_with(spawner)->send_agent_session_reply({"codex", "s", "x"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "tmux socket refused: terminal socket is not available: No such file or directory");

    auto activating = std::make_shared<platform::fakes::FakeProcessSpawner>();
    for (int i = 0; i < 4; ++i) activating->script(i == 0 ? listed : fine);
    auto activated = locations_with(activating)->activate_session_provider_location("codex", "s");
    EXPECT_NE(activated.status, ActivationStatus::activated);

    for (const auto& ran : {spawner, activating}) {
        ASSERT_EQ(ran->requests().size(), 1u);  // the listing only
        EXPECT_EQ(ran->requests()[0].args[1], "-S");
    }
}

}  // namespace
}  // namespace orvane::session_location
