#include "shell_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <memory>
#include <nlohmann/json.hpp>

#include "async_runtime.hpp"
#include "lib/app_identity.hpp"
#include "cloud_voice/cloud_voice_config.hpp"
#include "llm/llm_commands.hpp"
#include "orvane_account/account_commands.hpp"
#include "orvane_account/account_startup.hpp"
#include "permissions/permissions.hpp"
#include "polish/polish_store.hpp"
#include "platform/process.hpp"
#include "session_store/hook_forwarder.hpp"
#include "session_store/session_record_store.hpp"
#include "shell/command_bridge.hpp"
#include "startup_services.hpp"

namespace orvane::app {

namespace {

using shell::CommandBridge;
using shell::CommandResult;
using shell::PageCall;
using shell::ReplyFn;

// What the hooks share between the steps of one run.
struct Assembly {
    StateRegistry* registry = nullptr;
    std::shared_ptr<platform::PermissionProbe> permissions =
        platform::make_permission_probe(platform::make_process_spawner());
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        platform::make_app_directories(std::string(kAppIdentifier)));
    std::shared_ptr<platform::SecretStore> secrets = platform::make_secret_store();
    llm::LlmCommands llm{settings, secrets};
};

// The seven permission commands. The three that open settings answer at once; the others read
// on the blocking pool and answer when done.
void install_permission_commands(CommandBridge& bridge, const std::shared_ptr<Assembly>& assembly) {
    using platform::Permission;
    const std::pair<const char*, Permission> opens[] = {
        {"open_accessibility_settings", Permission::accessibility},
        {"open_microphone_settings", Permission::microphone},
        {"open_screen_recording_settings", Permission::screen_recording},
    };
    for (auto [name, permission] : opens) {
        bridge.add_program_command(name, [assembly, permission](const PageCall&) -> CommandResult {
            auto opened = permissions::open_permission_settings(*assembly->permissions, permission);
            if (!opened) return std::unexpected(shell::Json(opened.error().message()));
            return shell::Json(nullptr);
        });
    }
    auto answer = [](ReplyFn reply, const platform::PermissionStatus& status) {
        reply(shell::Json::parse(permissions::permission_snapshot_text(status)));
    };
    bridge.add_task_command("get_permission_status", [assembly, answer](const PageCall&, ReplyFn reply) {
        Runtime& runtime = bounded_async_runtime();
        asio::co_spawn(runtime.executor(), permissions::read_permission_status(*assembly->permissions, runtime),
                       [answer, reply, assembly](std::exception_ptr, platform::PermissionStatus status) {
                           answer(reply, status);
                       });
    });
    const std::pair<const char*, Permission> requests[] = {
        {"request_accessibility_permission", Permission::accessibility},
        {"request_microphone_permission", Permission::microphone},
        {"request_screen_recording_permission", Permission::screen_recording},
    };
    for (auto [name, permission] : requests) {
        bridge.add_task_command(name, [assembly, answer, permission](const PageCall&, ReplyFn reply) {
            Runtime& runtime = bounded_async_runtime();
            asio::co_spawn(runtime.executor(),
                           permissions::run_permission_request(*assembly->permissions, runtime, permission),
                           [answer, reply, assembly](std::exception_ptr, platform::PermissionStatus status) {
                               answer(reply, status);
                           });
        });
    }
}

}  // namespace

shell::ShellHooks make_shell_hooks() {
    auto assembly = std::make_shared<Assembly>();
    shell::ShellHooks hooks;
    hooks.restore_account_state = [assembly] {
        orvane_account::restore_account_state(orvane_account::make_secret_store_credential_store(assembly->secrets),
                                              bounded_async_runtime().blocking_executor());
    };
    hooks.register_shared_objects = [assembly](StateRegistry& registry) {
        assembly->registry = &registry;
        session_store::create_session_record_store(registry, bounded_async_runtime());
        session_store::register_hook_forwarding(registry);
        assembly->llm.register_shared_objects(registry);
    };
    hooks.install_page_commands = [assembly](CommandBridge& bridge) {
        if (assembly->registry) {
            if (auto services = assembly->registry->try_get<StartupServiceRegistry>()) {
                services->set_listener([&bridge](std::string_view event, const nlohmann::json& payload) {
                    bridge.emit_from_any_thread(std::string(event), payload);
                });
            }
        }
        install_permission_commands(bridge, assembly);
        assembly->llm.install_page_commands(bridge);
        if (assembly->registry)
            orvane_account::install_account_page_commands(
                bridge, assembly->registry->get<orvane_account::OrvaneAccountState>(),
                bounded_async_runtime().blocking_executor());
    };
    hooks.setup_before_menus = [assembly](StateRegistry& registry) -> Result<void> {
        assembly->llm.load_at_startup();
        polish::load_polish_config_setting(*assembly->settings, *registry.get<polish::PolishConfigState>());
        Runtime& runtime = bounded_async_runtime();
        asio::co_spawn(runtime.executor(), session_store::start_hook_daemon(registry, runtime), asio::detached);
        orvane_account::start_cloud_voice_config(registry.get<cloud_voice::CloudVoiceConfigState>(),
                                                 assembly->settings, assembly->secrets, runtime.blocking_executor());
        return {};
    };
    return hooks;
}

}  // namespace orvane::app
