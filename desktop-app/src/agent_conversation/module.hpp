#pragma once

// Delivery into a coding agent's desktop conversation as the program installs it: the page
// commands that arm and clear the offer to answer a finished agent turn by voice, over the
// program's one continuation store.
//
//     agent_conversation::AgentConversationModule conversation({.continuations = store});
//     conversation.install(surface_tables);

#include <functional>
#include <memory>

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::agent_conversation {

class CompletionContinuationStore;

struct AgentConversationNeeds {
    // The armed continuations the shortcut flows claim.
    std::shared_ptr<CompletionContinuationStore> continuations;
    // Whether the Voice coding shortcut starts on a press rather than a hold, so that the offer
    // says which to do; absent: a hold.
    std::function<bool()> vibe_coding_pressed;
};

class AgentConversationModule {
public:
    explicit AgentConversationModule(AgentConversationNeeds needs);

    // Provides "arm_completion_continuation" and "clear_completion_continuation".
    void install(surfaces::Surfaces& surfaces);

private:
    AgentConversationNeeds needs_;
};

}  // namespace orvane::agent_conversation
