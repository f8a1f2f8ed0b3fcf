#pragma once

// The voice road of the shortcut flows over the program's voice input core, its voice turns and
// the delivery state.

#include <functional>
#include <memory>

#include "delivery/confirmation.hpp"
#include "delivery/delivery_state.hpp"
#include "delivery/neighbours.hpp"
#include "shortcut_flows/voice_process_runtime.hpp"
#include "shortcut_flows/voice_road.hpp"
#include "voice_input/state.hpp"
#include "voice_input/voice_turns.hpp"

namespace orvane::shortcut_flows {

class VoiceCoreRoad final : public VoiceRoad {
public:
    // How a delivered turn is finished (the done event, the latency mark, the pending result's
    // presentation); the pages hear "voice-input-done" from it. It is the turn's terminal callback:
    // given a Completed outcome when the text reached its target, else the outcome as delivery gave
    // it; an agent result projected as the pending result, or a stale one, does not reach it. It is
    // given the voice shortcut target the turn was delivered for.
    using Finish = std::function<void(const delivery::DeliveryOperationOutcome&, const StoppedVoiceTurn&,
                                      const shortcut::VoiceShortcutTarget&)>;

    // `release_voice_shortcuts` follows every gate release with the release of the temporary Voice
    // shortcuts of its voice process (ending the process), whatever the delivery state's own
    // layers do.
    VoiceCoreRoad(std::shared_ptr<voice_input::VoiceTurns> turns, delivery::DeliveryState& state, Finish finish,
                  std::function<void(std::uint64_t)> show_floater, std::function<void(std::uint64_t)> status_light,
                  std::function<void(std::uint64_t)> release_voice_shortcuts);

    asio::awaitable<RetryClear> clear_terminal_voice_session_for_retry(delivery::DeliveryGate gate,
                                                                       std::string source_window) override;
    asio::awaitable<std::optional<std::string>> voice_engine_unready_message() override;
    asio::awaitable<bool> voice_session_recording() override;
    asio::awaitable<std::optional<std::uint64_t>> recording_surface_generation() override;
    asio::awaitable<PolishCommitResult> commit_polish_capture(std::uint64_t surface_generation,
                                                              std::string source_window) override;
    asio::awaitable<VoiceStartResult> start_voice_session(VoiceStartRequest request) override;
    asio::awaitable<VoiceStopResult> stop_voice_session(std::optional<std::uint64_t> surface_generation,
                                                        std::string source_window) override;
    asio::awaitable<VoiceCancelResult> cancel_voice_session(std::optional<std::uint64_t> surface_generation,
                                                            std::string source_window) override;
    asio::awaitable<bool> keep_words_of_cancelled_turn(std::optional<std::uint64_t> surface_generation,
                                                       std::string source_window) override;
    void open_microphone_at_press(const std::string& action_id) override;
    void close_microphone_of_press(std::string_view reason) override;
    std::shared_ptr<delivery::ActiveTargetLease> capture_active_target_lease(bool force_frontmost) override;
    std::optional<delivery::DeliveryGate> hand_target_lease_to_voice_surface(
        std::shared_ptr<delivery::ActiveTargetLease> lease, delivery::DeliveryGate gate) override;
    void release_delivery_gate(const delivery::DeliveryGate& gate) override;
    void clear_delivery_text_affixes() override;
    asio::awaitable<VoiceDeliveryResult> deliver_voice_result(StoppedVoiceTurn turn,
                                                              shortcut::VoiceShortcutTarget target) override;
    asio::awaitable<VoiceDeliveryResult> deliver_floater_result(StoppedVoiceTurn turn) override;
    delivery::StagingOutcome stage_voice_result(StoppedVoiceTurn turn, std::string original_text,
                                                std::string template_id) override;
    void show_floater_for_generation(std::uint64_t surface_generation) override;
    void post_keyboard_status_light_update(std::uint64_t surface_generation) override;

private:
    const voice_input::VoiceApp& core() const { return *turns_->app(); }
    // Delivers the turn; `terminal` hears whether the text reached its target, with the outcome
    // delivery gave.
    using Terminal = std::function<void(bool reached, const delivery::DeliveryOperationOutcome& delivered)>;
    asio::awaitable<VoiceDeliveryResult> deliver(const StoppedVoiceTurn& turn, const Terminal& terminal);

    std::shared_ptr<voice_input::VoiceTurns> turns_;
    delivery::DeliveryState& state_;
    Finish finish_;
    std::function<void(std::uint64_t)> show_floater_;
    std::function<void(std::uint64_t)> status_light_;
    std::function<void(std::uint64_t)> release_voice_shortcuts_;
};

// The delivery state's view of the voice process, over the runtime.
class RuntimeDeliveryVoiceProcess final : public delivery::DeliveryVoiceProcess {
public:
    explicit RuntimeDeliveryVoiceProcess(std::shared_ptr<VoiceProcessRuntime> runtime) : runtime_(std::move(runtime)) {}
    std::optional<std::uint64_t> active_voice_process_generation() override {
        return runtime_->active_voice_process_generation();
    }
    bool with_voice_process_ownership(std::optional<std::uint64_t> generation,
                                      const std::function<void()>& step) override {
        return runtime_->with_voice_process_ownership(generation, step);
    }
    bool mark_voice_process_result_ready(std::uint64_t generation, bool editable) override {
        return runtime_->mark_voice_process_result_ready(generation, editable);
    }
    bool arm_voice_process_result_editing(std::uint64_t generation) override {
        return runtime_->arm_voice_process_result_editing(generation);
    }

private:
    std::shared_ptr<VoiceProcessRuntime> runtime_;
};

}  // namespace orvane::shortcut_flows
