#pragma once

// The program's stand-ins: one named stand-in for each neighbour whose module has not been built
// yet, all here, so this file is the list of what the program does not do yet. Each answers as a
// program without that module must (a refusal with its reason, or nothing to report) and keeps
// nothing of the user's.
//
//   stand-in                  until the program has
//   NoAgentConversation       delivery into a coding agent's desktop conversation
//   NoAgentDeliveryTurns      the same, as delivery and the shortcut gestures meet it
//   UnavailableFlowRoads      the other shortcut flows (polish, workflows with pre-actions, ...)
//   no keyboard microphone    the voice keyboard's microphone over Bluetooth LE
//   no keyboard profiles      the voice keyboard's profiles (and its status light)
//   no keyflow store          the keyflow store: the keyflow procedures answer "not available yet"

#include <functional>
#include <memory>

#include "delivery/neighbours.hpp"
#include "voice_input/seams.hpp"
#include "delivery/target_route_choice.hpp"
#include "shortcut/voice_seams.hpp"
#include "shortcut_flows/flow_runner.hpp"

namespace orvane::shortcut_flows {
class VoiceCoreRoad;
}
namespace orvane::local_api {
class KeyflowStore;
}

namespace orvane::app {

// A result meant for an agent's conversation is refused before anything is sent.
std::shared_ptr<delivery::AgentConversationSteps> make_no_agent_conversation();

// No agent delivery ever holds a generation, so a gesture never settles one.
std::shared_ptr<delivery::AgentDeliveryGenerations> make_no_agent_delivery_turns();
std::shared_ptr<shortcut::AgentDeliverySettlement> make_no_agent_delivery_settlement();

// The delivery kinds whose flows have not landed: each is logged and gives back what its turn held.
// `selected` answers the focused-input target a voice shortcut delivers to.
std::shared_ptr<shortcut_flows::OtherFlowRoads> make_unavailable_flow_roads(
    std::shared_ptr<shortcut_flows::VoiceCoreRoad> voice, std::function<shortcut::VoiceShortcutTarget()> selected);

// The voice keyboard's microphone, before the keyboard lands: never found, so a turn records from
// the system microphone `routing` chooses.
std::shared_ptr<voice_input::KeyboardMicrophone> make_no_keyboard_microphone(
    std::shared_ptr<voice_input::AudioInputPreference> routing);
std::shared_ptr<voice_input::KeyboardProfileHooks> make_no_keyboard_profiles();

// No keyflow store: nothing keeps keyflows, so their procedures are left unprovided.
std::shared_ptr<local_api::KeyflowStore> make_no_keyflow_store();

}  // namespace orvane::app
