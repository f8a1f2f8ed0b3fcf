/*
 * Runs the table of start-up steps against recorders and against the real owners, checking order,
 * the steps left out and the values the steps leave behind. The table tests fill the slots of a
 * SetupOwners, run an inclusive range of step numbers and compare the recorded names, or the first
 * error, with the table. The fixture's tests write a settings.json in a temporary directory, run
 * the steps over it and read the results back from the shared StateRegistry, the log or the file
 * itself. The environment and the log sink belong to the whole process, so tests that change them
 * depend on clean-up and on a capture of their own.
 */
#include "program/setup_hook.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "../settings_store/log_capture.hpp"
#include "app_settings/app_settings.hpp"
#include "config/config.hpp"
#include "program/managed_state.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "shell/tray_menu.hpp"

namespace orvane::app {
namespace {
namespace fs = std::filesystem;

// Every slot filled with a recorder of its own name.
SetupOwners recording_owners(std::vector<std::string>& ran) {
    SetupOwners owners;
    for (const SetupStep& step : setup_steps()) {
        // The slot is a pointer to member, so one loop fills whichever owner each table row names.
        // The name is copied into the lambda, which runs after the loop variable is gone, but the
        // vector is held by reference and must outlive the owners.
        owners.*step.slot = [&ran, name = std::string(step.name)]() -> Result<void> {
            ran.push_back(name);
            return {};
        };
    }
    return owners;
}

// Skips by step number, not by position in the table, and keeps table order. An empty list gives
// the names of the whole table.
std::vector<std::string> names_of(const std::vector<int>& skipped_numbers) {
    std::vector<std::string> names;
    for (const SetupStep& step : setup_steps())
        if (std::ranges::find(skipped_numbers, step.number) == skipped_numbers.end()) names.emplace_back(step.name);
    return names;
}

TEST(SetupHookTable, StepsRunInTheirOrderAndHeadlessLeavesOutTheWindowSteps) {
    // Written out by hand because the cases below take their expected names from the table itself,
    // so only this list would catch a reordered or renamed step. It has 24 names for the numbers 1
    // to 23, so two steps share a number, and names_of would drop both if that number were
    // skipped.
    std::vector<std::string> expected_window = {"log_service_addresses",
                                                "remove_legacy_agent_bindings",
                                                "start_pet_active_display_watcher",
                                                "load_voice_shortcut_text",
                                                "load_voice_shortcut_activation_mode",
                                                "run_product_startup",
                                                "start_local_api",
                                                "load_locale",
                                                "load_sidebar_visibility",
                                                "install_floater_ready_listener",
                                                "apply_pet_floating_config",
                                                "load_theme",
                                                "load_polish_config",
                                                "start_polish_template_hydration",
                                                "load_shortcut_actions",
                                                "reconcile_global_shortcuts",
                                                "restore_stored_software_remap",
                                                "restore_keyboard_profile_keymap",
                                                "create_session_record_store",
                                                "start_hook_daemon",
                                                "start_codex_runtime_when_enabled",
                                                "supervise_keyboard_audio_connection",
                                                "build_app_menu",
                                                "build_tray"};
    EXPECT_EQ(names_of({}), expected_window);

    struct Case {
        SetupProgram program;
        int last;
        std::vector<int> left_out;
    };
    // Both programs are given a recorder in each slot, so a name missing from a run was left out
    // by the program kind or by the upper bound, not by an empty slot. The headless run goes up to
    // 23 and still loses 3, 10, 11 and both menu steps.
    const Case cases[] = {
        {SetupProgram::window, 23, {}},
        {SetupProgram::window, kLastStepBeforeMenus, {22, 23}},
        {SetupProgram::headless, 23, {3, 10, 11, 22, 23}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ran;
        ASSERT_TRUE(run_setup_steps(recording_owners(ran), c.program, 1, c.last));
        EXPECT_EQ(ran, names_of(c.left_out));
    }
}

TEST(SetupHookTable, AnEmptySlotIsSkippedAndAFailingMenuStepStopsTheHook) {
    std::vector<std::string> ran;
    SetupOwners owners = recording_owners(ran);
    // An empty slot is not an error: the steps after it still run, up to the menu.
    owners.start_local_api = nullptr;  // an owner not built yet
    owners.build_app_menu = [&ran]() -> Result<void> {
        ran.push_back("build_app_menu");
        return fail("cannot create the menu");
    };
    auto result = run_setup_steps(owners, SetupProgram::window, 1, 23);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "cannot create the menu");
    EXPECT_EQ(std::ranges::count(ran, "start_local_api"), 0);
    EXPECT_EQ(ran.back(), "build_app_menu");  // the tray is never built
    // Of the 24 names two are missing: start_local_api, whose slot is empty, and build_tray, which
    // comes after the failure. The failing step recorded itself before it returned, so it counts
    // among the 22.
    EXPECT_EQ(ran.size(), names_of({}).size() - 2);
}

// The shell's menu step as the table runs it: a menu that cannot be installed leaves the tray unbuilt.
TEST(SetupHookTable, TheShellStopsAtTheFirstMenuFailure) {
    struct Backend final : shell::MenuBackend {
        int trays = 0;
        Result<void> install_app_menu(const shell::AppMenuSpec&) override { return fail("no menu"); }
        Result<void> create_tray(const shell::TrayIconSpec&) override {
            ++trays;
            return {};
        }
    } backend;
    SetupOwners owners;
    // Only the menu slots are filled here, and the range 22 to 23 runs just those two steps.
    shell::fill_menu_setup_steps(owners, backend, [] { return std::string("zh"); });
    EXPECT_FALSE(run_setup_steps(owners, SetupProgram::window, 22, 23));
    EXPECT_EQ(backend.trays, 0);
}

// The real owners over a temporary settings file.
class SetupHookSettings : public ::testing::Test {
protected:
    // The shared objects must be registered before any step runs, since the steps store into them
    // and the tests fetch them from the registry.
    SetupHookSettings() {
        register_managed_state(registry);
        settings = std::make_shared<settings_store::SettingsStore>(
            std::make_shared<platform::fakes::FakeAppDirectories>(temp.path()));
    }
    ~SetupHookSettings() override {
        // An assertion that fails inside a test returns before that test's own unsetenv calls, so
        // the variables are cleared here too, or the next test would resolve other addresses.
        for (const char* name : {"ORVANE_AUTH_BASE_URL", "ORVANE_VOICE_HTTP_BASE_URL", "ORVANE_VOICE_BASE_URL"})
            ::unsetenv(name);
    }
    void write_settings(std::string_view json) {
        // An output stream does not create directories, so this comes first. Opening the stream
        // then truncates the file, so each call replaces the settings of the call before.
        fs::create_directories(temp.path() / "config");
        std::ofstream(temp.path() / "config" / "settings.json") << json;
    }
    // The steps that only read settings into the shared objects, and the address line.
    Result<void> run_settings_steps() {
        SetupOwners owners = landed_setup_owners({.registry = &registry,
                                                  .runtime = &runtime,
                                                  .settings = settings,
                                                  .secrets = std::make_shared<platform::fakes::MemorySecretStore>()});
        // Product start-up lies inside the range 1 to 15, so emptying its slot is what keeps it
        // from running; the run passes over it.
        owners.run_product_startup = nullptr;
        owners.create_session_record_store = nullptr;
        owners.start_hook_daemon = nullptr;
        // Step 15 loads the shortcut actions, the last of the settings these tests read back.
        return run_setup_steps(owners, SetupProgram::headless, 1, 15);
    }
    // Builds the tray menu afresh from the locale now in the registry, so it must be called after
    // the steps have run. Entries without text are passed over, and the labels keep their menu
    // order.
    std::vector<std::string> tray_texts() {
        std::vector<std::string> texts;
        for (const auto& entry : shell::tray_icon(setup_locale(registry)).menu)
            if (!entry.text.empty()) texts.push_back(entry.text);
        return texts;
    }

