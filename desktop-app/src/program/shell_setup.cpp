#include "program/shell_setup.hpp"

#include <memory>

#include "app_core/app_identity.hpp"
#include "app_core/async_runtime.hpp"
#include "commands/bridge_events.hpp"
#include "desktop_apps/keyflow_app_icons.hpp"
#include "platform/directories.hpp"
#include "platform/main_thread.hpp"
#include "program/pet_setup.hpp"
#include "screenshot_questions/screenshot_questions.hpp"
#include "program/program.hpp"
#include "shell/app_icon_theme.hpp"
#include "shell/command_bridge.hpp"
#include "shell/tray_menu.hpp"

namespace orvane::app {

shell::ShellHooks make_shell_hooks() {
    // Assembled once the shell has made the registry; the shell calls the hooks in this order.
    auto program = std::make_shared<std::unique_ptr<ProgramSurface>>();
    shell::ShellHooks hooks;
    hooks.register_shared_objects = [program](StateRegistry& registry) {
        std::shared_ptr<const platform::AppDirectories> directories =
            platform::make_app_directories(std::string(kAppIdentifier));
        auto main_thread = platform::make_main_loop_poster();
        *program = assemble_program({
            .runtime = bounded_async_runtime(),
            .registry = registry,
            .main_thread = main_thread,
            .settings = std::make_shared<settings_store::SettingsStore>(directories),
            .secrets = platform::make_secret_store(),
            .directories = directories,
            .icon_theme = shell::make_gtk_icon_theme_lookup(main_thread),
        });
        // The pet's window-only steps: the display watcher, the companion page's ready listener
        // (which registers the shortcuts again) and the stored configuration applied.
        ProgramSurface& surface = **program;
        install_pet_setup_steps(surface.setup, registry, bounded_async_runtime(), surface.pet,
                                [setup = &surface.setup, &surface] {
                                    (void)setup->reconcile_global_shortcuts();
                                    surface.restore_input_device_linkage();
                                });
    };
    hooks.install_page_commands = [program](shell::CommandBridge& bridge) {
        ProgramSurface& surface = **program;
        // From here on the application events and the page commands' events reach the pages.
        surface.events->bind(std::make_shared<commands::BridgeEventSink>(bridge));
        surface.pages.bind(bridge);
        // Every name reaches the bridge once, from the table.
        surface.page_commands.install(bridge);
        bind_pet_to_bridge(*surface.pet, bridge, surface.registry(), bounded_async_runtime());
    };
    hooks.run_setup_hook = [program](StateRegistry& registry, shell::MenuBackend& menus) -> Result<void> {
        // The table's last two rows build the menu and the tray on the shell's desktop.
        SetupOwners& setup = (*program)->setup;
        shell::fill_menu_setup_steps(setup, menus, [&registry] { return setup_locale(registry); });
        return run_setup_steps(setup, SetupProgram::window, 1, setup_steps().back().number);
    };
    hooks.install_companion_window = [program](std::shared_ptr<platform::CompanionWindow> window) {
        (*program)->pet->window->install(std::move(window));
    };
    hooks.window_move_ended = [program](std::string_view label, std::int32_t x, std::int32_t y) {
        if (*program && label == "companion") snap_dragged_pet(*(*program)->pet, x, y);
    };
    hooks.window_forgotten = [program](std::string_view label) {
        if (*program) (*program)->window_forgotten(label);
    };
    hooks.local_api_base_url = [program]() -> std::optional<std::string> {
        if (!*program || !(*program)->local_api) return std::nullopt;
        return (*program)->local_api->base_url();
    };
    hooks.user_page_file = pet_pack_page_file;
    hooks.app_icon_page_file = [](std::string_view name) -> Result<shell::UserPageFile> {
        const auto directories = platform::make_app_directories(std::string(kAppIdentifier));
        auto file = ORVANE_TRY(desktop_apps::keyflow_app_icon_page_file(directories->cache_dir(), name));
        return shell::UserPageFile{file.string(), "image/png", desktop_apps::kMaxCachedAppIconBytes};
    };
    hooks.close_taken_over = [program](std::string_view label) {
        return *program && screenshot_questions::screenshot_close_taken_over(
                               (*program)->registry().try_get<screenshot_quick_ask::QuickAskSession>(),
                               bounded_async_runtime().executor(), label);
    };
    hooks.tray_ready = [program](app_settings::TrayMenu& tray) {
        if (*program && (*program)->local_api) (*program)->local_api->bind_tray(tray);
    };
    hooks.on_exit_requested = [program] {
        if (*program) (*program)->exit_requested();
    };
    return hooks;
}

}  // namespace orvane::app
