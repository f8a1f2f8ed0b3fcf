#include "shortcut_flows/polish_readiness.hpp"

#include <gtest/gtest.h>

namespace orvane::shortcut_flows {
namespace {

TEST(PolishReadiness, TheResolutionsErrorTextComesBackUnchanged) {
    struct Case {
        std::string active, polish_provider, polish_model, profile_model, key;
        std::string expected;  // "" for ready
    };
    const std::vector<Case> cases = {
        {"", "", "", "gpt", "sk", "Polish LLM provider is not selected"},
        {"openai", "", "", "", "sk", "Polish LLM model is not selected"},
        {"openai", "", "", "gpt", "", "Active LLM provider API key is not set"},
        {"", "openai", "", "gpt", "sk", ""},
        {"openai", "", "gpt-4o", "", "sk", ""},
        {"deepseek", "", "", "gpt", "sk", "LLM provider deepseek is not configured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        llm::LlmConfigState llm_state;
        llm::LlmConfig llm_config;
        llm_config.active_provider_id = c.active;
        llm_config.providers = {{.id = "openai",
                                 .provider = "openai",
                                 .enabled = true,
                                 .api_key = c.key,
                                 .base_url = "",
                                 .model = c.profile_model,
                                 .proxy = ""}};
        llm_state.set(llm_config);
        polish::PolishConfigState polish_state;
        auto polish_config = polish_state.get();
        polish_config.llm_provider_id = c.polish_provider;
        polish_config.llm_model = c.polish_model;
        polish_state.set(polish_config);

        const auto ready = ensure_polish_llm_ready(llm_state, polish_state);
        EXPECT_EQ(ready ? std::string() : ready.error().message(), c.expected);
    }
}

}  // namespace
}  // namespace orvane::shortcut_flows
