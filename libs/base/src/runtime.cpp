#include "base/runtime.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "base/logging.hpp"

namespace orvane {

std::size_t parse_worker_count(std::optional<std::string_view> raw) noexcept {
    if (!raw) return kDefaultWorkerThreads;
    std::string_view digits = *raw;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return kDefaultWorkerThreads;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return kDefaultWorkerThreads;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return kDefaultWorkerThreads;  // overflow
        value = value * 10 + digit;
    }
    if (value == 0) return kDefaultWorkerThreads;
    return static_cast<std::size_t>(std::min<std::uint64_t>(value, kMaxWorkerThreads));
}

Runtime::Runtime(Options options)
    : workers_(static_cast<int>(std::clamp<std::size_t>(options.workers, 1, kMaxWorkerThreads))),
      blocking_(static_cast<int>(std::max<std::size_t>(options.blocking_threads, 1))),
      worker_count_(std::clamp<std::size_t>(options.workers, 1, kMaxWorkerThreads)) {
    workers_guard_.emplace(workers_.get_executor());
    blocking_guard_.emplace(blocking_.get_executor());
    start_threads(workers_, worker_threads_, worker_count_, options.on_worker_start);
    start_threads(blocking_, blocking_threads_, std::max<std::size_t>(options.blocking_threads, 1),
                  options.on_blocking_start);
}

Runtime::~Runtime() { stop(); }

// Out of line: turning an io_context executor into an any_io_executor instantiates asio's
// type-erased executor for it, which every file that includes this header would pay for again.
asio::any_io_executor Runtime::executor() { return workers_.get_executor(); }
asio::any_io_executor Runtime::blocking_executor() { return blocking_.get_executor(); }

void Runtime::start_threads(asio::io_context& context, std::vector<std::thread>& threads, std::size_t count,
                            const std::function<void()>& on_start) {
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&context, on_start] {
            if (on_start) on_start();
            // A job that throws ends only itself: escaping the thread, it would end the program.
            // The context is run again after it, as asio allows, until it is stopped.
            for (;;) {
                try {
                    context.run();
                    return;
                } catch (const std::exception& e) {
                    ORVANE_LOG_ERROR("runtime", "[Runtime] a job threw and was dropped: {}", e.what());
                } catch (...) {
                    ORVANE_LOG_ERROR("runtime", "[Runtime] a job threw and was dropped: unknown exception");
                }
            }
        });
    }
}

void Runtime::stop() {
    workers_guard_.reset();
    blocking_guard_.reset();
    workers_.stop();
    blocking_.stop();
    for (auto* threads : {&worker_threads_, &blocking_threads_}) {
        for (auto& thread : *threads) {
            if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
        }
        threads->clear();
    }
}

}  // namespace orvane
