#include "agent_runtime/agent_session_sources.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <map>

#include "agent_integration/integration_settings.hpp"
#include "agent_runtime/agent_runtime_facade.hpp"
#include "base/error.hpp"
#include "base/logging.hpp"
#include "delivery/helpers.hpp"

namespace orvane::agent_runtime {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view kSessionSourcesLog = "app_lib::agent_sessions";
constexpr std::size_t kObservedListLimit = 20;

AgentSessionPhase summary_phase(quor::core::SessionPhase phase) {
    using quor::core::SessionPhase;
    switch (phase) {
        case SessionPhase::idle: return AgentSessionPhase::idle;
        case SessionPhase::starting: return AgentSessionPhase::resuming;
        case SessionPhase::processing: return AgentSessionPhase::processing;
        case SessionPhase::tool: return AgentSessionPhase::processing;
        case SessionPhase::waiting_approval: return AgentSessionPhase::waiting_approval;
        case SessionPhase::waiting_input: return AgentSessionPhase::waiting_input;
    }
    return AgentSessionPhase::idle;
}

AgentClientKind summary_client_kind(quor::core::SessionClientKind kind) {
    switch (kind) {
        case 0: return AgentClientKindName::cli;
        case 1: return AgentClientKindName::desktop;
        case 2: return AgentClientKindName::managed;
        default: return AgentClientKindName::unknown;
    }
}

AgentSessionPhase observed_phase_of(agent_runtime::ObservedPhase phase) {
    return static_cast<AgentSessionPhase>(static_cast<std::uint8_t>(phase));
}

std::optional<std::string> observed_project_name(const std::optional<std::string>& dir) {
    if (!dir) return std::nullopt;
    std::string_view path = *dir;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const std::size_t cut = path.find_last_of("/\\");
    return delivery::trim_optional_owned_text(std::string(cut == std::string_view::npos ? path : path.substr(cut + 1)));
}

UnifiedAgentSession unified_session_from_observed(const agent_runtime::ObservedAgentSession& observed,
                                                  const AgentSessionSummary* summary) {
    UnifiedAgentSession entry;
    entry.provider = observed.provider;
    entry.session_id = observed.reported_session_id;
    std::optional<std::string> terminal_dir;
    if (observed.terminal_context)
        terminal_dir = delivery::trim_optional_owned_text(observed.terminal_context->current_directory);
    if (summary) {
        RecentAgentSession recent = recent_agent_session_from_summary(*summary);
        entry.source = recent.source;
        entry.title = recent.title;
        entry.preview = recent.preview;
        entry.model = recent.model;
        entry.updated_at_unix_seconds = recent.updated_at_unix_seconds;
        entry.health = recent.health;
        entry.client_kind = recent.client_kind;
        entry.working_dir = terminal_dir ? terminal_dir : recent.working_dir;
        entry.project_name = observed_project_name(entry.working_dir);
        if (!entry.project_name) entry.project_name = recent.project_name;
    } else {
        entry.source = "hook";
        entry.health = "ok";
        entry.client_kind = "unknown";
        entry.working_dir = terminal_dir;
        entry.project_name = observed_project_name(entry.working_dir);
    }
    entry.phase = std::string(phase_text(observed_phase_of(observed.phase)));
    entry.active = observed.phase != agent_runtime::ObservedPhase::ended;
    entry.last_active = std::to_string(observed.last_seen_unix_ms);
    if (observed.terminal_context && observed.terminal_context->process_id)
        entry.local_process_id = observed.terminal_context->process_id;
    else if (summary)
        entry.local_process_id = summary->local_process_id;
    return entry;
}

}  // namespace

AgentSessionSummary agent_session_summary_from(const quor::core::SessionSummary& summary) {
    AgentSessionSummary out{
        .provider = summary.provider,
        .source = !summary.source.label.empty()  ? summary.source.label
                  : !summary.source.kind.empty() ? summary.source.kind
                                                 : summary.key.source_kind,
        .id = summary.key.session_id,
        .title = summary.title,
        .working_dir = summary.working_dir,
        .updated_at_unix_seconds = summary.updated_at,
        .phase = summary_phase(summary.phase),
        .health = summary.health == quor::core::SessionHealth::ok ? AgentSessionHealth::ok : AgentSessionHealth::error,
        .preview = summary.preview,
        .model = std::nullopt,
        .details = std::nullopt,
        .client_kind = summary_client_kind(summary.client_surface.value_or(summary.client_kind)),
        .local_process_id = summary.local_process_id};
    return out;
}

