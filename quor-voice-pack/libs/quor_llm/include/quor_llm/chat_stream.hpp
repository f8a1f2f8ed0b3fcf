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
    // By the index the stream gives; a call with a new id at an index already taken is the next
    // call there (gateways that number every call 0), so an index holds its calls in order.
    std::map<std::uint64_t, std::vector<PendingToolCall>> calls;
    std::size_t count() const noexcept {
        std::size_t n = 0;
        for (const auto& [index, at] : calls) n += at.size();
        return n;
    }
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

// What an answer says of its own end besides its text, gathered line by line: a model that stops
// at its length limit or at a content filter, or that refuses in words of its own instead of
// answering. Its stream still ends as a whole one does ("[DONE]"), so only these tell a cut or a
// refused answer from a complete one.
struct AnswerNotes {
    bool text_seen = false;
    // The model said why it stopped (a chunk's finish reason): what follows it is only the end
    // mark, so a body that closes without it still holds the whole answer.
    bool finish_said = false;
    std::string refusal;
    bool cut_at_length = false;
    bool filtered = false;
};

// The failures an answer that ended with such notes is reported as.
inline constexpr std::string_view kAnswerCutText = "The model's answer was cut at its length limit";
inline constexpr std::string_view kAnswerFilteredText = "The model's answer was stopped by its content filter";
inline constexpr std::string_view kAnswerRefusedPrefix = "The model declined: ";
inline constexpr std::string_view kStreamErrorPrefix = "LLM stream error: ";

// One trimmed line of the body. An error object the service sends inside the stream fails the
// answer with its message; `notes`, when given, gathers how the answer ends.
StreamLineOutcome handle_chat_stream_line(ChatStreamFormat format, std::string_view line, const DeltaSink& on_delta,
                                          PendingToolCalls& pending,
                                          std::size_t max_arguments_bytes = kMaxToolArgumentsBytes,
                                          std::size_t max_tool_calls = kUnlimitedToolCalls,
                                          AnswerNotes* notes = nullptr);

// A block of reasoning that some models write at the very start of their answer text
// ("<think>…</think>" or "<thinking>…</thinking>"), and the white space after it, taken out as the
// pieces come; the rest of the text passes as it comes. A block never closed is all reasoning:
// nothing of it passes. Each piece costs in proportion to its own size.
class LeadingThinkBlock {
public:
    // The text to pass on now (possibly empty).
    std::string feed(std::string_view text);
    // At the end of the answer: what was held back while it might still have been the opening.
    std::string finish();

private:
    enum class Phase : std::uint8_t { undecided, inside, after_close, passing };
    std::string close_reasoning(std::size_t end);
    Phase phase_ = Phase::undecided;
    std::string held_;
    // The leading white space of `held_` already looked at while undecided.
    std::size_t scanned_ = 0;
    std::string_view close_;
};

// The answer a caller keeps of the text an answer streamed. Models whose prompt template opens
// the reasoning block themselves stream only its end ("…</think>\n\nanswer"): such text reaches
// the caller as it comes, since nothing tells it from an answer before the closing tag, and is
// dropped here with the tag and the white space after it. An answer with no closing tag is
// returned as it is.
std::string without_unopened_reasoning(std::string answer);

// Completed calls in ascending index order; a call without an id gets "tool_call_<index>".
std::vector<ChatToolCall> collect_tool_calls(PendingToolCalls pending);

// The body of one response, chunk by chunk.
class ChatStreamParser {
public:
    explicit ChatStreamParser(ChatStreamFormat format, std::size_t max_line_bytes = kMaxStreamLineBytes,
                              std::size_t max_arguments_bytes = kMaxToolArgumentsBytes,
                              std::size_t max_tool_calls = kUnlimitedToolCalls);

    // Handles every complete line of `chunk` until one ends the answer; after that nothing more
    // is read. An answer that ends cut at the model's length limit, stopped by its filter, or
    // refused without any text fails with the words above.
    StreamLineOutcome feed(std::string_view chunk, const DeltaSink& on_delta);
    // The body ended. Google streams end here, and so does a body that was one JSON completion
    // rather than a stream, and a stream whose model said why it stopped; the others must have
    // ended already, so a body that stops earlier is a dropped connection. A last line without its
    // line feed is read first.
    StreamLineOutcome end_of_body(const DeltaSink& on_delta = {});

private:
    ChatStreamFormat format_;
    std::size_t max_line_bytes_;
    std::size_t max_arguments_bytes_;
    std::size_t max_tool_calls_;
    StreamLineOutcome judged(StreamLineOutcome outcome);
    StreamLineOutcome ended(StreamLineOutcome outcome);
    DeltaSink noting(const DeltaSink& on_delta);

    // An OpenAI-style body that opens with "{" is a whole JSON completion, not a stream.
    enum class Body : std::uint8_t { undecided, stream, document };
    Body body_ = Body::undecided;
    std::string buffer_;
    PendingToolCalls pending_;
    AnswerNotes notes_;
    bool ended_ = false;
};

}  // namespace quor::llm
