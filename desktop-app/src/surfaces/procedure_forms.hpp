#pragma once

// What every local-API domain shares: an input form's decoding step for the router (the input handed
// on unchanged, or the decoder's text for the "Bad request: " answer), the body's own reading of
// the input it checked, and the answers: a record or list as its JSON text, a failure text as
// "INTERNAL_SERVER_ERROR" (500), unless a domain's table names it a caller's fault (a 4xx code
// of its own). Included only by .cpp files: the record engine's
// templates are instantiated there.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json/procedure_input.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::database {
class DbPool;
}

namespace orvane::surfaces {

namespace asio = boost::asio;

// Opens the application database on first use and hands its pool (or the opening's text).
using PoolOpener = std::function<asio::awaitable<Result<std::shared_ptr<database::DbPool>>>()>;

// The decoding step of an input record read by its own reader: the value as read, or the
// rejection's text.
template <class Read>
ProcedureInputCheck input_check(Read read) {
    return [read](const nlohmann::json& input) -> std::expected<nlohmann::json, std::string> {
        auto decoded = read(input);
        if (!decoded) return std::unexpected(decoded.error().message);
        // The body reads the decoded value again from this tree; nothing is lost between them.
        return input;
    };
}

template <class Input>
ProcedureInputCheck input_decoded_as() {
    return [](const nlohmann::json& input) -> std::expected<nlohmann::json, std::string> {
        auto decoded = json::decode_procedure_input<Input>(input);
        if (!decoded) return std::unexpected(std::move(decoded.error().message));
        return input;
    };
}

// The body's reading of an input its decoding step already accepted.
template <class Input>
Input read_checked_input(const nlohmann::json& input) {
    auto decoded = json::decode_procedure_input<Input>(input);
    return decoded ? std::move(*decoded) : Input{};
}

inline RpcError internal_failure(const Error& error) { return rpc_error("INTERNAL_SERVER_ERROR", error.message()); }

// The same as a procedure's answer.
inline ProcedureOutcome internal_failure_outcome(const Error& error) {
    return std::unexpected(internal_failure(error));
}

// A failure the caller brought about (a name that does not exist, a field it left empty or made
// too long), known by how its text begins, and the code it is answered with. Everything a domain's
// table does not name is the program's own failure.
struct CallerFault {
    std::string_view text_start;
    std::string_view code;
};
using CallerFaults = std::span<const CallerFault>;

inline RpcError classified_failure(const Error& error, CallerFaults caller_faults) {
    for (const CallerFault& fault : caller_faults)
        if (error.message().starts_with(fault.text_start)) return rpc_error(fault.code, error.message());
    return internal_failure(error);
}

template <class T>
ProcedureOutcome answer_record(const Result<T>& result, CallerFaults caller_faults = {}) {
    if (!result) return std::unexpected(classified_failure(result.error(), caller_faults));
    return json::to_text(*result);
}

inline ProcedureOutcome answer_null(const Result<void>& result, CallerFaults caller_faults = {}) {
    if (!result) return std::unexpected(classified_failure(result.error(), caller_faults));
    return std::string("null");
}

}  // namespace orvane::surfaces
