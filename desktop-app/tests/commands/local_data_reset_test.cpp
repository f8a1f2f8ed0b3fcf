/*
 * Runs clear_local_data over a temporary config, data and home tree and checks what is gone, what
 * stays and what the report says. The fixture fills a registry with settings states and an
 * in-memory store with secrets, options() points the reset at them, and reset() waits for the
 * result on the test runtime. Counters and a flag record the reset's callbacks, so their number
 * and order can be checked too. The last test does without the fixture and calls the removal
 * helpers directly, one table row at a time.
 */
#include "commands/local_data_reset.hpp"
#include "pet_floating/pet_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "../database/test_runtime.hpp"
#include "app_settings/app_settings.hpp"
#include "cloud_voice/cloud_voice_config.hpp"
#include "config/config.hpp"
#include "llm/llm_service.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "polish/polish_store.hpp"

namespace orvane::commands {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because an ofstream creates none and would fail without a sound.
// The stream is a temporary, so the text is on disk and the file closed when the statement ends.
void write(const fs::path& path, std::string_view text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class LocalDataReset : public ::testing::Test {
protected:
    LocalDataReset() {
        testing_support::manage_app_db(registry, dir.path());
        registry.manage_new<config::ShortcutActionsState>();
        registry.manage_new<config::VoiceShortcutText>();
        registry.manage_new<app_settings::Theme>();
        registry.manage_new<llm::LlmConfigState>();
        registry.manage_new<polish::PolishConfigState>();
        registry.manage_new<pet_floating::PetFloatingConfigState>();
        // A cloud voice configuration with keys, and those keys in the store as the program
        // keeps them.
        registry.manage_new<cloud_voice::CloudVoiceConfigState>();
        auto cloud_voice_state = registry.get<cloud_voice::CloudVoiceConfigState>();
        cloud_voice::CloudVoiceConfig cloud = cloud_voice::default_cloud_voice_config();
        cloud.xai.enabled = true;
        cloud.xai.api_key = "xai-1";
        // "acme" is not among the default providers, so the reset has to drop the whole entry and
        // not just blank its token.
        cloud.providers["acme"].enabled = true;
        cloud.providers["acme"].credentials["token"] = "acme-1";
        cloud_voice_state->set(cloud);
        // Empty credentials are skipped, so just the two values set above reach the store: "xai-1"
        // under cloud-voice:xai.apiKey and "acme-1" under
        // cloud-voice:providers.acme.credentials.token.
        cloud_voice::for_each_credential(cloud, [this](const std::string& key, std::string& value) {
            if (!value.empty()) secrets->save_secret(key, value);
        });
        // An EXPECT, because googletest's ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(secrets->secrets().size(), 2u);
        // The store now holds four secrets. The reset must delete three, this one under the key
        // llm-profile:openai, and leave account-session alone.
        secrets->save_secret(llm::llm_secret_key("openai"), "sk-1");
        secrets->save_secret("account-session", "keep me");
    }

    // The secret keys are worked out from the registry when this runs, before the reset puts the
    // states back to their defaults. A test that adds a credential must set it in the state before
    // it calls this.
    LocalDataResetOptions options() {
        LocalDataResetOptions o;
        o.config_dir = dir.path() / "config";
        o.data_dir = dir.path() / "data";
        o.home_dir = dir.path() / "home";
        o.secrets = secrets;
        o.settings = &settings;
        o.secret_keys = program_reset_secret_keys(registry);
        // The flag is true only if no shortcut registration has run yet. In the other order
        // reconciled would already be 1 and the flag false. A second reset in the same test also
        // turns it false, so check it after the first one.
        o.clear_keyboard_profile_runtime = [this] {
            ++bindings_forgotten;
            cleared_before_reconcile = reconciled == 0;
        };
        o.reconcile_global_shortcuts = [this] { ++reconciled; };
        return o;
    }

    // Builds new options for each reset and blocks until the work is finished, so a test may look
    // at the folders and states right after.
    Result<LocalDataResetReport> reset() { return rt.wait(clear_local_data(registry, rt.runtime, options())); }

    // Must stay declared before settings, whose initializer reads dir.path(). Being first, it is
    // also destroyed last, after the members that use the folder.
    platform::fakes::TempDir dir;
    settings_store::SettingsStore settings{std::make_shared<platform::fakes::FakeAppDirectories>(dir.path())};
    testing_support::DbFixtureRuntime rt;
    StateRegistry registry;
    // Shared with the options, so a test can switch the store off before a reset and read what is
    // left in it afterwards.
    std::shared_ptr<platform::fakes::MemorySecretStore> secrets =
        std::make_shared<platform::fakes::MemorySecretStore>();
    int reconciled = 0;
    int bindings_forgotten = 0;
    bool cleared_before_reconcile = false;
};

TEST_F(LocalDataReset, EmptiesTheDataFoldersKeepsLinkTargetsAndTheDatabaseReopensEmpty) {
    // An open pool with a table in it.
    auto pool = rt.wait(database::open_app_db_pool(registry, rt.runtime));
    ASSERT_TRUE(pool) << pool.error().message();
    {
        // The inner block hands the connection back before the test lets go of the pool below. A
        // connection still held there could keep the database open while the reset removes its
        // file.
        auto connection = (*pool)->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->exec("CREATE TABLE kept(x)"));
    }
    pool->reset();
    write(dir.path() / "config" / "settings.json", "{}");
    write(dir.path() / "config" / "voice-replies" / "a.wav");
    write(dir.path() / "config" / "openclaw.json");
    write(dir.path() / "home" / ".orvane-keyboard" / "connections.json");
    // The pack folder is a link to the user's own folder, which must survive.
    write(dir.path() / "elsewhere" / "mine" / "pet.json");
    fs::create_directories(dir.path() / "data" / "pet");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "data" / "pet" / "spritesheet");
    // Both values differ from the defaults checked below, "dark" and "Ctrl+Shift+Space", so a
    // state the reset skipped would show.
    registry.get<app_settings::Theme>()->set("light");
    registry.get<config::VoiceShortcutText>()->set("Alt+X");

