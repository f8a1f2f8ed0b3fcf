#pragma once

// The chat-model configuration's page commands, "get_llm_config" and "set_llm_config", and its
// event "llm-config-changed", on the shell's command bridge. They stay here until the page-command
// dispatcher lands and takes them into its table.

#include <memory>

#include "base/state_registry.hpp"
#include "llm/llm_service.hpp"
#include "platform/secret_store.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::shell {
class CommandBridge;
}

namespace orvane::llm {

// The chat-model half of the program's assembly: built when the shared objects are registered,
// given the bridge when the page commands are installed, loaded by the setup step.
class LlmCommands {
public:
    LlmCommands(std::shared_ptr<settings_store::SettingsStore> settings,
                std::shared_ptr<platform::SecretStore> secrets);

    void register_shared_objects(const StateRegistry& registry);
    void install_page_commands(shell::CommandBridge& bridge);
    void load_at_startup();

private:
    std::shared_ptr<settings_store::SettingsStore> settings_;
    std::shared_ptr<platform::SecretStore> secrets_;
    std::shared_ptr<LlmConfigService> service_;
    shell::CommandBridge* bridge_ = nullptr;
};

}  // namespace orvane::llm
