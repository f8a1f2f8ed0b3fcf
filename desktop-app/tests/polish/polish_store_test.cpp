/*
 * Runs PolishStore against a real SQLite file and settings file in a temporary directory, and
 * reads the tables back with the sqlite3 command-line tool so that the checks do not lean on the
 * store's own reads. The fixture holds what outlives a store: the directory, the database pool and
 * one fake shortcut list. Calling make_store() again after resetting the pool therefore imitates a
 * restart. Built-in templates are expected in each loaded configuration but not in the table,
 * which keeps custom ones only. The sqlite3 program must be on the PATH.
 */
#include "polish/polish_store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/fakes.hpp"

namespace orvane::polish {
namespace {

using nlohmann::json;

// An in-memory shortcut list. prune() edits `actions` directly, while save() and
// reconcile_global_shortcuts() only record that they were called, so a test can tell a prune that
// found nothing from one that led to a save.
class FakeShortcuts final : public ShortcutActionsPort {
public:
    std::vector<json> actions;
    std::vector<std::vector<json>> saved;
    int reconciled = 0;
    std::optional<std::vector<json>> prune(const std::function<void(std::vector<json>&)>& fn) override {
        const auto before = actions.size();
        fn(actions);
        // Only a change in length counts as pruning: a callback that removes no action gives
        // nullopt, which tells the caller that there is nothing to save.
        if (actions.size() == before) return std::nullopt;
        return actions;
    }
    Result<void> save(const std::vector<json>& list) override {
        saved.push_back(list);
        return {};
    }
    void reconcile_global_shortcuts() override { ++reconciled; }
};

class PolishStoreTest : public ::testing::Test {
protected:
    // SQLite creates a missing database file but not its directory, and some tests run sqlite()
    // before any store exists.
    PolishStoreTest() { std::filesystem::create_directories(dir.path() / "db"); }

