// The JSON text of the keyboard's voice activation choices: compact, members in their order,
// every member written.
#include "keyboard/voice_activation_options.hpp"

#include <gtest/gtest.h>

namespace orvane::voice_keyboard {
namespace {

using config::AgentSessionTarget;
using config::ApplicationTarget;
using config::FocusedInputTarget;
using config::ShortcutAppTarget;

// Three entries feed the rows: one with its optional members unset, one with them set, and an
// application. The text is compared byte for byte, so a member in another place, an added space or
// a null left out fails the row.
TEST(VoiceActivationOptionsText, Table) {
    KeyboardVoiceActivationOption bare;
    bare.id = "focused-input";
    bare.label = "Current Input";
    bare.target = KeyboardVoiceActivationTarget{FocusedInputTarget{}};

    KeyboardVoiceActivationOption full;
    full.id = "session:codex:t1";
    full.label = "Fix the build";
    full.description = "orvane";
    full.client_kind = "cli";
    // A negative time shows that the number is written as signed: the text must hold -5, neither
    // wrapped round nor clamped to zero.
    full.updated_at_unix_seconds = -5;
    full.logo_id = "codex";
    full.icon_cache_key = "common:codex";
    full.current = true;
    full.target = KeyboardVoiceActivationTarget{AgentSessionTarget{"codex", "t1"}};

    // The app object inside this target is expected to hold windowsExe alone, whereas the entry's
    // own unset members are written as null.
    KeyboardVoiceActivationOption app;
    app.id = "application:a3";
    app.label = "Notes";
    app.target = KeyboardVoiceActivationTarget{ApplicationTarget{ShortcutAppTarget{.windows_exe = "notes"}}};

    struct Row {
        const char* name;
        KeyboardVoiceActivationOptions options;
        std::string_view text;
    };
    const Row rows[] = {
        {"no groups", {}, R"({"groups":[]})"},
        {"a group without entries",
         {{{KeyboardVoiceActivationGroupId::claude_cli, "Claude CLI", {}}}},
         R"({"groups":[{"id":"claude_cli","label":"Claude CLI","options":[]}]})"},
        {"an entry with nothing optional: five nulls, current false",
         {{{KeyboardVoiceActivationGroupId::current_input, "Current Input", {bare}}}},
         R"({"groups":[{"id":"current_input","label":"Current Input","options":[{"id":"focused-input",)"
         R"("label":"Current Input","description":null,"clientKind":null,"updatedAtUnixSeconds":null,)"
         R"("logoId":null,"iconCacheKey":null,"current":false,"target":{"type":"focused_input"}}]}]})"},
        {"an entry with everything, then an application",
         {{{KeyboardVoiceActivationGroupId::codex_cli, "Codex CLI", {full, app}}}},
         R"({"groups":[{"id":"codex_cli","label":"Codex CLI","options":[{"id":"session:codex:t1",)"
         R"("label":"Fix the build","description":"orvane","clientKind":"cli","updatedAtUnixSeconds":-5,)"
         R"("logoId":"codex","iconCacheKey":"common:codex","current":true,)"
         R"("target":{"type":"agent_session","provider":"codex","sessionId":"t1"}},)"
         R"({"id":"application:a3","label":"Notes","description":null,"clientKind":null,)"
         R"("updatedAtUnixSeconds":null,"logoId":null,"iconCacheKey":null,"current":false,)"
         R"("target":{"type":"application","app":{"windowsExe":"notes"}}}]}]})"},
    };
    // One EXPECT_EQ serves the whole table, so the trace is what tells which row failed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(write_keyboard_voice_activation_options(row.options), row.text);
    }
}

// Ties an enumerator's number to its text by array position: 3 must give "codex_cli", with the
// JSON quotes around it. Moving an enumerator or changing its text breaks the pair at that number.
TEST(VoiceActivationOptionsText, GroupIdsNumberedInTheirOrder) {
    const std::string_view names[] = {"current_input", "applications",   "codex_desktop",
                                      "codex_cli",     "claude_desktop", "claude_cli"};
    // The limit is not derived from the array, so a new enumerator needs both a name above and a
    // higher limit here.
    for (int number = 0; number < 6; ++number) {
        const auto id = static_cast<KeyboardVoiceActivationGroupId>(number);
        EXPECT_EQ(json::to_text(id), "\"" + std::string(names[number]) + "\"") << number;
    }
}

}  // namespace
}  // namespace orvane::voice_keyboard
