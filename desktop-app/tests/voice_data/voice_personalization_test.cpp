/*
 * Checks how the personal vocabulary and the memory feedback events are set up, saved and reloaded
 * in an SQLite database. The fixture gives each runtime a pool opener, an old word list and a
 * clock, so a test can refuse the connection, count attempts and move time by hand. Results are
 * compared on two sides: the rows read with db.cli and the dictionary held in memory. The opener
 * hands out the pool db holds, so db.open() comes before the first init or save.
 */
#include "voice_data/voice_personalization.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "voice_data_support.hpp"

namespace orvane::voice_data {
namespace {

using testing::VoiceDataDb;
using testing::VoiceDataRuntime;

class VoicePersonalizationTest : public ::testing::Test {
protected:
    // The callbacks read the fixture's members when they are called, not when the runtime is
    // built, so a test may change refuse_open, legacy or now afterwards. They hold a raw this, so
    // no runtime may outlive the fixture.
    std::shared_ptr<VoicePersonalizationRuntime> make_runtime() {
        VoicePersonalizationParts parts;
        parts.open_pool = [this]() -> asio::awaitable<Result<std::shared_ptr<database::DbPool>>> {
            // Counted before the refusal, so opens includes failed attempts.
            ++opens;
            if (refuse_open) co_return fail("connect sqlite db: refused");
            co_return db.pool;
        };
        parts.legacy_dictionary = [this] { return legacy; };
        parts.blocking = rt.runtime.blocking_executor();
        parts.clock = [this] { return now; };
        return std::make_shared<VoicePersonalizationRuntime>(std::move(parts));
    }

    VoiceDataDb db;
    VoiceDataRuntime rt;
    std::optional<LegacyVoiceDictionaryConfig> legacy;
    bool refuse_open = false;
    int opens = 0;
    std::chrono::steady_clock::time_point now{};
};

TEST_F(VoicePersonalizationTest, NewDatabaseGetsBothTablesAndAnEmptyVocabulary) {
    db.open();
    auto runtime = make_runtime();
    ASSERT_TRUE(rt.wait(runtime->init_voice_personalization()));
    const std::string schema = db.cli(".schema");
    for (const char* name :
         {"CREATE TABLE voice_vocabulary_terms", "CREATE INDEX idx_voice_vocabulary_enabled",
          "CREATE TABLE voice_memory_feedback_events", "CREATE INDEX idx_voice_memory_feedback_status"})
        EXPECT_NE(schema.find(name), std::string::npos) << name;
    EXPECT_TRUE(runtime->dictionary()->entries().empty());
}

TEST_F(VoicePersonalizationTest, LegacyListImportsOnceEvenWhenTheTableIsEmptiedLater) {
    legacy = LegacyVoiceDictionaryConfig{
        {{"", " Open\tAI ", true, 1.5f}, {"k", "   ", true, {}}, {" k2 ", "Rust", false, {}}}};
    db.open();
    auto runtime = make_runtime();
    ASSERT_TRUE(rt.wait(runtime->init_voice_personalization()));
    // The blank phrase at index 1 is dropped but leaves a gap: Rust keeps sort_order 2. The tab
    // becomes a space, the empty id is replaced by a generated one of 36 characters, and " k2 "
    // keeps its spaces, hence length 4.
    EXPECT_EQ(db.cli("SELECT phrase, enabled, boost, sort_order, length(id) FROM voice_vocabulary_terms ORDER BY "
                     "sort_order;"),
              "Open AI|1|1.5|0|36\nRust|0||2|4\n");
    ASSERT_EQ(runtime->dictionary()->entries().size(), 2u);

    // The user empties the table; a new process (a new runtime) must not bring the old list back.
    db.cli("DELETE FROM voice_vocabulary_terms;");
    // legacy is still set here, so an import decided by an empty table would run again and the
    // count below would be 2.
    auto next = make_runtime();
    ASSERT_TRUE(rt.wait(next->init_voice_personalization()));
    EXPECT_EQ(db.cli("SELECT COUNT(1) FROM voice_vocabulary_terms;"), "0\n");
}

TEST_F(VoicePersonalizationTest, OlderFeedbackTableGainsItsColumnsOnce) {
    // Besides their dates, the last three rows differ from a and b in one point each: a
    // capitalised kind, a blank text, a missing id. SQLite lets a TEXT PRIMARY KEY hold NULL, so
    // the last one can be stored.
    db.cli(
        "CREATE TABLE voice_memory_feedback_events (id TEXT PRIMARY KEY, session_id TEXT, source_window TEXT NOT "
        "NULL, feedback_kind TEXT NOT NULL, original_text TEXT NOT NULL DEFAULT '', final_text TEXT NOT NULL "
        "DEFAULT '', provider TEXT, model TEXT, status TEXT NOT NULL DEFAULT 'pending', error TEXT, created_at TEXT "
        "NOT NULL DEFAULT CURRENT_TIMESTAMP, processed_at TEXT, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
        "INSERT INTO voice_memory_feedback_events (id, source_window, feedback_kind, original_text, created_at) "
        "VALUES ('a', 'main', 'confirm', 'x', '2026-01-01'), ('b', 'main', 'confirm', 'y', '2026-01-01'), "
        "('c', 'main', 'Confirm', 'z', '2026-01-02'), ('d', 'main', 'confirm', '   ', '2026-01-03'), "
        "(NULL, 'main', 'confirm', 'n', '2026-01-04');");
    db.open();
    auto runtime = make_runtime();
    ASSERT_TRUE(rt.wait(runtime->init_voice_personalization()));
    EXPECT_EQ(db.cli("SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info("
                     "'voice_memory_feedback_events') ORDER BY cid DESC LIMIT 3);"),
              "correction_summary,polish_template_name,polish_template_id\n");
    auto events = rt.wait(runtime->list_voice_memory_feedback_events());
    ASSERT_TRUE(events) << events.error().message();
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ(events->at(0).id, "b");
    const std::string text = json::to_text(events->at(0));
    // An unset correction summary is left out of the JSON, while an unset provider is written as
    // null.
    EXPECT_EQ(text.find("correctionSummary"), std::string::npos);
    EXPECT_NE(text.find(R"("provider":null)"), std::string::npos);
}

TEST_F(VoicePersonalizationTest, FailedHydrationIsTriedAgainAfterThirtySeconds) {
    db.open();
    refuse_open = true;
    auto runtime = make_runtime();
    auto first = rt.wait(runtime->init_voice_personalization());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "connect sqlite db: refused");
    refuse_open = false;
    // 29 s after the failure the stored error comes back without a new open; one second more makes
    // exactly 30 s, which already allows a retry.
    now += std::chrono::seconds(29);
    EXPECT_FALSE(rt.wait(runtime->init_voice_personalization()));  // the stored failure
    EXPECT_EQ(opens, 1);
    now += std::chrono::seconds(1);
    EXPECT_TRUE(rt.wait(runtime->init_voice_personalization()));
    EXPECT_EQ(opens, 2);
    now += std::chrono::hours(1);
    EXPECT_TRUE(rt.wait(runtime->init_voice_personalization()));
    EXPECT_EQ(opens, 2);  // a success is kept
}

TEST_F(VoicePersonalizationTest, SchemaFailureStays) {
    // The view takes the table's name, and SQLite can't index a view, so setup gets as far as the
    // index step and fails there.
    db.cli("CREATE VIEW voice_vocabulary_terms AS SELECT 1;");
    db.open();
    auto runtime = make_runtime();
    auto first = rt.wait(runtime->init_voice_personalization());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message().substr(0, 25), "ensure vocabulary index: ");
    // Well past the 30 s after which a failed open is retried, yet opens stays 1: a schema error
    // is still kept.
    now += std::chrono::minutes(5);
    EXPECT_FALSE(rt.wait(runtime->init_voice_personalization()));
    EXPECT_EQ(opens, 1);
}

