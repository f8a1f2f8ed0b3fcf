// The voice data's services as the voice start meets them: a turn's recognition context prepared
// from a real database, and what a store or a profile that cannot be read leaves out.
#include "voice_data/module.hpp"

#include <gtest/gtest.h>

#include "platform/testing/log_capture.hpp"
#include "settings_store/settings_store.hpp"
#include "voice_data/memory_profile_store.hpp"
#include "voice_data/voice_dictionary.hpp"
#include "voice_data_support.hpp"
#include "voice_input/seams.hpp"

namespace orvane::voice_data {
namespace {

using testing::VoiceDataDb;
using testing::VoiceDataRuntime;

// One services object goes through a good read and then two failing ones. The good read comes
// first so that a hint is held when the first failure arrives; without it, finding no hint
// afterwards would not show that an older one is dropped.
TEST(AsrPersonalizationContext, AProfileThatCannotBeReadIsSaidAndLeavesTheHintOut) {
    VoiceDataRuntime rt;
    VoiceDataDb db;
    db.open();
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    // The row is written with plain SQL, past the store's own code, which is also how the second
    // case below gets a kind into the table that the reader refuses. Kind names are matched by
    // exact case: 'terminology' reads, 'Terminology' does not.
    db.cli(
        "INSERT INTO memory_profile_items VALUES ('x', 'terminology', 's', 's', 'Orvane', '[]', 'migration', 'i', "
        "'t', 't');");
    // Captured by reference in open_pool, so setting it in the loop changes what the services
    // built here get the next time they open the pool.
    bool pool_fails = false;
    auto services =
        make_voice_data_services({.runtime = rt.runtime,
                                  .open_pool = [&]() -> asio::awaitable<Result<std::shared_ptr<database::DbPool>>> {
                                      if (pool_fails) co_return fail("open app database: disk gone");
                                      co_return db.pool;
                                  },
                                  .settings = std::make_shared<settings_store::SettingsStore>(
                                      std::make_shared<platform::fakes::FakeAppDirectories>(db.dir.path())),
                                  .dictionary = std::make_shared<VoiceDictionaryState>()});
    rt.wait(services->asr->prepare_turn());
    ASSERT_TRUE(services->asr->personalization_profile_hint()) << "a readable profile gives the hint";

    struct Case {
        const char* name;
        bool pool_fails;
        const char* sql;
        std::string warning;
    };
    const Case cases[] = {
        {"the store cannot be opened", true, "",
         "[VoiceContext] Personalization store unavailable: open app database: disk gone"},
        {"the profile does not read", false, "UPDATE memory_profile_items SET kind = 'Terminology';",
         "[VoiceContext] Personalization profile unavailable: unknown memory profile kind: Terminology"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the comparison with a one-element list below asks for
        // exactly one matching warning from this case's turn.
        testing_support::LogCapture logs(log::Level::warn);
        pool_fails = c.pool_fails;
        db.cli(c.sql);
        rt.wait(services->asr->prepare_turn());
        EXPECT_EQ(services->asr->personalization_profile_hint(), std::nullopt) << "no hint from an older read";
        EXPECT_EQ(logs.starting_with("[VoiceContext] Personalization"), std::vector<std::string>{c.warning});
    }
}

// Older notes an earlier import could not read are read again when the program starts, not when
// a turn or a caller reads the profile.
TEST(MemoryProfileAtStart, UnreadOlderNotesAreReadAgainAtTheStartOnly) {
    VoiceDataRuntime rt;
    VoiceDataDb db;
    db.open();
    // Has to run before the seeding: the script below creates local_agent_memories itself but
    // expects memory_profile_meta to be there already.
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    // As an import that could not read the note leaves the database.
    db.cli(
        "CREATE TABLE local_agent_memories (id, content, enabled, created_at, updated_at);"
        "INSERT INTO local_agent_memories VALUES ('n1', '喜欢咖啡', 1, 'a', 't');"
        "INSERT INTO memory_profile_meta VALUES ('legacy_memory_unread_rows', 'local_agent_memories #1', 't');");
    auto services = make_voice_data_services(
        {.runtime = rt.runtime,
         .open_pool = [&]() -> asio::awaitable<Result<std::shared_ptr<database::DbPool>>> { co_return db.pool; },
         .settings = std::make_shared<settings_store::SettingsStore>(
             std::make_shared<platform::fakes::FakeAppDirectories>(db.dir.path())),
         .dictionary = std::make_shared<VoiceDictionaryState>()});
    // Both ways of reading the profile, a turn and a caller's load, run before the start step. If
    // either of them imported the note, the list checked below would already hold it.
    rt.wait(services->asr->prepare_turn());
    auto read = rt.wait(services->load_memory_profile());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_TRUE(read->items.empty());
    (void)rt.wait(services->init_voice_personalization());
    read = rt.wait(services->load_memory_profile());
    ASSERT_TRUE(read) << read.error().message();
    // Exactly one item: the start step imported the note once, with its content as the value.
    ASSERT_EQ(read->items.size(), 1u);
    EXPECT_EQ(read->items[0].value, "喜欢咖啡");
    // The marker goes once the note has been read. COUNT gives a row even when nothing matches,
    // and sqlite3 ends it with a line break, hence "0\n"; an SQL error would land in the same
    // output and fail the comparison.
    EXPECT_EQ(db.cli("SELECT COUNT(1) FROM memory_profile_meta WHERE key = 'legacy_memory_unread_rows';"), "0\n");
}

}  // namespace
}  // namespace orvane::voice_data
