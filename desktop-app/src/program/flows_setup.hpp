#pragma once

// The program's shortcut flows, the same in the window and in `--headless`: the one voice process
// of the shortcut gestures with the shortcut registry it is checked against, the flows its
// decisions start (the voice road through the voice input core and the delivery state, the
// workflow roads), the Voice surface they share with the voice core and the watchdog over a
// process that stopped moving. Registered in the managed state: the shortcut base's objects and
// `shortcut_flows::VoiceCoreRoad`.

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "keyboard/software_remap.hpp"
#include "platform/main_thread.hpp"
#include "shortcut/registry_runner.hpp"
#include "shortcut/system_input.hpp"
#include "shortcut_flows/flow_runner.hpp"
#include "program/voice_setup.hpp"
#include "voice_input/state.hpp"

namespace orvane::keyflows {
class KeyflowLibrary;
}

namespace orvane::app {

// The shortcut objects the voice road, the flows and the shortcut service all stand on, made
// before the voice road: the gesture runtime, the voice shortcut targets the pages set, the
// gestures' voice process selecting among those targets, the software remap whose keys the
// shortcuts leave out (a capture suspends it), and the registry with its runner over them.
struct ShortcutBase {
    std::shared_ptr<shortcut::GestureRuntime> gestures;
    std::shared_ptr<shortcut::VoiceShortcutTargets> targets;
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process;
    std::shared_ptr<voice_keyboard::SoftwareRemapControl> remap;
    std::shared_ptr<shortcut::ShortcutRegistryRunner> keys;
    // The one owner of the keys the program holds down: keyflows press through it, and the
    // shortcut service lets go of what it holds when held too long and at exit.
    shortcut::SystemInput input;
};

// Registered as `shortcut::GestureRuntime`, `shortcut_flows::VoiceProcessRuntime` (also as
// `shortcut::VoiceProcessQuery`), `voice_keyboard::SoftwareRemapControl` (also as
// `shortcut::SoftwareRemapRules`) and `shortcut::ShortcutRegistryRunner`; the registry's work runs
// on `main_thread`.
ShortcutBase register_shortcut_base(StateRegistry& registry, std::shared_ptr<platform::MainThreadPoster> main_thread,
                                    Runtime& runtime);

struct ShortcutFlowsAssembly {
    std::shared_ptr<shortcut_flows::ShortcutFlowRunner> flows;
    std::shared_ptr<shortcut::PendingResultControl> pending;
};

// The flows over the voice road (its voice core, Voice surface, delivery state and pending-result
// control) and the shortcut base, with the watchdog over a process that stopped moving; their
// keyflows run from `keyflows`.
ShortcutFlowsAssembly assemble_shortcut_flows(StateRegistry& registry, Runtime& runtime, const VoiceRoad& voice,
                                              const ShortcutBase& base,
                                              std::shared_ptr<const keyflows::KeyflowLibrary> keyflows);

}  // namespace orvane::app
