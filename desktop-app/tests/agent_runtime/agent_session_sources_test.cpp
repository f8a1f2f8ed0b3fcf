// The session sources over the agent runtime facade: the observed list built from the hooks'
// reports, the two stores' listing kept 15 seconds (a stale copy answered at once while one
// refresh runs behind), and "listObserved" asking no store while nothing was reported.

#include "agent_runtime/agent_session_sources.hpp"

#include <gtest/gtest.h>

#include "agent_runtime_doubles.hpp"
#include "agent_runtime/agent_runtime_facade.hpp"
#include "domain_test_support.hpp"
#include "platform/testing/eventually.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::agent_runtime {
namespace {

using namespace std::chrono_literals;
using agent_runtime::ObservedAgentSession;
using agent_runtime::ObservedPhase;
using agent_runtime::testing::ScriptedConnector;

// The sequence number also sets the last-seen time, as an offset in milliseconds from a fixed
// base, so a test can predict it: sequence 5 gives 1700000000005. No terminal is set, which leaves
// a session the hooks reported without one.
ObservedAgentSession observed_session(std::string provider, std::string id, std::uint64_t sequence,
                                      ObservedPhase phase = ObservedPhase::processing) {
    ObservedAgentSession s;
    s.provider = std::move(provider);
    s.session_id = id;
    s.reported_session_id = id;
    s.first_sequence = s.last_sequence = sequence;
    s.last_seen_unix_ms = 1'700'000'000'000 + static_cast<std::int64_t>(sequence);
    s.phase = phase;
    return s;
}

// Live sessions come newest sequence first, 8, 5 and then 1, and the ended one goes last although
// its sequence, 9, is the highest.
TEST(BuildObservedAgentSessions, OrderEnrichmentAndTheEnabledAgentsOnly) {
    auto with_terminal = observed_session("claude-code", "c1", 5);
    quor::core::TerminalContext terminal;
    // The trailing space is deliberate: the folder is expected back trimmed, and the project name
    // "app" is its last part.
    terminal.current_directory = "/home/u/app ";
    terminal.process_id = 77;
    with_terminal.terminal_context = terminal;
    std::vector<ObservedAgentSession> observed = {observed_session("codex", "old", 1),
                                                  observed_session("codex", "ended", 9, ObservedPhase::ended),
                                                  observed_session("codex", "new", 8), with_terminal};
    AgentSessionSummary listed;
    listed.provider = AgentProvider::Kind::claude_code;
    listed.source = "jsonl";
    // The listing spells the id with a prefix and the hooks report plain "c1"; the two must still
    // be matched, and the entry keeps the hooks' spelling.
    listed.id = "claude:c1";
    listed.title = " Fix the build ";
    listed.working_dir = "/elsewhere";
    listed.phase = AgentSessionPhase::thinking;
    listed.health = AgentSessionHealth::ok;
    listed.client_kind = AgentClientKind(AgentClientKindName::cli);

    auto entries = build_observed_agent_sessions(observed, {listed}, true, true);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].session_id, "new");
    EXPECT_EQ(entries[1].session_id, "c1");
    EXPECT_EQ(entries[2].session_id, "old");
    EXPECT_EQ(entries[3].session_id, "ended") << "ended ones after every live one";
    EXPECT_FALSE(entries[3].active);

    // Merging takes each value from the source that wins for it: source, title and client kind
    // come from the listing, while phase, folder and process id come from the hooks and their
    // terminal.
    const auto& enriched = entries[1];
    EXPECT_EQ(enriched.source, "jsonl");
    EXPECT_EQ(enriched.title, "Fix the build");
    EXPECT_EQ(enriched.phase, "processing") << "what the hooks reported, not the listing's word";
    EXPECT_EQ(enriched.client_kind, "cli");
    EXPECT_EQ(enriched.working_dir, "/home/u/app") << "the terminal's folder first";
    EXPECT_EQ(enriched.project_name, "app");
    EXPECT_EQ(enriched.local_process_id, 77u);
    EXPECT_EQ(enriched.last_active, "1700000000005");

    // Nothing in the listing matches this session, so the fields a listing would fill take
    // fallback values, and the title stays empty instead of being made up.
    const auto& bare = entries[0];
    EXPECT_EQ(bare.source, "hook");
    EXPECT_EQ(bare.phase, "processing");
    EXPECT_EQ(bare.health, "ok");
    EXPECT_EQ(bare.client_kind, "unknown");
    EXPECT_EQ(bare.title, std::nullopt);
    EXPECT_TRUE(bare.active);

    // The last flag switches Claude Code's sessions; without it c1 drops out and three of the four
    // remain.
    EXPECT_EQ(build_observed_agent_sessions(observed, {}, true, false).size(), 3u) << "Claude Code off";
    std::vector<ObservedAgentSession> many;
    // Thirty sessions go in and at most twenty come out, so the result is capped however many the
    // hooks have reported.
    for (std::uint64_t i = 0; i < 30; ++i) many.push_back(observed_session("codex", "s" + std::to_string(i), i));
    EXPECT_EQ(build_observed_agent_sessions(many, {}, true, true).size(), 20u);
}

