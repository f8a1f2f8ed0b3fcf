#pragma once

// The local assistant in the program: its chat turn over the application database, the voice
// inbox, the account's cloud model and the one local-agent channel. The local API's
// "localAgent.sendMessage" hands each request to `LocalAgentTurnRunner::send_message`.

#include <memory>

#include "local_agent/local_agent_domain.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "local_assistant/assistant_turns.hpp"
#include "voice_data/voice_inbox.hpp"

namespace orvane::app {

// What the turns reach in the program (the managed model configuration, the account's token).
local_assistant::AssistantEnvironment local_assistant_environment(const StateRegistry& registry, Runtime& runtime,
                                                                  std::shared_ptr<voice_data::VoiceInboxStore> inbox);

std::shared_ptr<const local_assistant::LocalAgentTurnRunner> create_local_assistant(
    const StateRegistry& registry, Runtime& runtime, std::shared_ptr<voice_data::VoiceInboxStore> inbox);

// The assistant's turns as "localAgent.sendMessage" runs them.
std::shared_ptr<local_agent::LocalAgentTurns> local_agent_turns_of(
    std::shared_ptr<const local_assistant::LocalAgentTurnRunner> runner);

}  // namespace orvane::app
