#include "orvane_desktop/desktop_entries.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "desktop_apps_fixture.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"

namespace {
using namespace orvane::desktop;
namespace fs = std::filesystem;

XdgApplicationRoots fixture_roots(const apps_fixture::DesktopAppsFixture& f) {
    return {{f.data_home / "applications", f.data_dir / "applications"}, std::nullopt};
}

DesktopSessionFacts fixture_facts(const apps_fixture::DesktopAppsFixture& f) {
    return {{f.current_desktop}, f.path_variable()};
}

std::set<std::string> visible_ids(const DesktopEntryScan& scan) {
    std::set<std::string> ids;
    for (const auto& v : scan.visible) ids.insert(v.desktop_id);
    return ids;
}

// What GLib shows of the folders its environment names, under `root`, minus terminal programs.
std::set<std::string> glib_shown_ids_here(const fs::path& root) {
    std::set<std::string> ids;
    GList* all = g_app_info_get_all();
    for (GList* it = all; it; it = it->next) {
        auto* info = G_APP_INFO(it->data);
        const char* file =
            G_IS_DESKTOP_APP_INFO(info) ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)) : nullptr;
        const bool in_fixture = file && std::string_view(file).starts_with(root.string());
        const bool terminal =
            G_IS_DESKTOP_APP_INFO(info) && g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(info), "Terminal");
        if (in_fixture && g_app_info_should_show(info) && !terminal) ids.insert(g_app_info_get_id(info));
    }
    g_list_free_full(all, g_object_unref);
    return ids;
}

// GLib keeps what it read of its folders for the whole process, and earlier tests of this process
// may have made it read others: the listing is taken in a fresh run of this program (the case
// below), whose environment names the fixture from the start.
std::set<std::string> glib_shown_ids(const fs::path& root) {
    const auto self = orvane::platform::current_executable_path();
    const auto out = root / "glib-ids.txt";
    auto spawner = orvane::platform::make_process_spawner();
    auto ran = spawner->run(
        {.program = self->string(),
         .args = {"--gtest_filter=DesktopAppDiscovery.GlibListingOfAFreshProcess"},
         .env_overrides = {{"ORVANE_GLIB_LISTING_ROOT", root.string()},
                           {"ORVANE_GLIB_LISTING_OUT", out.string()},
                           // This program points XDG_DATA_HOME elsewhere as it starts; the case puts it back.
                           {"ORVANE_GLIB_LISTING_DATA_HOME", orvane::platform::env_var("XDG_DATA_HOME").value_or("")},
                           {"XDG_DATA_DIRS", orvane::platform::env_var("XDG_DATA_DIRS").value_or("")},
                           {"XDG_CURRENT_DESKTOP", orvane::platform::env_var("XDG_CURRENT_DESKTOP").value_or("")},
                           {"PATH", orvane::platform::env_var("PATH").value_or("")}},
         .deadline = std::chrono::seconds(60)});
    std::set<std::string> ids;
    if (!ran || !ran->succeeded()) return ids;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) ids.insert(line);
    return ids;
}

// Only as the fresh run above asks for it.
TEST(DesktopAppDiscovery, GlibListingOfAFreshProcess) {
    const auto root = orvane::platform::env_var("ORVANE_GLIB_LISTING_ROOT");
    const auto out = orvane::platform::env_var("ORVANE_GLIB_LISTING_OUT");
    const auto data_home = orvane::platform::env_var("ORVANE_GLIB_LISTING_DATA_HOME");
    if (!root || !out || !data_home) GTEST_SKIP() << "run by the GLib oracle only";
    setenv("XDG_DATA_HOME", data_home->c_str(), 1);
    std::ofstream file(*out);
    for (const auto& id : glib_shown_ids_here(*root)) file << id << "\n";
}

