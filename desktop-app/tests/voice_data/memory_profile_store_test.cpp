/*
 * Tests the memory profile store on real SQLite files: making its tables, importing two older
 * tables, reading, changing settings, applying batches of item changes, and surviving killed
 * writers. Most tests seed older rows through the sqlite3 program, open the pool, run the
 * bootstrap and compare the rows it left. The import happens once, guarded by a marker row in
 * memory_profile_meta; notes that could not be read are recorded beside it and tried again only
 * with retry_unread. Older rows must therefore exist before the first bootstrap, since later ones
 * would find the marker set.
 */
#include "voice_data/memory_profile_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>

#include "base/time_text.hpp"
#include "platform/testing/log_capture.hpp"
#include "voice_data_support.hpp"

namespace orvane::voice_data {
namespace {

using testing::VoiceDataDb;

// The older profile table with a separate column for each switch.
constexpr const char* kLegacyProfileWithSwitches =
    "CREATE TABLE voice_memory_profiles (id TEXT PRIMARY KEY, enabled INTEGER, learning_enabled INTEGER, "
    "polish_enabled INTEGER, markdown TEXT, updated_at TEXT);";
// The same table without the learning and polish columns. enabled has no declared type, so a text
// or NULL seeded there is kept as it is.
constexpr const char* kLegacyProfileBare =
    "CREATE TABLE voice_memory_profiles (id TEXT PRIMARY KEY, enabled, markdown TEXT, updated_at TEXT);";
// id has no declared type and is not unique, so a number stays a number and two notes may share
// one id.
constexpr const char* kLegacyNotes =
    "CREATE TABLE local_agent_memories (id, content TEXT, enabled INTEGER, created_at TEXT, updated_at TEXT);";

// Gives each test a database of its own. The pool is not opened here, because several tests first
// seed older tables through db.cli and then call db.open() themselves.
class MemoryProfileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {}
    VoiceDataDb db;
};

TEST_F(MemoryProfileStoreTest, NewDatabaseGetsTablesMarkerAndSeededSwitchesOnce) {
    db.open();
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    const std::string schema = db.cli(".schema");
    for (const char* name :
         {"CREATE TABLE memory_profile_settings", "CREATE TABLE memory_profile_items",
          "CREATE INDEX idx_memory_profile_items_kind_updated", "CREATE INDEX idx_memory_profile_items_listing",
          "CREATE TABLE memory_profile_meta", "UNIQUE(kind, subject_key)"}) {
        EXPECT_NE(schema.find(name), std::string::npos) << name << "\n" << schema;
    }
    EXPECT_EQ(db.cli("SELECT value FROM memory_profile_meta WHERE key = 'legacy_memory_to_structured_profile';"),
              "1\n");
    // The last column compares the two times: 1 means a new settings row is created and updated at
    // the same moment.
    const std::string seeded = db.cli(
        "SELECT enabled, learning_enabled, polish_enabled, created_at = updated_at "
        "FROM memory_profile_settings;");
    EXPECT_EQ(seeded, "1|1|1|1\n");
    // The bootstrap runs again on a finished store. An unchanged time shows that it did not write
    // the settings row a second time.
    const std::string before = db.cli("SELECT updated_at FROM memory_profile_settings;");
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    EXPECT_EQ(db.cli("SELECT updated_at FROM memory_profile_settings;"), before);
    auto profile = load_memory_profile(*db.pool);
    ASSERT_TRUE(profile) << profile.error().message();
    EXPECT_TRUE(profile->items.empty());
}

TEST_F(MemoryProfileStoreTest, LegacyTablesWithTheirOptionalColumnsImportOnce) {
    // The profile text exercises the line parser: a heading ending in CRLF, an entry that only
    // says "none" and is dropped, a doubled dash that loses just its first mark, a heading with no
    // known keyword whose entries are skipped, and a bullet with no space after it. Among the
    // notes are padded text, an integer id and one switched off, which is not imported.
    db.cli(
        std::string(kLegacyProfileWithSwitches) + kLegacyNotes +
        "INSERT INTO voice_memory_profiles VALUES ('default', 1, 0, 1, '## 输入偏好\r\n- 说话快\n* 无\n- - 中英混合\n"
        "# 没有关键词\n- 跳过\n## 表达格式\n•简洁\n', '2025-05-01T00:00:00+00:00');"
        "INSERT INTO local_agent_memories VALUES ('n1', ' 喜欢咖啡 ', 1, '2025-01-01', '2025-01-02T00:00:00+00:00');"
        "INSERT INTO local_agent_memories VALUES (7, '整数 id', 1, '2025-01-02', '2025-01-03T00:00:00+00:00');"
        "INSERT INTO local_agent_memories VALUES ('n3', '第三条', 1, '2025-01-03', '2025-01-04T00:00:00+00:00');"
        "INSERT INTO local_agent_memories VALUES ('n4', '停用', 0, '2025-01-04', '2025-01-05T00:00:00+00:00');");
    db.open();
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    // The switches and the update time are taken over from the older row, not set to their
    // defaults.
    EXPECT_EQ(db.cli("SELECT enabled, learning_enabled, polish_enabled, updated_at FROM memory_profile_settings;"),
              "1|0|1|2025-05-01T00:00:00+00:00\n");
    // Notes are numbered by creation time, so n1, 7 and n3 become 1, 2 and 3, although sorting by
    // id lists 7 first. Voice entries are numbered within their kind. In subject_key the space of
    // the subject becomes a hyphen.
    EXPECT_EQ(
        db.cli("SELECT id, kind, subject, subject_key, value, source_id FROM memory_profile_items ORDER BY id;"),
        "migration:local-agent:7|personal_context|既有助手记忆 2|既有助手记忆-2|整数 id|local_agent_memories:7\n"
        "migration:local-agent:n1|personal_context|既有助手记忆 1|既有助手记忆-1|喜欢咖啡|local_agent_memories:n1\n"
        "migration:local-agent:n3|personal_context|既有助手记忆 3|既有助手记忆-3|第三条|local_agent_memories:n3\n"
        "migration:voice:communication_preference:1|communication_preference|表达偏好 1|表达偏好-1|简洁|"
        "voice_memory_profiles:default:communication_preference:1\n"
        "migration:voice:language_input_habit:1|language_input_habit|输入习惯 1|输入习惯-1|说话快|"
        "voice_memory_profiles:default:language_input_habit:1\n"
        "migration:voice:language_input_habit:2|language_input_habit|输入习惯 2|输入习惯-2|- 中英混合|"
        "voice_memory_profiles:default:language_input_habit:2\n");
    // The marker holds: clearing the items never brings them back.
    ASSERT_TRUE(clear_memory_profile_items(*db.pool));
    // The older tables still hold their rows here, so only the marker keeps them from being
    // imported again.
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    EXPECT_EQ(db.cli("SELECT COUNT(1) FROM memory_profile_items;"), "0\n");
}

// Whatever form an older text was stored in, the memory comes across: bytes that are not UTF-8
// become U+FFFD (only the broken character is lost), a blob reads as UTF-8 text, a number as its
// digits, and a note without an id is named by its place. Notes whose ids read alike (a number
// and its digits, ids that differ only in bytes that are not UTF-8, a place name beside an id of
// that text) each come across, the later one under its id with its place added. The marker is
// written, nothing is logged, and an import run again from the start (marker not "1", no record
// of what came across) names every note the same and adds nothing twice.
TEST(MemoryProfileLegacyTexts, EveryOlderRowComesAcrossInAReadableForm) {
    // Creates the notes table along with its first row, so it can appear only once in a seed and
    // must come before any use of then.
    const auto note = [](const char* id, const char* content) {
        // No declared types: a number stays a number, a blob a blob.
        return "CREATE TABLE local_agent_memories (id, content, enabled, created_at, updated_at);"
               "INSERT INTO local_agent_memories VALUES (" +
               std::string(id) + ", " + content + ", 1, '2025-01-01', 't');";
    };
    // One more note, `day` days after the first.
    const auto then = [](const char* id, const char* content, int day) {
        // The day is written after a fixed 0, so day 1 gives 2025-01-02 and the form holds up to
        // day 8. The dates set the order of the notes, and with it their places.
        return "INSERT INTO local_agent_memories VALUES (" + std::string(id) + ", " + content + ", 1, '2025-01-0" +
               std::to_string(1 + day) + "', 't');";
    };
    // Wraps an SQL expression rather than plain text, so a case can build line breaks, blobs and
    // broken bytes inside the database.
    const auto profile = [](const char* markdown) {
        return std::string(kLegacyProfileBare) + "INSERT INTO voice_memory_profiles VALUES ('default', 1, " + markdown +
               ", 't');";
    };
    // A name that is taken gets "#" and the note's place added until it is free. In the last case
    // the third note has id 5: "5" is taken, "5#3" is taken by the second note, so it becomes
    // "5#3#3". A note without an id starts from its place alone, as "#1".
    const struct {
        const char* name;
        std::string seed;
        const char* items;  // id|subject|value|source_id, by id
    } rows[] = {
        {"a profile text cut inside a character",
         profile("'## 术语' || char(10) || '- k8s = Kubernetes' || char(10) || '- 半' || CAST(X'e5a5' AS TEXT)"),
         "migration:voice:terminology:1|稳定术语 1|k8s = Kubernetes|voice_memory_profiles:default:terminology:1\n"
         "migration:voice:terminology:2|稳定术语 2|半\xEF\xBF\xBD|voice_memory_profiles:default:terminology:2\n"},
        {"a profile text with a stray byte in a heading",
         profile("'## 边界' || CAST(X'ff' AS TEXT) || char(10) || '- 不记密码'"),
         "migration:voice:boundary:1|记忆边界 1|不记密码|voice_memory_profiles:default:boundary:1\n"},
        {"a profile text stored as a blob", profile("CAST('## 表达偏好' || char(10) || '- 简洁' AS BLOB)"),
         "migration:voice:communication_preference:1|表达偏好 1|简洁|"
         "voice_memory_profiles:default:communication_preference:1\n"},
        {"a note with a broken character", note("'n1'", "'caf' || CAST(X'c3' AS TEXT)"),
         "migration:local-agent:n1|既有助手记忆 1|caf\xEF\xBF\xBD|local_agent_memories:n1\n"},
        {"a note stored as a blob", note("'n1'", "CAST(' 喜欢咖啡 ' AS BLOB)"),
         "migration:local-agent:n1|既有助手记忆 1|喜欢咖啡|local_agent_memories:n1\n"},
        {"a note whose id is a blob with a stray byte", note("X'6eff'", "'x'"),
         "migration:local-agent:n\xEF\xBF\xBD|既有助手记忆 1|x|local_agent_memories:n\xEF\xBF\xBD\n"},
        {"a note stored as a number", note("'n1'", "42"),
         "migration:local-agent:n1|既有助手记忆 1|42|local_agent_memories:n1\n"},
        {"a note without an id",
         note("NULL", "'第一条'") + "INSERT INTO local_agent_memories VALUES ('  ', '第二条', 1, '2025-01-02', 't');",
         "migration:local-agent:#1|既有助手记忆 1|第一条|local_agent_memories:#1\n"
         "migration:local-agent:#2|既有助手记忆 2|第二条|local_agent_memories:#2\n"},
        {"a number and its digits", note("5", "'整数'") + then("'5'", "'文本'", 1),
         "migration:local-agent:5|既有助手记忆 1|整数|local_agent_memories:5\n"
         "migration:local-agent:5#2|既有助手记忆 2|文本|local_agent_memories:5#2\n"},
        {"ids that differ only in bytes that are not UTF-8", note("X'6eff'", "'甲'") + then("X'6efe'", "'乙'", 1),
         "migration:local-agent:n\xEF\xBF\xBD|既有助手记忆 1|甲|local_agent_memories:n\xEF\xBF\xBD\n"
         "migration:local-agent:n\xEF\xBF\xBD#2|既有助手记忆 2|乙|local_agent_memories:n\xEF\xBF\xBD#2\n"},
        {"a place name taken by an id", note("'x'", "'一'") + then("NULL", "'二'", 1) + then("'#2'", "'三'", 2),
         "migration:local-agent:#2|既有助手记忆 2|二|local_agent_memories:#2\n"
         "migration:local-agent:#2#3|既有助手记忆 3|三|local_agent_memories:#2#3\n"
         "migration:local-agent:x|既有助手记忆 1|一|local_agent_memories:x\n"},
        {"the renamed id taken as well", note("'5'", "'一'") + then("'5#3'", "'二'", 1) + then("5", "'三'", 2),
         "migration:local-agent:5|既有助手记忆 1|一|local_agent_memories:5\n"
         "migration:local-agent:5#3|既有助手记忆 2|二|local_agent_memories:5#3\n"
         "migration:local-agent:5#3#3|既有助手记忆 3|三|local_agent_memories:5#3#3\n"},
    };
    constexpr const char* kItems = "SELECT id, subject, value, source_id FROM memory_profile_items ORDER BY id;";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each case needs a new database, since the marker of an earlier one would stop its
        // import.
        VoiceDataDb db;
        db.cli(row.seed);
        db.open();
        // Captures from debug level up, so that even the least important message from the import
        // would be seen.
        testing_support::LogCapture log(log::Level::debug);
        ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
        EXPECT_EQ(db.cli(kItems), row.items);
        EXPECT_EQ(db.cli("SELECT value FROM memory_profile_meta WHERE key = 'legacy_memory_to_structured_profile';"),
                  "1\n");
        EXPECT_TRUE(log.starting_with("[MemoryProfile]").empty());
        // Comparing rows through sqlite3 does not show that they decode, so the profile is also
        // loaded through the store.
        auto loaded = load_memory_profile(*db.pool);
        ASSERT_TRUE(loaded) << loaded.error().message();
        // Clears both records of the finished import but keeps the items. The second run must give
        // every note the same id again, otherwise the count would grow.
        db.cli("UPDATE memory_profile_meta SET value = '0'; DELETE FROM memory_profile_migrated_sources;");
        ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
        EXPECT_EQ(db.cli(kItems), row.items);
    }
}

