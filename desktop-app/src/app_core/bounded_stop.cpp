#include "app_core/bounded_stop.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/logging.hpp"

namespace orvane::app {

void stop_or_end_process(const std::function<void()>& stop, std::chrono::milliseconds bound, int exit_code) {
    struct Watch {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopped = false;
    };
    Watch watch;
    std::thread watchdog([&watch, bound, exit_code] {
        std::unique_lock lock(watch.mutex);
        if (watch.changed.wait_for(lock, bound, [&watch] { return watch.stopped; })) return;
        // Every log line is flushed as it is written, so this one reaches the file before the end.
        ORVANE_LOG_WARN("app_lib", "[App] jobs still running {} ms after the quit; the process ends without them",
                        bound.count());
        std::_Exit(exit_code);
    });
    stop();
    {
        std::lock_guard lock(watch.mutex);
        watch.stopped = true;
    }
    watch.changed.notify_one();
    watchdog.join();
}

}  // namespace orvane::app
