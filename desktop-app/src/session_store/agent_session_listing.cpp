/*
 * Joins what the hook daemon tracks with what is stored and with what the agents themselves list.
 * One path copies the daemon's sessions, keeps those of enabled providers, derives every id their
 * records may have and looks these up in the store. The other asks each enabled agent for its own
 * listing, through the cache when one is registered. The cache keeps one slot per provider behind
 * a single mutex and bounds each fetch with a deadline; a failed listing reaches the callers as an
 * empty one.
 */
#include "session_store/agent_session_listing.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/oneshot.hpp"

#include "base/logging.hpp"
#include "base/utf8.hpp"

namespace orvane::session_store {

namespace {

constexpr std::string_view kAgentSessionListingLog = "app_lib::session_store";

// "claude-code" or "codex"; none for the providers whose sessions are not listed.
std::optional<std::string_view> listed_provider_id(const AgentProvider& provider) {
    // These strings are also the names that provider_enabled is asked about and the prefixes of
    // candidate record ids, so changing one changes which records are found.
    switch (provider.kind()) {
        case AgentProvider::Kind::claude_code: return "claude-code";
        case AgentProvider::Kind::codex: return "codex";
        default: return std::nullopt;
    }
}

}  // namespace

std::vector<HookSession> retain_enabled_provider_sessions(std::vector<HookSession> sessions,
                                                          const StateRegistry& registry) {
    auto listing = registry.try_get<AgentSessionListing>();
    std::erase_if(sessions, [&listing](const HookSession& session) {
        // The order of the tests below matters: the id and the listing are dereferenced only once
        // both are known to exist.
        const auto id = listed_provider_id(session.provider);
        // Asked for every session: the switch may change between two of them.
        return !id || !listing || !listing->provider_enabled(*id);
    });
    return sessions;
}

bool summary_matches_sessions(const AgentProvider& provider, std::string_view summary_id,
                              const std::vector<HookSession>& sessions) {
    if (!listed_provider_id(provider)) return false;
    const auto bare = strip_provider_session_prefix(provider, summary_id);
    if (!bare) return false;
    return std::ranges::any_of(sessions, [&](const HookSession& session) {
        // Providers are compared as well as ids, since the same bare id under another provider is
        // another session.
        if (!(session.provider == provider)) return false;
        const auto other = strip_provider_session_prefix(provider, session.key);
        return other && *other == *bare;
    });
}

// A Claude Code session with the bare id "abc" gives its trimmed key, "abc", "claude-code:abc" and
// "claude:abc"; a Codex one gives its key, "abc" and "codex:abc".
std::vector<std::string> candidate_session_record_ids(const std::vector<HookSession>& sessions) {
    std::vector<std::string> ids;
    for (const auto& session : sessions) {
        if (session.status == quor::core::HookSessionStatus::ended) continue;
        const auto provider_id = listed_provider_id(session.provider);
        if (!provider_id) continue;
        const std::string_view key = utf8::trim_white_space(session.key);
        const auto bare = strip_provider_session_prefix(session.provider, key);
        if (!bare) continue;
        // `key` is only a view into the session, so the ids are stored as copies that outlive it.
        ids.emplace_back(key);
        ids.emplace_back(*bare);
        ids.push_back(std::string(*provider_id) + ":" + std::string(*bare));
        if (session.provider.kind() == AgentProvider::Kind::claude_code) {
            ids.push_back("claude:" + std::string(*bare));
        }
    }
    // Sorting has to come first because unique drops only neighbouring repeats, such as a key that
    // equals its own bare id.
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

asio::awaitable<AgentSessionRecords> load_agent_session_records(const StateRegistry& registry) {
    AgentSessionRecords out;
    auto slot = registry.try_get<quor::core::HookDaemonSlot>();
    if (!slot) co_return out;
    std::shared_ptr<quor::core::HookDaemon> daemon;
    // The guard lives only as long as this statement. The copied pointer keeps the daemon alive
    // through the waits below without holding the slot's lock.
    if (auto held = co_await slot->daemon->lock()) daemon = **held;
    if (!daemon) co_return out;
    // An agent killed while none of its requests waited sends nothing more: its session is not
    // listed as running once its process is gone.
    co_await daemon->end_sessions_of_gone_agents();
    std::vector<HookSession> tracked;
    if (auto table = co_await daemon->sessions()->sessions().lock()) {
        tracked.reserve((*table)->size());
        for (const auto& [key, session] : **table) tracked.push_back(session);
    }
    // The table keeps no order of its own; the key gives one that does not change between reads.
    std::ranges::sort(tracked, {}, &HookSession::key);
    // Filtering comes before the ids are built, so sessions of a disabled provider cause no record
    // lookup.
    out.sessions = retain_enabled_provider_sessions(std::move(tracked), registry);
    auto ids = candidate_session_record_ids(out.sessions);
    if (ids.empty()) co_return out;
    auto store = registry.try_get<SessionRecordStore>();
    if (!store) co_return out;
    out.records = co_await store->with_ids(std::move(ids));
    co_return out;
}

asio::awaitable<std::vector<KnownSession>> fetch_agent_session_listing(AgentSessionListing& listing,
                                                                       AgentProvider provider) {
    // Read now because the provider is moved away in the next statement.
    const bool codex = provider.kind() == AgentProvider::Kind::codex;
    auto listed = co_await listing.list(std::move(provider));
    if (listed) co_return std::move(*listed);
    if (codex) {
        ORVANE_LOG_WARN(kAgentSessionListingLog, "[AgentSessions] Codex App Server list failed: {}",
                        listed.error().message());
    }
    co_return std::vector<KnownSession>{};
}

asio::awaitable<std::vector<KnownSession>> enabled_agent_listings(const StateRegistry& registry,
                                                                  const std::vector<HookSession>* among) {
    std::vector<KnownSession> listed;
    auto listing = registry.try_get<AgentSessionListing>();
    if (!listing) co_return listed;
    auto cache = registry.try_get<AgentSessionListingCache>();
    // The order of this list is the order of the result: Codex sessions come before those of
    // Claude Code.
    for (const auto kind : {AgentProvider::Kind::codex, AgentProvider::Kind::claude_code}) {
        const AgentProvider provider(kind);
        if (among && std::ranges::none_of(*among, [&](const HookSession& s) { return s.provider == provider; }))
            continue;
        // Both kinds in the loop have a listed id, so the dereference is valid; a kind added to
        // the loop needs one in listed_provider_id too.
        if (!listing->provider_enabled(*listed_provider_id(provider))) continue;
        // Two statements: GCC 12 destroys a co_await's result twice inside a conditional expression.
        std::vector<KnownSession> sessions;
        if (cache)
            sessions = co_await cache->listed(*listing, provider);
        else
            sessions = co_await fetch_agent_session_listing(*listing, provider);
        for (auto& session : sessions) listed.push_back(std::move(session));
    }
    co_return listed;
}

// An empty clock is replaced by the steady clock, so `clock_` can be called without a check. A
// caller can pass its own to control the age of listings.
AgentSessionListingCache::AgentSessionListingCache(Clock clock, std::chrono::milliseconds fetch_deadline)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      fetch_deadline_(fetch_deadline) {}

namespace {

using namespace asio::experimental::awaitable_operators;

// The listing's answer, or a timeout after `deadline`. The fetch runs as a task of its own, so a
// listing that ignores cancellation cannot hold the caller either; its late answer is dropped.
asio::awaitable<Result<std::vector<KnownSession>>> list_within(AgentSessionListing& listing, AgentProvider provider,
                                                               std::chrono::milliseconds deadline) {
    auto executor = co_await asio::this_coro::executor;
    auto [tx, rx] = async::make_oneshot<Result<std::vector<KnownSession>>>();
    // The task gets its values as parameters, not captures: parameters are kept in the coroutine's
    // frame, while the lambda object is gone once this statement ends.
    asio::co_spawn(
        executor,
        [](AgentSessionListing& from, AgentProvider which,
           async::OneshotSender<Result<std::vector<KnownSession>>> answer) -> asio::awaitable<void> {
            auto listed = co_await from.list(std::move(which));
            (void)std::move(answer).send(std::move(listed));
        }(listing, std::move(provider), std::move(tx)),
        asio::detached);
    asio::steady_timer timer(executor, deadline);
    // Whichever finishes first wins and the other wait is cancelled. Index 0 is the fetch's
    // answer, index 1 the timer.
    auto first = co_await (rx.recv() || timer.async_wait(asio::use_awaitable));
    if (first.index() == 0) {
        auto& received = std::get<0>(first);
        // Receiving can also fail, when the fetch ended and dropped its sender without sending;
        // that is reported as a failure of its own, not as a timeout.
        if (received) co_return std::move(*received);
        co_return fail("the listing ended without an answer");
    }
    co_return fail("timed out after " + std::to_string(deadline.count()) + " ms");
}

}  // namespace

asio::awaitable<std::vector<KnownSession>> AgentSessionListingCache::fetch_within_deadline(AgentSessionListing& listing,
                                                                                           AgentProvider provider) {
    const bool codex = provider.kind() == AgentProvider::Kind::codex;
    auto listed = co_await list_within(listing, std::move(provider), fetch_deadline_);
    if (listed) co_return std::move(*listed);
    if (codex) {
        ORVANE_LOG_WARN(kAgentSessionListingLog, "[AgentSessions] Codex App Server list failed: {}",
                        listed.error().message());
    }
    co_return std::vector<KnownSession>{};
}

// A null pointer means the provider is not cached at all; a pointer to an empty optional means it
// is cached but has not been fetched yet.
std::optional<AgentSessionListingCache::Slot>* AgentSessionListingCache::slot_for(const AgentProvider& provider) {
    switch (provider.kind()) {
        case AgentProvider::Kind::codex: return &codex_;
        case AgentProvider::Kind::claude_code: return &claude_code_;
        default: return nullptr;
    }
}

asio::awaitable<std::vector<KnownSession>> AgentSessionListingCache::listed(AgentSessionListing& listing,
                                                                            AgentProvider provider) {
    auto* slot = slot_for(provider);
    // Providers without a slot leave before the lock, so they neither wait for a cached fetch nor
    // delay one.
    if (!slot) co_return co_await fetch_within_deadline(listing, std::move(provider));
    // Held across the fetch: whoever comes meanwhile waits and then finds the fresh listing.
    auto guard = co_await mutex_.lock();
    if (!guard) co_return std::vector<KnownSession>{};
    if (*slot) {
        // The cast cuts off fractions: a listing 4.9 seconds old counts as 4 and is served, one of
        // 5.0 seconds is fetched again.
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_() - (*slot)->taken);
        if (age.count() <= 4) co_return (*slot)->sessions;
    }
    // The clock is read again after the fetch, so the age counts from the answer's arrival; a slow
    // fetch does not use up the listing's lifetime.
    auto sessions = co_await fetch_within_deadline(listing, std::move(provider));
    *slot = Slot{sessions, clock_()};
    co_return sessions;
}

}  // namespace orvane::session_store
