#pragma once

// What the domains of the program's own data share: how they reach the application database, and
// how a failure text or a value becomes a procedure's answer.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "local_api/rpc_error.hpp"
#include "local_api/procedures.hpp"

namespace orvane::database {
class DbPool;
}

namespace orvane::app_domains {

namespace asio = boost::asio;
using local_api::LocalApiContext;
using local_api::ProcedureBody;
using local_api::ProcedureOutcome;
using local_api::ProcedureSpec;

// Opens the application database on first use and hands its pool (or the opening's text).
using PoolOpener = std::function<asio::awaitable<Result<std::shared_ptr<database::DbPool>>>()>;

// A handler's failure: "INTERNAL_SERVER_ERROR" (500) with its text.
inline ProcedureOutcome internal_failure(const Error& error) {
    return std::unexpected(local_api::rpc_error("INTERNAL_SERVER_ERROR", error.message()));
}

// The decoding step of an input record: the value as read, or the rejection's text.
template <class Read>
local_api::ProcedureInputCheck input_check(Read read) {
    return [read](const nlohmann::json& input) -> std::expected<nlohmann::json, std::string> {
        auto decoded = read(input);
        if (!decoded) return std::unexpected(decoded.error().message);
        // The body reads the decoded value again from this tree; nothing is lost between them.
        return input;
    };
}

}  // namespace orvane::app_domains
