#include "lib/app_hooks.hpp"

#include <nlohmann/json.hpp>

#include "lib/app_identity.hpp"
#include "llm/llm_service.hpp"
#include "shell/command_bridge.hpp"

namespace orvane::app {
namespace {

// What the hooks share between the steps of the start-up.
struct Assembly {
    AppOwners owners;
    shell::CommandBridge* bridge = nullptr;  // set once the page commands are installed
    std::shared_ptr<llm::LlmConfigService> llm;
};

shell::CommandResult as_command_result(const Result<void>& result) {
    if (!result) return std::unexpected(shell::Json(result.error().message()));
    return shell::Json(nullptr);
}

}  // namespace

AppOwners default_app_owners() {
    std::shared_ptr<const platform::AppDirectories> directories =
        platform::make_app_directories(std::string(kAppIdentifier));
    return AppOwners{std::make_shared<settings_store::SettingsStore>(directories),
                     platform::make_secret_store()};
}

shell::ShellHooks assemble_shell_hooks(AppOwners owners) {
    auto assembly = std::make_shared<Assembly>();
    assembly->owners = std::move(owners);
    shell::ShellHooks hooks;

    hooks.register_shared_objects = [assembly](StateRegistry& registry) {
        assembly->llm = std::make_shared<llm::LlmConfigService>(
            registry.get<llm::LlmConfigState>(), assembly->owners.settings, assembly->owners.secrets,
            [assembly](std::string_view event, const nlohmann::json& payload) {
                if (assembly->bridge) assembly->bridge->emit(event, payload);
            });
    };

    // Until the page-command dispatcher lands, its commands are added to the bridge here.
    hooks.install_page_commands = [assembly](shell::CommandBridge& bridge) {
        assembly->bridge = &bridge;
        bridge.add_program_command("get_llm_config", [assembly](const shell::PageCall&) -> shell::CommandResult {
            return assembly->llm->get_llm_config();
        });
        bridge.add_program_command("set_llm_config", [assembly](const shell::PageCall& call) {
            return as_command_result(assembly->llm->set_llm_config(*call.args));
        });
    };

    hooks.setup_before_menus = [assembly](StateRegistry&) -> Result<void> {
        assembly->llm->load_at_startup();
        return {};
    };
    return hooks;
}

}  // namespace orvane::app
