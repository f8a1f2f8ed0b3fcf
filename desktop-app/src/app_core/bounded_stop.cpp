#include "app_core/bounded_stop.hpp"

#include <boost/asio/signal_set.hpp>
#include <condition_variable>
#include <csignal>
#include <functional>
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

void end_start_up_on_signal(int signal) {
    ORVANE_LOG_WARN("app_lib", "[App] signal {} came during start-up; the process ends without it", signal);
    std::_Exit(0);
}

struct StartUpEnd::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool stop_requested = false;
};

std::shared_ptr<StartUpEnd::State> StartUpEnd::make_state() { return std::make_shared<State>(); }

bool StartUpEnd::reached() {
    bool requested = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->reached = true;
        requested = state_->stop_requested;
    }
    state_->changed.notify_all();
    return requested;
}

bool StartUpEnd::stop_requested(int signal, std::chrono::milliseconds grace) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->reached) return false;
        state_->stop_requested = true;
    }
    std::thread([state = state_, signal, grace] {
        std::unique_lock lock(state->mutex);
        if (!state->changed.wait_for(lock, grace, [&state] { return state->reached; })) end_start_up_on_signal(signal);
    }).detach();
    return true;
}

struct StartUpSignals::Watched {
    explicit Watched(const boost::asio::any_io_executor& executor) : signals(executor, SIGINT, SIGTERM, SIGHUP) {}
    boost::asio::signal_set signals;
    StartUpEnd end;
    std::mutex mutex;
    std::function<void(int)> after;  // the program's own stop, once start-up is done

    void wait() {
        signals.async_wait([this](const boost::system::error_code& ec, int signal) {
            if (ec) return;
            if (end.stop_requested(signal, kStartUpStopGrace)) {
                ORVANE_LOG_INFO("app_lib", "[App] signal {} received during start-up; stopping once it is done",
                                signal);
            } else {
                std::function<void(int)> stop;
                {
                    std::lock_guard lock(mutex);
                    stop = after;
                }
                if (stop) stop(signal);
            }
            wait();
        });
    }
};

StartUpSignals::StartUpSignals(const boost::asio::any_io_executor& executor)
    : watched_(std::make_unique<Watched>(executor)) {
    watched_->wait();
}

bool StartUpSignals::reached(std::function<void(int)> after) {
    // Given before start-up is marked done: a signal between the two is still start-up's.
    {
        std::lock_guard lock(watched_->mutex);
        watched_->after = std::move(after);
    }
    return watched_->end.reached();
}

StartUpSignals::~StartUpSignals() {
    boost::system::error_code ignored;
    watched_->signals.clear(ignored);
    watched_->signals.cancel(ignored);
}

}  // namespace orvane::app
