#include "local_agent/store.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "config/local_agent_session_guard.hpp"
#include "base/time_text.hpp"
#include "database/app_db.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"

namespace orvane::local_agent {
namespace {

// A real database file in a fresh folder, its schema in place, and the store over it.
class StoreOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "local-agent-store-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        file_ = folder_ / "dorvik.db";
        pool_ = database::DbPool::connect(file_).value();
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(store_rows::ensure_schema(**connection));
    }
    void TearDown() override {
        pool_->close();
        std::filesystem::remove_all(folder_);
    }

    template <class T>
    T run(asio::awaitable<T> work) {
        return testing_support::run_awaitable_on(runtime_.executor(), std::move(work));
    }
    LocalAgentStore store(StoreIdentity identity = {}) { return LocalAgentStore(runtime_, pool_, std::move(identity)); }

    // Runs SQL through the sqlite3 program and returns what it printed.
    std::string sqlite3(const std::string& sql) {
        const std::string command = "sqlite3 '" + file_.string() + "' \"" + sql + "\" 2>&1";
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return "popen failed";
        std::array<char, 512> buffer{};
        while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
        pclose(pipe);
        return out;
    }

    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::shared_ptr<database::DbPool> pool_;
};

// A clock that hands out the same time stamp until moved, and numbered ids.
struct FixedIdentity {
    std::shared_ptr<std::string> now = std::make_shared<std::string>("2026-12-19T08:00:00+00:00");
    std::shared_ptr<int> next = std::make_shared<int>(0);
    StoreIdentity identity() const {
        return StoreIdentity{[now = now] { return *now; },
                             [next = next](std::string_view prefix) {
                                 char digits[40];
                                 std::snprintf(digits, sizeof digits, "%032d", ++*next);
                                 return std::string(prefix) + "_" + digits;
                             }};
    }
};

store_rows::AppendRequest message(std::string session, std::string role, std::string content) {
    return store_rows::AppendRequest{std::move(session), std::move(role), std::move(content),
                                     std::nullopt,       std::nullopt,    std::nullopt};
}

TEST_F(StoreOnDisk, SchemaRunsAgainWithoutChange) {
    const std::string before = sqlite3(".schema");
    auto connection = pool_->acquire();
    ASSERT_TRUE(store_rows::ensure_schema(**connection));
    ASSERT_TRUE(store_rows::ensure_schema(**connection));
    EXPECT_EQ(sqlite3(".schema"), before);
    EXPECT_NE(before.find("idx_local_agent_messages_session_created"), std::string::npos);
}

TEST_F(StoreOnDisk, NewSessionsAndTheirTitles) {
    auto s = store();
    const std::regex id_form("las_[0-9a-f]{32}");
    const struct {
        std::optional<std::string> title;
        const char* stored;
    } rows[] = {{std::nullopt, "Dovuz Uvozeradi"},
                {"   ", "Dovuz Uvozeradi"},
                {"  Plans \n", "Plans"},
                {"\u3000日記\u3000", "日記"}};
    for (const auto& row : rows) {
        auto session = run(s.create_session(row.title));
        ASSERT_TRUE(session) << session.error().message();
        EXPECT_EQ(session->title, row.stored);
        EXPECT_TRUE(std::regex_match(session->id, id_form)) << session->id;
        EXPECT_EQ(session->created_at, session->updated_at);
        EXPECT_EQ(session->metadata_json, "{}");
        auto read = run(s.get_session(session->id));
        ASSERT_TRUE(read && *read);
        EXPECT_EQ(**read, *session);
    }
    auto missing = run(s.get_session("las_nothing"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
}

TEST_F(StoreOnDisk, EnsureSessionRefusesAnExistingId) {
    auto s = store();
    ASSERT_TRUE(run(s.ensure_session("smart-assistant", std::string("First"))));
    auto again = run(s.ensure_session("smart-assistant", std::string("Second")));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message().starts_with("ensure local agent session: ")) << again.error().message();
    EXPECT_NE(again.error().message().find("UNIQUE"), std::string::npos) << again.error().message();
    EXPECT_EQ(run(s.get_session("smart-assistant")).value()->title, "First");
}

TEST_F(StoreOnDisk, AppendedMessagesAndWhatTheyStore) {
    FixedIdentity clock;
    auto s = store(clock.identity());
    auto session = run(s.create_session(std::nullopt)).value();
    *clock.now = "2026-12-19T08:00:01.5+00:00";
    const struct {
        const char* role;
        const char* content;
        const char* stored_role;
        const char* stored_content;
    } rows[] = {
        {"assistant", "answer", "assistant", "answer"},
        {" system ", "s", "system", "s"},
        {"Assistant", "x", "user", "x"},
        {"", "  spaced\n", "user", "spaced"},
        {"user", "\tu", "user", "u"},
    };
    for (const auto& row : rows) {
        auto stored = run(s.append_message(message(session.id, row.role, row.content)));
        ASSERT_TRUE(stored) << stored.error().message();
        EXPECT_EQ(stored->role, row.stored_role);
        EXPECT_EQ(stored->content, row.stored_content);
        EXPECT_EQ(stored->metadata_json, "{}");
        EXPECT_EQ(stored->status, "completed");
        EXPECT_FALSE(stored->turn_id);
    }
    auto listed = run(s.list_recent_messages(session.id)).value();
    ASSERT_EQ(listed.size(), std::size(rows));
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].content, rows[i].stored_content);
    const auto touched = run(s.get_session(session.id)).value().value();
    EXPECT_GE(touched.updated_at, listed.back().created_at);
    EXPECT_EQ(sqlite3("SELECT COUNT(*) FROM local_agent_messages WHERE turn_id IS NULL;"), "5\n");
}

