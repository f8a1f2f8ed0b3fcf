/*
 * Checks which tracked hook sessions count as agent sessions, which records and summaries belong
 * to them, and how the cache spares repeated listings. The filters and the id matching run on
 * literal lists, while the fixture's cases load through a registry holding a database, a record
 * store, a listing and, when the case starts one, a daemon. The cache cases replace the clock, so
 * a listing ages only when the test says so, and count the fetches that reach the listing.
 */
#include "session_store/agent_session_listing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "../database/test_runtime.hpp"
#include "tracked_sessions_fixture.hpp"
#include "../settings_store/log_capture.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/channel.hpp"
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace orvane::session_store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::fakes::TempDir;
using quor::core::HookSessionStatus;
using testing_support::DbFixtureRuntime;

constexpr auto kClaude = AgentProvider::Kind::claude_code;
constexpr auto kCodex = AgentProvider::Kind::codex;

// The default status is a live one because an ended session yields no candidate record ids; cases
// about ended sessions pass the status themselves.
HookSession session(AgentProvider provider, std::string key, HookSessionStatus status = HookSessionStatus::processing) {
    HookSession s;
    s.key = std::move(key);
    s.provider = std::move(provider);
    s.status = status;
    return s;
}

// Keeps the order of the input, so comparing the result also checks the order of the sessions.
std::vector<std::string> keys(const std::vector<HookSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.key);
    return out;
}

using testing_support::FakeListing;

TEST(AgentSessionListing, RetainsEnabledClaudeCodeAndCodexSessionsInOrder) {
    StateRegistry registry;
    const std::vector<HookSession> sessions{session(kCodex, "c1"), session(AgentProvider::Kind::open_code, "o1"),
                                            session(kClaude, "a1"), session(kCodex, "c2", HookSessionStatus::ended),
                                            session(AgentProvider::custom("mine"), "m1")};
    // Without a listing in the registry no provider counts as enabled, so even Claude Code and
    // Codex sessions are dropped.
    EXPECT_TRUE(retain_enabled_provider_sessions(sessions, registry).empty()) << "nothing says an integration is on";
    auto listing = std::make_shared<FakeListing>();
    registry.manage<AgentSessionListing>(listing);
    // The ended session c2 stays: this step filters by provider only, and the status matters
    // later, when record ids are derived.
    EXPECT_EQ(keys(retain_enabled_provider_sessions(sessions, registry)), (std::vector<std::string>{"c1", "a1", "c2"}));
    // The registry shares this object, so the change takes effect on the next call. It drops both
    // Codex sessions at once.
    listing->enabled["codex"] = false;
    EXPECT_EQ(keys(retain_enabled_provider_sessions(sessions, registry)), (std::vector<std::string>{"a1"}));
}

