/*
 * Answers the calls by which the pages list agent sessions and read a conversation. Two sides feed
 * the lists: the running sessions and the listings read from the agents' own stores. The unified
 * list joins them by provider and bare session id, lays the observed phases over the result and
 * writes it as text, which is kept for the next poll. The procedures share one neighbours object,
 * kept alive by the handlers that capture it, while the runtime is held by reference and must
 * outlive them. Failures travel as plain text and become error codes by matching that text, so a
 * changed message can change the code a page gets.
 */
#include "agent_runtime/agent_sessions_domain.hpp"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "agent_integration/integration_config_watch.hpp"
#include "agent_integration/integration_settings.hpp"
#include "agent_runtime/agent_session_identity.hpp"
#include "agent_runtime/agent_session_sources.hpp"
#include "base/error.hpp"
#include "delivery/helpers.hpp"
#include "surfaces/procedure_forms.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "session_store/agent_session_listing.hpp"
#include "surfaces/declared_types.hpp"

namespace orvane::agent_runtime {

using surfaces::input_decoded_as;
using surfaces::internal_failure;
using surfaces::read_checked_input;

BOOST_DESCRIBE_STRUCT(ListRecentAgentSessionsInput, (), (limit))
inline json::RecordSpec json_spec(const ListRecentAgentSessionsInput*) {
    // The limit may be left out; list_recent then takes 5.
    return json::RecordSpec("ListRecentAgentSessionsInput").camel_case().field("limit", {.defaulted = true});
}
BOOST_DESCRIBE_STRUCT(ListUnifiedAgentSessionsInput, (), (force_refresh))
inline json::RecordSpec json_spec(const ListUnifiedAgentSessionsInput*) {
    // Two procedures, listUnified and listObserved, read this same input, so a change of its
    // fields reaches both.
    return json::RecordSpec("ListUnifiedAgentSessionsInput").camel_case().field("force_refresh", {.defaulted = true});
}
BOOST_DESCRIBE_STRUCT(GetAgentSessionConversationInput, (), (provider, session_id, limit))
inline json::RecordSpec json_spec(const GetAgentSessionConversationInput*) {
    return json::RecordSpec("GetAgentSessionConversationInput").camel_case();
}
BOOST_DESCRIBE_STRUCT(SendAgentSessionReplyRequest, (), (provider, session_id, text))
inline json::RecordSpec json_spec(const SendAgentSessionReplyRequest*) {
    return json::RecordSpec("SendAgentSessionReplyRequest").camel_case();
}

namespace {

using surfaces::LocalApiContext;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;

constexpr std::string_view kAgentSessionsLog = "app_lib::agent_sessions";
// Applied after sorting, when running sessions stand first, so what falls off the end is the least
// current.
constexpr std::size_t kUnifiedLimit = 20;
// Applied after sorting by last activity. The tracked source feeds the unified list as well, so
// through it no more than 8 running sessions reach that list.
constexpr std::size_t kActiveDetailsLimit = 8;

// Changes A to Z alone and knows no locale, so the bytes of multi-byte UTF-8 characters pass
// through as they are. 'C' (67) becomes 67 - 65 + 97 = 99, 'c'.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Both start as off, so a provider that the settings do not mention counts as disabled. The
// comparison is part of the test for reusing a kept unified answer.
struct EnabledAgents {
    bool codex = false;
    bool claude_code = false;
    friend bool operator==(const EnabledAgents&, const EnabledAgents&) = default;
};

// Providers with other names are passed over. If one provider is entered twice, the later entry
// decides.
EnabledAgents enabled_in(const agent_integration::AgentProviderIntegrationConfig& config) {
    EnabledAgents enabled;
    for (const auto& entry : config.providers) {
        if (entry.provider == "codex") enabled.codex = entry.enabled;
        if (entry.provider == "claude-code") enabled.claude_code = entry.enabled;
    }
    return enabled;
}

// The switches as the settings file holds them now: from the watch while the file is unchanged,
// else read on the blocking pool.
asio::awaitable<EnabledAgents> enabled_agents(Runtime& runtime, const AgentSessionNeighbours& n) {
    // The watch must be set by now; both factories below create one when the caller gave none.
    if (auto kept = n.switches->current()) co_return enabled_in(*kept);
    // The job takes its own share of the watch, so the watch stays alive on the blocking pool
    // whatever becomes of the neighbours.
    auto work = [switches = n.switches] { return enabled_in(*switches->load()); };
    co_return co_await runtime.spawn_blocking(std::move(work));
}

// Sessions of other provider kinds are left out of the recent and running lists by this test.
bool is_page_provider(const AgentProvider& provider) {
    return provider.kind() == AgentProvider::Kind::codex || provider.kind() == AgentProvider::Kind::claude_code;
}

// An absent limit takes the fallback, and a given one is brought into 1 to most: with fallback 5
// and most 20, none gives 5, 0 gives 1 and 500 gives 20.
std::uint32_t bounded(std::optional<std::uint32_t> limit, std::uint32_t fallback, std::uint32_t most) {
    return std::clamp<std::uint32_t>(limit.value_or(fallback), 1, most);
}

// Asks the enabled agents one after the other and puts their sessions together. One agent's
// failure is logged and the other's sessions are still answered; it is an error only when every
// agent asked has failed. With both switched off the answer is an empty list, not an error.
asio::awaitable<Result<std::vector<RecentAgentSession>>> list_recent(Runtime& runtime, AgentSessionNeighbours& n,
                                                                     ListRecentAgentSessionsInput input) {
    const EnabledAgents enabled = co_await enabled_agents(runtime, n);
    std::vector<AgentSessionSummary> combined;
    std::vector<std::string> failures;
    bool queried = false, answered = false;
    // The order is fixed because it shows: the sort below is stable, so sessions with equal times
    // keep Codex first, and the failure texts are joined in this order too.
    const std::pair<AgentProvider, bool> order[] = {{AgentProvider::Kind::codex, enabled.codex},
                                                    {AgentProvider::Kind::claude_code, enabled.claude_code}};
    for (const auto& [provider, on] : order) {
        if (!on) continue;
        queried = true;
        auto listed = co_await n.repositories->list_recent_sessions(provider);
        const std::string id(page_provider_text(provider));
        if (!listed) {
            ORVANE_LOG_WARN(kAgentSessionsLog, "[AgentSessions] {} recent-session query failed: {}", id,
                            listed.error().message());
            // recent_sessions_api_error takes the joined text apart again, so the "; " between
            // failures and the ending of each failure text must stay as that function expects
            // them.
            failures.push_back(id + ": " + listed.error().message());
            continue;
        }
        answered = true;
        for (auto& summary : *listed) combined.push_back(std::move(summary));
    }
    // An agent that answered with no sessions counts as answered, so an empty store does not turn
    // the other agent's failure into an error.
    if (queried && !answered) {
        std::string joined;
        for (const auto& text : failures) joined += (joined.empty() ? "" : "; ") + text;
        co_return fail("Agent session repositories are unavailable: " + joined);
    }
    // Done before the cut, so that a session the pages cannot show does not use up a place within
    // the limit.
    std::erase_if(combined, [](const AgentSessionSummary& s) { return !is_page_provider(s.provider); });
    // Sessions with a time come before those without, then newest first. Presence is compared on
    // its own because value_or(0) alone would make a missing time equal to a real time of 0.
    std::stable_sort(combined.begin(), combined.end(), [](const AgentSessionSummary& a, const AgentSessionSummary& b) {
        if (a.updated_at_unix_seconds.has_value() != b.updated_at_unix_seconds.has_value())
            return a.updated_at_unix_seconds.has_value();
        return a.updated_at_unix_seconds.value_or(0) > b.updated_at_unix_seconds.value_or(0);
    });
    // Converting after the cut means that sessions beyond the limit are never turned into page
    // records. Three sessions and no limit given: min(3, 5) keeps 3.
    const std::size_t keep = std::min<std::size_t>(combined.size(), bounded(input.limit, 5, 20));
    std::vector<RecentAgentSession> recent;
    recent.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) recent.push_back(recent_agent_session_from_summary(std::move(combined[i])));
    co_return recent;
}

// The shared listing, or none (logged) when the repositories failed.
asio::awaitable<SharedAgentSessionSnapshot> shared_snapshot_or_none(AgentSessionNeighbours& n, bool force,
                                                                    std::string_view warning) {
    // A null result means the listing failed, which callers tell apart from a listing that is
    // there but empty: the unified answer is not kept after a failure.
    auto snapshot = co_await n.repositories->shared_unified_agent_sessions(force);
    if (snapshot) co_return std::move(*snapshot);
    ORVANE_LOG_WARN(kAgentSessionsLog, "[AgentSessions] {}{}", warning, snapshot.error().message());
    co_return nullptr;
}

// Each observed session's key and phase, in key order: what the unified answer takes of them.
using ObservedPhases = std::vector<std::tuple<std::string, std::string, ObservedPhase>>;

// The observed store is optional; without one there are simply no observed sessions.
std::vector<agent_runtime::ObservedAgentSession> observed_now(const AgentSessionNeighbours& n) {
    return n.observed ? n.observed->snapshot() : std::vector<agent_runtime::ObservedAgentSession>{};
}

// Keeps the order of the snapshot. The cache compares the lists element by element, so the same
// phases in another order would count as a change.
ObservedPhases phases_of(const std::vector<agent_runtime::ObservedAgentSession>& observed) {
    ObservedPhases phases;
    phases.reserve(observed.size());
    for (const auto& session : observed) phases.emplace_back(session.provider, session.session_id, session.phase);
    return phases;
}

// The last unified answer and what it was built from. The pages poll the list while neither the
// listing (kept 15 s), the running sessions nor the switches change, so the same text is answered
// again instead of copying, merging, sorting and writing it each time.
class UnifiedAnswerCache {
public:
    // The listing is compared by pointer, not by content: a refreshed listing with the same
    // sessions is a miss. The cache holds its own share of the kept listing, so that address
    // cannot be reused by a new one in the meantime. A null listing never hits, which also covers
    // a cache that has kept nothing yet.
    std::optional<std::string> find(const SharedAgentSessionSnapshot& snapshot,
                                    const std::vector<ActiveAgentSession>& active, const ObservedPhases& phases,
                                    EnabledAgents enabled) const {
        std::lock_guard lock(mutex_);
        if (!snapshot || snapshot != snapshot_ || enabled != enabled_ || active != active_ || phases != phases_)
            return std::nullopt;
        return text_;
    }
    // There is one slot, and the text is replaced together with all its inputs under one lock, so
    // a concurrent find cannot pair a text with the inputs of another call.
    void keep(SharedAgentSessionSnapshot snapshot, std::vector<ActiveAgentSession> active, ObservedPhases phases,
              EnabledAgents enabled, std::string text) {
        std::lock_guard lock(mutex_);
        snapshot_ = std::move(snapshot);
        active_ = std::move(active);
        phases_ = std::move(phases);
        enabled_ = enabled;
        text_ = std::move(text);
    }

private:
    // Held to compare, copy or replace, never across a co_await.
    mutable std::mutex mutex_;
    SharedAgentSessionSnapshot snapshot_;
    std::vector<ActiveAgentSession> active_;
    ObservedPhases phases_;
    EnabledAgents enabled_;
    std::string text_;
};

// Collects the four inputs, answers the kept text if none of them changed, and otherwise merges,
// lays the phases over, writes and keeps the result. The inputs are gathered before the cache is
// asked, so a hit saves the merging and writing but not the reading.
asio::awaitable<std::string> unified_answer(Runtime& runtime, AgentSessionNeighbours& n, UnifiedAnswerCache& cache,
                                            bool force_refresh) {
    // The unified view joins the repositories' own listing below, so the agents are not listed twice.
    auto active = co_await n.active->active_sessions(ProviderListings::skipped);
    auto snapshot = co_await shared_snapshot_or_none(n, force_refresh, "Unified Provider snapshot unavailable: ");
    const EnabledAgents enabled = co_await enabled_agents(runtime, n);
    // Read after the last co_await so the phases are fresh, and read once: the cache key and the
    // merged entries must come from the same copy, or a kept text could disagree with its key.
    const auto observed = observed_now(n);
    ObservedPhases phases = phases_of(observed);
    if (auto kept = cache.find(snapshot, active, phases, enabled)) co_return std::move(*kept);
    // The shared listing is const and may be in use elsewhere, while the merge moves out of its
    // records, so it works on a copy. If the listing failed, the running sessions are still
    // answered on their own.
    auto records = snapshot ? *snapshot : std::vector<AgentSessionSummary>{};
    auto entries = merge_unified_agent_sessions(active, std::move(records), enabled.codex, enabled.claude_code);
    take_observed_phases(entries, observed);
    std::string text = write_unified_agent_sessions(entries);
    // An answer built without a listing is not kept, so the next poll builds it anew. The running
    // sessions could not be moved into the merge above because they are needed here as part of the
    // key.
    if (snapshot) cache.keep(std::move(snapshot), std::move(active), std::move(phases), enabled, text);
    co_return text;
}

// A failed listing becomes an empty one, so the observed sessions are still listed, just without
// what the stores would add.
asio::awaitable<std::vector<AgentSessionSummary>> snapshot_or_empty(AgentSessionNeighbours& n, bool force,
                                                                    std::string_view warning) {
    auto snapshot = co_await n.repositories->unified_agent_sessions(force);
    if (snapshot) co_return std::move(*snapshot);
    ORVANE_LOG_WARN(kAgentSessionsLog, "[AgentSessions] {}{}", warning, snapshot.error().message());
    co_return std::vector<AgentSessionSummary>{};
}

// The provider as getConversation reads it: case, white space, '-' and '_' aside.
Result<AgentProvider> conversation_provider(std::string_view text) {
    // " Claude-Code " is lowered and squeezed to "claudecode" and so names Claude Code, as plain
    // "claude" does.
    std::string squeezed;
    for (const char c : ascii_lower(text))
        if (c != '-' && c != '_' && !utf8::is_blank(std::string_view(&c, 1))) squeezed.push_back(c);
    if (squeezed == "codex") return AgentProvider(AgentProvider::Kind::codex);
    if (squeezed == "claude" || squeezed == "claudecode") return AgentProvider(AgentProvider::Kind::claude_code);
    // The message keeps the caller's own spelling, and its first words are what
    // agent_sessions_api_error recognises as a bad request.
    return fail("Unsupported agent provider: " + utf8::trimmed(text));
}

// Checks the provider, then the id, then the Codex switch, and goes to the repository only when
// all have passed. The first failure is the one reported.
asio::awaitable<Result<AgentSessionConversation>> get_conversation(Runtime& runtime, AgentSessionNeighbours& n,
                                                                   GetAgentSessionConversationInput input) {
    ORVANE_CO_TRY(auto provider, conversation_provider(input.provider));
    const std::string provider_id(page_provider_text(provider));
    // Only a blank id is refused, and only the agent's own prefix comes off: an id spelled with
    // the other agent's prefix is looked up as it stands.
    if (utf8::is_blank(input.session_id)) co_return fail("Agent session id is required");
    // The repository is asked for the bare id, and the answer carries that same bare id whatever
    // prefix the caller wrote.
    std::string bare_id = provider_local_session_key(provider_id, input.session_id);
    // The switch is consulted for Codex alone; a Claude Code conversation is read without asking
    // the settings.
    if (provider.kind() == AgentProvider::Kind::codex) {
        const EnabledAgents enabled = co_await enabled_agents(runtime, n);
        if (!enabled.codex) co_return fail("Codex provider is disabled");
    }
    ORVANE_CO_TRY(auto record, co_await n.repositories->read_conversation(provider, bare_id));
    // Without a limit 40 is used, and a larger wish is held to 100.
    co_return build_agent_session_conversation(provider_id, bare_id, bounded(input.limit, 40, 100), std::move(record));
}

// The values are given by position and must follow the member order of UnifiedAgentSession; two
// neighbouring strings swapped would still compile. The closing values describe a session that is
// not running, and the merge overwrites them when it finds a running match.
UnifiedAgentSession unified_from_recent(RecentAgentSession r) {
    return UnifiedAgentSession{std::move(r.provider),
                               std::move(r.source),
                               std::move(r.session_id),
                               std::move(r.title),
                               std::move(r.project_name),
                               std::move(r.working_dir),
                               r.updated_at_unix_seconds,
                               std::move(r.phase),
                               std::move(r.health),
                               std::move(r.preview),
                               std::move(r.model),
                               std::move(r.client_kind),
                               false,
                               std::string(),
                               std::nullopt};
}

// A running session that no repository listed: what the hooks tell of it, live and sound.
UnifiedAgentSession unified_from_active(const ActiveAgentSession& a) {
    // No update time is set, so these entries sort after running ones whose store gave a time. The
    // phase set here is a starting value that take_observed_phases may replace.
    UnifiedAgentSession u;
    u.provider = a.provider;
    u.source = "hook";
    u.session_id = a.session_id;
    u.project_name = a.project_name;
    u.working_dir = a.working_dir;
    u.phase = "active";
    u.health = "ok";
    u.model = a.model;
    u.client_kind = a.client_kind;
    u.active = true;
    u.last_active = a.last_active;
    u.local_process_id = a.local_process_id;
    u.waiting_in_terminal = a.waiting_in_terminal;
    return u;
}

// Builds the running sessions from the records in the state registry, which is held by reference
// and must outlive this object.
class TrackedActiveAgentSessions final : public ActiveAgentSessionSource {
public:
    explicit TrackedActiveAgentSessions(const StateRegistry& registry) : registry_(registry) {}
    asio::awaitable<std::vector<ActiveAgentSession>> active_sessions(ProviderListings listings) override {
        // The loaded records stay in this coroutine's frame, so the pointer handed to the listing
        // call below remains valid while that call is awaited. When listings are skipped the list
        // stays empty, and client kinds then come out as "unknown".
        auto tracked = co_await session_store::load_agent_session_records(registry_);
        std::vector<session_store::KnownSession> listed;
        if (listings == ProviderListings::fetched)
            listed = session_store::collect_agent_session_records(
                co_await session_store::enabled_agent_listings(registry_, &tracked.sessions), tracked.sessions);
        co_return active_agent_sessions_from(tracked, listed);
    }

private:
    const StateRegistry& registry_;
};

}  // namespace

