#pragma once

// The spoken revision of a waiting result as a Dovuz Uvozeradi turn: the pending text is the
// selection, the instruction the request, and only the web search is offered. The turn stays open
// (its session held) until the editing flow finishes it with the text it settled on, and a turn
// the flow never finished is closed before the next revision starts.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "delivery/revision.hpp"
#include "llm/llm_config.hpp"
#include "local_assistant/assistant_turns.hpp"

namespace orvane::local_assistant {

class AssistantResultRevision {
public:
    // `config` answers a copy of the managed model configuration, none while there is none.
    AssistantResultRevision(AssistantEnvironment env, std::function<std::optional<llm::LlmConfig>()> config)
        : env_(std::move(env)), config_(std::move(config)) {}

    asio::awaitable<std::expected<delivery::RevisionAnswer, std::string>> run(
        delivery::RevisionRequest request, std::optional<std::uint64_t> source_window);
    // Stores `reply` as the open turn's answer and ends it; nothing to do without an open turn.
    asio::awaitable<std::expected<void, std::string>> finish(std::string reply);

private:
    AssistantEnvironment env_;
    std::function<std::optional<llm::LlmConfig>()> config_;
    std::mutex mutex_;
    std::optional<SmartAssistantTurnOutput> open_turn_;
};

}  // namespace orvane::local_assistant