// A repository's process id reaches the lists: the observed list takes it when the hooks never
// told the session's terminal, the unified list for a listed session nothing runs.
TEST(BuildObservedAgentSessions, TheRepositorysProcessWhenTheTerminalNamesNone) {
    quor::core::SessionSummary stored;
    stored.provider = AgentProvider::Kind::claude_code;
    stored.key.session_id = "c1";
    stored.client_kind = 0;
    stored.local_process_id = 4242;
    // Goes through the real conversion instead of filling the summary by hand, so a process id
    // lost on the way would show up here.
    const AgentSessionSummary listed = agent_session_summary_from(stored);
    EXPECT_EQ(listed.local_process_id, 4242u);

    // The observed session has no terminal, so the stored 4242 is used; in the test above the
    // terminal's own 77 was expected.
    auto entries = build_observed_agent_sessions({observed_session("claude-code", "c1", 1)}, {listed}, true, true);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].local_process_id, 4242u);

    auto unified = merge_unified_agent_sessions({}, {listed}, true, true);
    ASSERT_EQ(unified.size(), 1u);
    EXPECT_EQ(unified[0].local_process_id, 4242u);
}

// Only the Codex cli surface is switched on, so Claude Code's connector stays in place to show
// that it is left alone.
class FacadeRepositoriesTest : public ::testing::Test {
protected:
    FacadeRepositoriesTest() {
        settings_.enable_surfaces({{"codex", "cli"}});
        codex_->sessions = {agent_runtime::testing::listed_session(AgentProvider::Kind::codex, "t1")};
    }
    template <class T>
    T run(asio::awaitable<T> work) {
        return testing_support::run_awaitable_on(runtime_.executor(), std::move(work));
    }

    agent_runtime::testing::AgentSettingsHome settings_;
    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
    std::shared_ptr<ScriptedConnector> claude_ = std::make_shared<ScriptedConnector>(AgentProvider::Kind::claude_code);
    std::shared_ptr<ScriptedConnector> codex_ = std::make_shared<ScriptedConnector>(AgentProvider::Kind::codex);
    // Atomic because a refresh running on the runtime's workers can read the clock while the test
    // moves it.
    std::atomic<std::int64_t> now_seconds_{3600};
    std::shared_ptr<agent_runtime::AgentRuntimeFacade> facade_ = std::make_shared<agent_runtime::AgentRuntimeFacade>(
        runtime_, agent_runtime::AgentRuntimeParts{.settings = settings_.settings, .claude = claude_, .codex = codex_});
    // Only the session sources run on the test's clock; the facade above is given none.
    std::shared_ptr<FacadeAgentSessionRepositories> sources_ = std::make_shared<FacadeAgentSessionRepositories>(
        runtime_, facade_,
        [this] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(now_seconds_.load()); });
};

