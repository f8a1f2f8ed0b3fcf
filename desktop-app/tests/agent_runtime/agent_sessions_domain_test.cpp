// The "agentSessions" procedures over scripted repositories and active sessions, with the enabled
// agents read from a real settings file; and the page records built from repository answers.
#include "agent_runtime/agent_sessions_domain.hpp"

#include <gtest/gtest.h>

#include "agent_integration/integration_settings.hpp"
#include "agent_runtime/agent_quota_domain.hpp"
#include "agent_runtime/agent_session_sources.hpp"
#include "agent_runtime/observed_sessions.hpp"
#include "base/json/tree_text.hpp"
#include "../database/test_runtime.hpp"
#include "../session_store/tracked_sessions_fixture.hpp"
#include "domain_test_support.hpp"
#include "local_api/server.hpp"
#include "loopback_client.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "session_store/agent_session_listing.hpp"
#include "session_store/session_record_store.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/type_declarations.hpp"

namespace orvane::agent_runtime {
namespace {

using surfaces::testing::CallAnswer;
using Kind = AgentProvider::Kind;

// Sets just the fields the tests vary and leaves the rest at their defaults, which the page
// records later show as phase "idle" and health "unknown". The client defaults to cli because the
// unified list drops managed sessions, so a test has to ask for that case explicitly.
AgentSessionSummary summary(Kind provider, std::string id, std::optional<std::int64_t> updated,
                            std::optional<AgentClientKind> client = AgentClientKind(AgentClientKindName::cli)) {
    AgentSessionSummary s;
    s.provider = provider;
    s.source = "local_file";
    s.id = std::move(id);
    s.updated_at_unix_seconds = updated;
    s.client_kind = std::move(client);
    return s;
}

// Stands in for the repositories. An empty optional makes a listing fail, while an optional
// holding an empty vector is a success with no sessions. The calls are recorded, so a test can
// check which agents were asked and with what force flag.
class ScriptedRepositories final : public AgentSessionRepositories {
public:
    asio::awaitable<Result<std::vector<AgentSessionSummary>>> list_recent_sessions(AgentProvider provider) override {
        // Recorded before the answer is chosen, so a query that then fails still counts as asked.
        queried.push_back(std::string(page_provider_text(provider)));
        // Any provider other than Codex gets the claude script, so a test that cares which agent
        // was asked must look at queried and not only at the sessions returned.
        const auto& answer = provider.kind() == Kind::codex ? codex : claude;
        if (!answer) co_return fail(provider.kind() == Kind::codex ? "codex home unreadable" : "no projects folder");
        co_return *answer;
    }
    // Reached through the base class's shared listing while kept is null. Each call adds one flag
    // to forces, whether the snapshot is there or broken.
    asio::awaitable<Result<std::vector<AgentSessionSummary>>> unified_agent_sessions(bool force) override {
        forces.push_back(force);
        if (!snapshot) co_return fail("snapshot broke");
        co_return *snapshot;
    }
    // A repository that keeps its listing answers the kept one while it is set.
    asio::awaitable<Result<SharedAgentSessionSnapshot>> shared_unified_agent_sessions(bool force) override {
        // With kept unset, the base class does the work and ends in unified_agent_sessions above,
        // so forces is filled there and must not be filled here as well. With kept set, every call
        // hands out the same pointer, which is how a repository shows that its listing has not
        // changed.
        if (!kept) co_return co_await AgentSessionRepositories::shared_unified_agent_sessions(force);
        forces.push_back(force);
        co_return kept;
    }
    asio::awaitable<Result<AgentConversationRecord>> read_conversation(AgentProvider, std::string id) override {
        // Recorded as the repository receives it, after the procedure has trimmed the id and taken
        // its prefix off. The tests compare this value with the spelling the caller sent.
        read_ids.push_back(id);
        // The wording matters: the procedure derives its 404 from this text, as the classification
        // test at the end of the file shows.
        if (id == "missing") co_return fail("Claude Session Not Found: missing");
        co_return conversation;
    }
    // Each listing starts as an empty success. A test calls reset() on one of them to make that
    // source fail.
    std::optional<std::vector<AgentSessionSummary>> codex = std::vector<AgentSessionSummary>{};
    std::optional<std::vector<AgentSessionSummary>> claude = std::vector<AgentSessionSummary>{};
    std::optional<std::vector<AgentSessionSummary>> snapshot = std::vector<AgentSessionSummary>{};
    // Null until a test sets it. Assigning a new pointer stands for a new listing, even if the
    // test changes nothing else.
    SharedAgentSessionSnapshot kept;
    AgentConversationRecord conversation;
    std::vector<std::string> queried, read_ids;
    std::vector<bool> forces;
};

// Returns whatever sessions holds at the moment of the call and ignores the listings passed in. It
// does not filter by the enabled agents either, so a test sees what the procedures themselves do
// with a running session of a disabled agent.
class ScriptedActive final : public ActiveAgentSessionSource {
public:
    asio::awaitable<std::vector<ActiveAgentSession>> active_sessions(ProviderListings) override { co_return sessions; }
    std::vector<ActiveAgentSession> sessions;
};

class AgentSessionsDomain : public ::testing::Test {
protected:
    void SetUp() override {
        // The procedures share ownership of the doubles, so a change a test makes through repos_,
        // active_ or settings_ after this point is seen by the next call, with no need to build
        // the router again.
        router_.provide(
            "agentSessions",
            agent_session_procedures(runtime_, {.settings = settings_, .repositories = repos_, .active = active_}));
    }
    // Starts from the default configuration and rewrites only the enabled flags, so surfaces of
    // any agent other than these two end up off. The result goes to the settings file in the
    // temporary home, where the next call reads it; a test may switch agents between calls.
    void enable(bool codex, bool claude) {
        auto config = agent_integration::default_agent_provider_integration_config();
        for (auto& s : config.surfaces)
            s.enabled = (s.provider == "codex" && codex) || (s.provider == "claude-code" && claude);
        // ASSERT leaves only this helper, not the test that called it. After a failed save the
        // test carries on with the old switches.
        ASSERT_TRUE(agent_integration::save_agent_provider_integration_config(*settings_, config));
    }
    // A failed call is reported in the answer's text as the error code, a space and the message,
    // which is why the tests compare strings such as "CONFLICT Codex provider is disabled".
    CallAnswer call(const std::string& name, const std::string& input) {
        return surfaces::testing::call_on(runtime_.executor(), router_, "agentSessions." + name, input);
    }
    // Meant for successful list answers: it expects an array whose entries each have a sessionId,
    // since at() throws on a missing member. The order of the answer is kept, so sorting can be
    // checked on the result.
    std::vector<std::string> ids(const CallAnswer& answer) {
        std::vector<std::string> out;
        for (const auto& entry : json::parse_tree(answer.text)) out.push_back(entry.at("sessionId"));
        return out;
    }