// A note the import cannot read is named beside the marker; the profile's every use then skips the
// import (the reader is not even asked), so an item the user removed stays removed, and only a
// program start reads the note again, bringing that note alone across.
TEST_F(MemoryProfileStoreTest, AnUnreadNoteIsReadAgainAtAProgramStartOnly) {
    // The voice profile and two of the three notes can be read, so one bad note is seen not to
    // hold back the rest.
    db.cli(std::string(kLegacyProfileWithSwitches) + kLegacyNotes +
           "INSERT INTO voice_memory_profiles VALUES ('default', 1, 1, 1, '## 术语' || char(10) || '- k8s', 't');"
           "INSERT INTO local_agent_memories VALUES ('n1', '一', 1, '2025-01-01', 't');"
           "INSERT INTO local_agent_memories VALUES ('n2', '坏', 1, '2025-01-02', 't');"
           "INSERT INTO local_agent_memories VALUES ('n3', '三', 1, '2025-01-03', 't');");
    db.open();
    int reads = 0;
    bool readable = false;  // whether the stand-in reads the note "坏"
    // Stands in for the normal reader and counts its calls. It reads the value first and then
    // refuses one particular text, so all other values behave as usual.
    const LegacyTextReader reader = [&](const database::Statement& row, int column) -> Result<std::string> {
        ++reads;
        auto text = read_legacy_text(row, column);
        if (text && *text == "坏" && !readable) return fail("no text for this value");
        return text;
    };
    constexpr const char* kItems = "SELECT id FROM memory_profile_items ORDER BY id;";
    constexpr const char* kMeta = "SELECT key, value FROM memory_profile_meta ORDER BY key;";
    {
        testing_support::LogCapture log(log::Level::debug);
        // The bootstrap succeeds although a note was not read; the failure appears only in the log
        // and in the meta table.
        ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool, LegacyImport::if_not_done, reader));
        // Exactly one message, naming the row by its place (#2) and the column, not by its
        // content.
        EXPECT_EQ(log.starting_with("[MemoryProfile] Legacy memory row not imported table=local_agent_memories "
                                    "row=#2 column=content")
                      .size(),
                  1u);
    }
    EXPECT_EQ(db.cli(kItems), "migration:local-agent:n1\nmigration:local-agent:n3\nmigration:voice:terminology:1\n");
    // The marker is already "1", so the import counts as done, and the unread note is listed under
    // a key of its own.
    EXPECT_EQ(db.cli(kMeta),
              "legacy_memory_to_structured_profile|1\nlegacy_memory_unread_rows|local_agent_memories #2\n");
    // The user removes a note and turns learning off.
    ASSERT_TRUE(apply_memory_mutations(*db.pool, {ValidatedRemove{"migration:local-agent:n1"}},
                                       MemoryProfileSourceKind::local_agent_turn, "lat_user"));
    // A change the older row would undo: it still says 1 for learning, so importing the switches
    // again would show.
    MemoryProfileSettingsPatch off;
    off.learning_enabled = false;
    ASSERT_TRUE(update_memory_profile_settings(*db.pool, off));
    // Reset here so that only the reads of the following uses are counted.
    reads = 0;
    for (int use = 0; use < 3; ++use) {
        ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool, LegacyImport::if_not_done, reader));
        ASSERT_TRUE(load_memory_profile(*db.pool));
    }
    EXPECT_EQ(reads, 0);
    // A start while the note still cannot be read, then one where it can.
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool, LegacyImport::retry_unread, reader));
    // The failed retry changes nothing, and the removed n1 does not return although its older row
    // can be read.
    EXPECT_EQ(db.cli(kItems), "migration:local-agent:n3\nmigration:voice:terminology:1\n");
    readable = true;
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool, LegacyImport::retry_unread, reader));
    // Only n2 is added. n1 stays removed because the retry takes up the recorded note, not the
    // whole table.
    EXPECT_EQ(db.cli(kItems), "migration:local-agent:n2\nmigration:local-agent:n3\nmigration:voice:terminology:1\n");
    // With nothing left unread the second key is gone, not kept with an empty value.
    EXPECT_EQ(db.cli(kMeta), "legacy_memory_to_structured_profile|1\n");
    // Learning is still off, so the retry left the settings alone.
    EXPECT_EQ(db.cli("SELECT enabled, learning_enabled, polish_enabled FROM memory_profile_settings;"), "1|0|1\n");
    reads = 0;
    // With no unread note recorded, a retry does not call the reader at all.
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool, LegacyImport::retry_unread, reader));
    EXPECT_EQ(reads, 0);
}

