#pragma once

// What every domain here shares: an input form's decoding step for the router (the input handed
// on unchanged, or the decoder's text for the "Bad request: " answer), the body's own reading of
// the input it checked, and the answers: a record or list as its JSON text, a failure text as
// "INTERNAL_SERVER_ERROR" (500). Included only by this folder's .cpp files: the record engine's
// templates are instantiated there.

#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json/procedure_input.hpp"
#include "local_api/procedures.hpp"

namespace orvane::api_domains {

template <class Input>
local_api::ProcedureInputCheck input_decoded_as() {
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

inline local_api::RpcError internal_failure(const Error& error) {
    return local_api::rpc_error("INTERNAL_SERVER_ERROR", error.message());
}

template <class T>
local_api::ProcedureOutcome answer_record(const Result<T>& result) {
    if (!result) return std::unexpected(internal_failure(result.error()));
    return json::to_text(*result);
}

inline local_api::ProcedureOutcome answer_null(const Result<void>& result) {
    if (!result) return std::unexpected(internal_failure(result.error()));
    return std::string("null");
}

}  // namespace orvane::api_domains
