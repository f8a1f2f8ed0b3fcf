#include "app_core/async_runtime.hpp"

#include <exception>
#include <string>

#include "base/logging.hpp"
#include "platform/environment.hpp"
#include "platform/thread.hpp"
#include "app_core/startup_logging.hpp"

namespace orvane::app {

Runtime& bounded_async_runtime() {
    static Runtime* const runtime = [] {
        const auto raw = platform::env_var(kWorkerThreadsVariable);
        Runtime::Options options;
        options.workers = parse_worker_count(raw ? std::optional<std::string_view>(*raw) : std::nullopt);
        options.on_worker_start = [] { platform::set_current_thread_name(kWorkerThreadName); };
        options.on_blocking_start = [] { platform::set_current_thread_name(kBlockingThreadName); };
        Runtime* created = nullptr;
        try {
            // Deliberately never destroyed: tasks may run until the process exits.
            created = new Runtime(std::move(options));
        } catch (const std::exception& e) {
            fatal(std::string("create Orvane bounded async runtime: ") + e.what());
        }
        ORVANE_LOG_INFO("app_lib", "[Runtime] Orvane async runtime workers={}", created->worker_count());
        return created;
    }();
    return *runtime;
}

}  // namespace orvane::app
