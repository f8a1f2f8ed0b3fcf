/*
 * Registers two page commands on the tables passed in, both working on the continuation store from
 * the module's needs. Arming parses a request, passes it to the store and answers with a JSON
 * object; clearing passes on two strings and answers with the store's own result. A bad argument
 * or a failed arm goes back to the page as an error.
 */
#include "agent_conversation/module.hpp"

#include "agent_conversation/completion_continuation.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::agent_conversation {

AgentConversationModule::AgentConversationModule(AgentConversationNeeds needs) : needs_(std::move(needs)) {}

void AgentConversationModule::install(surfaces::Surfaces& surfaces) {
    // The handlers capture these copies and not the module, so they keep working, and keep the
    // store alive, after the module is destroyed.
    auto store = needs_.continuations;
    auto pressed = needs_.vibe_coding_pressed;
    surfaces.page_commands.provide_now(
        "arm_completion_continuation",
        [store, pressed](const surfaces::CommandInvocation& call) -> surfaces::CommandResult {
            auto request = surfaces::read_argument<ArmCompletionContinuationRequest>(call, "request");
            if (!request) return std::unexpected(request.error());
            auto armed = store->arm(*request);
            if (!armed) return std::unexpected(surfaces::Json(armed.error().message()));
            surfaces::Json answer = surfaces::Json::object();
            answer["armed"] = armed->armed;
            answer["vibeCodingEnabled"] = armed->vibe_coding_enabled;
            // Asked again at each arm, so the answer follows the current setting; without a
            // callback it is "hold".
            answer["vibeCodingTrigger"] = pressed && pressed() ? "press" : "hold";
            // How long a continuation armed now lasts: the page arms it again before then for as
            // long as it offers it, and stops offering it when it cannot.
            answer["lifetimeMs"] = store->lifetime().count();
            return answer;
        });
    surfaces.page_commands.provide_now(
        "clear_completion_continuation", [store](const surfaces::CommandInvocation& call) -> surfaces::CommandResult {
            auto key = surfaces::read_argument<std::string>(call, "completionKey");
            if (!key) return std::unexpected(key.error());
            auto generation = surfaces::read_argument<std::string>(call, "surfaceGeneration");
            if (!generation) return std::unexpected(generation.error());
            return surfaces::Json(store->clear(*key, *generation));
        });
}

}  // namespace orvane::agent_conversation
