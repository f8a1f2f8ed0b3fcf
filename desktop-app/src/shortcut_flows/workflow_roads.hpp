#pragma once

// The shortcut roads other than the plain voice turn: the polish turn (its start, its stop with
// the hand-off of the polished text, its cancel), the system voice actions that polish under a
// scenario's template, the workflow's preparatory steps, the keyflow and ordinary-key targets,
// the standalone activation, the ask-anything turn and the screenshot question, and where a voice
// turn's activation target sends its text.
//
// Every road re-checks, before each step with effects, that the voice process it was started for
// is still the active one and gives way otherwise, releasing only what it took.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shortcut_flows/flow_neighbours.hpp"
#include "shortcut_flows/flow_runner.hpp"
#include "shortcut_flows/pre_actions.hpp"
#include "shortcut_flows/session_voice_start.hpp"

namespace orvane::shortcut_flows {

// The pending voice result as a spoken edit of it reaches it.
struct PendingResultEditing {
    // Whether a result is pending and not being finalised, and the surface generation it is on.
    std::function<std::pair<bool, std::uint64_t>()> access_state;
    std::function<std::optional<std::string>()> template_id;
    // Moves the pending result to a surface generation; false when none is pending.
    std::function<bool(std::uint64_t)> rebind_surface;
    // Presents the pending result again as it was, to be confirmed, copied, dismissed or edited.
    std::function<void()> restore_presentation;
    // Ends the editing capture of a surface generation and revises the pending result with it.
    std::function<asio::awaitable<void>(std::optional<std::uint64_t>)> stop_editing;
};

// The polish template a system voice scenario polishes under; none for the text assistant.
std::optional<std::string> scenario_template_id(shortcut::SystemVoiceActionScenario scenario);

// The user message for a polish model that cannot be used.
inline constexpr std::string_view kPolishLlmUnreadyMessage =
    "Configure an AI Voice LLM provider and model before using AI polish.";
inline constexpr std::string_view kSignInRequiredMessage = "请先登录后再使用语音输入";
// The Voice surface's event of a running keyflow target: "running" with its name when it starts,
// then "completed", "stopped" or "failed".
inline constexpr std::string_view kKeyflowRunStateEvent = "keyflow-run-state";
// The terminal surface kind of a polish model that is not ready.
inline constexpr std::uint8_t kPolishLlmSurfaceKind = 2;

class WorkflowRoads final : public OtherFlowRoads {
public:
    struct Parts {
        std::shared_ptr<VoiceProcessRuntime> process;
        std::shared_ptr<VoiceRoad> voice;
        std::shared_ptr<shortcut::VoiceSurface> surface;
        // Whether the trigger of the gesture that started a turn is still held down.
        std::function<bool()> trigger_held;
        // None when the polish model can be used, else why not.
        std::function<std::optional<std::string>()> polish_llm_unready;
        std::shared_ptr<PreActions> pre_actions;
        std::shared_ptr<keyflows::KeyflowRunner> keyflows;
        std::shared_ptr<AskAnythingTurns> ask_anything;
        std::shared_ptr<AgentSessionActivation> sessions;
        // Brings an agent's exact session forward before a voice turn aimed at it.
        std::shared_ptr<SessionVoiceStart> session_voice;
        // Sends one key chord to whatever has the focus.
        std::function<asio::awaitable<Result<void>>(shortcut::SystemHotkeyRequest)> send_key;
        // Opens the screenshot question of an action; an error text when it could not.
        std::function<asio::awaitable<std::optional<std::string>>(std::string action_id, delivery::DeliveryGate)>
            start_screenshot_question;
        // The delivery profile of an application (none: the built-in profiles' answer for no
        // application), for a text bound for an agent's session.
        std::function<std::optional<delivery::ResolvedDeliveryProfile>(
            const std::optional<delivery::FocusedAppIdentity>&)>
            delivery_profile;
        PendingResultEditing pending;
        std::shared_ptr<CompletionContinuations> continuations;
        // The pages' events ("completion-continuation-state").
        std::function<void(const shortcut::AppEvent&)> emit_app_event;
    };

    explicit WorkflowRoads(Parts parts) : parts_(std::move(parts)) {}
    // The flows these roads run for (the terminal surface, the voice turn's cancel, the layers).
    void bind_runner(std::weak_ptr<ShortcutFlowRunner> runner) { runner_ = std::move(runner); }