// A note whose id cannot be read holds back the notes after it, one of which shares its id: once
// it can be read, each comes across once, under the name an import that read everything gives it.
TEST_F(MemoryProfileStoreTest, ANoteWhoseIdIsUnreadKeepsItsNameFromTheNotesAfterIt) {
    // The second and third notes share the id '5', so their final names depend on which of them is
    // named first.
    db.cli(std::string(kLegacyNotes) +
           "INSERT INTO local_agent_memories VALUES ('a', '一', 1, '2025-01-01', 't');"
           "INSERT INTO local_agent_memories VALUES ('5', '二', 1, '2025-01-02', 't');"
           "INSERT INTO local_agent_memories VALUES ('5', '三', 1, '2025-01-03', 't');");
    db.open();
    bool readable = false;  // whether the stand-in reads the id of the note "二"
    const LegacyTextReader reader = [&](const database::Statement& row, int column) -> Result<std::string> {
        // Column 0 is the id and column 1 the content. The note is recognised by its content and
        // only its id is refused, which leaves its name unknown while its text is readable.
        if (column == 0 && row.column_text(1) == std::optional<std::string>("二") && !readable) {
            return fail("no text for this value");
        }
        return read_legacy_text(row, column);
    };
    constexpr const char* kItems = "SELECT id, subject, value, source_id FROM memory_profile_items ORDER BY id;";
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool, LegacyImport::if_not_done, reader));
    // The third note can be read but is held back too. Imported now, it would take the plain name
    // "5" that belongs to the second note.
    EXPECT_EQ(db.cli(kItems), "migration:local-agent:a|既有助手记忆 1|一|local_agent_memories:a\n");
    EXPECT_NE(db.cli("SELECT value FROM memory_profile_meta WHERE key = 'legacy_memory_unread_rows';"), "");
    readable = true;
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool, LegacyImport::retry_unread, reader));
    // The second note gets "5" and the third, finding it taken, gets "5#3" from its place. The
    // subject numbers 2 and 3 also follow the places, not the time of import.
    const std::string whole =
        "migration:local-agent:5|既有助手记忆 2|二|local_agent_memories:5\n"
        "migration:local-agent:5#3|既有助手记忆 3|三|local_agent_memories:5#3\n"
        "migration:local-agent:a|既有助手记忆 1|一|local_agent_memories:a\n";
    EXPECT_EQ(db.cli(kItems), whole);
    EXPECT_EQ(db.cli("SELECT value FROM memory_profile_meta WHERE key = 'legacy_memory_unread_rows';"), "");
    // A later start brings nothing more across.
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool, LegacyImport::retry_unread, reader));
    EXPECT_EQ(db.cli(kItems), whole);
}