TEST(DesktopEntryReader, ParsesTheKeysItReads) {
    auto entry = parse_desktop_entry(
        "# comment\n[Desktop Entry]\nType=Application\nName=My\\sEditor\nName[de]=Mein Editor\n"
        "Exec=\"/opt/my editor/run\" --new %U\nIcon=my-editor\nNoDisplay=false\nTerminal=true\n"
        "OnlyShowIn=GNOME;KDE;\nNotShowIn=X\\;Y;\n\n[Desktop Action new]\nName=New\nExec=other\n");
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(entry->type, "Application");
    EXPECT_EQ(entry->name, "My Editor");
    EXPECT_EQ(entry->icon, "my-editor");
    EXPECT_TRUE(entry->terminal);
    EXPECT_FALSE(entry->no_display);
    EXPECT_EQ(entry->only_show_in, (std::vector<std::string>{"GNOME", "KDE"}));
    EXPECT_EQ(entry->not_show_in, (std::vector<std::string>{"X;Y"}));
    EXPECT_EQ(desktop_exec_program(*entry->exec), "/opt/my editor/run");
}

TEST(DesktopEntryReader, RefusalsTable) {
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"bad UTF-8", "[Desktop Entry]\nName=Bad\xC3\x28\n"},
        {"no main group", "[Other]\nName=x\n"},
        {"key before any group", "Name=x\n[Desktop Entry]\n"},
        {"not key=value", "[Desktop Entry]\njust words\n"},
        {"key twice", "[Desktop Entry]\nName=a\nName=b\n"},
        {"two main groups", "[Desktop Entry]\nName=a\n[Desktop Entry]\n"},
        {"open group header", "[Desktop Entry\n"},
    };
    for (const auto& row : rows) EXPECT_FALSE(parse_desktop_entry(row.text)) << row.name;
}

TEST(DesktopEntryReader, ExecProgramTable) {
    const struct {
        const char* exec;
        std::optional<std::string> program;
    } rows[] = {
        {"gedit %U", "gedit"},
        {"  /usr/bin/foo --x", "/usr/bin/foo"},
        {"\"/opt/a \\\"b\\\"/run\" %f", "/opt/a \"b\"/run"},
        {"%U gedit", "gedit"},
        {"100%%done", "100%done"},
        {"\"unclosed", std::nullopt},
        {"", std::nullopt},
        {"%f %U", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(desktop_exec_program(row.exec), row.program) << row.exec;
}

// The visible set equals what GLib shows of the same folders (minus terminal programs), and the
// final listing is the hand-written one.
TEST(DesktopAppDiscovery, FixtureAgainstGlibAndTheExpectedListing) {
    apps_fixture::FixtureFolder temp;
    const auto f = apps_fixture::make_desktop_apps_fixture(temp.path);
    setenv("XDG_DATA_HOME", f.data_home.c_str(), 1);
    setenv("XDG_DATA_DIRS", f.data_dirs().c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", f.current_desktop.c_str(), 1);
    const std::string path_variable = f.path_variable() + ":" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path_variable.c_str(), 1);

    const auto scan = scan_desktop_entries(fixture_roots(f), {{f.current_desktop}, path_variable});
    EXPECT_TRUE(scan.warnings.empty());

    const auto glib_ids = glib_shown_ids(temp.path);
    EXPECT_EQ(visible_ids(scan), glib_ids);
    EXPECT_TRUE(visible_ids(scan).contains("fixture-uninstall.desktop"));  // the word filters come later

    auto apps = desktop_apps_from_entries(scan.visible);
    std::vector<std::pair<std::string, std::string>> listing;
    for (const auto& app : apps) listing.emplace_back(app.name, app.appIdentity.windowsAppUserModelIds.at(0));
    auto expected = apps_fixture::fixture_expected_listing();
    if (!find_desktop_program("xterm", path_variable))
        std::erase(expected, std::pair<std::string, std::string>{"Fixture XTerm", "fixture-xterm.desktop"});
    EXPECT_EQ(listing, expected);

    const auto editor = std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.name == "Editor"; });
    ASSERT_NE(editor, apps.end());
    EXPECT_EQ(editor->id, "windows:aumid:fixture-editor.desktop");
    EXPECT_EQ(editor->appIdentity.windowsExes, std::vector<std::string>{"fixture-editor"});
    EXPECT_EQ(editor->appIdentity.displayName, "Editor");
    ASSERT_TRUE(editor->icon);
    EXPECT_EQ(editor->icon->cacheKey, "windows-icon:" + (f.data_home / "applications/fixture-editor.desktop").string());
    EXPECT_EQ(editor->icon->iconName, "fixture-editor");
    const auto beta = std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.name == "beta"; });
    EXPECT_FALSE(beta->icon);
}

