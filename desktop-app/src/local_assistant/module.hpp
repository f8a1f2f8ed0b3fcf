#pragma once

// The local assistant as the program installs it: its chat turns behind the local API's
// "localAgent" domain, beside the stored sessions and messages that domain lists and deletes.
//
//     local_assistant::LocalAssistantModule assistant({.turns = runner, .sessions = sessions});
//     assistant.install(surface_tables);

#include <memory>

#include "local_assistant/assistant_turns.hpp"

namespace orvane::local_agent {
class LocalAgentSessions;
}
namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::local_assistant {

struct LocalAssistantNeeds {
    // One whole turn of the chat ("localAgent.sendMessage").
    std::shared_ptr<const LocalAgentTurnRunner> turns;
    // The assistant's stored sessions and messages.
    std::shared_ptr<local_agent::LocalAgentSessions> sessions;
};

class LocalAssistantModule {
public:
    explicit LocalAssistantModule(LocalAssistantNeeds needs);

    // Provides the "localAgent" domain on the local API.
    void install(surfaces::Surfaces& surfaces);

private:
    LocalAssistantNeeds needs_;
};

}  // namespace orvane::local_assistant
