#pragma once

// Revising a pending dictated result by a spoken instruction through the configured chat model:
// one completion without tools, whose whole answer is the revised text. It proposes no actions.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "llm/llm_config.hpp"
#include "quor_llm/chat_client.hpp"
#include "quor_llm/chat_message.hpp"

namespace orvane::llm {

inline constexpr std::string_view kLlmStateUnavailable = "LLM state is not available";

struct ResultRevisionRequest {
    // The application the text is meant for, when one was locked.
    std::optional<std::string> target_display_name;
    std::optional<std::string> target_platform_identity;
    std::string instruction;
    std::string text;
    std::uint64_t surface_generation = 0;
};

// The messages of one revision: the rules (with the target application when known), then the
// instruction and the text.
std::vector<quor::llm::ChatMessage> result_revision_messages(const ResultRevisionRequest& request);

struct ResultRevisionDeps {
    // The chat model configuration; none while no model state is registered.
    std::function<std::optional<LlmConfig>()> config;
    // The chat client configuration of the selected model.
    std::function<Result<quor::llm::ChatClientConfig>(const LlmConfig&)> select_chat;
    quor::llm::ChatClientLimits limits;
};

// The revised text, or the error text of the run. Without its own limit the call gets the chat
// command's whole-call limit.
boost::asio::awaitable<std::expected<std::string, std::string>> run_result_revision(ResultRevisionDeps deps,
                                                                                    ResultRevisionRequest request);

}  // namespace orvane::llm
