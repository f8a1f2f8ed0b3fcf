#include "orvane_desktop/identity.hpp"

#include <gtest/gtest.h>

namespace {
using namespace orvane::desktop;

struct KeyCase {
    std::string name;
    std::string key;
};

TEST(ExeNameKey, ReducesANameToItsComparableForm) {
    const KeyCase cases[] = {
        {"\"C:\\Apps\\Foo.EXE\"", "foo"},
        {".exe", ""},
        {"  Code.exe ", "code"},
        {"/usr/share/code/code", "code"},
        {"C:/Tools\\bar.exe.exe", "bar.exe"},
        {"xterm", "xterm"},
        {"dir/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_exe_name_key(c.name), c.key) << c.name;
}

struct MatchCase {
    std::string wanted;
    std::string actual;
    bool matches;
};

TEST(ExeNameMatch, ComparesKeysAndLetsWtStandForTheTerminal) {
    const MatchCase cases[] = {
        {"wt", "C:\\Program Files\\Terminal\\WindowsTerminal.exe", true},
        {"wt.exe", "windowsterminal", true},
        {"WindowsTerminal", "wt.exe", false},
        {"Code.exe", "/usr/share/code/code", true},
        {"code", "/usr/bin/codium", false},
        {"XTERM.EXE", "/usr/bin/xterm", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_exe_name_matches(c.wanted, c.actual), c.matches) << c.wanted << " / " << c.actual;
}

struct IdentityCase {
    const char* what;
    DesktopAppIdentity a;
    DesktopAppIdentity b;
    bool matches;
};

TEST(IdentityMatch, ExecutablesThenDesktopIdsThenDisplayNames) {
    const IdentityCase cases[] = {
        {"executables trimmed, case ignored",
         {.windowsExes = {" Code.exe "}},
         {.windowsExes = {"x", "code.EXE"}},
         true},
        {"executable keys are not used", {.windowsExes = {"C:\\a\\code.exe"}}, {.windowsExes = {"code.exe"}}, false},
        {"desktop ids",
         {.windowsAppUserModelIds = {"org.a.App.desktop"}},
         {.windowsAppUserModelIds = {" ORG.A.APP.DESKTOP"}},
         true},
        {"display names ignoring case", {.displayName = "Editor"}, {.displayName = "editor"}, true},
        {"display names untrimmed", {.displayName = "Editor"}, {.displayName = "Editor "}, false},
        {"one display name absent", {.displayName = "Editor"}, {}, false},
        {"empty identities", {}, {}, false},
        {"macOS lists take no part",
         {.macosBundleIds = {"a"}, .macosAppNames = {"b"}},
         {.macosBundleIds = {"a"}, .macosAppNames = {"b"}},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop_app_identities_match(c.a, c.b), c.matches) << c.what;
        EXPECT_EQ(desktop_app_identities_match(c.b, c.a), c.matches) << c.what;
    }
}

}  // namespace