    auto report = reset();
    ASSERT_TRUE(report) << report.error().message();
    // The whole text is compared, so the order of the names counts as well. pet/spritesheet stands
    // among the files because the link itself is removed and its target is not entered.
    // voice-replies is a real folder and is listed once, without its a.wav. Each name is relative
    // to the config, data or home folder it was found in.
    EXPECT_EQ(
        local_data_reset_report_text(*report),
        R"({"tablesCleared":[],"filesRemoved":["dorvik.db","settings.json","openclaw.json","pet/spritesheet",".orvane-keyboard/connections.json"],"directoriesRemoved":["voice-replies"],"settingsKeysCleared":[]})")
        << "only what existed (closing the database folded its companions into it)";
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "mine" / "pet.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "config" / "settings.json"));
    EXPECT_EQ(registry.get<app_settings::Theme>()->get(), "dark");
    EXPECT_EQ(registry.get<config::VoiceShortcutText>()->get(), "Ctrl+Shift+Space");
    EXPECT_FALSE(registry.get<config::ShortcutActionsState>()->get().actions.empty());
    EXPECT_EQ(reconciled, 1);
    EXPECT_EQ(bindings_forgotten, 1) << "the keyboard's agent sessions live in memory only";
    EXPECT_TRUE(cleared_before_reconcile) << "the status lights are cleared before the shortcuts are registered";
    // Comparing the whole map catches both mistakes: a program key left behind and a secret
    // deleted that should have stayed.
    EXPECT_EQ(secrets->secrets(), (std::map<std::string, std::string>{{"account-session", "keep me"}}));
    // The cloud voice configuration is back to a first start's, so no key comes back from it.
    cloud_voice::CloudVoiceConfig fresh = cloud_voice::default_cloud_voice_config();
    // The reset state is compared with the defaults after this refresh, so the expected value has
    // to go through the same step before the two can be equal.
    cloud_voice::refresh_orvane_cloud_entry(fresh);
    EXPECT_TRUE(registry.get<cloud_voice::CloudVoiceConfigState>()->get() == fresh);
    EXPECT_FALSE(registry.get<cloud_voice::CloudVoiceConfigState>()->get().providers.contains("acme"));

    {
        // The same registry must be able to open a database again after its file was removed. The
        // block drops the new pool and connection before the second reset takes that file away.
        auto reopened = rt.wait(database::open_app_db_pool(registry, rt.runtime));
        ASSERT_TRUE(reopened) << reopened.error().message();
        auto connection = (*reopened)->acquire();
        ASSERT_TRUE(connection);
        // The statement has to fail: the table was made in the old file, so finding it would mean
        // that the old database had survived.
        EXPECT_FALSE((*connection)->exec("SELECT x FROM kept")) << "a fresh, empty database";
    }
    // A second reset right after removes only the database the check above created.
    auto again = reset();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->directories_removed.empty());
}

