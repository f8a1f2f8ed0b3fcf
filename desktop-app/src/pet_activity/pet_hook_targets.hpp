#pragma once

// The pet's part of where forwarded hook events go: whether the pet is on, the companion feed's
// entries, the pet's state per agent session, and the status of an approval shown in the feed.
// The program's one forwarding object hands these members to this part.

#include <functional>
#include <memory>

#include "pet_activity/activity_tracker.hpp"
#include "session_store/hook_forwarder.hpp"

namespace orvane::pet_activity {

class PetHookForwardTargets : public session_store::HookForwardTargets {
public:
    PetHookForwardTargets(std::shared_ptr<PetActivityTracker> tracker, std::function<bool()> pet_enabled)
        : tracker_(std::move(tracker)), pet_enabled_(std::move(pet_enabled)) {}

    bool pet_enabled() override { return pet_enabled_ && pet_enabled_(); }
    // A feed entry as the forwarder builds it; one that does not read is logged and dropped.
    void push_companion_feed_item(const nlohmann::json& item) override;
    void record_pet_state(const std::string& provider, const std::string& session_id, std::string_view state,
                          const std::optional<std::string>& user, const std::optional<std::string>& assistant) override;
    // "resolved", "failed", or "expired" (the agent stopped waiting: shown as failed).
    void set_companion_approval_status(const std::string& request_id, std::string_view status) override;
    // A session bound to its terminal while it works is busy, while it waits on the user pending;
    // an idle or ended one leaves the pet as it is.
    void bind_session_location(const quor::core::HookSessionSnapshot& snapshot) override;

private:
    std::shared_ptr<PetActivityTracker> tracker_;
    std::function<bool()> pet_enabled_;
};

}  // namespace orvane::pet_activity
