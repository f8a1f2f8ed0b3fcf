#pragma once

// The shortcut roads other than the plain voice turn, in the program: the polish turn through the
// voice core with its polish model's readiness, the workflow's preparatory steps on the desktop
// (activation and frontmost checks of libs/orvane-desktop, hotkeys through input synthesis), the
// keyflows and the ordinary key.

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "delivery/assembly.hpp"
#include "keyflows/library.hpp"
#include "shortcut/gesture_runtime.hpp"
#include "shortcut/system_input.hpp"
#include "shortcut_flows/workflow_roads.hpp"

namespace orvane::app {

struct WorkflowRoadsNeighbours {
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process;
    std::shared_ptr<shortcut_flows::VoiceRoad> voice;
    std::shared_ptr<shortcut::VoiceSurface> surface;
    std::shared_ptr<shortcut::GestureRuntime> gestures;
    // The delivery profile of an application, for a text bound for an agent's session.
    std::function<std::optional<delivery::ResolvedDeliveryProfile>(const std::optional<delivery::FocusedAppIdentity>&)>
        delivery_profile;
    // The pending voice result a spoken edit revises, and its editing stop.
    std::shared_ptr<delivery::DeliveryAssembly> delivery;
    std::shared_ptr<shortcut::PendingResultControl> pending;
    // The keyflows a keyflow step or target runs, and where their dictation affixes go.
    std::shared_ptr<const keyflows::KeyflowLibrary> keyflows;
    std::shared_ptr<delivery::DeliveryAssembly> keyflow_affixes;
    // The program's one owner of held keys, which the keyflows' key steps press through.
    shortcut::SystemInput input;
};

// The roads; `bind_runner` joins them to the flows once those exist.
std::shared_ptr<shortcut_flows::WorkflowRoads> create_workflow_roads(const StateRegistry& registry, Runtime& runtime,
                                                                     WorkflowRoadsNeighbours neighbours);

}  // namespace orvane::app
