#pragma once

// The tasks a decided shortcut gesture runs: the start of a voice turn (admission, the workflow's
// preparatory steps, the voice target start with de-duplication, engine readiness, lease capture
// and surface claim), its stop and hand-off of the text to confirmation and delivery, its cancel,
// and the terminal Voice surface a failure is staged on. Other delivery kinds (polish, keyflows,
// keys, activation, ask-anything, screenshots) answer through `OtherFlowRoads`.
//
// Tasks run on the async runtime in no set order: each re-checks, before every step with effects,
// that the voice process it was started for is still the active one, and gives way otherwise.
// A task that dies (an exception) clears the process it owned, so later gestures are not ignored.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "delivery/lifecycle.hpp"
#include "delivery/neighbours.hpp"
#include "shortcut/flows.hpp"
#include "shortcut/targets.hpp"
#include "shortcut/voice_seams.hpp"
#include "shortcut_flows/voice_process_runtime.hpp"
#include "shortcut_flows/voice_road.hpp"

namespace orvane::shortcut_flows {

// The roads other than the plain voice turn, until their flows exist; the default answers say
// they are not available and give back what the turn held.
class OtherFlowRoads {
public:
    virtual ~OtherFlowRoads() = default;
    // A preparatory workflow step (wake, verify, hotkey, wait, keyflow); an error text on failure.
    virtual asio::awaitable<std::optional<std::string>> run_preparatory_step(shortcut::ShortcutWorkflowStep step,
                                                                             shortcut::ShortcutAction action) = 0;
    // Stops the keyflow a preparatory step of the action runs, if one does; whether one did.
    virtual bool stop_preparatory_keyflow(const std::string& /*action_id*/) { return false; }
    // The voice target an activation target resolves to; an error text, or none when the user
    // cancelled.
    struct Resolution {
        enum class Kind : std::uint8_t { Resolved, Cancelled, Failed };
        Kind kind = Kind::Resolved;
        shortcut::VoiceShortcutTarget target;
        std::string error;
        // Where the text must go when the activation target already fixes it (an agent's
        // conversation); none for the focused input, whose start captures the focus itself.
        std::shared_ptr<delivery::ActiveTargetLease> prepared_lease = nullptr;
    };
    // `action_id`, `mode` and `trigger` are the start's: a session brought forward is given up once
    // that start is no longer current.
    virtual asio::awaitable<Resolution> resolve_activation_target(shortcut::ShortcutActivationTarget target,
                                                                  delivery::DeliveryGate gate, std::string action_id,
                                                                  shortcut::VoiceShortcutActivationMode mode,
                                                                  shortcut::ShortcutStartTrigger trigger) = 0;
    // Start, stop and cancel of a delivery kind other than the plain voice turn; each owns the gate.
    virtual asio::awaitable<void> start(shortcut::ShortcutAction action, shortcut::ShortcutActionTarget target,
                                        delivery::DeliveryGate gate, shortcut::ShortcutStartTrigger trigger) = 0;
    virtual asio::awaitable<void> stop(std::optional<std::uint64_t> surface_generation,
                                       std::optional<delivery::DeliveryGate> gate, shortcut::ShortcutAction action) = 0;
    virtual asio::awaitable<void> cancel(std::optional<std::uint64_t> surface_generation,
                                         std::optional<delivery::DeliveryGate> gate,
                                         shortcut::ShortcutAction action) = 0;
    virtual asio::awaitable<void> stop_polish(std::optional<std::uint64_t> surface_generation,
                                              std::string template_id) = 0;
    virtual asio::awaitable<void> start_result_editing(delivery::DeliveryGate gate, std::string action_id) = 0;
    // Whether a ready continuation of an agent's conversation took this start over (the start
    // then ends); asked before any workflow step.
    virtual asio::awaitable<bool> try_start_ready_continuation(shortcut::ShortcutAction /*action*/,
                                                               delivery::DeliveryGate /*gate*/,
                                                               shortcut::ShortcutStartTrigger /*trigger*/) {
        co_return false;
    }
    // The surface generation of an ask-anything question whose answer is still coming, if one is.
    virtual std::optional<std::uint64_t> question_being_answered() const { return std::nullopt; }
};

// The terminal kinds a failure is staged with on the Voice surface (0 to 5; 3 for the flows'
// errors).
inline constexpr std::uint8_t kEngineFailureSurfaceKind = 3;
// How long a staged failure a timeout may dismiss waits for a page to dismiss it (the floater's
// page does after 4 s) before the flows let it go themselves.
inline constexpr std::chrono::milliseconds kStagedSurfaceBackstop{10000};

// Why a staged terminal surface is asked to go away: the floater lifecycle's reasons.
using SurfaceDismissReason = delivery::CompanionSurfaceDismissReason;
// Whether a surface staged with `kind` accepts `reason`.
bool terminal_kind_accepts(std::uint8_t kind, SurfaceDismissReason reason);

class ShortcutFlowRunner final : public shortcut::ShortcutFlows,
                                 public VoiceProcessListener,
                                 public std::enable_shared_from_this<ShortcutFlowRunner> {
public:
    struct Parts {
        // The flows listen to its changes from their creation on.
        std::shared_ptr<VoiceProcessRuntime> process;
        std::shared_ptr<VoiceRoad> voice;
        std::shared_ptr<shortcut::VoiceSurface> surface;
        std::shared_ptr<OtherFlowRoads> other;
        // Whether the trigger of the gesture that started a turn is still held down.
        std::function<bool()> trigger_held;
        // Spawns a detached task (the stop task, layer changes).
        std::function<void(asio::awaitable<void>)> spawn;
        // Sleeps on the runtime's timers (tests: a virtual clock).
        std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
        // Shows a workflow failure on the Voice surface; false when it could not (the caller then
        // gives the gate back).
        std::function<bool(ShortcutFlowRunner& flows, const std::string& action_id, const std::string& error,
                           const delivery::DeliveryGate& gate)>
            report_flow_failure;
        // Switches the Enter/Escape layer of the voice process on (true) or off (false).
        std::function<void(bool armed)> apply_voice_process_layer;
        // Switches on a layer of Escape alone for the voice process (a running keyflow, whose own
        // Enter must reach the focus); `apply_voice_process_layer(false)` switches it off.
        std::function<void()> apply_escape_only_layer;
        // Releases Enter, Escape and the arrows of the voice layers; an error text when a key
        // stays registered. Asked whenever no voice process and no pending result remain, on the
        // thread `on_layer_thread` runs its closures on (the registry's).
        std::function<std::optional<std::string>()> release_voice_layers;
        std::function<bool()> pending_result_exists;
        std::function<void(std::function<void()>)> on_layer_thread;
        // The voice-result layer a staged terminal surface holds (Escape dismisses it), and the
        // Voice shortcut ownership its dismissal gives back.
        std::shared_ptr<delivery::VoiceResultLayers> layers;
    };

    static std::shared_ptr<ShortcutFlowRunner> create(Parts parts);

    // ---- ShortcutFlows
    VoiceProcessOutcome handle_voice_process_keyboard_key(KeyboardFallbackKey key) override;
    bool is_active_voice_process_action(const std::string& action_id) override;
    void arm_voice_process_keyboard_layer() override;
    void release_voice_process_keyboard_layer() override;
    void stop_preparation(const std::string& action_id) override;
    // Escape alone cancels the voice process while it is armed (a running keyflow's).
    void arm_escape_only_keyboard_layer();
    void open_microphone_at_press(const ShortcutAction& action) override;
    void close_microphone_of_press(std::string_view reason) override;
    asio::awaitable<void> start_shortcut_action_flow(ShortcutAction action, shortcut::ShortcutStartTrigger trigger,
                                                     delivery::DeliveryGate gate) override;
    asio::awaitable<void> start_ready_result_editing(delivery::DeliveryGate gate, std::string action_id) override;
    asio::awaitable<void> stop_shortcut_action_flow(std::optional<std::uint64_t> surface_generation,
                                                    std::optional<delivery::DeliveryGate> gate,
                                                    ShortcutAction action) override;
    asio::awaitable<void> stop_polish_flow(std::optional<std::uint64_t> surface_generation,
                                           std::string template_id) override;
    asio::awaitable<void> cancel_shortcut_action_flow(std::optional<std::uint64_t> surface_generation,
                                                      std::optional<delivery::DeliveryGate> gate,
                                                      ShortcutAction action) override;
    Result<void> dismiss_terminal_voice_surface(std::optional<std::uint64_t> surface_generation) override;
    std::optional<std::uint64_t> question_being_answered() override {
        return parts_.other ? parts_.other->question_being_answered() : std::nullopt;
    }

    // ---- the voice road
    asio::awaitable<void> start_voice_input(std::string action_id, shortcut::VoiceShortcutTarget target,
                                            delivery::DeliveryGate gate, shortcut::VoiceShortcutActivationMode mode,
                                            shortcut::ShortcutStartTrigger trigger, bool preparatory_steps);
    asio::awaitable<void> stop_voice_target_flow(std::optional<std::uint64_t> surface_generation,
                                                 std::optional<delivery::DeliveryGate> gate,
                                                 shortcut::VoiceShortcutTarget target, std::string action_id,
                                                 shortcut::VoiceShortcutActivationMode mode);
    asio::awaitable<void> run_voice_stop_task(std::optional<std::uint64_t> surface_generation,
                                              shortcut::VoiceShortcutTarget target,
                                              std::optional<delivery::DeliveryGate> gate, bool commit_to_target);
    asio::awaitable<void> cancel_voice_turn(std::optional<std::uint64_t> surface_generation,
                                            std::optional<delivery::DeliveryGate> gate,
                                            std::optional<shortcut::VoiceShortcutTarget> target,
                                            shortcut::VoiceShortcutActivationMode mode);

    // ---- gate helpers
    void clear_delivery_affixes_for_gate(const delivery::DeliveryGate& gate);
    void project_voice_engine_failure_to_surface(const std::string& action_id,
                                                 const shortcut::VoiceShortcutTarget& target, std::string message,
                                                 const delivery::DeliveryGate& gate);
    // Shows `message` on a terminal Voice surface of `kind` claimed for the gate's voice process
    // (the floater shown when `show_floater`); when the process is gone or the surface cannot be
    // staged, the gate is released instead.
    void project_flow_error_to_surface(const std::string& action_id, bool show_floater,
                                       const std::string& source_window, std::string message,
                                       const delivery::DeliveryGate& gate, std::uint8_t kind);
    // A workflow failure for the user: on the Voice surface when it can be shown there, else only
    // logged and the gate released.
    void report_shortcut_flow_failure(const std::string& action_id, const std::string& error,
                                      const delivery::DeliveryGate& gate) {
        report_failure(action_id, error, gate);
    }
    // A new surface generation bound to the process of `generation` when it still belongs to
    // `action_id`; none otherwise, with the surface left at the generation it held.
    std::optional<std::uint64_t> claim_voice_surface_for_voice_process(const std::string& action_id,
                                                                       std::uint64_t generation);

    // ---- the terminal Voice surface
    // Binds a terminal state shown for `surface_generation` to its voice process and gate: the
    // voice-result layer is registered (Escape dismisses it) and the process's result is ready
    // and not editable. False, with nothing changed, when the gate, the process or the surface do
    // not match, or another surface is staged.
    bool stage_terminal_voice_surface(std::uint64_t surface_generation, std::uint8_t kind, delivery::DeliveryGate gate);
    // Releases the layer, the Voice shortcut ownership, the gate and the floater of the staged
    // surface; false when nothing matching is staged or the reason is refused.
    Result<bool> dismiss_terminal_voice_surface(std::optional<std::uint64_t> surface_generation,
                                                SurfaceDismissReason reason);
    std::optional<std::uint64_t> staged_terminal_surface() const;

    // Gives the recording's Enter and Escape back at once, superseding any change still settling:
    // held through a delivery they would take its own Enter.
    void drop_voice_process_keyboard_layer_now();

    // ---- recovery
    // Called after every change of the voice process: gives the layer keys back once neither a
    // process nor a pending result needs them, trying again while a key stays registered.
    void on_voice_process_changed() override;
    // The watchdog's round: clears a stalled process and its layers.
    void sweep_stalled_voice_process();
    static constexpr int kLayerReleaseAttempts = 5;
    static constexpr std::chrono::milliseconds kLayerReleaseRetry{200};

private:
    explicit ShortcutFlowRunner(Parts parts);
    // Runs a flow task; when it dies with an exception, the process it owned is cleared.
    asio::awaitable<void> guarded(std::optional<std::uint64_t> owned, std::string_view what,
                                  asio::awaitable<void> task);
    asio::awaitable<void> start_flow(ShortcutAction action, shortcut::ShortcutStartTrigger trigger,
                                     delivery::DeliveryGate gate);
    asio::awaitable<void> stop_flow(std::optional<std::uint64_t> surface_generation,
                                    std::optional<delivery::DeliveryGate> gate, ShortcutAction action);
    asio::awaitable<void> cancel_flow(std::optional<std::uint64_t> surface_generation,
                                      std::optional<delivery::DeliveryGate> gate, ShortcutAction action);
    bool gate_owns_process(const delivery::DeliveryGate& gate) const;
    bool action_still_active(const std::string& action_id, const delivery::DeliveryGate& gate) const;
    bool stop_requested_while_starting(std::uint64_t generation) const;
    void clean_up_start(const shortcut::VoiceShortcutTarget& target, std::optional<std::uint64_t> surface,
                        const delivery::DeliveryGate& gate);
    void clean_up_with(const std::optional<delivery::DeliveryGate>& gate);
    void report_failure(const std::string& action_id, const std::string& error, const delivery::DeliveryGate& gate);
    std::optional<shortcut::VoiceShortcutTarget> take_pinned_target(std::optional<std::uint64_t> surface_generation,
                                                                    const std::optional<delivery::DeliveryGate>& gate);
    enum class LayerChange { off, enter_and_escape, escape_only };
    asio::awaitable<void> change_layer(std::uint64_t revision, LayerChange change);
    void post_layer_check(int attempt);
    void check_layers(int attempt);
    asio::awaitable<void> layer_check_later(int attempt);
    // Keeps the runner alive for the length of a detached task.
    void spawn_owned(asio::awaitable<void> task);
    static asio::awaitable<void> dismiss_staged_surface_later(
        std::weak_ptr<ShortcutFlowRunner> runner, std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep,
        std::uint64_t surface_generation);

    Parts parts_;
    mutable std::mutex mutex_;
    std::uint64_t layer_revision_ = 0;
    struct Staged {
        std::uint64_t surface_generation;
        std::uint8_t kind;
        delivery::DeliveryGate gate;
        std::uint64_t layer_revision;
    };
    std::optional<Staged> staged_;
};

// Application event payloads of the voice road.
shortcut::AppEvent voice_input_starting_event(std::uint64_t surface_generation, const std::string& source_window,
                                              const std::string& action_id);
shortcut::AppEvent voice_input_processing_event(std::uint64_t surface_generation, const std::string& source_window);
using shortcut::voice_input_error_event;

}  // namespace orvane::shortcut_flows
