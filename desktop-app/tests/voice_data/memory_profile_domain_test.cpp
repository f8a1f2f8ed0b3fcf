// The memoryProfile domain over a real SQLite file, read back with the sqlite3 program.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "voice_data/memory_profile_domain.hpp"
#include "../support/domain_router.hpp"
#include "voice_data/memory_profile_store.hpp"
#include "voice_data_support.hpp"
#include "surfaces/procedure_forms.hpp"

namespace orvane::voice_data {

using surfaces::PoolOpener;
namespace {

using CallAnswer = surfaces::testing::RoutedAnswer;
using surfaces::testing::DomainRouter;
using voice_data::testing::VoiceDataDb;
using voice_data::testing::VoiceDataRuntime;

// "2026-12-19T07:04:05+00:00", with 0, 3, 6 or 9 fraction digits.
const std::regex kUtcTimeText(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");

struct ProfileDesk {
    VoiceDataRuntime rt;
    VoiceDataDb db;
    std::unique_ptr<DomainRouter> api;

    ProfileDesk() {
        db.open();
        PoolOpener open = [this] { return surfaces::testing::hand_over_pool(db.pool); };
        api = std::make_unique<DomainRouter>("memoryProfile", memory_profile_procedures(rt.runtime, open));
    }
    CallAnswer call(std::string_view name, std::string_view input = "") {
        return api->call(rt.runtime.executor(), std::string("memoryProfile.") + std::string(name), input);
    }
    nlohmann::json profile(std::string_view name, std::string_view input = "") {
        auto answer = call(name, input);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.status == 200 ? json::parse_tree(answer.body) : nlohmann::json();
    }
};

TEST(MemoryProfileDomain, AFreshInstallationAnswersAllThreeSwitchesOnAndNoItems) {
    ProfileDesk desk;
    auto answer = desk.call("getProfile");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The whole profile, its members in their declared order.
    EXPECT_TRUE(answer.body.starts_with(
        R"({"settings":{"enabled":true,"learningEnabled":true,"polishEnabled":true,"updatedAt":")"))
        << answer.body;
    EXPECT_TRUE(answer.body.ends_with(R"("},"items":[]})")) << answer.body;
    EXPECT_EQ(desk.db.cli("SELECT id, enabled, learning_enabled, polish_enabled FROM memory_profile_settings;"),
              "default|1|1|1\n");
}

TEST(MemoryProfileDomain, UpdateSettingsChangesOnlyWhatThePatchGivesAndAlwaysTheTime) {
    ProfileDesk desk;
    desk.profile("getProfile");
    ASSERT_EQ(desk.db.cli("UPDATE memory_profile_settings SET updated_at = 'before';"), "");
    auto empty = desk.profile("updateSettings", "{}");
    EXPECT_EQ(empty["settings"]["enabled"], true);
    EXPECT_NE(empty["settings"]["updatedAt"], "before");
    EXPECT_TRUE(std::regex_match(empty["settings"]["updatedAt"].get<std::string>(), kUtcTimeText));

    auto off = desk.profile("updateSettings", R"({"enabled":false,"learningEnabled":null})");
    EXPECT_EQ(off["settings"]["enabled"], false);
    EXPECT_EQ(off["settings"]["learningEnabled"], true);
    EXPECT_EQ(off["settings"]["polishEnabled"], true);
    EXPECT_EQ(desk.db.cli("SELECT enabled, learning_enabled, polish_enabled FROM memory_profile_settings;"), "0|1|1\n");
    EXPECT_EQ(desk.db.cli("SELECT updated_at FROM memory_profile_settings;"),
              off["settings"]["updatedAt"].get<std::string>() + "\n");

    // The array form, positional: enabled, learningEnabled, polishEnabled.
    auto positional = desk.profile("updateSettings", "[null, false]");
    EXPECT_EQ(positional["settings"]["enabled"], false);
    EXPECT_EQ(positional["settings"]["learningEnabled"], false);
    EXPECT_EQ(desk.db.cli("SELECT enabled, learning_enabled, polish_enabled FROM memory_profile_settings;"), "0|0|1\n");
}

TEST(MemoryProfileDomain, ClearProfileDeletesTheItemsAndKeepsTheSettings) {
    ProfileDesk desk;
    desk.profile("updateSettings", R"({"polishEnabled":false})");
    ASSERT_EQ(desk.db.cli("INSERT INTO memory_profile_items (id, kind, subject, subject_key, value, aliases_json, "
                          "source_kind, source_id, created_at, updated_at) VALUES ('mpi_1', 'terminology', 'Orvane', "
                          "'orvane', 'the product', '[]', 'migration', 'seed', '2026-01-01T00:00:00+00:00', "
                          "'2026-01-01T00:00:00+00:00');"),
              "");
    const std::string settings_before = desk.db.cli("SELECT * FROM memory_profile_settings;");
    auto listed = desk.profile("getProfile");
    ASSERT_EQ(listed["items"].size(), 1u);
    EXPECT_EQ(listed["items"][0]["subject"], "Orvane");
    EXPECT_EQ(listed["items"][0]["sourceKind"], "migration");

    auto cleared = desk.profile("clearProfile");
    EXPECT_EQ(cleared["items"], nlohmann::json::array());
    EXPECT_EQ(cleared["settings"]["polishEnabled"], false);
    EXPECT_EQ(desk.db.cli("SELECT COUNT(*) FROM memory_profile_items;"), "0\n");
    EXPECT_EQ(desk.db.cli("SELECT * FROM memory_profile_settings;"), settings_before);
    // Clearing an empty profile is no failure.
    EXPECT_EQ(desk.call("clearProfile").status, 200);
}

// An `updated_at` that cannot be read as text is answered as the time of the read, and the row
// keeps what it holds; a text that is no time at all is answered as stored.
TEST(MemoryProfileDomain, AnUnreadableUpdateTimeIsAnsweredAsNowAndNotStored) {
    ProfileDesk desk;
    desk.profile("getProfile");
    // The column's text affinity stores numbers as text; a blob stays what it is.
    for (std::string_view stored : {"X'00ff'", "X''"}) {
        SCOPED_TRACE(stored);
        ASSERT_EQ(desk.db.cli("UPDATE memory_profile_settings SET updated_at = " + std::string(stored) + ";"), "");
        const std::string kind = desk.db.cli("SELECT typeof(updated_at) FROM memory_profile_settings;");
        auto read = desk.profile("getProfile");
        EXPECT_TRUE(std::regex_match(read["settings"]["updatedAt"].get<std::string>(), kUtcTimeText))
            << read["settings"]["updatedAt"];
        EXPECT_EQ(read["settings"]["enabled"], true);
        EXPECT_EQ(desk.db.cli("SELECT typeof(updated_at) FROM memory_profile_settings;"), kind);
    }
    ASSERT_EQ(desk.db.cli("UPDATE memory_profile_settings SET updated_at = 'not a time';"), "");
    EXPECT_EQ(desk.profile("getProfile")["settings"]["updatedAt"], "not a time");
}

// A second writer changes another switch while an update is on its way: the update reads and
// writes in one transaction, so it waits for the writer and keeps its change. Read outside the
// transaction, it would read the old switch and write it back over the writer's commit.
TEST(MemoryProfileDomain, AnUpdateRacedAgainstASecondWriterLeavesNoMixedRow) {
    ProfileDesk desk;
    desk.profile("getProfile");
    auto writer = desk.db.pool->acquire();
    ASSERT_TRUE(writer) << writer.error().message();
    ASSERT_TRUE((*writer)->exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE((*writer)->exec("UPDATE memory_profile_settings SET learning_enabled = 0 WHERE id = 'default'"));
    // The store's update itself: the procedure's first step (opening the store) also writes, and
    // would wait for the writer before the update reads anything.
    Result<voice_data::MemoryProfile> updated = fail("not run");
    std::thread update(
        [&] { updated = voice_data::update_memory_profile_settings(*desk.db.pool, {.enabled = false}); });
    // The update is given time to reach the database while the writer holds it (were it later,
    // it would read the committed switch either way).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE((*writer)->exec("COMMIT"));
    update.join();
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ(desk.db.cli("SELECT enabled, learning_enabled, polish_enabled FROM memory_profile_settings;"), "0|0|1\n");
    EXPECT_FALSE(updated->settings.learning_enabled);
}

TEST(MemoryProfileDomain, AStoreThatCannotOpenAnswersItsOwnText) {
    VoiceDataRuntime rt;
    PoolOpener broken = []() -> asio::awaitable<Result<std::shared_ptr<database::DbPool>>> {
        co_return fail("connect sqlite db: unable to open database file");
    };
    DomainRouter api("memoryProfile", memory_profile_procedures(rt.runtime, broken));
    for (std::string_view name : {"memoryProfile.getProfile", "memoryProfile.clearProfile"}) {
        auto answer = api.call(rt.runtime.executor(), name);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.body, "connect sqlite db: unable to open database file");
    }
    // A rejected input never reaches the store: the decoding step answers first.
    auto rejected = api.call(rt.runtime.executor(), "memoryProfile.updateSettings", R"({"enabled":1})");
    EXPECT_EQ(rejected.status, 400);
    EXPECT_EQ(rejected.body, "Bad request: invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace orvane::voice_data
