// Fuzz target for the web search's readers of outside text: the voice server's answer and error
// bodies, and the model's tool arguments. Every input must be refused with an error or read into
// results that are safe for the model: at most five, each with a non-empty title of at most 200
// characters and an http(s) address of at most 2048 bytes, and the document written for them
// must be JSON that reads back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "local_agent/search_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::local_agent;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto results = read_voice_server_search_response(text)) {
        if (auto items = normalize_voice_server_results(*results)) {
            if (items->size() > kWebSearchResultLimit) std::abort();
            for (const auto& item : *items) {
                if (item.title.empty() || utf8_scalar_count(item.title) > 200) std::abort();
                if (item.url.size() > 2048) std::abort();
                if (!item.url.starts_with("http://") && !item.url.starts_with("https://")) std::abort();
            }
            const std::string document = web_search_outcome_text(WebSearchSuccess{*items});
            auto parsed = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
            if (parsed.is_discarded() || parsed["results"].size() != items->size()) std::abort();
        }
    }
    if (auto code = read_voice_server_error_code(text)) {
        if (code->empty()) std::abort();
        (void)web_search_unavailable_message(*code);
    }
    if (auto query = read_web_search_args(text)) (void)utf8_scalar_count(*query);
    return 0;
}
