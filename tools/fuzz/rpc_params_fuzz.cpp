// libFuzzer target for the in-app procedures' parameter decoders: arbitrary bytes as the `params`
// of a page's `rpc_call`. Every input must be decoded or refused with an error text, for every
// record, without a crash; a decoded start also goes through its acceptance check.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "voice_input/voice_params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto params = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (params.is_discarded()) return 0;
    using namespace orvane::voice_input;
    if (auto start = decode_voice_start_params(params)) (void)validate_remote_voice_stream_request(*start);
    (void)decode_voice_stop_params(params);
    (void)decode_voice_configure_policy_params(params);
    (void)decode_voice_update_interaction_params(params);
    (void)decode_llm_polish_params(params);
    return 0;
}
