#pragma once

// `rpc_call`, the page command behind the in-app procedures, and the parameter checks of the
// methods whose records it decodes (the voice methods and "llm.polish").

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/event_bus.hpp"
#include "surfaces/rpc.hpp"

namespace orvane::commands {

namespace asio = boost::asio;

// The parameter checks a method makes before its work runs; none for the methods without a
// record. Exposed for the decoder's fuzz target and tests.
std::optional<surfaces::InAppRpcError> check_rpc_params(std::string_view method, const nlohmann::json& params);

// The source window `rpc_call` registers a new client with: "source_window" when that member is a
// string (and the calling window when it is anything else), else "sourceWindow" when it is a
// string, else the calling window.
std::string rpc_source_window(const nlohmann::json& params, std::string_view window_label);

// `rpc_call`: finds (or registers) the calling window's page client, marks it seen, dispatches,
// and answers the procedure's value or its message alone.
asio::awaitable<std::expected<nlohmann::json, nlohmann::json>> rpc_call(const surfaces::RpcDispatcher& dispatcher,
                                                                        EventBus& bus, std::string window_label,
                                                                        std::string method, nlohmann::json params);

// The checks the dispatcher runs: the parameter records before, the dictated answer's log lines
// after.
surfaces::RpcMethodChecks in_app_rpc_checks();

}  // namespace orvane::commands
