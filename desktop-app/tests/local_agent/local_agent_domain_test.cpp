// The "localAgent" procedures on a real database file in a temporary configuration folder, called
// as the transport calls them (decoding step, then body) and checked with the sqlite3 program.
#include "local_agent/local_agent_domain.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <atomic>
#include <future>
#include <thread>

#include "config/local_agent_session_guard.hpp"
#include "platform/testing/eventually.hpp"
#include "database/app_db.hpp"
#include "domain_test_support.hpp"
#include "local_agent/store.hpp"
#include "platform/testing/fakes.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::local_agent {
namespace {

using namespace std::chrono_literals;
using surfaces::testing::CallAnswer;
using surfaces::testing::run_sqlite3;

// Turns that record what reached them and answer a fixed response.
class RecordingTurns final : public LocalAgentTurns {
public:
    // Keeps a copy before it answers, so a test can tell a request that reached the turns from one
    // refused earlier. A request without a session id is answered with las_new.
    asio::awaitable<Result<local_agent::LocalAgentSendMessageResponse>> run_turn(
        local_agent::LocalAgentSendMessageRequest request) override {
        received.push_back(request);
        local_agent::LocalAgentSendMessageResponse response;
        response.session.id = request.session_id.value_or("las_new");
        response.turn_id = "lat_1";
        co_return response;
    }
    std::vector<local_agent::LocalAgentSendMessageRequest> received;
};

// A clock the test can stop inside a transaction: once armed, the next time stamp waits for
// `release` and says it was reached through `reached`.
struct GateClock {
    // Cleared by the stamp that sees it set, so one arming stops one stamp; a second set_value on
    // the same promise would throw.
    std::atomic<bool> armed{false};
    std::promise<void> reached;
    std::promise<void> release;
    // Taken from `release`, which therefore has to be declared before it.
    std::shared_future<void> released{release.get_future().share()};
};

class LocalAgentDomain : public ::testing::Test {
protected:
    // Puts the database under the temporary folder, then builds the sessions on the test's clock
    // and the router over sessions and turns. The database state is registered before the sessions
    // are given the registry.
    void SetUp() override {
        registry_.manage_new<database::AppDbPoolState>(
            std::make_shared<platform::fakes::FakeAppDirectories>(home_.path()));
        // Takes copies of the shared pointers, not the fixture, so a stamp asked for on another
        // thread still finds its gate and its text.
        local_agent::StoreIdentity identity{[gate = gate_, stamp = stamp_] {
                                                if (gate->armed.exchange(false)) {
                                                    gate->reached.set_value();
                                                    gate->released.wait();
                                                }
                                                // Read after the wait, so a text set while the gate
                                                // was closed is the one that gets used.
                                                return *stamp;
                                            },
                                            {}};
        sessions_ = std::make_shared<local_agent::LocalAgentSessions>(registry_, runtime_, identity);
        router_.provide("localAgent", local_agent_procedures(sessions_, turns_));
    }
    // Closes the database while the runtime still runs and before the temporary folder goes with
    // the members.
    void TearDown() override {
        testing_support::run_awaitable_on(runtime_.executor(), database::close_app_database(registry_, runtime_));
    }

    CallAnswer call(const std::string& name, const std::string& input = "null") {
        return surfaces::testing::call_on(runtime_.executor(), router_, "localAgent." + name, input);
    }
    std::filesystem::path db_file() { return database::app_database_files(registry_).value().at(0).path; }
    std::string created_id(const std::string& title_input = "{}") {
        auto created = call("createSession", title_input);
        EXPECT_TRUE(created.ok) << created.text;
        return json::parse_tree(created.text).at("id").get<std::string>();
    }
    // Writes straight to the file, past the code under test. Ids start at m0 on each call, and
    // turn_id is not given, so it reads back as null.
    void seed_messages(const std::string& session, int count) {
        std::string sql = "BEGIN;";
        for (int i = 0; i < count; ++i) {
            char stamp[64];
            // Stamps are one second apart with the minutes carried: message 599 gets 08:09:59.
            // This holds for up to 3600 messages, beyond which the minutes would pass 59.
            std::snprintf(stamp, sizeof stamp, "2026-12-19T08:%02d:%02d+00:00", i / 60, i % 60);
            sql += "INSERT INTO local_agent_messages (id, session_id, role, content, created_at) VALUES ('m" +
                   std::to_string(i) + "', '" + session + "', 'user', 'text " + std::to_string(i) + "', '" + stamp +
                   "');";
        }
        sql += "COMMIT;";
        ASSERT_EQ(run_sqlite3(db_file(), sql), "");
    }

