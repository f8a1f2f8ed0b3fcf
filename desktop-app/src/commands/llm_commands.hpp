#pragma once

// The chat-model configuration's page commands, "get_llm_config" and "set_llm_config", as rows of
// the page-command dispatcher, and its application event "llm-config-changed".

#include <memory>

#include "base/state_registry.hpp"
#include "llm/llm_service.hpp"
#include "platform/secret_store.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::llm {

// The chat-model half of the program's assembly: built when the shared objects are registered,
// gives the dispatcher its bodies, loaded by the setup step.
class LlmCommands {
public:
    LlmCommands(std::shared_ptr<settings_store::SettingsStore> settings,
                std::shared_ptr<platform::SecretStore> secrets);

    void register_shared_objects(const StateRegistry& registry);
    void install_page_commands(surfaces::PageCommandDispatcher& dispatcher);
    void load_at_startup();

private:
    std::shared_ptr<settings_store::SettingsStore> settings_;
    std::shared_ptr<platform::SecretStore> secrets_;
    std::shared_ptr<LlmConfigService> service_;
};

}  // namespace orvane::llm
