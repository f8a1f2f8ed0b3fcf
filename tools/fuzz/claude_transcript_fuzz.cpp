// libFuzzer target for Claude Code's own files: any text as a transcript (whole, and as its first
// part followed by the rest numbered from where it starts), as one transcript line, and as a
// running-session file. Nothing may crash; a split read gives the messages of a whole read, every
// message has a role and an id, and a title never exceeds 120 characters.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "quor_agent_claude/transcript.hpp"

namespace {

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor::claude;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto whole = parse_claude_transcript(text, "s", 0);
    for (const auto& message : whole) {
        if (message.role != ClaudeMessageRole::user && message.role != ClaudeMessageRole::assistant) std::abort();
    }
    // Split after a line feed: the second part numbered from its first line gives the same ids.
    if (const std::size_t cut = text.find('\n'); cut != std::string_view::npos) {
        auto first = parse_claude_transcript(text.substr(0, cut + 1), "s", 0);
        const auto rest = parse_claude_transcript(text.substr(cut + 1), "s", 1);
        first.insert(first.end(), rest.begin(), rest.end());
        if (first != whole) std::abort();
    }
    (void)parse_claude_transcript_line("s", 7, text);
    (void)parse_claude_session_file(text);
    (void)find_claude_title_line(text, "s");
    if (orvane::utf8::is_valid(text)) {
        if (auto title = title_from_first_prompt(whole); title && scalar_count(*title) > 120) std::abort();
        (void)is_command_echo(text);
    }
    return 0;
}
