#pragma once

// A small tool-calling loop over the completion interface: the model answers, the tools it calls
// run in order and their results go back as tool messages, until the model answers without a tool
// call, the run hook ends the run, or the request budget is spent (tool calls of the last allowed
// answer are not run). Also the stored-message conversion and the memory window that feed it.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_llm/completion_model.hpp"

namespace quor::llm::agent {

struct LoopTool {
    ToolDefinition definition;
    // The model's argument text in; the result text, or the error text the model is shown.
    std::function<asio::awaitable<std::expected<std::string, std::string>>(std::string arguments)> call;
};

struct LoopRequest {
    std::string preamble;          // the system text
    std::vector<Message> history;  // the conversation before this prompt
    std::string prompt;
    // A PNG image sent with the prompt, as base64 (no data-URL prefix).
    std::optional<std::string> png_base64;
    std::vector<LoopTool> tools;
    // Applies to every request of the run, as the framework's tool choice does.
    std::optional<ToolChoice> tool_choice;
    std::size_t max_requests = 3;
    // Asked after each answer's tool calls have run; a reason ends the run.
    std::function<std::optional<std::string>()> run_hook;
};

struct LoopFinalAnswer {
    std::string text;
    std::vector<Message> conversation;
    // The model stopped at its length limit: `text` is only the part it wrote.
    bool cut_at_length = false;
};
struct LoopMaximumReached {
    std::vector<Message> conversation;
};
struct LoopEndedByHook {
    std::string reason;
    std::vector<Message> conversation;
};
struct LoopFailed {
    std::string message;
};
using LoopOutcome = std::variant<LoopFinalAnswer, LoopMaximumReached, LoopEndedByHook, LoopFailed>;

asio::awaitable<LoopOutcome> run_agent_loop(CompletionModel& model, LoopRequest request);

// "data:image/png;base64,<data>".
std::string png_data_url(std::string_view base64);

// A stored message of the local assistant as the model's history takes it: "system" and
// "assistant" (after trimming) keep their role, anything else is the user's; the text is trimmed,
// and a blank one gives none.
std::optional<Message> local_agent_message_to_chat_message(std::string_view role, std::string_view content);

inline constexpr std::size_t kMemoryWindowTokens = 6000;
// A message's estimated cost: a quarter of its text bytes, rounded up, plus 4 for its framing.
std::size_t estimated_message_tokens(const Message& message);
// The newest messages whose estimated costs together fit `budget`, oldest first.
std::vector<Message> memory_window(std::vector<Message> messages, std::size_t budget = kMemoryWindowTokens);

}  // namespace quor::llm::agent