TEST_F(LocalDataReset, PutsThePetsDefaultConfigurationBack) {
    // Fetched once and read again after the reset, so the defaults must show through a handle
    // taken earlier.
    auto pet = registry.get<pet_floating::PetFloatingConfigState>();
    auto moved = pet_floating::default_pet_floating_config();
    moved.position = "top_left";
    moved.pixel_companion = "owl";
    pet->replace(moved);
    ASSERT_TRUE(reset());
    // Both sides are normalized, so the comparison does not depend on the raw defaults being in
    // normal form already.
    EXPECT_EQ(pet->normalized(),
              pet_floating::normalize_pet_floating_config(pet_floating::default_pet_floating_config()));
}

// Two kinds of failure are planted together, a target of the wrong type and a secret store that
// refuses. The single error must name them all, and the steps that can still succeed must have
// run.
TEST_F(LocalDataReset, FailuresAreAllReportedAndTheSettingsAreResetAnyway) {
    fs::create_directories(dir.path() / "config" / "settings.json");  // a folder where a file belongs
    write(dir.path() / "config" / "openclaw.json");
    registry.get<app_settings::Theme>()->set("light");
    secrets->set_available(false);  // no Secret Service on the bus

    auto report = reset();
    ASSERT_FALSE(report);
    const std::string text = report.error().message();
    // Each part of the message gives the step and its target before the cause. The test searches
    // for parts because several failures share one text. The secret checks below stop at the colon
    // and leave the cause open.
    EXPECT_NE(text.find("remove local data file settings.json: Failed to remove config: found a directory"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("delete secret llm-profile:openai: "), std::string::npos) << text;
    EXPECT_NE(text.find("delete secret cloud-voice:xai.apiKey: "), std::string::npos) << text;
    EXPECT_NE(text.find("delete secret cloud-voice:providers.acme.credentials.token: "), std::string::npos) << text;
    // The key leaves the configuration in memory even though the store could not delete its copy.
    EXPECT_TRUE(registry.get<cloud_voice::CloudVoiceConfigState>()->get().xai.api_key.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "config" / "openclaw.json")) << "later targets still go";
    EXPECT_EQ(registry.get<app_settings::Theme>()->get(), "dark");
    EXPECT_EQ(reconciled, 1);
    EXPECT_EQ(bindings_forgotten, 1);
}

// Without a data folder the pet's files cannot be reached: the reset names the folder it missed
// and still does the rest.
TEST_F(LocalDataReset, AMissingDataFolderIsReportedWithItsPrefix) {
    write(dir.path() / "config" / "openclaw.json");
    auto without_data = options();
    // Only the data folder is taken away. openclaw.json lies under config, so it can still be
    // reached and must go.
    without_data.data_dir.reset();
    auto report = rt.wait(clear_local_data(registry, rt.runtime, std::move(without_data)));
    ASSERT_FALSE(report);
    EXPECT_NE(report.error().message().find("resolve app data dir: "), std::string::npos) << report.error().message();
    EXPECT_FALSE(fs::exists(dir.path() / "config" / "openclaw.json"));
}

