#pragma once

// The hook daemon inside the program: `start_hook_daemon` refreshes the bridge beside the
// executable, starts the daemon's socket, publishes the daemon in HookDaemonSlot, and then
// forwards its session events for the rest of the run: to observed sessions, session locations,
// the pet and its companion feed. An approval request that a page can show (the pet is on and an
// approval page listens) waits for the user's decision through `resolve_hook_approval`; every
// other one is answered at once. The same task serves the window program and `--headless`.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "session_store/agent_session_listing.hpp"
#include "session_store/hook_intake.hpp"

namespace orvane::session_store {

// Where forwarded hook events go. The parts behind it (observed sessions, session locations, the
// pet with its companion feed, the keyboard's status lights) register their implementation under
// this type; without one, nothing is shown and every approval is answered at once.
class HookForwardTargets {
public:
    virtual ~HookForwardTargets() = default;
    virtual bool pet_enabled() { return false; }
    // A page that can show approvals listens.
    virtual bool approvals_listening() { return false; }
    // The daemon is up: a target that shows approvals registers itself as the daemon's consumer.
    virtual void attach(const std::shared_ptr<quor::core::HookDaemon>&) {}
    virtual void observed_session(const std::string& /*provider*/, const std::string& /*session_id*/,
                                  std::optional<quor::core::HookSessionStatus>, bool /*removed*/) {}
    // A session that turned out to be hidden (the agent titling a conversation) leaves the
    // observed sessions.
    virtual void forget_observed_session(const std::string& /*provider*/, const std::string& /*session_id*/) {}
    // The session as the hook event of the given type reported it. A session that ended leaves no
    // binding behind; what it did is still told.
    virtual void bind_session_location(const quor::core::HookSessionSnapshot&, quor::core::HookEventType) {}
    virtual void rebind_session_location(const HookAdoption&) {}
    virtual void push_companion_feed_item(const nlohmann::json& /*item*/) {}
    // Pet state "Idle", "Busy", "Listening" or "Pending", with the messages of the update.
    virtual void record_pet_state(const std::string& /*provider*/, const std::string& /*session_id*/,
                                  std::string_view /*state*/, const std::optional<std::string>& /*user*/,
                                  const std::optional<std::string>& /*assistant*/) {}
    // A shown approval ended: how (one of the kApprovalEnding words below), kept on its feed entry.
    virtual void end_companion_approval(const std::string& /*request_id*/, std::string_view /*ending*/) {}
    // The same activity state, for the voice keyboard's status lights.
    virtual void post_agent_status_light_event(const std::string& /*provider*/, const std::string& /*session_id*/,
                                               std::string_view /*state*/) {}
};

// The approvals shown to the user and not yet decided, by request id (lower-case hyphenated).
class ShownApprovals {
public:
    // A request shown on a card of its own.
    void add(PendingHookApproval approval, std::string provider);
    // The request is shown on a card of its own (not joined to another's) and still waits.
    bool has_card(const std::string& request_id) const;
    // A request of a call already shown joins the shown one: it waits without a card of its own and
    // takes the user's decision on the first; it is among the shown ones all the same.
    void join(const std::string& first_id, PendingHookApproval approval);
    // The requests still waiting that joined `first_id`, taken off it.
    std::vector<PendingHookApproval> take_joined(const std::string& first_id);
    std::optional<PendingHookApproval> find(const std::string& request_id) const;
    // Runs `action` only while the request is among the shown ones, holding the list: nothing
    // takes it out meanwhile. False when it is not (or no longer) shown.
    bool while_shown(const std::string& request_id, const std::function<void()>& action) const;
    void remove(const std::string& request_id);
    // Removes and answers the entry; nothing when there was none.
    std::optional<PendingHookApproval> take(const std::string& request_id);
    // Removes and answers every entry (the page that showed them is gone).
    std::vector<PendingHookApproval> take_all();
    std::size_t size() const;
    // Removes the entry and answers how long it was shown; nothing when there was none.
    std::optional<std::chrono::steady_clock::duration> take_waited(const std::string& request_id);
    // How long the bridge waits for a decision (a test shortens it): a request withdrawn after
    // about that long was not answered in time, one withdrawn earlier was left by its agent.
    std::chrono::steady_clock::duration bridge_limit() const;
    void set_bridge_limit_for_test(std::chrono::steady_clock::duration limit);

private:
    mutable std::mutex mutex_;
    std::map<std::string, PendingHookApproval, std::less<>> pending_;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> shown_at_;
    std::chrono::steady_clock::duration bridge_limit_ = quor::core::kBridgeResponseLimit;
    // The shown ones on a card of their own.
    std::set<std::string, std::less<>> cards_;
    std::map<std::string, std::vector<std::string>, std::less<>> joined_;
};

struct HookDaemonStartOptions {
    // The per-user socket when unset.
    std::optional<quor::core::HookDaemonConfig> config;
    // Refreshes the bridge beside the executable; ensure_hook_bridge_installed when unset.
    std::function<asio::awaitable<Result<std::filesystem::path>>()> refresh_bridge;
    // The caller already marked the service pending (mark_hook_daemon_starting).
    bool marked_pending = false;
};

// Records the start-up service "hook_daemon" as pending. The program's setup does it before it
// spawns the daemon, so the services are listed pending in the order the setup starts them,
// whenever the daemon's task first runs.
void mark_hook_daemon_starting(const StateRegistry& registry);

// Registers the shared objects this task and the approval resolution need (ShownApprovals, the
// agents' session listing cache), when absent.
void register_hook_forwarding(StateRegistry& registry);

// Runs for the whole program run; returns only when the socket cannot be served or the events end.
asio::awaitable<void> start_hook_daemon(const StateRegistry& registry, Runtime& runtime,
                                        HookDaemonStartOptions options = {});

// At most this many approvals wait in the pet at once, as many as its feed shows; the next one
// goes back to its agent at once, undecided.
inline constexpr std::size_t kShownApprovalsLimit = 50;

inline constexpr std::string_view kDelegateReason = quor::core::kHandedBackReason;

// The in-app call "hook.resolve_approval": {"provider","sessionId","requestId","decision",
// "reason","updatedInput"} → {"ok":true,"sessionId":…}, or the error text. The decision reaches
// the agent before any allow rule is written, and a rule is written only for a decision the agent
// took; a rule that cannot be written adds "allowRuleError" to the answer and is logged.
asio::awaitable<std::expected<nlohmann::json, std::string>> resolve_hook_approval(
    const StateRegistry& registry, Runtime& runtime, nlohmann::json params,
    std::optional<std::filesystem::path> claude_settings_file = std::nullopt);

// Every approval shown and not yet decided goes back to its agent with the delegating fallback
// (the agent asks in its own terminal), and its feed entry says so; nothing is approved. For the
// page that showed them going away, and for the program's end. Answers how many went back.
asio::awaitable<std::size_t> hand_back_shown_approvals(const StateRegistry& registry, std::string_view why);

// Unsigned counters as decimal text, and surface generations read back ("Invalid Voice surface
// generation" for anything but a positive decimal, optionally after "+").
std::string u64_to_decimal_string(std::uint64_t value);
Result<std::uint64_t> parse_surface_generation(std::string_view text);

}  // namespace orvane::session_store
