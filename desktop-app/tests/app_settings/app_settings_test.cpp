/*
 * Drives the settings service directly, without the router, and checks the places a change has to
 * reach: the JSON file, the copies in memory, the tray menu and the log. The fixture joins a real
 * store on a temporary directory to a registry of states and a tray that records its menus. A
 * change counts only once it is stored: when the write fails, the copy in memory keeps its old
 * value and the locale listener hears nothing. Locale, theme and sidebar flags are answered from
 * memory, while the onboarding values are read from the file on every call.
 */
#include "app_settings/app_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_settings/preferred_audio_input.hpp"
#include "platform/testing/fakes.hpp"
#include "settings_store/settings_keys.hpp"
#include "../settings_store/log_capture.hpp"

namespace orvane::app_settings {
namespace {
namespace fs = std::filesystem;
using platform::fakes::FakeAppDirectories;
using platform::fakes::TempDir;

// Stands in for the tray and keeps the menus it was given, newest last. With present false there
// is no icon to relabel; with fails true the icon is there but setting its menu goes wrong.
class FakeTrayMenu final : public TrayMenu {
public:
    bool present = true;
    bool fails = false;
    std::vector<std::vector<TrayMenuItem>> menus;

    bool has_tray_icon(std::string_view id) const override { return present && id == "main"; }
    Result<void> set_tray_menu(std::string_view, std::vector<TrayMenuItem> items) override {
        // Fails before anything is recorded, so menus holds only those that were accepted.
        if (fails) return fail("menu broke");
        menus.push_back(std::move(items));
        return {};
    }
};

// Reads in binary so that tests can compare the exact bytes. A file that cannot be opened gives an
// empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

class AppSettingsTest : public ::testing::Test {
protected:
    // Static because it runs while the fixture's members are still being initialised, and so must
    // not touch any of them.
    static StateRegistry make_registry() {
        StateRegistry registry;
        registry.manage_new<Locale>();
        registry.manage_new<Theme>();
        registry.manage_new<SidebarVisibility>();
        registry.manage_new<PreferredAudioInputRoutingState>();
        return registry;
    }

