#include "base/async/select.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <vector>

#include "base/runtime.hpp"

namespace {
namespace asio = boost::asio;
using namespace orvane::async;

// What the selecting loop sees: a value of one producer, or that producer's end.
struct Item {
    std::size_t source;
    std::optional<int> value;
};

template <std::size_t N>
std::array<SelectBranch<Item>, N> branches_over(std::array<Receiver<int>, N>& receivers) {
    std::array<SelectBranch<Item>, N> branches;
    for (std::size_t i = 0; i < N; ++i) {
        branches[i] = branch_of<Item>(
            receivers[i],
            [i](int v) {
                return Item{i, v};
            },
            [i] {
                return Item{i, std::nullopt};
            });
    }
    return branches;
}

// Reads every producer to its end through one selector; what each producer sent, in the order
// it arrived.
template <std::size_t N>
asio::awaitable<std::array<std::vector<int>, N>> drain(std::array<Receiver<int>, N> receivers) {
    Selector<Item, N> select(branches_over(receivers));
    std::array<std::vector<int>, N> seen;
    for (std::size_t open = N; open > 0;) {
        Item item = co_await select.next();
        if (!item.value) {
            select.disable(item.source);
            --open;
            continue;
        }
        seen[item.source].push_back(*item.value);
    }
    co_return seen;
}

asio::awaitable<void> produce(Sender<int> tx, int count) {
    for (int i = 0; i < count; ++i) {
        auto sent = co_await tx.send(i);
        EXPECT_TRUE(sent.has_value());
    }
}

// Two producers race each other on a pool of threads into small channels, so both branches of
// the selection are often ready in the same turn, complete on different threads and cancel each
// other. Every value arrives once, in its producer's order, and the loop sees both ends.
TEST(Selector, TwoProducersOnManyThreadsLoseAndReorderNothing) {
    constexpr int kValues = 20000;
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{8}}) {
        SCOPED_TRACE(capacity);
        orvane::Runtime runtime({.workers = 4, .blocking_threads = 1});
        auto [tx0, rx0] = make_channel<int>(capacity);
        auto [tx1, rx1] = make_channel<int>(capacity);
        // The selecting loop runs on the plain pool, not a strand of its own.
        auto seen = asio::co_spawn(runtime.executor(), drain<2>({std::move(rx0), std::move(rx1)}), asio::use_future);
        asio::co_spawn(runtime.executor(), produce(std::move(tx0), kValues), asio::detached);
        asio::co_spawn(runtime.executor(), produce(std::move(tx1), kValues), asio::detached);
        const auto got = seen.get();
        std::vector<int> expected(kValues);
        for (int i = 0; i < kValues; ++i) expected[static_cast<std::size_t>(i)] = i;
        EXPECT_EQ(got[0], expected);
        EXPECT_EQ(got[1], expected);
    }
}

// Values that were already queued on every branch when the loop started all come out, and a
// disabled branch is never read.
TEST(Selector, DeliversWhatIsQueuedAndSkipsDisabledBranches) {
    asio::io_context io;
    auto [tx0, rx0] = make_channel<int>(4);
    auto [tx1, rx1] = make_channel<int>(4);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(tx0.try_send(i));
        ASSERT_TRUE(tx1.try_send(10 + i));
    }
    std::array<Receiver<int>, 2> receivers{std::move(rx0), std::move(rx1)};
    Selector<Item, 2> select(branches_over(receivers));
    select.disable(1);
    auto got = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::vector<int>> {
            std::vector<int> values;
            for (int i = 0; i < 3; ++i) {
                Item item = co_await select.next();
                EXPECT_EQ(item.source, 0u);
                values.push_back(item.value.value_or(-1));
            }
            co_return values;
        },
        asio::use_future);
    io.run();
    EXPECT_EQ(got.get(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(receivers[1].try_recv(), 10) << "the disabled branch kept its values";
}

}  // namespace
