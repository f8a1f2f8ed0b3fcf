#pragma once

// The program's shortcut flows, the same in the window and in `--headless`: the one voice process
// of the shortcut gestures, the flows its decisions start (the voice road through the voice input
// core and the delivery state; the other roads not yet available), the Voice surface they share
// with the voice core and the watchdog over a process that stopped moving. Registered in the
// managed state: `shortcut_flows::VoiceProcessRuntime` (also as `shortcut::VoiceProcessQuery`) and
// `shortcut_flows::VoiceCoreRoad`.

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "shortcut/service.hpp"
#include "shortcut_flows/flow_runner.hpp"
#include "program/voice_setup.hpp"
#include "voice_input/state.hpp"

namespace orvane::keyflows {
class KeyflowLibrary;
}

namespace orvane::app {

struct ShortcutFlowsAssembly {
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process;
    std::shared_ptr<shortcut_flows::ShortcutFlowRunner> flows;
    std::shared_ptr<shortcut::VoiceSurface> surface;
    std::shared_ptr<shortcut::GestureRuntime> gestures;
    std::shared_ptr<shortcut::PendingResultControl> pending;
    // Joins the flows to the service once it exists (layer keys on its main thread, the watchdog).
    std::function<void(const std::shared_ptr<shortcut::ShortcutService>&)> attach;
};

// The voice process of the shortcut gestures with the gesture runtime it resets, registered as
// `shortcut_flows::VoiceProcessRuntime`, `shortcut::VoiceProcessQuery` and
// `shortcut::GestureRuntime`. The voice core checks its turns against it, so a voice assembly
// that runs first calls this and takes the query from the registry; otherwise the flows' assembly
// does.
std::shared_ptr<shortcut_flows::VoiceProcessRuntime> register_voice_process_runtime(StateRegistry& registry);

// The flows over the voice road (its voice core, Voice surface, delivery state and pending-result
// control), deciding against `process`; their keyflows run from `keyflows`.
ShortcutFlowsAssembly assemble_shortcut_flows(StateRegistry& registry, Runtime& runtime, const VoiceRoad& voice,
                                              std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process,
                                              std::shared_ptr<const keyflows::KeyflowLibrary> keyflows);

}  // namespace orvane::app
