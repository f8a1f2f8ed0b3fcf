#include "shortcut_flows/polish_readiness.hpp"

#include <gtest/gtest.h>

namespace orvane::shortcut_flows {
namespace {

class PolishAccount final : public llm::AccountTokenSource {
public:
    explicit PolishAccount(std::optional<std::string> token) : token_(std::move(token)) {}
    std::optional<std::string> access_token() const override { return token_; }

private:
    std::optional<std::string> token_;
};

// A polish starts only when the run it starts could choose its chat model: the cloud profile with
// a signed-in account. A provider of the user's own with its key and model makes no difference,
// since the run never uses it.
TEST(PolishReadiness, ReadyExactlyWhenThePolishRunCanChooseItsChatModel) {
    const llm::LlmConfig with_cloud = llm::default_llm_config();
    llm::LlmConfig own_provider_only;
    own_provider_only.active_provider_id = "openai";
    own_provider_only.providers.push_back({.id = "openai",
                                           .provider = "openai",
                                           .enabled = true,
                                           .api_key = "sk",
                                           .base_url = "",
                                           .model = "gpt",
                                           .proxy = ""});
    const struct {
        const char* name;
        const llm::LlmConfig& config;
        std::optional<std::string> token;
        std::string expected;  // "" for ready
    } rows[] = {
        {"the defaults, signed in", with_cloud, "token", ""},
        {"the defaults, signed out", with_cloud, std::nullopt, "请先登录后再使用语音输入"},
        {"only a provider of one's own", own_provider_only, "token", "LLM provider orvane-cloud is not configured"},
    };
    for (const auto& row : rows) {
        llm::LlmConfigState state;
        state.set(row.config);
        const PolishAccount account(row.token);
        const auto ready = ensure_polish_llm_ready(state, account);
        EXPECT_EQ(ready ? std::string() : ready.error().message(), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace orvane::shortcut_flows