    platform::fakes::TempDir temp;
    // Declared before the registry, so it is destroyed after it, and the raw pointers given to the
    // owners stay valid for the whole test body.
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    StateRegistry registry;
    std::shared_ptr<settings_store::SettingsStore> settings;
    testing_support::LogCapture log;
};

TEST_F(SetupHookSettings, WithoutAFileTheSharedObjectsHoldTheirDefaults) {
    ASSERT_TRUE(run_settings_steps());
    EXPECT_EQ(registry.get<config::VoiceShortcutText>()->get(), "Ctrl+Shift+Space");
    EXPECT_EQ(registry.get<config::VoiceShortcutActivationModeState>()->get(),
              config::VoiceShortcutActivationMode::long_press);
    EXPECT_EQ(registry.get<app_settings::Locale>()->get(), "zh");
    // The first flag is for devices and the second for the pet, as the stored values in the later
    // tests show.
    EXPECT_EQ(registry.get<app_settings::SidebarVisibility>()->get(), (app_settings::SidebarFlags{false, false}));
    EXPECT_EQ(registry.get<app_settings::Theme>()->get(), "dark");
    EXPECT_EQ(tray_texts(), (std::vector<std::string>{"打开 Orvane", "退出"}));
    EXPECT_FALSE(registry.get<config::ShortcutActionsState>()->get().actions.empty());
    // Loading defaults must not create the file.
    EXPECT_FALSE(fs::exists(temp.path() / "config" / "settings.json"));
}

TEST_F(SetupHookSettings, StoredValuesReachTheSharedObjects) {
    struct Case {
        std::string locale;
        std::vector<std::string> tray;
    };
    // The stored locale is kept as it is, and only the tray's language is derived from it: "zh-CN"
    // gives Chinese labels, while "z" gives English ones, so sharing the first letter of "zh" is
    // not enough.
    const Case cases[] = {
        {"en-US", {"Open Orvane", "Quit"}},
        {"z", {"Open Orvane", "Quit"}},
        {"zh-CN", {"打开 Orvane", "退出"}},
    };
    // The cases share one registry and one store, so each run must read the file again and
    // overwrite what the previous case left in the shared objects.
    for (const Case& c : cases) {
        write_settings(R"({"locale":")" + c.locale +
                       R"(","theme":"light","sidebar_show_pet":true,"voice_shortcut_activation_mode":"toggle",)"
                       R"("polish_config":{"shortcut":"Ctrl+Alt+K"}})");
        ASSERT_TRUE(run_settings_steps());
        EXPECT_EQ(registry.get<app_settings::Locale>()->get(), c.locale);
        EXPECT_EQ(tray_texts(), c.tray) << c.locale;
        EXPECT_EQ(registry.get<app_settings::Theme>()->get(), "light");
        EXPECT_EQ(registry.get<app_settings::SidebarVisibility>()->get(), (app_settings::SidebarFlags{false, true}));
        // The polish shortcut loaded in step 13 builds the default actions of step 15.
        const auto actions = registry.get<config::ShortcutActionsState>()->get().actions;
        EXPECT_TRUE(std::ranges::any_of(actions, [](const auto& a) { return a.shortcut == "Ctrl+Alt+K"; }));
    }
}

