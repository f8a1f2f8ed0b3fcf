#pragma once

// The texts an assistant turn builds around the model beyond the local assistant's instructions
// (local_agent/assistant_instructions.hpp): the Dovuz Uvozeradi prompt from its template, and the
// retry text when no answer could be recovered after the model-call budget ran out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "quor_llm/completion_model.hpp"

namespace orvane::local_assistant {

inline constexpr std::string_view kAssistantRetryText = "智能助理暂时未能完成这次请求，请重试。";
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
// message's text. `app_context` is what the caller knows of the foreground application;
// `current_time` is the turn's local time as `local_agent::local_rfc3339_seconds` writes it
// ("2026-05-01T10:20:30+08:00", "+00:00" in UTC, never "Z").
Result<SmartAssistantPrompt> build_smart_assistant_prompt(std::string_view request,
                                                          const std::optional<std::string>& selected_text,
                                                          const std::optional<nlohmann::json>& app_context,
                                                          bool result_revision,
                                                          const std::optional<std::string>& profile_text,
                                                          bool personalization_learning_enabled,
                                                          std::string_view current_time);

}  // namespace orvane::local_assistant
