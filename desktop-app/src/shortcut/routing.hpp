#pragma once

// From a grabbed key to what it means: presses and releases of shortcut actions become gestures
// (a hold noticed by a watch task polling every 25 ms), each gesture is decided against the voice
// process, a cancel may be absorbed by an agent delivery already under way, and every decision
// ends in at most one task on the async runtime. Presses of the temporary keys (Enter, Escape,
// the arrows) are handled here too.
//
// Nothing here waits: the entry points run on the caller's thread (the main thread for the
// desktop's grabs, a device monitor's thread for linked input devices) and return once their
// task is spawned. The tasks run in no set order; the flows guard themselves with the voice
// process generation carried in each delivery gate.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "shortcut/flows.hpp"
#include "shortcut/gesture_runtime.hpp"
#include "shortcut/registry.hpp"
#include "shortcut/voice_seams.hpp"

namespace orvane::shortcut {

inline constexpr std::string_view kPetMessageBoxDismissRequested = "pet-message-box-dismiss-requested";

// The time the hold watch keeps: a monotonic clock and a sleep on the runtime's timers; tests give
// a virtual clock whose sleeps end when the test moves time on.
struct HoldWatchTime {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
};
HoldWatchTime steady_hold_watch_time();

class ShortcutRouting : public std::enable_shared_from_this<ShortcutRouting> {
public:
    static constexpr std::chrono::milliseconds kHoldWatchInterval{25};
    static constexpr std::chrono::seconds kHoldWatchLimitBeforeHold{1};
    static constexpr std::chrono::seconds kHoldWatchLimitAfterHold{300};

    struct Parts {
        std::shared_ptr<GestureRuntime> gestures;
        std::shared_ptr<ShortcutFlows> flows;
        std::shared_ptr<PendingResultControl> pending;
        std::shared_ptr<VoiceSurface> surface;
        std::shared_ptr<VoiceProcessQuery> process;
        std::shared_ptr<AgentDeliverySettlement> agent_delivery;
        // Where tasks run: by default each is spawned on `executor`.
        asio::any_io_executor executor;
        std::function<void(asio::awaitable<void>)> spawn;
        HoldWatchTime time;
        // The pet message box's Escape owner, read on the main thread; none when inactive.
        std::function<std::optional<PetEscapeOwner>()> read_pet_escape_registration;
        std::function<Result<void>(const AppEvent&)> emit_app_event;
    };

    static std::shared_ptr<ShortcutRouting> create(Parts parts);

    // A press or release of an action's shortcut.
    void route_shortcut_event(const ShortcutAction& action, bool pressed);
    // The handler of an action's grab: logs the event, then routes it.
    void on_global_shortcut_event(const ShortcutAction& action, bool pressed);
    // A press of a temporary layer's key (releases never come here).
    void handle_temporary_shortcut_press(TemporaryShortcutKey key);
    // A tap on `action` that no key made (a launcher button): decided and carried out as a tap on
    // a shortcut. True when the decision was to start it.
    bool route_action_tap(const ShortcutAction& action);

    void dispatch_or_absorb_gesture_decision(ShortcutDecision decision, std::optional<std::uint64_t> gate_token,
                                             std::optional<std::uint64_t> surface_generation);
    void dispatch_shortcut_gesture_decision(ShortcutDecision decision, std::optional<std::uint64_t> surface_generation,
                                            std::optional<std::uint64_t> gate_token);
    void spawn_shortcut_flow_start(ShortcutAction action, ShortcutStartTrigger trigger, std::uint64_t gate_token);

    asio::awaitable<void> watch_shortcut_hold(ShortcutAction action);
    asio::awaitable<void> confirm_ready_voice_result_from_shortcut(std::optional<std::uint64_t> surface_generation);
    asio::awaitable<void> cancel_ready_voice_result_from_shortcut(std::optional<std::uint64_t> surface_generation);
    asio::awaitable<void> confirm_pending_floater_result_by_keyboard(std::uint64_t surface_generation);
    asio::awaitable<void> cancel_pending_floater_result_by_keyboard(std::uint64_t surface_generation);

    GestureRuntime& gestures() { return *parts_.gestures; }
    AgentDeliverySettlement& agent_delivery() { return *parts_.agent_delivery; }

private:
    explicit ShortcutRouting(Parts parts);
    void spawn(asio::awaitable<void> task);
    void carry_out(const VoiceProcessOutcome& outcome);
    // A gesture that would have started a voice shortcut's turn, ignored because a result waits on
    // the floater: the floater says at once that nothing was recorded.
    void tell_start_kept_by_waiting_result(ShortcutGesture gesture, const ShortcutAction& action,
                                           const VoiceProcessOutcome& outcome);

    Parts parts_;
};

// The gate a flow gets for the voice process `gate_token`: it holds that process's temporary
// Voice shortcuts, no lease revision yet and no surface.
delivery::DeliveryGate start_delivery_gate(std::uint64_t gate_token);

}  // namespace orvane::shortcut
