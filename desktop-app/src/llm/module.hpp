#pragma once

// The chat models' module entry: the configuration's page commands, "llm_chat" with its running
// calls, and the local API's models domain.

#include <memory>

#include "base/runtime.hpp"

namespace orvane::surfaces {
struct Surfaces;
class PagePort;
}  // namespace orvane::surfaces
namespace orvane::settings_store {
class SettingsStore;
}
namespace orvane::platform {
class SecretStore;
}
namespace orvane::commands {
class AppEventChannel;
}
namespace orvane::config {
class ActiveModelsState;
}

namespace orvane::llm {

class LlmConfigState;
class AccountTokenSource;
class LlmChatCalls;

struct LlmNeeds {
    std::shared_ptr<settings_store::SettingsStore> settings;
    // Where the profiles' keys are kept.
    std::shared_ptr<platform::SecretStore> secrets;
    std::shared_ptr<LlmConfigState> config;
    // The account's token for the maker's cloud model.
    std::shared_ptr<const AccountTokenSource> account;
    // The active speech models "models.getActive" answers.
    std::shared_ptr<config::ActiveModelsState> active_models;
    // Where "llm-config-changed" goes out.
    std::shared_ptr<commands::AppEventChannel> events;
    // Where "llm-chat-delta" goes out, and which pages go away (their calls end).
    surfaces::PagePort& pages;
    Runtime& runtime;
};

class LlmModule {
public:
    explicit LlmModule(LlmNeeds needs);
    ~LlmModule();
    LlmModule(const LlmModule&) = delete;
    LlmModule& operator=(const LlmModule&) = delete;

    void install(surfaces::Surfaces& surfaces);
    // Before the process ends: every running chat call is cancelled.
    void cancel_chat_calls();

private:
    LlmNeeds needs_;
    std::shared_ptr<LlmChatCalls> chat_calls_;
};

}  // namespace orvane::llm
