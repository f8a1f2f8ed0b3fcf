// The database notice tells a damaged file from a folder the database could not even be made in.
#include "commands/damage_notices.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/testing/fakes.hpp"

namespace orvane::commands {
namespace {
namespace fs = std::filesystem;
using platform::fakes::FakeAppDirectories;
using platform::fakes::TempDir;

TEST(DamageNotices, TheDatabaseNoticeSaysWhetherTheFileIsThere) {
    TempDir temp;
    settings_store::SettingsStore settings(std::make_shared<FakeAppDirectories>(temp.path()));
    const fs::path folder = temp.path() / "config";
    fs::create_directories(folder);
    const fs::path database = folder / "dorvik.db";

    struct Case {
        const char* name;
        bool file_there;
    };
    for (const Case c : {Case{"a damaged file", true}, Case{"no file: the folder is not writable", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove(database);
        if (c.file_there) std::ofstream(database) << "not a database";
        const auto notices = damage_notices(settings, std::string("unable to open database file"), database);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kind, DamageNotice::Kind::database_unavailable);
        EXPECT_EQ(notices[0].file_exists, c.file_there);
        const auto json = damage_notices_json(notices);
        EXPECT_EQ(json[0].at("fileExists"), c.file_there);
        EXPECT_EQ(json[0].at("folder"), folder.string());
    }
    EXPECT_TRUE(damage_notices(settings, std::nullopt, database).empty());
}

// A folder that cannot be written is told once, by its name, whatever the database's file is: the
// database there fails for the folder's sake, and moving its file would mend nothing.
TEST(DamageNotices, AnUnwritableConfigFolderIsToldInsteadOfItsDatabaseFile) {
    TempDir temp;
    settings_store::SettingsStore settings(std::make_shared<FakeAppDirectories>(temp.path()));
    // "/proc" takes no new file even for root, as a read-only configuration folder would.
    const auto failure = std::string("attempt to write a readonly database");
    const auto notices = damage_notices(settings, failure, fs::path("/proc") / "dorvik.db");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, DamageNotice::Kind::folder_not_writable);
    EXPECT_EQ(notices[0].folder, fs::path("/proc"));
    EXPECT_EQ(notices[0].reason, failure);
    const auto json = damage_notices_json(notices);
    EXPECT_EQ(json[0].at("kind"), "folder_not_writable");
    EXPECT_EQ(json[0].at("folder"), "/proc");
    // With the database open, the folder is still told: no setting can be saved there.
    const auto alone = damage_notices(settings, std::nullopt, fs::path("/proc") / "dorvik.db");
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].kind, DamageNotice::Kind::folder_not_writable);
    EXPECT_FALSE(alone[0].reason.empty());
}

TEST(DamageNotices, TheWriteCheckLeavesNothingBehind) {
    TempDir temp;
    EXPECT_EQ(folder_write_failure(temp.path()), std::nullopt);
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_NE(folder_write_failure("/proc"), std::nullopt);
    // A folder not made yet is made by the first save: nothing to tell.
    EXPECT_EQ(folder_write_failure(temp.path() / "not-yet"), std::nullopt);
}

}  // namespace
}  // namespace orvane::commands