    asio::awaitable<std::optional<std::string>> run_preparatory_step(shortcut::ShortcutWorkflowStep step,
                                                                     shortcut::ShortcutAction action) override;
    bool stop_preparatory_keyflow(const std::string& action_id) override { return stop_keyflow_run(action_id); }
    asio::awaitable<Resolution> resolve_activation_target(shortcut::ShortcutActivationTarget target,
                                                          delivery::DeliveryGate gate, std::string action_id,
                                                          shortcut::VoiceShortcutActivationMode mode,
                                                          shortcut::ShortcutStartTrigger trigger) override;
    asio::awaitable<void> start(shortcut::ShortcutAction action, shortcut::ShortcutActionTarget target,
                                delivery::DeliveryGate gate, shortcut::ShortcutStartTrigger trigger) override;
    asio::awaitable<void> stop(std::optional<std::uint64_t> surface_generation,
                               std::optional<delivery::DeliveryGate> gate, shortcut::ShortcutAction action) override;
    asio::awaitable<void> cancel(std::optional<std::uint64_t> surface_generation,
                                 std::optional<delivery::DeliveryGate> gate, shortcut::ShortcutAction action) override;
    asio::awaitable<void> stop_polish(std::optional<std::uint64_t> surface_generation,
                                      std::string template_id) override;
    asio::awaitable<void> start_result_editing(delivery::DeliveryGate gate, std::string action_id) override;
    asio::awaitable<bool> try_start_ready_continuation(shortcut::ShortcutAction action, delivery::DeliveryGate gate,
                                                       shortcut::ShortcutStartTrigger trigger) override;
    std::optional<std::uint64_t> question_being_answered() const override {
        return parts_.ask_anything ? parts_.ask_anything->question_being_answered() : std::nullopt;
    }

    // The polish turn's start, with the start of the action that asked for it.
    struct PolishStart {
        delivery::DeliveryGate gate;
        std::string action_id;
        std::string template_id;
        std::optional<std::string> target_language;
        std::shared_ptr<delivery::ActiveTargetLease> prepared_lease;
        shortcut::VoiceShortcutActivationMode mode = shortcut::VoiceShortcutActivationMode::long_press;
        shortcut::ShortcutStartTrigger trigger = shortcut::ShortcutStartTrigger::ConfiguredGesture;
        bool preparatory_steps = false;
    };
    // True once the turn has started (the pages were told "voice-input-starting"); false when the
    // start ended before that, whatever it told the user.
    asio::awaitable<bool> start_polish_input(PolishStart start);

private:
    std::shared_ptr<ShortcutFlowRunner> runner() const;
    // The prepared lease of a text bound for a ready agent session: its route, with the delivery
    // profile of the application the route reaches.
    std::shared_ptr<delivery::ActiveTargetLease> session_route_lease(const SessionVoiceRoute& route) const;
    // Whether a start that brings an agent's session forward is still wanted: its voice process
    // stands and, for a held press, its trigger is still down.
    std::function<bool()> session_start_current(std::string action_id, delivery::DeliveryGate gate,
                                                shortcut::VoiceShortcutActivationMode mode,
                                                shortcut::ShortcutStartTrigger trigger) const;
    // The delivery acts on the focus: the application the workflow put in front must still be
    // there. An error text when it is not; none when it is or the workflow put nothing in front.
    asio::awaitable<std::optional<std::string>> verify_front_before_delivery(const std::string& action_id);
    bool gate_owns_process(const delivery::DeliveryGate& gate) const;
    bool action_still_active(const std::string& action_id, const delivery::DeliveryGate& gate) const;
    void report(const std::string& action_id, const std::string& error, const delivery::DeliveryGate& gate);
    void release(const delivery::DeliveryGate& gate);
    asio::awaitable<void> start_polish_road(shortcut::ShortcutAction action, std::string template_id,
                                            std::optional<std::string> target_language,
                                            shortcut::ShortcutActivationTarget activation, delivery::DeliveryGate gate,
                                            shortcut::ShortcutStartTrigger trigger, std::string_view road);
    asio::awaitable<void> run_standalone_activation(shortcut::ShortcutAction action,
                                                    shortcut::ShortcutActivationTarget target,
                                                    delivery::DeliveryGate gate);

    asio::awaitable<void> start_continuation(shortcut::ShortcutAction action,
                                             std::optional<std::string> target_language, delivery::DeliveryGate gate,
                                             shortcut::ShortcutStartTrigger trigger, ReadyContinuation continuation);
    void emit_continuation_state(const ReadyContinuation& c, std::string_view status,
                                 std::optional<std::string> outcome, std::optional<std::string> settings_target);

    Parts parts_;
    std::weak_ptr<ShortcutFlowRunner> runner_;
    std::mutex mutex_;
    // The application each running workflow last put in front, by action id.
    std::map<std::string, std::optional<desktop::DesktopAppIdentity>> front_;
    // The keyflow each running keyflow target runs, by action id: its cancel stops it.
    std::map<std::string, std::shared_ptr<keyflows::KeyflowStop>> keyflow_runs_;
    // Asks the keyflow run of `action_id` to stop; false when none runs.
    bool stop_keyflow_run(const std::string& action_id);
    // Shows on the floater that the keyflow runs (its name, with Stop) on a Voice surface generation
    // of the run's voice process, so that the floater's cancel of that generation (its Stop, and
    // Escape) reaches this road's cancel; the generation it shows on.
    std::optional<std::uint64_t> show_keyflow_run(const std::string& action_id, const std::string& keyflow_id,
                                                  const delivery::DeliveryGate& gate);
    // Tells the floater how the run ended ("completed", "stopped" or "failed"); hiding it is the
    // caller's, after the run's gate is given back or its failure told.
    void tell_keyflow_run_end(std::optional<std::uint64_t> surface, const std::string& keyflow_id,
                              std::string_view status);
};

}  // namespace orvane::shortcut_flows
