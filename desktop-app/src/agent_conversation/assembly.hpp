#pragma once

// Delivery into a coding agent's desktop conversation in the program, and the armed offers to
// answer a finished agent turn by voice:
// - the one delivery generation, which delivery consults and the shortcut gestures settle (the
//   program keeps it among its shared objects);
// - the route's steps over the shortcut registry's voice-result layer and the main thread. The
//   agents' desktop applications have no Linux builds, so their composer cannot be confirmed: a
//   delivery whose link opened asks for a manual send;
// - whether vibe coding is enabled, as the continuation store asks.

#include <functional>
#include <memory>

#include "agent_conversation/desktop_route.hpp"
#include "delivery/assembly.hpp"
#include "shortcut/agent_composer.hpp"
#include "shortcut/registry_runner.hpp"

namespace orvane::agent_conversation {

struct AgentConversationAssembly {
    std::shared_ptr<AgentDeliveryGeneration> generations;
    std::shared_ptr<AgentDesktopConversation> steps;
    // How the places that hand a result to delivery settle its outcome (each with its own terminal
    // callback), over the delivery state, who hears of a delivered text and the confirmation's
    // delivered exit of a pending result.
    std::function<delivery::AgentConversationProjection(
        delivery::DeliveryState&, delivery::DeliverySignals&,
        std::function<bool(std::uint64_t, std::optional<std::uint64_t>)>)>
        projection;
};

// `on_service` runs its work with the shortcut registry on the main thread and answers its result.
// `record` is the process's one agent-composer delivery record, which the shortcut registry's gate
// clear also ends; `probe` is the last look at the agent's composer before Enter is pressed in it.
AgentConversationAssembly create_agent_conversation(
    std::shared_ptr<shortcut::AgentComposerDelivery> record, std::shared_ptr<delivery::VoiceResultLayerAccess> layers,
    std::shared_ptr<shortcut::ProviderComposerProbe> probe,
    std::function<Result<void>(std::function<Result<void>(shortcut::ShortcutRegistryRunner&)>)> on_service);

// Vibe coding is enabled by an action with a shortcut, held or tapped, whose delivery target is
// the vibe-coding voice turn (`shortcut::is_vibe_coding_target`).
bool vibe_coding_shortcut_exists(const std::vector<shortcut::ShortcutAction>& actions);
// Whether the Voice coding shortcut (the first one set) starts its turn on a press, to be ended by
// the next, rather than on a hold; false when none is set.
bool vibe_coding_shortcut_is_pressed(const std::vector<shortcut::ShortcutAction>& actions);

}  // namespace orvane::agent_conversation
