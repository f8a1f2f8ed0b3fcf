/*
 * Checks how a terminal context turns into a location target. The fixture's cases run the whole
 * resolver, against a real tmux server or a scripted process spawner, and tell three answers
 * apart: an error, success without a target, and success with one. The remaining cases call the
 * pieces directly: the window step, the integration checks and the pane match. The sockets and
 * files the cases create lie in the fixture's temporary folder, so tearing it down clears them.
 */
#include "session_location/terminal_resolver.hpp"

#include <gtest/gtest.h>

#include "platform/testing/fakes.hpp"
#include "terminal_test_support.hpp"

namespace orvane::session_location {
namespace {

using namespace testing;
using quor::core::TerminalContext;
using quor::core::TerminalIntegration;
using Cap = quor::core::TerminalIntegrationCapability;

class ResolverOnRealTmux : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("orvane-resolve");
        ::setenv("TMUX_TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ResolverOnRealTmux, TheThreeStepsInTheirOrder) {
    // A local of the test body, so its destructor kills the server before TearDown deletes the
    // folder holding its socket.
    PrivateTmux server(dir_, "work");
    ASSERT_TRUE(server.ready());
    TerminalMachine machine = system_terminal_machine();
    TmuxDriver tmux(machine);
    TerminalTargetResolver resolver(tmux, machine);
    const std::string socket = server.socket().string();

    // A fresh tmux server numbers its panes from %0, so this context names the server's only pane
    // and the first step finds it.
    TerminalContext in_pane;
    in_pane.tmux_socket_path = socket;
    in_pane.tmux_pane = "%0";
    in_pane.current_directory = "/home/u/repo";
    auto pane = resolver.resolve(in_pane);
    // There are two layers to check: the outer result is false on an error, the inner optional is
    // empty when nothing matched. The error text may be read only in the first case.
    ASSERT_TRUE(pane && *pane) << (pane ? "" : pane.error());
    EXPECT_EQ(write_session_location_target(**pane),
              R"({"id":"session-location-tmux-%0","name":"tmux %0","backend":{"kind":"tmux","paneId":"%0"},)"
              R"("currentDirectory":"/home/u/repo"})");

    // No pane %9 exists, so the lookup by pane misses and the session name decides. The id then
    // names the pane that was found, %0, not the one asked for.
    TerminalContext by_session = in_pane;
    by_session.tmux_pane = "%9";
    by_session.tmux_session = "work";
    auto session = resolver.resolve(by_session);
    ASSERT_TRUE(session && *session);
    EXPECT_EQ((*session)->id, "session-location-tmux-%0");

    // Neither a pane nor a session fits, so the tty carries the context on to the window step.
    // With no program named, that step describes Terminal.app.
    TerminalContext unmatched;
    unmatched.tmux_socket_path = socket;
    unmatched.tmux_pane = "%9";
    unmatched.tty = "ttys003";
    auto window = resolver.resolve(unmatched);
    ASSERT_TRUE(window && *window);
    EXPECT_EQ(write_session_location_target(**window),
              R"({"id":"session-location-terminal-app","name":"Terminal.app","backend":{"kind":"terminal_window",)"
              R"("carrierApp":{"macosBundleId":"com.apple.Terminal","macosAppName":"Terminal",)"
              R"("displayName":"Terminal.app"},"titleKeywords":[],"tty":"ttys003"}})");

    // The copy still names the existing pane %0, so the error shows that the cmux flag outranks a
    // pane that would match.
    TerminalContext cmux = in_pane;
    cmux.is_cmux = true;
    cmux.process_id = 7;
    auto cmux_answer = resolver.resolve(cmux);
    ASSERT_FALSE(cmux_answer);
    EXPECT_EQ(cmux_answer.error(), kCmuxOnlyOnMacos);

    // A directory and a cmux tab id alone identify no terminal. That is a success holding an empty
    // optional, not an error.
    TerminalContext nothing;
    nothing.current_directory = "/x";
    nothing.cmux_tab_id = "tab";
    auto none = resolver.resolve(nothing);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

TEST_F(ResolverOnRealTmux, ARefusedSocketOrAMissingTmuxEndsTheResolution) {
    auto spawner = std::make_shared<platform::fakes::FakeProcessSpawner>();
    TerminalMachine machine = machine_with_path(dir_, std::make_shared<ShadedFileFacts>());
    machine.spawner = spawner;
    TmuxDriver tmux(machine);
    TerminalTargetResolver resolver(tmux, machine);
    // An existing regular file, so the refusal comes from its type and not from its absence.
    const fs::path plain = dir_ / "plain";
    std::ofstream(plain) << "x";
    TerminalContext refused;
    refused.tmux_socket_path = plain.string();
    refused.process_id = 7;
    auto answer = resolver.resolve(refused);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "tmux socket refused: terminal socket path is not a socket");
    // No process was requested, so the socket is checked before tmux is run.
    EXPECT_TRUE(spawner->requests().empty());

    spawner->script(fail("spawn tmux: No such file or directory"));
    TerminalContext flagged;
    // The flag without a socket path still leads to tmux, here with no -S argument. The scripted
    // spawn failure ends the resolution instead of falling through to the window step.
    flagged.is_tmux = true;
    flagged.process_id = 7;
    auto missing = resolver.resolve(flagged);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Command: tmux -u list-panes -a -F '")) << missing.error();
}

TEST(TerminalWindowStep, CarrierApplicationFromTheTerminalProgram) {
    struct Row {
        std::optional<std::string> program, bundle;
        std::string want_bundle, want_app, want_name;
    };
    // An explicit bundle id wins once trimmed, and a blank one counts as absent, so ghostty keeps
    // its own. The display name gains ".app" only when it lacks it: "ghostty" becomes
    // "ghostty.app", "iTerm.app" stays.
    const Row rows[] = {
        {"Apple_Terminal", std::nullopt, "com.apple.Terminal", "Terminal", "Terminal.app"},
        {"iTerm.app", std::nullopt, "com.googlecode.iterm2", "iTerm.app", "iTerm.app"},
        {"iTerm2", std::nullopt, "com.googlecode.iterm2", "iTerm", "iTerm.app"},
        {"WezTerm", std::nullopt, "com.apple.Terminal", "WezTerm", "WezTerm.app"},
        {"ghostty", "   ", "com.mitchellh.ghostty", "ghostty", "ghostty.app"},
        {std::nullopt, " com.example.t ", "com.example.t", "Terminal", "Terminal.app"},
    };
    TerminalMachine machine = system_terminal_machine();
    TmuxDriver tmux(machine);
    TerminalTargetResolver resolver(tmux, machine);
    for (const Row& row : rows) {
        TerminalContext context;
        context.process_id = 1;
        context.terminal_program = row.program;
        context.terminal_bundle_id = row.bundle;
        auto target = resolver.resolve_terminal_app(context);
        ASSERT_TRUE(target && *target);
        const auto& window = std::get<TerminalWindowBackend>((*target)->backend.value);
        EXPECT_EQ(window.carrier_app.macos_bundle_id, row.want_bundle) << row.program.value_or("-");
        EXPECT_EQ(window.carrier_app.macos_app_name, row.want_app);
        EXPECT_EQ((*target)->name, row.want_name);
        EXPECT_EQ(window.process_id, 1u);
    }
}

TEST(TerminalIntegrations, ApiIntegrationAndTheITermSession) {
    // Names match whole, ignoring case and outer blanks, and one entry must have both name and
    // capability. After pop_back the first entry has only the name and the second only the
    // capability, so the answer is false.
    std::vector<TerminalIntegration> list = {{" TMUX ", {Cap::deep_link}, std::nullopt},
                                             {"tmuxx", {Cap::api_integration}, std::nullopt},
                                             {" TMUX ", {Cap::api_integration}, std::nullopt}};
    EXPECT_TRUE(has_terminal_api_integration(list, "tmux"));
    list.pop_back();
    EXPECT_FALSE(has_terminal_api_integration(list, "tmux"));
    TerminalContext context;
    context.iterm_session_id = "  w0t0p0:ABC  ";
    context.integrations = {{"ITERM2", {Cap::api_integration}, std::nullopt}};
    EXPECT_EQ(iterm2_api_session_id(context), "w0t0p0:ABC");
    // Here a leading blank in the integration name does prevent the match, unlike in the check
    // above.
    context.integrations = {{" iterm2", {Cap::api_integration}, std::nullopt}};
    EXPECT_EQ(iterm2_api_session_id(context), std::nullopt);
    // Equal ids still fail because the first argument is compared case-sensitively; the ids
    // themselves are not.
    EXPECT_FALSE(iterm2_session_matches("iTerm2", "a", "a"));
    EXPECT_TRUE(iterm2_session_matches("iterm2", "abc", "ABC"));
}

TEST(TmuxPaneMatch, TheFourRulesPaneByPane) {
    const TmuxPane pane{"%4", "dev", "w", "c", "/p", "", 900u, "/dev/ttys003"};
    TerminalContext context;
    // Fields the context leaves out never count as equal, so an empty context matches no pane.
    EXPECT_FALSE(tmux_pane_matches_context(pane, context));
    context.tty = " ttys003 ";
    EXPECT_TRUE(tmux_pane_matches_context(pane, context));
    context.tty.reset();
    context.process_id = 900;
    EXPECT_TRUE(tmux_pane_matches_context(pane, context));
    // The wrong process id does not veto the match: one rule that fits is enough, here the session
    // name.
    context.process_id = 901;
    context.tmux_session = "dev";
    EXPECT_TRUE(tmux_pane_matches_context(pane, context));
    context.tmux_session = "de\nv";
    EXPECT_FALSE(tmux_pane_matches_context(pane, context));
    context.tmux_pane = "%4";
    EXPECT_TRUE(tmux_pane_matches_context(pane, context));
}

}  // namespace
}  // namespace orvane::session_location
