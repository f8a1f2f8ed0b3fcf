#include "commands/rpc_call.hpp"

namespace orvane::commands {

using surfaces::InAppRpcRequest;
using surfaces::RpcCallContext;
using surfaces::RpcResult;

namespace {

const nlohmann::json* member(const nlohmann::json& params, const char* key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

}  // namespace

std::string rpc_source_window(const nlohmann::json& params, std::string_view window_label) {
    if (const nlohmann::json* snake = member(params, "source_window"); snake && snake->is_string()) {
        return snake->get<std::string>();
    }
    if (const nlohmann::json* camel = member(params, "sourceWindow"); camel && camel->is_string()) {
        return camel->get<std::string>();
    }
    return std::string(window_label);
}

asio::awaitable<std::expected<nlohmann::json, nlohmann::json>> rpc_call(const surfaces::RpcDispatcher& dispatcher,
                                                                        EventBus& bus, std::string window_label,
                                                                        std::string method, nlohmann::json params) {
    std::optional<IpcClient> client = bus.client_for_window(window_label);
    // A client that exists keeps the source window it was registered with.
    if (!client) client = bus.register_client(window_label, rpc_source_window(params, window_label));
    (void)bus.touch_client(client->client_id);
    RpcCallContext context{client->client_id, client->source_window};
    InAppRpcRequest request{"2.0", std::move(method), std::move(params), std::nullopt};
    auto call = dispatcher.dispatch(std::move(context), std::move(request));
    RpcResult result = co_await std::move(call);
    if (!result) co_return std::unexpected(nlohmann::json(result.error().message));
    co_return std::move(*result);
}

}  // namespace orvane::commands