std::optional<double> conversation_time_unix_ms(std::int64_t time) {
    if (time <= 0) return std::nullopt;
    if (time < kConversationTimeMillisecondsFrom) return static_cast<double>(time) * 1000.0;
    return static_cast<double>(time);
}

AgentConversationRecord agent_conversation_record_from(const quor::core::SessionConversation& conversation) {
    AgentConversationRecord record;
    for (const auto& message : conversation.messages) {
        AgentConversationMessageRecord entry{.id = message.id,
                                             .role = message.role == 1 ? "assistant" : "user",
                                             .content = message.text,
                                             .created_at_unix_ms = std::nullopt};
        entry.created_at_unix_ms = conversation_time_unix_ms(message.timestamp);
        record.messages.push_back(std::move(entry));
    }
    record.source = conversation.origin == 0 ? "api" : conversation.origin == 3 ? "local_file" : "unknown";
    record.complete = conversation.complete;
    return record;
}

FacadeAgentSessionRepositories::FacadeAgentSessionRepositories(
    Runtime& runtime, std::shared_ptr<agent_runtime::AgentRuntimeFacade> facade, Clock clock)
    : runtime_(runtime), facade_(std::move(facade)), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point FacadeAgentSessionRepositories::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::size_t FacadeAgentSessionRepositories::snapshot_fetches() const {
    std::lock_guard lock(snapshot_mutex_);
    return fetches_;
}

asio::awaitable<Result<std::vector<AgentSessionSummary>>> FacadeAgentSessionRepositories::list_recent_sessions(
    AgentProvider provider) {
    ORVANE_CO_TRY(auto listed, co_await facade_->list_provider_sessions(provider, false));
    std::vector<AgentSessionSummary> summaries;
    summaries.reserve(listed.size());
    for (const auto& summary : listed) summaries.push_back(agent_session_summary_from(summary));
    co_return summaries;
}

asio::awaitable<Result<AgentConversationRecord>> FacadeAgentSessionRepositories::read_conversation(
    AgentProvider provider, std::string session_id) {
    ORVANE_CO_TRY(auto read, co_await facade_->session_conversation(provider, std::move(session_id)));
    co_return agent_conversation_record_from(read);
}

asio::awaitable<Result<std::vector<AgentSessionSummary>>> FacadeAgentSessionRepositories::fetch_snapshot() {
    {
        std::lock_guard lock(snapshot_mutex_);
        ++fetches_;
    }
    auto settings = facade_->settings();
    auto read = [settings] {
        return std::pair(agent_integration::is_agent_provider_enabled(*settings, "codex"),
                         agent_integration::is_agent_provider_enabled(*settings, "claude-code"));
    };
    const auto [codex_on, claude_on] = co_await runtime_.spawn_blocking(std::move(read));
    using Listed = Result<std::vector<AgentSessionSummary>>;
    auto list_if = [this](AgentProvider provider, bool on) -> asio::awaitable<std::optional<Listed>> {
        if (!on) co_return std::nullopt;
        co_return co_await list_recent_sessions(provider);
    };
    auto codex_listing = list_if(AgentProvider::Kind::codex, codex_on);
    auto claude_listing = list_if(AgentProvider::Kind::claude_code, claude_on);
    auto [codex, claude] = co_await (std::move(codex_listing) && std::move(claude_listing));
    std::vector<AgentSessionSummary> summaries;
    std::vector<std::string> failures;
    bool answered = false;
    const std::pair<std::string_view, std::optional<Listed>*> results[] = {{"codex", &codex}, {"claude-code", &claude}};
    for (const auto& [id, listed] : results) {
        if (!listed->has_value()) continue;
        Listed& answer = **listed;
        if (!answer) {
            ORVANE_LOG_WARN(kSessionSourcesLog, "[AgentSessions] {} recent-session query failed: {}", id,
                            answer.error().message());
            failures.push_back(std::string(id) + ": " + answer.error().message());
            continue;
        }
        answered = true;
        for (auto& summary : *answer) summaries.push_back(std::move(summary));
    }
    if (!failures.empty() && !answered) {
        std::string joined;
        for (const auto& text : failures) joined += (joined.empty() ? "" : "; ") + text;
        co_return fail("Agent session repositories are unavailable: " + joined);
    }
    co_return summaries;
}

asio::awaitable<void> FacadeAgentSessionRepositories::refresh_in_background(async::AsyncMutex::Guard held) {
    auto fetched = co_await fetch_snapshot();
    if (fetched) {
        std::lock_guard lock(snapshot_mutex_);
        snapshot_ = Snapshot{std::make_shared<const std::vector<AgentSessionSummary>>(std::move(*fetched)), now()};
    } else {
        ORVANE_LOG_WARN(kSessionSourcesLog, "[AgentSessions] Background Provider snapshot refresh failed: {}",
                        fetched.error().message());
    }
    held.unlock();
}

