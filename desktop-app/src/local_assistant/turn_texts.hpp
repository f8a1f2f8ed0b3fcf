#pragma once

// The texts an assistant turn builds around the model: the local assistant's system text with the
// turn's local time and the personalization rule, the Dovuz Uvozeradi prompt from its template,
// the recovery of an answer after the model-call budget ran out, and the retry text when there is
// none.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "quor_llm/completion_model.hpp"

namespace orvane::local_assistant {

inline constexpr std::string_view kAssistantRetryText = "智能助理暂时未能完成这次请求，请重试。";
inline constexpr std::string_view kPersonalizationRule =
    "Use update_personalization during this Agent turn for durable cross-turn user facts or preferences. Absence of "
    "that tool call means NoChange; no second extractor will run. Never claim that information was saved, "
    "remembered, updated, or deleted unless the tool succeeds and Orvane explicitly confirms the commit.";

// The fixed instructions of the local assistant (twelve lines).
std::string_view local_agent_instructions();

// "Orvane Personalization Profile:\n" + the trimmed text; none for none or blanks.
std::optional<std::string> format_personalization_profile_block(const std::optional<std::string>& profile);

// Local time with whole seconds and the local offset ("2026-03-14T09:26:53+08:00").
std::string local_rfc3339_seconds(std::chrono::system_clock::time_point now);

std::string build_local_agent_preamble(const std::optional<std::string>& profile_text, bool personalization_enabled,
                                       std::string_view local_time);

// The newest assistant message that has text: its text parts trimmed, blanks dropped, joined by
// "\n".
std::optional<std::string> latest_message_text(const std::vector<quor::llm::agent::Message>& conversation);
// The recovered text, or the retry text as the error.
Result<std::string> recovered_text_or_retry_error(std::optional<std::string> recovered);

struct SmartAssistantPrompt {
    std::string system_text;
    std::vector<quor::llm::agent::Message> history;
    std::string user_text;
};

// JSON text made safe inside a prompt's tags: every "&", "<" and ">" becomes "\u0026", "\u003c"
// and "\u003e". The result is still JSON and decodes to the same value.
std::string escape_prompt_json(std::string_view json_text);

// The source application as the Dovuz Uvozeradi sees it: {"display_name":…,"platform_identity":…},
// both keys always present, an absent value null.
nlohmann::json smart_assistant_app_context_json(const std::optional<std::string>& display_name,
                                                const std::optional<std::string>& platform_identity);

// The "text_assistant" template rendered for one request: its system messages (with the
// personalization rule and the profile), the messages before its last user message, and that
// message's text. `app_context` is what the caller knows of the foreground application.
Result<SmartAssistantPrompt> build_smart_assistant_prompt(std::string_view request,
                                                          const std::optional<std::string>& selected_text,
                                                          const std::optional<nlohmann::json>& app_context,
                                                          bool result_revision,
                                                          const std::optional<std::string>& profile_text,
                                                          bool personalization_learning_enabled);

}  // namespace orvane::local_assistant
