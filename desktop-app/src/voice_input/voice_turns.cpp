#include "voice_input/voice_turns.hpp"

#include "base/error.hpp"

namespace orvane::voice_input {

VoiceTurns::VoiceTurns(std::shared_ptr<const VoiceApp> app, std::shared_ptr<TurnEnd> end)
    : app_(std::move(app)), end_(std::move(end)) {}

boost::asio::awaitable<std::expected<StoppedVoiceSession, VoiceInputOperationError>> VoiceTurns::stop(
    StopVoiceSessionRequest request) {
    co_return co_await stop_voice_session(*app_, std::move(request));
}

boost::asio::awaitable<delivery::DeliveryOperationResult> VoiceTurns::deliver(StoppedVoiceSession& turn,
                                                                              const std::string& source_window) {
    co_return co_await deliver_endpoint_turn(turn.delivery_gate, turn.text, source_window,
                                             std::move(turn.target_lease));
}

boost::asio::awaitable<delivery::DeliveryOperationResult> VoiceTurns::deliver_endpoint_turn(
    delivery::DeliveryGate gate, std::string text, std::string source_window,
    std::shared_ptr<delivery::ActiveTargetLease> lease) {
    co_return co_await end_->deliver_endpoint_turn(gate, std::move(text), std::move(source_window), std::move(lease));
}

delivery::StagingOutcome VoiceTurns::stage_endpoint_turn(delivery::DeliveryGate gate, std::string original_text,
                                                         std::string text, std::optional<std::string> template_id,
                                                         std::string source_window,
                                                         std::shared_ptr<delivery::ActiveTargetLease> lease,
                                                         bool editable_by_voice) {
    return end_->stage_endpoint_turn(gate, std::move(original_text), std::move(text), std::move(template_id),
                                     std::move(source_window), std::move(lease), editable_by_voice);
}

delivery::FinishedTurn VoiceTurns::finish(const delivery::DeliveryOperationOutcome& outcome,
                                          const delivery::VoiceTurnContext& turn) {
    return end_->finish(outcome, turn);
}

delivery::DeliveryOperationOutcome VoiceTurns::project(const delivery::DeliveryOperationOutcome& outcome,
                                                       const delivery::AgentDeliveryTerminal& terminal) {
    return end_->project(outcome, terminal);
}

boost::asio::awaitable<std::expected<delivery::FinishedTurn, std::string>> VoiceTurns::deliver_and_finish(
    StoppedVoiceSession turn, VoiceTurnCaller caller) {
    ORVANE_CO_TRY(auto delivered, co_await deliver(turn, caller.source_window));
    delivery::VoiceTurnContext context;
    context.surface_generation = turn.surface_generation.value_or(0);
    context.client_id = std::move(caller.client_id);
    context.source_window = std::move(caller.source_window);
    context.final_text = std::move(turn.text);
    context.gate = turn.delivery_gate;
    co_return finish(delivered, context);
}

void VoiceTurns::give_back(const delivery::DeliveryGate& gate) { (void)app_->delivery->release_delivery_gate(gate); }

}  // namespace orvane::voice_input