TEST_F(SetupHookSettings, StoredTextsAreTakenAsFoundAndWhatDoesNotDecodeStaysInTheFile) {
    // Each key falls back on its own: the number 5 for the theme gives "dark" and the string
    // "true" for the pet gives false, while the valid devices flag beside them is still taken.
    // "fr" is a string, so it is kept.
    const std::string content =
        R"({"locale": "fr", "theme": 5, "sidebar_show_pet": "true", "sidebar_show_devices": true})";
    write_settings(content);
    ASSERT_TRUE(run_settings_steps());
    EXPECT_EQ(registry.get<app_settings::Locale>()->get(), "fr");
    EXPECT_EQ(registry.get<app_settings::Theme>()->get(), "dark");
    EXPECT_EQ(registry.get<app_settings::SidebarVisibility>()->get(), (app_settings::SidebarFlags{true, false}));
    std::ifstream file(temp.path() / "config" / "settings.json");
    // The text is compared whole, spaces included, so even writing the same values back in another
    // layout would fail.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), content) << "the defaults are never written";
}

TEST_F(SetupHookSettings, TheLegacyKeyIsRemovedOnceAndLoggedOnce) {
    write_settings(R"({"agent_bindings":{"a":1},"theme":"light"})");
    // The fixture's capture gathers messages over both runs, so a count still at 1 after the
    // second run means that run found nothing to remove.
    auto removals = [&] {
        return std::ranges::count(log.messages(), std::string("[Settings] Removed legacy Agent Binding config"));
    };
    ASSERT_TRUE(run_settings_steps());
    EXPECT_EQ(removals(), 1);
    ASSERT_TRUE(run_settings_steps());
    EXPECT_EQ(removals(), 1);
    std::ifstream file(temp.path() / "config" / "settings.json");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text.find("agent_bindings"), std::string::npos);
    // The removal rewrites the file, and the other keys must survive it.
    EXPECT_NE(text.find("light"), std::string::npos);
}

