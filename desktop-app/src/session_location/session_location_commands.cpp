#include "session_location/session_location_commands.hpp"

#include <boost/asio/co_spawn.hpp>

#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "session_location/session_locations.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::session_location {

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::invalid_args_text;
using surfaces::Json;
using surfaces::PageCommandDispatcher;
using surfaces::ReplyFn;

namespace {

constexpr std::string_view kSessionCommandsLog = "app_lib::session_location";

std::string text_argument(const CommandInvocation& call, const char* key) {
    auto it = call.args.find(key);
    return it != call.args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Runs `work` on the blocking pool and answers with what it gives.
template <class Work>
void answer_from_blocking_pool(Runtime& runtime, ReplyFn reply, Work work) {
    auto job = [&runtime, work = std::move(work)]() -> asio::awaitable<CommandResult> {
        co_return co_await runtime.spawn_blocking(work);
    };
    // The function itself goes to co_spawn, which keeps it while the coroutine runs: the coroutine
    // reads `work` through the lambda, and a local lambda is gone once this function returns.
    asio::co_spawn(runtime.executor(), std::move(job), [reply](std::exception_ptr failure, CommandResult result) {
        if (failure) {
            reply(std::unexpected(Json("session command failed")));
            return;
        }
        reply(std::move(result));
    });
}

}  // namespace

void install_session_location_page_commands(PageCommandDispatcher& dispatcher,
                                            std::shared_ptr<SessionLocations> locations, Runtime& runtime) {
    dispatcher.provide_task(
        "resolve_session_location_target", [locations, &runtime](CommandInvocation call, ReplyFn reply) {
            answer_from_blocking_pool(runtime, std::move(reply), [locations, call]() -> CommandResult {
                auto provider = normalize_session_provider_id(text_argument(call, "provider"));
                const std::string session = orvane::utf8::trimmed(text_argument(call, "sessionId"));
                if (!provider || session.empty()) return Json(nullptr);
                auto found = locations->resolve_session_terminal_target(*provider, session);
                if (!found) return std::unexpected(Json(found.error()));
                if (!*found) return Json(nullptr);
                return json::parse_tree(write_session_location_target((*found)->target));
            });
        });
    dispatcher.provide_task("activate_session_location", [locations, &runtime](CommandInvocation call, ReplyFn reply) {
        answer_from_blocking_pool(runtime, std::move(reply), [locations, call]() -> CommandResult {
            auto outcome = locations->activate_session_provider_location(text_argument(call, "provider"),
                                                                         text_argument(call, "sessionId"));
            ORVANE_LOG_INFO(kSessionCommandsLog, "[SessionLocation] activation answered status={}",
                            static_cast<int>(outcome.status));
            return json::parse_tree(write_session_location_activation_result(outcome));
        });
    });
    dispatcher.provide_task("send_agent_session_reply", [locations, &runtime](CommandInvocation call, ReplyFn reply) {
        auto it = call.args.find("request");
        const std::string text = it == call.args.end() ? std::string("null") : json::dump_tree(*it);
        auto request = read_agent_session_reply_request(text);
        if (!request) {
            reply(std::unexpected(Json(invalid_args_text("request", call.command, request.error()))));
            return;
        }
        answer_from_blocking_pool(runtime, std::move(reply),
                                  [locations, request = std::move(*request)]() -> CommandResult {
                                      if (auto failed = locations->send_agent_session_reply(request))
                                          return std::unexpected(Json(*failed));
                                      return Json(nullptr);
                                  });
    });
}

}  // namespace orvane::session_location
