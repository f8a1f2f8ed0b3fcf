#include "local_agent/turn_fallbacks.hpp"

#include "base/logging.hpp"

namespace orvane::local_agent {
namespace {
constexpr std::string_view kTurnFallbackLog = "app_lib::local_agent::runner";
}

Result<std::string> answer_after_model_call_budget(std::optional<std::string> recovered) {
    ORVANE_LOG_WARN(kTurnFallbackLog,
                    "[LocalAgent] bounded turn reached model-call budget; recovering available output");
    if (!recovered) return fail(std::string(kAssistantBudgetFallbackText));
    return std::move(*recovered);
}

}  // namespace orvane::local_agent
