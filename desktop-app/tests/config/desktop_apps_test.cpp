/*
 * Checks how a catalog of presets and a scan of installed applications are merged into one list of
 * shortcut targets, and how that list is looked up, written as JSON and turned into voice options.
 * Two in-memory fakes supply the scan result and the presets; the fixture owns both, and a test
 * fills them before it calls the listing. In the result the presets stand first, in catalog order,
 * and the installed applications that no preset claims follow in scan order, so rows are addressed
 * by index. The largest test works out the expected rows a second time with the single-preset
 * matcher and compares the two.
 */
#include "config/desktop_apps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace orvane::config {
namespace {

// Answers the scan from a stored value, so a test decides what is installed by assigning to the
// member before the listing runs.
class FakeInventory final : public InstalledAppInventory {
public:
    // Holds either a list or an error. The start value is a scan that succeeded and found nothing;
    // assigning std::unexpected makes the scan fail instead.
    Result<std::vector<InstalledDesktopApp>> result = std::vector<InstalledDesktopApp>{};
    Result<std::vector<InstalledDesktopApp>> installed_desktop_apps() override { return result; }
};

class FakeCatalog final : public CommonAppPresetCatalog {
public:
    // Handed out by reference from presets(), so the reference is good for as long as the catalog
    // lives and shows the entries a test has put in.
    std::vector<CommonDesktopAppPreset> list;
    // Looked up by exact text: "codex.exe" here does not answer for "CODEX.EXE".
    std::set<std::string> on_path;
    const std::vector<CommonDesktopAppPreset>& presets() const override { return list; }
    // One name found in the set is enough. An empty list of names gives false, so a preset without
    // executables cannot become available this way.
    bool common_app_exe_available(const std::vector<std::string>& exes) const override {
        for (const auto& exe : exes)
            if (on_path.contains(exe)) return true;
        return false;
    }
};

// Derives the other names from the id and label: preset("codex", "Codex", {"codex.exe"}) gets the
// bundle id "com.codex", the logo "codex-logo" and the display name "Codex App". The values are
// positional and must follow the member order of the struct; the last one, the AppUserModelIDs,
// stays empty.
CommonDesktopAppPreset preset(std::string id, std::string label, std::vector<std::string> exes) {
    return {id, label, id + "-logo", label + " App", {"com." + id}, {label}, std::move(exes), {}};
}

// The label also becomes the display name, so an application built here can match a preset by name
// even when its executables match nothing. Bundle ids and AppUserModelIDs are left for the test to
// set.
InstalledDesktopApp installed(std::string id, std::string label, std::vector<std::string> exes,
                              std::optional<std::string> icon = std::nullopt) {
    InstalledDesktopApp app;
    app.id = id;
    app.label = label;
    app.windows_exes = std::move(exes);
    app.display_name = label;
    app.icon_cache_key = std::move(icon);
    return app;
}

class DesktopAppsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so changes to the fakes do not leak. The
    // positions matter: the tests address codex as row 0, vscode as row 1 and empty as row 2.
    DesktopAppsTest() {
        catalog.list = {preset("codex", "Codex", {"codex.exe"}), preset("vscode", "VS Code", {"Code.exe"}),
                        preset("empty", "Empty", {})};
        // preset() would give this entry a bundle id and an application name made from its id and
        // label. Replacing it leaves a preset with no identity besides its label and display name.
        catalog.list[2] = CommonDesktopAppPreset{"empty", "Empty", "empty-logo", "Empty Thing", {}, {}, {}, {}};
    }
    FakeInventory inventory;
    FakeCatalog catalog;
};

