#pragma once

// The one hook forwarding object the hook daemon reports to: a session's binding and adoption go
// to the session locations (and refresh the session's stored record); everything the pet and its
// companion feed show goes to the pet part. Each neighbour that shows hook events plugs in as its
// own part.

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "session_store/hook_forwarder.hpp"

namespace orvane::agent_runtime {
class ObservedAgentSessions;
}
namespace orvane::session_store {
class SessionRecordStore;
}

namespace orvane::session_location {

class SessionLocations;
struct BoundSession;

class SessionHookTargets final : public session_store::HookForwardTargets {
public:
    // `touch` refreshes a bound session's stored record; `pet` takes the pet's and the companion
    // feed's members (the base class, which shows nothing, when null); `observed` records every
    // session the hooks report, with its phase and terminal (nothing when null); `keyboard` takes
    // the status-light events (nothing when null); `observed_changed` tells the pages each time
    // the observed sessions changed.
    SessionHookTargets(std::shared_ptr<SessionLocations> locations, std::function<void(const BoundSession&)> touch,
                       std::shared_ptr<session_store::HookForwardTargets> pet,
                       std::shared_ptr<agent_runtime::ObservedAgentSessions> observed = nullptr,
                       std::shared_ptr<session_store::HookForwardTargets> keyboard = nullptr,
                       std::function<void()> observed_changed = nullptr);

    bool pet_enabled() override { return pet_->pet_enabled(); }
    bool approvals_listening() override { return pet_->approvals_listening(); }
    void attach(const std::shared_ptr<quor::core::HookDaemon>& daemon) override { pet_->attach(daemon); }
    void observed_session(const std::string& provider, const std::string& session_id,
                          std::optional<quor::core::HookSessionStatus> status, bool removed) override;
    void forget_observed_session(const std::string& provider, const std::string& session_id) override;
    void bind_session_location(const quor::core::HookSessionSnapshot& snapshot,
                               quor::core::HookEventType event) override;
    void rebind_session_location(const session_store::HookAdoption& adoption) override;
    void push_companion_feed_item(const nlohmann::json& item) override { pet_->push_companion_feed_item(item); }
    void record_pet_state(const std::string& provider, const std::string& session_id, std::string_view state,
                          const std::optional<std::string>& user,
                          const std::optional<std::string>& assistant) override {
        pet_->record_pet_state(provider, session_id, state, user, assistant);
    }
    void end_companion_approval(const std::string& request_id, std::string_view ending) override {
        pet_->end_companion_approval(request_id, ending);
    }
    void post_agent_status_light_event(const std::string& provider, const std::string& session_id,
                                       std::string_view state) override {
        keyboard_->post_agent_status_light_event(provider, session_id, state);
    }

private:
    void announce_observed_change() const;

    std::shared_ptr<SessionLocations> locations_;
    std::function<void(const BoundSession&)> touch_;
    std::shared_ptr<session_store::HookForwardTargets> pet_;
    std::shared_ptr<agent_runtime::ObservedAgentSessions> observed_;
    std::shared_ptr<session_store::HookForwardTargets> keyboard_;
    std::function<void()> observed_changed_;
};

// The session's stored record refreshed in the background: created when new, kept otherwise, its
// project, folder and process taken from the binding when it has them. A failure is a Debug line.
void touch_session_record(std::shared_ptr<session_store::SessionRecordStore> store, Runtime& runtime,
                          const BoundSession& bound);

}  // namespace orvane::session_location
