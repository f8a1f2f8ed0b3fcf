/*
 * Checks by table and by exact text how a terminal is looked up by name, how a pane target is
 * parsed and formatted, and how CLI and surface statuses are written as JSON and picked from a
 * list. The tests share no state, so they can run in any order.
 */
#include "agent_integration/terminal_integration.hpp"

#include <gtest/gtest.h>

#include "agent_integration/surface_status.hpp"

namespace orvane::agent_integration {
namespace {

TEST(TerminalIntegration, DescriptorsByTerminalName) {
    struct Case {
        const char* name;
        const char* id;  // null: none
    };
    const Case cases[] = {{"  WezTerm ", "wezterm"}, {"iTerm2", "iterm2"}, {"TMUX", "tmux"},
                          {"cmux", "cmux"},          {"kitty", nullptr},   {"", nullptr}};
    for (const auto& c : cases) {
        const auto found = find_terminal_api_integration(c.name);
        if (!c.id) {
            EXPECT_FALSE(found) << c.name;
            continue;
        }
        // Ends the test on a miss, since the next lines dereference found.
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->integration_id, c.id);
        EXPECT_FALSE(found->enabled);
    }
    EXPECT_EQ(find_terminal_api_integration("wezterm")->display_name, "WezTerm");
}

TEST(TerminalIntegration, PaneTargetsAndTheirText) {
    struct Case {
        std::optional<std::string> pane, socket;
        std::optional<std::string> text;
    };
    // A blank pane gives no target even with a socket at hand, while a blank socket only leaves
    // its half empty: "%3" with " " becomes "pane=%3;socket=". Both parts are trimmed, and the
    // pane need not start with a percent sign.
    const Case cases[] = {
        {"   ", "/tmp/tmux-0/default", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"%3", " ", "pane=%3;socket="},
        {" %3 ", " /tmp/tmux-0/default ", "pane=%3;socket=/tmp/tmux-0/default"},
        {"7", std::nullopt, "pane=7;socket="},
    };
    for (const auto& c : cases) {
        const auto target = terminal_pane_target(c.pane, c.socket);
        EXPECT_EQ(target ? std::optional(format_terminal_pane_target(*target)) : std::nullopt, c.text)
            << c.pane.value_or("<none>");
    }
}

TEST(AgentSurfaceStatusForms, WrittenWithEveryMember) {
    EXPECT_EQ(write_cli_status({}), R"({"installed":false,"path":null,"version":null})");
    EXPECT_EQ(write_agent_surface_statuses({AgentSurfaceStatus{
                  "codex", "cli", "Codex CLI", true, false, std::nullopt, std::nullopt, std::nullopt, {}}}),
              R"([{"provider":"codex","surface":"cli","displayName":"Codex CLI","installed":true,"enabled":false,)"
              R"("targetId":null,"version":null,"provenance":null,"capabilities":[]}])");
    const std::vector<AgentSurfaceStatus> surfaces{
        {"codex", "desktop", "Codex Desktop", true, false, std::nullopt, "1.0", std::nullopt, {}},
        {" Codex ", "CLI", "Codex CLI", true, false, std::nullopt, "0.9", std::nullopt, {}},
        {"codex", "cli", "Second", false, false, std::nullopt, "0.1", std::nullopt, {}},
    };
    // The desktop row is passed over, and " Codex " with "CLI" matches once trimmed and
    // case-folded. The third row matches too, but the first match wins, so the version is 0.9 and
    // not 0.1.
    EXPECT_EQ(cli_status_of(surfaces, "codex"), (CliStatus{true, std::nullopt, "0.9"}));
    EXPECT_EQ(cli_status_of(surfaces, "claude-code"), CliStatus{});
}

}  // namespace
}  // namespace orvane::agent_integration