TEST(DesktopAppDiscovery, HostileFilesEachAWarningTheRestIntact) {
    apps_fixture::FixtureFolder temp;
    const auto f = apps_fixture::make_desktop_apps_fixture(temp.path);
    const auto home = f.data_home / "applications";
    const auto clean = visible_ids(scan_desktop_entries(fixture_roots(f), fixture_facts(f)));

    apps_fixture::write_fixture_file(home / "huge.desktop", apps_fixture::fixture_entry("Huge", "fixture-editor") +
                                                                "Comment=" + std::string(1 << 20, 'x') + "\n");
    apps_fixture::write_fixture_file(home / "long-line.desktop", apps_fixture::fixture_entry("Long", "fixture-editor") +
                                                                     std::string(100000, 'y') + "\n");
    apps_fixture::write_fixture_file(home / "bad-utf8.desktop",
                                     apps_fixture::fixture_entry("Bad\xFF\xFE", "fixture-editor"));
    fs::create_directory_symlink(home, home / "loop");
    fs::create_directory_symlink(home / "self-link", home / "self-link");  // a link to itself
    auto deep = home;
    for (int i = 0; i < kMaxDesktopEntryDepth + 2; ++i) deep /= "d" + std::to_string(i);
    apps_fixture::write_fixture_file(deep / "deep.desktop", apps_fixture::fixture_entry("Deep", "fixture-editor"));

    const auto scan = scan_desktop_entries(fixture_roots(f), fixture_facts(f));
    EXPECT_EQ(visible_ids(scan), clean);
    auto warned_about = [&](std::string_view what) {
        return std::any_of(scan.warnings.begin(), scan.warnings.end(),
                           [&](const std::string& w) { return w.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(warned_about("huge.desktop is larger than"));
    EXPECT_TRUE(warned_about("long-line.desktop is larger than"));
    EXPECT_TRUE(warned_about("bad-utf8.desktop: not valid UTF-8"));
    EXPECT_TRUE(warned_about("a link back into a folder already read"));
    EXPECT_TRUE(warned_about("folders nested too deep"));
}

TEST(DesktopAppDiscovery, ARootNamedTwiceIsReadOnceWithoutAWarning) {
    apps_fixture::FixtureFolder temp;
    const auto f = apps_fixture::make_desktop_apps_fixture(temp.path);
    auto roots = fixture_roots(f);
    roots.application_dirs.push_back(f.data_dir / "applications" / ".");
    const auto scan = scan_desktop_entries(roots, fixture_facts(f));
    EXPECT_TRUE(scan.warnings.empty());
    EXPECT_EQ(visible_ids(scan), visible_ids(scan_desktop_entries(fixture_roots(f), fixture_facts(f))));
}

TEST(DesktopAppDiscovery, FirstIdWinsEvenWhenHidden) {
    apps_fixture::FixtureFolder temp;
    const auto f = apps_fixture::make_desktop_apps_fixture(temp.path);
    const auto ids = visible_ids(scan_desktop_entries(fixture_roots(f), fixture_facts(f)));
    EXPECT_FALSE(ids.contains("fixture-removed.desktop"));  // hidden at home, shown in the system folder
    const auto scan = scan_desktop_entries(fixture_roots(f), fixture_facts(f));
    const auto shared = std::find_if(scan.visible.begin(), scan.visible.end(),
                                     [](const auto& v) { return v.desktop_id == "fixture-shared.desktop"; });
    ASSERT_NE(shared, scan.visible.end());
    EXPECT_EQ(shared->entry.name, "Shared Home");
    // The show rules read the session's desktop.
    auto kde = fixture_facts(f);
    kde.current_desktops = {"KDE"};
    const auto kde_ids = visible_ids(scan_desktop_entries(fixture_roots(f), kde));
    EXPECT_TRUE(kde_ids.contains("fixture-kde.desktop"));
    EXPECT_TRUE(kde_ids.contains("fixture-elsewhere.desktop"));
}

}  // namespace