// Once the store is made, reading the profile writes nothing: while another program holds the
// database's write lock, a read still succeeds (the busy limit here is short, and a read that
// waited for the lock would fail). The settings row is written only when it is missing.
TEST(MemoryProfileReads, AReadNeedsNoWriteLock) {
    VoiceDataDb db;
    db.cli(std::string(kLegacyNotes) + "INSERT INTO local_agent_memories VALUES ('n1', '一', 1, 'a', 't');");
    // The pools are connected here instead of through db.open() so that the busy limit can be set
    // to 50 ms; a wait for the lock then soon turns into an error.
    database::PoolSettings settings;
    settings.connection.busy_timeout = std::chrono::milliseconds(50);
    auto pool = database::DbPool::connect(db.file, settings);
    ASSERT_TRUE(pool) << pool.error().message();
    // Creates the tables and imports the note before the lock is taken, since those steps do
    // write.
    ASSERT_TRUE(bootstrap_memory_profile_store(**pool));
    // A second pool on the same file plays the other program.
    auto other = database::DbPool::connect(db.file, settings);
    ASSERT_TRUE(other);
    {
        auto writer = (*other)->acquire();
        ASSERT_TRUE(writer);
        // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write.
        ASSERT_TRUE((*writer)->exec("BEGIN IMMEDIATE"));
        // Both ways of starting are tried, because a retry with nothing unread must not write
        // either.
        for (const LegacyImport import : {LegacyImport::if_not_done, LegacyImport::retry_unread}) {
            auto ready = bootstrap_memory_profile_store(**pool, import);
            ASSERT_TRUE(ready) << ready.error().message();
            auto profile = load_memory_profile(**pool);
            ASSERT_TRUE(profile) << profile.error().message();
            EXPECT_EQ(profile->items.size(), 1u);
            EXPECT_TRUE(profile->settings.enabled);
        }
        // Releases the lock before the next bootstrap, which has to write the settings row again
        // and would otherwise run into the busy limit.
        ASSERT_TRUE((*writer)->exec("ROLLBACK"));
    }
    // Only the settings row is removed; the marker remains. The row comes back with the default
    // switches, not from an import.
    db.cli("DELETE FROM memory_profile_settings;");
    ASSERT_TRUE(bootstrap_memory_profile_store(**pool));
    EXPECT_EQ(db.cli("SELECT id, enabled, learning_enabled, polish_enabled FROM memory_profile_settings;"),
              "default|1|1|1\n");
}

