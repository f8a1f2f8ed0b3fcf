/*
 * Checks the worker count parser and the two thread pools of the runtime. The tests start
 * coroutines or jobs on one executor and learn from futures and thread ids where they ran, in what
 * order and how they ended. Pools of one thread make the order of jobs predictable, and promises
 * replace sleeps as the means of holding a job at a known point.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/log.hpp"
#include "base/runtime.hpp"

namespace {
using orvane::parse_worker_count;

TEST(ParseWorkerCount, Table) {
    // Zero and malformed text fall back to 4, while a valid number above 16 is capped: "32" gives
    // 16, but "-1" gives 4. One leading plus is accepted, a second is not, and spaces are not
    // trimmed.
    const std::pair<std::optional<std::string_view>, std::size_t> cases[] = {
        {std::nullopt, 4},
        {"8", 8},
        {"0", 4},
        {"32", 16},
        {"16", 16},
        {"+6", 6},
        {"-1", 4},
        {" 6", 4},
        {"6 ", 4},
        {"six", 4},
        {"", 4},
        {"+", 4},
        {"++6", 4},
        {"18446744073709551615", 16},  // the largest 64-bit value still parses
        {"18446744073709551616", 4},   // one more overflows
    };
    for (auto [raw, expected] : cases) {
        EXPECT_EQ(parse_worker_count(raw), expected) << (raw ? *raw : "<absent>");
    }
}

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndResumesOnThem) {
    // Atomic because the start hook may run on both workers at once, and declared before the
    // runtime so that it outlives the threads using it.
    std::atomic<int> started{0};
    orvane::Runtime runtime(
        {.workers = 2, .blocking_threads = 1, .on_worker_start = [&] { ++started; }, .on_blocking_start = {}});
    auto ids = boost::asio::co_spawn(
                   runtime.executor(),
                   [&]() -> boost::asio::awaitable<std::pair<bool, bool>> {
                       const auto before = std::this_thread::get_id();
                       auto blocking_id = co_await runtime.spawn_blocking([] { return std::this_thread::get_id(); });
                       const auto after = std::this_thread::get_id();
                       // The coroutine may resume on the other worker, so the two worker ids are
                       // each compared with the blocking thread's and not with each other.
                       co_return std::pair{blocking_id != before, blocking_id != after};
                   },
                   boost::asio::use_future)
                   .get();
    EXPECT_TRUE(ids.first);
    EXPECT_TRUE(ids.second);
    // The coroutine can finish while the second worker is still starting, so the hook's count is
    // read only after the stop.
    runtime.stop();
    EXPECT_EQ(started.load(), 2);
}

// A waiter cancelled while its job still runs ends at once; the job runs on to its end, and
// nothing escapes on the pool thread. (A job's own exception reaches the waiter.)
TEST(Runtime, ACancelledBlockingWaitEndsWhileTheJobRunsOn) {
    orvane::Runtime runtime({.workers = 1, .blocking_threads = 1, .on_worker_start = {}, .on_blocking_start = {}});
    // These fix the order: the cancellation waits for job_started, the job then blocks on
    // release_job, and job_finished shows that it ran past the cancelled wait.
    std::promise<void> job_started, release_job, job_finished;
    boost::asio::cancellation_signal cancel;
    auto waited = boost::asio::co_spawn(
        runtime.executor(),
        [&]() -> boost::asio::awaitable<std::string> {
            try {
                auto waiting = runtime.spawn_blocking([&] {
                    job_started.set_value();
                    release_job.get_future().wait();
                    job_finished.set_value();
                    return 7;
                });
                co_await std::move(waiting);
                co_return "finished";
            } catch (const boost::system::system_error& e) {
                co_return e.code() == boost::asio::error::operation_aborted ? "aborted" : e.what();
            }
        },
        boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
    // Without this wait the cancellation could arrive while the job is still queued, which is a
    // different case.
    job_started.get_future().wait();
    // The signal belongs to the single worker that runs the waiter.
    boost::asio::post(runtime.executor(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
    // The job is still blocked here, since release_job is set only below. A waiter that stayed for
    // its job would hang at this line.
    EXPECT_EQ(waited.get(), "aborted");
    release_job.set_value();
    // The job uses promises of this frame by reference, so the test does not move on before it has
    // reached its end.
    job_finished.get_future().wait();

    // The same single blocking thread now serves a job that throws; the exception comes out of the
    // co_await with its type and text intact.
    auto failed = boost::asio::co_spawn(
        runtime.executor(),
        [&]() -> boost::asio::awaitable<std::string> {
            try {
                auto waiting = runtime.spawn_blocking([]() -> void { throw std::runtime_error("disk gone"); });
                co_await std::move(waiting);
                co_return "no error";
            } catch (const std::runtime_error& e) {
                co_return e.what();
            }
        },
        boost::asio::use_future);
    EXPECT_EQ(failed.get(), "disk gone");
    runtime.stop();
}

// A job that throws, on either pool, is logged and dropped: the thread that ran it goes on with the
// next job instead of ending the program.
TEST(Runtime, AJobThatThrowsIsLoggedAndItsThreadGoesOn) {
    // The sink runs on pool threads while the test thread clears and reads the list, so both sides
    // take this lock.
    static std::mutex mutex;
    static std::vector<std::string> lines;
    orvane::log::install(
        [](orvane::log::Level, std::string_view target, std::string_view message) {
            std::lock_guard lock(mutex);
            lines.push_back(std::string(target) + "|" + std::string(message));
        },
        orvane::log::Level::error);
    orvane::Runtime runtime({.workers = 1, .blocking_threads = 1, .on_worker_start = {}, .on_blocking_start = {}});
    for (const bool blocking : {true, false}) {
        SCOPED_TRACE(blocking ? "the blocking pool" : "the async workers");
        {
            // The inner scope releases the lock before jobs are posted. Held longer, it would
            // block the sink on the pool's only thread, and the next job would never run.
            std::lock_guard lock(mutex);
            lines.clear();
        }
        const auto executor = blocking ? runtime.blocking_executor() : runtime.executor();
        std::promise<std::thread::id> thrower, next;
        boost::asio::post(executor, [&thrower] {
            // The id is handed over first, as nothing after the throw runs.
            thrower.set_value(std::this_thread::get_id());
            throw std::runtime_error("disk gone");
        });
        boost::asio::post(executor, [&next] { next.set_value(std::this_thread::get_id()); });
        // One thread: the next job ran on the thread the throw went through.
        EXPECT_EQ(next.get_future().get(), thrower.get_future().get());
        // With one thread, the throw is dealt with before the next job starts, so its record is
        // already in the list once that job has reported.
        std::lock_guard lock(mutex);
        EXPECT_EQ(lines, (std::vector<std::string>{"runtime|[Runtime] a job threw and was dropped: disk gone"}));
    }
    runtime.stop();
    orvane::log::install(nullptr, orvane::log::Level::off);
}

}  // namespace
