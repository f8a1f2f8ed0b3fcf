#include "headless.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <string>

#include "app_identity.hpp"
#include "app_logging.hpp"
#include "async_runtime.hpp"
#include "base/logging.hpp"
#include "base/state_registry.hpp"
#include "exit_tasks.hpp"
#include "flows_setup.hpp"
#include "managed_state.hpp"
#include "orvane_account/account_startup.hpp"
#include "polish/polish_program.hpp"
#include "platform/directories.hpp"
#include "settings_store/settings_store.hpp"
#include "platform/global_hotkeys.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "serial_thread_poster.hpp"
#include "config/startup.hpp"
#include "settings_store/settings_store.hpp"
#include "shortcut_setup.hpp"
#include "setup_hook.hpp"
#include "startup_logging.hpp"
#include "voice_setup.hpp"
#include "window_handover.hpp"

namespace orvane::app {


int run_headless() {
    Runtime& runtime = bounded_async_runtime();

    install_app_logging();

    // Signals are taken over before anything is served, so a stop request never finds the
    // socket bound and the default action still in place.
    std::promise<int> stopped;
    asio::signal_set signals(runtime.executor(), SIGINT, SIGTERM);
    signals.async_wait([&stopped](const boost::system::error_code& ec, int signal) {
        if (!ec) ORVANE_LOG_INFO("app_lib", "[App] signal {} received; stopping", signal);
        stopped.set_value(0);
    });

    // The stored account session first, bounded, as in the window program.
    auto secrets = platform::make_secret_store();
    orvane_account::restore_account_state(orvane_account::make_secret_store_credential_store(secrets),
                                          runtime.blocking_executor());

    StateRegistry registry;
    register_managed_state(registry);

    // No window event loop here: a serial thread is the main thread of the shortcut registry.
    auto main_thread = make_serial_thread_poster("orvane-main");
    registry.manage<platform::MainThreadPoster>(main_thread);
    register_voice_process_runtime(registry);
    const VoiceRoad voice = assemble_voice_road(registry, runtime, main_thread,
        std::make_shared<settings_store::SettingsStore>(platform::make_app_directories(std::string(kAppIdentifier))));
    // No page listens here: application events have nowhere to go.
    auto shortcuts = register_shortcut_service(registry, main_thread, runtime, [](const shortcut::AppEvent& event) {
        ORVANE_LOG_DEBUG("app_lib", "[App] no page for event {}", event.name);
        return Result<void>{};
    });
    hand_voice_core_to_shortcut_flows(registry, voice.app);

    // The window program's setup steps, without those bound to a window.
    SetupOwners owners = landed_setup_owners(
        {.registry = &registry,
         .runtime = &runtime,
         .settings = std::make_shared<settings_store::SettingsStore>(
             platform::make_app_directories(std::string(kAppIdentifier))),
         .secrets = secrets});
    owners.reconcile_global_shortcuts = [shortcuts]() -> Result<void> {
        shortcuts->post_reconcile();
        return {};
    };
    // The registry outlives the runtime's jobs: the runtime stops before this function returns.
    owners.start_polish_template_hydration = [&registry, &runtime]() -> Result<void> {
        polish::start_polish_template_hydration(registry, runtime);
        return {};
    };
    if (auto setup = run_setup_steps(owners, SetupProgram::headless, 1, kLastStepBeforeMenus); !setup) {
        ORVANE_LOG_ERROR("app_lib", "[App] setup failed: {}", setup.error().message());
        run_exit_tasks(ExitTasks{}, registry, runtime);
        runtime.stop();
        return 1;
    }
    // No page here to initialise the engine: the program does, once the settings are loaded.
    start_voice_engine_in_background(voice);

    // A window program started later learns that this one has no window to show.
    auto handover = serve_window_handover(runtime.executor(), nullptr);
    ORVANE_LOG_INFO("app_lib", "[App] {} {} running headless", kProductName, kVersion);

    const int code = stopped.get_future().get();
    handover.reset();
    run_exit_tasks(ExitTasks{}, registry, runtime);
    runtime.stop();
    return code;
}

}  // namespace orvane::app
