#pragma once

// Time that moves only when the test says so: a sleep ends when the test moves past its deadline.
// Tasks run on the io_context, one ready handler after another, on the test's own thread.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>

#include "shortcut/routing.hpp"

namespace orvane::shortcut::testing {

struct VirtualTime {
    using Clock = std::chrono::steady_clock;
    asio::io_context io;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    std::multimap<Clock::time_point, std::shared_ptr<asio::steady_timer>> sleepers;

    static asio::awaitable<void> sleep(VirtualTime* time, std::chrono::milliseconds duration) {
        auto timer = std::make_shared<asio::steady_timer>(time->io, Clock::time_point::max());
        time->sleepers.emplace(time->now + duration, timer);
        auto waited = timer->async_wait(asio::as_tuple(asio::use_awaitable));
        co_await std::move(waited);
    }
    HoldWatchTime hold_watch_time() {
        return {[this] { return now; }, [this](std::chrono::milliseconds d) { return sleep(this, d); }};
    }
    void run_ready() {
        io.restart();
        io.poll();
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now -
                                                                     (Clock::time_point{} + std::chrono::hours(1)));
    }
    // Moves to `at` (from the start), waking each sleeper at its own deadline on the way.
    void advance_to(std::chrono::milliseconds at) {
        const auto target = Clock::time_point{} + std::chrono::hours(1) + at;
        run_ready();
        while (!sleepers.empty() && sleepers.begin()->first <= target) {
            auto node = sleepers.extract(sleepers.begin());
            now = node.key();
            node.mapped()->cancel();
            run_ready();
        }
        now = target;
        run_ready();
    }
};

}  // namespace orvane::shortcut::testing
