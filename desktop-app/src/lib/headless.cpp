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
#include "quor_pallo_core/hook_daemon.hpp"
#include "startup_logging.hpp"

namespace orvane::app {

namespace {
// The hook daemon, so that quor_hook_bridge runs reach this program. A failed start (another
// instance holds the socket) is logged; the rest of the program runs without it.
std::shared_ptr<quor::core::HookDaemon> start_hook_daemon(StateRegistry& registry,
                                                          Runtime& runtime) {
    auto config = quor::core::HookDaemonConfig::default_config();
    auto daemon = config ? quor::core::HookDaemon::start(*config, runtime.executor(),
                                                         runtime.blocking_executor())
                         : Result<std::shared_ptr<quor::core::HookDaemon>>(std::unexpected(config.error()));
    if (!daemon) {
        ORVANE_LOG_WARN("app_lib", "[App] hook daemon unavailable: {}", daemon.error().message());
        return nullptr;
    }
    auto slot = registry.get<quor::core::HookDaemonSlot>();
    asio::co_spawn(
        runtime.executor(),
        [slot, daemon = *daemon]() -> asio::awaitable<void> {
            if (auto held = co_await slot->daemon->lock()) **held = daemon;
        },
        asio::detached);
    return *daemon;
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

    StateRegistry registry;
    register_managed_state(registry);
    const auto daemon = start_hook_daemon(registry, runtime);
    ORVANE_LOG_INFO("app_lib", "[App] {} {} running headless", kProductName, kVersion);

    const int code = stopped.get_future().get();
    stop_hook_daemon(daemon, runtime);
    runtime.stop();
    return code;
}

}  // namespace orvane::app