// With an empty scan, availability rests on the executables found on the path alone, and a preset
// that is not available still keeps its row.
TEST_F(DesktopAppsTest, WithNothingInstalledEachPresetGivesOneEntry) {
    catalog.on_path = {"codex.exe"};
    auto list = list_keyflow_desktop_apps(inventory, catalog);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    const auto& codex = (*list)[0];
    EXPECT_EQ(codex.id, "common:codex");
    EXPECT_TRUE(codex.common);
    EXPECT_TRUE(codex.available);
    // The icon key follows availability: codex is available and gets "common:" plus its id, while
    // the vscode row below has no key.
    EXPECT_EQ(codex.icon_cache_key, "common:codex");
    // The target takes the preset's name of each kind; the preset has no AppUserModelID, so that
    // member is absent.
    EXPECT_EQ(codex.app, (ShortcutAppTarget{"com.codex", "Codex", "codex.exe", std::nullopt, "Codex App"}));
    EXPECT_FALSE((*list)[1].available);
    EXPECT_EQ((*list)[1].icon_cache_key, std::nullopt);
    // Kinds for which the preset has no name come out as absent, not as empty strings.
    EXPECT_EQ((*list)[2].app, (ShortcutAppTarget{.display_name = "Empty Thing"}));
    EXPECT_FALSE((*list)[2].available);
    // An absent identity is written as null, but an absent icon key is left out altogether. The
    // display name of the target is not written.
    EXPECT_EQ(write_keyflow_desktop_apps({(*list)[1]}),
              R"([{"id":"common:vscode","label":"VS Code","logoId":"vscode-logo","app":{"macosBundleId":"com.vscode",)"
              R"("macosAppName":"VS Code","windowsExe":"Code.exe","windowsAppUserModelId":null},"available":false,)"
              R"("common":true}])");
}

// Compares whole texts, so the order of the members is fixed as well as their presence. The
// "common" member appears when true and is left out when false, while "available" is written
// either way.
TEST(KeyflowDesktopAppRows, EachRowIsWrittenInItsFixedForm) {
    struct Case {
        const char* name;
        std::vector<KeyflowDesktopApp> apps;
        const char* written;
    };
    // The rows are positional: id, label, logo, icon key, target, available, common.
    const Case cases[] = {
        {"an empty list", {}, "[]"},
        {"an installed application: no logo, no icon, not common, no display name",
         {{"a1", "Notes", std::nullopt, std::nullopt,
           ShortcutAppTarget{.windows_exe = "notes", .display_name = "Notes"}, true, false}},
         R"([{"id":"a1","label":"Notes","app":{"macosBundleId":null,"macosAppName":null,"windowsExe":"notes",)"
         R"("windowsAppUserModelId":null},"available":true}])"},
        {"a common one with its logo and icon, then one with every identity",
         {{"common:x", "X", "x-logo", "common:x", ShortcutAppTarget{}, false, true},
          {"a2", "All", std::nullopt, "linux-icon:all",
           ShortcutAppTarget{"com.all", "All", "all.exe", "all.desktop", "All App"}, true, false}},
         R"([{"id":"common:x","label":"X","logoId":"x-logo","iconCacheKey":"common:x","app":{"macosBundleId":null,)"
         R"("macosAppName":null,"windowsExe":null,"windowsAppUserModelId":null},"available":false,"common":true},)"
         R"({"id":"a2","label":"All","iconCacheKey":"linux-icon:all","app":{"macosBundleId":"com.all",)"
         R"("macosAppName":"All","windowsExe":"all.exe","windowsAppUserModelId":"all.desktop"},"available":true}])"},
    };
    for (const Case& c : cases) EXPECT_EQ(write_keyflow_desktop_apps(c.apps), c.written) << c.name;
}

// Both a1 and a2 match the vscode preset by executable. a1 comes first in the scan but has no
// icon, so a2 is chosen.
TEST_F(DesktopAppsTest, TheMatchWithAnIconIsChosenAndMatchedAppsAreNotRepeated) {
    inventory.result = std::vector<InstalledDesktopApp>{
        installed("a1", "code-old", {"CODE.EXE"}),
        installed("a2", "code-new", {" code.exe "}, "linux-icon:vscode"),
        installed("a3", "Notes", {"notes"}, "windows-icon:notes"),
    };
    auto list = list_keyflow_desktop_apps(inventory, catalog);
    ASSERT_TRUE(list);
    // Three presets plus a3. a1 is missing from the tail although it was not chosen, because a
    // match with any preset is enough to keep an application out of it.
    ASSERT_EQ(list->size(), 4u);
    const auto& vscode = (*list)[1];
    EXPECT_TRUE(vscode.available);
    // Trimming and case folding serve the comparison only; the row carries the executable as the
    // scan spelled it, spaces included.
    EXPECT_EQ(vscode.app.windows_exe, " code.exe ");
    EXPECT_EQ(vscode.app.display_name, "code-new");
    // The icon of the installed application decides which match wins, but the row still gets the
    // preset's own key. A tail row such as a3 keeps the key from the scan.
    EXPECT_EQ(vscode.icon_cache_key, "common:vscode");  // not a "windows-icon:" key
    EXPECT_EQ((*list)[3].id, "a3");
    EXPECT_EQ((*list)[3].icon_cache_key, "windows-icon:notes");
    EXPECT_FALSE((*list)[3].common);
}

