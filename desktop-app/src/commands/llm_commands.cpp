#include "commands/llm_commands.hpp"

#include <nlohmann/json.hpp>

#include "app_core/app_events.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::llm {

LlmCommands::LlmCommands(std::shared_ptr<settings_store::SettingsStore> settings,
                         std::shared_ptr<platform::SecretStore> secrets)
    : settings_(std::move(settings)), secrets_(std::move(secrets)) {}

void LlmCommands::register_shared_objects(const StateRegistry& registry) {
    service_ = std::make_shared<LlmConfigService>(registry.get<LlmConfigState>(), settings_, secrets_,
                                                  [&registry](std::string_view, const nlohmann::json& payload) {
                                                      (void)commands::emit_app_event(
                                                          registry, commands::event::LlmConfigChanged{payload});
                                                  });
}

void LlmCommands::install_page_commands(surfaces::PageCommandDispatcher& dispatcher) {
    auto service = service_;
    dispatcher.provide_now("get_llm_config", [service](const surfaces::CommandInvocation&) -> surfaces::CommandResult {
        return service->get_llm_config();
    });
    // Runs on the page-command thread; the secret store answers over the session bus.
    dispatcher.provide_now("set_llm_config",
                           [service](const surfaces::CommandInvocation& call) -> surfaces::CommandResult {
                               auto result = service->set_llm_config(call.args);
                               if (!result) return std::unexpected(surfaces::Json(result.error().message()));
                               return surfaces::Json(nullptr);
                           });
}

void LlmCommands::load_at_startup() { service_->load_at_startup(); }

}  // namespace orvane::llm
