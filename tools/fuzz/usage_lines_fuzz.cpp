// libFuzzer target for the token-usage reader of the agents' session logs: any text, as Claude's
// and as Codex's, whole and in two chunks. Nothing may crash; the consumed offset stops just after
// a line feed, and the totals always add up.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quor_pallo_core/usage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor::core;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (AgentProvider provider :
         {AgentProvider(AgentProvider::Kind::claude_code), AgentProvider(AgentProvider::Kind::codex)}) {
        UsageFileCursor cursor = UsageFileCursor::fresh(provider, "/logs/s.jsonl");
        ParsedUsage whole = parse_usage_lines(provider, "/logs/s.jsonl", text, 0, cursor);
        if (whole.offset > text.size() || (whole.offset > 0 && text[whole.offset - 1] != '\n')) std::abort();
        for (const UsageRecord& record : whole.records) {
            if (record.total_tokens != record.input_tokens + record.output_tokens + record.cache_creation_input_tokens +
                                           record.cache_read_input_tokens + record.reasoning_tokens) {
                std::abort();
            }
            if (record.id.empty()) std::abort();
        }
        UsageFileCursor split = UsageFileCursor::fresh(provider, "/logs/s.jsonl");
        ParsedUsage first = parse_usage_lines(provider, "/logs/s.jsonl", text.substr(0, text.size() / 2), 0, split);
        ParsedUsage rest = parse_usage_lines(provider, "/logs/s.jsonl", text.substr(first.offset), first.offset, split);
        if (first.lines + rest.lines != whole.lines || rest.offset != whole.offset) std::abort();
    }
    return 0;
}