TEST_F(StoreOnDisk, BlankContentWritesNothing) {
    FixedIdentity clock;
    auto s = store(clock.identity());
    auto session = run(s.create_session(std::nullopt)).value();
    *clock.now = "2026-12-19T09:00:00+00:00";
    auto refused = run(s.append_message(message(session.id, "user", " \n\t ")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Local agent message is empty");
    EXPECT_EQ(sqlite3("SELECT COUNT(*) FROM local_agent_messages;"), "0\n");
    EXPECT_EQ(run(s.get_session(session.id)).value()->updated_at, session.updated_at);
}

TEST_F(StoreOnDisk, MetadataRoundTripsAndUnreadableDocumentsDoNotFailTheList) {
    auto s = store();
    auto session = run(s.create_session(std::nullopt)).value();
    auto request = message(session.id, "assistant", "with summary");
    request.turn_id = "lat_1";
    request.web_search_summary = LocalAgentWebSearchSummary{LocalAgentWebSearchStatus::completed};
    auto stored = run(s.append_message(request)).value();
    EXPECT_EQ(stored.metadata_json, R"({"schemaVersion":1,"webSearchSummary":{"status":"completed"}})");
    auto presented = message(session.id, "user", "with presentation");
    presented.presentation = LocalAgentMessagePresentation{SmartAssistantRequestPresentation{" sel ", false}};
    ASSERT_TRUE(run(s.append_message(presented)));
    const std::string insert =
        "INSERT INTO local_agent_messages (id, session_id, role, content, created_at, metadata_json) VALUES ";
    sqlite3(insert + "('lam_v2', '" + session.id +
            "', 'user', 'v2', '2999-01-01T00:00:00+00:00', "
            "'{\\\"schemaVersion\\\":2,\\\"webSearchSummary\\\":{\\\"status\\\":\\\"completed\\\"}}');");
    sqlite3(insert + "('lam_bad', '" + session.id + "', 'user', 'bad', '2999-01-01T00:00:01+00:00', 'not json');");
    sqlite3(insert + "('lam_extra', '" + session.id +
            "', 'user', 'extra', '2999-01-01T00:00:02+00:00', "
            "'{\\\"schemaVersion\\\":1,\\\"presentation\\\":{\\\"kind\\\":\\\"smartAssistantResult\\\",\\\"result\\\":{"
            "\\\"kind\\\":\\\"preview\\\"}},\\\"later\\\":true}');");
    auto listed = run(s.list_recent_messages(session.id));
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 5u);
    EXPECT_EQ((*listed)[0].web_search_summary, request.web_search_summary);
    EXPECT_EQ((*listed)[0].turn_id, "lat_1");
    EXPECT_FALSE((*listed)[0].presentation);
    EXPECT_EQ((*listed)[1].presentation, presented.presentation);
    EXPECT_FALSE((*listed)[2].web_search_summary);  // version 2
    EXPECT_FALSE((*listed)[3].presentation);        // not JSON
    EXPECT_TRUE((*listed)[4].presentation);         // an unknown member is skipped
}

TEST_F(StoreOnDisk, SixHundredMessagesGiveTheNewestFiveHundredInInsertOrder) {
    FixedIdentity clock;
    auto s = store(clock.identity());
    auto session = run(s.create_session(std::nullopt)).value();
    for (int i = 0; i < 600; ++i) {
        // Pairs share a time stamp: the order among equals is the order of insertion.
        *clock.now = rfc3339_text(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000 + i / 2)));
        ASSERT_TRUE(run(s.append_message(message(session.id, "user", "m" + std::to_string(i)))));
    }
    auto recent = run(s.list_messages(ListLocalAgentMessagesInput{session.id})).value();
    ASSERT_EQ(recent.size(), 500u);
    for (std::size_t i = 0; i < recent.size(); ++i) EXPECT_EQ(recent[i].content, "m" + std::to_string(100 + i)) << i;
}