    // Members are destroyed in reverse order. The directory comes first because the settings store
    // is built on its path, and the runtime comes before the router whose procedures run on it.
    platform::fakes::TempDir home_;
    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
    std::shared_ptr<settings_store::SettingsStore> settings_ = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(home_.path()));
    std::shared_ptr<ScriptedRepositories> repos_ = std::make_shared<ScriptedRepositories>();
    std::shared_ptr<ScriptedActive> active_ = std::make_shared<ScriptedActive>();
    surfaces::ProcedureRouter router_;
};

// Goes from no enabled agent, through merging and limits, to failing repositories. The steps build
// on each other: the scripts and switches set in one part stay in force until a later part
// replaces them.
TEST_F(AgentSessionsDomain, ListRecentMergesSortsAndLimits) {
    // Nothing has been saved to the settings file yet, so neither agent counts as enabled. The
    // answer is an empty list rather than an error, and no repository is asked.
    auto none = call("listRecent", "{}");
    EXPECT_EQ(none.text, "[]");
    EXPECT_TRUE(repos_->queried.empty());

    enable(true, true);
    repos_->codex = std::vector{summary(Kind::codex, "c1", 100), summary(Kind::codex, "c2", std::nullopt),
                                summary(Kind::codex, "c3", 300)};
    std::vector<AgentSessionSummary> claude;
    // Gives k0 to k24 the times 1000 to 1024, so all of them are newer than the Codex sessions and
    // k24 is the newest.
    for (int i = 0; i < 25; ++i) claude.push_back(summary(Kind::claude_code, "k" + std::to_string(i), 1000 + i));
    // Claude's repository returns a record of another provider with the highest time of all. If it
    // were kept it would sort first, so the check on front() below would also catch it.
    claude.push_back(summary(Kind::open_code, "foreign", 99999));
    repos_->claude = claude;
    struct Case {
        std::string input;
        std::size_t count;
    };
    // A missing or null limit means 5, and others are brought into the range 1 to 20: 0 becomes 1,
    // while 50 and the largest 32-bit value become 20. The array form passes the same limit by
    // position.
    for (const Case& c : std::vector<Case>{{"{}", 5},
                                           {R"({"limit":null})", 5},
                                           {"[0]", 1},
                                           {R"({"limit":50})", 20},
                                           {R"({"limit":4294967295})", 20},
                                           {"[7]", 7}}) {
        auto answer = call("listRecent", c.input);
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(ids(answer).size(), c.count) << c.input;
    }
    // There are 28 sessions of the two agents, 3 and 25, so a limit of 20 really cuts the merged
    // list.
    auto all = ids(call("listRecent", R"({"limit":20})"));
    EXPECT_EQ(all.front(), "k24");
    EXPECT_EQ(std::count(all.begin(), all.end(), "foreign"), 0);
    // The order of asking is fixed, Codex first. The joined failure text below depends on it.
    EXPECT_EQ(repos_->queried.front(), "codex");

    // Everything: the timeless one last, the third provider never.
    repos_->claude = std::vector{summary(Kind::claude_code, "k", 200), summary(Kind::open_claw, "x", 500)};
    // By time: c3 at 300, k at 200, c1 at 100, then c2 without one. The dropped x at 500 would
    // have come first.
    EXPECT_EQ(ids(call("listRecent", R"({"limit":20})")), (std::vector<std::string>{"c3", "k", "c1", "c2"}));

    // One repository failing costs only its sessions; both failing is the call's failure.
    repos_->codex.reset();
    EXPECT_EQ(ids(call("listRecent", "{}")), std::vector<std::string>{"k"});
    repos_->claude.reset();
    // Both scripts are now empty. The message gives each asked agent's id with its own reason, in
    // the order of asking and joined by "; ". recent_sessions_api_error takes this text apart
    // again to choose the status, so the format is more than display.
    auto failed = call("listRecent", "{}");
    EXPECT_EQ(failed.text,
              "INTERNAL_SERVER_ERROR Agent session repositories are unavailable: codex: codex home unreadable; "
              "claude-code: no projects folder");
    enable(false, true);
    repos_->queried.clear();
    EXPECT_EQ(call("listRecent", "{}").text,
              "INTERNAL_SERVER_ERROR Agent session repositories are unavailable: claude-code: no projects folder");
    // With Codex off only Claude is asked, so one failure is already the failure of every enabled
    // agent and the call fails. The disabled agent is neither queried nor named in the message.
    EXPECT_EQ(repos_->queried, std::vector<std::string>{"claude-code"});
}

// "listActive" over the program's tracker: the hook daemon's sessions of enabled agents with their
// stored records, completed from the listing of each agent that has one of them; an entry of the
// listing that names none of them is left out, and an agent with no tracked session is not asked.
TEST_F(AgentSessionsDomain, ListActiveTakesWhatTheAgentsListingTellsOfATrackedSession) {
    // Declared before the registry, so it outlives the record store created on it.
    testing_support::DbFixtureRuntime rt;
    StateRegistry registry;
    testing_support::manage_app_db(registry, home_.path());
    session_store::create_session_record_store(registry, rt.runtime);
    auto listing = std::make_shared<testing_support::FakeListing>();
    registry.manage<session_store::AgentSessionListing>(listing);
    registry.manage_new<session_store::AgentSessionListingCache>();
    // The record's id carries the "codex:" prefix while the hook session below has the bare key.
    // The lastActive value 1700000300 in the answer exists only in this record, so it proves that
    // the two spellings were matched.
    quor::core::SessionRecord record;
    record.id = "codex:xyz";
    record.provider = Kind::codex;
    record.created_at = "1700000000";
    record.last_active = "1700000300";
    rt.wait(registry.get<session_store::SessionRecordStore>()->upsert(record));
    // Has no terminal context, so the directory, client and process in the answer can only have
    // come from the agent's listing.
    quor::core::HookSession live;
    live.key = "xyz";
    live.provider = Kind::codex;
    live.status = quor::core::HookSessionStatus::processing;
    testing_support::start_daemon_tracking(registry, rt.runtime.executor(), {live});
    // The second entry shares the tracked session's id and fills in its place, client and process.
    // The first has a different process and directory, so using the wrong entry would show in the
    // body.
    listing->answers[Kind::codex] = std::vector<session_store::KnownSession>{
        {"other", Kind::codex, "Other", "/w/other", "cli", 7u},
        {"xyz", Kind::codex, "Fix the build", "/w/proj/", "desktop", 42u},
    };

    // Through the local API on loopback, as its clients call it: what a session does not have (here
    // its model) is left out, not written null.
    auto router = std::make_shared<surfaces::ProcedureRouter>();
    // Uses a router of its own, because the fixture's router is tied to the scripted active
    // sessions. Here the active source is the real one, reading the registry filled above.
    router->provide("agentSessions",
                    agent_session_procedures(runtime_, {.settings = settings_,
                                                        .repositories = repos_,
                                                        .active = make_tracked_active_agent_sessions(registry)}));
    // Port 0 lets the system choose a free port, so parallel test runs do not collide. The client
    // takes the chosen one from running->port.
    auto running = local_api::start_local_api_server(runtime_, 0, {router, nullptr, {}});
    ASSERT_TRUE(running) << running.error();
    // Opens a new client for each request, so the second answer does not depend on a connection
    // left from the first.
    auto list_active = [&] {
        local_api::testing::LoopbackClient client(running->port);
        return client.call("POST", "/rpc/agentSessions/listActive", "");
    };
    const auto answer = list_active();
    EXPECT_EQ(answer.status, 200u);
    // The hook status processing appears here as "active". The project name is the last part of
    // the path, "proj" from "/w/proj/", while workingDir keeps its trailing slash.
    EXPECT_EQ(answer.body, R"({"json":[{"provider":"codex","sessionId":"xyz","status":"active",)"
                           R"("lastActive":"1700000300","projectName":"proj","workingDir":"/w/proj/",)"
                           R"("clientKind":"desktop","localProcessId":42}],"meta":[]})");
    EXPECT_EQ(listing->lists, 1) << "only Codex has a tracked session";

    // Switched off, the agent's sessions are not active ones, and its listing is not asked for.
    listing->enabled["codex"] = false;
    EXPECT_EQ(list_active().body, R"({"json":[],"meta":[]})");
    // Still one: the second request did not ask the listing again, because the only agent with a
    // tracked session is switched off.
    EXPECT_EQ(listing->lists, 1);
    // Connections may close a little after stop returns, so their count is polled rather than read
    // once. This happens before the registry and the tracker's data go out of scope with the test.
    running->server->stop();
    EXPECT_TRUE(testing_support::eventually([&] { return running->server->open_connections() == 0; }));
}

TEST_F(AgentSessionsDomain, ListUnifiedJoinsActiveSessionsOnceAndKeepsTwenty) {
    enable(true, true);
    // The first session has a prefixed id and the second a bare one. Both have to lead the list
    // although neither has a summary with a recent time.
    active_->sessions = {
        ActiveAgentSession{"claude-code", "claude-code:abc", "processing", "2026-12-19T09:00:00Z", std::nullopt,
                           std::nullopt, "cli", std::nullopt, 42u},
        ActiveAgentSession{"codex", "live", "idle", "2026-12-19T08:00:00Z", std::nullopt, std::nullopt, "cli",
                           std::nullopt, std::nullopt},
    };
    // The padded bare id has to match the running "claude-code:abc", since both reduce to the key
    // "abc". Its time of 10 is the oldest in the snapshot, so its first place in the answer comes
    // from running and not from its time.
    std::vector<AgentSessionSummary> snapshot{summary(Kind::claude_code, " abc ", 10)};
    for (int i = 0; i < 30; ++i) snapshot.push_back(summary(Kind::codex, "s" + std::to_string(i), 100 + i));
    // This record and the next two have higher times than any of s0 to s29. Each would take the
    // place right after the running sessions if its own rule failed: managed client, another
    // agent's prefix on the id, or a provider outside the two.
    snapshot.push_back(summary(Kind::codex, "managed", 5000, AgentClientKind(AgentClientKindName::managed)));
    snapshot.push_back(summary(Kind::codex, "claude:cross", 5000));
    snapshot.push_back(summary(Kind::open_code, "other", 6000));
    repos_->snapshot = snapshot;

    auto answer = call("listUnified", "{}");
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto entries = json::parse_tree(answer.text);
    // The joined Claude session, the live Codex one and 30 listed ones make 32, cut to 20. The 18
    // places after the running sessions go to s29 down to s12.
    ASSERT_EQ(entries.size(), 20u);
    // The joined entry carries the running session's spelling of the id, not the padded one from
    // the snapshot.
    EXPECT_EQ(entries[0].at("sessionId"), "claude-code:abc");
    EXPECT_TRUE(entries[0].at("active"));
    EXPECT_EQ(entries[0].at("localProcessId"), 42);
    EXPECT_EQ(entries[1].at("sessionId"), "live");
    EXPECT_TRUE(entries[1].at("active"));
    EXPECT_EQ(entries[2].at("sessionId"), "s29");
    for (const auto& e : entries) {
        EXPECT_NE(e.at("sessionId"), "managed");
        EXPECT_NE(e.at("sessionId"), "claude:cross");
        EXPECT_NE(e.at("sessionId"), "other");
    }
    // A result of 0 from rfind with position 0 means the text starts with this. The source
    // "local_file" shows that the entry was made from the summary, as an entry made from a running
    // session alone has "hook". The absent title is written as null, unlike absent members in
    // listActive.
    EXPECT_EQ(answer.text.rfind(
                  R"([{"provider":"claude-code","source":"local_file","sessionId":"claude-code:abc","title":null)", 0),
              0u);

    // A disabled provider's records go; a broken snapshot is an empty one.
    enable(true, false);
    // The array form passes force by position; the check on forces below sees it as the second
    // value.
    auto codex_only = json::parse_tree(call("listUnified", R"([true])").text);
    // Switching an agent off removes its summaries but not the running sessions the active source
    // reports. The session now has no summary to join and stands on its own.
    EXPECT_EQ(codex_only[0].at("sessionId"), "claude-code:abc");  // still active, unmatched now
    repos_->snapshot.reset();
    // What remains are the two running sessions. A failing snapshot does not fail the call, unlike
    // listRecent when every repository fails.
    EXPECT_EQ(json::parse_tree(call("listUnified", "[]").text).size(), 2u);
    // One flag for each call in order: "{}" gives false, "[true]" gives true and "[]" gives false.
    // None of the calls was answered without asking the repository.
    EXPECT_EQ(repos_->forces, (std::vector<bool>{false, true, false}));
    // The fixture's procedures were built without a source of observed sessions, and the answer is
    // then an empty list rather than an error.
    EXPECT_EQ(call("listObserved", "{}").text, "[]");
}

// The answer built from a kept listing is answered again only while the listing, the running
// sessions and the switches are the same.
TEST_F(AgentSessionsDomain, ListUnifiedOverAKeptListingFollowsEachChange) {
    enable(true, true);
    repos_->kept = std::make_shared<const std::vector<AgentSessionSummary>>(
        std::vector{summary(Kind::codex, "c1", 100), summary(Kind::claude_code, "k1", 200)});
    auto first = call("listUnified", "{}");
    EXPECT_EQ(ids(first), (std::vector<std::string>{"k1", "c1"}));
    // Nothing changed between the two calls, so the text must be identical. This holds whether the
    // answer was kept or built again.
    EXPECT_EQ(call("listUnified", "{}").text, first.text);

    // Only the running sessions change here; the listing is still the same pointer. An answer
    // reused by the listing alone would still show c1 as not running and in second place.
    active_->sessions = {ActiveAgentSession{"codex", "c1", "processing", "2026-12-19T09:00:00Z", std::nullopt,
                                            std::nullopt, "cli", std::nullopt, 7u}};
    auto running = json::parse_tree(call("listUnified", "{}").text);
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[0].at("sessionId"), "c1");
    EXPECT_EQ(running[0].at("active"), true);
    EXPECT_EQ(running[0].at("localProcessId"), 7);