    // Gives each store a new state and a new hydration, so nothing loaded by an earlier store is
    // carried over in memory. `state` then belongs to the newest store. The connect callback
    // captures the fixture, so a store must not outlive its test.
    std::shared_ptr<PolishStore> make_store() {
        state = std::make_shared<PolishConfigState>();
        return std::make_shared<PolishStore>(
            state, std::make_shared<PolishTemplateHydration>(),
            std::make_shared<settings_store::SettingsStore>(
                std::make_shared<platform::fakes::FakeAppDirectories>(dir.path())),
            [this]() -> Result<std::shared_ptr<database::DbPool>> {
                // Each failure is used up by one call: with pool_failures at 1 the first connect
                // fails and the second succeeds.
                if (pool_failures > 0) {
                    --pool_failures;
                    return fail("connect sqlite db: unavailable");
                }
                // Connects on first use and then hands out the same pool, until a test resets it
                // to have the file opened again.
                if (!pool) pool = ORVANE_TRY(database::DbPool::connect(db_path()));
                return pool;
            },
            shortcuts);
    }
    std::filesystem::path db_path() const { return dir.path() / "db" / "dorvik.db"; }
    // Runs the SQL in a separate process and returns its standard output, with columns joined by
    // "|" and a newline after each row. The statement sits inside double quotes in a shell
    // command, so it may hold single quotes but no double quotes, "$" or backticks. An SQL error
    // shows up only as missing output.
    std::string sqlite(const std::string& sql) const {
        const std::string command = "sqlite3 '" + db_path().string() + "' \"" + sql + "\"";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            ::pclose(pipe);
        }
        return out;
    }
    // Puts the customs after the built-in templates, in the order given. With five built-ins, the
    // first custom that is kept lands at index 5.
    PolishConfigDto config_with(std::vector<PolishTemplateDto> customs) {
        PolishConfigDto dto = to_dto(default_polish_config());
        for (auto& t : customs) dto.templates.push_back(std::move(t));
        return dto;
    }
    // Derives the name and prompt from the id, so "b" is named "N b". The id is passed on
    // untrimmed, which lets tests send blank or padded ones.
    static PolishTemplateDto custom(std::string id, std::optional<std::string> icon = std::nullopt) {
        return PolishTemplateDto{.id = id, .name = "N " + id, .icon = icon, .prompt = "P {{ input }}"};
    }
    std::string settings_text() const {
        std::ifstream in(dir.path() / "config" / "settings.json");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Declared first and so destroyed last, after the pool that has a file open inside it.
    platform::fakes::TempDir dir;
    std::shared_ptr<database::DbPool> pool;
    int pool_failures = 0;
    std::shared_ptr<PolishConfigState> state;
    std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
};

TEST_F(PolishStoreTest, SaveStoresCustomTemplatesAndTheyComeBackAfterARestart) {
    auto store = make_store();
    // Four customs go in and two are kept: "translate" is a built-in id and "  " is blank once
    // trimmed. The answer holds five built-ins, then "b" with its icon trimmed to "star", then "a"
    // with the default icon "wand".
    auto saved =
        store->set_polish_config(config_with({custom("b", " star "), custom("translate"), custom("a"), custom("  ")}));
    ASSERT_TRUE(saved) << saved.error().message();
    std::vector<std::string> answered;
    for (const auto& t : saved->templates) answered.push_back(t.id);
    EXPECT_EQ(answered, (std::vector<std::string>{"voice_input_cleanup", "translate", "vibe_coding", "professional",
                                                  "casual", "b", "a"}));
    EXPECT_EQ(saved->templates[5].icon, "star");
    EXPECT_EQ(saved->templates[6].icon, "wand");
    // sort_order counts the kept rows only, so "a" gets 1 although it was third in the request.
    EXPECT_EQ(sqlite("SELECT id, icon, sort_order FROM polish_templates ORDER BY sort_order"), "b|star|0\na|wand|1\n");
    EXPECT_EQ(sqlite("SELECT key, value FROM polish_template_meta"), "initialized|1\n");
    EXPECT_EQ(settings_text().find("templates"), std::string::npos);
    EXPECT_NE(settings_text().find("\"polish_config\""), std::string::npos);

    // Without the reset the second store would be handed the pool that is already open, and the
    // test would not show that the rows are read from the file again.
    pool.reset();
    auto restarted = make_store();
    const PolishConfig loaded = restarted->load_polish_config();
    ASSERT_EQ(loaded.templates.size(), 7u);
    EXPECT_EQ(loaded.templates[5].id, "b");
    EXPECT_FALSE(loaded.templates[5].system_reserved);

    // Only built-ins: the table empties, the meta row stays.
    ASSERT_TRUE(restarted->set_polish_config(config_with({})));
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM polish_templates"), "0\n");
    EXPECT_EQ(sqlite("SELECT value FROM polish_template_meta WHERE key = 'initialized'"), "1\n");
}

TEST_F(PolishStoreTest, AnOldTableWithoutIconMigrates) {
    // Created before any store touches the file, with neither an icon column nor a meta table, so
    // the first load has to bring the schema up to date itself.
    sqlite(
        "CREATE TABLE polish_templates (id TEXT PRIMARY KEY, name TEXT NOT NULL, prompt TEXT NOT NULL, "
        "sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
        "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP); "
        "INSERT INTO polish_templates (id, name, prompt, sort_order) VALUES ('old', 'Old', 'p', 0), "
        "('translate', 'Shadow', 'p', 1);");
    auto store = make_store();
    const PolishConfig loaded = store->load_polish_config();
    ASSERT_EQ(loaded.templates.size(), 6u);  // the built-in id in the table is ignored
    EXPECT_EQ(loaded.templates.back().id, "old");
    EXPECT_EQ(loaded.templates.back().icon, "wand");
    // table_info prints a row per column as number, name, type and so on, so this text matches
    // only a real icon column of type TEXT.
    EXPECT_NE(sqlite("PRAGMA table_info(polish_templates)").find("|icon|TEXT|"), std::string::npos);
}

TEST_F(PolishStoreTest, StoredRowsReadAsCustomTemplatesOrTheFirstBadRowFailsTheRead) {
    struct Case {
        std::string rows;  // VALUES of (id, name, icon, prompt, sort_order)
        // Empty when the read must succeed.
        std::string error;
    };
    // The first case inserts "b" before "a" and expects them in sort_order. In the second a bad
    // row between two good ones fails the whole read, with no partial list. The third has both id
    // and prompt NULL and must name the id.
    const Case cases[] = {
        {"('b', 'B', 'star', 'pb', 1), ('a', 'A', NULL, 'pa', 0)", ""},
        {"('a', 'A', NULL, 'pa', 0), ('b', NULL, NULL, 'pb', 1), ('c', 'C', NULL, 'pc', 2)",
         "read polish template name: unexpected NULL"},
        {"(NULL, 'A', NULL, NULL, 0)", "read polish template id: unexpected NULL"},
        {"('a', 'A', NULL, NULL, 0)", "read polish template prompt: unexpected NULL"},
    };
    for (const auto& c : cases) {
        // Each case needs a new file, because CREATE TABLE fails on a table that is already there.
        // The previous pool and connection went out of scope with the last iteration.
        std::filesystem::remove(db_path());
        // The columns carry no NOT NULL here, or SQLite would refuse the very rows that the read
        // has to reject.
        sqlite(
            "CREATE TABLE polish_templates (id TEXT, name TEXT, icon TEXT, prompt TEXT, sort_order INTEGER, "
            "created_at TEXT); INSERT INTO polish_templates (id, name, icon, prompt, sort_order) VALUES " +
            c.rows + ";");
        auto opened = database::DbPool::connect(db_path());
        ASSERT_TRUE(opened) << opened.error().message();
        auto db = (*opened)->acquire();
        ASSERT_TRUE(db) << db.error().message();
        const auto read = load_polish_template_rows(**db);
        if (!c.error.empty()) {
            ASSERT_FALSE(read) << c.rows;
            EXPECT_EQ(read.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, (std::vector<PolishTemplate>{{.id = "a", .name = "A", .prompt = "pa"},
                                                      {.id = "b", .name = "B", .icon = "star", .prompt = "pb"}}));
    }
}

TEST_F(PolishStoreTest, RefusedSavesLeaveTheTablesUnchanged) {
    auto store = make_store();
    ASSERT_TRUE(store->set_polish_config(config_with({custom("keep")})));
    const std::string before = sqlite("SELECT id, name, icon, prompt, sort_order FROM polish_templates");

    // The ids differ as sent but are equal once trimmed, and the error names the trimmed form.
    auto duplicate = store->set_polish_config(config_with({custom("x"), custom(" x ")}));
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message(), "duplicate polish template id: x");
    EXPECT_EQ(sqlite("SELECT id, name, icon, prompt, sort_order FROM polish_templates"), before);

    // The settings file cannot be written: the transaction rolls back.
    std::filesystem::remove_all(dir.path() / "config");
    // A plain file takes the directory's name, so the write fails whatever permissions the test
    // runs with.
    std::ofstream(dir.path() / "config") << "not a directory";
    auto unwritable = store->set_polish_config(config_with({custom("new")}));
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(sqlite("SELECT id, name, icon, prompt, sort_order FROM polish_templates"), before);
    // The state in memory must stay in step with the tables: a refused save may not publish "new".
    EXPECT_EQ(state->get().templates.back().id, "keep");
}

TEST_F(PolishStoreTest, AFailedHydrationIsTriedAgain) {
    // One failure only, so the second call can succeed if the first error was not remembered as
    // the final result.
    pool_failures = 1;
    auto store = make_store();
    auto first = store->ensure_polish_templates_hydrated();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "connect sqlite db: unavailable");
    EXPECT_TRUE(store->ensure_polish_templates_hydrated());
}

TEST_F(PolishStoreTest, RemovingANamedTemplatePrunesItsShortcut) {
    auto store = make_store();
    ASSERT_TRUE(store->set_polish_config(config_with({custom("mine")})));
    // The extra braces make "steps" an array holding one object. Only the first action refers to
    // "mine"; the second has no steps and must survive.
    shortcuts->actions = {json{{"id", "uses-mine"}, {"steps", {{{"type", "voice_input"}, {"templateId", "mine"}}}}},
                          json{{"id", "other"}, {"steps", json::array()}}};
    // Saving the same templates again removes none, so the shortcut stays and nothing is saved.
    ASSERT_TRUE(store->set_polish_config(config_with({custom("mine")})));
    EXPECT_TRUE(shortcuts->saved.empty());
    // Now "mine" is gone: its action is pruned, the list of one remaining action is saved once,
    // and the global shortcuts are reconciled once.
    ASSERT_TRUE(store->set_polish_config(config_with({})));
    ASSERT_EQ(shortcuts->saved.size(), 1u);
    EXPECT_EQ(shortcuts->saved[0].size(), 1u);
    EXPECT_EQ(shortcuts->reconciled, 1);
}

}  // namespace
}  // namespace orvane::polish