TEST_F(StoreOnDisk, TheRecentMessagesQueryUsesTheIndex) {
    const std::string plan = sqlite3(
        "EXPLAIN QUERY PLAN SELECT id FROM (SELECT id, created_at, rowid AS position FROM local_agent_messages "
        "WHERE session_id = 'x' ORDER BY created_at DESC, rowid DESC LIMIT 500) ORDER BY created_at ASC, position "
        "ASC;");
    EXPECT_NE(plan.find("USING INDEX idx_local_agent_messages_session_created"), std::string::npos) << plan;
    // The inner order comes from the index; only the outer, 500-row re-sort may use a temporary tree.
    const auto inner = plan.find("SEARCH local_agent_messages");
    ASSERT_NE(inner, std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE", inner), plan.rfind("TEMP B-TREE")) << plan;
}

TEST_F(StoreOnDisk, ChatHistorySkipsBlanksAndMapsRoles) {
    auto s = store();
    auto session = run(s.create_session(std::nullopt)).value();
    ASSERT_TRUE(run(s.append_message(message(session.id, "user", "question"))));
    sqlite3("INSERT INTO local_agent_messages (id, session_id, role, content, created_at) VALUES ('lam_blank', '" +
            session.id + "', 'assistant', '   ', '2999-01-01T00:00:00+00:00');");
    ASSERT_TRUE(run(s.append_message(message(session.id, "assistant", "answer"))));
    auto history = run(s.load_chat_history(session.id)).value();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].role, "user");
    EXPECT_EQ(history[0].content, "question");
    EXPECT_EQ(history[1].role, "assistant");
}

TEST_F(StoreOnDisk, TheTurnsHistoryIsTheChatViewOfTheRecentWindow) {
    auto s = store();
    auto session = run(s.create_session(std::nullopt)).value();
    // 600 rows whose times are scrambled against their insert order and shared by pairs, with
    // blank and padded texts and roles: the turn's own read must give what the listing gives.
    sqlite3(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599) "
        "INSERT INTO local_agent_messages (id, session_id, role, content, created_at) SELECT 'lam_' || i, '" +
        session.id +
        "', CASE i % 3 WHEN 0 THEN ' assistant ' WHEN 1 THEN 'user' ELSE 'system' END, "
        "CASE WHEN i % 7 = 0 THEN '  ' ELSE ' m' || i || char(10) END, "
        "printf('2026-12-19T%02d:%02d:00+00:00', ((i * 37) % 600) / 120, (((i * 37) % 600) / 2) % 60) FROM n;");
    auto listed = run(s.list_recent_messages(session.id));
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 500u);
    const std::vector<StoredChatLine> expected = chat_history_lines(*listed);
    auto history = run(s.load_chat_history(session.id));
    ASSERT_TRUE(history) << history.error().message();
    ASSERT_EQ(history->size(), expected.size());
    ASSERT_LT(expected.size(), 500u);  // the blanks are gone
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*history)[i].role, expected[i].role) << i;
        EXPECT_EQ((*history)[i].content, expected[i].content) << i;
    }
}

TEST_F(StoreOnDisk, ASessionReadWithItsHistoryGivesWhatTheTwoReadsGive) {
    auto s = store();
    auto session = run(s.create_session(std::string("kept"))).value();
    ASSERT_TRUE(run(s.append_message(message(session.id, "user", " question "))));
    ASSERT_TRUE(run(s.append_message(message(session.id, "assistant", "answer"))));
    auto both = run(s.get_session_and_history(session.id));
    ASSERT_TRUE(both) << both.error().message();
    EXPECT_EQ(both->session, run(s.get_session(session.id)).value());
    ASSERT_TRUE(both->history);
    auto alone = run(s.load_chat_history(session.id)).value();
    ASSERT_EQ(both->history->size(), 2u);
    for (std::size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ((*both->history)[i].role, alone[i].role);
        EXPECT_EQ((*both->history)[i].content, alone[i].content);
    }
    auto missing = run(s.get_session_and_history("las_missing"));
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_FALSE(missing->session);
    ASSERT_TRUE(missing->history);
    EXPECT_TRUE(missing->history->empty());
}

