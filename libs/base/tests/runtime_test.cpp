#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <thread>

#include "base/runtime.hpp"

namespace {
using orvane::parse_worker_count;

TEST(ParseWorkerCount, Table) {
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
    std::atomic<int> started{0};
    orvane::Runtime runtime({.workers = 2,
                             .blocking_threads = 1,
                             .on_worker_start = [&] { ++started; },
                             .on_blocking_start = {}});
    auto ids = boost::asio::co_spawn(
                   runtime.executor(),
                   [&]() -> boost::asio::awaitable<std::pair<bool, bool>> {
                       const auto before = std::this_thread::get_id();
                       auto blocking_id = co_await runtime.spawn_blocking(
                           [] { return std::this_thread::get_id(); });
                       const auto after = std::this_thread::get_id();
                       co_return std::pair{blocking_id != before, blocking_id != after};
                   },
                   boost::asio::use_future)
                   .get();
    EXPECT_TRUE(ids.first);
    EXPECT_TRUE(ids.second);
    runtime.stop();
    EXPECT_EQ(started.load(), 2);
}

}  // namespace
