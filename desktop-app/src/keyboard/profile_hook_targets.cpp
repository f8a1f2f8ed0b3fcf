/*
 * Turns the state text of an agent hook into an activity state and hands it to the profile
 * runtime, which shows it on the keys; text that names no state is dropped without a call.
 */
#include "keyboard/profile_hook_targets.hpp"

namespace orvane::voice_keyboard {

std::optional<AgentActivityState> agent_activity_state_from_hook(std::string_view state) {
    for (auto candidate : {AgentActivityState::idle, AgentActivityState::busy, AgentActivityState::listening,
                           AgentActivityState::pending}) {
        // The comparison is byte for byte, so "Busy" is found while "busy" is not.
        if (agent_activity_state_name(candidate) == state) return candidate;
    }
    return std::nullopt;
}

void ProfileStatusLightHookTargets::post_agent_status_light_event(const std::string& provider,
                                                                  const std::string& session_id,
                                                                  std::string_view state) {
    if (auto activity = agent_activity_state_from_hook(state)) {
        runtime_->post_agent_status_light_event(provider, session_id, *activity);
    }
}

}  // namespace orvane::voice_keyboard
