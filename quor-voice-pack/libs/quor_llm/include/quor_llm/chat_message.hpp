#pragma once

// The messages of a chat conversation, the tools offered with them, and their mapping into the
// message lists of the three request dialects (OpenAI-compatible, which Azure OpenAI shares;
// Ollama; Google native). Also the extraction of answer text from one response document.
//
// Every JSON object built here is a sorted map, so request bodies come out with their members in
// ascending byte order of the names.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace quor::llm {

using Json = nlohmann::json;
using orvane::Result;

enum class ChatImageMediaType : std::uint8_t { png, jpeg, gif, webp };
std::string_view serialized_name(ChatImageMediaType type);
std::string_view mime_type(ChatImageMediaType type);

struct ChatImage {
    ChatImageMediaType media_type = ChatImageMediaType::png;
    std::string data;  // base64, without a data-URL prefix
    friend bool operator==(const ChatImage&, const ChatImage&) = default;
};

struct ChatToolFunction {
    std::string name;
    std::string arguments;  // the JSON text the model produced, never parsed here
    friend bool operator==(const ChatToolFunction&, const ChatToolFunction&) = default;
};

struct ChatToolCall {
    std::string id;
    std::string type = "function";
    ChatToolFunction function;
    static ChatToolCall make(std::string id, std::string name, std::string arguments) {
        return ChatToolCall{std::move(id), "function", {std::move(name), std::move(arguments)}};
    }
    friend bool operator==(const ChatToolCall&, const ChatToolCall&) = default;
};

struct ChatToolDefinition {
    std::string name;
    std::string description;
    Json parameters;  // the JSON schema of the arguments
    friend bool operator==(const ChatToolDefinition&, const ChatToolDefinition&) = default;
};

struct ChatTool {
    std::string type = "function";
    ChatToolDefinition function;
    static ChatTool make(std::string name, std::string description, Json parameters) {
        return ChatTool{"function", {std::move(name), std::move(description), std::move(parameters)}};
    }
    friend bool operator==(const ChatTool&, const ChatTool&) = default;
};

struct ChatMessage {
    std::string role;  // compared exactly by the mappings
    std::string content;
    std::vector<ChatImage> images;
    std::optional<std::string> tool_call_id;
    std::vector<ChatToolCall> tool_calls;

    static ChatMessage text(std::string role, std::string content) {
        return ChatMessage{std::move(role), std::move(content), {}, std::nullopt, {}};
    }
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The shape of a provider kind's response documents.
enum class ChatStreamFormat : std::uint8_t { open_ai = 0, ollama = 1, google = 2 };

// The serialized forms (written only, never read).
Json to_json(const ChatImage& image);
Json to_json(const ChatToolDefinition& definition);
Json to_json(const ChatTool& tool);
Json to_json(const ChatToolFunction& function);
Json to_json(const ChatToolCall& call);
Json to_json(const ChatMessage& message);

// Refuses empty payloads and payloads that carry a data-URL prefix.
Result<void> validate_chat_image(const ChatImage& image);

Result<std::vector<Json>> map_openai_chat_messages(std::vector<ChatMessage> messages);
Result<std::vector<Json>> map_ollama_chat_messages(std::vector<ChatMessage> messages);

struct GoogleContents {
    std::vector<Json> system_parts;
    std::vector<Json> contents;
};
Result<GoogleContents> map_google_chat_contents(std::vector<ChatMessage> messages);

// The answer text in one response document, or none.
std::optional<std::string> extract_chat_response_text(ChatStreamFormat format, std::string_view document);
// The same for a document already parsed.
std::optional<std::string> extract_chat_response_text(ChatStreamFormat format, const Json& document);

}  // namespace quor::llm
