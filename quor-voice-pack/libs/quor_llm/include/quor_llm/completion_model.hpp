#pragma once

// The agent framework's completion interface, and its implementation over the streaming chat
// client. The framework plans turns and runs tools itself; a completion only asks the model for
// the next turn: text, tool calls, or both.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quor_llm/chat_client.hpp"
#include "quor_llm/chat_client_config.hpp"
#include "quor_llm/chat_message.hpp"

namespace quor::llm::agent {

// --- the framework's records ---

struct TextPart {
    std::string text;
};
struct ImagePart {
    std::string data;
};
// A part the adapter does not carry (audio, files, ...).
struct OtherPart {};
struct ToolResultPart {
    std::string id;
    std::optional<std::string> call_id;
    std::vector<std::variant<TextPart, ImagePart>> content;
};
struct ToolCallPart {
    std::string id;
    std::string name;
    Json arguments;
    // The model's argument text when it was no JSON: the conversation gives it back as it came.
    std::optional<std::string> unreadable_arguments;
};
struct ReasoningPart {
    std::vector<std::string> reasoning;
};

using UserPart = std::variant<TextPart, ToolResultPart, ImagePart, OtherPart>;
using AssistantPart = std::variant<TextPart, ToolCallPart, ReasoningPart, ImagePart>;

struct SystemMessage {
    std::string content;
};
struct UserMessage {
    std::vector<UserPart> content;
};
struct AssistantMessage {
    std::vector<AssistantPart> content;
};
using Message = std::variant<SystemMessage, UserMessage, AssistantMessage>;

struct Document {
    std::string id;
    std::string text;
    std::map<std::string, std::string> metadata;  // written sorted by key
};

struct ToolDefinition {
    std::string name;
    std::string description;
    Json parameters;
};

namespace tool_choice {
struct Auto {};
struct None {};
struct Required {};
struct Specific {
    std::vector<std::string> names;
};
}  // namespace tool_choice
using ToolChoice = std::variant<tool_choice::Auto, tool_choice::None, tool_choice::Required, tool_choice::Specific>;

struct CompletionRequest {
    std::optional<std::string> model;
    std::optional<std::string> preamble;
    std::vector<Message> chat_history;
    std::vector<Document> documents;
    std::vector<ToolDefinition> tools;
    std::optional<double> temperature;
    std::optional<std::uint64_t> max_tokens;
    std::optional<ToolChoice> tool_choice;
    std::optional<Json> additional_params;  // ignored
};

struct AssistantText {
    std::string text;
};
struct AssistantToolCall {
    std::string id;
    std::optional<std::string> call_id;
    std::string name;
    Json arguments;
    // Arguments that are no JSON object the tool could read: their text, and why not. Such a call
    // is answered with the reason, not run.
    std::optional<std::string> unreadable_arguments;
    std::optional<std::string> arguments_error;
};
using AssistantContent = std::variant<AssistantText, AssistantToolCall>;

struct CompletionResponse {
    std::vector<AssistantContent> choice;
    // The model stopped at its length limit: the text is the part it wrote.
    bool cut_at_length = false;
};

struct CompletionError {
    enum class Kind : std::uint8_t { request, provider, response };
    Kind kind;
    std::string message;
    static CompletionError request(std::string m) { return {Kind::request, std::move(m)}; }
    static CompletionError provider(std::string m) { return {Kind::provider, std::move(m)}; }
    static CompletionError response(std::string m) { return {Kind::response, std::move(m)}; }
};

class CompletionModel {
public:
    virtual ~CompletionModel() = default;
    // Cancelling the awaiting coroutine cancels the completion.
    virtual asio::awaitable<std::expected<CompletionResponse, CompletionError>> completion(
        CompletionRequest request) = 0;
};

// --- the adapter ---

struct ConvertedRequest {
    ChatClientConfig config;
    std::vector<ChatMessage> messages;
    std::vector<ChatToolDefinition> tools;
};

std::expected<ConvertedRequest, CompletionError> convert_completion_request(ChatClientConfig config,
                                                                            const CompletionRequest& request);

// The agent's web-search tool as the model sees it: its name, description and parameter schema.
inline constexpr std::string_view kWebSearchToolName = "web_search";
Json web_search_parameters();
inline constexpr std::string_view kWebSearchDescription =
    "Search the public web for information relevant to the user's request. When an answer relies on results, cite "
    "the relevant result URLs with Markdown links.";

// How the web-search tool fails: the search needs a signed-in cloud account, or the search
// client's own text.
class WebSearchToolError {
public:
    static WebSearchToolError login_required() { return WebSearchToolError(std::nullopt); }
    static WebSearchToolError message(std::string text) { return WebSearchToolError(std::move(text)); }

    bool is_login_required() const noexcept { return !text_; }
    std::string display() const { return text_ ? *text_ : std::string(kLoginRequiredText); }

private:
    static constexpr std::string_view kLoginRequiredText = "Orvane Cloud login is required for web search";
    explicit WebSearchToolError(std::optional<std::string> text) : text_(std::move(text)) {}
    std::optional<std::string> text_;
};

// One answer's tool calls are capped: an answer asking for more fails as a whole.
inline constexpr std::size_t kMaxToolCallsPerAnswer = 16;

class QuorCompletionModel final : public CompletionModel {
public:
    explicit QuorCompletionModel(ChatClientConfig config, ChatClientLimits limits = {})
        : config_(std::move(config)), limits_(std::move(limits)) {}
    asio::awaitable<std::expected<CompletionResponse, CompletionError>> completion(CompletionRequest request) override;

private:
    ChatClientConfig config_;
    ChatClientLimits limits_;
};

}  // namespace quor::llm::agent
