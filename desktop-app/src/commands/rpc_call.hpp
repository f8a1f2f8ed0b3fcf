#pragma once

// `rpc_call`, the page command behind the in-app procedures.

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

// The source window `rpc_call` registers a new client with: "source_window" when that member is a
// string, else "sourceWindow" when that one is, else the calling window.
std::string rpc_source_window(const nlohmann::json& params, std::string_view window_label);

// `rpc_call`: finds (or registers) the calling window's page client, marks it seen, dispatches,
// and answers the procedure's value or its message alone.
asio::awaitable<std::expected<nlohmann::json, nlohmann::json>> rpc_call(const surfaces::RpcDispatcher& dispatcher,
                                                                        EventBus& bus, std::string window_label,
                                                                        std::string method, nlohmann::json params);

}  // namespace orvane::commands