TEST_F(DesktopAppsTest, DisplayNamesAndAppUserModelIdsMatchPresets) {
    // It has no executables, so the match must come from its display name, which equals the label
    // "VS Code" once trimmed and case folded.
    auto by_label = installed("x", "  vs code ", {});
    auto aumid_only = installed("y", "Store app", {});
    aumid_only.windows_app_user_model_ids = {"Store.App!Main"};
    // The eighth value holds the AppUserModelIDs. It differs from the installed "Store.App!Main"
    // in case, which must not prevent the match.
    auto aumid_preset = CommonDesktopAppPreset{"store", "Store", "s", "Store", {}, {}, {}, {"store.app!main"}};
    auto lonely = installed("z", "Lonely", {});
    lonely.windows_app_user_model_ids = {"Lonely!App"};
    catalog.list.push_back(aumid_preset);
    inventory.result = std::vector<InstalledDesktopApp>{by_label, aumid_only, lonely};
    auto list = list_keyflow_desktop_apps(inventory, catalog);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4u);  // the lonely AppUserModelID-only app is dropped
    EXPECT_TRUE((*list)[1].available);
    EXPECT_EQ((*list)[1].app.display_name, "  vs code ");
    // The row shows the spelling found by the scan, not the lower-case one of the preset.
    EXPECT_EQ((*list)[3].app.windows_app_user_model_id, "Store.App!Main");
}

