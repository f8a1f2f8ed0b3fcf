#include "orvane_desktop/app_inventory.hpp"

#include <gtest/gtest.h>

namespace {
using namespace orvane::desktop;

TEST(ResolverRecords, ReaderTable) {
    const struct {
        const char* name;
        const char* output;
        std::optional<std::size_t> count;  // none: an error
        const char* error_start;
    } rows[] = {
        {"blank output", " \n\t \r\n", 0, ""},
        {"null", "null", 0, ""},
        {"a number", "42", 0, ""},
        {"one object", R"({"path":"C:\\a.lnk","name":"A"})", 1, ""},
        {"null optional", R"({"path":"p","name":"A","targetPath":null})", 1, ""},
        {"unknown key", R"({"path":"p","name":"A","extra":[1,2]})", 1, ""},
        {"array of arrays", R"([["p","A"],["q","B",null,"id"]])", 2, ""},
        {"second lacks path", R"([{"path":"p","name":"A"},{"name":"B"}])", std::nullopt,
         "parse shortcut record: missing field `path`"},
        {"path before name", R"({})", std::nullopt, "parse shortcut record: missing field `path`"},
        {"name twice", R"({"path":"p","name":"A","name":"B"})", std::nullopt,
         "parse shortcut record: duplicate field `name`"},
        {"null name", R"({"path":"p","name":null})", std::nullopt, "parse shortcut record: invalid type: null"},
        {"number target", R"({"path":"p","name":"A","targetPath":3})", std::nullopt,
         "parse shortcut record: invalid type: number"},
        {"six values", R"([["a","b","c","d","e","f"]])", std::nullopt, "parse shortcut record: invalid length 6"},
        {"one value", R"([["a"]])", std::nullopt, "parse shortcut record: invalid length 1"},
        {"a string element", R"(["a"])", std::nullopt, "parse shortcut record: invalid type: string"},
        {"malformed", R"({"path":)", std::nullopt, "parse shortcut JSON: "},
    };
    for (const auto& row : rows) {
        auto got = read_shortcut_resolver_output(row.output);
        if (row.count) {
            ASSERT_TRUE(got) << row.name << ": " << got.error().message();
            EXPECT_EQ(got->size(), *row.count) << row.name;
        } else {
            ASSERT_FALSE(got) << row.name;
            EXPECT_TRUE(got.error().message().starts_with(row.error_start))
                << row.name << ": " << got.error().message();
        }
    }
    auto one = read_shortcut_resolver_output(R"({"path":"p","name":"A","targetPath":null})");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->front(), (WindowsShortcutRecord{"p", "A", std::nullopt, std::nullopt, std::nullopt}));
    auto arrays = read_shortcut_resolver_output(R"([["q","B",null,"id"]])");
    EXPECT_EQ(arrays->front(), (WindowsShortcutRecord{"q", "B", std::nullopt, "id", std::nullopt}));
}

TEST(ResolverRecords, InstalledAppReader) {
    auto only_name = read_installed_app_resolver_output(R"({"displayName":"Editor"})");
    ASSERT_TRUE(only_name);
    EXPECT_EQ(only_name->front(), (WindowsInstalledAppRecord{"Editor", std::nullopt, std::nullopt}));
    auto missing = read_installed_app_resolver_output(R"([{"displayIcon":"x"}])");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "parse installed app record: missing field `displayName`");
    EXPECT_TRUE(read_installed_app_resolver_output("[").error().message().starts_with("parse installed app JSON: "));
    EXPECT_FALSE(read_installed_app_record_text(R"(["a","b","c","d"])"));
    EXPECT_TRUE(read_installed_app_record_text(R"(["a",null,"c"])"));
}

InstalledDesktopApp named(std::string name, std::string id) {
    InstalledDesktopApp app;
    app.name = std::move(name);
    app.id = std::move(id);
    return app;
}

TEST(DesktopAppOrder, FoldedNamesThenIds) {
    std::vector<InstalledDesktopApp> apps{named("beta", "windows:exe:b"),  named("Alpha", "windows:exe:z"),
                                          named("alpha", "windows:exe:a"), named("Al", "windows:exe:q"),
                                          named("_x", "windows:exe:u"),    named("Émile", "windows:exe:e")};
    sort_desktop_apps(apps);
    std::vector<std::string> order;
    for (const auto& app : apps) order.push_back(app.name + "|" + app.id);
    // '_' (0x5F) sorts after the folded letters' upper-case range but before 'a'; 'É' is not folded.
    EXPECT_EQ(order, (std::vector<std::string>{"_x|windows:exe:u", "Al|windows:exe:q", "alpha|windows:exe:a",
                                               "Alpha|windows:exe:z", "beta|windows:exe:b", "Émile|windows:exe:e"}));
}

