#include "config/desktop_apps.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvane::config {
namespace {

class FakeInventory final : public InstalledAppInventory {
public:
    Result<std::vector<InstalledDesktopApp>> result = std::vector<InstalledDesktopApp>{};
    Result<std::vector<InstalledDesktopApp>> installed_desktop_apps() override { return result; }
};

class FakeCatalog final : public CommonAppPresetCatalog {
public:
    std::vector<CommonDesktopAppPreset> list;
    std::set<std::string> on_path;
    const std::vector<CommonDesktopAppPreset>& presets() const override { return list; }
    bool common_app_exe_available(const std::vector<std::string>& exes) const override {
        for (const auto& exe : exes)
            if (on_path.contains(exe)) return true;
        return false;
    }
};

CommonDesktopAppPreset preset(std::string id, std::string label, std::vector<std::string> exes) {
    return {id, label, id + "-logo", label + " App", {"com." + id}, {label}, std::move(exes), {}};
}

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
    DesktopAppsTest() {
        catalog.list = {preset("codex", "Codex", {"codex.exe"}), preset("vscode", "VS Code", {"Code.exe"}),
                        preset("empty", "Empty", {})};
        catalog.list[2] = CommonDesktopAppPreset{"empty", "Empty", "empty-logo", "Empty Thing", {}, {}, {}, {}};
    }
    FakeInventory inventory;
    FakeCatalog catalog;
};

TEST_F(DesktopAppsTest, WithNothingInstalledEachPresetGivesOneEntry) {
    catalog.on_path = {"codex.exe"};
    auto list = list_keyflow_desktop_apps(inventory, catalog);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    const auto& codex = (*list)[0];
    EXPECT_EQ(codex.id, "common:codex");
    EXPECT_TRUE(codex.common);
    EXPECT_TRUE(codex.available);
    EXPECT_EQ(codex.icon_cache_key, "common:codex");
    EXPECT_EQ(codex.app, (ShortcutAppTarget{"com.codex", "Codex", "codex.exe", std::nullopt, "Codex App"}));
    EXPECT_FALSE((*list)[1].available);
    EXPECT_EQ((*list)[1].icon_cache_key, std::nullopt);
    EXPECT_EQ((*list)[2].app, (ShortcutAppTarget{.display_name = "Empty Thing"}));
    EXPECT_FALSE((*list)[2].available);
    EXPECT_EQ(
        json::to_text((*list)[1]),
        R"({"id":"common:vscode","label":"VS Code","logoId":"vscode-logo","app":{"macosBundleId":"com.vscode",)"
        R"("macosAppName":"VS Code","windowsExe":"Code.exe","displayName":"VS Code App"},"available":false,"common":true})");
}

TEST_F(DesktopAppsTest, TheMatchWithAnIconIsChosenAndMatchedAppsAreNotRepeated) {
    inventory.result = std::vector<InstalledDesktopApp>{
        installed("a1", "code-old", {"CODE.EXE"}),
        installed("a2", "code-new", {" code.exe "}, "linux-icon:vscode"),
        installed("a3", "Notes", {"notes"}, "windows-icon:notes"),
    };
    auto list = list_keyflow_desktop_apps(inventory, catalog);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4u);
    const auto& vscode = (*list)[1];
    EXPECT_TRUE(vscode.available);
    EXPECT_EQ(vscode.app.windows_exe, " code.exe ");
    EXPECT_EQ(vscode.app.display_name, "code-new");
    EXPECT_EQ(vscode.icon_cache_key, "common:vscode");  // not a "windows-icon:" key
    EXPECT_EQ((*list)[3].id, "a3");
    EXPECT_EQ((*list)[3].icon_cache_key, "windows-icon:notes");
    EXPECT_FALSE((*list)[3].common);
}

TEST_F(DesktopAppsTest, DisplayNamesAndAppUserModelIdsMatchPresets) {
    auto by_label = installed("x", "  vs code ", {});
    auto aumid_only = installed("y", "Store app", {});
    aumid_only.windows_app_user_model_ids = {"Store.App!Main"};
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
    EXPECT_EQ((*list)[3].app.windows_app_user_model_id, "Store.App!Main");
}

TEST_F(DesktopAppsTest, InventoryFailureIsReturnedUnchanged) {
    inventory.result = std::unexpected(Error("scan failed"));
    auto list = list_keyflow_desktop_apps(inventory, catalog);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "scan failed");
}

TEST_F(DesktopAppsTest, PresetsAreFoundByTheirKey) {
    EXPECT_EQ(find_common_app_preset(catalog, " common:VSCODE ")->id, "vscode");
    EXPECT_FALSE(find_common_app_preset(catalog, "COMMON:vscode"));
    EXPECT_FALSE(find_common_app_preset(catalog, "common:"));
    EXPECT_FALSE(find_common_app_preset(catalog, "common:vs"));
}

TEST(DesktopAppAliases, TrimmedAsciiCaseInsensitiveExactLength) {
    const std::vector<std::string> aliases = {" Code.exe", "Ärger.exe"};
    EXPECT_TRUE(matches_any_alias("code.EXE", aliases));
    EXPECT_FALSE(matches_any_alias("   ", aliases));
    EXPECT_FALSE(matches_any_alias(std::nullopt, aliases));
    EXPECT_FALSE(matches_any_alias("code", aliases));
    EXPECT_FALSE(matches_any_alias("ärger.exe", aliases));  // non-ASCII letters match exactly
    EXPECT_TRUE(matches_any_alias("Ärger.EXE", aliases));
    EXPECT_FALSE(matches_any_alias("x", {}));
}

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
    EXPECT_EQ(options[0].id, "application:common:vscode");
    EXPECT_EQ(options[0].display_name, "VS Code App");
    EXPECT_EQ(options[1].id, "application:a3");
    EXPECT_EQ(json::to_text(options[1].target), R"({"type":"application","app":{"windowsExe":"notes"}})");
}

}  // namespace
}  // namespace orvane::config
