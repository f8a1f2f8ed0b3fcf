/*
 * Connects the configuration service to the pages: two command rows call it, and its change
 * callback becomes an application event. The callback asks the channel for a sink at each change,
 * so a page bound later is still reached. The rows hold the service themselves.
 */
#include "llm/llm_commands.hpp"

#include <nlohmann/json.hpp>

#include "surfaces/page_commands.hpp"

namespace orvane::llm {

LlmCommands::LlmCommands(std::shared_ptr<settings_store::SettingsStore> settings,
                         std::shared_ptr<platform::SecretStore> secrets, std::shared_ptr<LlmConfigState> state,
                         std::shared_ptr<commands::AppEventChannel> events)
    : service_(std::make_shared<LlmConfigService>(
          std::move(state), std::move(settings), std::move(secrets),
          [events = std::move(events)](std::string_view, const nlohmann::json& payload) {
              // Without a bound page there is no one to tell.
              if (auto sink = events->sink())
                  (void)commands::emit_app_event(*sink, commands::event::LlmConfigChanged{payload});
          })) {}

void LlmCommands::install_page_commands(surfaces::PageCommandDispatcher& dispatcher) {
    // Each body captures its own shared pointer instead of `this`, so the registered rows keep the
    // service alive even after this LlmCommands is gone.
    auto service = service_;
    dispatcher.provide_now("get_llm_config", [service](const surfaces::CommandInvocation&) -> surfaces::CommandResult {
        return service->get_llm_config();
    });
    // Runs on the page-command thread; the secret store answers over the session bus.
    dispatcher.provide_now("set_llm_config",
                           [service](const surfaces::CommandInvocation& call) -> surfaces::CommandResult {
                               // A refusal reaches the page as the plain message string, and
                               // success as JSON null.
                               auto result = service->set_llm_config(call.args);
                               if (!result) return std::unexpected(surfaces::Json(result.error().message()));
                               return surfaces::Json(nullptr);
                           });
}

void LlmCommands::load_at_startup() { service_->load_at_startup(); }

}  // namespace orvane::llm
