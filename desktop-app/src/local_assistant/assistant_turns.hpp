#pragma once

// The local assistant's two turns over one language-model agent with the tools of tool_set.hpp:
//
// - the chat turn (`run_local_agent_turn`): one message of a stored session answered, with the
//   session's recent messages as history; what the model staged is committed by the turn itself,
//   then the answer is stored and sent as "delta" and "completed";
// - the Dovuz Uvozeradi turn (`run_smart_assistant_turn`): one request about the selection, the
//   foreground application or a screenshot, on the fixed session "smart-assistant"; it stores the
//   request and hands back the answer, what the tools staged and the still-taken session hold. Its
//   caller commits the staging and closes the turn with `complete_smart_assistant_terminal_turn`.
//
// Every turn reports "turnStarted", the tools' activity and its end on the one local-agent channel
// (and as the matching application events). A commit is keyed by the turn id: committing a turn a
// second time writes nothing new.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "config/local_agent_session_guard.hpp"
#include "llm/llm_config.hpp"
#include "local_agent/records.hpp"
#include "local_agent/store.hpp"
#include "quor_llm/chat_client.hpp"
#include "quor_llm/chat_client_config.hpp"
#include "quor_llm/completion_model.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/voice_inbox.hpp"

namespace orvane::local_assistant {

inline constexpr std::string_view kSmartAssistantSessionId = "smart-assistant";
inline constexpr std::string_view kAssistantAgentName = "Orvane Dovuz Uvozeradi";
inline constexpr std::size_t kAssistantModelCallBudget = 3;
inline constexpr std::string_view kPersonalizationUpdatedText = "已更新个性化画像。";
inline constexpr std::string_view kPersonalizationLearningOff = "个性化学习已关闭。";
inline constexpr std::string_view kPersonalizationNothingValid = "个性化更新没有有效内容。";
inline constexpr std::string_view kTwoTerminalTools = "Dovuz Uvozeradi staged more than one terminal mutation tool.";
// The line under an answer the model stopped at its length limit, in the words the polish uses.
inline constexpr std::string_view kCutAnswerNote = "> The model's answer was cut at its length limit.";
inline constexpr std::string_view kMissingRequiredSave = "明确的保存请求未产生 save_flash_note，未执行保存。";

// What the turns reach: the application's shared objects and events, the runtime, the voice inbox
// and how a model is selected and spoken to. Tests give their own clock, ids and model.
struct AssistantEnvironment {
    const StateRegistry* app = nullptr;
    Runtime* runtime = nullptr;
    std::shared_ptr<voice_data::VoiceInboxStore> inbox;
    // The chat (and search) settings of a turn from its copy of the model configuration.
    std::function<Result<quor::llm::ChatClientConfig>(const llm::LlmConfig&)> select_chat;
    // The model over those settings; the streaming chat client when empty.
    std::function<std::unique_ptr<quor::llm::agent::CompletionModel>(const quor::llm::ChatClientConfig&)>
        completion_model;
    // The streaming chat client's deadlines: each model call of a turn is given up after its
    // whole-call limit or its silence limit, so a model that never answers ends the turn as failed
    // and frees its session and its slot. Tests shorten them.
    quor::llm::ChatClientLimits chat_limits;
    config::LocalAgentSessionRegistry* sessions = &config::LocalAgentSessionRegistry::instance();
    local_agent::StoreIdentity identity;
    std::function<std::string()> new_turn_id;  // "lat_" and 32 hex digits when empty
    std::function<std::string()> local_time;   // the local time of now, whole seconds, when empty
};

// --- commits shared by the turns and their callers ---

// The voice inbox item id a turn's flash note is saved under: the same for the same turn.
std::string flash_note_item_id(std::string_view turn_id);

// Validates the staged changes against the current profile and writes them in one transaction
// (at most 96 items), recorded under `source_id` (the turn id): a second commit of the same turn
// changes nothing. Fails with "个性化学习已关闭。" when the profile or its learning is off, and
// "个性化更新没有有效内容。" when nothing valid is left.
asio::awaitable<Result<void>> commit_staged_personalization(Runtime& runtime, std::shared_ptr<database::DbPool> pool,
                                                            std::vector<voice_data::MemoryMutation> staged,
                                                            std::string source_id, std::string source_text);

// --- the Dovuz Uvozeradi turn ---

struct SmartAssistantTurnRequest {
    std::optional<std::uint64_t> source_window;
    std::optional<std::string> screenshot_image;  // base64 PNG of a screenshot question
    std::string prompt;
    std::optional<std::string> selected_text;
    std::optional<nlohmann::json> app_context;
    bool result_revision = false;
};

// A finished Dovuz Uvozeradi turn. The session hold is still taken: it goes back when the caller
// releases it or drops the output, exactly once either way.
struct SmartAssistantTurnOutput {
    std::optional<std::uint64_t> source_window;
    std::string answer;  // may be empty when a tool staged something
    std::string session_id;
    std::string turn_id;
    config::LocalAgentSessionHold session_hold;
    std::optional<voice_data::StagedFlashNote> staged_flash_note;
    std::optional<std::vector<voice_data::MemoryMutation>> staged_personalization;
    std::optional<local_agent::LocalAgentWebSearchStatus> web_search_status;
};

asio::awaitable<Result<SmartAssistantTurnOutput>> run_smart_assistant_turn(const AssistantEnvironment& env,
                                                                           llm::LlmConfig llm_config,
                                                                           SmartAssistantTurnRequest request);

// The turn on a copy of the managed model configuration ("LLM state is not available" without
// one): how the ask-anything flow starts its turns.
asio::awaitable<Result<SmartAssistantTurnOutput>> run_smart_assistant_with_llm_state(const AssistantEnvironment& env,
                                                                                     SmartAssistantTurnRequest request);

// Saves the output's staged flash note (taken out of it, so a second call finds none) into the
// voice inbox under the turn's item id and reports ("flashNote", completed or unavailable); a
// failure also goes out as the turn's "failed" event. None when no note was staged.
asio::awaitable<Result<std::optional<voice_data::VoiceInboxItem>>> commit_staged_flash_note(
    const AssistantEnvironment& env, SmartAssistantTurnOutput& output, std::string capture_context);

// The reply to store: trimmed; an empty one is "未执行任何操作。" for "invalid", "智能助理请求失败。"
// for "error", else the error "Dovuz Uvozeradi terminal content is empty".
Result<std::string> smart_assistant_terminal_reply_text(std::string_view reply,
                                                        const local_agent::SmartAssistantResultPresentation& shown);

// Stores the reply as the turn's assistant message, sends "delta" and "completed" (or "failed"),
// and gives the hold back on every path.
asio::awaitable<Result<void>> complete_smart_assistant_terminal_turn(
    const AssistantEnvironment& env, SmartAssistantTurnOutput output,
    local_agent::SmartAssistantResultPresentation shown, std::string reply);

// --- the chat turn ---

asio::awaitable<Result<local_agent::LocalAgentSendMessageResponse>> run_local_agent_turn(
    const AssistantEnvironment& env, local_agent::LocalAgentSendMessageRequest request, llm::LlmConfig llm_config);

// What "localAgent.sendMessage" runs: a copy of the managed model configuration, then one turn.
class LocalAgentTurnRunner {
public:
    explicit LocalAgentTurnRunner(AssistantEnvironment env) : env_(std::move(env)) {}
    asio::awaitable<Result<local_agent::LocalAgentSendMessageResponse>> send_message(
        local_agent::LocalAgentSendMessageRequest request) const;
    const AssistantEnvironment& environment() const { return env_; }

private:
    AssistantEnvironment env_;
};

}  // namespace orvane::local_assistant
