#include "program/shell_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <nlohmann/json.hpp>

#include "app_core/async_runtime.hpp"
#include "commands/bridge_events.hpp"
#include "commands/install.hpp"
#include "config/startup.hpp"
#include "program/exit_tasks.hpp"
#include "program/flows_setup.hpp"
#include "app_core/app_identity.hpp"
#include "cloud_voice/cloud_voice_config.hpp"
#include "commands/llm_chat_command.hpp"
#include "commands/llm_commands.hpp"
#include "commands/account_commands.hpp"
#include "orvane_account/account_startup.hpp"
#include "polish/polish_program.hpp"
#include "permissions/permissions.hpp"
#include "polish/polish_store.hpp"
#include "platform/main_thread.hpp"
#include "platform/process.hpp"
#include "shell/command_bridge.hpp"
#include "commands/shortcut_page_commands.hpp"
#include "program/shortcut_setup.hpp"
#include "program/setup_hook.hpp"
#include "app_core/startup_services.hpp"
#include "program/voice_setup.hpp"
#include "program/voice_floater_commands.hpp"
#include "base/json/tree_text.hpp"

namespace orvane::app {

namespace {

using commands::CommandInvocation;
using commands::PageCommandDispatcher;
using shell::CommandBridge;
using shell::CommandResult;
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
    // Every page command, with the bodies of the owners that have landed.
    PageCommandDispatcher dispatcher{[](std::function<void()> work) {
        asio::post(bounded_async_runtime().executor(), std::move(work));
    }};
    std::shared_ptr<shortcut::ShortcutService> shortcuts;
    std::shared_ptr<llm::LlmChatCalls> chat_calls;
    VoiceRoad voice;
};

// The shortcut service on the window's event loop; its events go to the pages once they listen.
void register_shortcuts(StateRegistry& registry, const std::shared_ptr<Assembly>& assembly) {
    assembly->shortcuts = register_shortcut_service(
        registry, platform::make_main_loop_poster(), bounded_async_runtime(),
        [&registry](const shortcut::AppEvent& event) -> Result<void> {
            auto payload = orvane::json::parse_tree_or_discarded(event.payload_json);
            if (payload.is_discarded()) return fail("event payload is not JSON: " + event.name);
            return commands::emit_window_event(registry, event.name, payload);
        });
}

// The seven permission commands. The three that open settings answer at once; the others read
// on the blocking pool and answer when done.
void install_permission_page_commands(PageCommandDispatcher& dispatcher, const std::shared_ptr<Assembly>& assembly) {
    using platform::Permission;
    const std::pair<const char*, Permission> opens[] = {
        {"open_accessibility_settings", Permission::accessibility},
        {"open_microphone_settings", Permission::microphone},
        {"open_screen_recording_settings", Permission::screen_recording},
    };
    for (auto [name, permission] : opens) {
        dispatcher.provide_now(name, [assembly, permission](const CommandInvocation&) -> CommandResult {
            auto opened = permissions::open_permission_settings(*assembly->permissions, permission);
            if (!opened) return std::unexpected(shell::Json(opened.error().message()));
            return shell::Json(nullptr);
        });
    }
    auto answer = [](ReplyFn reply, const platform::PermissionStatus& status) {
        reply(orvane::json::parse_tree(permissions::permission_snapshot_text(status)));
    };
    dispatcher.provide_task("get_permission_status", [assembly, answer](CommandInvocation, ReplyFn reply) {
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
        dispatcher.provide_task(name, [assembly, answer, permission](CommandInvocation, ReplyFn reply) {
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
        assembly->llm.register_shared_objects(registry);
        // The gestures' voice process first: the voice core and delivery read it, the flows drive it.
        register_voice_process_runtime(registry);
        assembly->voice = assemble_voice_road(registry, bounded_async_runtime(), platform::make_main_loop_poster(), assembly->settings);
        register_shortcuts(registry, assembly);
        hand_voice_core_to_shortcut_flows(registry, assembly->voice.app);
    };
    hooks.install_page_commands = [assembly](CommandBridge& bridge) {
        StateRegistry& registry = *assembly->registry;
        // From here on the application events reach the pages.
        registry.get<commands::AppEventChannel>()->bind(std::make_shared<commands::BridgeEventSink>(bridge));
        install_permission_page_commands(assembly->dispatcher, assembly);
        assembly->llm.install_page_commands(assembly->dispatcher);
        shortcut::install_shortcut_page_commands(assembly->dispatcher, assembly->shortcuts);
        assembly->chat_calls =
            llm::install_chat_page_commands(assembly->dispatcher, bridge, registry, bounded_async_runtime());
        orvane_account::install_account_page_commands(assembly->dispatcher, bridge,
                                                      registry.get<orvane_account::OrvaneAccountState>(),
                                                      bounded_async_runtime().blocking_executor());
        install_voice_road_page_commands(assembly->dispatcher, bridge, assembly->voice, bounded_async_runtime());
        install_voice_floater_page_commands(
            assembly->dispatcher, program_voice_floater_parts(registry, assembly->voice.app, bounded_async_runtime().executor()));
        commands::install_dispatcher_page_commands(
            assembly->dispatcher, registry, bridge, *assembly->settings, bounded_async_runtime(),
            [assembly](commands::RpcDispatcher& rpc) { provide_voice_procedures(rpc, assembly->voice); });
        // Every name reaches the bridge once, from the table.
        assembly->dispatcher.install(bridge);
    };
    hooks.setup_before_menus = [assembly](StateRegistry& registry) -> Result<void> {
        SetupOwners owners = landed_setup_owners(
            {.registry = &registry, .runtime = &bounded_async_runtime(), .settings = assembly->settings,
             .secrets = assembly->secrets});
        owners.reconcile_global_shortcuts = [assembly]() -> Result<void> {
            assembly->shortcuts->post_reconcile();
            return {};
        };
        owners.start_polish_template_hydration = [&registry]() -> Result<void> {
            polish::start_polish_template_hydration(registry, bounded_async_runtime());
            return {};
        };
        // The shell builds the menus and the tray right after these steps.
        return run_setup_steps(owners, SetupProgram::window, 1, kLastStepBeforeMenus);
    };
    hooks.locale = [](StateRegistry& registry) { return setup_locale(registry); };
    hooks.window_forgotten = [assembly](std::string_view label) {
        if (assembly->shortcuts) assembly->shortcuts->post_window_forgotten(std::string(label));
    };
    hooks.on_exit_requested = [assembly] {
        if (assembly->chat_calls) llm::cancel_all_llm_chat_calls(*assembly->chat_calls);
        if (assembly->shortcuts) assembly->shortcuts->release_held_keys();
        if (assembly->registry) run_exit_tasks(ExitTasks{}, *assembly->registry, bounded_async_runtime());
    };
    return hooks;
}

}  // namespace orvane::app
