#include "keyboard_edition/edition_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "commands/legacy_migration.hpp"
#include "keyflows/library.hpp"
#include "edition_support.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::keyboard_edition {
namespace {

namespace fs = std::filesystem;
using testing::edition_keyflow;
using testing::edition_profile;
using testing::edition_profile_json;
using testing::MemoryEditionKeyflows;
using Json = nlohmann::json;

std::string read_store_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_private(const fs::path& path, const std::string& text,
                   fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

Json keyflow_json(const std::string& id, const std::string& name = "Greet") {
    return {{"id", id},         {"name", name},    {"description", ""}, {"steps", Json::array()},
            {"createdAtMs", 1}, {"updatedAtMs", 2}};
}

class EditionStore : public ::testing::Test {
protected:
    platform::fakes::TempDir root;
    fs::path home = root.path() / "home";
    fs::path folder = home / ".orvane/keyboard-migrations";
    fs::path handoff = folder / "dudor-v1.json";
    fs::path marker = folder / "dudor-v1.completed";
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(root.path() / "app"));
    std::shared_ptr<MemoryEditionKeyflows> library = std::make_shared<MemoryEditionKeyflows>();
    KeyboardEditionStore store{{.settings = settings,
                                .home_dir = [this]() -> std::expected<fs::path, std::string> { return home; },
                                .keyflows = library}};

    EditionStore() { fs::create_directories(home); }

    // The hand-off as the page's export writes it.
    void export_handoff(const Json& migration) {
        EditionProfileValidation validation;
        auto record = orvane::json::from_value<config::KeyboardEditionLegacyMigration>(migration);
        ASSERT_TRUE(record) << record.error().message();
        auto written = commands::write_legacy_migration_handoff(home, "", *record, validation);
        ASSERT_TRUE(written && *written);
    }
    std::optional<KeyboardEditionProfile> stored() const {
        return settings->read_setting<KeyboardEditionProfile>("standalone_keyboard_profile");
    }
};

TEST_F(EditionStore, NothingStoredNothingHandedOverGivesTheDefaultAndWritesNothing) {
    EXPECT_EQ(store.get_keyboard_edition_profile(), default_keyboard_edition_profile());
    EXPECT_FALSE(stored());
    EXPECT_FALSE(fs::exists(folder));
    // A stored value that does not pass is treated as absent and left as it is.
    auto fifteen = edition_profile_json();
    fifteen["slots"].erase(15);
    ASSERT_TRUE(settings->write_setting("standalone_keyboard_profile", fifteen));
    EXPECT_EQ(store.get_keyboard_edition_profile(), default_keyboard_edition_profile());
    EXPECT_EQ(settings->read_setting<Json>("standalone_keyboard_profile"), fifteen);
}

TEST_F(EditionStore, BothHandOffFormsAreImportedOnceAndMarked) {
    const Json keyed = {{"type", "keyflow"}, {"keyflow_id", "legacy-1"}};
    const Json remap = {{"type", "software_remap"}, {"target_shortcut", "Ctrl+Shift+K"}};
    struct Case {
        const char* name;
        std::function<void()> hand_over;
        KeyboardEditionProfile expected;
    };
    const Case cases[] = {
        {"migration written by the export",
         [&] {
             export_handoff({{"profile", edition_profile_json({{"k1", keyed}, {"k2", remap}})},
                             {"keyflows", Json::array({keyflow_json("legacy-1")})}});
         },
         edition_profile({{"k1", keyed}, {"k2", remap}})},
        {"bare profile under an earlier name",
         [&] {
             write_private(folder / "velk-v1.json", edition_profile_json({{"k2", remap}}).dump());
         },
         edition_profile({{"k2", remap}})},
    };
    for (const auto& c : cases) {
        fs::remove_all(home / ".orvane");
        ASSERT_TRUE(settings->remove_settings_config_key("standalone_keyboard_profile"));
        library->user.clear();
        c.hand_over();
        EXPECT_EQ(store.get_keyboard_edition_profile(), c.expected) << c.name;
        EXPECT_EQ(stored(), c.expected) << c.name;
        EXPECT_EQ(read_store_file(marker), "completed") << c.name;
        EXPECT_FALSE(fs::exists(handoff) || fs::exists(folder / "velk-v1.json")) << c.name;
        // The next read takes the stored profile; a hand-off arriving now is removed unread.
        write_private(folder / "mirel-v1.json", edition_profile_json().dump());
        EXPECT_EQ(store.get_keyboard_edition_profile(), c.expected) << c.name;
        EXPECT_FALSE(fs::exists(folder / "mirel-v1.json")) << c.name;
    }
    EXPECT_EQ(library->user.size(), 0u);  // the bare profile brought none
}

TEST_F(EditionStore, AHandOffOthersCouldHaveWrittenIsLeftLoggedAndUnmarked) {
    const std::string good = Json{{"profile", edition_profile_json()}}.dump();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool logged;
    };
    std::vector<Case> cases = {
        {"a link to the user's own file",
         [&] {
             write_private(home / "real.json", good);
             fs::create_directories(folder);
             fs::create_symlink(home / "real.json", handoff);
         },
         true},
        {"writable by everyone", [&] { write_private(handoff, good, fs::perms(0666)); }, true},
        {"writable by its group", [&] { write_private(handoff, good, fs::perms(0620)); }, true},
        {"2 MiB long",
         [&] {
             Json padded = {{"profile", edition_profile_json()}, {"padding", std::string(2u << 20, 'x')}};
             write_private(handoff, padded.dump());
         },
         true},
        {"a folder in its place", [&] { fs::create_directories(handoff); }, true},
    };
    if (::geteuid() == 0) {
        cases.push_back({"another user's file",
                         [&] {
                             write_private(handoff, good);
                             ASSERT_EQ(::chown(handoff.c_str(), 65534, 65534), 0);
                         },
                         true});
    }
    for (const auto& c : cases) {
        fs::remove_all(home / ".orvane");
        fs::remove(home / "real.json");
        c.prepare();
        testing_support::LogCapture logs;
        EXPECT_EQ(store.get_keyboard_edition_profile(), default_keyboard_edition_profile()) << c.name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(handoff))) << c.name;
        EXPECT_FALSE(fs::exists(marker)) << c.name;
        EXPECT_FALSE(stored()) << c.name;
        EXPECT_TRUE(library->user.empty()) << c.name;
        bool warned = false;
        for (const auto& record : logs.all())
            warned = warned || (record.level == log::Level::warn && record.message.starts_with("[KeyboardEdition]"));
        EXPECT_EQ(warned, c.logged) << c.name;
    }
}