TEST(AgentSessionListing, CandidateRecordIdsOfEachSession) {
    struct Case {
        const char* name;
        HookSession session;
        std::vector<std::string> ids;
    };
    // The key is trimmed, its own provider's prefix is removed, and every spelling a record may be
    // stored under is built from the rest. "  claude-code:abc " becomes "abc" and gives three ids
    // for Claude; Codex has one prefix and gives two. Another provider's prefix, an empty rest or
    // an ended session gives none.
    const std::vector<Case> cases{
        {"claude with its prefix, blanks around",
         session(kClaude, "  claude-code:abc "),
         {"abc", "claude-code:abc", "claude:abc"}},
        {"claude under the short prefix", session(kClaude, "claude:abc"), {"abc", "claude-code:abc", "claude:abc"}},
        {"bare claude id", session(kClaude, "abc"), {"abc", "claude-code:abc", "claude:abc"}},
        {"codex", session(kCodex, "codex:xyz"), {"codex:xyz", "xyz"}},
        {"codex key of another provider", session(kCodex, "claude:xyz"), {}},
        {"claude key of codex", session(kClaude, "codex:abc"), {}},
        {"prefix alone", session(kClaude, "claude-code:"), {}},
        {"blank key", session(kCodex, "   "), {}},
        {"ended", session(kCodex, "xyz", HookSessionStatus::ended), {}},
        {"other provider", session(AgentProvider::Kind::open_code, "o1"), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(candidate_session_record_ids({c.session}), c.ids) << c.name;
    }
    // Both keys reduce to "xyz" and so produce the same two ids, which must appear once in the
    // merged list.
    EXPECT_EQ(candidate_session_record_ids({session(kCodex, "xyz"), session(kCodex, "codex:xyz")}),
              (std::vector<std::string>{"codex:xyz", "xyz"}))
        << "sorted, each once";
}

TEST(AgentSessionListing, CollectsTheSummariesOfTrackedSessions) {
    const std::vector<HookSession> sessions{session(kClaude, "claude-code:abc"), session(kCodex, "xyz"),
                                            session(AgentProvider::Kind::open_code, "o1")};
    const std::vector<KnownSession> summaries{
        {"abc", kClaude},                        // bare id of a prefixed session
        {"claude:abc", kClaude},                 // the short prefix
        {"abc", kCodex},                         // the id of another provider's session
        {"codex:xyz", kCodex},                   // prefixed summary of a bare session
        {"codex:", kCodex},                      // prefix alone
        {"o1", AgentProvider::Kind::open_code},  // providers without listings never match
        {"zzz", kClaude},                        // not tracked
        {"claude:xyz", kCodex},                  // another provider's prefix
    };
    // Prefixes are ignored on both sides, but the provider must agree: "abc" is kept for Claude
    // and dropped for Codex, because the tracked "claude-code:abc" is a Claude session. Kept
    // summaries retain their own ids and their input order.
    const auto kept = collect_agent_session_records(summaries, sessions);
    std::vector<std::string> ids;
    for (const auto& k : kept) ids.push_back(k.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"abc", "claude:abc", "codex:xyz"}));
}

// The creation time is the same for each record, so an expected order can come only from
// `last_active`, which holds seconds as text.
SessionRecord record(std::string id, AgentProvider provider, std::string last_active) {
    SessionRecord r;
    r.id = std::move(id);
    r.provider = std::move(provider);
    r.created_at = "1700000000";
    r.last_active = std::move(last_active);
    return r;
}

// Sets up everything a load needs except the daemon, which each case starts, or leaves out,
// itself.
class LoadAgentSessionRecordsTest : public ::testing::Test {
protected:
    LoadAgentSessionRecordsTest() {
        testing_support::manage_app_db(registry, dir.path());
        create_session_record_store(registry, rt.runtime);
        registry.manage<AgentSessionListing>(listing);
    }
    // The load reads the daemon's table only.
    void start_daemon(std::vector<HookSession> sessions) {
        testing_support::start_daemon_tracking(registry, rt.runtime.executor(), std::move(sessions));
    }
    // Waits for each write before the next, so the records are in the database when the case
    // starts its load.
    void store(std::vector<SessionRecord> records) {
        auto store = registry.get<SessionRecordStore>();
        for (auto& r : records) rt.wait(store->upsert(std::move(r)));
    }
    // Tells whether any database work was done. This relies on the fixture's constructor
    // registering the database and the store without creating the file.
    bool database_exists() const {
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            if (entry.path().filename() == "dorvik.db") return true;
        }
        return false;
    }

    // Members are destroyed in reverse order, so the registry with its stores goes before the
    // runtime they work on, and the folder with the database file goes last. Keep this order when
    // adding members.
    TempDir dir;
    DbFixtureRuntime rt;
    StateRegistry registry;
    std::shared_ptr<FakeListing> listing = std::make_shared<FakeListing>();
};