// Every row plants its files, calls one helper, compares error and report, and then clears the
// folders for the next row.
TEST(LocalDataRemoval, HelpersTable) {
    platform::fakes::TempDir dir;
    const fs::path root = dir.path() / "config";
    const fs::path home = dir.path() / "home";
    // The first list names folders whose contents may be removed, the second single files. That is
    // why connections.json under home is allowed while .bashrc beside it is refused.
    const LocalDataRoots roots{{root}, {home / ".orvane-keyboard" / "connections.json"}};
    // The user's own things, which no removal may reach.
    write(dir.path() / "mine" / "keep.txt");
    fs::create_directories(root);

    // error is the complete message, not a part of it. report is what the helper should have added
    // to an empty report, and gone lists the paths that must no longer exist.
    struct Row {
        const char* name;
        std::function<void()> plant;
        bool as_directory;
        fs::path path;
        std::string error;  // empty: success
        LocalDataResetReport report;
        std::vector<fs::path> gone;
    };
    // In the expected reports the second list holds files and the third directories. {{},
    // {"voice-replies"}, {}, {}} therefore says that the entry was removed as a file, although the
    // directory helper was called.
    const Row rows[] = {
        {"missing: nothing to do", [] {}, false, root / "settings.json", "", {}, {}},
        {"a directory where a file belongs fails and deletes nothing",
         [&] { write(root / "settings.json" / "inner"); },
         false,
         root / "settings.json",
         "expected local data file settings.json, found directory",
         {},
         {}},
        {"a file where a directory belongs is removed as a file",
         [&] { write(root / "voice-replies"); },
         true,
         root / "voice-replies",
         "",
         {{}, {"voice-replies"}, {}, {}},
         {root / "voice-replies"}},
        {"a tree goes whole; a link inside it goes, its target stays",
         [&] {
             // The link sits two levels down, so a removal that followed links while descending
             // would delete keep.txt.
             write(root / "voice-replies" / "a" / "b.wav");
             fs::create_directory_symlink(dir.path() / "mine", root / "voice-replies" / "a" / "mine");
         },
         true,
         root / "voice-replies",
         "",
         {{}, {}, {"voice-replies"}, {}},
         {root / "voice-replies"}},
        {"a path through a link inside the folder is refused",
         [&] { fs::create_directory_symlink(dir.path() / "mine", root / "pet"); },
         false,
         root / "pet" / "keep.txt",
         "refuse local data path pet/keep.txt: outside the program's folders",
         {},
         {}},
        {"a path that climbs out is refused",
         [] {},
         false,
         root / ".." / "mine" / "keep.txt",
         "refuse local data path ../mine/keep.txt: outside the program's folders",
         {},
         {}},
        {"the named device-connection file, and only it, under home",
         [&] { write(home / ".orvane-keyboard" / "connections.json"); },
         false,
         home / ".orvane-keyboard" / "connections.json",
         "",
         {{}, {".orvane-keyboard/connections.json"}, {}, {}},
         {home / ".orvane-keyboard" / "connections.json"}},
        {"another file under home is refused",
         [&] { write(home / ".bashrc"); },
         false,
         home / ".bashrc",
         "refuse local data path .bashrc: outside the program's folders",
         {},
         {}},
    };
    for (const auto& row : rows) {
        row.plant();
        LocalDataResetReport report;
        // The label is computed from the text of the path alone, without resolving links. For
        // config/../mine/keep.txt the normal form is mine/keep.txt beside config, and relative to
        // config that gives ../mine/keep.txt, the name in the expected refusal. Paths under home
        // are labelled relative to home, so .bashrc keeps its bare name.
        const std::string label = row.path.lexically_normal()
                                      .lexically_relative(row.path.string().starts_with(home.string()) ? home : root)
                                      .generic_string();
        auto removed = row.as_directory ? remove_local_data_directory(row.path, label, report, roots)
                                        : remove_local_data_file(row.path, label, report, roots);
        EXPECT_EQ(removed ? std::string() : removed.error().message(), row.error) << row.name;
        EXPECT_EQ(local_data_reset_report_text(report), local_data_reset_report_text(row.report)) << row.name;
        // symlink_status does not follow links, so a link left behind with a missing target still
        // counts as present.
        for (const auto& path : row.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << row.name;
        EXPECT_TRUE(fs::exists(dir.path() / "mine" / "keep.txt")) << row.name;
        // remove_all deletes links without entering them, so the pet link goes and keep.txt stays
        // for the next row. home is not made again here because the rows that need it create it
        // through write().
        fs::remove_all(root);
        fs::remove_all(home);
        fs::create_directories(root);
    }
    EXPECT_TRUE(companion_connection_files(std::nullopt).empty()) << "no home folder, no files";
    // With a home folder: both, in order, each labelled by its path under home with forward slashes,
    // listed whether or not the file is there.
    const auto listed = companion_connection_files(home);
    // Fatal on a wrong size, since the lines below index both entries.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], std::pair(home / ".orvane-keyboard" / "connections.json",
                                   std::string(".orvane-keyboard/connections.json")));
    EXPECT_EQ(listed[1], std::pair(home / ".orvane-devices" / "connections.json",
                                   std::string(".orvane-devices/connections.json")));
}

}  // namespace
}  // namespace orvane::commands