    platform::fakes::TempDir home_;
    // Two of each, so that a stamp held at the gate leaves a thread free for the posted
    // cancellation.
    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
    StateRegistry registry_;
    std::shared_ptr<GateClock> gate_ = std::make_shared<GateClock>();
    std::shared_ptr<std::string> stamp_ = std::make_shared<std::string>("2026-12-19T08:00:00+00:00");
    std::shared_ptr<RecordingTurns> turns_ = std::make_shared<RecordingTurns>();
    std::shared_ptr<local_agent::LocalAgentSessions> sessions_;
    surfaces::ProcedureRouter router_;
};

TEST_F(LocalAgentDomain, CreateClearAndDeleteOnTheFileWithForeignKeysOff) {
    EXPECT_EQ(call("listSessions").text, "[]");
    const std::string id = created_id(R"({"title":"  Trip  "})");
    // The title is stored trimmed, and both times start out equal, hence the 1 from the
    // comparison.
    EXPECT_EQ(run_sqlite3(db_file(), "SELECT title, created_at = updated_at, metadata_json FROM local_agent_sessions"),
              "Trip|1|{}\n");
    // sqlite3 starts with foreign keys off, so these rows would outlive a cascade-only delete.
    seed_messages(id, 3);
    *stamp_ = "2026-12-19T09:00:00+00:00";
    // The id is trimmed before the lookup. The session itself stays, with its updatedAt moved and
    // its createdAt kept.
    auto cleared = call("clearSession", R"({"sessionId":"  )" + id + R"(  "})");
    ASSERT_TRUE(cleared.ok) << cleared.text;
    EXPECT_EQ(json::parse_tree(cleared.text).at("updatedAt"), "2026-12-19T09:00:00+00:00");
    EXPECT_EQ(json::parse_tree(cleared.text).at("createdAt"), "2026-12-19T08:00:00+00:00");
    EXPECT_EQ(run_sqlite3(db_file(), "SELECT COUNT(*) FROM local_agent_messages"), "0\n");
    EXPECT_EQ(call("listMessages", R"({"sessionId":")" + id + R"("})").text, "[]");

    seed_messages(id, 2);
    // The input may be an array, with the id by position, as well as an object.
    auto deleted = call("deleteSession", R"([")" + id + R"("])");
    ASSERT_TRUE(deleted.ok) << deleted.text;
    EXPECT_EQ(deleted.text, "null");
    EXPECT_EQ(run_sqlite3(db_file(),
                          "SELECT COUNT(*) FROM local_agent_messages; SELECT COUNT(*) FROM "
                          "local_agent_sessions"),
              "0\n0\n");
    EXPECT_EQ(call("listSessions").text, "[]");
    // The registry is reached through one shared instance, so a claim left here would also be seen
    // by later tests in this process.
    EXPECT_EQ(config::LocalAgentSessionRegistry::instance().entries_for_test(), 0u);
}

TEST_F(LocalAgentDomain, ListMessagesGivesTheNewest500OldestFirstForATrimmedId) {
    const std::string id = created_id();
    // With 600 stored and 500 given, the oldest hundred, m0 to m99, fall away and m100 comes
    // first.
    seed_messages(id, 600);
    // The \t is two plain characters in this raw string and becomes a tab when the JSON is parsed;
    // the id is trimmed of it.
    auto listed = call("listMessages", R"({"sessionId":" )" + id + R"(\t"})");
    ASSERT_TRUE(listed.ok) << listed.text;
    const auto messages = json::parse_tree(listed.text);
    ASSERT_EQ(messages.size(), 500u);
    EXPECT_EQ(messages.front().at("id"), "m100");
    EXPECT_EQ(messages.back().at("id"), "m599");
    // Eight members: no presentation, no web-search summary, a null turn.
    EXPECT_EQ(messages.front().size(), 8u);
    EXPECT_TRUE(messages.front().at("turnId").is_null());
    // Listing an unknown session gives an empty list, where clearing or deleting one is NOT_FOUND.
    EXPECT_EQ(call("listMessages", R"({"sessionId":"las_unknown"})").text, "[]");
}

TEST_F(LocalAgentDomain, FailuresAndTheirTexts) {
    // One real session, so the check at the end can show that no failed call added or removed any.
    const std::string id = created_id();
    struct Case {
        const char* procedure;
        std::string input;
        std::string answer;
    };
    // The rows with "Bad request:" after the code fail while the input is decoded; empty and
    // unknown ids decode well and are refused afterwards, trimmed, as the text for " las_gone "
    // shows. createSession has both wrong lengths of an array input: none and two, for one
    // element.
    const std::vector<Case> cases = {
        {"clearSession", R"({"sessionId":"   "})", "BAD_REQUEST Local agent session id is empty"},
        {"deleteSession", R"({"sessionId":""})", "BAD_REQUEST Local agent session id is empty"},
        {"clearSession", R"({"sessionId":"las_gone"})", "NOT_FOUND Local agent session not found: las_gone"},
        {"deleteSession", R"({"sessionId":" las_gone "})", "NOT_FOUND Local agent session not found: las_gone"},
        {"clearSession", R"({"sessionId":null})", "BAD_REQUEST Bad request: invalid type: null, expected a string"},
        {"listMessages", "{}", "BAD_REQUEST Bad request: missing field `sessionId`"},
        {"createSession", "[]",
         "BAD_REQUEST Bad request: invalid length 0, expected struct CreateLocalAgentSessionInput with 1 element"},
        {"createSession", R"(["a","b"])",
         "BAD_REQUEST Bad request: invalid length 2, expected fewer elements in array"},
        {"sendMessage", R"({"sessionId":"x"})", "BAD_REQUEST Bad request: missing field `message`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.procedure) + " " + c.input);
        auto answer = call(c.procedure, c.input);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.answer);
    }
    EXPECT_EQ(run_sqlite3(db_file(), "SELECT id FROM local_agent_sessions"), id + "\n");
    // A failed clear of an unknown id leaves no claim behind.
    EXPECT_EQ(config::LocalAgentSessionRegistry::instance().entries_for_test(), 0u);
}

TEST_F(LocalAgentDomain, ABusySessionIsRefusedAtOnce) {
    const std::string id = created_id();
    seed_messages(id, 1);
    // Takes the claim the procedures themselves need, so both calls must answer while it is held.
    auto hold = config::LocalAgentSessionRegistry::instance().local_agent_session_lock(id);
    ASSERT_TRUE(hold);
    for (const char* procedure : {"clearSession", "deleteSession"}) {
        auto answer = call(procedure, R"({"sessionId":")" + id + R"("})");
        EXPECT_EQ(answer.text, "INTERNAL_SERVER_ERROR Local agent session is busy: " + id) << procedure;
        EXPECT_EQ(answer.status, 500);
    }
    EXPECT_EQ(run_sqlite3(db_file(), "SELECT COUNT(*) FROM local_agent_messages"), "1\n");
    hold->release();
    EXPECT_TRUE(call("clearSession", R"({"sessionId":")" + id + R"("})").ok);
}

// A clear once begun finishes whether or not its caller still waits: the caller goes while the
// transaction is open, and the messages are deleted all the same, the claim given back after.
TEST_F(LocalAgentDomain, AClearWhoseCallerGoesAwayMidTransactionStillCommitsAndGivesTheClaimBack) {
    const std::string id = created_id();
    seed_messages(id, 4);
    // Armed only now, because creating the session also asks the clock and would have stopped
    // there with nobody to release it.
    gate_->armed = true;
    asio::cancellation_signal cancel;
    std::promise<std::string> ended;
    // Goes to the procedure directly, since `call` would wait for the answer and leave no room to
    // cancel.
    const auto* entry = router_.find("localAgent.clearSession");
    asio::co_spawn(runtime_.executor(),
                   surfaces::call_procedure(*entry, {}, json::parse_tree(R"({"sessionId":")" + id + R"("})")),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr failure, auto) {
                       // Either ending is accepted; what counts is that the caller has ended at
                       // all.
                       ended.set_value(failure ? "thrown" : "answered");
                   }));
    // The messages are deleted and the clock asked inside the open transaction; the caller goes.
    gate_->reached.get_future().wait();
    asio::post(runtime_.executor(), [&] { cancel.emit(asio::cancellation_type::terminal); });
    auto end = ended.get_future();
    // Nothing has released the gate yet, so passing here shows that the caller does not wait for
    // the transaction.
    ASSERT_EQ(end.wait_for(60s), std::future_status::ready);
    *stamp_ = "2026-12-19T09:30:00+00:00";
    // The new stamp is set before this release, so the waiting clock is sure to read it. Finding
    // that text in the row later proves that the commit came after the caller had gone.
    gate_->release.set_value();
    // The claim goes with the work on the connection, once it committed.
    for (int i = 0; i < 6000 && config::LocalAgentSessionRegistry::instance().entries_for_test() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    // The loop above polls for up to 60 seconds, 6000 times 10 ms, because the test gets no signal
    // when the claim is given back.
    EXPECT_EQ(config::LocalAgentSessionRegistry::instance().entries_for_test(), 0u);
    EXPECT_EQ(run_sqlite3(db_file(), "SELECT COUNT(*) FROM local_agent_messages"), "0\n");
    EXPECT_EQ(run_sqlite3(db_file(), "SELECT updated_at FROM local_agent_sessions"), "2026-12-19T09:30:00+00:00\n");
    // The gate is no longer armed, so this clear runs through and shows that the session can be
    // used again.
    EXPECT_TRUE(call("clearSession", R"({"sessionId":")" + id + R"("})").ok);
}

