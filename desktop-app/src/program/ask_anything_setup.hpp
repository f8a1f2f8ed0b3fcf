#pragma once

// The ask-anything turn in the program: the same for the window and `--headless`. Its context is
// captured on the main thread (the serial thread without a window) from the desktop's windows and
// PRIMARY selection; its surface claims and terminal states go through the shortcut flows; its
// model turn and commit are the local assistant's over the program's model configuration and
// voice inbox.

#include <memory>

#include "ask_anything/flow.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "shortcut/gesture_runtime.hpp"

namespace orvane::app {

struct AskAnythingNeighbours {
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process;
    std::shared_ptr<shortcut_flows::VoiceRoad> voice;
    std::shared_ptr<shortcut::VoiceSurface> surface;
    std::shared_ptr<shortcut::GestureRuntime> gestures;
};

// The turn over its own slots (`slots()`: a screenshot question runs the same turn through them).
std::shared_ptr<ask_anything::AskAnythingFlow> create_ask_anything_turns(const StateRegistry& registry,
                                                                         Runtime& runtime,
                                                                         AskAnythingNeighbours neighbours);

}  // namespace orvane::app
