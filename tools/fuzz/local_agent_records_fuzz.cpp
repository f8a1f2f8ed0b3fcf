// libFuzzer target for the readers of the local assistant's stored and sent records: arbitrary
// bytes as a message's stored metadata and as the send request and session inputs. Metadata never
// fails to read (unreadable text gives neither part), and whatever it yields writes back to a text
// that reads as the same parts; every input record that reads writes back to one that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
    if (auto request = read_send_message_request(text)) {
        auto again = read_send_message_request(to_json_text(*request));
        if (!again || *again != *request) std::abort();
    }
    if (auto create = read_create_session_input(text)) {
        auto again = read_create_session_input(to_json_text(*create));
        if (!again || *again != *create) std::abort();
    }
    (void)read_mutate_session_input(text);
    (void)read_list_messages_input(text);
    return 0;
}