// The default for repositories that keep no shared listing. Each call makes a new object, and
// since the unified answer cache compares by pointer, a repository that relies on this default
// never gets a cache hit.
asio::awaitable<Result<SharedAgentSessionSnapshot>> AgentSessionRepositories::shared_unified_agent_sessions(
    bool force_refresh) {
    ORVANE_CO_TRY(auto listed, co_await unified_agent_sessions(force_refresh));
    co_return std::make_shared<const std::vector<AgentSessionSummary>>(std::move(listed));
}

// Reduces an id to the form in which two sides can be compared: trimmed and without the provider's
// own prefix. For "claude-code", "claude:42" gives "42"; for "codex" the same text gives none,
// because the prefix names the other agent. An unknown provider or an id with nothing left gives
// none as well.
std::optional<std::string> normalize_provider_session_id(std::string_view provider_text, std::string_view session_id) {
    std::string id = utf8::trimmed(session_id);
    const auto strip = [&id](std::string_view prefix) {
        if (!id.starts_with(prefix)) return false;
        id.erase(0, prefix.size());
        return true;
    };
    if (provider_text == "codex") {
        if (id.starts_with("claude-code:") || id.starts_with("claude:")) return std::nullopt;
        strip("codex:");
    } else if (provider_text == "claude-code") {
        if (id.starts_with("codex:")) return std::nullopt;
        // One prefix at most comes off: "claude-code:claude:x" becomes "claude:x", not "x".
        if (!strip("claude-code:")) strip("claude:");
    } else {
        return std::nullopt;
    }
    // "codex: abc" names the same session as "abc".
    id = utf8::trimmed(id);
    // A prefix with nothing behind it, such as "codex:", names no session.
    if (id.empty()) return std::nullopt;
    return id;
}