TEST_F(EditionStore, KeyflowsAreImportedOnceAndDanglingSlotsUnassigned) {
    library->user = {edition_keyflow("mine")};
    const auto slot = [](const std::string& id) { return Json{{"type", "keyflow"}, {"keyflow_id", id}}; };
    export_handoff({{"profile", edition_profile_json({{"k1", slot("legacy-1")},
                                                      {"k2", slot("builtin-copy")},
                                                      {"k3", slot("mine")},
                                                      {"k4", slot("gone")},
                                                      {"k5", slot("legacy-1")}})},
                    {"keyflows", Json::array({keyflow_json("builtin-copy", "Shadow"), keyflow_json("mine", "Other"),
                                              keyflow_json("legacy-1"), keyflow_json("legacy-1", "Again")})}});
    const auto profile = store.get_keyboard_edition_profile();
    EXPECT_EQ(
        profile,
        edition_profile(
            {{"k1", slot("legacy-1")}, {"k2", slot("builtin-copy")}, {"k3", slot("mine")}, {"k5", slot("legacy-1")}}));
    // Built-in and present ids skipped, a repeated one taken once, first first.
    ASSERT_EQ(library->user.size(), 2u);
    EXPECT_EQ(library->user[0].name, "A keyflow");
    EXPECT_EQ(library->user[1].id, "legacy-1");
    EXPECT_EQ(library->user[1].name, "Greet");
    EXPECT_EQ(library->saves, 1);
}