// The first call fetches at 3600 s. At 14 s of age the copy is fresh and the fetch count stays at
// 1; at exactly 15 s it is stale, which still answers at once but starts a second fetch.
TEST_F(FacadeRepositoriesTest, TheListingIsKeptFifteenSecondsAndRefreshedBehindAStaleCopy) {
    auto first = run(sources_->unified_agent_sessions(false));
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(codex_->listings.size(), 1u);
    EXPECT_TRUE(claude_->listings.empty()) << "a provider that is off is not asked";
    now_seconds_ += 14;
    ASSERT_TRUE(run(sources_->unified_agent_sessions(false)));
    EXPECT_EQ(sources_->snapshot_fetches(), 1u);

    now_seconds_ += 1;
    // Added before the stale call, so the refresh behind it can find two sessions while the caller
    // still gets the old list of one.
    codex_->sessions.push_back(agent_runtime::testing::listed_session(AgentProvider::Kind::codex, "t2"));
    auto stale = run(sources_->unified_agent_sessions(false));
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->size(), 1u) << "the stale copy, at once";
    // The refresh finishes on its own time, so both checks poll. The fetch count alone does not
    // show that the new listing is in place, which is why the size is waited for separately.
    EXPECT_TRUE(testing_support::eventually([&] { return sources_->snapshot_fetches() == 2; }));
    EXPECT_TRUE(testing_support::eventually([&] {
        auto kept = run(sources_->unified_agent_sessions(false));
        return kept && kept->size() == 2u;
    }));

    // A forced call waits for its own fetch instead of taking the kept copy. The fetch fails, yet
    // it is counted as the third, and the caller gets the two sessions from the last good listing.
    now_seconds_ += 1;
    codex_->listing_failure = "app server gone";
    auto forced = run(sources_->unified_agent_sessions(true));
    ASSERT_TRUE(forced) << "a failed fetch keeps the last good listing";
    EXPECT_EQ(forced->size(), 2u);
    EXPECT_EQ(sources_->snapshot_fetches(), 3u);
}

// Runs through the router, so the provided group name, the method name and the JSON answer are
// covered together with the rule about the stores.
TEST_F(FacadeRepositoriesTest, ListObservedAsksNoStoreUntilAHookReported) {
    auto observed = std::make_shared<agent_runtime::ObservedAgentSessions>();
    surfaces::ProcedureRouter router;
    router.provide("agentSessions", agent_session_procedures(runtime_, {.settings = settings_.settings,
                                                                        .repositories = sources_,
                                                                        .active = nullptr,
                                                                        .observed = observed}));
    // With nothing observed the answer is an empty list, and the count of zero shows that it was
    // given without fetching a listing.
    auto empty = surfaces::testing::call_on(runtime_.executor(), router, "agentSessions.listObserved", "{}");
    ASSERT_TRUE(empty.ok) << empty.text;
    EXPECT_EQ(empty.text, "[]");
    EXPECT_EQ(sources_->snapshot_fetches(), 0u);

    // The hooks report "codex:t1" while the store lists "t1"; the answer keeps the reported
    // spelling. The final argument is the time of the report and comes back as the text "5" in
    // lastActive.
    observed->observe("codex", "codex:t1", ObservedPhase::processing, std::nullopt, 5);
    observed->observe("claude", "c9", std::nullopt, std::nullopt, 6);  // Claude Code is off
    auto listed = surfaces::testing::call_on(runtime_.executor(), router, "agentSessions.listObserved", "{}");
    ASSERT_TRUE(listed.ok) << listed.text;
    const auto value = json::parse_tree(listed.text);
    // Two sessions were observed, but the one whose agent is switched off must not appear.
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0].at("sessionId"), "codex:t1");
    EXPECT_EQ(value[0].at("provider"), "codex");
    EXPECT_EQ(value[0].at("active"), true);
    EXPECT_EQ(value[0].at("lastActive"), "5");
}

}  // namespace
}  // namespace orvane::agent_runtime
