#pragma once

// The ask-anything turn: a shortcut starts it (readiness, the selection and source application
// captured on the main thread, the Voice surface claimed, the voice session started), the user
// speaks a question, the stop takes the transcript and hands it to the Dovuz Uvozeradi in a turn
// task of its own, and the answer (or a saved note, or a profile change) is committed and shown on
// the floater while the surface still belongs to the turn. A cancel abandons the turn in whichever
// stage it is. Nothing is delivered into the focused application.
//
// Every step re-checks that the turn's voice process is still the active one and that its gate is
// still current, and ends quietly otherwise, releasing only what it holds.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ask_anything/turn_slots.hpp"
#include "base/async/oneshot.hpp"
#include "base/error.hpp"
#include "local_agent/local_agent_domain.hpp"
#include "local_assistant/assistant_turns.hpp"
#include "shortcut_flows/flow_neighbours.hpp"
#include "shortcut_flows/voice_process_runtime.hpp"
#include "shortcut_flows/voice_road.hpp"

namespace orvane::ask_anything {

// The terminal Voice surface kinds a turn is staged with (held 5000, 5000 and 1600 ms).
inline constexpr std::uint8_t kInvalidSurfaceKind = 2;
inline constexpr std::uint8_t kErrorSurfaceKind = 3;
inline constexpr std::uint8_t kAnswerSurfaceKind = 4;

inline constexpr std::string_view kAssistantSignInRequired = local_agent::kAssistantSignInRequiredText;
inline constexpr std::string_view kAssistantNotReady = "Dovuz Uvozeradi is not ready yet.";
inline constexpr std::string_view kContextCaptureFailed = "Dovuz Uvozeradi context capture failed: ";

class AskAnythingFlow final : public shortcut_flows::AskAnythingTurns,
                              public std::enable_shared_from_this<AskAnythingFlow> {
public:
    struct Parts {
        std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process;
        std::shared_ptr<shortcut_flows::VoiceRoad> voice;
        std::shared_ptr<shortcut::VoiceSurface> surface;
        std::shared_ptr<AskAnythingTurnSlots> slots;
        // Whether the gesture that started the turn is still held.
        std::function<bool()> trigger_held;
        // None when the chat model can be used, else why not.
        std::function<std::optional<std::string>()> llm_unready;
        // Runs the capture on the main thread and answers its result; an error text when the
        // capture could not run.
        std::function<asio::awaitable<std::expected<Result<FrozenTurnContext>, std::string>>()> capture_context;
        // A new surface generation for the voice process of `generation` while it belongs to the
        // action.
        std::function<std::optional<std::uint64_t>(const std::string& action_id, std::uint64_t generation)>
            claim_surface;
        // Stages the terminal surface of `kind` for the generation with the gate (which it then
        // holds); false when the surface, process or gate no longer match.
        std::function<bool(std::uint64_t surface_generation, std::uint8_t kind, delivery::DeliveryGate gate)>
            stage_terminal;
        // A failure before the surface was claimed: claimed, staged and shown for the action, or
        // the gate released.
        std::function<void(const std::string& action_id, std::string message, const delivery::DeliveryGate& gate,
                           std::uint8_t kind)>
            begin_failure_surface;
        // The Dovuz Uvozeradi turn, and the commit of its outcome.
        std::function<asio::awaitable<Result<local_assistant::SmartAssistantTurnOutput>>(
            local_assistant::SmartAssistantTurnRequest)>
            run_turn;
        std::function<asio::awaitable<Result<void>>(std::string request, FrozenTurnContext context,
                                                    local_assistant::SmartAssistantTurnOutput output)>
            commit;
        // Spawns a detached task on the runtime.
        std::function<void(asio::awaitable<void>)> spawn;
    };

    static std::shared_ptr<AskAnythingFlow> create(Parts parts);

    asio::awaitable<void> start_ask_anything_turn(delivery::DeliveryGate gate, std::string action_id,
                                                  shortcut::VoiceShortcutActivationMode mode,
                                                  shortcut::ShortcutStartTrigger trigger) override;
    asio::awaitable<void> stop_ask_anything_turn(std::optional<std::uint64_t> expected_revision) override;
    asio::awaitable<void> cancel_ask_anything_turn(std::optional<std::uint64_t> expected_revision,
                                                   std::optional<delivery::DeliveryGate> gate) override;

    // The turn task: waits for its go-ahead, asks the model, commits and shows the outcome. Its
    // retained session is cleared, and its gate released unless a staged surface holds it, on
    // every way out, an abort or a destroyed task included.
    asio::awaitable<void> run_ask_anything_turn(FrozenTurnContext context, delivery::DeliveryGate gate,
                                                std::string transcript, async::OneshotReceiver<bool> go_ahead,
                                                std::uint64_t surface_generation, TurnAbort abort);

    std::optional<std::uint64_t> question_being_answered() const override {
        return parts_.slots->answering_terminal_session();
    }

    const std::shared_ptr<AskAnythingTurnSlots>& slots() const { return parts_.slots; }

private:
    explicit AskAnythingFlow(Parts parts) : parts_(std::move(parts)) {}
    bool gate_current(const delivery::DeliveryGate& gate) const;
    void release(const delivery::DeliveryGate& gate);
    void emit(std::uint64_t generation, const shortcut::AppEvent& event);
    void emit_failure(std::uint64_t generation, const std::string& message);
    void emit_invalid_result(std::uint64_t generation);
    bool retain_terminal_surface(std::uint64_t generation, const delivery::DeliveryGate& gate, std::uint8_t kind);
    void continue_with_retained_surface(std::uint64_t generation, const std::string& message,
                                        const delivery::DeliveryGate& gate);

    Parts parts_;
};

}  // namespace orvane::ask_anything
