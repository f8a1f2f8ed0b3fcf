#pragma once

// The assistant's "web_search" tool over the voice server search client, with the record of one
// turn's searches (shared by the tool and its turn), and the sources footer an answer gets from
// that record.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "local_agent/records.hpp"
#include "local_agent/search_client.hpp"
#include "quor_llm/agent_loop.hpp"

namespace orvane::local_agent {

// What the tool tells the user when the account must sign in again (the turn fails with it).
inline constexpr std::string_view kWebSearchSignInFailureText = "请先登录后再使用语音输入";
inline constexpr std::string_view kWebSearchUnavailableNote =
    "> Web search was unavailable; the requested web information could not be verified.";

using ToolActivityObserver = std::function<void(LocalAgentToolKind, LocalAgentToolActivityStatus)>;

struct WebSearchSnapshot {
    std::vector<WebSearchResultItem> results;
    std::optional<std::string> failure_text;
    std::uint64_t calls = 0;
    std::uint64_t successes = 0;
    bool unavailable = false;
};

struct WebSearchTurnState {
    std::mutex mutex;
    WebSearchSnapshot record;
};

class WebSearchTool {
public:
    WebSearchTool(VoiceServerSearchClient client, std::shared_ptr<WebSearchTurnState> state)
        : client_(std::make_shared<VoiceServerSearchClient>(std::move(client))), state_(std::move(state)) {}

    void set_observer(ToolActivityObserver observer) { observer_ = std::move(observer); }

    // The framework's entry: the model's argument text in, the outcome document or the error text out.
    asio::awaitable<std::expected<std::string, std::string>> call(std::string arguments) const;
    // One search with its bookkeeping.
    asio::awaitable<std::expected<WebSearchOutcome, WebSearchError>> search(std::string query) const;
    WebSearchSnapshot snapshot() const;

    // The tool as the loop offers it: name, description, schema and this instance's call.
    quor::llm::agent::LoopTool loop_tool() const;

private:
    std::shared_ptr<VoiceServerSearchClient> client_;
    std::shared_ptr<WebSearchTurnState> state_;
    ToolActivityObserver observer_;
};

// A tool with a fresh, empty record, or the error text that fails the turn.
std::expected<WebSearchTool, std::string> build_web_search_tool(Runtime& runtime, std::string_view base_address,
                                                                std::string_view access_token,
                                                                const std::optional<std::string>& proxy);

// The summary the answer's message carries: none without calls, "completed" after a success,
// "unavailable" otherwise.
std::optional<LocalAgentWebSearchSummary> web_search_summary_of(const WebSearchSnapshot& snapshot);

// The answer with its sources list (results none of which it cites) or the unavailable note (no
// result, a search reported unavailable); otherwise unchanged. Addresses are written inside
// "](<…>)" with <, >, ", space and control characters percent-encoded.
std::string render_assistant_result_markdown(std::string answer, const WebSearchSnapshot& snapshot);

}  // namespace orvane::local_agent