TEST_F(StoreOnDisk, TheHistoryQueryReadsTheIndexInOrderWithoutSorting) {
    const std::string plan = sqlite3(
        "EXPLAIN QUERY PLAN SELECT role, content FROM local_agent_messages WHERE session_id = 'x' "
        "ORDER BY created_at DESC, rowid DESC LIMIT 500;");
    EXPECT_NE(plan.find("USING INDEX idx_local_agent_messages_session_created"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

TEST_F(StoreOnDisk, AMessageAndItsTouchLandTogether) {
    auto s = store();
    // Without its session the insert fails (foreign keys are on) and nothing is written.
    auto orphan = run(s.append_message(message("las_missing", "user", "hello")));
    ASSERT_FALSE(orphan);
    EXPECT_TRUE(orphan.error().message().starts_with("insert local agent message: ")) << orphan.error().message();
    // A touch that fails takes its message with it.
    auto session = run(s.create_session(std::nullopt)).value();
    sqlite3(
        "CREATE TRIGGER refuse_touch BEFORE UPDATE ON local_agent_sessions BEGIN SELECT RAISE(ABORT, 'no "
        "touching'); END;");
    auto refused = run(s.append_message(message(session.id, "user", "hello")));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("touch local agent session: ")) << refused.error().message();
    EXPECT_EQ(sqlite3("SELECT COUNT(*) FROM local_agent_messages;"), "0\n");
}

TEST_F(StoreOnDisk, SessionProceduresListClearAndDelete) {
    FixedIdentity clock;
    auto s = store(clock.identity());
    auto older = run(s.create_session(CreateLocalAgentSessionInput{std::string("older")})).value();
    *clock.now = "2026-12-19T08:00:05+00:00";
    auto newer = run(s.create_session(CreateLocalAgentSessionInput{std::nullopt})).value();
    *clock.now = "2026-12-19T08:00:09+00:00";
    ASSERT_TRUE(run(s.append_message(message(older.id, "user", "bump"))));
    auto listed = run(s.list_sessions()).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, older.id);  // touched last
    EXPECT_EQ(listed[1].id, newer.id);

    {
        auto hold = config::LocalAgentSessionRegistry::instance().local_agent_session_lock(older.id);
        ASSERT_TRUE(hold);
        auto busy = run(s.clear_session(MutateLocalAgentSessionInput{older.id}));
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().message(), "Local agent session is busy: " + older.id);
        EXPECT_FALSE(run(s.delete_session(MutateLocalAgentSessionInput{" " + older.id + " "})));
    }
    *clock.now = "2026-12-19T08:00:20+00:00";
    auto cleared = run(s.clear_session(MutateLocalAgentSessionInput{" " + older.id}));
    ASSERT_TRUE(cleared) << cleared.error().message();
    EXPECT_EQ(cleared->updated_at, "2026-12-19T08:00:20+00:00");
    EXPECT_TRUE(run(s.list_recent_messages(older.id)).value().empty());

    ASSERT_TRUE(run(s.append_message(message(older.id, "user", "again"))));
    ASSERT_TRUE(run(s.delete_session(MutateLocalAgentSessionInput{older.id})));
    EXPECT_FALSE(run(s.get_session(older.id)).value());
    EXPECT_EQ(sqlite3("SELECT COUNT(*) FROM local_agent_messages;"), "0\n");
    for (auto* missing : {"las_gone", "  "}) {
        auto gone = run(s.delete_session(MutateLocalAgentSessionInput{missing}));
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().message(), std::string(missing) == "  " ? "Local agent session id is empty"
                                                                       : "Local agent session not found: las_gone");
    }
    EXPECT_EQ(run(s.clear_session(MutateLocalAgentSessionInput{"las_gone"})).error().message(),
              "Local agent session not found: las_gone");
    EXPECT_EQ(config::LocalAgentSessionRegistry::instance().entries_for_test(), 0u);
}

TEST(LocalAgentSessions, ProceduresOverTheApplicationDatabase) {
    std::string pattern = (std::filesystem::temp_directory_path() / "local-agent-app-db-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    {
        Runtime runtime({.workers = 2, .blocking_threads = 2});
        StateRegistry registry;
        registry.manage_new<database::AppDbPoolState>(std::make_shared<platform::fakes::FakeAppDirectories>(root));
        LocalAgentSessions sessions(registry, runtime);
        const auto run = [&](auto work) {
            return testing_support::run_awaitable_on(runtime.executor(), std::move(work));
        };
        auto created = run(sessions.create_session(CreateLocalAgentSessionInput{std::string(" Trip ")}));
        ASSERT_TRUE(created) << created.error().message();
        EXPECT_EQ(created->title, "Trip");
        auto listed = run(sessions.list_sessions()).value();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0], *created);
        EXPECT_TRUE(run(sessions.list_messages(ListLocalAgentMessagesInput{created->id})).value().empty());
        EXPECT_TRUE(run(sessions.clear_session(MutateLocalAgentSessionInput{created->id})));
        EXPECT_TRUE(run(sessions.delete_session(MutateLocalAgentSessionInput{created->id})));
        EXPECT_TRUE(run(sessions.list_sessions()).value().empty());
        auto files = database::app_database_files(registry).value();
        EXPECT_TRUE(std::filesystem::exists(files.at(0).path)) << files.at(0).path;
        EXPECT_EQ(files.at(0).path.filename(), "dorvik.db");
        testing_support::run_awaitable_on(runtime.executor(), database::close_app_database(registry, runtime));
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace orvane::local_agent