TEST_F(MemoryProfileStoreTest, LegacyProfileWithoutOptionalColumnsTakesTheMasterSwitch) {
    // A NULL master switch reads as off, and the two missing columns follow it, giving 0|0|0.
    db.cli(std::string(kLegacyProfileBare) + "INSERT INTO voice_memory_profiles VALUES ('default', NULL, '', 't');");
    db.open();
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    EXPECT_EQ(db.cli("SELECT enabled, learning_enabled, polish_enabled FROM memory_profile_settings;"), "0|0|0\n");

    // A second database is needed because the first already has its marker. A text that is no
    // number, 'yes', counts as on.
    VoiceDataDb text_switch;
    text_switch.cli(std::string(kLegacyProfileBare) +
                    "INSERT INTO voice_memory_profiles VALUES ('default', 'yes', '', 't');");
    text_switch.open();
    ASSERT_TRUE(bootstrap_memory_profile_store(*text_switch.pool));
    EXPECT_EQ(text_switch.cli("SELECT enabled, learning_enabled, polish_enabled FROM memory_profile_settings;"),
              "1|1|1\n");
}

// The migrated settings take both times from the legacy row's update time; when that is not
// text, both are the time of the migration, in UTC, as RFC 3339 with "+00:00".
TEST(MemoryProfileLegacyTimes, AnUpdateTimeThatIsNotTextBecomesTheMigrationTime) {
    // One stored form of the older update time and what becomes of it.
    struct Row {
        const char* name;
        const char* value;  // SQL literal
        const char* kept;   // the stored text, or null: the migration's time
    };
    // kept separates null from "": an empty text is still text and is carried over, while NULL,
    // numbers, blobs and broken text are replaced by the migration's time.
    const Row rows[] = {
        {"text", "'2025-05-01T00:00:00+00:00'", "2025-05-01T00:00:00+00:00"},
        {"empty text", "''", ""},
        {"NULL", "NULL", nullptr},
        {"integer", "1714521600", nullptr},
        {"real", "1.5", nullptr},
        {"blob", "X'00ff'", nullptr},
        {"text that is not UTF-8", "CAST(X'c328' AS TEXT)", nullptr},
    };
    // Allows no fraction or one of 3, 6 or 9 digits, and only the +00:00 offset.
    const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VoiceDataDb db;
        // No declared type on the time, so a number is kept as a number, not turned into text.
        db.cli(
            "CREATE TABLE voice_memory_profiles (id TEXT PRIMARY KEY, enabled, markdown TEXT, updated_at);"
            "INSERT INTO voice_memory_profiles VALUES ('default', 1, '', " +
            std::string(row.value) + ");");
        db.open();
        // Taken on both sides of the bootstrap, so the replaced time can be bounded without
        // knowing it exactly.
        const std::string before = now_rfc3339();
        ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
        const std::string after = now_rfc3339();
        const std::string times = db.cli("SELECT created_at || '|' || updated_at FROM memory_profile_settings;");
        // Takes the first of the two times; the next check then demands that the second repeats
        // it.
        const std::string created = times.substr(0, times.find('|'));
        EXPECT_EQ(times, created + "|" + created + "\n") << "created_at equals updated_at";
        if (row.kept) {
            EXPECT_EQ(created, row.kept);
        } else {
            EXPECT_TRUE(std::regex_match(created, utc)) << created;
            // Texts of this form sort as their times do.
            EXPECT_LE(before, created);
            EXPECT_LE(created, after);
        }
    }
}

