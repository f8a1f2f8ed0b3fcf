#pragma once

// Reading a streamed chat answer: the body cut into lines, each line read in the request's
// stream format, answer text handed on as it arrives, and tool-call fragments gathered until the
// model says the calls are complete.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_llm/chat_message.hpp"

namespace quor::llm {

// Limits on what one answer may bring; beyond them the answer fails.
inline constexpr std::size_t kMaxStreamLineBytes = 1024 * 1024;
inline constexpr std::size_t kMaxAnswerTextBytes = 1024 * 1024;
inline constexpr std::size_t kMaxToolArgumentsBytes = 1024 * 1024;
inline constexpr std::size_t kMaxToolTurns = 16;
// No cap on how many calls one answer may announce unless the reader is given one.
inline constexpr std::size_t kUnlimitedToolCalls = std::numeric_limits<std::size_t>::max();

struct PendingToolCall {
    std::optional<std::string> id;
    std::string name;
    std::string arguments;
};
struct PendingToolCalls {
    std::map<std::uint64_t, PendingToolCall> calls;
    // A call beyond the reader's cap was announced. Neither it nor any later new call is kept:
    // whether the answer ends as tool calls (then it is refused) or not (then the calls are
    // dropped), their contents change nothing.
    bool over_cap = false;
    bool empty() const noexcept { return calls.empty() && !over_cap; }
};

struct KeepReading {};
struct Finished {};
struct ToolCallsReady {
    std::vector<ChatToolCall> calls;
    // The answer announced more calls than the cap; `calls` holds only the first ones kept.
    bool over_cap = false;
};
struct StreamFailed {
    std::string message;
};
using StreamLineOutcome = std::variant<KeepReading, Finished, ToolCallsReady, StreamFailed>;

// Receives each piece of answer text.
using DeltaSink = std::function<void(std::string)>;

// One trimmed line of the body.
StreamLineOutcome handle_chat_stream_line(ChatStreamFormat format, std::string_view line, const DeltaSink& on_delta,
                                          PendingToolCalls& pending,
                                          std::size_t max_arguments_bytes = kMaxToolArgumentsBytes,
                                          std::size_t max_tool_calls = kUnlimitedToolCalls);

// Completed calls in ascending index order; a call without an id gets "tool_call_<index>".
std::vector<ChatToolCall> collect_tool_calls(PendingToolCalls pending);

// The body of one response, chunk by chunk.
class ChatStreamParser {
public:
    explicit ChatStreamParser(ChatStreamFormat format, std::size_t max_line_bytes = kMaxStreamLineBytes,
                              std::size_t max_arguments_bytes = kMaxToolArgumentsBytes,
                              std::size_t max_tool_calls = kUnlimitedToolCalls);

    // Handles every complete line of `chunk` until one ends the answer; after that nothing more
    // is read.
    StreamLineOutcome feed(std::string_view chunk, const DeltaSink& on_delta);
    // The body ended. Google streams end here; the others must have ended already, so a body
    // that stops earlier is a dropped connection.
    StreamLineOutcome end_of_body();

private:
    ChatStreamFormat format_;
    std::size_t max_line_bytes_;
    std::size_t max_arguments_bytes_;
    std::size_t max_tool_calls_;
    std::string buffer_;
    PendingToolCalls pending_;
    bool ended_ = false;
};

}  // namespace quor::llm
