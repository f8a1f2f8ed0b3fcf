/*
 * Decides which frontmost application counts as which known desktop surface. A surface is first
 * looked up by its exact id, and the identity found is then matched against a description of the
 * app in front. The evidence depends on the platform: the executable's file name on Windows, the
 * application identifier on macOS. The Linux row matches on neither.
 */
#include "delivery/desktop_surface_identity.hpp"

#include <gtest/gtest.h>

namespace orvane::delivery {
namespace {

// Sets only the three fields that the rows vary; the rest of the app keeps its defaults.
desktop::FrontmostApp described(std::string platform, std::optional<std::string> identifier,
                                std::optional<std::string> executable) {
    desktop::FrontmostApp app;
    app.platform = std::move(platform);
    app.platform_identity = std::move(identifier);
    app.executable_path = std::move(executable);
    return app;
}

TEST(DesktopSurfaceIdentity, LookupIsExact) {
    for (const char* id : {"claude_desktop_code", "codex_desktop"}) {
        auto identity = desktop_surface_app_identity(id);
        ASSERT_TRUE(identity) << id;
        EXPECT_EQ(identity->surface_id, id);
    }
    // Near misses: another case, a leading space, a shortened id and the empty string. None is
    // trimmed or folded into a match.
    for (const char* id : {"Codex_desktop", " codex_desktop", "claude_desktop", ""}) {
        EXPECT_FALSE(desktop_surface_app_identity(id)) << id;
    }
}

TEST(DesktopSurfaceIdentity, MatchesByPlatformTable) {
    struct Row {
        const char* surface;
        desktop::FrontmostApp app;
        bool matches;
    };
    // On Windows the last path component counts, after either kind of slash and in any case, so
    // "/opt/CLAUDE.EXE" matches. "claude.exe\" ends in a separator, which leaves an empty last
    // component and no match.
    const Row rows[] = {
        {"claude_desktop_code", described("Windows", std::nullopt, R"(C:\Apps\Claude.exe)"), true},
        {"claude_desktop_code", described("Windows", std::nullopt, "/opt/CLAUDE.EXE"), true},
        {"claude_desktop_code", described("Windows", std::nullopt, R"(C:\Apps\claude.exe.bak)"), false},
        {"claude_desktop_code", described("Windows", std::nullopt, R"(C:\Apps\claude.exe\)"), false},
        {"claude_desktop_code", described("Windows", std::nullopt, "claude.exe"), true},
        {"codex_desktop", described("Windows", std::nullopt, R"(C:\Apps\ChatGPT.exe)"), true},
        {"codex_desktop", described("Windows", std::nullopt, R"(C:\Apps\codex.exe)"), false},
        {"codex_desktop", described("Windows", "chatgpt.exe", std::nullopt), false},
        {"codex_desktop", described("macOS", "COM.OPENAI.CODEX", std::nullopt), true},
        {"codex_desktop", described("macOS", "com.openai.codex.helper", std::nullopt), false},
        {"codex_desktop", described("macOS", std::nullopt, "/Applications/Codex.app"), false},
        {"claude_desktop_code", described("Linux", "claude.exe", "/usr/bin/claude.exe"), false},
    };
    for (const auto& row : rows) {
        // The lookup is dereferenced unchecked, so a row must use one of the ids that
        // LookupIsExact finds.
        EXPECT_EQ(desktop_surface_app_identity(row.surface)->matches(row.app), row.matches)
            << row.surface << " " << row.app.platform << " " << row.app.executable_path.value_or("-") << " "
            << row.app.platform_identity.value_or("-");
    }
}

}  // namespace
}  // namespace orvane::delivery