// Any marker value but "1" means not done, here 'true'. The repeated import finds n1's item
// already present, keeps the count at 1 and sets the marker back to "1".
TEST_F(MemoryProfileStoreTest, MarkerOtherThanOneRunsTheImportAgainWithoutDuplicates) {
    db.cli(std::string(kLegacyNotes) + "INSERT INTO local_agent_memories VALUES ('n1', 'x', 1, 'a', 'b');");
    db.open();
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    db.cli("UPDATE memory_profile_meta SET value = 'true';");
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    EXPECT_EQ(db.cli("SELECT COUNT(1), (SELECT value FROM memory_profile_meta) FROM memory_profile_items;"), "1|1\n");
}

// The import keeps every item of the older tables, beyond the item limit too; the over-full
// profile then takes any batch that does not make it larger, and refuses one that adds an item.
TEST_F(MemoryProfileStoreTest, ImportKeepsEveryItemAndAnOverFullProfileRefusesOnlyAdditions) {
    // Ten boundary entries and a hundred notes make 110 items, which is 14 above the limit of 96.
    std::string seed = std::string(kLegacyProfileWithSwitches) + kLegacyNotes;
    std::string markdown = "## 边界\n";
    for (int i = 0; i < 10; ++i) markdown += "- boundary " + std::to_string(i) + "\n";
    seed += "INSERT INTO voice_memory_profiles VALUES ('default', 1, 1, 1, '" + markdown + "', '2025-06-01');";
    for (int i = 0; i < 100; ++i) {
        char stamp[32];
        // Gives every note its own second, so their order is definite: note 75 gets 00:01:15.
        std::snprintf(stamp, sizeof stamp, "2025-01-01T00:%02d:%02d+00:00", i / 60, i % 60);
        seed += "INSERT INTO local_agent_memories VALUES ('n" + std::to_string(i) + "', 'note " + std::to_string(i) +
                "', 1, '" + stamp + "', '" + stamp + "');";
    }
    db.cli(seed);
    db.open();
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    EXPECT_EQ(db.cli("SELECT COUNT(1) FROM memory_profile_items;"), "110\n");
    EXPECT_EQ(db.cli("SELECT COUNT(1) FROM memory_profile_items WHERE kind = 'boundary';"), "10\n");
    // substr from 6 skips "note " and leaves the number. A range of 0 to 99 shows that neither the
    // oldest nor the newest notes were cut.
    EXPECT_EQ(db.cli("SELECT MIN(CAST(substr(value, 6) AS INTEGER)), MAX(CAST(substr(value, 6) AS INTEGER)) "
                     "FROM memory_profile_items WHERE kind = 'personal_context';"),
              "0|99\n");
    // A second bootstrap finds the marker and imports nothing again.
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    EXPECT_EQ(db.cli("SELECT COUNT(1) FROM memory_profile_items;"), "110\n");

    // Names no target item, and the subject doubles as its key, so a subject not yet in the
    // profile adds an item.
    const auto add = [](std::string subject) -> ValidatedMemoryMutation {
        return ValidatedUpsert{subject, subject, "v", {}, std::nullopt, MemoryProfileKind::terminology};
    };
    // The listing stops at 96 items although the table holds more. If it fails or is too short the
    // lambda returns an empty id, so the test reports a failure instead of reading past the end.
    const auto listed_id = [&](std::size_t at) {
        auto items = list_memory_profile_items(*db.pool);
        EXPECT_TRUE(items && items->size() == 96u);
        return items && items->size() > at ? items->at(at).id : std::string();
    };
    // Carries the id of an existing item, so the count stays the same even though kind, subject
    // and value are replaced.
    const auto change = [&](std::size_t at) -> ValidatedMemoryMutation {
        return ValidatedUpsert{"changed", "changed", "v", {}, listed_id(at), MemoryProfileKind::boundary};
    };
    // batch is a function because its ids must be looked up when the row runs, after the rows
    // before it have changed the table.
    const struct {
        const char* name;
        std::function<std::vector<ValidatedMemoryMutation>()> batch;
        const char* error;  // "" when the batch is applied
        const char* count;  // items afterwards
    } rows[] = {
        {"one removal", [&] { return std::vector{ValidatedMemoryMutation{ValidatedRemove{listed_id(0)}}}; }, "",
         "109\n"},
        {"one addition", [&] { return std::vector{add("k8s")}; },
         "memory profile item limit exceeded: 110/96 (the profile already holds more items than its limit, so new "
         "items are refused until items are removed)",
         "109\n"},
        {"a removal with an addition",
         [&] {
             return std::vector{ValidatedMemoryMutation{ValidatedRemove{listed_id(1)}}, add("k8s")};
         },
         "", "109\n"},
        {"a change of an item", [&] { return std::vector{change(2)}; }, "", "109\n"},
    };
    // The rows build on each other. The removal takes 110 to 109; an addition would make 110 again
    // and is refused; removal and addition together stay at 109, and so does a change. The order
    // of the rows must be kept.
    for (const auto& row : rows) {
        auto applied = apply_memory_mutations(*db.pool, row.batch(), MemoryProfileSourceKind::local_agent_turn, "t");
        // An applied batch is turned into an empty text, so one comparison covers both success and
        // the exact message.
        EXPECT_EQ(applied ? std::string() : applied.error().message(), row.error) << row.name;
        EXPECT_EQ(db.cli("SELECT COUNT(1) FROM memory_profile_items;"), row.count) << row.name;
    }
}