// The listing finds each preset's applications through its index of names; it must pick exactly
// the ones the preset matcher itself accepts, whichever kind of name matches, and leave in the
// tail exactly the applications no preset accepts.
TEST_F(DesktopAppsTest, TheListingPicksWhatThePresetMatcherAccepts) {
    // The presets overlap: " Alpha.Exe " fits both a and b, so one application can back two rows.
    // The names of c are padded, and its display name is blank, which must not match an
    // application whose display name is blank too.
    catalog.list = {
        CommonDesktopAppPreset{"a", "Alpha", "a", "Alpha Suite", {"com.alpha"}, {"Alpha.app"}, {"alpha.exe"}, {}},
        // Its label is the first preset's display name, and it shares an executable with it.
        CommonDesktopAppPreset{"b", "Alpha Suite", "b", "Beta", {}, {}, {"ALPHA.EXE", "beta.exe"}, {"Beta!Main"}},
        CommonDesktopAppPreset{"c", "  Gamma  ", "c", " ", {" com.gamma "}, {}, {}, {}},
        CommonDesktopAppPreset{"d", "Delta", "d", "Delta", {}, {}, {}, {}},
    };
    // Gives each application an executable of its own, which no preset lists, then lets the
    // callback override it. Without that executable, an application that sets just an
    // AppUserModelID could not be told apart from the ones that are dropped for having nothing
    // else.
    auto with = [](std::string id, std::function<void(InstalledDesktopApp&)> set) {
        InstalledDesktopApp app;
        app.id = id;
        app.label = id;
        app.windows_exes = {id + "-own"};
        set(app);
        return app;
    };
    std::vector<InstalledDesktopApp> apps = {
        with("by-exe", [](auto& a) { a.windows_exes = {" Alpha.Exe "}; }),
        with("by-display", [](auto& a) { a.display_name = "alpha suite"; }),
        with("by-label", [](auto& a) { a.display_name = "GAMMA"; }),
        with("by-bundle", [](auto& a) { a.macos_bundle_ids = {"COM.GAMMA"}; }),
        with("by-app-name", [](auto& a) { a.macos_app_names = {"alpha.app "}; }),
        with("by-aumid",
             [](auto& a) {
                 // With the executables cleared, the AppUserModelID is the one name left that can
                 // tie this application to preset b.
                 a.windows_exes.clear();
                 a.windows_app_user_model_ids = {"beta!main"};
             }),
        with("near-miss",
             [](auto& a) {
                 // Each name is one step away from a real one: "alpha.ex" is a prefix of
                 // "alpha.exe", and "com.alpha.x" extends "com.alpha". Matching by prefix would
                 // wrongly accept them.
                 a.display_name = "Alpha Suit";
                 a.windows_exes = {"alpha.ex"};
                 a.macos_bundle_ids = {"com.alpha.x"};
             }),
        with("blank", [](auto& a) { a.display_name = "   "; }),
        with("aumid-lonely",
             [](auto& a) {
                 // Matches no preset and has nothing but an AppUserModelID, so it must appear in
                 // neither part of the list.
                 a.windows_exes.clear();
                 a.windows_app_user_model_ids = {"Nobody!Main"};
             }),
        with("delta-twice",
             [](auto& a) {
                 // Preset d has "Delta" as both label and display name, so this one name leads to
                 // the same preset twice; the application must still not show up in the tail.
                 a.display_name = "delta";
                 a.windows_exes = {"delta"};
             }),
    };
    // Index 5 is by-aumid. Preset b also accepts by-exe at index 0, and this icon makes the later
    // one win. As by-aumid has no display name, the row then falls back to the preset's "Beta".
    apps[5].icon_cache_key = "windows-icon:beta";
    inventory.result = apps;
    auto list = list_keyflow_desktop_apps(inventory, catalog);
    ASSERT_TRUE(list);

    // What the matcher accepts, one application and one preset at a time.
    auto target_of = [](const InstalledDesktopApp& app) {
        // A target holds one name of each kind, so the first is taken. The applications above have
        // at most one name of each kind, so nothing is lost.
        auto first = [](const std::vector<std::string>& v) {
            return v.empty() ? std::nullopt : std::optional<std::string>(v.front());
        };
        return ShortcutAppTarget{first(app.macos_bundle_ids), first(app.macos_app_names), first(app.windows_exes),
                                 first(app.windows_app_user_model_ids), app.display_name};
    };
    std::vector<std::string> tail;
    for (const auto& app : apps) {
        bool any = false;
        for (const auto& preset : catalog.list) any = any || common_app_preset_matches(preset, target_of(app));
        // The listing drops an application without executables when an AppUserModelID is all that
        // could launch it and no preset claims it.
        const bool aumid_only = app.windows_exes.empty() && !app.windows_app_user_model_ids.empty();
        if (!any && !aumid_only) tail.push_back(app.id);
    }
    ASSERT_EQ(list->size(), catalog.list.size() + tail.size());
    for (std::size_t p = 0; p < catalog.list.size(); ++p) {
        // Mirrors the choice the listing must make: the first match with an icon, or else the
        // first match.
        std::optional<std::size_t> first, with_icon;
        for (std::size_t i = 0; i < apps.size(); ++i) {
            if (!common_app_preset_matches(catalog.list[p], target_of(apps[i]))) continue;
            if (!first) first = i;
            if (!with_icon && apps[i].icon_cache_key) with_icon = i;
        }
        const auto chosen = with_icon ? with_icon : first;
        const auto& entry = (*list)[p];
        EXPECT_EQ(entry.id, "common:" + catalog.list[p].id);
        // The path set is empty in this test, so a row is available exactly when an installed
        // application matches.
        EXPECT_EQ(entry.available, chosen.has_value()) << entry.id;
        const auto display = chosen && apps[*chosen].display_name ? apps[*chosen].display_name
                                                                  : std::optional(catalog.list[p].display_name);
        EXPECT_EQ(entry.app.display_name, display) << entry.id;
    }
    std::vector<std::string> listed_tail;
    for (std::size_t i = catalog.list.size(); i < list->size(); ++i) listed_tail.push_back((*list)[i].id);
    // Compares the order as well as the members: the tail must keep the order of the scan.
    EXPECT_EQ(listed_tail, tail);
    // The table reaches every kind of name: none of these is left unmatched.
    for (const char* id : {"by-exe", "by-display", "by-label", "by-bundle", "by-app-name", "by-aumid", "delta-twice"})
        EXPECT_EQ(std::count(tail.begin(), tail.end(), id), 0) << id;
    // The expected tail above comes from the matcher itself, so a matcher that accepted too much
    // or too little could still agree with the listing. The literal names fix the answer
    // independently.
    EXPECT_EQ(tail, (std::vector<std::string>{"near-miss", "blank"}));
}