// A keyflow that does not read or does not pass drops every keyflow of the hand-off, with one
// warning; the profile is imported all the same, stored and marked, and its slots that named the
// dropped keyflows are unassigned (one naming a keyflow the library has stays).
TEST_F(EditionStore, AKeyflowThatFailsItsCheckIsDroppedAndTheProfileStillImported) {
    const auto slot = [](const std::string& id) { return Json{{"type", "keyflow"}, {"keyflow_id", id}}; };
    const Json remap = {{"type", "software_remap"}, {"target_shortcut", "Ctrl+Shift+K"}};
    struct Case {
        const char* name;
        Json bad;  // the second of three keyflows
        std::string warning;
    };
    const Case cases[] = {
        {"fails the check", keyflow_json("b", ""),
         "[KeyboardEdition] Failed to import legacy Smart Keys: name is required"},
        {"does not read", Json{{"id", "b"}}, "[KeyboardEdition] Failed to import legacy Smart Keys: "},
    };
    for (const auto& c : cases) {
        fs::remove_all(home / ".orvane");
        ASSERT_TRUE(settings->remove_settings_config_key("standalone_keyboard_profile"));
        library->user = {edition_keyflow("mine")};
        library->saves = 0;
        write_private(
            handoff,
            Json{{"profile",
                  edition_profile_json(
                      {{"k1", slot("a")}, {"k2", slot("b")}, {"k3", slot("c")}, {"k4", slot("mine")}, {"k5", remap}})},
                 {"keyflows", Json::array({keyflow_json("a"), c.bad, keyflow_json("c")})}}
                .dump());
        testing_support::LogCapture logs;
        const auto expected = edition_profile({{"k4", slot("mine")}, {"k5", remap}});
        EXPECT_EQ(store.get_keyboard_edition_profile(), expected) << c.name;
        EXPECT_EQ(stored(), expected) << c.name;
        EXPECT_EQ(read_store_file(marker), "completed") << c.name;
        EXPECT_FALSE(fs::exists(handoff)) << c.name;
        ASSERT_EQ(library->user.size(), 1u) << c.name;  // not even the first, which passed
        EXPECT_EQ(library->saves, 0) << c.name;
        std::vector<std::string> warnings;
        for (const auto& record : logs.all())
            if (record.level == log::Level::warn) warnings.push_back(record.message);
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_TRUE(warnings[0].starts_with(c.warning)) << c.name << ": " << warnings[0];
        // The next read takes the stored profile.
        EXPECT_EQ(store.get_keyboard_edition_profile(), expected) << c.name;
    }
}

