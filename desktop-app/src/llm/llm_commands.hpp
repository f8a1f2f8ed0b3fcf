#pragma once

// The chat-model configuration's page commands, "get_llm_config" and "set_llm_config", as rows of
// the page-command dispatcher, and its application event "llm-config-changed".

#include <memory>

#include "app_core/app_events.hpp"
#include "llm/llm_service.hpp"
#include "platform/secret_store.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::llm {

// The chat-model configuration over its held state: gives the dispatcher its bodies, announces a
// change through `events` (dropped while no page is bound).
class LlmCommands {
public:
    LlmCommands(std::shared_ptr<settings_store::SettingsStore> settings, std::shared_ptr<platform::SecretStore> secrets,
                std::shared_ptr<LlmConfigState> state, std::shared_ptr<commands::AppEventChannel> events);

    void install_page_commands(surfaces::PageCommandDispatcher& dispatcher);
    void load_at_startup();

private:
    std::shared_ptr<LlmConfigService> service_;
};

}  // namespace orvane::llm