TEST_F(MemoryProfileStoreTest, ApplyIsOneTransactionWithTheLimitCountedAfterTheBatch) {
    db.open();
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    auto term = [](std::string subject) {
        return ValidatedUpsert{subject, subject, "v", {"a"}, std::nullopt, MemoryProfileKind::terminology};
    };
    std::vector<ValidatedMemoryMutation> batch;
    // 96 different subjects fill the profile exactly to its limit, which is still allowed.
    for (int i = 0; i < 96; ++i) batch.push_back(term("s" + std::to_string(i)));
    auto full = apply_memory_mutations(*db.pool, batch, MemoryProfileSourceKind::local_agent_turn, "t");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->size(), 96u);
    // A new id is "mpi_" followed by 32 more characters, 36 in all.
    EXPECT_EQ(full->at(0).id.substr(0, 4), "mpi_");
    EXPECT_EQ(full->at(0).id.size(), 36u);

    auto over = apply_memory_mutations(*db.pool, {term("one more")}, MemoryProfileSourceKind::local_agent_turn, "t");
    ASSERT_FALSE(over);
    // The count named is the one the batch would have led to, 96 + 1. The longer explanation is
    // absent because this profile is full but not above its limit.
    EXPECT_EQ(over.error().message(), "memory profile item limit exceeded: 97/96");

    // A failing removal undoes the batch's earlier upsert.
    auto missing = apply_memory_mutations(*db.pool, {term("s0"), ValidatedRemove{"nope"}},
                                          MemoryProfileSourceKind::local_agent_turn, "t2");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "memory profile item not found: nope");
    // The batch had first rewritten s0 with source t2. Finding t again shows that the upsert was
    // rolled back with the failed removal.
    EXPECT_EQ(db.cli("SELECT source_id FROM memory_profile_items WHERE subject = 's0';"), "t\n");

    // Same slot without a target keeps id and creation time.
    const std::string before = db.cli("SELECT id, created_at FROM memory_profile_items WHERE subject_key = 's1';");
    // The slot is the kind together with the key "s1", so this upsert finds the existing item
    // without naming it, and replaces its subject, value and aliases.
    ASSERT_TRUE(apply_memory_mutations(
        *db.pool, {ValidatedUpsert{"S1", "s1", "new", {}, std::nullopt, MemoryProfileKind::terminology}},
        MemoryProfileSourceKind::local_agent_turn, "t3"));
    EXPECT_EQ(db.cli("SELECT id, created_at FROM memory_profile_items WHERE subject_key = 's1';"), before);
    EXPECT_EQ(db.cli("SELECT subject, value, aliases_json FROM memory_profile_items WHERE subject_key = 's1';"),
              "S1|new|[]\n");

    // A source id of blanks alone counts as empty, and it is refused even when the batch has
    // nothing to apply.
    auto blank = apply_memory_mutations(*db.pool, {}, MemoryProfileSourceKind::local_agent_turn, " \t");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message(), "memory mutation source id is empty");
}

TEST_F(MemoryProfileStoreTest, ApplyingOncePerSourceMakesARepeatANoOp) {
    db.open();
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    const ValidatedUpsert fact{"tone", "tone", "brief", {}, std::nullopt, MemoryProfileKind::communication_preference};
    // Asked before anything is applied, so the true answer further down can only come from the
    // batch in between.
    EXPECT_FALSE(memory_mutations_source_applied(*db.pool, "lat_1").value());
    auto first = apply_memory_mutations_once(*db.pool, {fact}, MemoryProfileSourceKind::local_agent_turn, "lat_1");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->applied);
    EXPECT_EQ(first->items.size(), 1u);
    EXPECT_TRUE(memory_mutations_source_applied(*db.pool, "lat_1").value());
    // The same source again changes nothing, whatever it carries.
    ValidatedUpsert other = fact;
    // A different subject from the first batch: if the repeat were applied, a second item would
    // appear.
    other.subject = other.subject_key = "names";
    // A repeated source is a success with applied set to false, not an error, so a caller can tell
    // it from a failure.
    auto again = apply_memory_mutations_once(*db.pool, {other}, MemoryProfileSourceKind::local_agent_turn, "lat_1");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->applied);
    EXPECT_EQ(db.cli("SELECT subject FROM memory_profile_items;"), "tone\n");
    // A batch that fails records nothing: its source may be committed later.
    auto failing = apply_memory_mutations_once(*db.pool, {other, ValidatedRemove{"nope"}},
                                               MemoryProfileSourceKind::local_agent_turn, "lat_2");
    ASSERT_FALSE(failing);
    // The source is recorded in the same transaction as the changes. Had it been recorded on its
    // own, the corrected batch for lat_2 below would be skipped as a repeat.
    EXPECT_FALSE(memory_mutations_source_applied(*db.pool, "lat_2").value());
    EXPECT_TRUE(apply_memory_mutations_once(*db.pool, {other}, MemoryProfileSourceKind::local_agent_turn, "lat_2")
                    .value()
                    .applied);
}

TEST_F(MemoryProfileStoreTest, RowsThatDoNotDecodeFailTheLoadWithTheirMessage) {
    db.open();
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    // The kind differs from the known one only in its capital letter, and names of kinds are
    // matched exactly.
    db.cli(
        "INSERT INTO memory_profile_items VALUES ('x', 'Terminology', 's', 's', 'v', '[]', 'migration', 'i', 't', "
        "'t');");
    auto load = load_memory_profile(*db.pool);
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().message(), "unknown memory profile kind: Terminology");
    // Repairs the kind so that decoding gets as far as the aliases, which are valid JSON but hold
    // a number where texts are expected.
    db.cli("UPDATE memory_profile_items SET kind = 'terminology', aliases_json = '[1]';");
    load = load_memory_profile(*db.pool);
    ASSERT_FALSE(load);
    // 31 characters cover the store's prefix and the first letter of the decoder's message; the
    // rest is left open.
    EXPECT_EQ(load.error().message().substr(0, 31), "parse memory profile aliases: i");
    // Item rows fail the load when they do not decode, but settings are read leniently: the load
    // succeeds with the switch on and an update time that is not empty.
    db.cli(
        "UPDATE memory_profile_items SET aliases_json = '[]'; UPDATE memory_profile_settings SET enabled = 'on', "
        "updated_at = NULL;");
    load = load_memory_profile(*db.pool);
    ASSERT_TRUE(load) << load.error().message();
    EXPECT_TRUE(load->settings.enabled);
    EXPECT_FALSE(load->settings.updated_at.empty());
}

