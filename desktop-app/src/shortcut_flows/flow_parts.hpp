#pragma once

// The parts the program assembles the shortcut flows and their other roads from: the pending voice
// result as the shortcut dispatch reaches it, the watchdog over a voice process that stopped
// moving, a workflow's early failure on the terminal Voice surface, the pending result a spoken
// edit revises, and the keyflow step runner over the desktop.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "delivery/gate.hpp"
#include "keyflows/keyflow_runner.hpp"
#include "keyflows/library.hpp"
#include "shortcut/flows.hpp"
#include "shortcut/system_input.hpp"
#include "shortcut_flows/flow_runner.hpp"
#include "shortcut_flows/pre_actions.hpp"
#include "shortcut_flows/workflow_roads.hpp"

namespace orvane::delivery {
class DeliveryAssembly;
}

namespace orvane::shortcut_flows {

class VoiceCoreRoad;

// The pending voice result as the shortcut dispatch reaches it, with every gesture decided against
// the voice process after a stale pending result was retired. The confirmation and cancellation of
// a ready result go to `pending` (the voice road's); without one, nothing is pending.
std::shared_ptr<shortcut::PendingResultControl> make_deciding_pending_result_control(
    std::shared_ptr<VoiceProcessRuntime> process, std::shared_ptr<delivery::DeliveryAssembly> delivery,
    std::shared_ptr<shortcut::PendingResultControl> pending);

// The watchdog's rounds over the flows' voice process, for as long as the flows live.
asio::awaitable<void> watch_voice_process(asio::any_io_executor executor, std::weak_ptr<ShortcutFlowRunner> flows);

// A shortcut workflow's early failure, shown on the terminal Voice surface for the action that
// claimed the voice process: true when the surface took it, and with it the gate. The caller keeps
// the gate otherwise.
bool project_workflow_failure(ShortcutFlowRunner& runner, VoiceProcessRuntime& process, shortcut::VoiceSurface& surface,
                              VoiceCoreRoad& voice, const std::string& action_id, const std::string& error,
                              const delivery::DeliveryGate& gate);

// The application in front as a log value; "unknown" without a display.
std::string frontmost_app_label();

// The pending voice result a spoken edit revises, and its editing stop; nothing without `delivery`.
PendingResultEditing pending_result_editing(std::shared_ptr<delivery::DeliveryAssembly> delivery,
                                            std::shared_ptr<shortcut::PendingResultControl> pending);

// The keyflows' step runner over the desktop: its workflow steps through `pre_actions`, its long
// jobs on `blocking`, its dictation affixes into `affixes` for the active voice process.
std::shared_ptr<keyflows::KeyflowRunner> make_keyflow_runner(
    asio::any_io_executor executor, asio::any_io_executor blocking, std::shared_ptr<PreActions> pre_actions,
    std::shared_ptr<const keyflows::KeyflowLibrary> library, std::shared_ptr<delivery::DeliveryAssembly> affixes,
    std::shared_ptr<VoiceProcessRuntime> process, shortcut::SystemInput input);

}  // namespace orvane::shortcut_flows