    // Now only the switches change. The Claude summary k1 must go, while c1 stays as both listed
    // and running.
    enable(true, false);
    EXPECT_EQ(ids(call("listUnified", "{}")), std::vector<std::string>{"c1"});

    // A new pointer stands for a new listing. It no longer holds c1, which still appears because
    // it is running, and comes before the newer c2 for the same reason.
    repos_->kept =
        std::make_shared<const std::vector<AgentSessionSummary>>(std::vector{summary(Kind::codex, "c2", 300)});
    EXPECT_EQ(ids(call("listUnified", "{}")), (std::vector<std::string>{"c1", "c2"}));
    // With no running session and no summary, c1 has nothing left to come from. The listing is
    // unchanged again, so this also checks that an emptied set of running sessions counts as a
    // change.
    active_->sessions.clear();
    EXPECT_EQ(ids(call("listUnified", "{}")), std::vector<std::string>{"c2"});
}

// A live session shows what its hooks last reported, not what its store last wrote: a Claude Code
// session waiting for approval whose transcript says idle, a Codex session whose store still says
// processing after its stop; the kept answer follows each report though the listing stays.
TEST_F(AgentSessionsDomain, LiveSessionsShowThePhaseTheirHooksReported) {
    // The fixture's procedures have no observed source, so this test builds its own router over
    // the same scripted repositories and active sessions.
    auto observed = std::make_shared<ObservedAgentSessions>();
    surfaces::ProcedureRouter router;
    router.provide(
        "agentSessions",
        agent_session_procedures(
            runtime_, {.settings = settings_, .repositories = repos_, .active = active_, .observed = observed}));
    // Maps each session id to its phase and active flag. Whole maps are compared, so a missing or
    // extra session fails the test, but the order of the list is not checked.
    const auto listed = [&](const std::string& name) {
        auto answer = surfaces::testing::call_on(runtime_.executor(), router, "agentSessions." + name, "{}");
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(answer.ok) << answer.text;
        std::map<std::string, std::pair<std::string, bool>> phases;
        for (const auto& entry : json::parse_tree(answer.text))
            phases[entry.at("sessionId").get<std::string>()] = {entry.at("phase"), entry.at("active")};
        return phases;
    };
    using Seen = std::map<std::string, std::pair<std::string, bool>>;
    enable(true, true);
    auto stored_claude = summary(Kind::claude_code, "k1", 200);
    stored_claude.phase = AgentSessionPhase::idle;
    auto stored_codex = summary(Kind::codex, "c1", 100);
    stored_codex.phase = AgentSessionPhase::processing;
    auto stored_old = summary(Kind::codex, "c0", 50);
    stored_old.phase = AgentSessionPhase::processing;
    // The same pointer stays for the whole test, and the stored phases in it never change. Every
    // later difference in the answers must therefore come from the reports.
    repos_->kept =
        std::make_shared<const std::vector<AgentSessionSummary>>(std::vector{stored_claude, stored_codex, stored_old});
    const auto running = [](std::string provider, std::string id) {
        return ActiveAgentSession{std::move(provider), std::move(id), "active",     "",          std::nullopt,
                                  std::nullopt,        "cli",         std::nullopt, std::nullopt};
    };
    // k1 and c1 are both listed and running, and k2 is running only. c0 is listed but missing
    // here, so it is the session that no longer runs.
    active_->sessions = {running("claude-code", "k1"), running("codex", "c1"), running("claude-code", "k2")};
    // Before any report the stores' words stand, and a session no store lists is only running.
    EXPECT_EQ(listed("listUnified"), (Seen{{"k1", {"idle", true}},
                                           {"c1", {"processing", true}},
                                           {"k2", {"active", true}},
                                           {"c0", {"processing", false}}}));

    struct Report {
        const char* provider;
        const char* id;
        ObservedPhase phase;
    };
    // The first report spells the id "claude:k1" while the running session and the summary say
    // "k1". The report has to reach them all the same, so matching goes by the session's key and
    // not by the text of the id.
    const Report reports[] = {
        {"claude-code", "claude:k1", ObservedPhase::waiting_approval},
        {"codex", "c1", ObservedPhase::idle},
        {"claude-code", "k2", ObservedPhase::processing},
        // Not running any more: its store's word stays in the unified list.
        {"codex", "c0", ObservedPhase::ended},
    };
    for (const auto& r : reports) ASSERT_TRUE(observed->observe(r.provider, r.id, r.phase, std::nullopt, 1));
    // Three phases now follow the reports. k1 goes from idle to waiting_approval, c1 from
    // processing to idle, and k2 from the general active to processing. c0 keeps its stored phase,
    // since a report only overrides a session that is running.
    EXPECT_EQ(listed("listUnified"), (Seen{{"k1", {"waiting_approval", true}},
                                           {"c1", {"idle", true}},
                                           {"k2", {"processing", true}},
                                           {"c0", {"processing", false}}}));
    // The observed list, with the same listing, says the same of each.
    EXPECT_EQ(listed("listObserved"), (Seen{{"claude:k1", {"waiting_approval", true}},
                                            {"c1", {"idle", true}},
                                            {"k2", {"processing", true}},
                                            {"c0", {"ended", false}}}));

    // The approval answered and the tool run, then the turn's stop.
    ASSERT_TRUE(observed->observe("claude-code", "k1", ObservedPhase::processing, std::nullopt, 2));
    // This report came under "k1" and the first one under "claude:k1". Both spellings must update
    // the same session; otherwise the older waiting_approval could still show.
    EXPECT_EQ(listed("listUnified")["k1"], (std::pair<std::string, bool>("processing", true)));
    ASSERT_TRUE(observed->observe("claude-code", "k1", ObservedPhase::idle, std::nullopt, 3));
    EXPECT_EQ(listed("listUnified")["k1"], (std::pair<std::string, bool>("idle", true)));
}

