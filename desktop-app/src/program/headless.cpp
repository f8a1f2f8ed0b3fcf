#include "program/headless.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>
#include <future>
#include <string>

#include "app_core/app_identity.hpp"
#include "app_core/app_logging.hpp"
#include "app_core/async_runtime.hpp"
#include "app_core/bounded_stop.hpp"
#include "app_core/serial_thread_poster.hpp"
#include "app_core/window_handover.hpp"
#include "base/logging.hpp"
#include "base/state_registry.hpp"
#include "platform/directories.hpp"
#include "platform/environment.hpp"
#include "program/page_give_back.hpp"
#include "program/program.hpp"
#include "shell/linux/resident_pages.hpp"

namespace orvane::app {

int run_headless() {
    Runtime& runtime = bounded_async_runtime();

    install_app_logging();

    // Signals are taken over before anything is served, so a stop request never finds the
    // socket bound and the default action still in place.
    // A signal during start-up stops the program once start-up is done, or ends it when start-up
    // still waits on a peer a moment later.
    std::promise<int> stopped;
    StartUpEnd start_up_end;
    asio::signal_set signals(runtime.executor(), SIGINT, SIGTERM, SIGHUP);
    signals.async_wait([&stopped, start_up_end](const boost::system::error_code& ec, int signal) mutable {
        if (!ec) ORVANE_LOG_INFO("app_lib", "[App] signal {} received; stopping", signal);
        if (!ec) start_up_end.stop_requested(signal, kStartUpStopGrace);
        stopped.set_value(0);
    });

    StateRegistry registry;
    std::shared_ptr<const platform::AppDirectories> directories =
        platform::make_app_directories(std::string(kAppIdentifier));
    // Headless is most often run with no display at all: what only a display gives is left out
    // then, said once here rather than warned of piece by piece.
    const auto display = platform::env_var("DISPLAY");
    const bool without_display = !display || display->empty();
    // No window event loop here: a serial thread is the main thread of the shortcut registry.
    auto program = assemble_program({
        .runtime = runtime,
        .registry = registry,
        .main_thread = make_serial_thread_poster("orvane-main"),
        .settings = std::make_shared<settings_store::SettingsStore>(directories),
        .secrets = platform::make_secret_store(),
        .directories = directories,
        .without_display = without_display,
    });

    // The window program's setup steps, without those bound to a window.
    if (auto setup = run_setup_steps(program->setup, SetupProgram::headless, 1, kLastStepBeforeMenus); !setup) {
        ORVANE_LOG_ERROR("app_lib", "[App] setup failed: {}", setup.error().message());
        (void)start_up_end.reached();
        run_exit_tasks(program->exit_tasks, registry, runtime);
        runtime.stop();
        return 1;
    }
    // No page here to initialise the engine: the program does, once the settings are loaded.
    program->start_voice_engine_in_background();
    // No companion page says "floater-ready" here: the stored input device link comes back now.
    program->restore_input_device_linkage();

    // A window program started later learns that this one has no window to show.
    auto handover = serve_window_handover(runtime.executor(), nullptr);
    ORVANE_LOG_INFO("app_lib", "[App] {} {} running headless", kProductName, kVersion);
    if (without_display)
        ORVANE_LOG_INFO("app_lib",
                        "[App] no X display: global shortcuts and the watch of Enter and Escape for a waiting "
                        "result are left out");
    // From here a stop is the orderly one below.
    (void)start_up_end.reached();
    // Start-up touched code and read-only data all over the program and its libraries (the
    // keyboard pass alone loads HID, udev and D-Bus libraries for one look): a while after it, they
    // go back as the window program's do (resident_pages.hpp). The idle's own work maps again what
    // it uses.
    const PageGiveBack give_back(runtime);
    give_back.after("start-up");

    const int code = stopped.get_future().get();
    give_back.cancel();
    handover.reset();
    program->exit_requested();
    // The stop request ends the process: a job still running past the bound does not hold it.
    stop_or_end_process([&runtime] { runtime.stop(); }, kRuntimeStopBound, code);
    return code;
}

}  // namespace orvane::app
