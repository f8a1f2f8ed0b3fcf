/*
 * Tests the session record store against a SQLite file in a temporary folder. Store calls are
 * coroutines that DbFixtureRuntime waits on, and the fixture checks their effect from outside by
 * reading or planting rows with plain SQL on the same database. A row holds a record twice, as
 * separate columns and as the JSON text in record_json, so tests compare both. Two tests skip the
 * store and use the functions in rows: one with two connections on one file, the other after
 * killing a separate writer process twenty times.
 */
#include "session_store/session_record_store.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "../database/test_runtime.hpp"
#include "../settings_store/log_capture.hpp"

// POSIX leaves it to the program to declare this; the crash test passes it on so the spawned
// writer gets the same environment.
extern char** environ;

namespace orvane::session_store {
namespace {

namespace fs = std::filesystem;
using platform::fakes::TempDir;
using quor::core::AgentProvider;
using testing_support::DbFixtureRuntime;

// Fills in just what a record needs. The optional fields stay unset and status keeps its default,
// which the upsert test sees stored as "active".
SessionRecord record(std::string id, std::string last_active) {
    SessionRecord r;
    r.id = std::move(id);
    r.provider = AgentProvider::Kind::claude_code;
    r.created_at = "1700000000";
    r.last_active = std::move(last_active);
    return r;
}

class SessionRecordStoreTest : public ::testing::Test {
protected:
    SessionRecordStoreTest() {
        testing_support::manage_app_db(registry, dir.path());
        store = session_record_store_handle(registry, rt.runtime);
    }
    // A raw connection to the same file, for looking at rows and planting bad ones.
    std::shared_ptr<database::DbPool> raw() {
        return rt.wait(database::open_app_db_pool(registry, rt.runtime)).value();
    }
    // Returns the eleven columns in SELECT order, so index 1 is status, 3 is last_active and 10 is
    // record_json. A NULL column comes back as nullopt, and an id with no row gives an empty
    // vector, which is why callers check the size or know the row exists before indexing.
    std::vector<std::optional<std::string>> row(const std::string& id) {
        auto db = raw()->acquire().value();
        auto s = db->prepare(
                       "SELECT provider, status, created_at, last_active, project_name, working_dir, model,"
                       " permission_mode, approval_policy, sandbox_mode, record_json FROM session_records"
                       " WHERE id = ?")
                     .value();
        EXPECT_TRUE(s->bind_text(1, id).has_value());
        std::vector<std::optional<std::string>> out;
        if (!s->step().value()) return out;
        for (int i = 0; i < 11; ++i) out.push_back(s->column_text(i));
        return out;
    }
    // Goes round the store's own serializer so that record_json can hold text the store would not
    // write. The columns are fixed and last_active is 9999999999, so a planted row sorts as the
    // newest whatever its JSON says. A failed ASSERT returns from this helper only; the calling
    // test carries on.
    void plant(const std::string& id, const std::string& json) {
        auto db = raw()->acquire().value();
        auto s = db->prepare(
                       "INSERT INTO session_records (id, provider, status, created_at, last_active,"
                       " record_json) VALUES (?, 'claude', 'active', '1', '9999999999', ?)")
                     .value();
        ASSERT_TRUE(s->bind_text(1, id).has_value());
        ASSERT_TRUE(s->bind_text(2, json).has_value());
        ASSERT_TRUE(s->run().has_value());
    }