// Checks first the answer of a successful read and then each kind of refusal, with Claude enabled
// and Codex disabled throughout.
TEST_F(AgentSessionsDomain, GetConversationClassifiesItsFailures) {
    enable(false, true);
    repos_->conversation.source = "local_file";
    repos_->conversation.complete = true;
    // Fifty entries are more than the 40 returned when the request names no limit.
    for (int i = 0; i < 50; ++i)
        repos_->conversation.messages.push_back({"m" + std::to_string(i), "user", "hi", 1700000000000.0});
    // The provider name is accepted with a space and capitals, and the id arrives padded and
    // prefixed. The repository must be asked for plain "abc".
    auto fine = call("getConversation", R"({"provider":"Claude Code","sessionId":" claude:abc "})");
    ASSERT_TRUE(fine.ok) << fine.text;
    const auto conversation = json::parse_tree(fine.text);
    EXPECT_EQ(conversation.at("messages").size(), 40u);
    // The repository said the conversation was complete, but ten entries were cut by the limit, so
    // the answer must not claim it.
    EXPECT_FALSE(conversation.at("complete"));
    EXPECT_EQ(repos_->read_ids.back(), "abc");
    // Checked on the raw text because parsing would hide it: the time is a double and is written
    // with ".0" even when whole.
    EXPECT_NE(fine.text.find(R"("createdAtUnixMs":1700000000000.0)"), std::string::npos) << fine.text.substr(0, 300);

    struct Case {
        std::string input;
        int status;
        std::string answer;
    };
    // The first row is wrong twice, and the provider is the one reported, so it is checked before
    // the id. The positional form needs all three elements, with null for no limit. In the last
    // row the provider has the wrong type too, but the error names the limit. The "\t" inside the
    // raw string is a JSON escape and becomes a tab only when parsed.
    const std::vector<Case> cases = {
        {R"({"provider":"gemini","sessionId":"   "})", 400, "BAD_REQUEST Unsupported agent provider: gemini"},
        {R"({"provider":"claude_code","sessionId":" \t "})", 400, "BAD_REQUEST Agent session id is required"},
        {R"({"provider":"Codex","sessionId":"abc"})", 409, "CONFLICT Codex provider is disabled"},
        {R"(["claude","missing",null])", 404, "NOT_FOUND Claude Session Not Found: missing"},
        {R"(["codex","abc"])", 400,
         "BAD_REQUEST Bad request: invalid length 2, expected struct GetAgentSessionConversationInput with 3 elements"},
        {R"({"sessionId":"abc"})", 400, "BAD_REQUEST Bad request: missing field `provider`"},
        {R"({"provider":1,"limit":"x"})", 400, "BAD_REQUEST Bad request: invalid type: string \"x\", expected u32"},
    };
    for (const auto& c : cases) {
        auto answer = call("getConversation", c.input);
        EXPECT_EQ(answer.status, c.status) << c.input;
        EXPECT_EQ(answer.text, c.answer) << c.input;
    }
}

