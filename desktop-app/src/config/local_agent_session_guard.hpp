#pragma once

// Keeps a local-agent session from being cleared or deleted while a run uses it, and two clears
// or deletes from working on one session at once. Runs and clears share one registry per process.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::config {

class LocalAgentSessionRegistry {
public:
    // The registry of this process, created empty on first use.
    static LocalAgentSessionRegistry& instance();

    // Marks the trimmed id as being cleared and returns it. Fails with
    // "Local agent session id is empty" or "Local agent session is busy: <id>".
    Result<std::string> require_local_agent_session_id(std::string_view session_id);
    // Gives back the mark of a clear or delete.
    void remove_local_agent_run_entry(std::string_view session_id);
    // A run takes its hold; refused while a run holds the session or a clear works on it.
    Result<void> local_agent_session_lock(std::string_view session_id);
    // A run gives its hold back.
    void release_lifecycle_hold(std::string_view session_id);

private:
    std::mutex mutex_;
    std::map<std::string, unsigned, std::less<>> run_holds_;
    std::set<std::string, std::less<>> clearing_sessions_;
};

// The mark of one clear or delete, given back when the guard goes, on every path.
class LocalAgentClearGuard {
public:
    static Result<LocalAgentClearGuard> acquire(
        std::string_view session_id, LocalAgentSessionRegistry& registry = LocalAgentSessionRegistry::instance());
    LocalAgentClearGuard(LocalAgentClearGuard&& other) noexcept
        : registry_(other.registry_), session_id_(std::move(other.session_id_)) {
        other.registry_ = nullptr;
    }
    LocalAgentClearGuard(const LocalAgentClearGuard&) = delete;
    LocalAgentClearGuard& operator=(const LocalAgentClearGuard&) = delete;
    LocalAgentClearGuard& operator=(LocalAgentClearGuard&&) = delete;
    ~LocalAgentClearGuard() {
        if (registry_) registry_->remove_local_agent_run_entry(session_id_);
    }

    // The trimmed id the clear or delete works with.
    const std::string& session_id() const { return session_id_; }

private:
    LocalAgentClearGuard(LocalAgentSessionRegistry* registry, std::string id)
        : registry_(registry), session_id_(std::move(id)) {}
    LocalAgentSessionRegistry* registry_;
    std::string session_id_;
};

}  // namespace orvane::config