TEST(AppKeys, KeysAndTokens) {
    EXPECT_EQ(normalize_app_key("  \"\"C:\\Program Files\\Editor\\Editor.EXE\"\"  "),
              "c:/program files/editor/editor.exe");
    EXPECT_EQ(normalize_app_key(""), "");
    EXPECT_EQ(normalize_app_key("Ünïcode"), "Ünïcode");
    EXPECT_EQ(app_name_tokens("Foo Bar 2 Pro-X"), (std::set<std::string>{"bar", "foo", "pro"}));
    EXPECT_EQ(app_name_tokens("编辑器 Notes2Go"), (std::set<std::string>{"notes2go"}));
    EXPECT_TRUE(app_name_tokens("a b c").empty());
}

TEST(AppFilters, NameAndProgramTable) {
    const std::string n120(120, 'n'), n121(121, 'n');
    EXPECT_TRUE(usable_app_display_name(n120));
    EXPECT_FALSE(usable_app_display_name(n121));
    EXPECT_FALSE(usable_app_display_name(""));
    EXPECT_FALSE(usable_app_display_name("Bad\xEF\xBF\xBDName"));
    EXPECT_FALSE(usable_app_display_name("Tab\tName"));
    EXPECT_FALSE(usable_app_display_name("C1\xC2\x85Name"));
    EXPECT_TRUE(usable_app_display_name("文本编辑器"));

    const struct {
        const char* lower_name;
        const char* program_key;
        const char* stem;
        bool installer_by_name;
        bool excluded;
    } rows[] = {
        {"product setup assistant", "/opt/p/p", "p", true, true},
        {"editor 修复 tool", "/opt/e/editor", "editor", false, true},
        {"卸载程序", "/opt/u/u", "u", true, true},
        {"editor", "/opt/e/unins000", "unins000", false, true},
        {"git bash", "/usr/bin/git-bash", "git-bash", false, true},
        {"gitkraken", "/usr/bin/gitkraken", "gitkraken", false, false},
        {"python 3", "/usr/bin/python", "python", false, true},
        {"terminal", "/usr/bin/wt", "wt", false, true},
        {"shell", "/opt/mingw64/bin/tool", "tool", false, true},
        {"idle", "/usr/bin/idle3", "idle3", false, true},
        {"idle (python 3.11)", "/usr/bin/idle3", "idle3", false, true},
        {"editor", "/opt/e/editor-updater", "editor-updater", false, true},
        {"editor", "/usr/bin/editor", "editor", false, false},
        {"xterm", "/usr/bin/xterm", "xterm", false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(name_reads_as_installer(row.lower_name), row.installer_by_name) << row.lower_name;
        EXPECT_EQ(program_is_excluded(row.lower_name, row.program_key, row.stem), row.excluded) << row.lower_name;
    }
}

InstalledDesktopApp by_exe(std::string name, std::string exe, bool icon) {
    InstalledDesktopApp app = named(std::move(name), "windows:exe:" + normalize_app_key(exe));
    app.appIdentity.windowsExes = {exe};
    if (icon) app.icon = DesktopAppIconSource{"windows-icon:/x/" + exe, "/x/" + exe, "x"};
    return app;
}

TEST(DesktopAppDedupe, CompetitionTable) {
    const struct {
        const char* name;
        std::vector<InstalledDesktopApp> input;
        std::vector<std::string> survivors;
    } rows[] = {
        {"shorter name",
         {by_exe("Editor Pro Suite", "editor.exe", false), by_exe("Editor", "EDITOR.exe", false)},
         {"Editor"}},
        {"icon beats a shorter name",
         {by_exe("Ed", "editor.exe", false), by_exe("Editor", "editor.exe", true)},
         {"Editor"}},
        {"lower-cased names at equal length",
         {by_exe("beta", "b.exe", false), by_exe("Alfa", "b.exe", false)},
         {"Alfa"}},
        {"full tie keeps the first", {by_exe("Same", "s.exe", false), by_exe("same", "s.exe", false)}, {"Same"}},
        {"key order out", {by_exe("Zed", "z.exe", false), by_exe("Ant", "a.exe", false)}, {"Ant", "Zed"}},
        {"label and aumid keys", {named("Notes", "n1"), named(" notes ", "n2")}, {"Notes"}},
    };
    for (const auto& row : rows) {
        auto out = dedupe_desktop_apps(row.input);
        std::vector<std::string> names;
        for (const auto& app : out) names.push_back(app.name);
        EXPECT_EQ(names, row.survivors) << row.name;
    }
}

}  // namespace
