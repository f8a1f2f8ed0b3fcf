// libFuzzer target for the readers of the local assistant's stored and sent records: arbitrary
// bytes as a message's stored metadata, and as the send request and session inputs the local API
// decodes from the parsed body. Metadata never fails to read (unreadable text gives neither part),
// and whatever it yields writes back to a text that reads as the same parts; every input record
// that decodes writes back to one that decodes the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json/procedure_input.hpp"
#include "local_agent/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::local_agent;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto metadata = decode_local_agent_message_metadata(text);
    if (metadata.presentation || metadata.web_search_summary) {
        auto written = encode_local_agent_message_metadata(metadata.presentation, metadata.web_search_summary);
        if (!written) std::abort();
        const auto again = decode_local_agent_message_metadata(*written);
        if (again.presentation != metadata.presentation || again.web_search_summary != metadata.web_search_summary)
            std::abort();
    }
    // The inputs as the local API decodes them: from the parsed value.
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;
    if (auto request = orvane::json::decode_procedure_input<LocalAgentSendMessageRequest>(value)) {
        auto again = orvane::json::decode_procedure_input<LocalAgentSendMessageRequest>(
            nlohmann::json::parse(to_json_text(*request)));
        if (!again || *again != *request) std::abort();
    }
    if (auto create = orvane::json::decode_procedure_input<CreateLocalAgentSessionInput>(value)) {
        auto again = orvane::json::decode_procedure_input<CreateLocalAgentSessionInput>(
            nlohmann::json::parse(to_json_text(*create)));
        if (!again || *again != *create) std::abort();
    }
    (void)orvane::json::decode_procedure_input<MutateLocalAgentSessionInput>(value);
    (void)orvane::json::decode_procedure_input<ListLocalAgentMessagesInput>(value);
    return 0;
}
