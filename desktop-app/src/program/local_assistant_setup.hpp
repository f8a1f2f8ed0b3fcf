#pragma once

// The local assistant in the program: its chat turn over the application database, the voice
// inbox, the account's cloud model and the one local-agent channel. `LocalAssistantModule` puts
// the runner behind the local API's "localAgent" domain.

#include <memory>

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

}  // namespace orvane::app