TEST_F(LoadAgentSessionRecordsTest, TrackedSessionsOfEnabledAgentsWithTheirRecordsNewestFirst) {
    // "gone" and "other" are the two newest records, so a missing filter would put them at the
    // front. The first belongs to an ended session, the second is a Claude record whose id is
    // tracked only for another provider.
    store({record("abc", kClaude, "1700000100"), record("codex:xyz", kCodex, "1700000300"),
           record("claude:abc", kClaude, "1700000200"), record("gone", kCodex, "1700000400"),
           record("other", kClaude, "1700000500")});
    start_daemon({session(kClaude, "claude-code:abc"), session(kCodex, "xyz"),
                  session(kCodex, "gone", HookSessionStatus::ended), session(AgentProvider::Kind::open_code, "other")});
    auto loaded = rt.wait(load_agent_session_records(registry));
    // The ended session is still listed although its record is not loaded. The keys come out
    // sorted, not in the order the daemon was given them.
    EXPECT_EQ(keys(loaded.sessions), (std::vector<std::string>{"claude-code:abc", "gone", "xyz"}));
    std::vector<std::string> ids;
    for (const auto& r : loaded.records) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"codex:xyz", "claude:abc", "abc"}));
}

TEST_F(LoadAgentSessionRecordsTest, NothingWithoutARunningDaemon) {
    // A matching record exists, so the empty answers below come from the absent daemon and not
    // from an empty table.
    store({record("abc", kClaude, "1700000100")});
    auto without_slot = rt.wait(load_agent_session_records(registry));
    EXPECT_TRUE(without_slot.sessions.empty());
    EXPECT_TRUE(without_slot.records.empty());
    // The second form of absence: the slot is registered but holds no daemon.
    registry.manage_new<quor::core::HookDaemonSlot>();
    auto empty_slot = rt.wait(load_agent_session_records(registry));
    EXPECT_TRUE(empty_slot.sessions.empty());
    EXPECT_TRUE(empty_slot.records.empty());
}

TEST_F(LoadAgentSessionRecordsTest, DisabledAgentsCostNoDatabaseWork) {
    listing->enabled = {{"claude-code", false}, {"codex", false}};
    start_daemon({session(kClaude, "abc"), session(kCodex, "xyz")});
    auto loaded = rt.wait(load_agent_session_records(registry));
    EXPECT_TRUE(loaded.sessions.empty());
    EXPECT_TRUE(loaded.records.empty());
    // With no enabled session left, the load must return before it opens the database.
    EXPECT_FALSE(database_exists());
}

TEST(AgentSessionListingCache, ServesAListingUpToFourWholeSecondsOld) {
    DbFixtureRuntime rt;
    // The cache reads the time through the callback, so moving this shared value ages its listings
    // without any sleeping.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    AgentSessionListingCache cache([now] { return *now; });
    FakeListing listing;
    listing.answers[kCodex] = std::vector<KnownSession>{{"x1", kCodex}};
    listing.answers[kClaude] = std::vector<KnownSession>{{"a1", kClaude}};
    // Returns the first id, or an empty string when the listing is empty.
    auto ask = [&](AgentProvider::Kind kind) {
        auto listed = rt.wait(cache.listed(listing, kind));
        return listed.empty() ? std::string() : listed.front().id;
    };
    EXPECT_EQ(ask(kCodex), "x1");
    EXPECT_EQ(listing.lists, 1);
    // The source changes while the cached listing is still fresh, so getting "x1" again proves
    // that the cache answered.
    listing.answers[kCodex] = std::vector<KnownSession>{{"x2", kCodex}};
    *now += 4900ms;
    EXPECT_EQ(ask(kCodex), "x1") << "4.9 s is 4 whole seconds";
    EXPECT_EQ(listing.lists, 1);
    EXPECT_EQ(ask(kClaude), "a1") << "each provider has its own slot";
    EXPECT_EQ(listing.lists, 2);
    *now += 100ms;
    // The age is now 4900 + 100 = 5000 ms, five whole seconds and one past the limit, so the
    // listing is fetched again and "x2" appears.
    EXPECT_EQ(ask(kCodex), "x2");
    EXPECT_EQ(listing.lists, 3);
}