// Only the agent's own prefix comes off the id: one spelled with the other agent's prefix is
// read as it stands (that agent's reader then finds it or not), never refused as missing.
TEST_F(AgentSessionsDomain, GetConversationTakesOnlyTheAgentsOwnPrefixOff) {
    enable(true, true);
    struct Case {
        const char* provider;
        const char* session_id;
        const char* read;
    };
    // Claude Code has two prefixes, "claude:" and "claude-code:", and only one is taken off, so
    // "claude-code:claude:abc" leaves "claude:abc". Prefixes are compared with case, so
    // "Codex:abc" stays whole, while the provider name "Claude" is accepted with a capital.
    const Case cases[] = {
        {"codex", " codex:abc ", "abc"},
        {"codex", "claude:abc", "claude:abc"},
        {"codex", "claude-code:abc", "claude-code:abc"},
        {"claude-code", "codex:abc", "codex:abc"},
        {"Claude", "claude:abc", "abc"},
        {"claude-code", "claude-code:claude:abc", "claude:abc"},
        {"codex", "Codex:abc", "Codex:abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.session_id);
        nlohmann::json input = {{"provider", c.provider}, {"sessionId", c.session_id}};
        auto answer = call("getConversation", json::dump_tree(input));
        ASSERT_TRUE(answer.ok) << answer.text;
        // The id the repository was asked for and the id in the answer must agree, so both are
        // checked against the same expected text.
        EXPECT_EQ(repos_->read_ids.back(), c.read);
        EXPECT_EQ(json::parse_tree(answer.text).at("sessionId"), c.read);
    }
}

// What the pages get of the entries read: texts trimmed, blank ones left out (nothing takes their
// place), an entry without an id named by its place in the whole conversation.
TEST(AgentSessionRecords, ConversationEntriesAsThePagesSeeThem) {
    // The record claims to be complete. Since only the last ten of its 70 entries are asked for,
    // the result must say otherwise.
    AgentConversationRecord record{{}, "api", true};
    for (int i = 0; i < 70; ++i) record.messages.push_back({"m" + std::to_string(i), "user", "x", std::nullopt});
    // An entry without an id is named by its index in all 70 entries, giving "history-62".
    // Counting within the ten returned would give 2, and the name would change with the limit.
    record.messages[62] = {"", "assistant", "  the answer \n", 1.5e12};
    // An id of blanks counts as no id. Compare " m65 " below, which has content and keeps its
    // spaces, since ids are not trimmed the way texts are.
    record.messages[63] = {"  ", "user", "question", std::nullopt};
    record.messages[64] = {"m64", "user", " \t\n ", std::nullopt};
    record.messages[65] = {" m65 ", "tool", "ran", std::nullopt};
    // A limit of 10 first selects entries 60 to 69, and the blank m64 is dropped after that. Nine
    // are left and m59 is not brought in to fill the gap.
    const auto conversation = build_agent_session_conversation("codex", "abc", 10, std::move(record));
    std::vector<std::string> ids, contents;
    for (const auto& m : conversation.messages) {
        ids.push_back(m.id);
        contents.push_back(m.content);
    }
    EXPECT_EQ(
        ids, (std::vector<std::string>{"m60", "m61", "history-62", "history-63", " m65 ", "m66", "m67", "m68", "m69"}));
    // Position 2 in the result is entry 62 of the record, whose text had spaces before and a line
    // break after.
    EXPECT_EQ(contents[2], "the answer");
    EXPECT_EQ(conversation.messages[2].role, "assistant");
    EXPECT_EQ(conversation.messages[2].created_at_unix_ms, 1.5e12);
    EXPECT_FALSE(conversation.complete);
}

// An entry's time: below 10^12 seconds, from there on milliseconds; none when zero or less.
TEST(AgentSessionRecords, ConversationTimesInSecondsOrMilliseconds) {
    using Ms = std::optional<double>;
    // The two rows around 10^12 fix the boundary: 999'999'999'999 is still seconds and is
    // multiplied by 1000, while the next integer is taken as milliseconds unchanged. All results
    // are below 2^53, so the doubles hold them exactly and can be compared with ==.
    const std::pair<std::int64_t, Ms> cases[] = {
        {0, std::nullopt},
        {-5, std::nullopt},
        {1, 1000.0},
        {1'700'000'000, 1'700'000'000'000.0},
        {999'999'999'999, 999'999'999'999'000.0},
        {1'000'000'000'000, 1'000'000'000'000.0},
        {1'700'000'000'123, 1'700'000'000'123.0},
    };
    for (const auto& [time, ms] : cases) EXPECT_EQ(conversation_time_unix_ms(time), ms) << time;

    // As the readers hand them over: a transcript's millisecond time stays as it is.
    quor::core::SessionConversation read;
    // One entry has its time in milliseconds and the other in seconds. The unit is decided for
    // each entry by its size, not once for the whole conversation.
    read.messages = {{"hello", "u1", 1'700'000'000'123, 0}, {"hi", "a1", 1'700'000'000, 1}};
    const auto record = agent_conversation_record_from(read);
    ASSERT_EQ(record.messages.size(), 2u);
    EXPECT_EQ(record.messages[0].created_at_unix_ms, 1'700'000'000'123.0);
    EXPECT_EQ(record.messages[1].created_at_unix_ms, 1'700'000'000'000.0);
}

TEST(AgentSessionRecords, RecentSessionsAndConversationsAsThePagesSeeThem) {
    // Provider names are trimmed and compared without case, and the dash may be missing. The
    // refusal repeats the name in its trimmed lower-case form, "gemini", not as it was sent.
    EXPECT_EQ(parse_agent_session_provider(" Claude-Code ").value(), AgentProvider(Kind::claude_code));
    EXPECT_EQ(parse_agent_session_provider("claudecode").value(), AgentProvider(Kind::claude_code));
    EXPECT_EQ(parse_agent_session_provider("CODEX").value(), AgentProvider(Kind::codex));
    EXPECT_EQ(parse_agent_session_provider(" Gemini ").error().message(), "Unsupported Agent provider: gemini");

    // A summary with as little as possible: a provider the pages do not know, no time and no
    // client. Provider and client are then written as "unknown", and the other missing values as
    // null members instead of being left out.
    AgentSessionSummary bare = summary(Kind::open_claw, "s", std::nullopt, std::nullopt);
    EXPECT_EQ(write_recent_agent_sessions({recent_agent_session_from_summary(bare)}),
              R"([{"provider":"unknown","source":"local_file","sessionId":"s","title":null,"projectName":null,)"
              R"("workingDir":null,"updatedAtUnixSeconds":null,"phase":"idle","health":"unknown","preview":null,)"
              R"("model":null,"clientKind":"unknown"}])");

    struct Case {
        std::optional<std::string> working_dir;
        std::optional<std::string> want_dir, want_project;
    };
    // The directory is only trimmed, so a trailing slash stays, while the project name is its last
    // non-empty part. Both kinds of separator are understood, whichever system the test runs on. A
    // blank directory counts as none and gives no project either.
    for (const Case& c : std::vector<Case>{{"  C:\\Users\\me\\project  ", "C:\\Users\\me\\project", "project"},
                                           {"/home/me/orvane/", "/home/me/orvane/", "orvane"},
                                           {"   ", std::nullopt, std::nullopt},
                                           {std::nullopt, std::nullopt, std::nullopt}}) {
        auto s = summary(Kind::codex, "s", 1);
        s.working_dir = c.working_dir;
        const auto recent = recent_agent_session_from_summary(s);
        EXPECT_EQ(recent.working_dir, c.want_dir);
        EXPECT_EQ(recent.project_name, c.want_project);
    }
    // A client given as free text that is blank reads as "unknown", the same as no client at all.
    auto s = summary(Kind::claude_code, "s", 1, AgentClientKind(std::string("   ")));
    s.phase = AgentSessionPhase::waiting_approval;
    s.health = AgentSessionHealth::aborted;
    // The summary has no model of its own here, so it is taken from the first of the details,
    // trimmed.
    s.details = std::vector<std::string>{" opus ", "x"};
    s.title = " ";
    auto recent = recent_agent_session_from_summary(s);
    EXPECT_EQ(recent.client_kind, "unknown");
    EXPECT_EQ(recent.phase, "waiting_approval");
    EXPECT_EQ(recent.health, "aborted");
    EXPECT_EQ(recent.model, "opus");
    EXPECT_EQ(recent.title, std::nullopt);
    // A client name given as text is passed on after trimming, so it does not have to be one of
    // the named kinds.
    s.client_kind = AgentClientKind(std::string(" vscode "));
    EXPECT_EQ(recent_agent_session_from_summary(s).client_kind, "vscode");

    AgentConversationRecord record{{}, "partial_tail", true};
    for (int i = 0; i < 30; ++i) record.messages.push_back({std::to_string(i), "assistant", "x", std::nullopt});
    struct Limit {
        std::uint32_t limit;
        std::size_t count;
        bool complete;
    };
    // The conversation stays complete only if nothing was cut. With 30 entries, limits of 30 and
    // 31 keep it complete, 20 does not, and 0 gives no entries and is not complete either.
    for (const Limit& l : std::vector<Limit>{{20, 20, false}, {30, 30, true}, {31, 30, true}, {0, 0, false}}) {
        auto c = build_agent_session_conversation("codex", "id", l.limit, record);
        EXPECT_EQ(c.messages.size(), l.count) << l.limit;
        EXPECT_EQ(c.complete, l.complete) << l.limit;
        // The limit of 0 returns no messages, and back() on an empty vector is undefined.
        if (l.count) {
            EXPECT_EQ(c.messages.back().id, "29");
        }
    }
    // With no entries there is nothing for a limit of 0 to cut, so the result stays complete,
    // unlike the row with 30 entries above.
    EXPECT_TRUE(build_agent_session_conversation("codex", "id", 0, {{}, "api", true}).complete);
    // A source name outside the known ones reaches the pages as "unknown", as "cloud" does here.
    EXPECT_EQ(build_agent_session_conversation("codex", "id", 5, {{}, "cloud", true}).source, "unknown");
}

// One entry per live session, with what its stored record adds once there is one: a session whose
// terminal was not bound yet (no record) is listed all the same.
TEST(AgentSessionRecords, EveryLiveSessionWithItsStoredRecord) {
    session_store::AgentSessionRecords tracked;
    quor::core::HookSession live;
    // The key has the short prefix and the stored record below the long one. Both reduce to "abc",
    // which is also the id written out.
    live.key = "claude:abc";
    live.provider = Kind::claude_code;
    live.status = quor::core::HookSessionStatus::thinking;
    live.terminal_context = quor::core::TerminalContext{};
    // The record has no directory, so this one is used after trimming. The process id 9 below, in
    // contrast, loses to the record's 7.
    live.terminal_context->current_directory = " /work/orvane/ ";
    live.terminal_context->process_id = 9u;
    tracked.sessions.push_back(live);
    quor::core::HookSession unbound = live;
    unbound.key = "codex:fresh";
    unbound.provider = Kind::codex;
    unbound.terminal_context.reset();
    tracked.sessions.push_back(unbound);
    // A session of an agent outside the two served here. It must not appear in the answer,
    // although it is live and its id ends in the same "abc".
    quor::core::HookSession foreign = live;
    foreign.key = "hermes:abc";
    foreign.provider = Kind::hermes;
    tracked.sessions.push_back(foreign);
    quor::core::SessionRecord record;
    record.id = " claude-code:abc ";
    record.provider = Kind::claude_code;
    record.last_active = "2026-12-19T08:00:00+00:00";
    record.local_process_id = 7u;
    tracked.records.push_back(record);
    // The same bare id stored for Codex. Ids are only unique within one agent, so if this record
    // were joined to the Claude session, its "/elsewhere" would replace the terminal's directory.
    quor::core::SessionRecord other_agents = record;
    other_agents.id = "abc";
    other_agents.provider = Kind::codex;
    other_agents.working_dir = "/elsewhere";
    tracked.records.push_back(other_agents);
    // The session without a record still has a lastActive member, written as an empty string. Its
    // missing project, directory and process are left out altogether.
    EXPECT_EQ(
        write_active_agent_sessions(active_agent_sessions_from(tracked)),
        R"([{"provider":"claude-code","sessionId":"abc","status":"active","lastActive":"2026-12-19T08:00:00+00:00",)"
        R"("projectName":"orvane","workingDir":"/work/orvane/","clientKind":"unknown","localProcessId":7},)"
        R"({"provider":"codex","sessionId":"fresh","status":"active","lastActive":"","clientKind":"unknown"}])");

    // The record's directory before the terminal's.
    tracked.records[0].working_dir = "/stored/proj";
    EXPECT_EQ(active_agent_sessions_from(tracked).front().working_dir, "/stored/proj");

    // An ended session is not active, whatever its record; of nine live sessions the eight newest stay.
    tracked.sessions[0].status = quor::core::HookSessionStatus::ended;
    // Keeps just the session marked ended above. Its record is still in the list, so an empty
    // result shows that a record alone does not make an active session.
    tracked.sessions.resize(1);
    EXPECT_TRUE(active_agent_sessions_from(tracked).empty());
    tracked.sessions.clear();
    tracked.records.clear();
    // The nine sessions are added oldest first and alternate between the agents. The result must
    // come out newest first, and the limit of eight applies to both agents together.
    for (int i = 1; i <= 9; ++i) {
        live.key = "s" + std::to_string(i);
        live.provider = record.provider = i % 2 ? Kind::codex : Kind::claude_code;
        record.id = live.key;
        // A single digit keeps the timestamps equally long, so they also sort correctly as text.
        record.last_active = "2026-12-19T08:00:0" + std::to_string(i) + "+00:00";
        tracked.sessions.push_back(live);
        tracked.records.push_back(record);
    }
    const auto newest = active_agent_sessions_from(tracked);
    ASSERT_EQ(newest.size(), 8u);
    EXPECT_EQ(newest.front().session_id, "s9");
    EXPECT_EQ(newest.back().session_id, "s2");
}

// A session waiting for approval with none of its requests left in the program waits in its
// terminal (its request was sent there, or not answered in time): the active and the unified
// records say so, the unified one whether a listed summary or the running session alone makes it.
// One whose request waits in the program, or that does something else, says nothing of it.
TEST(AgentSessionRecords, ASessionWhoseRequestWentToItsTerminalWaitsThere) {
    using quor::core::HookSessionStatus;
    // request_in_program says whether the session still holds a waiting request. in_terminal is
    // the expected flag, which needs both the waiting_approval status and no such request.
    struct Row {
        const char* name;
        HookSessionStatus status;
        bool request_in_program;
        bool in_terminal;
    };
    const Row rows[] = {{"sent to its terminal", HookSessionStatus::waiting_approval, false, true},
                        {"its request waits in the program", HookSessionStatus::waiting_approval, true, false},
                        {"working", HookSessionStatus::processing, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session_store::AgentSessionRecords tracked;
        quor::core::HookSession live;
        live.key = "codex:abc";
        live.provider = Kind::codex;
        live.status = row.status;
        // One entry is enough; only whether any request is waiting matters here. In the first row
        // the list stays empty while the status still asks for approval.
        if (row.request_in_program) live.waiting.push_back({quor::core::Uuid{}, "Bash", std::nullopt});
        tracked.sessions.push_back(live);
        const auto active = active_agent_sessions_from(tracked);
        ASSERT_EQ(active.size(), 1u);
        EXPECT_EQ(active[0].waiting_in_terminal, row.in_terminal);
        const std::string written = write_active_agent_sessions(active);
        // The member is written only when true. The next check makes sure a false value is left
        // out, not written as false.
        EXPECT_EQ(written.find("\"waitingInTerminal\":true") != std::string::npos, row.in_terminal) << written;
        EXPECT_EQ(written.find("waitingInTerminal\":false"), std::string::npos) << written;
        AgentSessionSummary listed;
        listed.provider = Kind::codex;
        listed.id = "abc";
        listed.client_kind = AgentClientKindName::cli;
        // The empty snapshot makes the unified entry from the running session alone, and the other
        // one joins it with a summary. The flag has to survive both ways.
        for (const auto& snapshot : {std::vector<AgentSessionSummary>{}, std::vector<AgentSessionSummary>{listed}}) {
            const auto unified = merge_unified_agent_sessions(active, snapshot, true, true);
            ASSERT_EQ(unified.size(), 1u);
            EXPECT_EQ(unified[0].waiting_in_terminal, row.in_terminal);
            EXPECT_EQ(write_unified_agent_sessions(unified).find("\"waitingInTerminal\":true") != std::string::npos,
                      row.in_terminal);
        }
    }
}

// The model and the process of an active session: the agent's own listing first, then the stored
// record, then (a process only) the hook daemon's view of the session's terminal.
TEST(AgentSessionRecords, ModelAndProcessComeFromTheListingFirst) {
    using Text = std::optional<std::string>;
    using Pid = std::optional<std::uint32_t>;
    // The listed, terminal and record columns are the inputs in one group, and the last two are
    // the expected result. A row with listed false must leave both listed values empty, as they
    // are never used.
    struct Row {
        const char* name;
        bool listed;
        Text listed_model;
        Pid listed_pid;
        Pid terminal_pid;
        Text record_model;
        Pid record_pid;
        Text model;
        Pid pid;
    };
    // In the second row the record's process 7 wins over the terminal's 9, and in the third the 9
    // is used because nothing else has one. The terminal never supplies a model. A listed model of
    // blanks counts as missing, so the fourth row falls back to the record's, trimmed to "stored".
    const Row rows[] = {
        {"the listing has both", true, "gpt-5", 11u, 9u, "stored", 7u, "gpt-5", 11u},
        {"the listing has neither", true, std::nullopt, std::nullopt, 9u, "stored", 7u, "stored", 7u},
        {"only the terminal knows the process", true, std::nullopt, std::nullopt, 9u, std::nullopt, std::nullopt,
         std::nullopt, 9u},
        {"a blank listed model", true, "  ", std::nullopt, std::nullopt, " stored ", 7u, "stored", 7u},
        {"no listing", false, std::nullopt, std::nullopt, std::nullopt, "stored", 7u, "stored", 7u},
        {"nothing anywhere", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session_store::AgentSessionRecords tracked;
        quor::core::HookSession live;
        live.key = "abc";
        live.provider = Kind::codex;
        // The context is present in every row, even without a process id, so an empty one must
        // behave like no information rather than hide the record's.
        live.terminal_context = quor::core::TerminalContext{};
        live.terminal_context->process_id = row.terminal_pid;
        tracked.sessions.push_back(live);
        quor::core::SessionRecord record;
        record.id = "abc";
        record.provider = Kind::codex;
        record.model = row.record_model;
        record.local_process_id = row.record_pid;
        tracked.records.push_back(record);
        // Stays empty when the row has no listing, which must give the same result as a listing
        // that knows neither value.
        std::vector<session_store::KnownSession> listed;
        if (row.listed) {
            session_store::KnownSession entry;
            // The listing spells the id with its prefix while the tracked key is bare, so each row
            // also depends on the two being matched by key.
            entry.id = "codex:abc";
            entry.provider = Kind::codex;
            entry.model = row.listed_model;
            entry.local_process_id = row.listed_pid;
            listed.push_back(entry);
        }
        const auto active = active_agent_sessions_from(tracked, listed);
        ASSERT_EQ(active.size(), 1u);
        EXPECT_EQ(active[0].model, row.model);
        EXPECT_EQ(active[0].local_process_id, row.pid);
    }
}

// A repository's summary joined with the session running now: the running session's id, place,
// process and activity, the summary's model and client where it has them; a running session that
// no repository lists is the hooks' own entry.
TEST(AgentSessionRecords, UnifiedEntriesJoinTheSummaryWithItsRunningSession) {
    using Text = std::optional<std::string>;
    using Pid = std::optional<std::uint32_t>;
    // Fixes the title, the source and the time of 100, so that entry below can state them as
    // constants and each case shows only the values that compete.
    const auto listed = [](std::string id, AgentClientKind client, Text dir, Text model, Pid pid) {
        AgentSessionSummary s = summary(Kind::codex, std::move(id), 100, std::move(client));
        s.title = "Fix the build";
        s.working_dir = std::move(dir);
        s.model = std::move(model);
        s.local_process_id = pid;
        return s;
    };
    // The status is always "processing" and the time always the same, so neither can explain a
    // difference between the cases.
    const auto running = [](std::string id, Text project, Text dir, std::string client, Text model, Pid pid) {
        return ActiveAgentSession{"codex",
                                  std::move(id),
                                  "processing",
                                  "2026-12-19T09:00:00Z",
                                  std::move(project),
                                  std::move(dir),
                                  std::move(client),
                                  std::move(model),
                                  pid};
    };
    // The phase is "idle" and the health "unknown", both from the summary, even when the running
    // session says "processing". The merge alone does not carry that status over.
    const auto entry = [](std::string id, Text project, Text dir, Text model, std::string client, bool active,
                          std::string last_active, Pid pid) {
        return UnifiedAgentSession{"codex",
                                   "local_file",
                                   std::move(id),
                                   "Fix the build",
                                   std::move(project),
                                   std::move(dir),
                                   100,
                                   "idle",
                                   "unknown",
                                   std::nullopt,
                                   std::move(model),
                                   std::move(client),
                                   active,
                                   std::move(last_active),
                                   pid};
    };
    const AgentClientKind unknown = AgentClientKindName::unknown;
    const AgentClientKind desktop = AgentClientKindName::desktop;
    const AgentClientKind cli = AgentClientKindName::cli;
    struct Case {
        const char* name;
        std::vector<AgentSessionSummary> snapshot;
        std::vector<ActiveAgentSession> active;
        std::vector<UnifiedAgentSession> expected;
    };
    // In the first case the id, project, directory and process 22 come from the running session,
    // while the model "gpt-5" is the summary's and beats "stored". The client is "cli" because the
    // summary's unknown gives way. In the second the directory comes from the summary and the
    // project "listed" is derived from it. The entry made from a running session alone has the
    // phase "active" and the health "ok".
    const std::vector<Case> cases = {
        {"the running session knows its place and process",
         {listed("codex:abc", unknown, "/src/listed", "gpt-5", 11u)},
         {running("abc", "repo", "/src/repo", "cli", "stored", 22u)},
         {entry("abc", "repo", "/src/repo", "gpt-5", "cli", true, "2026-12-19T09:00:00Z", 22u)}},
        {"the summary fills what the running session lacks",
         {listed("codex:abc", unknown, "/src/listed", std::nullopt, 11u)},
         {running("abc", std::nullopt, std::nullopt, "desktop", "stored", std::nullopt)},
         {entry("abc", "listed", "/src/listed", "stored", "desktop", true, "2026-12-19T09:00:00Z", 11u)}},
        {"a client the summary names stays",
         {listed("codex:abc", desktop, std::nullopt, std::nullopt, std::nullopt)},
         {running("abc", std::nullopt, std::nullopt, "cli", std::nullopt, std::nullopt)},
         {entry("abc", std::nullopt, std::nullopt, std::nullopt, "desktop", true, "2026-12-19T09:00:00Z",
                std::nullopt)}},
        {"a listed session not running keeps its own process",
         {listed("codex:abc", cli, "/src/listed", std::nullopt, 11u)},
         {},
         {entry("codex:abc", "listed", "/src/listed", std::nullopt, "cli", false, "", 11u)}},
        {"a running session no repository lists",
         {},
         {running("abc", "repo", "/src/repo", "cli", "stored", 22u)},
         {UnifiedAgentSession{"codex", "hook", "abc", std::nullopt, "repo", "/src/repo", std::nullopt, "active", "ok",
                              std::nullopt, "stored", "cli", true, "2026-12-19T09:00:00Z", 22u}}},
        {"of two running reports of one session the later counts",
         {listed("codex:abc", unknown, std::nullopt, std::nullopt, std::nullopt)},
         {running("abc", "old", std::nullopt, "cli", std::nullopt, 1u),
          running("codex:abc", "new", std::nullopt, "cli", std::nullopt, 2u)},
         {entry("codex:abc", "new", std::nullopt, std::nullopt, "cli", true, "2026-12-19T09:00:00Z", 2u)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected lists are compared whole, so an extra entry fails too. In the last case two
        // reports of one session must give a single entry, with the later one's id "codex:abc",
        // project "new" and process 2.
        EXPECT_EQ(merge_unified_agent_sessions(c.active, c.snapshot, true, true), c.expected);
    }
}

TEST(AgentSessionRecords, SessionKeysAndApiErrors) {
    using Key = std::optional<std::string>;
    struct Case {
        const char* provider;
        const char* id;
        Key key;
    };
    // This key is what joins records of one session across sources. An id with the other agent's
    // prefix gives no key at all, so it cannot be joined to anything, whereas getConversation
    // passes such an id on as it stands. An agent outside the two has no keys either.
    const Case cases[] = {
        {"codex", "  codex:abc ", Key("abc")},
        {"codex", "claude:abc", std::nullopt},
        {"codex", "claude-code:abc", std::nullopt},
        {"claude-code", "claude:abc", Key("abc")},
        {"claude-code", "claude-code:abc", Key("abc")},
        {"claude-code", "claude-code:", std::nullopt},
        {"codex", "codex: abc ", Key("abc")},         // the rest is trimmed again
        {"claude-code", "claude:   ", std::nullopt},  // and a blank rest gives no key
        {"claude-code", "codex:abc", std::nullopt},
        {"claude-code", "   ", std::nullopt},
        {"hermes", "abc", std::nullopt},
        {"codex", "Codex:abc", Key("Codex:abc")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_provider_session_id(c.provider, c.id), c.key) << c.provider << " " << c.id;

    struct Classified {
        const char* text;
        const char* code;
        int status;
    };
    // The status is chosen from the error's text alone, so rewording a message can change what the
    // caller gets. Similar texts must stay apart: an identity that was not found is 404 but an
    // ambiguous one is 500, and only the exact provider wording gives 400, not the one about
    // desktop conversations.
    const Classified texts[] = {
        {"Claude Session Not Found: x", "NOT_FOUND", 404},
        {"Agent session id is required", "BAD_REQUEST", 400},
        {"Unsupported Agent provider: gemini", "BAD_REQUEST", 400},
        {"Codex provider is disabled", "CONFLICT", 409},
        {"Agent session identity abc was not found", "NOT_FOUND", 404},
        {"Agent session identity abc is ambiguous", "INTERNAL_SERVER_ERROR", 500},
        {"Unsupported Agent Desktop conversation provider: x", "INTERNAL_SERVER_ERROR", 500},
    };
    for (const auto& t : texts) {
        // The message reaches the caller unchanged; only the code and the status are added.
        const auto error = agent_sessions_api_error(t.text);
        EXPECT_EQ(error.code, t.code) << t.text;
        EXPECT_EQ(error.status, t.status) << t.text;
        EXPECT_EQ(error.message, t.text);
    }
    // The recent sessions' listing: only agents switched on but not installed are the caller's
    // conflict.
    const Classified recent[] = {
        {"Agent session repositories are unavailable: codex: Codex capability AppServer has no verified command "
         "target",
         "CONFLICT", 409},
        {"Agent session repositories are unavailable: codex: Codex capability AppServer has no verified command "
         "target; claude-code: read failed",
         "INTERNAL_SERVER_ERROR", 500},
        {"Agent session repositories are unavailable: ", "INTERNAL_SERVER_ERROR", 500},
        {"database is locked", "INTERNAL_SERVER_ERROR", 500},
    };
    // One agent without a verified command gives 409, but a second reason of another kind next to
    // it makes the whole failure a 500. A message with no reason after the colon is also a 500, so
    // an empty list of reasons does not pass as "all of them not installed".
    for (const auto& t : recent) {
        const auto error = recent_sessions_api_error(t.text);
        EXPECT_EQ(error.code, t.code) << t.text;
        EXPECT_EQ(error.status, t.status) << t.text;
        EXPECT_EQ(error.message, t.text);
    }
}

// The schema describes the seconds of the sessions and the quota as nullable doubles; the records
// still write them as integers.
TEST(AgentSessionRecords, SecondsAreDescribedAsDoublesAndWrittenAsIntegers) {
    std::vector<surfaces::ProcedureTypesSpec> types = agent_session_types();
    types.push_back(agent_quota_overview_types());
    // Gives a null value when no procedure has this name. The contains check below is false for
    // null, so a renamed procedure fails there with its name in the message.
    const auto output_definitions = [&](std::string_view procedure) {
        for (const auto& spec : types)
            if (spec.name == procedure) return spec.output()->definitions();
        return nlohmann::json();
    };
    const struct {
        const char* procedure;
        const char* record;
        const char* member;
    } rows[] = {
        {"listRecent", "RecentAgentSession", "updatedAtUnixSeconds"},
        {"listUnified", "UnifiedAgentSession", "updatedAtUnixSeconds"},
        {"listObserved", "UnifiedAgentSession", "updatedAtUnixSeconds"},
        {"getQuotaOverview", "AgentQuotaProvider", "updatedAtUnixSeconds"},
        {"getQuotaOverview", "AgentQuotaWindow", "resetsAtUnixSeconds"},
    };
    // The inner list of two strings becomes an array, while the outer pairs become an object:
    // {"type": ["number", "null"], "format": "double"}.
    const nlohmann::json nullable_double = {{"type", {"number", "null"}}, {"format", "double"}};
    for (const auto& row : rows) {
        const nlohmann::json definitions = output_definitions(row.procedure);
        // ASSERT rather than EXPECT, because the next lines index into the definitions, which are
        // const, and operator[] on a const value must not be given a missing key.
        ASSERT_TRUE(definitions.contains(row.record)) << row.procedure << " " << definitions.dump();
        EXPECT_EQ(definitions[row.record]["properties"][row.member], nullable_double)
            << row.record << "." << row.member;
    }

    RecentAgentSession recent;
    recent.updated_at_unix_seconds = 1766131200;
    // The comma is part of the searched text on purpose: a value written as 1766131200.0 would not
    // match.
    EXPECT_NE(write_recent_agent_sessions({recent}).find(R"("updatedAtUnixSeconds":1766131200,)"), std::string::npos);
}

}  // namespace
}  // namespace orvane::agent_runtime