asio::awaitable<Result<std::vector<AgentSessionSummary>>> FacadeAgentSessionRepositories::unified_agent_sessions(
    bool force_refresh) {
    ORVANE_CO_TRY(auto shared, co_await shared_unified_agent_sessions(force_refresh));
    co_return *shared;
}

asio::awaitable<Result<SharedAgentSessionSnapshot>> FacadeAgentSessionRepositories::shared_unified_agent_sessions(
    bool force_refresh) {
    const auto started_at = now();
    if (!force_refresh) {
        std::optional<Snapshot> kept;
        {
            std::lock_guard lock(snapshot_mutex_);
            kept = snapshot_;
        }
        if (kept) {
            if (started_at - kept->stored_at < kProviderSnapshotLifetime) co_return std::move(kept->summaries);
            // Stale: answered at once; the one caller that gets the lock refreshes it behind.
            if (auto held = refresh_lock_.try_lock()) {
                asio::co_spawn(
                    runtime_.executor(),
                    [self = shared_from_this(), held = std::move(*held)]() mutable -> asio::awaitable<void> {
                        co_await self->refresh_in_background(std::move(held));
                    },
                    asio::detached);
            }
            co_return std::move(kept->summaries);
        }
    }
    auto held = co_await refresh_lock_.lock();
    {
        std::lock_guard lock(snapshot_mutex_);
        if (snapshot_ && snapshot_->stored_at >= started_at) co_return snapshot_->summaries;
    }
    auto fetched = co_await fetch_snapshot();
    std::lock_guard lock(snapshot_mutex_);
    if (fetched) {
        snapshot_ = Snapshot{std::make_shared<const std::vector<AgentSessionSummary>>(std::move(*fetched)), now()};
        co_return snapshot_->summaries;
    }
    if (snapshot_) co_return snapshot_->summaries;
    co_return std::unexpected(fetched.error());
}

std::vector<UnifiedAgentSession> build_observed_agent_sessions(
    std::vector<agent_runtime::ObservedAgentSession> observed, const std::vector<AgentSessionSummary>& snapshot,
    bool codex_enabled, bool claude_code_enabled) {
    std::map<std::pair<std::string, std::string>, const AgentSessionSummary*> by_key;
    for (const auto& summary : snapshot) {
        auto key = agent_runtime::normalize_agent_session_key(page_provider_text(summary.provider), summary.id);
        if (key) by_key[*key] = &summary;
    }
    std::erase_if(observed, [&](const agent_runtime::ObservedAgentSession& session) {
        return !((session.provider == "codex" && codex_enabled) ||
                 (session.provider == "claude-code" && claude_code_enabled));
    });
    std::stable_sort(observed.begin(), observed.end(), [](const auto& a, const auto& b) {
        const bool a_ended = a.phase == agent_runtime::ObservedPhase::ended;
        const bool b_ended = b.phase == agent_runtime::ObservedPhase::ended;
        if (a_ended != b_ended) return !a_ended;
        if (a.last_sequence != b.last_sequence) return a.last_sequence > b.last_sequence;
        if (a.provider != b.provider) return a.provider < b.provider;
        return a.session_id < b.session_id;
    });
    if (observed.size() > kObservedListLimit) observed.resize(kObservedListLimit);
    std::vector<UnifiedAgentSession> entries;
    entries.reserve(observed.size());
    for (const auto& session : observed) {
        auto found = by_key.find({session.provider, session.session_id});
        entries.push_back(unified_session_from_observed(session, found == by_key.end() ? nullptr : found->second));
    }
    return entries;
}

void take_observed_phases(std::vector<UnifiedAgentSession>& entries,
                          const std::vector<agent_runtime::ObservedAgentSession>& observed) {
    if (observed.empty()) return;
    std::map<std::pair<std::string, std::string>, agent_runtime::ObservedPhase> phases;
    for (const auto& session : observed) phases[{session.provider, session.session_id}] = session.phase;
    for (auto& entry : entries) {
        if (!entry.active) continue;
        auto key = agent_runtime::normalize_agent_session_key(entry.provider, entry.session_id);
        if (!key) continue;
        // A session the daemon still runs is not shown ended because its end was heard first.
        if (auto found = phases.find(*key);
            found != phases.end() && found->second != agent_runtime::ObservedPhase::ended)
            entry.phase = std::string(phase_text(observed_phase_of(found->second)));
    }
}

}  // namespace orvane::agent_runtime
