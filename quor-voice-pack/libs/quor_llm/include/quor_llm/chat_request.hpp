#pragma once

// One streaming chat request from a client configuration, a conversation and the offered tools:
// the URL, the headers, the JSON body and the shape in which the answer will arrive.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quor_llm/chat_client_config.hpp"
#include "quor_llm/chat_message.hpp"

namespace quor::llm {

// Public API bases used when a configuration still names the local default endpoint.
inline constexpr std::string_view kOpenAiApiBase = "https://api.openai.com/v1";
inline constexpr std::string_view kGeminiApiBase = "https://generativelanguage.googleapis.com/v1beta";

using HeaderMap = std::map<std::string, std::string>;

struct ChatHttpRequest {
    std::string url;
    HeaderMap headers;  // at most one credential header
    Json body;
    ChatStreamFormat stream_format = ChatStreamFormat::ollama;
};

ChatStreamFormat stream_format_of(ChatWireProtocol protocol);

// `base` unchanged when it contains `suffix` anywhere, else `base` without trailing '/' + suffix.
std::string append_path_suffix(std::string_view base, std::string_view suffix);
// Appends "&" or "?" and `param`, unencoded.
std::string append_query_param(std::string_view url, std::string_view param);
// Sets `name` to `value`; refuses names that are not HTTP tokens and values with control bytes
// other than tab.
Result<void> insert_request_header(HeaderMap& headers, std::string_view name, std::string_view value);

Result<Json> build_openai_chat_body(const ChatClientConfig& config, std::vector<ChatMessage> messages,
                                    std::vector<ChatTool> tools, bool include_model);
Result<ChatHttpRequest> build_chat_request_body(const ChatClientConfig& config, std::vector<ChatMessage> messages,
                                                std::vector<ChatTool> tools);

// Compact JSON with members in byte order; invalid UTF-8 in strings written as U+FFFD.
std::string write_request_body(const Json& body);

// `url` without its query and fragment: what may be logged of a request URL.
std::string url_for_log(std::string_view url);

}  // namespace quor::llm
