#pragma once

// The editing of a pending voice result over the voice core, as the shortcut dispatch reaches it:
// the running session's generation and its stop, the revision of the result in a Dovuz Uvozeradi
// turn of the local assistant (the configured chat model's single completion where no assistant is
// given), and the confirmation and dismissal of a waiting result through delivery.

#include <functional>
#include <memory>
#include <optional>

#include "llm/result_revision.hpp"
#include "local_assistant/assistant_turns.hpp"
#include "shortcut/flows.hpp"

namespace orvane::delivery {
class DeliveryAssembly;
}
namespace orvane::voice_input {
class VoiceTurns;
}

namespace orvane::local_assistant {

// What a shortcut gesture is decided against after a stale pending result was retired: called
// with the delivery lock held, and told whether a result waits or is being delivered (an ignore,
// unless a voice process runs).
using PendingGestureDecider = std::function<shortcut::VoiceProcessOutcome(
    shortcut::ShortcutGesture, const shortcut::ShortcutAction&, bool blocked_by_pending_result)>;

// The pending voice result of `delivery` as the shortcut dispatch reaches it; its spoken edits stop
// through `turns` and are revised by `assistant` (or over `revision` without one).
std::shared_ptr<shortcut::PendingResultControl> make_pending_result_editing(
    std::shared_ptr<delivery::DeliveryAssembly> delivery, std::shared_ptr<voice_input::VoiceTurns> turns,
    PendingGestureDecider decide, llm::ResultRevisionDeps revision, std::optional<AssistantEnvironment> assistant);

}  // namespace orvane::local_assistant
