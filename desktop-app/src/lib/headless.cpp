#include "headless.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <future>
#include <string>

#include "app_identity.hpp"
#include "app_logging.hpp"
#include "async_runtime.hpp"
#include "base/logging.hpp"
#include "base/state_registry.hpp"
#include "managed_state.hpp"
#include "platform/global_hotkeys.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "serial_thread_poster.hpp"
#include "shortcut/service.hpp"
#include "startup_logging.hpp"

namespace orvane::app {

namespace {
// The hook daemon, so that quor_hook_bridge runs reach this program. A failed start (another
// instance holds the socket) is logged; the rest of the program runs without it.
void start_hook_daemon(StateRegistry& registry, Runtime& runtime) {
    auto config = quor::core::HookDaemonConfig::default_config();
    auto daemon = config ? quor::core::HookDaemon::start(*config, runtime.executor())
                         : Result<std::shared_ptr<quor::core::HookDaemon>>(std::unexpected(config.error()));
    if (!daemon) {
        ORVANE_LOG_WARN("app_lib", "[App] hook daemon unavailable: {}", daemon.error().message());
        return;
    }
    auto slot = registry.get<quor::core::HookDaemonSlot>();
    asio::co_spawn(
        runtime.executor(),
        [slot, daemon = *daemon]() -> asio::awaitable<void> {
            if (auto held = co_await slot->daemon->lock()) **held = daemon;
        },
        asio::detached);
}
}  // namespace

int run_headless() {
    Runtime& runtime = bounded_async_runtime();

    install_app_logging();

    StateRegistry registry;
    register_managed_state(registry);
    start_hook_daemon(registry, runtime);

    std::promise<int> stopped;
    asio::signal_set signals(runtime.executor(), SIGINT, SIGTERM);
    signals.async_wait([&stopped](const boost::system::error_code& ec, int signal) {
        if (!ec) ORVANE_LOG_INFO("app_lib", "[App] signal {} received; stopping", signal);
        stopped.set_value(0);
    });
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
    runtime.stop();
    return code;
}

}  // namespace orvane::app
