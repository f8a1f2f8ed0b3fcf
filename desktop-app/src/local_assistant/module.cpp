#include "local_assistant/module.hpp"

#include "local_agent/local_agent_domain.hpp"
#include "local_agent/records.hpp"
#include "local_agent/store.hpp"
#include "surfaces/declared_types.hpp"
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

namespace {

// The declared types of "localAgent": the local agent's own records.
std::vector<surfaces::ProcedureTypesSpec> local_agent_types() {
    using namespace local_agent;
    using surfaces::declared_list_of;
    using surfaces::declared_type;
    return {
        {"listSessions", nullptr, declared_list_of<LocalAgentSession>()},
        {"createSession", declared_type<CreateLocalAgentSessionInput>(), declared_type<LocalAgentSession>()},
        {"clearSession", declared_type<MutateLocalAgentSessionInput>(), declared_type<LocalAgentSession>()},
        {"deleteSession", declared_type<MutateLocalAgentSessionInput>(), nullptr},
        {"listMessages", declared_type<ListLocalAgentMessagesInput>(), declared_list_of<LocalAgentMessage>()},
        {"sendMessage", declared_type<LocalAgentSendMessageRequest>(), declared_type<LocalAgentSendMessageResponse>()}};
}

}  // namespace

void LocalAssistantModule::install(surfaces::Surfaces& surfaces) {
    surfaces.local_api.describe("localAgent", local_agent_types());
    surfaces.local_api.provide(
        "localAgent",
        local_agent::local_agent_procedures(needs_.sessions, std::make_shared<RunnerLocalAgentTurns>(needs_.turns)));
}

}  // namespace orvane::local_assistant