TEST_F(SetupHookSettings, TheAddressLineFollowsTheResolverRules) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string line;
    };
    // A blank voice HTTP base counts as unset, and ORVANE_VOICE_BASE_URL changes neither voice
    // address. A trailing slash is dropped. The last case keeps the path /v1 but loses "user:pw@"
    // and "?token=x", and the websocket base does not follow the HTTP one.
    const Case cases[] = {
        {{},
         "[OrvaneServer] auth_base=https://auth.orvane.app voice_http_base=https://voice.orvane.app "
         "voice_ws_base=wss://voice.orvane.app"},
        {{{"ORVANE_VOICE_HTTP_BASE_URL", "  "}, {"ORVANE_VOICE_BASE_URL", "https://elsewhere.example"}},
         "[OrvaneServer] auth_base=https://auth.orvane.app voice_http_base=https://voice.orvane.app "
         "voice_ws_base=wss://voice.orvane.app"},
        {{{"ORVANE_AUTH_BASE_URL", "https://auth.example/"}},
         "[OrvaneServer] auth_base=https://auth.example voice_http_base=https://voice.orvane.app "
         "voice_ws_base=wss://voice.orvane.app"},
        {{{"ORVANE_VOICE_HTTP_BASE_URL", "https://user:pw@voice.example/v1?token=x"}},
         "[OrvaneServer] auth_base=https://auth.orvane.app voice_http_base=https://voice.example/v1 "
         "voice_ws_base=wss://voice.orvane.app"},
    };
    for (const Case& c : cases) {
        for (const auto& [name, value] : c.env) ::setenv(name.c_str(), value.c_str(), 1);
        // A new capture for each case, so the comparison sees exactly the one line of this run.
        testing_support::LogCapture capture;
        SetupOwners owners = landed_setup_owners({.registry = &registry, .runtime = &runtime, .settings = settings});
        ASSERT_TRUE(run_setup_steps(owners, SetupProgram::headless, 1, 1));
        EXPECT_EQ(capture.messages(), std::vector<std::string>{c.line});
        // The next case expects the default for any variable it does not set.
        for (const auto& [name, value] : c.env) ::unsetenv(name.c_str());
    }
}

TEST_F(SetupHookSettings, AtWarnLevelNoAddressIsResolvedOrLogged) {
    // The sink below captures nothing, so what it writes to must have static storage. For the same
    // reason the lines are cleared first, in case the test runs more than once in a process.
    static std::vector<std::string> lines;
    static std::mutex lines_mutex;
    lines.clear();
    // The fixture also has a member called log, but before :: only namespaces, types and templates
    // are looked up, so this reaches the logging namespace. The sink is installed after the
    // fixture's capture.
    log::install(
        [](log::Level, std::string_view, std::string_view message) {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(message);
        },
        log::Level::warn);
    ::setenv("ORVANE_AUTH_BASE_URL", "https://auth.example/", 1);
    // The address is set to a value of its own beforehand, so there is something to report, yet at
    // this level step 1 must succeed without a line.
    SetupOwners owners = landed_setup_owners({.registry = &registry, .runtime = &runtime, .settings = settings});
    ASSERT_TRUE(run_setup_steps(owners, SetupProgram::headless, 1, 1));
    std::lock_guard lock(lines_mutex);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace orvane::app
