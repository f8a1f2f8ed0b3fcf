#pragma once

// Reading a streamed chat answer: the body cut into lines, each line read in the request's
// stream format, answer text handed on as it arrives, and tool-call fragments gathered until the
// model says the calls are complete.

#include <cstddef>
#include <cstdint>
#include <functional>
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

struct PendingToolCall {
    std::optional<std::string> id;
    std::string name;
    std::string arguments;
};
using PendingToolCalls = std::map<std::uint64_t, PendingToolCall>;

struct KeepReading {};
struct Finished {};
struct ToolCallsReady {
    std::vector<ChatToolCall> calls;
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
                                          std::size_t max_arguments_bytes = kMaxToolArgumentsBytes);

// Completed calls in ascending index order; a call without an id gets "tool_call_<index>".
std::vector<ChatToolCall> collect_tool_calls(PendingToolCalls pending);

// The body of one response, chunk by chunk.
class ChatStreamParser {
public:
    explicit ChatStreamParser(ChatStreamFormat format, std::size_t max_line_bytes = kMaxStreamLineBytes,
                              std::size_t max_arguments_bytes = kMaxToolArgumentsBytes);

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
    std::string buffer_;
    PendingToolCalls pending_;
    bool ended_ = false;
};

}  // namespace quor::llm
