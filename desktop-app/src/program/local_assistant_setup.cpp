#include "program/local_assistant_setup.hpp"

#include "llm/llm_selection.hpp"

namespace orvane::app {

local_assistant::AssistantEnvironment local_assistant_environment(const StateRegistry& registry, Runtime& runtime,
                                                                  std::shared_ptr<voice_data::VoiceInboxStore> inbox) {
    local_assistant::AssistantEnvironment env;
    env.app = &registry;
    env.runtime = &runtime;
    env.inbox = std::move(inbox);
    env.select_chat = llm::llm_selection_with(registry.try_get<llm::AccountTokenSource>());
    return env;
}

std::shared_ptr<const local_assistant::LocalAgentTurnRunner> create_local_assistant(
    const StateRegistry& registry, Runtime& runtime, std::shared_ptr<voice_data::VoiceInboxStore> inbox) {
    return std::make_shared<const local_assistant::LocalAgentTurnRunner>(
        local_assistant_environment(registry, runtime, std::move(inbox)));
}

}  // namespace orvane::app
