#pragma once

// What a decided shortcut gesture is carried out through: the shortcut flows (start, stop, cancel,
// result editing, the voice-process keyboard layer and decisions on keys) and the pending voice
// result (its admission of a gesture, its confirmation and cancellation from a shortcut). Both are
// filled by their owners.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "delivery/gate.hpp"
#include "shortcut/gesture_runtime.hpp"
#include "shortcut/types.hpp"

namespace orvane::shortcut {

namespace asio = boost::asio;

enum class KeyboardFallbackKey : std::uint8_t { Enter, Escape };

// A decision with the action it concerns; the start, stop and cancel kinds carry one.
struct ShortcutDecision {
    GestureDecision decision = GestureDecision::Ignore;
    std::optional<ShortcutAction> action;
};

// What the voice process made of a gesture or a key.
struct VoiceProcessOutcome {
    bool process_active = false;
    std::uint64_t process_generation = 0;
    ShortcutDecision decision;
    std::optional<std::uint64_t> surface_generation;

    // The voice process a flow's delivery gate is built for: present while one is active.
    std::optional<std::uint64_t> gate_token() const {
        return process_active ? std::optional<std::uint64_t>(process_generation) : std::nullopt;
    }
};

class ShortcutFlows {
public:
    virtual ~ShortcutFlows() = default;

    // ---- the voice process (answer at once, on the caller's thread)
    virtual VoiceProcessOutcome handle_voice_process_keyboard_key(KeyboardFallbackKey key) = 0;
    virtual bool is_active_voice_process_action(const std::string& action_id) = 0;
    // Switch the Enter/Escape layer of a coming voice process on, or off; the change itself runs
    // as a task.
    virtual void arm_voice_process_keyboard_layer() = 0;
    virtual void release_voice_process_keyboard_layer() = 0;
    // A start given up while its workflow still prepares (its hold let go of): a keyflow the
    // preparation runs is stopped, its keys let go of.
    virtual void stop_preparation(const std::string& /*action_id*/) {}
    // A voice shortcut went down: the microphone its turn would record from opens now (the
    // opening itself runs elsewhere), so that speech from the press on is kept while the press is
    // not yet known to be a hold; the turn that starts takes what it kept first.
    virtual void open_microphone_at_press(const ShortcutAction& /*action*/) {}
    // The press started no turn (a tap, or a hold decided otherwise): what its microphone kept is
    // closed unheard.
    virtual void close_microphone_of_press(std::string_view /*reason*/) {}

    // ---- tasks, spawned on the async runtime in no set order
    virtual asio::awaitable<void> start_shortcut_action_flow(ShortcutAction action, ShortcutStartTrigger trigger,
                                                             delivery::DeliveryGate gate) = 0;
    virtual asio::awaitable<void> start_ready_result_editing(delivery::DeliveryGate gate, std::string action_id) = 0;
    virtual asio::awaitable<void> stop_shortcut_action_flow(std::optional<std::uint64_t> surface_generation,
                                                            std::optional<delivery::DeliveryGate> gate,
                                                            ShortcutAction action) = 0;
    virtual asio::awaitable<void> stop_polish_flow(std::optional<std::uint64_t> surface_generation,
                                                   std::string template_id) = 0;
    virtual asio::awaitable<void> cancel_shortcut_action_flow(std::optional<std::uint64_t> surface_generation,
                                                              std::optional<delivery::DeliveryGate> gate,
                                                              ShortcutAction action) = 0;
    // Dismisses the terminal Voice surface of a generation as an Escape would.
    virtual Result<void> dismiss_terminal_voice_surface(std::optional<std::uint64_t> surface_generation) = 0;
    // The surface generation of an ask-anything question whose answer is still coming, if one is.
    virtual std::optional<std::uint64_t> question_being_answered() { return std::nullopt; }
};

struct PendingResultAccess {
    bool accessible = false;
    std::uint64_t surface_generation = 0;
};

class PendingResultControl {
public:
    virtual ~PendingResultControl() = default;
    // Retires a pending result of an older surface generation, then decides the gesture against
    // the voice process.
    virtual VoiceProcessOutcome retire_stale_pending_result(ShortcutGesture gesture, const ShortcutAction& action) = 0;
    // True when a pending result was confirmed, false when none was found.
    virtual asio::awaitable<Result<bool>> confirm_pending_result_from_shortcut(
        std::optional<std::uint64_t> surface_generation) = 0;
    // The ready-result cancel: true when a pending result was dismissed or an agent delivery
    // settled, false when there was nothing.
    virtual Result<bool> dismiss_voice_floater_lifecycle_state(std::optional<std::uint64_t> surface_generation) = 0;
    virtual asio::awaitable<void> stop_voice_result_editing(std::optional<std::uint64_t> surface_generation) = 0;
    // A pending voice result exists and is not being finalized.
    virtual bool pending_result_accessible() = 0;
    // The same, read again, with the pending result's surface generation.
    virtual PendingResultAccess pending_result_access_state() = 0;
};

}  // namespace orvane::shortcut