// Builds one entry per tracked session that has not ended, filling its fields from three places:
// the stored record, the terminal context and the agent's own listing. Which place is asked first
// differs from field to field, and a later one fills in only where the earlier ones had nothing.
// The result is sorted and cut to 8.
std::vector<ActiveAgentSession> active_agent_sessions_from(const session_store::AgentSessionRecords& tracked,
                                                           const std::vector<session_store::KnownSession>& listed) {
    std::vector<ActiveAgentSession> active;
    // One entry per live session: its stored record may not be written yet (the record is made
    // when the session is first bound to its terminal), and the session is running all the same.
    for (const auto& session : tracked.sessions) {
        if (!is_page_provider(session.provider) || session.status == quor::core::HookSessionStatus::ended) continue;
        const std::string provider(page_provider_text(session.provider));
        const auto bare = normalize_provider_session_id(provider, session.key);
        if (!bare) continue;
        // The bare id has a value here, so an id that cannot be normalized yields none and never
        // matches.
        const auto same_session = [&](const AgentProvider& other, std::string_view id) {
            return other == session.provider && normalize_provider_session_id(provider, id) == bare;
        };
        const auto record = std::ranges::find_if(
            tracked.records, [&](const quor::core::SessionRecord& r) { return same_session(r.provider, r.id); });
        // Borrowed from the tracked records, as the listing entry below is from the listed ones;
        // null when the session has none. Where several match, the first is taken.
        const quor::core::SessionRecord* stored = record == tracked.records.end() ? nullptr : &*record;
        const auto listing = std::ranges::find_if(
            listed, [&](const session_store::KnownSession& k) { return same_session(k.provider, k.id); });
        const session_store::KnownSession* entry = listing == listed.end() ? nullptr : &*listing;
        const auto& terminal = session.terminal_context;
        ActiveAgentSession a;
        a.provider = provider;
        a.session_id = *bare;
        a.status = "active";
        // Without a stored record this is empty, which places the session last in the sort below.
        a.last_active = stored ? stored->last_active : std::string();
        // The stored directory comes first, then the one the terminal reported, then the
        // listing's.
        if (stored) a.working_dir = delivery::trim_optional_owned_text(stored->working_dir);
        if (!a.working_dir && terminal) a.working_dir = delivery::trim_optional_owned_text(terminal->current_directory);
        if (!a.working_dir && entry) a.working_dir = delivery::trim_optional_owned_text(entry->working_dir);
        if (stored) a.project_name = delivery::trim_optional_owned_text(stored->project_name);
        // Without a stored name the last part of the directory serves: "/home/me/app/" loses its
        // closing slash and gives "app". Both kinds of slash are cut at, so Windows paths work
        // alike.
        if (!a.project_name && a.working_dir) {
            std::string_view dir = *a.working_dir;
            while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
            const std::size_t cut = dir.find_last_of("/\\");
            a.project_name = delivery::trim_optional_owned_text(
                std::string(cut == std::string_view::npos ? dir : dir.substr(cut + 1)));
        }
        // What kind of client runs it only the agent's own listing tells.
        a.client_kind = entry && entry->client_kind ? *entry->client_kind : std::string("unknown");
        // The agent's own listing knows best what runs the session now; the stored record, written
        // when the session was bound, comes next, and the terminal the hooks last reported last.
        if (entry) a.model = delivery::trim_optional_owned_text(entry->model);
        if (!a.model && stored) a.model = delivery::trim_optional_owned_text(stored->model);
        if (entry) a.local_process_id = entry->local_process_id;
        if (!a.local_process_id && stored) a.local_process_id = stored->local_process_id;
        if (!a.local_process_id && terminal) a.local_process_id = terminal->process_id;
        // True when the session waits for approval while its own waiting list is empty; an entry
        // in that list makes it false.
        a.waiting_in_terminal =
            session.status == quor::core::HookSessionStatus::waiting_approval && session.waiting.empty();
        active.push_back(std::move(a));
    }
    // Last activity is compared as text, so the order follows time only as far as the stamps sort
    // as text. Provider and id settle ties, which keeps the order the same from one poll to the
    // next.
    std::stable_sort(active.begin(), active.end(), [](const ActiveAgentSession& a, const ActiveAgentSession& b) {
        if (a.last_active != b.last_active) return a.last_active > b.last_active;
        if (a.provider != b.provider) return a.provider < b.provider;
        return a.session_id < b.session_id;
    });
    if (active.size() > kActiveDetailsLimit) active.resize(kActiveDetailsLimit);
    return active;
}

