/*
 * Builds the error values and JSON text of the local API's answers: a code name is turned into its
 * HTTP status, and the error and the envelope are then assembled as strings.
 */
#include "surfaces/rpc_error.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"

namespace orvane::surfaces {

namespace {

constexpr std::array<std::pair<std::string_view, int>, 19> kRpcCodeStatuses{{
    {"BAD_REQUEST", 400},
    {"UNAUTHORIZED", 401},
    {"FORBIDDEN", 403},
    {"NOT_FOUND", 404},
    {"METHOD_NOT_ALLOWED", 405},
    {"NOT_ACCEPTABLE", 406},
    {"TIMEOUT", 408},
    {"CONFLICT", 409},
    {"PRECONDITION_FAILED", 412},
    {"PAYLOAD_TOO_LARGE", 413},
    {"UNSUPPORTED_MEDIA_TYPE", 415},
    {"UNPROCESSABLE_CONTENT", 422},
    {"TOO_MANY_REQUESTS", 429},
    {"CLIENT_CLOSED_REQUEST", 499},
    {"INTERNAL_SERVER_ERROR", 500},
    {"NOT_IMPLEMENTED", 501},
    {"BAD_GATEWAY", 502},
    {"SERVICE_UNAVAILABLE", 503},
    {"GATEWAY_TIMEOUT", 504},
}};

}  // namespace

// The comparison is exact: "NOT_FOUND" gives 404, while "not_found" falls through to 500.
int rpc_code_status(std::string_view code) {
    for (const auto& [name, status] : kRpcCodeStatuses) {
        if (name == code) return status;
    }
    return 500;
}

RpcError rpc_error(std::string_view code, std::string message) {
    return RpcError{std::string(code), std::move(message), rpc_code_status(code)};
}

// A default nlohmann::json object would sort its keys and put "defined" second, so the text is
// joined by hand. Dumping the two strings as JSON values adds their quotes and escapes.
std::string rpc_error_json(const RpcError& error) {
    // Member order is fixed: code, message, status, defined.
    return "{\"code\":" + json::dump_tree_replacing_invalid(nlohmann::json(error.code)) +
           ",\"message\":" + json::dump_tree_replacing_invalid(nlohmann::json(error.message)) +
           ",\"status\":" + std::to_string(error.status) + ",\"defined\":false}";
}

// `json_text` goes in unchecked and must be one complete JSON value; an empty text would leave
// "json" without a value.
std::string rpc_envelope(std::string_view json_text) {
    std::string out;
    // The fixed text takes 8 + 11 = 19 characters, so 20 spares the appends a reallocation.
    out.reserve(json_text.size() + 20);
    out += "{\"json\":";
    out += json_text;
    out += ",\"meta\":[]}";
    return out;
}

}  // namespace orvane::surfaces
