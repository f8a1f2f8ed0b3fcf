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
#include "managed_state.hpp"
#include "orvane_account/account_startup.hpp"
#include "platform/directories.hpp"
#include "settings_store/settings_store.hpp"
#include "platform/global_hotkeys.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "serial_thread_poster.hpp"
#include "session_store/hook_forwarder.hpp"
#include "session_store/session_record_store.hpp"
#include "shortcut/service.hpp"
#include "startup_logging.hpp"

namespace orvane::app {

namespace {
// The daemon the start-up task published, if it got that far.
std::shared_ptr<quor::core::HookDaemon> running_hook_daemon(const StateRegistry& registry, Runtime& runtime) {
    auto slot = registry.try_get<quor::core::HookDaemonSlot>();
    if (!slot) return nullptr;
    auto daemon = asio::co_spawn(
        runtime.executor(),
        [](std::shared_ptr<quor::core::HookDaemonSlot> held) -> asio::awaitable<std::shared_ptr<quor::core::HookDaemon>> {
            auto guard = co_await held->daemon->lock();
            co_return guard ? **guard : nullptr;
        }(slot),
        asio::use_future);
    return daemon.get();
}

// Stops the daemon so that its socket file goes with this process. A daemon that does not stop in
// time is left to the process exit.
void stop_hook_daemon(const std::shared_ptr<quor::core::HookDaemon>& daemon, Runtime& runtime) {
    if (!daemon) return;
    auto stopped = asio::co_spawn(runtime.executor(), daemon->stop(), asio::use_future);
    if (stopped.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ORVANE_LOG_WARN("app_lib", "[App] hook daemon did not stop in time");
    }
}
}  // namespace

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
    orvane_account::start_cloud_voice_config(
        registry.get<cloud_voice::CloudVoiceConfigState>(),
        std::make_shared<settings_store::SettingsStore>(platform::make_app_directories(std::string(kAppIdentifier))),
        secrets, runtime.blocking_executor());
    // The same start of the hook channel as the window program's.
    session_store::create_session_record_store(registry, runtime);
    session_store::register_hook_forwarding(registry);
    asio::co_spawn(runtime.executor(), session_store::start_hook_daemon(registry, runtime), asio::detached);

    // No window event loop here: a serial thread is the main thread of the shortcut registry.
    auto main_thread = make_serial_thread_poster("orvane-main");
    registry.manage<platform::MainThreadPoster>(main_thread);
    auto shortcuts = std::make_shared<shortcut::ShortcutService>(shortcut::ShortcutService::Options{
        .main_thread = main_thread,
        .make_backend = [](platform::GlobalHotkeys::Handler handler) {
            return platform::make_global_hotkeys(std::move(handler));
        }});
    registry.manage(shortcuts);
    shortcuts->post_reconcile();

    ORVANE_LOG_INFO("app_lib", "[App] {} {} running headless", kProductName, kVersion);

    const int code = stopped.get_future().get();
    stop_hook_daemon(running_hook_daemon(registry, runtime), runtime);
    runtime.stop();
    return code;
}

}  // namespace orvane::app
