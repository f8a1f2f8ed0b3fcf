#pragma once

// The pet's part of where forwarded hook events go: whether the pet is on, the companion feed's
// entries, the pet's state per agent session, and the status of an approval shown in the feed.
// The program's one forwarding object hands these members to this part.
//
// Where a page can show the feed (the window program), this part holds the hook daemon's approval
// consumer for as long as it lives, so a request the rules leave to the user reaches the
// forwarder; whether it is shown then depends on the pet being on and its page listening. Without
// pages (`--headless`) nothing registers and the daemon hands every such call back at once.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "pet_activity/activity_tracker.hpp"
#include "session_store/hook_forwarder.hpp"

namespace orvane::pet_activity {

// What a feed entry says once its request ended without the user's decision. The pages say the
// same in their own words, by the entry's ending.
inline constexpr std::string_view kExpiredNote = "Not answered within 2 minutes: asked in the terminal now";
static_assert(quor::core::kBridgeResponseLimit == std::chrono::minutes(2), "the expired note names the bridge's wait");
inline constexpr std::string_view kWithdrawnNote = "Ended: the agent stopped waiting before a decision";
inline constexpr std::string_view kHandedBackNote = "Handed back: the agent asks in its own terminal";
inline constexpr std::string_view kAnsweredInTerminalNote = "Answered in the terminal";
inline constexpr std::string_view kAgentGoneNote = "Ended: the agent is no longer running";
inline constexpr std::string_view kDeclinedNoTerminalNote = "Declined: the agent has no terminal to ask in";

class PetHookForwardTargets : public session_store::HookForwardTargets {
public:
    PetHookForwardTargets(std::shared_ptr<PetActivityTracker> tracker, std::function<bool()> pet_enabled)
        : tracker_(std::move(tracker)), pet_enabled_(std::move(pet_enabled)) {}

    bool pet_enabled() override { return pet_enabled_ && pet_enabled_(); }
    // The companion page said it listens, and has not gone away since.
    bool approvals_listening() override { return page_listening_.load(); }
    // Registers the daemon's approval consumer once pages can exist.
    void attach(const std::shared_ptr<quor::core::HookDaemon>& daemon) override;
    // A feed entry as the forwarder builds it; one that does not read is logged and dropped.
    void push_companion_feed_item(const nlohmann::json& item) override;
    void record_pet_state(const std::string& provider, const std::string& session_id, std::string_view state,
                          const std::optional<std::string>& user, const std::optional<std::string>& assistant) override;
    // The entry keeps how it ended: "resolved" once allowed or sent to the terminal, "failed"
    // otherwise; an end without the user's decision also says why in the entry's summary.
    void end_companion_approval(const std::string& request_id, std::string_view ending) override;
    // A session bound with its terminal is busy after a prompt or around a tool call, and pending
    // once it stopped or ended (its turn is the user's); any other hook event, or a session
    // without a terminal, leaves the pet as it is.
    void bind_session_location(const quor::core::HookSessionSnapshot& snapshot,
                               quor::core::HookEventType event) override;

    // The window program: a page can show approvals from now on (before or after `attach`).
    void serve_pages();
    // The companion page listens (its "floater-ready"), or it went away (closed, reloaded, crashed).
    void set_page_listening(bool listening) { page_listening_.store(listening); }

private:
    void register_if_ready();

    std::shared_ptr<PetActivityTracker> tracker_;
    std::function<bool()> pet_enabled_;
    std::atomic<bool> page_listening_{false};
    std::mutex mutex_;
    bool pages_ = false;
    std::weak_ptr<quor::core::HookDaemon> daemon_;
    std::optional<quor::core::ApprovalConsumers::Registration> registration_;
};

}  // namespace orvane::pet_activity