// The registry is kept by reference, so it must outlive the returned source.
std::shared_ptr<ActiveAgentSessionSource> make_tracked_active_agent_sessions(const StateRegistry& registry) {
    return std::make_shared<TrackedActiveAgentSessions>(registry);
}

// Joins the running sessions with the stored ones. The running ones are indexed by key, each
// stored record takes its running match out of the index, and what is left there is added at the
// end as sessions known from the hooks alone. The result is sorted and cut to 20.
std::vector<UnifiedAgentSession> merge_unified_agent_sessions(std::vector<ActiveAgentSession> active,
                                                              std::vector<AgentSessionSummary> snapshot,
                                                              bool codex_enabled, bool claude_code_enabled) {
    // Provider and bare id: one session whatever prefix each side wrote.
    using SessionKey = std::optional<std::pair<std::string_view, std::string>>;
    // The key views the provider text instead of copying it, so the running sessions must not be
    // changed or resized while their keys are in use.
    const auto session_key = [](std::string_view provider, std::string_view id) -> SessionKey {
        auto bare = normalize_provider_session_id(provider, id);
        if (!bare) return std::nullopt;
        return std::pair(provider, std::move(*bare));
    };
    // One running session per key; a later one replaces an earlier one.
    std::vector<SessionKey> active_keys;
    std::vector<std::optional<std::size_t>> by_key;  // index into `active`, absent once absorbed
    // The two vectors run in parallel: position k of by_key belongs to position k of active_keys.
    // Running sessions A, B, A give the keys A, B and the indexes 2, 1. A session whose id cannot
    // be normalized is dropped.
    for (std::size_t i = 0; i < active.size(); ++i) {
        auto key = session_key(active[i].provider, active[i].session_id);
        if (!key) continue;
        auto same = std::find(active_keys.begin(), active_keys.end(), key);
        if (same != active_keys.end()) {
            by_key[static_cast<std::size_t>(same - active_keys.begin())] = i;
        } else {
            active_keys.push_back(std::move(key));
            by_key.push_back(i);
        }
    }

    std::vector<UnifiedAgentSession> entries;
    for (auto& record : snapshot) {
        const bool enabled = (record.provider.kind() == AgentProvider::Kind::codex && codex_enabled) ||
                             (record.provider.kind() == AgentProvider::Kind::claude_code && claude_code_enabled);
        if (!enabled) continue;
        const auto key = session_key(page_provider_text(record.provider), record.id);
        if (!key) continue;
        // Taken now because the record is moved from on the next line, and the recent form does
        // not carry it on to the unified entry.
        const std::optional<std::uint32_t> summary_process = record.local_process_id;
        auto recent = recent_agent_session_from_summary(std::move(record));
        const ActiveAgentSession* match = nullptr;
        if (auto found = std::find(active_keys.begin(), active_keys.end(), key); found != active_keys.end()) {
            auto& slot = by_key[static_cast<std::size_t>(found - active_keys.begin())];
            // Emptying the slot as it is read makes sure one running session is joined to one
            // record. A second record with the same key then counts as not running, and the
            // closing loop does not add the session again.
            if (slot) match = &active[*std::exchange(slot, std::nullopt)];
        }
        // A record without a running match is listed only when its client kind is "cli" or
        // "desktop"; a match admits any kind.
        if (!match && recent.client_kind != "cli" && recent.client_kind != "desktop") continue;
        auto entry = unified_from_recent(std::move(recent));
        // The store's process id stands unless the running session below brings one of its own.
        entry.local_process_id = summary_process;
        if (match) {
            // The running session names itself as the hooks know it and knows where it runs;
            // the repository knows its model best.
            entry.session_id = match->session_id;
            if (match->project_name) entry.project_name = match->project_name;
            if (match->working_dir) entry.working_dir = match->working_dir;
            if (!entry.model) entry.model = match->model;
            if (entry.client_kind == "unknown") entry.client_kind = match->client_kind;
            entry.last_active = match->last_active;
            if (match->local_process_id) entry.local_process_id = match->local_process_id;
            entry.waiting_in_terminal = match->waiting_in_terminal;
            entry.active = true;
        }
        entries.push_back(std::move(entry));
    }
    // The provider switches were applied to the stored records above; the running sessions left
    // over are added without that test.
    for (const auto& slot : by_key)
        if (slot) entries.push_back(unified_from_active(active[*slot]));

    // Running sessions first, then those with an update time, newest first. Last activity,
    // provider and id decide the rest, so entries with equal times do not change places between
    // polls.
    std::stable_sort(entries.begin(), entries.end(), [](const UnifiedAgentSession& a, const UnifiedAgentSession& b) {
        if (a.active != b.active) return a.active;
        if (a.updated_at_unix_seconds.has_value() != b.updated_at_unix_seconds.has_value())
            return a.updated_at_unix_seconds.has_value();
        if (a.updated_at_unix_seconds != b.updated_at_unix_seconds)
            return a.updated_at_unix_seconds.value_or(0) > b.updated_at_unix_seconds.value_or(0);
        if (a.last_active != b.last_active) return a.last_active > b.last_active;
        if (a.provider != b.provider) return a.provider < b.provider;
        return a.session_id < b.session_id;
    });
    // Cutting after the sort drops idle sessions before running ones.
    if (entries.size() > kUnifiedLimit) entries.resize(kUnifiedLimit);
    return entries;
}

