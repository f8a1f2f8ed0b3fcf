// The keyboard's voice activation choices built from the desktop applications and the listed
// agent sessions: the six groups, the session groups' order, de-duplication, running session and
// cut, and each session's choice.
#include "keyboard/voice_activation_groups.hpp"

#include <gtest/gtest.h>

namespace orvane::voice_keyboard {
namespace {

using config::KeyflowDesktopApp;
using config::ShortcutAppTarget;
using voice_keyboard::KeyboardVoiceActivationGroupId;

// Builds a session with the fields that grouping and ordering depend on; title and project_name
// stay unset, so a test that checks labels sets them itself. The defaults match the Codex Desktop
// group that the list tests ask for, so their rows need to give only an id, a time and whether the
// session is running.
UnifiedAgentSession activation_entry(std::string id, std::optional<std::int64_t> updated, bool active = false,
                                     std::string provider = "codex", std::string client_kind = "desktop") {
    UnifiedAgentSession s;
    s.provider = std::move(provider);
    s.session_id = std::move(id);
    s.client_kind = std::move(client_kind);
    s.updated_at_unix_seconds = updated;
    s.active = active;
    return s;
}

// "id" per option, with "*" after the one marked current.
std::vector<std::string> option_ids(const voice_keyboard::KeyboardVoiceActivationOptionGroup& group) {
    // Folds id, order and current mark into one list, so a single comparison checks all three. The
    // id goes in as it stands, spaces included: a running " codex:abc " comes out as
    // "session:codex: codex:abc *".
    std::vector<std::string> ids;
    for (const auto& option : group.options) ids.push_back(option.id + (option.current ? "*" : ""));
    return ids;
}

TEST(VoiceActivationGroups, SixGroupsInOrderEvenWhenEmpty) {
    const auto built = build_voice_activation_groups({}, {});
    // Listed in the order of the group ids' numeric values, because the loop below uses one index
    // for both.
    const std::string_view labels[] = {"Current Input", "Applications",   "Codex Desktop",
                                       "Codex CLI",     "Claude Desktop", "Claude CLI"};
    ASSERT_EQ(built.groups.size(), 6u);
    for (int kind = 0; kind < 6; ++kind) {
        // A group's position equals its enum value. The next test relies on this when it picks
        // groups by plain index, such as 2 for Codex Desktop.
        EXPECT_EQ(static_cast<int>(built.groups[kind].id), kind);
        EXPECT_EQ(built.groups[kind].label, labels[kind]);
        // Group 0 is the exception to "empty": it offers the focused input even with no
        // applications and no sessions.
        if (kind != 0) {
            EXPECT_TRUE(built.groups[kind].options.empty()) << kind;
        }
    }
    // Compares the whole text, so key order counts too. It also fixes that an option's missing
    // values are written as null rather than dropped, and that a group without options is still
    // written, with an empty array.
    EXPECT_EQ(voice_keyboard::write_keyboard_voice_activation_options(built),
              R"({"groups":[{"id":"current_input","label":"Current Input","options":[{"id":"focused-input",)"
              R"("label":"Current Input","description":null,"clientKind":null,"updatedAtUnixSeconds":null,)"
              R"("logoId":null,"iconCacheKey":null,"current":true,"target":{"type":"focused_input"}}]},)"
              R"({"id":"applications","label":"Applications","options":[]},)"
              R"({"id":"codex_desktop","label":"Codex Desktop","options":[]},)"
              R"({"id":"codex_cli","label":"Codex CLI","options":[]},)"
              R"({"id":"claude_desktop","label":"Claude Desktop","options":[]},)"
              R"({"id":"claude_cli","label":"Claude CLI","options":[]}]})");
}

TEST(VoiceActivationGroups, ApplicationsAndSessionsGoToTheirGroups) {
    // The two entries with an empty target, common:codex and common:gone, are the ones expected to
    // be missing from Applications. The notes entry stays although its last flag is false and it
    // has neither logo nor icon key.
    const std::vector<KeyflowDesktopApp> apps = {
        {"common:codex", "Codex", "codex", "common:codex", {}, true, true},
        {"common:vscode", "VS Code", "vscode", "common:vscode", ShortcutAppTarget{.display_name = "Visual Studio Code"},
         true, true},
        {"common:gone", "Gone", "gone", std::nullopt, {}, false, true},
        {"notes", "Notes", std::nullopt, std::nullopt, ShortcutAppTarget{.windows_exe = "notes"}, true, false},
    };
    const std::vector<UnifiedAgentSession> sessions = {
        activation_entry("cd", 1, false, "codex", "desktop"),
        activation_entry("cc", 1, false, "codex", "cli"),
        activation_entry("kd", 1, false, "claude-code", "desktop"),
        activation_entry("kc", 1, false, "claude-code", "cli"),
        // Offered nowhere: an unknown surface, a provider spelled otherwise, another agent.
        activation_entry("cu", 1, false, "codex", "unknown"),
        activation_entry("k2", 1, false, "claude", "cli"),
        activation_entry("oc", 1, false, "opencode", "cli"),
    };
    const auto built = build_voice_activation_groups(apps, sessions);
    ASSERT_EQ(built.groups.size(), 6u);
    EXPECT_EQ(option_ids(built.groups[0]), (std::vector<std::string>{"focused-input*"}));
    // The option id is "application:" plus the application's own id, which may itself contain a
    // colon, and the options keep the order of the input.
    EXPECT_EQ(option_ids(built.groups[1]),
              (std::vector<std::string>{"application:common:vscode", "application:notes"}));
    EXPECT_EQ(option_ids(built.groups[2]), (std::vector<std::string>{"session:codex:cd"}));
    EXPECT_EQ(option_ids(built.groups[3]), (std::vector<std::string>{"session:codex:cc"}));
    EXPECT_EQ(option_ids(built.groups[4]), (std::vector<std::string>{"session:claude-code:kd"}));
    EXPECT_EQ(option_ids(built.groups[5]), (std::vector<std::string>{"session:claude-code:kc"}));

    const auto& vscode = built.groups[1].options[0];
    // The label is the application's own name, while the description comes from the display name
    // inside its target; the two differ here so that a mix-up would show.
    EXPECT_EQ(vscode.label, "VS Code");
    EXPECT_EQ(vscode.description, "Visual Studio Code");
    EXPECT_EQ(vscode.logo_id, "vscode");
    EXPECT_EQ(vscode.icon_cache_key, "common:vscode");
    EXPECT_FALSE(vscode.current);
    // The target leaves out what is not set, unlike the option around it, which writes null: only
    // windowsExe appears.
    EXPECT_EQ(json::to_text(built.groups[1].options[1].target),
              R"({"type":"application","app":{"windowsExe":"notes"}})");
}

TEST(VoiceActivationAgentSessions, OrderDuplicatesRunningSessionAndCut) {
    std::vector<UnifiedAgentSession> fifteen;
    // The time equals the number in the id, so s15 is the newest and the expected order can be
    // read off the ids.
    for (int i = 1; i <= 15; ++i) fifteen.push_back(activation_entry("s" + std::to_string(i), i));
    auto fifteen_one_running = fifteen;
    // With time 3 it ranks 13th of 15, outside the ten that are kept. Once moved to the front it
    // takes one of the ten places, so the list ends at s7 instead of s6.
    fifteen_one_running[2].active = true;  // s3: after the cut by its time

    struct Row {
        const char* name;
        std::vector<UnifiedAgentSession> sessions;
        std::vector<std::string> ids;
    };
    // Spellings count as one session when they agree after trimming and without the provider
    // prefix, but the kept entry's id is used unchanged: "codex:abc" at time 7 beats "abc" at 5
    // and gives "session:codex:codex:abc". Running outranks time when choosing the spelling. Among
    // different sessions just one running session moves to the front: with a (1) and b (2) running
    // and c at 3, b leads, then c, and a falls back to its place by time, unmarked.
    const Row rows[] = {
        {"newest first, no time last, nothing running",
         {activation_entry("old", 1), activation_entry("none", std::nullopt), activation_entry("new", 9)},
         {"session:codex:new", "session:codex:old", "session:codex:none"}},
        {"two spellings of one session: one choice, the newer spelling",
         {activation_entry("abc", 5), activation_entry("codex:abc", 7), activation_entry("x", 6)},
         {"session:codex:codex:abc", "session:codex:x"}},
        {"two spellings: the running one is kept even when older, and comes first",
         {activation_entry("abc", 9), activation_entry(" codex:abc ", 1, true), activation_entry("x", 5)},
         {"session:codex: codex:abc *", "session:codex:x"}},
        {"the same entry twice: the first kept",
         {activation_entry("abc", 5), activation_entry("abc", 5)},
         {"session:codex:abc"}},
        {"15 sessions give the 10 newest",
         fifteen,
         {"session:codex:s15", "session:codex:s14", "session:codex:s13", "session:codex:s12", "session:codex:s11",
          "session:codex:s10", "session:codex:s9", "session:codex:s8", "session:codex:s7", "session:codex:s6"}},
        {"an old running session is moved to the front before the cut",
         fifteen_one_running,
         {"session:codex:s3*", "session:codex:s15", "session:codex:s14", "session:codex:s13", "session:codex:s12",
          "session:codex:s11", "session:codex:s10", "session:codex:s9", "session:codex:s8", "session:codex:s7"}},
        {"of two running sessions only the first in order moves and is marked",
         {activation_entry("a", 1, true), activation_entry("b", 2, true), activation_entry("c", 3)},
         {"session:codex:b*", "session:codex:c", "session:codex:a"}},
        {"a running session already first is marked",
         {activation_entry("a", 1), activation_entry("b", 2, true)},
         {"session:codex:b*", "session:codex:a"}},
        {"other providers and surfaces are left out",
         {activation_entry("a", 1, true, "codex", "cli"), activation_entry("b", 1, true, "claude-code", "desktop"),
          activation_entry("c", 1)},
         {"session:codex:c"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The group id and label are handed through to the result; the provider and surface
        // arguments decide which sessions get in, so a running session of another surface cannot
        // take the front place.
        const auto group = list_voice_activation_agent_sessions(KeyboardVoiceActivationGroupId::codex_desktop,
                                                                "Codex Desktop", "codex", "desktop", row.sessions);
        EXPECT_EQ(group.id, KeyboardVoiceActivationGroupId::codex_desktop);
        EXPECT_EQ(group.label, "Codex Desktop");
        EXPECT_EQ(option_ids(group), row.ids);
    }
}

TEST(VoiceActivationAgentSessions, TheSameChoiceWhateverTheListingOrder) {
    // Two spellings of one session and a second session, listed in every order.
    std::vector<UnifiedAgentSession> sessions = {activation_entry("codex:s", 1, true), activation_entry("s", 5),
                                                 activation_entry("t", 3)};
    // next_permutation stops when it wraps round to the sorted order, so starting sorted is what
    // makes the loop visit all six orders of the three entries. Both calls must compare by the
    // same key, and the ids must differ.
    std::sort(sessions.begin(), sessions.end(),
              [](const auto& a, const auto& b) { return a.session_id < b.session_id; });
    do {
        const auto group = list_voice_activation_agent_sessions(KeyboardVoiceActivationGroupId::codex_desktop,
                                                                "Codex Desktop", "codex", "desktop", sessions);
        // "codex:s" is kept with time 1 over "s" with time 5 because it is running, and for the
        // same reason it precedes t with time 3.
        EXPECT_EQ(option_ids(group), (std::vector<std::string>{"session:codex:codex:s*", "session:codex:t"}));
    } while (std::next_permutation(sessions.begin(), sessions.end(),
                                   [](const auto& a, const auto& b) { return a.session_id < b.session_id; }));
}

TEST(VoiceActivationSessionOption, Table) {
    struct Row {
        const char* name;
        std::string provider;
        // The project serves twice: as the label when the title is missing or blank, and as the
        // description in either case.
        std::optional<std::string> title, project;
        std::string_view label, logo;
    };
    // Blank covers more than ASCII spaces: the title in the second row ends in the ideographic
    // space U+3000 and still gives way to the project. The last row differs from "codex" only in
    // its capital letter and gets the other logo.
    const Row rows[] = {
        {"the trimmed title", "codex", " Fix the build\t", "orvane", "Fix the build", "codex"},
        {"a blank title: the trimmed project name", "codex", " \u3000", " orvane ", "orvane", "codex"},
        {"no title: the project name", "claude-code", std::nullopt, "orvane", "orvane", "claude-code"},
        {"neither: Recent Session", "claude-code", std::nullopt, std::nullopt, "Recent Session", "claude-code"},
        {"both blank: Recent Session", "codex", "", "  ", "Recent Session", "codex"},
        {"only exactly codex has the Codex logo", "Codex", std::nullopt, std::nullopt, "Recent Session", "claude-code"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The session id already carries a "codex:" prefix, to show that the option neither strips
        // nor merges it: provider claude-code gives "session:claude-code:codex:t1".
        auto session = activation_entry("codex:t1", 42, false, row.provider, "cli");
        session.title = row.title;
        session.project_name = row.project;
        const auto option = agent_session_activation_option(session, false);
        EXPECT_EQ(option.id, "session:" + row.provider + ":codex:t1");
        EXPECT_EQ(option.label, row.label);
        EXPECT_EQ(option.logo_id, row.logo);
        // The description is the project as given, not trimmed: " orvane " keeps its spaces here
        // while the label becomes "orvane". An absent project leaves the description absent.
        EXPECT_EQ(option.description, row.project);
        EXPECT_EQ(option.client_kind, "cli");
        EXPECT_EQ(option.updated_at_unix_seconds, 42);
        EXPECT_EQ(option.icon_cache_key, std::nullopt);
        EXPECT_FALSE(option.current);
        // The target holds the provider and session id unchanged, so it names the same session as
        // the listed entry, whatever the label shows.
        EXPECT_EQ(option.target,
                  (config::KeyboardVoiceActivationTarget{config::AgentSessionTarget{row.provider, "codex:t1"}}));
    }
    // Has no time and no project, so the text below shows both as null, next to a label taken from
    // the title.
    auto session = activation_entry("t1", std::nullopt, true, "codex", "desktop");
    session.title = "Fix";
    EXPECT_EQ(
        voice_keyboard::write_keyboard_voice_activation_options({{{KeyboardVoiceActivationGroupId::codex_desktop,
                                                                   "Codex Desktop",
                                                                   {agent_session_activation_option(session, true)}}}}),
        R"({"groups":[{"id":"codex_desktop","label":"Codex Desktop","options":[{"id":"session:codex:t1",)"
        R"("label":"Fix","description":null,"clientKind":"desktop","updatedAtUnixSeconds":null,)"
        R"("logoId":"codex","iconCacheKey":null,"current":true,)"
        R"("target":{"type":"agent_session","provider":"codex","sessionId":"t1"}}]}]})");
}

}  // namespace
}  // namespace orvane::voice_keyboard
