#pragma once

// The program's stand-ins: one named stand-in for each neighbour whose module has not been built
// yet, all here, so this file is the list of what the program does not do yet. Each answers as a
// program without that module must (a refusal with its reason, or nothing to report) and keeps
// nothing of the user's.
//
//   stand-in                  until the program has
//   NoAgentConversation       delivery into a coding agent's desktop conversation
//   NoAgentDeliveryTurns      the same, as delivery and the shortcut gestures meet it
//   NoDeliverySignals         the floater (the voice shortcut target's report) and the voice
//                             keyboard (its status light)
//   NoKeyflowRunner           keyflows (a workflow's keyflow step, a keyflow target)
//   NoAskAnythingTurns        the ask-anything turn (and the text assistant's scenario)
//   NoScreenshotView          the screenshot question view of the companion window
//   NoCompletionContinuations the armed offers to continue an agent's conversation by voice
//   no keyboard microphone    the voice keyboard's microphone over Bluetooth LE
//   no keyboard profiles      the voice keyboard's profiles

#include <functional>
#include <memory>

#include "delivery/neighbours.hpp"
#include "voice_input/seams.hpp"
#include "delivery/target_route_choice.hpp"
#include "shortcut/voice_seams.hpp"
#include "shortcut_flows/flow_neighbours.hpp"
#include "shortcut_flows/screenshot_start.hpp"

namespace orvane::app {

// A result meant for an agent's conversation is refused before anything is sent.
std::shared_ptr<delivery::AgentConversationSteps> make_no_agent_conversation();

// No agent delivery ever holds a generation, so a gesture never settles one.
std::shared_ptr<delivery::AgentDeliveryGenerations> make_no_agent_delivery_turns();
std::shared_ptr<shortcut::AgentDeliverySettlement> make_no_agent_delivery_settlement();

// A delivered text is reported to nobody: nothing of it is kept.
std::shared_ptr<delivery::DeliverySignals> make_no_delivery_signals();

// A keyflow fails with its reason: no keyflow can be read or run yet.
std::shared_ptr<shortcut_flows::KeyflowRunner> make_no_keyflow_runner();
// An ask-anything start is refused with a log line and gives its gate back through `release`.
std::shared_ptr<shortcut_flows::AskAnythingTurns> make_no_ask_anything_turns(
    std::function<void(const delivery::DeliveryGate&)> release);

// The screenshot question view cannot be shown: a capture is taken and then given up with the
// view's reason.
std::shared_ptr<shortcut_flows::ScreenshotQuestionView> make_no_screenshot_view();

// No continuation is ever ready: a vibe-coding shortcut always runs its own workflow.
std::shared_ptr<shortcut_flows::CompletionContinuations> make_no_completion_continuations();

// The voice keyboard's microphone, before the keyboard lands: never found, so a turn records from
// the system microphone `routing` chooses.
std::shared_ptr<voice_input::KeyboardMicrophone> make_no_keyboard_microphone(
    std::shared_ptr<voice_input::AudioInputPreference> routing);
std::shared_ptr<voice_input::KeyboardProfileHooks> make_no_keyboard_profiles();

}  // namespace orvane::app
