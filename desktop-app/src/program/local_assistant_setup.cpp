#include "program/local_assistant_setup.hpp"

#include "llm/llm_selection.hpp"

namespace orvane::app {

local_assistant::AssistantEnvironment local_assistant_environment(const StateRegistry& registry, Runtime& runtime,
                                                                  std::shared_ptr<voice_data::VoiceInboxStore> inbox) {
    local_assistant::AssistantEnvironment env;
    env.app = &registry;
    env.runtime = &runtime;
    env.inbox = std::move(inbox);
    env.select_chat = llm::llm_selection_with(registry.try_get<llm::AccountTokenSource>());
    return env;
}

std::shared_ptr<const local_assistant::LocalAgentTurnRunner> create_local_assistant(
    const StateRegistry& registry, Runtime& runtime, std::shared_ptr<voice_data::VoiceInboxStore> inbox) {
    return std::make_shared<const local_assistant::LocalAgentTurnRunner>(
        local_assistant_environment(registry, runtime, std::move(inbox)));
}

namespace {

class RunnerLocalAgentTurns final : public local_agent::LocalAgentTurns {
public:
    explicit RunnerLocalAgentTurns(std::shared_ptr<const local_assistant::LocalAgentTurnRunner> runner)
        : runner_(std::move(runner)) {}
    asio::awaitable<Result<local_agent::LocalAgentSendMessageResponse>> run_turn(
        local_agent::LocalAgentSendMessageRequest request) override {
        co_return co_await runner_->send_message(std::move(request));
    }

private:
    std::shared_ptr<const local_assistant::LocalAgentTurnRunner> runner_;
};

}  // namespace

std::shared_ptr<local_agent::LocalAgentTurns> local_agent_turns_of(
    std::shared_ptr<const local_assistant::LocalAgentTurnRunner> runner) {
    return std::make_shared<RunnerLocalAgentTurns>(std::move(runner));
}

}  // namespace orvane::app
