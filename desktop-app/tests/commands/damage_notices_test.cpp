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

}  // namespace
}  // namespace orvane::commands