    void put_file(std::string_view content) {
        fs::create_directories(file.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the next read sees the whole content. What was in the file before is replaced.
        std::ofstream(file, std::ios::binary) << content;
    }

    TempDir temp;
    // Has to name the same file the store uses under the fake directories, since tests read,
    // replace and block it behind the store's back.
    fs::path file = temp.path() / "config" / "settings.json";
    std::shared_ptr<settings_store::SettingsStore> store =
        std::make_shared<settings_store::SettingsStore>(std::make_shared<FakeAppDirectories>(temp.path()));
    // Declared before settings, which is built from it; tests also read the registry directly to
    // see the service's changes there.
    StateRegistry registry = make_registry();
    std::shared_ptr<FakeTrayMenu> tray = std::make_shared<FakeTrayMenu>();
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(store, registry, tray);
};

TEST_F(AppSettingsTest, LocaleIsNormalisedStoredAndRelabelsTheTray) {
    struct Case {
        std::string requested, locale, open, quit;
    };
    // Names that begin with lower-case zh become zh, whatever follows. The rest become en,
    // including the upper-case ZH, the single letter z and the empty string; none is refused.
    const Case cases[] = {
        {"zh-Hans", "zh", "打开 Orvane", "退出"}, {"zh_TW", "zh", "打开 Orvane", "退出"},
        {"en-US", "en", "Open Orvane", "Quit"},   {"ZH", "en", "Open Orvane", "Quit"},
        {"z", "en", "Open Orvane", "Quit"},       {"", "en", "Open Orvane", "Quit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        // The same normalised name is expected from three places: the answer, the file and the
        // copy in memory.
        EXPECT_EQ(settings->set_locale(c.requested), Result<std::string>(c.locale));
        EXPECT_EQ(store->read_setting<std::string>("locale"), c.locale);
        EXPECT_EQ(settings->get_locale(), c.locale);
        ASSERT_FALSE(tray->menus.empty());
        // Menus pile up over the cases, so the last one belongs to this locale.
        const auto& menu = tray->menus.back();
        ASSERT_EQ(menu.size(), 2u);
        EXPECT_EQ(menu[0].id, "tray_open_main");
        EXPECT_EQ(menu[0].label, c.open);
        EXPECT_EQ(menu[1].id, "tray_quit");
        EXPECT_EQ(menu[1].label, c.quit);
    }
}

TEST_F(AppSettingsTest, LocaleSnapshotFollowsTheLanguageAndIsNoneWithoutALocale) {
    // Nothing has been set yet, so this is the default locale.
    EXPECT_EQ(current_locale_snapshot(registry), std::optional<std::string>("zh"));
    ASSERT_TRUE(settings->set_locale("en-GB"));
    EXPECT_EQ(current_locale_snapshot(registry), std::optional<std::string>("en"));
    // A registry that holds no locale state gives no value, and not the default zh.
    EXPECT_EQ(current_locale_snapshot(StateRegistry{}), std::nullopt);
}

TEST_F(AppSettingsTest, LocaleChangeStandsWithoutATrayOrWhenTheMenuFails) {
    testing_support::LogCapture logs;
    // Three ways to have no working menu, one after another: a tray that fails, a tray without its
    // icon, and no tray object at all. The locale is set in each case.
    tray->fails = true;
    EXPECT_EQ(settings->set_locale("en"), Result<std::string>("en"));
    tray->present = false;
    EXPECT_EQ(settings->set_locale("zh"), Result<std::string>("zh"));
    AppSettings headless(store, registry, nullptr);
    EXPECT_EQ(headless.set_locale("fr"), Result<std::string>("en"));
    // fr was asked for, and the log names the en that was stored.
    EXPECT_EQ(logs.messages().back(), "[Dorvik] Locale changed to en");
}

TEST_F(AppSettingsTest, EachStoredLocaleChangeIsToldAndAFailedOneIsNot) {
    std::vector<std::string> told;
    // The listener gets the normalised names, so en-US is told as en.
    AppSettings heard(store, registry, nullptr, [&](const std::string& locale) { told.push_back(locale); });
    ASSERT_TRUE(heard.set_locale("en-US"));
    ASSERT_TRUE(heard.set_locale("zh-CN"));
    EXPECT_EQ(told, (std::vector<std::string>{"en", "zh"}));
    // The two changes above have written the file, which has to go before a directory can take its
    // path.
    fs::remove(file);
    fs::create_directories(file);  // a directory where the file should be: no write can land
    EXPECT_FALSE(heard.set_locale("en"));
    EXPECT_EQ(told, (std::vector<std::string>{"en", "zh"}));
}

// A name outside the three is not refused: dark is stored and answered in its place. The match is
// by exact letters, so Light becomes dark too.
TEST_F(AppSettingsTest, ThemeKeepsOnlyTheThreeNamesExactly) {
    const std::pair<std::string, std::string> cases[] = {{"light", "light"}, {"system", "system"}, {"dark", "dark"},
                                                         {"Light", "dark"},  {"blue", "dark"},     {"", "dark"}};
    for (const auto& [requested, theme] : cases) {
        EXPECT_EQ(settings->set_theme(requested), Result<std::string>(theme));
        EXPECT_EQ(store->read_setting<std::string>("theme"), theme);
        EXPECT_EQ(settings->get_theme(), theme);
    }
}

TEST_F(AppSettingsTest, FailedWriteLeavesTheCopyAsItWas) {
    fs::create_directories(file);  // a directory where the file should be: no write can land
    auto result = settings->set_theme("light");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Failed to read config: Is a directory (os error 21)");
    // The default is dark, so a copy changed ahead of the write would show light here.
    EXPECT_EQ(settings->get_theme(), "dark");
    EXPECT_FALSE(settings->set_sidebar_visibility(true, true));
    EXPECT_EQ(settings->get_sidebar_visibility(), (SidebarFlags{false, false}));
}

TEST_F(AppSettingsTest, SidebarFlagsAreWrittenInOneRewriteAndReadFromMemory) {
    testing_support::LogCapture logs;
    auto flags = settings->set_sidebar_visibility(true, false);
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags, (SidebarFlags{true, false}));
    // Fixes the layout of the file to the byte: two spaces of indent, this key order and no
    // newline at the end.
    EXPECT_EQ(slurp(file), "{\n  \"sidebar_show_devices\": true,\n  \"sidebar_show_pet\": false\n}");
    fs::remove(file);  // the getter does not read the file
    EXPECT_EQ(settings->get_sidebar_visibility(), (SidebarFlags{true, false}));
    EXPECT_EQ(logs.messages().back(), "[Dorvik] Sidebar visibility changed: devices=true, pet=false");
}

TEST_F(AppSettingsTest, OnboardingValuesLiveOnlyInTheFile) {
    testing_support::LogCapture logs;
    // With no file there is no value, which a caller can tell from a stored 0 or false.
    EXPECT_EQ(settings->get_onboarding_step(), std::nullopt);
    EXPECT_EQ(settings->get_onboarding_completed(), std::nullopt);
    EXPECT_EQ(settings->set_onboarding_step(7), Result<std::uint8_t>(7));
    EXPECT_EQ(settings->set_onboarding_completed(true), Result<bool>(true));
    EXPECT_EQ(settings->get_onboarding_step(), 7);
    EXPECT_EQ(settings->get_onboarding_completed(), true);
    EXPECT_EQ(settings->reset_onboarding_completed(), Result<bool>(false));
    // Resetting completion also takes the step from 7 back to 0.
    EXPECT_EQ(settings->get_onboarding_step(), 0);
    EXPECT_EQ(settings->get_onboarding_completed(), false);
    auto messages = logs.messages();
    // The indexes hold because the getters log nothing in between, and the reset logs only the
    // completion and not the step.
    EXPECT_EQ(messages[0], "[Dorvik] Onboarding step changed to 7");
    EXPECT_EQ(messages[1], "[Dorvik] Onboarding completed changed to true");
    EXPECT_EQ(messages[2], "[Dorvik] Onboarding completed changed to false");

    // Values of the wrong kind or range count as absent and are not clamped or converted: 300 and
    // -1 do not fit 0 to 255, "3" is a string, and 1 is not a boolean. The first two files have no
    // completion key at all, which gives the same answer.
    for (const char* stored : {R"({"onboarding_step": 300})", R"({"onboarding_step": "3"})",
                               R"({"onboarding_step": -1, "onboarding_completed": 1})"}) {
        put_file(stored);
        EXPECT_EQ(settings->get_onboarding_step(), std::nullopt) << stored;
        EXPECT_EQ(settings->get_onboarding_completed(), std::nullopt) << stored;
    }
}

TEST_F(AppSettingsTest, ResetGoesBackToTheDefaults) {
    ASSERT_TRUE(settings->set_locale("en"));
    ASSERT_TRUE(settings->set_sidebar_visibility(true, true));
    // Locale and flags were moved off their defaults first, so their return shows the reset; the
    // theme was dark all along.
    settings->reset_to_defaults();
    EXPECT_EQ(settings->get_locale(), "zh");
    EXPECT_EQ(settings->get_theme(), "dark");
    EXPECT_EQ(settings->get_sidebar_visibility(), (SidebarFlags{}));
}

}  // namespace
}  // namespace orvane::app_settings
