/*
 * Routes an in-app call by exact name to the handler registered for it. The same name array guards
 * both registration and dispatch, so the handler map can hold no name outside it. A call passes
 * the name check, the `before` hook, the handler lookup and the handler in that order, and an
 * error at one stage ends it there.
 */
#include "surfaces/rpc.hpp"

#include <array>

#include "base/logging.hpp"

namespace orvane::surfaces {

namespace {

constexpr std::array<std::string_view, 12> kMethods = {
    "voice.init",
    "voice.start",
    "voice.stop",
    "voice.interrupt",
    "voice.policy.configure",
    "voice.interaction.update",
    "llm.polish",
    "system.info",
    "hook.resolve_approval",
    "pet.companion_feed",
    "pet.activity_context",
    "pet.active_sessions",
};

bool is_method(std::string_view name) {
    for (auto m : kMethods) {
        if (m == name) return true;
    }
    return false;
}

InAppRpcError internal(std::string message) { return InAppRpcError{kRpcInternalError, std::move(message)}; }

}  // namespace

RpcResult pet_procedure_reply(Result<nlohmann::json> converted) {
    if (!converted) return std::unexpected(InAppRpcError{kRpcInternalError, converted.error().message()});
    return std::move(*converted);
}

std::span<const std::string_view> in_app_rpc_methods() { return kMethods; }

// Both hooks must hold a function: dispatch calls them without testing, and an empty std::function
// throws std::bad_function_call.
RpcDispatcher::RpcDispatcher(RpcMethodChecks checks) : checks_(std::move(checks)) {}

void RpcDispatcher::provide(std::string_view method, Handler handler) {
    if (!is_method(method)) fatal("in-app method " + std::string(method) + " is not one of the twelve");
    if (handlers_.contains(method)) fatal("in-app method " + std::string(method) + " is provided twice");
    handlers_.emplace(std::string(method), std::move(handler));
}

bool RpcDispatcher::provided(std::string_view method) const { return handlers_.contains(method); }

asio::awaitable<RpcResult> RpcDispatcher::dispatch(RpcCallContext context, InAppRpcRequest request) const {
    if (!is_method(request.method)) {
        co_return std::unexpected(InAppRpcError{kRpcMethodNotFound, "Unknown method: " + request.method});
    }
    // Runs ahead of the handler lookup, so bad parameters get their own error even when no handler
    // is provided.
    if (auto error = checks_.before(request.method, request.params)) co_return std::unexpected(std::move(*error));
    auto it = handlers_.find(request.method);
    if (it == handlers_.end()) co_return std::unexpected(internal(request.method + " is not available yet"));
    // The copy lives in this coroutine's frame, which keeps a lambda handler's captures alive
    // while its work is suspended.
    Handler handler = it->second;
    // `params` is passed as a copy because `after` still reads it below.
    auto work = handler(std::move(context), request.params);
    RpcResult result = co_await std::move(work);
    if (result) checks_.after(request.method, request.params, *result);
    co_return result;
}

}  // namespace orvane::surfaces
