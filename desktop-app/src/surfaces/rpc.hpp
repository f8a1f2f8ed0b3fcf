#pragma once

// The in-app procedures: the twelve methods the pages reach through the page command `rpc_call`,
// each routed by its exact name. A failure carries a JSON-RPC 2.0 code (-32601 unknown method,
// -32602 invalid params, -32603 everything else); only its message reaches the page.
//
// The dispatcher decodes and checks each method's parameters itself; the work behind a method
// belongs to its owner (the voice session core, polishing, the hook daemon, the companion), who
// provides it with `provide` at start-up. A method whose owner has not provided it answers
// -32603 "<method> is not available yet".

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::surfaces {

namespace asio = boost::asio;

inline constexpr int kRpcMethodNotFound = -32601;
inline constexpr int kRpcInvalidParams = -32602;
inline constexpr int kRpcInternalError = -32603;

struct InAppRpcError {
    int code = kRpcInternalError;
    std::string message;
    friend bool operator==(const InAppRpcError&, const InAppRpcError&) = default;
};
using RpcResult = std::expected<nlohmann::json, InAppRpcError>;

struct InAppRpcRequest {
    std::string jsonrpc = "2.0";
    std::string method;
    nlohmann::json params;
    std::optional<std::string> id;
};

// The reply of the pet's procedures (companion feed, activity context): the method's result as
// a JSON value, or its converter's failure as an internal error with the converter's text.
RpcResult pet_procedure_reply(Result<nlohmann::json> converted);

// The page client on whose behalf a call runs.
struct RpcCallContext {
    std::string client_id;
    std::string source_window;
};

// The twelve method names, in the order the pages' documentation lists them.
std::span<const std::string_view> in_app_rpc_methods();

// What the owners of the methods' parameter records check before a method's work runs (none for
// the methods without a record), and what they log of an answer.
struct RpcMethodChecks {
    std::function<std::optional<InAppRpcError>(std::string_view method, const nlohmann::json& params)> before;
    std::function<void(std::string_view method, const nlohmann::json& params, const nlohmann::json& answer)> after;
};

class RpcDispatcher {
public:
    explicit RpcDispatcher(RpcMethodChecks checks);

    // Runs the method's work with its parameters (already checked where the method has a record).
    using Handler = std::function<asio::awaitable<RpcResult>(RpcCallContext, nlohmann::json)>;

    // Stops the program for a name that is not one of the twelve, or one provided twice.
    void provide(std::string_view method, Handler handler);
    bool provided(std::string_view method) const;

    asio::awaitable<RpcResult> dispatch(RpcCallContext context, InAppRpcRequest request) const;

private:
    RpcMethodChecks checks_;
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace orvane::surfaces
