#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

#include "quor_pallo_core/hook_daemon.hpp"
#include "quor_pallo_core/terminal_identity.hpp"

namespace quor::core {

namespace {

// The last entries of a transcript are all that tell what the agent did last; a long
// conversation costs one bounded read.
constexpr std::size_t kTranscriptTailBytes = 64 * 1024;

// What a user entry of Claude Code's transcript says when the user interrupted the agent.
constexpr std::string_view kInterruptedMark = "[Request interrupted by user";

std::string transcript_tail(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
    const std::size_t from = size > kTranscriptTailBytes ? size - kTranscriptTailBytes : 0;
    in.seekg(static_cast<std::streamoff>(from));
    std::string tail(size - from, '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    // A read from the middle starts inside a line.
    if (from > 0) {
        const auto newline = tail.find('\n');
        tail.erase(0, newline == std::string::npos ? tail.size() : newline + 1);
    }
    return tail;
}

bool mentions_interruption(const Json& content) {
    if (content.is_string()) return content.get_ref<const std::string&>().starts_with(kInterruptedMark);
    if (!content.is_array()) return false;
    return std::any_of(content.begin(), content.end(), [](const Json& block) {
        if (!block.is_object()) return false;
        const auto text = block.find("text");
        return block.value("type", "") == "text" && text != block.end() && text->is_string() &&
               text->get_ref<const std::string&>().starts_with(kInterruptedMark);
    });
}

bool asks_for_a_tool(const Json& content) {
    return content.is_array() && std::any_of(content.begin(), content.end(), [](const Json& block) {
               return block.is_object() && block.value("type", "") == "tool_use";
           });
}

// The entries of `tail` from its last line back, parsed, until `look` tells.
template <typename Look>
AgentAfterCancel from_the_last_entry(const std::string& tail, Look look) {
    std::size_t end = tail.size();
    while (end > 0) {
        const std::size_t start = tail.rfind('\n', end - 1);
        const std::size_t begin = start == std::string::npos ? 0 : start + 1;
        const std::string_view line(tail.data() + begin, end - begin);
        end = start == std::string::npos ? 0 : start;
        if (line.empty()) continue;
        auto entry = parse_json_text(line, 64);
        if (!entry || !entry->is_object()) continue;
        if (std::optional<AgentAfterCancel> told = look(*entry)) return *told;
    }
    return AgentAfterCancel::unknown;
}

// Claude Code: its last conversational entry (not its bookkeeping) is the interruption, or still
// the call the hook asked about (nothing answered it).
std::optional<AgentAfterCancel> claude_entry_tells(const Json& entry) {
    const std::string type = entry.value("type", "");
    if ((type != "user" && type != "assistant") || entry.value("isSidechain", false)) return std::nullopt;
    const auto message = entry.find("message");
    if (message == entry.end() || !message->is_object()) return AgentAfterCancel::unknown;
    const auto content = message->find("content");
    if (content == message->end()) return AgentAfterCancel::unknown;
    if (type == "user")
        return mentions_interruption(*content) ? AgentAfterCancel::interrupted : AgentAfterCancel::unknown;
    return asks_for_a_tool(*content) ? AgentAfterCancel::asks_in_terminal : AgentAfterCancel::unknown;
}

// Codex: its turn aborted by the user after the call it asked about, or still that call, with
// nothing after it: its hook's own timeout ended the hook ("hook timed out after …" in its
// terminal), and it asks its user there now.
std::optional<AgentAfterCancel> codex_entry_tells(const Json& entry) {
    const auto payload = entry.find("payload");
    if (payload == entry.end() || !payload->is_object()) return std::nullopt;
    const std::string type = entry.value("type", ""), what = payload->value("type", "");
    if (type == "event_msg" && what == "turn_aborted")
        return payload->value("reason", "") == "interrupted" ? AgentAfterCancel::interrupted
                                                             : AgentAfterCancel::unknown;
    if (type == "response_item" && (what == "function_call" || what == "custom_tool_call"))
        return AgentAfterCancel::asks_in_terminal;
    return std::nullopt;
}

}  // namespace

AgentAfterCancel agent_after_cancelled_hook(const BridgeEnvelope& e) {
    const bool claude = e.provider.kind() == AgentProvider::Kind::claude_code;
    if (!claude && e.provider.kind() != AgentProvider::Kind::codex) return AgentAfterCancel::unknown;
    const auto named = first_context_text(e.context, {"transcript_path"});
    if (!named || e.session_id.empty()) return AgentAfterCancel::unknown;
    const std::filesystem::path path(*named);
    // Only the session's own transcript, as its agent names it (Claude Code's "<session>.jsonl",
    // Codex's "rollout-<time>-<thread>.jsonl"); no link, no other file.
    const std::string name = path.filename().string();
    const bool named_for_session = claude
                                       ? name == e.session_id + ".jsonl"
                                       : name.starts_with("rollout-") && name.ends_with("-" + e.session_id + ".jsonl");
    std::error_code error;
    if (!path.is_absolute() || !named_for_session ||
        !std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
        return AgentAfterCancel::unknown;
    }
    return claude ? from_the_last_entry(transcript_tail(path), claude_entry_tells)
                  : from_the_last_entry(transcript_tail(path), codex_entry_tells);
}

}  // namespace quor::core
