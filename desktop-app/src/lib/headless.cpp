#include "headless.hpp"

#include <boost/asio/signal_set.hpp>
#include <future>
#include <string>

#include "app_identity.hpp"
#include "app_logging.hpp"
#include "async_runtime.hpp"
#include "base/logging.hpp"
#include "base/state_registry.hpp"
#include "managed_state.hpp"
#include "startup_logging.hpp"

namespace orvane::app {

int run_headless() {
    Runtime& runtime = bounded_async_runtime();

    install_app_logging();

    StateRegistry registry;
    register_managed_state(registry);

    std::promise<int> stopped;
    asio::signal_set signals(runtime.executor(), SIGINT, SIGTERM);
    signals.async_wait([&stopped](const boost::system::error_code& ec, int signal) {
        if (!ec) ORVANE_LOG_INFO("app_lib", "[App] signal {} received; stopping", signal);
        stopped.set_value(0);
    });
    ORVANE_LOG_INFO("app_lib", "[App] {} {} running headless", kProductName, kVersion);

    const int code = stopped.get_future().get();
    runtime.stop();
    return code;
}

}  // namespace orvane::app