// Picks the error code from the wording, so the order of the tests counts: an unknown identity
// that happens to contain the word "required" is caught as not found before the bad-request test
// sees it. "Agent session id is required" gives BAD_REQUEST, and a text that fits no test is an
// internal error.
surfaces::RpcError agent_sessions_api_error(const std::string& text) {
    constexpr std::string_view kUnknownIdentityStart = "Agent session identity ";
    constexpr std::string_view kUnknownIdentityEnd = " was not found";
    const std::string lowered = ascii_lower(text);
    if (lowered.find("session not found") != std::string::npos) return surfaces::rpc_error("NOT_FOUND", text);
    // An identity the caller named that no session of the provider has.
    if (text.starts_with(kUnknownIdentityStart) && text.ends_with(kUnknownIdentityEnd))
        return surfaces::rpc_error("NOT_FOUND", text);
    if (lowered.find("required") != std::string::npos ||
        lowered.find("unsupported agent provider") != std::string::npos)
        return surfaces::rpc_error("BAD_REQUEST", text);
    // The caller asked for a provider the user has switched off.
    if (text == "Codex provider is disabled") return surfaces::rpc_error("CONFLICT", text);
    return surfaces::rpc_error("INTERNAL_SERVER_ERROR", text);
}

// An agent that is not installed is a state of the user's machine rather than a fault, so it
// becomes CONFLICT, but only when every failure listed is of that kind.
surfaces::RpcError recent_sessions_api_error(const std::string& text) {
    constexpr std::string_view kUnavailable = "Agent session repositories are unavailable: ";
    constexpr std::string_view kNotInstalled = " has no verified command target";
    if (!text.starts_with(kUnavailable)) return surfaces::rpc_error("INTERNAL_SERVER_ERROR", text);
    // Each enabled agent's failure, "<provider>: <text>", joined with "; ".
    std::string_view rest = std::string_view(text).substr(kUnavailable.size());
    // Starts as false when nothing follows the prefix; otherwise the loop would not run and an
    // empty list would pass as every agent missing.
    bool every_one_missing = !rest.empty();
    while (!rest.empty()) {
        const auto end = rest.find("; ");
        const std::string_view part = rest.substr(0, end);
        // One part with another ending settles it: if the first agent has no verified command
        // target and the second timed out, the whole is an internal error.
        every_one_missing = every_one_missing && part.ends_with(kNotInstalled);
        // Steps over the two characters of the separator; without a further separator the rest
        // becomes empty and the loop ends.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    }
    return surfaces::rpc_error(every_one_missing ? "CONFLICT" : "INTERNAL_SERVER_ERROR", text);
}

namespace {

// Gives the same merged list as listUnified, but as entries instead of text and without the answer
// cache. It has its own copy of the neighbours, and the runtime must outlive it.
class NeighbourUnifiedAgentSessions final : public UnifiedAgentSessionSource {
public:
    NeighbourUnifiedAgentSessions(Runtime& runtime, AgentSessionNeighbours neighbours)
        : runtime_(runtime), n_(std::move(neighbours)) {}

    asio::awaitable<std::vector<UnifiedAgentSession>> unified_agent_sessions_refresh() override {
        auto active = co_await n_.active->active_sessions(ProviderListings::skipped);
        // Never forces a refresh, so a listing the repositories keep may be used. If there is
        // none, the running sessions are still returned.
        auto snapshot = co_await shared_snapshot_or_none(n_, false, "Unified Provider snapshot unavailable: ");
        const EnabledAgents enabled = co_await enabled_agents(runtime_, n_);
        auto records = snapshot ? *snapshot : std::vector<AgentSessionSummary>{};
        auto entries =
            merge_unified_agent_sessions(std::move(active), std::move(records), enabled.codex, enabled.claude_code);
        // Read after the last co_await, so the phases are those of the moment the entries are
        // handed out.
        take_observed_phases(entries, observed_now(n_));
        co_return entries;
    }

private:
    Runtime& runtime_;
    AgentSessionNeighbours n_;
};

}  // namespace

std::shared_ptr<UnifiedAgentSessionSource> make_unified_agent_session_source(Runtime& runtime,
                                                                             AgentSessionNeighbours neighbours) {
    // The merging code uses the watch without checking it, so it must be set before the neighbours
    // are handed on. A caller that passes the same watch here and to agent_session_procedures lets
    // both share it.
    if (!neighbours.switches)
        neighbours.switches = std::make_shared<agent_integration::IntegrationConfigWatch>(neighbours.settings);
    return std::make_shared<NeighbourUnifiedAgentSessions>(runtime, std::move(neighbours));
}

// Builds the handlers by name. In each one the type read inside the handler and the type named in
// its input_decoded_as must be the same, so they have to be changed together.
std::vector<ProcedureSpec> agent_session_procedures(Runtime& runtime, AgentSessionNeighbours neighbours) {
    if (!neighbours.switches)
        neighbours.switches = std::make_shared<agent_integration::IntegrationConfigWatch>(neighbours.settings);
    // The handlers that are coroutines keep their captures in the lambda object, not in the
    // coroutine frame, so a spec must stay alive until the calls it started have ended.
    auto n = std::make_shared<AgentSessionNeighbours>(std::move(neighbours));
    std::vector<ProcedureSpec> specs;
    // Asks for the agents' listings too, because here no later merge supplies the client kind and
    // model. It takes no input, hence the null decoder.
    specs.push_back({"listActive",
                     [n](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                         co_return write_active_agent_sessions(
                             co_await n->active->active_sessions(ProviderListings::fetched));
                     },
                     nullptr});
    specs.push_back({"listRecent",
                     [&runtime, n](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<ListRecentAgentSessionsInput>(input);
                         auto recent = co_await list_recent(runtime, *n, request);
                         // Uses its own error mapping, since a recent listing can fail for several
                         // agents at once.
                         if (!recent) co_return std::unexpected(recent_sessions_api_error(recent.error().message()));
                         co_return write_recent_agent_sessions(*recent);
                     },
                     input_decoded_as<ListRecentAgentSessionsInput>()});
    // One cache for each set of procedures, shared by the listUnified calls made through it.
    auto unified_cache = std::make_shared<UnifiedAnswerCache>();
    specs.push_back(
        {"listUnified",
         [&runtime, n, unified_cache](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
             auto request = read_checked_input<ListUnifiedAgentSessionsInput>(input);
             co_return co_await unified_answer(runtime, *n, *unified_cache, request.force_refresh);
         },
         input_decoded_as<ListUnifiedAgentSessionsInput>()});
    specs.push_back({"listObserved",
                     [&runtime, n](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<ListUnifiedAgentSessionsInput>(input);
                         // Taken before the awaits below, so the answer shows the sessions as they
                         // were when the call began.
                         auto observed = observed_now(*n);
                         // Nothing reported: the stores are not asked.
                         if (observed.empty()) co_return std::string("[]");
                         // A failure here costs the added details only; the observed sessions are
                         // still answered.
                         auto snapshot = co_await snapshot_or_empty(*n, request.force_refresh,
                                                                    "Observed Provider enrichment unavailable: ");
                         const EnabledAgents enabled = co_await enabled_agents(runtime, *n);
                         co_return write_unified_agent_sessions(build_observed_agent_sessions(
                             std::move(observed), snapshot, enabled.codex, enabled.claude_code));
                     },
                     input_decoded_as<ListUnifiedAgentSessionsInput>()});
    specs.push_back({"getConversation",
                     [&runtime, n](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<GetAgentSessionConversationInput>(input);
                         auto conversation = co_await get_conversation(runtime, *n, std::move(request));
                         if (!conversation)
                             co_return std::unexpected(agent_sessions_api_error(conversation.error().message()));
                         co_return write_agent_session_conversation(*conversation);
                     },
                     input_decoded_as<GetAgentSessionConversationInput>()});
    return specs;
}

// Declares the input and answer types under the same names that agent_session_procedures
// registers, so a procedure added, renamed or given another input there must be changed here as
// well. listObserved and listUnified share one answer type because both are written by
// write_unified_agent_sessions.
std::vector<surfaces::ProcedureTypesSpec> agent_session_types() {
    using surfaces::declared_type;
    return {
        {"listActive", nullptr, declared_active_agent_sessions()},
        {"listRecent", declared_type<ListRecentAgentSessionsInput>(), declared_recent_agent_sessions()},
        {"listUnified", declared_type<ListUnifiedAgentSessionsInput>(), declared_unified_agent_sessions()},
        {"listObserved", declared_type<ListUnifiedAgentSessionsInput>(), declared_unified_agent_sessions()},
        {"getConversation", declared_type<GetAgentSessionConversationInput>(), declared_agent_session_conversation()}};
}

}  // namespace orvane::agent_runtime