TEST_F(MemoryProfileStoreTest, SettingsPatchMergesAndClearKeepsSwitches) {
    db.open();
    ASSERT_TRUE(bootstrap_memory_profile_store(*db.pool));
    // Fields left unset in a patch keep their stored value, so only learning changes.
    MemoryProfileSettingsPatch patch;
    patch.learning_enabled = false;
    auto updated = update_memory_profile_settings(*db.pool, patch);
    ASSERT_TRUE(updated);
    EXPECT_TRUE(updated->settings.enabled);
    EXPECT_FALSE(updated->settings.learning_enabled);
    EXPECT_TRUE(updated->settings.polish_enabled);
    auto cleared = clear_memory_profile_items(*db.pool);
    ASSERT_TRUE(cleared);
    // Clearing removes items and hands back the stored settings, so the switch turned off above is
    // still off.
    EXPECT_FALSE(cleared->settings.learning_enabled);
}

}  // namespace
}  // namespace orvane::voice_data

namespace orvane::voice_data {
namespace {

// A writer killed 20 times in the middle of its batches leaves a profile that loads, whose eleven
// slots all name one batch, at least the last one it reported.
TEST(MemoryProfileCrashes, KilledWritersLeaveTheProfileWhole) {
    // Only the file's path is used while the writers run; the pool is opened after the last one is
    // dead.
    testing::VoiceDataDb db;
    long next = 0;
    std::string last_reported;
    for (int round = 0; round < 20; ++round) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        // The child's standard output becomes the write end of the pipe, and its copy of the read
        // end is closed, so this test is the only reader.
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = MEMORY_PROFILE_WRITER;
        // argv needs writable characters, so the path is held in a named string that lives until
        // the spawn returns.
        std::string path = db.file.string();
        const std::string start = std::to_string(next);
        char* argv[] = {program.data(), path.data(), const_cast<char*>(start.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its own write end. While it stayed open, the draining loop below
        // would never see the end of the pipe and would wait forever.
        close(out[1]);
        FILE* lines = fdopen(out[0], "r");
        char buffer[64];
        // Waits for 1 to 5 reported batches by turns, so the kill lands after different amounts of
        // work.
        const int wanted = 1 + round % 5;
        for (int got = 0; got < wanted && std::fgets(buffer, sizeof buffer, lines); ++got) {
            last_reported = buffer;
            last_reported.pop_back();
        }
        // SIGKILL cannot be caught, so the writer gets no chance to finish a batch or tidy up.
        kill(pid, SIGKILL);
        int status = 0;
        // Waits until the process is gone, so the next round's writer never overlaps with this
        // one.
        waitpid(pid, &status, 0);
        // Lines written before the kill may still be in the pipe, and they count as reported. A
        // last line without its line end was cut off and is ignored.
        while (std::fgets(buffer, sizeof buffer, lines)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') last_reported = line.substr(0, line.size() - 1);
        }
        std::fclose(lines);
        // Each round starts 100,000 higher, round 3 at 300,000, so a larger number means a later
        // batch across rounds as well, provided no writer gets through that many before it is
        // killed.
        next += 100'000;
    }
    // Without a single reported batch the comparisons below would have nothing to compare with.
    ASSERT_FALSE(last_reported.empty());
    // Checked through sqlite3 before the store opens the file, so damage to the file itself is
    // reported separately from a profile that does not load.
    EXPECT_EQ(db.cli("PRAGMA integrity_check;"), "ok\n");
    db.open();
    auto profile = load_memory_profile(*db.pool);
    ASSERT_TRUE(profile) << profile.error().message();
    std::set<std::string> sources;
    std::size_t slots = 0;
    for (const auto& item : profile->items) {
        if (item.kind != MemoryProfileKind::terminology) continue;
        ++slots;
        sources.insert(item.source_id);
        // The writer's value and second alias repeat the source id, so an item put together from
        // two batches would disagree with itself.
        EXPECT_EQ(item.value, item.source_id);
        EXPECT_EQ(item.aliases, (std::vector<std::string>{"a", item.source_id}));
    }
    EXPECT_EQ(slots, 11u);
    // One source over all eleven slots means that the last batch was applied whole; a second one
    // would reveal a batch cut in half.
    ASSERT_EQ(sources.size(), 1u);
    // The batch standing is the last one reported or one after it (committed before its line).
    const auto number = [](const std::string& source) { return std::stol(source.substr(6)); };
    EXPECT_GE(number(*sources.begin()), number(last_reported));
    // This compares texts: "0\n" and "1\n" pass, while "2\n" and also "10\n" sort after "1\n" and
    // fail. At most one boundary item may therefore remain.
    EXPECT_LE(db.cli("SELECT COUNT(1) FROM memory_profile_items WHERE kind = 'boundary';"), "1\n");
}

}  // namespace
}  // namespace orvane::voice_data
