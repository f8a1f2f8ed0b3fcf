#pragma once

// What a bounded assistant turn does when its model loop stopped at the model-call budget: the
// answer the history already holds goes on as the turn's answer; without one the turn fails with
// a fixed text the user sees.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::local_agent {

// "The assistant could not finish this request this time; please try again."
inline constexpr std::string_view kAssistantBudgetFallbackText = "智能助理暂时未能完成这次请求，请重试。";

// `recovered`: the latest assistant text of the history at the budget, if any. Logs the stop.
Result<std::string> answer_after_model_call_budget(std::optional<std::string> recovered);

}  // namespace orvane::local_agent