// A failed scan must not pass for an empty one: the listing gives back the error, not the bare
// presets.
TEST_F(DesktopAppsTest, InventoryFailureIsReturnedUnchanged) {
    inventory.result = std::unexpected(Error("scan failed"));
    auto list = list_keyflow_desktop_apps(inventory, catalog);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "scan failed");
}

// The key is trimmed and the id after the prefix ignores case, but the prefix "common:" itself is
// compared exactly. An empty id and a mere beginning of an id such as "vs" find nothing.
TEST_F(DesktopAppsTest, PresetsAreFoundByTheirKey) {
    EXPECT_EQ(find_common_app_preset(catalog, " common:VSCODE ")->id, "vscode");
    EXPECT_FALSE(find_common_app_preset(catalog, "COMMON:vscode"));
    EXPECT_FALSE(find_common_app_preset(catalog, "common:"));
    EXPECT_FALSE(find_common_app_preset(catalog, "common:vs"));
}

TEST(DesktopAppAliases, TrimmedAsciiCaseInsensitiveExactLength) {
    const std::vector<std::string> aliases = {" Code.exe", "Ärger.exe"};
    // Both sides are trimmed and their ASCII letters folded: "code.EXE" and " Code.exe" meet as
    // the same name.
    EXPECT_TRUE(matches_any_alias("code.EXE", aliases));
    EXPECT_FALSE(matches_any_alias("   ", aliases));
    EXPECT_FALSE(matches_any_alias(std::nullopt, aliases));
    EXPECT_FALSE(matches_any_alias("code", aliases));
    EXPECT_FALSE(matches_any_alias("ärger.exe", aliases));  // non-ASCII letters match exactly
    // The "Ä" is the same on both sides and the rest differs only in ASCII case, so this one
    // matches.
    EXPECT_TRUE(matches_any_alias("Ärger.EXE", aliases));
    EXPECT_FALSE(matches_any_alias("x", {}));
}

// Of the five rows, codex and claude are excluded by id and "gone" is not available, which leaves
// two options in the order of the input.
TEST(VoiceActivationOptions, AvailableEntriesButTheTwoAgents) {
    std::vector<KeyflowDesktopApp> apps = {
        {"common:codex", "Codex", "c", "common:codex", {}, true, true},
        {"common:claude", "Claude", "c", "common:claude", {}, true, true},
        {"common:vscode", "VS Code", "v", "common:vscode", ShortcutAppTarget{.display_name = "VS Code App"}, true,
         true},
        {"common:gone", "Gone", "g", std::nullopt, {}, false, true},
        {"a3", "Notes", std::nullopt, "windows-icon:n", ShortcutAppTarget{.windows_exe = "notes"}, true, false},
    };
    auto options = voice_activation_application_options(apps);
    ASSERT_EQ(options.size(), 2u);
    // "application:" is put before the whole row id, so a preset row carries both prefixes.
    EXPECT_EQ(options[0].id, "application:common:vscode");
    // The name comes from the target's display name, "VS Code App", and not from the row's label
    // "VS Code".
    EXPECT_EQ(options[0].display_name, "VS Code App");
    EXPECT_EQ(options[1].id, "application:a3");
    // Absent identities are left out of this target, whereas the rows of the listing write them as
    // null.
    EXPECT_EQ(json::to_text(options[1].target), R"({"type":"application","app":{"windowsExe":"notes"}})");
}

}  // namespace
}  // namespace orvane::config
