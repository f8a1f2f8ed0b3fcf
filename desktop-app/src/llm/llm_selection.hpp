#pragma once

// Picking the profile, model and credential of a chat call, and turning them into the chat
// client's settings. Every chat use goes through the cloud profile "orvane-cloud", whose
// credential is the signed-in account's access token; any other profile takes provider, model and
// endpoint from the provider family catalog.
//
// The account's token goes only to the cloud chat base (built in, or named by the environment):
// an "orvane-cloud" base of any other origin is refused. Other profiles need https, except for
// loopback hosts.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

#include "llm/llm_config.hpp"
#include "quor_llm/chat_client_config.hpp"

namespace orvane::llm {

inline constexpr std::string_view kSignInRequired = "请先登录后再使用语音输入";

// The signed-in account's access token, while its credential is valid.
class AccountTokenSource {
public:
    virtual ~AccountTokenSource() = default;
    virtual std::optional<std::string> access_token() const = 0;
};

// Answers none until the account state is there to ask.
class NoAccountTokenSource final : public AccountTokenSource {
public:
    std::optional<std::string> access_token() const override { return std::nullopt; }
};

Result<LlmProviderProfile> find_llm_profile(const LlmConfig& config, std::string_view provider_id);
std::optional<std::pair<std::string, std::string>> resolve_polish_llm_selection(const LlmConfig& config,
                                                                                std::string_view provider_id,
                                                                                std::string_view model);
std::string default_cloud_chat_model();
Result<quor::llm::ChatClientConfig> resolve_llm_selection(const LlmConfig& config, const AccountTokenSource& account);
// `resolve_llm_selection` with the token of `account`, or none when not given.
std::function<Result<quor::llm::ChatClientConfig>(const LlmConfig&)> llm_selection_with(
    std::shared_ptr<const AccountTokenSource> account);
Result<quor::llm::ChatClientConfig> build_chat_client_config(const LlmProviderProfile& profile,
                                                             const std::optional<std::string>& access_token);

}  // namespace orvane::llm
