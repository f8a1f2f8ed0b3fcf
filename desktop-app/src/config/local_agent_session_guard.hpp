#pragma once

// Keeps a local-agent session to one writer at a time: a run (a turn of the assistant) holds it,
// a clear or delete claims it, and a second comer fails at once with "Local agent session is
// busy: <id>"; nothing waits. Runs and clears share one registry per process. Ids are compared
// after trimming white space, byte for byte otherwise.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace orvane::config {

class LocalAgentSessionRegistry;

// A run's hold on one session: move-only, given back exactly once, when it is released or
// destroyed, whichever comes first (a failed or dropped run frees the session by its unwinding).
class LocalAgentSessionHold {
public:
    // No hold (what a record that carries a hold starts as).
    LocalAgentSessionHold() : registry_(nullptr) {}
    LocalAgentSessionHold(LocalAgentSessionHold&& other) noexcept
        : registry_(std::exchange(other.registry_, nullptr)), key_(std::move(other.key_)) {}
    LocalAgentSessionHold& operator=(LocalAgentSessionHold&& other) noexcept;
    LocalAgentSessionHold(const LocalAgentSessionHold&) = delete;
    LocalAgentSessionHold& operator=(const LocalAgentSessionHold&) = delete;
    ~LocalAgentSessionHold() { release(); }

    // The trimmed id the run works with.
    const std::string& session_key() const { return key_; }
    bool held() const { return registry_ != nullptr; }
    // Gives the hold back now; later calls do nothing.
    void release() noexcept;

private:
    friend class LocalAgentSessionRegistry;
    LocalAgentSessionHold(LocalAgentSessionRegistry* registry, std::string key)
        : registry_(registry), key_(std::move(key)) {}
    LocalAgentSessionRegistry* registry_;
    std::string key_;
};

class LocalAgentSessionRegistry {
public:
    // The registry of this process, created empty on first use.
    static LocalAgentSessionRegistry& instance();

    // Marks the trimmed id as being cleared and returns it. Fails with
    // "Local agent session id is empty" or "Local agent session is busy: <id>".
    Result<std::string> require_local_agent_session_id(std::string_view session_id);
    // Gives back the mark of a clear or delete.
    void remove_local_agent_run_entry(std::string_view session_id);
    // A run takes its hold on the trimmed id; refused for a blank id ("Local agent session id is
    // empty") and while a run holds the session or a clear works on it.
    Result<LocalAgentSessionHold> local_agent_session_lock(std::string_view session_id);
    // Gives one hold back (what a hold does when it goes); a key not held is ignored.
    void release_lifecycle_hold(std::string_view session_id);
    // Keys held by runs and claimed by clears, for tests that check nothing is left behind.
    std::size_t entries_for_test();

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
