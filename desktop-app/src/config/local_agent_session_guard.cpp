/*
 * Arbitrates who may use an agent session, wholly in memory: under one mutex, a run's count in
 * run_holds_ and a clear's mark in clearing_sessions_ exclude each other per trimmed id. Both
 * claiming functions look in both containers before they let a claim through, and the move-only
 * hold and guard take the record back from their destructors. A caller therefore keeps its hold or
 * guard alive for as long as it works on the session.
 */
#include "config/local_agent_session_guard.hpp"

#include "base/utf8.hpp"

namespace orvane::config {
namespace {

std::string busy(std::string_view id) { return "Local agent session is busy: " + std::string(id); }

}  // namespace

LocalAgentSessionRegistry& LocalAgentSessionRegistry::instance() {
    static LocalAgentSessionRegistry registry;
    return registry;
}

Result<std::string> LocalAgentSessionRegistry::require_local_agent_session_id(std::string_view session_id) {
    std::string id(utf8::trim_white_space(session_id));
    if (id.empty()) return fail("Local agent session id is empty");
    std::lock_guard lock(mutex_);
    if (clearing_sessions_.contains(id)) return fail(busy(id));
    if (auto it = run_holds_.find(id); it != run_holds_.end() && it->second > 0) return fail(busy(id));
    // Same lock as the two checks above, so no run or second clear can slip in between.
    clearing_sessions_.insert(id);
    return id;
}

void LocalAgentSessionRegistry::remove_local_agent_run_entry(std::string_view session_id) {
    std::lock_guard lock(mutex_);
    if (auto it = clearing_sessions_.find(session_id); it != clearing_sessions_.end()) clearing_sessions_.erase(it);
}

Result<LocalAgentSessionHold> LocalAgentSessionRegistry::local_agent_session_lock(std::string_view session_id) {
    std::string id(utf8::trim_white_space(session_id));
    if (id.empty()) return fail("Local agent session id is empty");
    std::lock_guard lock(mutex_);
    if (clearing_sessions_.contains(id)) return fail(busy(id));
    // A new entry starts at 0 and passes the check below; an existing count stays as it was, so a
    // refused run changes nothing.
    auto [it, inserted] = run_holds_.try_emplace(id, 0u);
    if (it->second > 0) return fail(busy(id));
    it->second = 1;
    return LocalAgentSessionHold(this, std::move(id));
}

std::size_t LocalAgentSessionRegistry::entries_for_test() {
    std::lock_guard lock(mutex_);
    return run_holds_.size() + clearing_sessions_.size();
}

LocalAgentSessionHold& LocalAgentSessionHold::operator=(LocalAgentSessionHold&& other) noexcept {
    if (this != &other) {
        // The old hold goes back before key_ is overwritten; otherwise its session would stay
        // busy.
        release();
        registry_ = std::exchange(other.registry_, nullptr);
        key_ = std::move(other.key_);
    }
    return *this;
}

void LocalAgentSessionHold::release() noexcept {
    // Clearing registry_ first makes the destructor's later call a no-op after an explicit
    // release.
    if (auto* registry = std::exchange(registry_, nullptr)) registry->release_lifecycle_hold(key_);
}

void LocalAgentSessionRegistry::release_lifecycle_hold(std::string_view session_id) {
    std::lock_guard lock(mutex_);
    auto it = run_holds_.find(session_id);
    if (it == run_holds_.end()) return;
    if (it->second <= 1) {
        run_holds_.erase(it);
    } else {
        --it->second;
    }
}

Result<LocalAgentClearGuard> LocalAgentClearGuard::acquire(std::string_view session_id,
                                                           LocalAgentSessionRegistry& registry) {
    auto id = ORVANE_TRY(registry.require_local_agent_session_id(session_id));
    return LocalAgentClearGuard(&registry, std::move(id));
}

}  // namespace orvane::config
