#pragma once

// The one error form the local API sends: code, message, status, and "defined" false. Every
// failure of a transport, of the decoding step or of a procedure becomes one of these.

#include <string>
#include <string_view>

namespace orvane::surfaces {

struct RpcError {
    std::string code;
    std::string message;
    int status = 500;
    friend bool operator==(const RpcError&, const RpcError&) = default;
};

// The status of a code name, as the RPC framework numbers them; a code of its own gives 500.
int rpc_code_status(std::string_view code);
// An error of one of the framework's code names, with that code's status.
RpcError rpc_error(std::string_view code, std::string message);

// {"code":..,"message":..,"status":..,"defined":false}
std::string rpc_error_json(const RpcError& error);
// The envelope of an answer: {"json":<json text>,"meta":[]}.
std::string rpc_envelope(std::string_view json_text);

}  // namespace orvane::surfaces
