#include "llm/llm_commands.hpp"

#include <nlohmann/json.hpp>

#include "shell/command_bridge.hpp"

namespace orvane::llm {

LlmCommands::LlmCommands(std::shared_ptr<settings_store::SettingsStore> settings,
                         std::shared_ptr<platform::SecretStore> secrets)
    : settings_(std::move(settings)), secrets_(std::move(secrets)) {}

void LlmCommands::register_shared_objects(const StateRegistry& registry) {
    service_ = std::make_shared<LlmConfigService>(
        registry.get<LlmConfigState>(), settings_, secrets_,
        [this](std::string_view event, const nlohmann::json& payload) {
            if (bridge_) bridge_->emit(event, payload);
        });
}

void LlmCommands::install_page_commands(shell::CommandBridge& bridge) {
    bridge_ = &bridge;
    auto service = service_;
    bridge.add_program_command("get_llm_config", [service](const shell::PageCall&) -> shell::CommandResult {
        return service->get_llm_config();
    });
    // Runs on the page-command thread; the secret store answers over the session bus.
    bridge.add_program_command("set_llm_config", [service](const shell::PageCall& call) -> shell::CommandResult {
        auto result = service->set_llm_config(*call.args);
        if (!result) return std::unexpected(shell::Json(result.error().message()));
        return shell::Json(nullptr);
    });
}

void LlmCommands::load_at_startup() { service_->load_at_startup(); }

}  // namespace orvane::llm
