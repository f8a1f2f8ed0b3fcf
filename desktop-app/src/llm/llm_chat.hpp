#pragma once

// The page command "llm_chat": one conversation answered by the cloud chat model, always through
// the "orvane-cloud" profile with the signed-in account's token. With a request id, each piece
// of the answer also goes to the pages as an "llm-chat-delta" event while it streams.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "llm/llm_config.hpp"
#include "llm/llm_selection.hpp"
#include "quor_llm/chat_client.hpp"

namespace orvane::llm {

inline constexpr std::string_view kLlmChatCommand = "llm_chat";
inline constexpr std::string_view kLlmChatDeltaEvent = "llm-chat-delta";
// The whole-call limit of a chat call whose configuration sets none.
inline constexpr std::uint64_t kLlmChatDefaultTimeoutSecs = 120;

struct LlmChatMessage {
    std::string role;
    std::string content;
};

struct LlmChatRequest {
    std::vector<LlmChatMessage> messages;
    std::optional<std::string> provider_id;  // accepted, not used
    std::optional<std::string> model;        // accepted, not used
    std::optional<std::string> request_id;
};

struct LlmChatResponse {
    std::string content;
    std::string provider_id;
    std::string model;
};

// Reads the command's "request" value (an object, or an array of one to four values).
Result<LlmChatRequest> read_llm_chat_request(const nlohmann::json& value);
// {"content", "providerId", "model"}.
nlohmann::json llm_chat_response_json(const LlmChatResponse& response);
// The conversation as the chat client takes it; blank messages are dropped.
std::vector<quor::llm::ChatMessage> llm_chat_messages(const std::vector<LlmChatMessage>& messages);

struct LlmChatDeps {
    std::function<LlmConfig()> config;                  // a copy of the managed configuration
    std::function<std::optional<std::string>()> token;  // the account's access token
    // Sends one "llm-chat-delta" payload to the pages.
    std::function<void(const nlohmann::json& payload)> emit_delta;
    // The client configuration of the cloud profile (the real builder in the program).
    std::function<Result<quor::llm::ChatClientConfig>(const LlmProviderProfile&, const std::optional<std::string>&)>
        build_config = build_chat_client_config;
    quor::llm::ChatClientLimits limits;
};

// The command's body; cancelling the awaiting coroutine cancels the call.
boost::asio::awaitable<Result<LlmChatResponse>> run_llm_chat(LlmChatRequest request, LlmChatDeps deps);

}  // namespace orvane::llm
