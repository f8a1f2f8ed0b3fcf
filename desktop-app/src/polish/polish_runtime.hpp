#pragma once

// One polish run on request of the pages ("llm.polish"): the stored templates loaded, the context
// gathered, the template rendered and sent to the chat model, its progress shown on the Voice
// surface as "polish-started", "polish-delta", "polish-done" or "polish-error", and the run
// recorded.
//
// The whole run is bounded by `kPolishRunLimit`, handed to the chat client as its whole-call
// limit: when it passes, the run ends with the client's time-out error, never with the partial
// answer. Logs carry lengths and ids at info level; texts only at debug level.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "llm/llm_config.hpp"
#include "polish/polish_config.hpp"
#include "polish/polish_context.hpp"
#include "quor_llm/chat_client.hpp"
#include "quor_voice_pipeline/polish.hpp"

namespace orvane::polish {

namespace asio = boost::asio;

using quor::pipeline::kPolishRunLimit;

// The Voice surface as a polish run uses it.
class PolishSurface {
public:
    virtual ~PolishSurface() = default;
    virtual std::uint64_t claim_generation() = 0;
    // Sends the event only while `generation` is still the surface's; false when dropped or failed.
    virtual bool emit_if_current(std::uint64_t generation, const std::string& name, const nlohmann::json& payload) = 0;
};

struct PolishActivityRecord {
    std::string id;
    std::string template_id;
    std::string template_name;
    std::optional<std::string> llm_provider;
    std::optional<std::string> llm_model;
    std::string original_text;
    std::optional<std::string> result_text;
    std::size_t original_chars = 0;
    std::size_t result_chars = 0;
    std::string status;  // "done" or "error"
    std::optional<std::string> error;
    std::string started_at;
    std::string ended_at;
    std::int64_t duration_ms = 0;
};

struct PolishRunDeps {
    // Loads the stored templates once; a failure is tried again on the next run.
    std::function<asio::awaitable<Result<void>>()> ensure_hydrated;
    std::function<llm::LlmConfig()> llm_config;
    std::function<PolishConfig()> polish_config;
    PolishContextNeighbours neighbours;
    // The chat client's settings for the configuration (the cloud profile and the account).
    std::function<Result<quor::llm::ChatClientConfig>(const llm::LlmConfig&)> select_chat;
    std::shared_ptr<PolishSurface> surface;
    // Writes the record; `label` names it in the failure log.
    std::function<Result<void>(const PolishActivityRecord&, std::string_view label)> record;
    quor::llm::ChatClientLimits limits;
    std::chrono::seconds run_limit = kPolishRunLimit;
    std::function<std::chrono::system_clock::time_point()> wall_clock;
    std::function<std::chrono::steady_clock::time_point()> steady_clock;
};

// "2026-12-17T23:05:01.5+00:00": UTC with a numeric offset and as few fraction digits (0, 3, 6
// or 9) as the value needs.
std::string polish_timestamp(std::chrono::system_clock::time_point t);
std::string new_polish_record_id();

// The result text, or the error text.
asio::awaitable<Result<std::string>> run_polish_request(const PolishRunDeps& deps, std::string text,
                                                        std::string template_id);

}  // namespace orvane::polish
