#include "session_location/hook_targets.hpp"

#include <boost/asio/co_spawn.hpp>

#include "agent_runtime/observed_sessions.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "session_location/session_locations.hpp"
#include "session_store/hook_intake.hpp"
#include "session_store/session_record_store.hpp"

namespace orvane::session_location {

namespace {

constexpr std::string_view kHookTargetsLog = "app_lib::session_location";

// The last component of a working directory, with or without a trailing separator; none for a
// root or a blank name.
std::optional<std::string> project_name_of(const std::optional<std::string>& directory) {
    if (!directory) return std::nullopt;
    std::string_view path = *directory;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const auto slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || !utf8::is_valid(name) || utf8::is_blank(name)) return std::nullopt;
    return std::string(name);
}

asio::awaitable<void> refresh_session_record(std::shared_ptr<session_store::SessionRecordStore> store,
                                             BoundSession bound) {
    std::string id = bound.session_id;
    auto existing = co_await store->get(std::move(id));
    const std::string now = session_store::unix_seconds_now_text();
    quor::core::SessionRecord record;
    record.id = bound.session_id;
    record.provider =
        quor::core::AgentProvider(bound.provider_id == "codex" ? quor::core::AgentProvider::Kind::codex
                                                               : quor::core::AgentProvider::Kind::claude_code);
    record.status = quor::core::SessionStatus::active;
    record.created_at = existing ? existing->created_at : now;
    record.last_active = now;
    record.project_name = project_name_of(bound.current_directory);
    record.working_dir = bound.current_directory;
    record.local_process_id = bound.process_id;
    if (existing) {
        if (!record.project_name) record.project_name = existing->project_name;
        if (!record.working_dir) record.working_dir = existing->working_dir;
        if (!record.local_process_id) record.local_process_id = existing->local_process_id;
        record.model = existing->model;
        record.permission_mode = existing->permission_mode;
        record.approval_policy = existing->approval_policy;
        record.sandbox_mode = existing->sandbox_mode;
    }
    co_await store->upsert(std::move(record));
}

}  // namespace

SessionHookTargets::SessionHookTargets(std::shared_ptr<SessionLocations> locations,
                                       std::function<void(const BoundSession&)> touch,
                                       std::shared_ptr<session_store::HookForwardTargets> pet,
                                       std::shared_ptr<agent_runtime::ObservedAgentSessions> observed,
                                       std::shared_ptr<session_store::HookForwardTargets> keyboard,
                                       std::function<void()> observed_changed)
    : locations_(std::move(locations)),
      touch_(std::move(touch)),
      pet_(pet ? std::move(pet) : std::make_shared<session_store::HookForwardTargets>()),
      observed_(std::move(observed)),
      keyboard_(keyboard ? std::move(keyboard) : std::make_shared<session_store::HookForwardTargets>()),
      observed_changed_(std::move(observed_changed)) {}

void SessionHookTargets::announce_observed_change() const {
    if (observed_changed_) observed_changed_();
}

void SessionHookTargets::observed_session(const std::string& provider, const std::string& session_id,
                                          std::optional<quor::core::HookSessionStatus> status, bool removed) {
    // An ended session stays listed as ended; only eviction drops it.
    if (observed_ &&
        observed_->observe(provider, session_id, removed ? std::optional(quor::core::HookSessionStatus::ended) : status,
                           std::nullopt, agent_runtime::unix_now_ms()))
        announce_observed_change();
    if (removed) locations_->forget(provider, session_id);
    pet_->observed_session(provider, session_id, status, removed);
}

void SessionHookTargets::forget_observed_session(const std::string& provider, const std::string& session_id) {
    if (observed_ && observed_->forget(provider, session_id)) announce_observed_change();
}

void SessionHookTargets::bind_session_location(const quor::core::HookSessionSnapshot& snapshot,
                                               quor::core::HookEventType event) {
    if (snapshot.status == quor::core::HookSessionStatus::ended) {
        // Its binding went with its end; the pet still hears of it, as of a bound session.
        if (normalize_session_provider_id(session_store::canonical_provider_name(snapshot.provider)) &&
            !utf8::is_blank(snapshot.key))
            pet_->bind_session_location(snapshot, event);
        return;
    }
    if (observed_ && snapshot.terminal_context &&
        observed_->set_terminal(session_store::canonical_provider_name(snapshot.provider), snapshot.key,
                                *snapshot.terminal_context))
        announce_observed_change();
    auto bound = locations_->bind(session_store::canonical_provider_name(snapshot.provider), snapshot.key,
                                  snapshot.terminal_context);
    if (!bound) return;
    if (touch_) touch_(*bound);
    // Binding a session to its terminal tells the pet what the session is doing.
    pet_->bind_session_location(snapshot, event);
}

void SessionHookTargets::rebind_session_location(const session_store::HookAdoption& adoption) {
    locations_->carry(adoption.provider, adoption.from_id, adoption.to_id);
}

void touch_session_record(std::shared_ptr<session_store::SessionRecordStore> store, Runtime& runtime,
                          const BoundSession& bound) {
    if (!store) return;
    const std::string session = bound.session_id;
    asio::co_spawn(runtime.executor(), refresh_session_record(store, bound), [session](std::exception_ptr failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            ORVANE_LOG_DEBUG(kHookTargetsLog, "[SessionLocation] session record refresh failed session_id={}: {}",
                             session, error.what());
        } catch (...) {
            ORVANE_LOG_DEBUG(kHookTargetsLog, "[SessionLocation] session record refresh failed session_id={}", session);
        }
    });
}

}  // namespace orvane::session_location