    // Members are destroyed in reverse order: the store handle is released first, then the runtime
    // and the registry, and the folder holding the database goes last.
    TempDir dir;
    StateRegistry registry;
    DbFixtureRuntime rt;
    std::shared_ptr<SessionRecordStore> store;
};

TEST_F(SessionRecordStoreTest, AnEmptyDatabaseListsNothingAndGainsTheTableAndIndex) {
    // The listing runs before the look at sqlite_master, so a mere read of the store has to be
    // enough for the schema to be there.
    EXPECT_TRUE(rt.wait(store->list()).empty());
    auto db = raw()->acquire().value();
    auto s = db->prepare(
                   "SELECT name FROM sqlite_master WHERE name IN ('session_records',"
                   " 'idx_session_records_provider') ORDER BY name")
                 .value();
    ASSERT_TRUE(s->step().value());
    // The names come back sorted, and "idx_" sorts before "session_", so the index is the first
    // row.
    EXPECT_EQ(s->column_text(0), "idx_session_records_provider");
    ASSERT_TRUE(s->step().value());
    EXPECT_EQ(s->column_text(0), "session_records");
    // The schema steps run again before every operation without harm.
    EXPECT_TRUE(rows::ensure_table(*db).has_value());
    EXPECT_TRUE(rows::ensure_table(*db).has_value());
}

// Writes the same id twice, first with the optional fields set and then without them. The second
// write must replace the row as a whole: a merge would leave "proj" or "plan" behind in the
// columns or in the JSON.
TEST_F(SessionRecordStoreTest, UpsertWritesColumnsAndTheStoredForm) {
    SessionRecord full = record("s1", "1700000100");
    full.provider = AgentProvider::Kind::open_code;
    full.project_name = "proj";
    full.working_dir = "/w";
    // The largest unsigned 32-bit value, 2^32 - 1, must reach the JSON as a positive number. It is
    // checked there because row() reads no column for it.
    full.local_process_id = 4294967295u;
    full.model = "m";
    full.permission_mode = "plan";
    full.approval_policy = "never";
    full.sandbox_mode = "ro";
    rt.wait(store->upsert(full));
    auto columns = row("s1");
    ASSERT_EQ(columns.size(), 11u);
    // The column and the JSON spell this provider differently: "opencode" here, "open-code" in
    // record_json below. Code that matches on one of them cannot use the other's spelling.
    EXPECT_EQ(columns[0], "opencode");
    EXPECT_EQ(columns[1], "active");
    EXPECT_EQ(columns[4], "proj");
    EXPECT_EQ(columns[9], "ro");
    // Compared as text, so the order of the members and the lack of spaces are part of what is
    // pinned.
    EXPECT_EQ(columns[10], R"({"id":"s1","provider":"open-code","status":"active","created_at":"1700000000",)"
                           R"("last_active":"1700000100","project_name":"proj","working_dir":"/w",)"
                           R"("local_process_id":4294967295,"model":"m","permission_mode":"plan",)"
                           R"("approval_policy":"never","sandbox_mode":"ro"})");

    SessionRecord bare = record("s1", "1700000200");
    // A later created_at must win too: the row ends with 1700000050, not the 1700000000 of the
    // first write.
    bare.created_at = "1700000050";
    bare.status = SessionStatus::idle;
    rt.wait(store->upsert(bare));
    columns = row("s1");
    EXPECT_EQ(columns[0], "claude");
    EXPECT_EQ(columns[1], "idle");
    EXPECT_EQ(columns[2], "1700000050");
    // Columns 4 to 9 are the optional fields. Unset ones must be NULL rather than empty text, and
    // the JSON leaves their members out.
    for (int i = 4; i < 10; ++i) EXPECT_EQ(columns[i], std::nullopt) << i;
    EXPECT_EQ(columns[10], R"({"id":"s1","provider":"claude","status":"idle","created_at":"1700000050",)"
                           R"("last_active":"1700000200"})");
    auto got = rt.wait(store->get("s1"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, SessionStatus::idle);
    // Ids are matched exactly; a leading space makes it another id.
    EXPECT_EQ(rt.wait(store->get(" s1")), std::nullopt);
}

// Plants five rows whose JSON cannot be turned into a record and one with an unknown extra member.
// Reads must pass over the bad ones, and a status update must leave their text alone, since
// rewriting it would destroy data that could not be read.
TEST_F(SessionRecordStoreTest, UnreadableRowsAreSkippedWithAWarningAndNeverOverwritten) {
    testing_support::LogCapture log;
    rt.wait(store->upsert(record("good", "1700000001")));
    struct Case {
        std::string id;
        std::string json;
    };
    // The two process ids sit just outside the unsigned 32-bit range: -1 is below zero and
    // 4294967296 is one past the largest value. The other cases lack required members or are not
    // JSON.
    const Case cases[] = {
        {"empty-object", "{}"},
        {"not-json", "not json"},
        {"no-status", R"({"id":"x","provider":"codex","created_at":"1","last_active":"2"})"},
        {"negative-pid",
         R"({"id":"x","provider":"codex","status":"idle","created_at":"1","last_active":"2","local_process_id":-1})"},
        {"pid-too-big",
         R"({"id":"x","provider":"codex","status":"idle","created_at":"1","last_active":"2","local_process_id":4294967296})"},
    };
    for (const auto& c : cases) plant(c.id, c.json);
    // An unknown member does not make a record unreadable, so this row must be listed.
    plant("extra-key",
          R"({"id":"extra-key","provider":"codex","status":"idle","created_at":"1","last_active":"3","future":[1]})");

    auto listed = rt.wait(store->list());
    // Seven rows are in the table, and the five bad ones drop out.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "extra-key");  // planted with the newest last_active column
    EXPECT_EQ(listed[1].id, "good");
    for (const auto& c : cases) {
        EXPECT_EQ(rt.wait(store->get(c.id)), std::nullopt) << c.id;
        rt.wait(store->update_status(c.id, SessionStatus::error, "2000000000"));
        // Index 10 is record_json; it must equal the planted text byte for byte after the update.
        EXPECT_EQ(row(c.id)[10], c.json) << c.id;
    }
    bool warned = false;
    for (const auto& message : log.messages()) {
        warned |= message == "[SessionRecordStore] Skipped unreadable session record id=not-json";
    }
    EXPECT_TRUE(warned);
    // Removal goes by id and does not need readable JSON. The second call finds no row and answers
    // false.
    EXPECT_TRUE(rt.wait(store->remove("not-json")));
    EXPECT_FALSE(rt.wait(store->remove("not-json")));
    // Seven rows less the one removed: clear counts the unreadable rows as well.
    EXPECT_EQ(rt.wait(store->clear()), 6u);
    EXPECT_EQ(rt.wait(store->clear()), 0u);
}

TEST_F(SessionRecordStoreTest, UpdateStatusChangesOnlyStatusAndLastActive) {
    SessionRecord r = record("s", "1700000001");
    r.model = "opus";
    rt.wait(store->upsert(r));
    rt.wait(store->update_status("s", SessionStatus::aborted, "1700000999"));
    // An update for an id that is not stored must not create a row, which the get and the list
    // size at the end confirm.
    rt.wait(store->update_status("unknown", SessionStatus::aborted, "1700000999"));
    auto got = rt.wait(store->get("s")).value();
    EXPECT_EQ(got.status, SessionStatus::aborted);
    EXPECT_EQ(got.last_active, "1700000999");
    EXPECT_EQ(got.created_at, "1700000000");
    EXPECT_EQ(got.model, "opus");
    // The status and time are stored in the columns as well as in the JSON, so both copies have to
    // move together.
    EXPECT_EQ(row("s")[1], "aborted");
    EXPECT_EQ(row("s")[3], "1700000999");
    EXPECT_EQ(rt.wait(store->get("unknown")), std::nullopt);
    EXPECT_EQ(rt.wait(store->list()).size(), 1u);
}

// Asks for 2401 ids: 1200 stored ones, each named twice, and one that does not exist. Each record
// must come back once. The ids are passed oldest first, so chunks that were sorted separately and
// simply joined would not begin with id-1199.
TEST_F(SessionRecordStoreTest, LookupByManyIdsIsChunkedAndOrderedNewestFirst) {
    std::vector<std::string> ids;
    for (int i = 0; i < 1200; ++i) {
        char stamp[16];
        // Zero padding gives equally long stamps, for example "1700000005" for 5 and "1700001199"
        // for 1199, so text order and number order agree. Ten digits and the terminator fit in the
        // buffer.
        std::snprintf(stamp, sizeof stamp, "17%08d", i);
        rt.wait(store->upsert(record("id-" + std::to_string(i), stamp)));
        ids.push_back("id-" + std::to_string(i));
        ids.push_back("id-" + std::to_string(i));  // several spellings may name one record
    }
    ids.push_back("missing");
    auto found = rt.wait(store->with_ids(ids));
    ASSERT_EQ(found.size(), 1200u);
    EXPECT_EQ(found.front().id, "id-1199");
    EXPECT_EQ(found.back().id, "id-0");
    EXPECT_TRUE(rt.wait(store->with_ids({})).empty());
}

// A connection that listed keeps no snapshot open: what another connection commits next is listed.
TEST_F(SessionRecordStoreTest, AListingOnAHeldConnectionSeesLaterCommits) {
    auto file = dir.path() / "listing.db";
    auto first = database::Connection::open(file, {}).value();
    auto second = database::Connection::open(file, {}).value();
    ASSERT_TRUE(rows::ensure_table(*first));
    for (int round = 1; round <= 3; ++round) {
        // Each round commits a newer stamp through the other connection, so the record just
        // written must be at the front of the next listing. A read left open on the first
        // connection would keep showing the earlier count.
        ASSERT_TRUE(rows::upsert(*second, record("s-" + std::to_string(round), std::to_string(1700000000 + round))));
        auto listed = rows::list(*first);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->records.size(), static_cast<std::size_t>(round));
        EXPECT_EQ(listed->records.front().id, "s-" + std::to_string(round));
    }
}

// With no database in the registry, each call must still complete with an empty answer (no
// records, false or zero) instead of throwing, and the reason goes to the log.
TEST(SessionRecordStoreFailures, AnUnopenableDatabaseGivesEmptyAnswersAndSaysWhy) {
    testing_support::LogCapture log;
    StateRegistry registry;  // no database holder
    DbFixtureRuntime rt;
    auto store = session_record_store_handle(registry, rt.runtime);
    EXPECT_TRUE(rt.wait(store->list()).empty());
    EXPECT_EQ(rt.wait(store->get("a")), std::nullopt);
    rt.wait(store->upsert(record("a", "1")));
    EXPECT_FALSE(rt.wait(store->remove("a")));
    EXPECT_EQ(rt.wait(store->clear()), 0u);
    auto messages = log.messages();
    ASSERT_FALSE(messages.empty());
    // The listing was the first call, so its message is the first one logged.
    EXPECT_EQ(messages.front(),
              "[SessionRecordStore] Failed to list session records: app sqlite pool state is not managed");
}

TEST(SessionRecordStoreRegistration, RegistersOnceAndKeepsAnEarlierStore) {
    StateRegistry registry;
    DbFixtureRuntime rt;
    create_session_record_store(registry, rt.runtime);
    auto first = registry.get<SessionRecordStore>();
    create_session_record_store(registry, rt.runtime);
    // Compares pointers: the second registration must leave the same object in place, not an equal
    // new one.
    EXPECT_EQ(registry.get<SessionRecordStore>(), first);
}

TEST(StripProviderSessionPrefix, Table) {
    using K = AgentProvider::Kind;
    struct Row {
        AgentProvider provider;
        std::string_view key;
        std::optional<std::string_view> bare;
    };
    // Claude accepts two prefixes, "claude-code:" and "claude:". A prefix of the other provider,
    // or nothing after the own prefix, gives no key, while a key without a prefix passes
    // unchanged. The hermes key comes back whole, with its spaces and the "codex:" in it.
    const Row rows[] = {
        {K::claude_code, "claude-code:abc", "abc"},
        {K::claude_code, "claude:abc", "abc"},
        {K::claude_code, "codex:abc", std::nullopt},
        {K::claude_code, "claude-code:", std::nullopt},
        {K::claude_code, "abc", "abc"},
        {K::claude_code, "", std::nullopt},
        {K::codex, "codex:t1", "t1"},
        {K::codex, "codex:", std::nullopt},
        {K::codex, "claude:t1", std::nullopt},
        {K::codex, "claude-code:t1", std::nullopt},
        {K::codex, "t1", "t1"},
        {K::hermes, "  codex:x", "  codex:x"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(strip_provider_session_prefix(r.provider, r.key), r.bare) << r.key;
    }
}

TEST(UnixSecondsNowText, DigitsOnlyAndZeroBefore1970) {
    using namespace std::chrono;
    EXPECT_EQ(unix_seconds_now_text(system_clock::time_point(seconds(1765000000))), "1765000000");
    EXPECT_EQ(unix_seconds_now_text(system_clock::time_point(seconds(-5))), "0");
    // Part seconds are cut off, not rounded: 1999 ms gives "1".
    EXPECT_EQ(unix_seconds_now_text(system_clock::time_point(milliseconds(1999))), "1");
}

// A writer killed at any instant leaves a sound file holding every row it reported committed.
TEST(SessionRecordStoreCrash, KilledWritersLoseNoCommittedRow) {
    TempDir dir;
    const fs::path file = dir.path() / "dorvik.db";
    std::set<std::string> committed;
    // First number for the next writer. Rounds start 100,000 apart so that a new writer does not
    // reuse ids of an earlier one and hide a lost row by writing it again.
    long next = 0;
    for (int round = 0; round < 20; ++round) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe, so a printed id reaches this process as
        // the report of a commit.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string start = std::to_string(next);
        std::string program = SESSION_STORE_WRITER;
        std::string path = file.string();
        char* argv[] = {program.data(), path.data(), const_cast<char*>(start.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its copy of the write end. Otherwise the read loop after the
        // kill would wait forever, because the pipe would still have a writer.
        close(out[1]);
        FILE* lines = fdopen(out[0], "r");
        char buffer[64];
        // The kill comes later in each round, after 3 ids in the first and 3 + 19 * 7 = 136 in the
        // last.
        const int wanted = 3 + round * 7;
        for (int got = 0; got < wanted && std::fgets(buffer, sizeof buffer, lines); ++got) {
            std::string id(buffer);
            id.pop_back();
            committed.insert(id);
        }
        kill(pid, SIGKILL);
        int status = 0;
        // Reaps the child, so it is certain to be dead before the rest of the pipe is read.
        waitpid(pid, &status, 0);
        // What it printed before dying was committed too.
        while (std::fgets(buffer, sizeof buffer, lines)) {
            std::string id(buffer);
            // A last line without its line break was cut short. It is dropped, because part of an
            // id would name a row that was never reported.
            if (!id.empty() && id.back() == '\n') {
                id.pop_back();
                committed.insert(id);
            }
        }
        std::fclose(lines);
        next += 100'000;
    }
    auto pool = database::DbPool::connect(file).value();
    auto db = pool->acquire().value();
    auto check = db->prepare("PRAGMA integrity_check").value();
    ASSERT_TRUE(check->step().value());
    // SQLite answers with the single row "ok" when it finds no damage.
    EXPECT_EQ(check->column_text(0), "ok");
    std::set<std::string> present;
    auto all = rows::list(*db).value();
    EXPECT_TRUE(all.unreadable_ids.empty());
    for (auto& r : all.records) present.insert(r.id);
    // Checked in one direction only: a writer killed between commit and print leaves a row that
    // nobody reported, and that is allowed.
    for (const auto& id : committed) EXPECT_TRUE(present.contains(id)) << id;
    // Keeps the test from passing on an empty set. Writers that run as intended report at least 3
    // + 10 + ... + 136 = 1390 ids.
    EXPECT_GE(committed.size(), 20u);
}

}  // namespace
}  // namespace orvane::session_store