TEST(AgentSessionListingCache, AFailedListingIsEmptyAndKeptLikeAnother) {
    testing_support::LogCapture log;
    DbFixtureRuntime rt;
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    AgentSessionListingCache cache([now] { return *now; });
    FakeListing listing;
    listing.answers[kCodex] = fail("app server gone");
    listing.answers[kClaude] = fail("no sessions folder");
    // The clock does not move between the rounds, so the second one must be served from the kept
    // failures.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(rt.wait(cache.listed(listing, kCodex)).empty());
        EXPECT_TRUE(rt.wait(cache.listed(listing, kClaude)).empty());
    }
    EXPECT_EQ(listing.lists, 2) << "one fetch per provider";
    std::vector<std::string> warnings;
    for (const auto& m : log.messages()) {
        if (m.find("[AgentSessions]") != std::string::npos) warnings.push_back(m);
    }
    // Only the Codex failure is logged under this tag, and once, since the second round fetched
    // nothing. The Claude Code failure just gives an empty listing.
    EXPECT_EQ(warnings, (std::vector<std::string>{"[AgentSessions] Codex App Server list failed: app server gone"}));
}

// Many readers at once while the listing is stale: they wait for the one fetch under way.
TEST(AgentSessionListingCache, ABurstOfReadersCostsOneFetch) {
    DbFixtureRuntime rt;
    // The clock stands still: however slow the machine, the listing stays fresh.
    AgentSessionListingCache cache([] { return std::chrono::steady_clock::time_point{}; });
    FakeListing listing;
    listing.answers[kCodex] = std::vector<KnownSession>{{"x1", kCodex}};
    std::vector<std::future<std::vector<KnownSession>>> readers;
    // Each reader is spawned without waiting for the one before, so the later ones can arrive
    // while the first fetch is still under way.
    for (int i = 0; i < 16; ++i) {
        readers.push_back(asio::co_spawn(rt.runtime.executor(), cache.listed(listing, kCodex), asio::use_future));
    }
    // Taking every future also ensures that no reader still uses the cache or the listing when
    // these locals are destroyed.
    for (auto& r : readers) EXPECT_EQ(r.get().size(), 1u);
    EXPECT_EQ(listing.lists, 1);
}

// An agent that never answers (and ignores cancellation) holds no reader past the deadline: the
// listing is empty, counts as a failed fetch, and the next reader is not made to wait again.
class SilentListing final : public AgentSessionListing {
public:
    // Atomic because the coroutine counts on the runtime's executor while the test reads from its
    // own thread.
    std::atomic<int> lists{0};
    bool provider_enabled(std::string_view) override { return true; }
    asio::awaitable<Result<std::vector<KnownSession>>> list(AgentProvider) override {
        ++lists;
        asio::steady_timer hour(co_await asio::this_coro::executor);
        // The timer's error goes into `ignored` instead of being thrown, so an aborted wait merely
        // leads to the next round, and no round returns a result.
        for (;;) {
            hour.expires_after(std::chrono::hours(1));
            boost::system::error_code ignored;
            co_await hour.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
    }
};

TEST(AgentSessionListingCache, AListingThatNeverAnswersGivesTheEmptyListingAtTheDeadline) {
    testing_support::LogCapture log;
    DbFixtureRuntime rt;
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    // The 50 ms deadline does not depend on the injected clock: `now` never moves here, yet the
    // first read must end. The clock governs only how long a listing stays fresh.
    AgentSessionListingCache cache([now] { return *now; }, 50ms);
    auto listing = std::make_shared<SilentListing>();
    EXPECT_TRUE(rt.wait(cache.listed(*listing, kCodex)).empty());
    EXPECT_TRUE(rt.wait(cache.listed(*listing, kCodex)).empty()) << "kept like a failed fetch";
    // A single fetch for two reads: the timed-out listing was kept, so the second reader did not
    // start another wait.
    EXPECT_EQ(listing->lists.load(), 1);
    bool warned = false;
    // Only the start of the message is compared, which leaves the wording after "timed out" free.
    for (const auto& m : log.messages())
        warned |= m.starts_with("[AgentSessions] Codex App Server list failed: timed out");
    EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace orvane::session_store