// Any id the caller names continues or creates its session; only its length is capped, in
// characters (the id is a bound key, never a path or a command).
TEST_F(LocalAgentDomain, SendMessageTakesAnySessionIdUpToTheCap) {
    struct Case {
        std::string session_id;  // as JSON
        bool accepted;
    };
    // Four characters in five bytes of UTF-8.
    const std::string cafe = "caf\u00e9";
    // Null and blank ids pass, and the cap of 128 applies after trimming: 128 letters with two
    // spaces on each side are 132 characters and still accepted. Quotes, slashes and SQL text are
    // no reason to refuse.
    const std::vector<Case> cases = {
        {"null", true},
        {R"("   ")", true},
        {R"("las_0123456789abcdef0123456789abcdef")", true},
        {R"(" my-session_1 ")", true},
        {R"("a b")", true},
        {R"("x'; DROP TABLE local_agent_sessions; --")", true},
        {R"("a/b")", true},
        {"\"" + std::string(128, 'a') + "\"", true},
        {"\"  " + std::string(128, 'a') + "  \"", true},
        {"\"" + std::string(129, 'a') + "\"", false},
        // Characters, not bytes: 128 of them with some of two bytes pass, 129 do not.
        {"\"" +
             [&] {
                 std::string t;
                 // 32 times 4 is 128 characters but 160 bytes, so a count of bytes would refuse
                 // this id.
                 for (int i = 0; i < 32; ++i) t += cafe;
                 return t;
             }() +
             "\"",
         true},
        {"\"" + std::string(127, 'a') + "\u00e9\u00e9\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session_id);
        turns_->received.clear();
        // The id goes in with its own quotes, which lets null stand in the same place.
        auto answer = call("sendMessage", R"({"sessionId":)" + c.session_id + R"(,"message":"hi"})");
        EXPECT_EQ(answer.ok, c.accepted) << answer.text;
        EXPECT_EQ(turns_->received.size(), c.accepted ? 1u : 0u);
        if (!c.accepted) {
            EXPECT_EQ(answer.status, 400);
            EXPECT_EQ(answer.text, "BAD_REQUEST Bad request: " + std::string(kUnacceptableSessionIdText));
        }
    }
    // What the turn gets is the request as decoded, untouched.
    turns_->received.clear();
    auto sent = call("sendMessage", R"({"sessionId":" s1 ","message":"  hello ","title":null})");
    ASSERT_TRUE(sent.ok) << sent.text;
    ASSERT_EQ(turns_->received.size(), 1u);
    // Trimming for the length check does not change what is passed on.
    EXPECT_EQ(turns_->received[0].session_id, " s1 ");
    EXPECT_EQ(turns_->received[0].message, "  hello ");
    EXPECT_EQ(turns_->received[0].title, std::nullopt);
}

}  // namespace
}  // namespace orvane::local_agent
