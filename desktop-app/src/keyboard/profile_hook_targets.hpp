#pragma once

// The keyboard profile's part of the hook forwarding object: each agent activity state the hooks
// report becomes news for the status lights.

#include <memory>
#include <optional>
#include <string_view>

#include "keyboard/profile_runtime.hpp"
#include "session_store/hook_forwarder.hpp"

namespace orvane::voice_keyboard {

// "Idle", "Busy", "Listening" or "Pending"; none for anything else.
std::optional<AgentActivityState> agent_activity_state_from_hook(std::string_view state);

class ProfileStatusLightHookTargets final : public session_store::HookForwardTargets {
public:
    explicit ProfileStatusLightHookTargets(std::shared_ptr<KeyboardProfileRuntime> runtime)
        : runtime_(std::move(runtime)) {}

    void post_agent_status_light_event(const std::string& provider, const std::string& session_id,
                                       std::string_view state) override;

private:
    std::shared_ptr<KeyboardProfileRuntime> runtime_;
};

}  // namespace orvane::voice_keyboard
