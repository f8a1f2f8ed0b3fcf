#pragma once

// The bounded async runtime: a fixed set of worker threads running coroutines and I/O, plus a
// separate pool for blocking work (files, devices, database, child processes) so that async
// workers never block.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <memory>
#include <vector>

#include "base/async/oneshot.hpp"

namespace orvane {

namespace asio = boost::asio;

inline constexpr std::size_t kDefaultWorkerThreads = 4;
inline constexpr std::size_t kMaxWorkerThreads = 16;

// Worker count from the raw variable: absent, invalid or 0 gives 4; otherwise min(n, 16).
// Accepts an unsigned 64-bit decimal with at most one leading '+', nothing else.
std::size_t parse_worker_count(std::optional<std::string_view> raw) noexcept;

class Runtime {
public:
    struct Options {
        std::size_t workers = kDefaultWorkerThreads;
        std::size_t blocking_threads = 8;
        // Called first on every thread the runtime starts (used to name the threads).
        std::function<void()> on_worker_start;
        std::function<void()> on_blocking_start;
    };

    explicit Runtime(Options options);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor();
    asio::any_io_executor blocking_executor();
    std::size_t worker_count() const noexcept { return worker_count_; }

    // Stops both pools and joins their threads. Idempotent.
    void stop();

    // Runs `fn` on the blocking pool; the awaiting coroutine resumes on its own executor and gets
    // `fn`'s value or exception. A cancelled wait ends at once (operation_aborted is thrown): the
    // job cannot be stopped midway, so it runs to its end and its result is dropped. The job and
    // the waiter meet through a one-shot, so cancelling the waiter never touches the pool thread.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F fn) {
        using R = std::invoke_result_t<F&>;
        struct Outcome {
            std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
            std::exception_ptr failure;
        };
        auto outcome = std::make_shared<Outcome>();
        // Only says "done": the outcome itself is read after the hand-over through its lock.
        auto channel = async::make_oneshot<bool>();
        asio::post(blocking_executor(), [fn = std::move(fn), outcome, done = std::move(channel.first)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    outcome->value.emplace(true);
                } else {
                    outcome->value.emplace(fn());
                }
            } catch (...) {
                outcome->failure = std::current_exception();
            }
            (void)std::move(done).send(true);
        });
        auto receiving = channel.second.recv();
        auto finished = co_await std::move(receiving);
        if (!finished) throw boost::system::system_error(asio::error::operation_aborted);
        if (outcome->failure) std::rethrow_exception(outcome->failure);
        if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
    }

private:
    static void start_threads(asio::io_context& context, std::vector<std::thread>& threads, std::size_t count,
                              const std::function<void()>& on_start);

    asio::io_context workers_;
    asio::io_context blocking_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workers_guard_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_guard_;
    std::vector<std::thread> worker_threads_;
    std::vector<std::thread> blocking_threads_;
    std::size_t worker_count_;
};

}  // namespace orvane