TEST_F(EditionStore, WithoutItsKeyflowsSavedTheHandOffIsImportedAgainNextTime) {
    export_handoff({{"profile", edition_profile_json({{"k1", {{"type", "keyflow"}, {"keyflow_id", "legacy-1"}}}})},
                    {"keyflows", Json::array({keyflow_json("legacy-1")})}});
    library->fail_save = true;
    EXPECT_EQ(store.get_keyboard_edition_profile(), edition_profile());  // its keyflow not kept
    EXPECT_FALSE(stored());
    EXPECT_TRUE(fs::exists(handoff));
    EXPECT_FALSE(fs::exists(marker));
    library->fail_save = false;
    EXPECT_EQ(store.get_keyboard_edition_profile(),
              edition_profile({{"k1", {{"type", "keyflow"}, {"keyflow_id", "legacy-1"}}}}));
    EXPECT_EQ(library->user.size(), 1u);
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(EditionStore, ConcurrentReadsImportOnce) {
    export_handoff({{"profile", edition_profile_json({{"k1", {{"type", "keyflow"}, {"keyflow_id", "legacy-1"}}}})},
                    {"keyflows", Json::array({keyflow_json("legacy-1")})}});
    std::vector<KeyboardEditionProfile> seen(8);
    std::vector<std::thread> readers;
    for (auto& profile : seen) readers.emplace_back([&] { profile = store.get_keyboard_edition_profile(); });
    for (auto& reader : readers) reader.join();
    for (const auto& profile : seen)
        EXPECT_EQ(profile, edition_profile({{"k1", {{"type", "keyflow"}, {"keyflow_id", "legacy-1"}}}}));
    EXPECT_EQ(library->saves, 1);
    EXPECT_EQ(library->user.size(), 1u);
}

TEST_F(EditionStore, AMarkerAloneBlocksTheImportAndRemovesTheHandOff) {
    write_private(marker, "");
    write_private(handoff, Json{{"profile", edition_profile_json()}}.dump());
    EXPECT_EQ(store.get_keyboard_edition_profile(), default_keyboard_edition_profile());
    EXPECT_FALSE(fs::exists(handoff));
    EXPECT_FALSE(stored());
}

TEST_F(EditionStore, SavingChecksSessionsAndKeyflowsAndStoresInCanonicalOrder) {
    library->user = {edition_keyflow("mine")};
    const std::vector<EditionAgentSession> sessions = {{"codex", "s-1"}, {"claude-code", "c-9"}};
    const Json agent = {{"type", "select_agent"}, {"provider", "codex"}, {"session_id", "s-1"}};
    struct Case {
        std::map<std::string, Json> actions;
        std::vector<EditionAgentSession> sessions;
        std::string error;
    };
    const Case cases[] = {
        {{{"m1", agent}, {"k1", {{"type", "keyflow"}, {"keyflow_id", "builtin-copy"}}}}, sessions, ""},
        {{{"m1", agent}}, {}, "m1 no longer references an enabled local Agent session"},
        {{{"m2", {{"type", "select_agent"}, {"provider", "claude-code"}, {"session_id", "s-1"}}}},
         sessions,
         "m2 no longer references an enabled local Agent session"},
        {{{"k3", {{"type", "keyflow"}, {"keyflow_id", "deleted"}}}},
         sessions,
         "k3 references a Ziviz Eva that is no longer available"},
    };
    const auto first = edition_profile({{"k9", {{"type", "send_key"}, {"shortcut", "F5"}}}});
    ASSERT_TRUE(store.store_checked_profile(first, sessions));
    for (const auto& c : cases) {
        auto checked = store.check_profile(edition_profile(c.actions));
        ASSERT_TRUE(checked);
        auto saved = store.store_checked_profile(*checked, c.sessions);
        if (c.error.empty()) {
            ASSERT_TRUE(saved) << saved.error().message();
            EXPECT_EQ(stored(), *saved);
            continue;
        }
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), c.error);
        EXPECT_EQ(stored(),
                  edition_profile({{"m1", agent}, {"k1", {{"type", "keyflow"}, {"keyflow_id", "builtin-copy"}}}}));
    }
    // A stored profile naming what is gone comes back unchanged.
    library->user.clear();
    EXPECT_EQ(store.get_keyboard_edition_profile(),
              edition_profile({{"m1", agent}, {"k1", {{"type", "keyflow"}, {"keyflow_id", "builtin-copy"}}}}));
}

TEST_F(EditionStore, TheProgramsKeyflowLibraryTakesTheHandedOverKeyflows) {
    auto real = std::make_shared<keyflows::KeyflowLibrary>(keyflows::KeyflowLibrary::Parts{
        .settings = settings, .now_ms = [] { return 1u; }, .new_id = [] { return std::string("keyflow-new"); }});
    KeyboardEditionStore over_library({.settings = settings,
                                       .home_dir = [this]() -> std::expected<fs::path, std::string> { return home; },
                                       .keyflows = library_edition_keyflows(real)});
    Json waits = keyflow_json("legacy-wait");
    waits["steps"] = Json::array({{{"type", "wait"}, {"millis", 10}}});
    const Json slot = {{"type", "keyflow"}, {"keyflow_id", "legacy-wait"}};
    // A keyflow without steps does not pass the library's check: neither is kept, and the
    // profile comes in without the slot that named one.
    write_private(handoff, Json{{"profile", edition_profile_json({{"k1", slot}})},
                                {"keyflows", Json::array({waits, keyflow_json("legacy-empty")})}}
                               .dump());
    EXPECT_EQ(over_library.get_keyboard_edition_profile(), default_keyboard_edition_profile());
    EXPECT_FALSE(fs::exists(handoff));
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_TRUE(real->list_keyflows().empty());

    fs::remove_all(home / ".orvane");
    ASSERT_TRUE(settings->remove_settings_config_key("standalone_keyboard_profile"));
    export_handoff({{"profile", edition_profile_json({{"k1", slot}})}, {"keyflows", Json::array({waits})}});
    EXPECT_EQ(over_library.get_keyboard_edition_profile(), edition_profile({{"k1", slot}}));
    ASSERT_EQ(real->list_keyflows().size(), 1u);
    EXPECT_EQ(real->list_keyflows().front().id, "legacy-wait");
    EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace orvane::keyboard_edition