TEST_F(VoicePersonalizationTest, SaveWritesMergesAndSurvivesAReload) {
    db.open();
    auto runtime = make_runtime();
    // No init comes first: the save opens and prepares the database itself. An empty id gets a new
    // one, and runs of spaces shrink to one.
    auto saved = rt.wait(runtime->save_voice_dictionary({{VoiceDictionaryEntry{"", "  deep   learning "}}}));
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_EQ(saved->entries.size(), 1u);
    const std::string id = saved->entries[0].id;
    auto second = rt.wait(runtime->save_voice_dictionary({{VoiceDictionaryEntry{"", "kubernetes"}}}));
    ASSERT_TRUE(second);
    // A save doesn't delete the terms it leaves out: deep learning stays as a disabled row under
    // its old id.
    EXPECT_EQ(db.cli("SELECT phrase, enabled FROM voice_vocabulary_terms ORDER BY phrase;"),
              "deep learning|0\nkubernetes|1\n");
    auto reloaded = make_runtime();
    ASSERT_TRUE(rt.wait(reloaded->init_voice_personalization()));
    auto entries = reloaded->dictionary()->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].phrase, "kubernetes");  // enabled first
    EXPECT_EQ(entries[1].id, id);
}

TEST_F(VoicePersonalizationTest, ConcurrentSavesLoseNoTermAndKeepOneEntryPerId) {
    db.open();
    auto runtime = make_runtime();
    std::vector<std::future<Result<VoiceDictionaryConfig>>> saves;
    for (int i = 0; i < 8; ++i) {
        // Each save names every earlier phrase plus its own: whichever order they run in, the last
        // one leaves all of its terms enabled and none is lost from the table.
        std::vector<VoiceDictionaryEntry> wanted;
        // The id dup appears twice in each save and again in all eight, so ids clash both within a
        // list and between saves.
        wanted.push_back({"dup", "shared " + std::to_string(i)});
        wanted.push_back({"dup", "shared again " + std::to_string(i)});
        wanted.push_back({"", "term " + std::to_string(i)});
        // Spawned without waiting for the result, so the saves can overlap; the futures are read
        // only after all eight have been started.
        saves.push_back(
            asio::co_spawn(rt.runtime.executor(), runtime->save_voice_dictionary({wanted}), asio::use_future));
    }
    for (auto& save : saves) ASSERT_TRUE(save.get());
    EXPECT_EQ(db.cli("SELECT COUNT(1) FROM voice_vocabulary_terms WHERE phrase LIKE 'term %';"), "8\n");
    auto memory = runtime->dictionary()->entries();
    std::set<std::string> ids;
    for (const auto& entry : memory) EXPECT_TRUE(ids.insert(entry.id).second) << entry.id;
    EXPECT_EQ(db.cli("SELECT COUNT(1) FROM voice_vocabulary_terms;"), std::to_string(memory.size()) + "\n");
}

TEST_F(VoicePersonalizationTest, ResetStartsOver) {
    db.open();
    auto runtime = make_runtime();
    ASSERT_TRUE(rt.wait(runtime->save_voice_dictionary({{VoiceDictionaryEntry{"", "x"}}})));
    // The reset clears memory but not the table: the next init opens the pool a second time and
    // reads x back.
    rt.wait(runtime->reset());
    EXPECT_TRUE(runtime->dictionary()->entries().empty());
    ASSERT_TRUE(rt.wait(runtime->init_voice_personalization()));
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(runtime->dictionary()->entries().size(), 1u);
}

}  // namespace
}  // namespace orvane::voice_data
