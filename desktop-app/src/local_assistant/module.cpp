#include "local_assistant/module.hpp"

#include "local_agent/local_agent_domain.hpp"
#include "local_agent/store.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::local_assistant {

namespace {

class RunnerLocalAgentTurns final : public local_agent::LocalAgentTurns {
public:
    explicit RunnerLocalAgentTurns(std::shared_ptr<const LocalAgentTurnRunner> runner) : runner_(std::move(runner)) {}
    asio::awaitable<Result<local_agent::LocalAgentSendMessageResponse>> run_turn(
        local_agent::LocalAgentSendMessageRequest request) override {
        co_return co_await runner_->send_message(std::move(request));
    }

private:
    std::shared_ptr<const LocalAgentTurnRunner> runner_;
};

}  // namespace

LocalAssistantModule::LocalAssistantModule(LocalAssistantNeeds needs) : needs_(std::move(needs)) {}

void LocalAssistantModule::install(surfaces::Surfaces& surfaces) {
    surfaces.local_api.provide(
        "localAgent",
        local_agent::local_agent_procedures(needs_.sessions, std::make_shared<RunnerLocalAgentTurns>(needs_.turns)));
}

}  // namespace orvane::local_assistant
