// libFuzzer target for Codex's session logs and thread objects: the rollout parser over any text
// (also cut at every line), and the thread-object reader over any JSON. Nothing may crash; every
// entry has an id, and a message's text is never empty.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quor_agent_codex/rollout.hpp"

namespace {

void check_codex_thread(const quor::codex::CodexThread& thread) {
    for (const auto& entry : thread.messages) {
        if (entry.id.empty()) std::abort();
        if (entry.kind != quor::codex::CodexThreadMessage::Kind::tool && entry.text.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor::codex;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto thread = codex_rollout_parse(text, "fallback", std::nullopt, 0)) check_codex_thread(*thread);
    if (auto thread = codex_rollout_parse(text, "", std::filesystem::path("/r.jsonl"), 1000))
        check_codex_thread(*thread);
    const Json value = parse_app_server_message(text);
    if (!value.is_discarded()) {
        if (auto thread = codex_thread_from_value(value)) check_codex_thread(*thread);
    }
    return 0;
}
