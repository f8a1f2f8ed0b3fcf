#include "shortcut_flows/polish_readiness.hpp"

#include "base/utf8.hpp"
#include "llm/llm_selection.hpp"

namespace orvane::shortcut_flows {

Result<void> check_polish_llm_selection(const llm::LlmConfig& llm_config, const polish::PolishConfig& polish_config) {
    const std::string_view chosen = utf8::trim_white_space(polish_config.llm_provider_id);
    const llm::LlmProviderProfile profile =
        ORVANE_TRY(llm::find_llm_profile(llm_config, chosen.empty() ? llm_config.active_provider_id : chosen));
    const std::string_view model = utf8::trim_white_space(polish_config.llm_model);
    if (model.empty() && utf8::trim_white_space(profile.model).empty()) {
        return fail("Polish LLM model is not selected");
    }
    const bool keyless = profile.id == llm::kCloudProviderId || profile.provider == "ollama";
    if (!keyless && utf8::trim_white_space(profile.api_key).empty()) {
        return fail("Active LLM provider API key is not set");
    }
    return {};
}

Result<void> ensure_polish_llm_ready(const llm::LlmConfigState& llm_config,
                                     const polish::PolishConfigState& polish_config) {
    const llm::LlmConfig llm_copy = llm_config.get();
    const polish::PolishConfig polish_copy = polish_config.get();
    return check_polish_llm_selection(llm_copy, polish_copy);
}

}  // namespace orvane::shortcut_flows
