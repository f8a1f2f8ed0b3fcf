#include "base/async/select.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/runtime.hpp"

namespace {
namespace asio = boost::asio;
using namespace orvane::async;
using namespace std::chrono_literals;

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

// The same branch as `branches_over` makes, less what lets the selector watch it: it is waited on
// by running its own `wait`, as a branch with a deadline of its own is.
SelectBranch<Item> unwatched(SelectBranch<Item> branch) {
    branch.watch = nullptr;
    branch.unwatch = nullptr;
    return branch;
}

enum class Waiting { watched, one_unwatched };

template <std::size_t N>
std::array<SelectBranch<Item>, N> branches_for(std::array<Receiver<int>, N>& receivers, Waiting waiting) {
    auto branches = branches_over(receivers);
    if (waiting == Waiting::one_unwatched) branches[N - 1] = unwatched(std::move(branches[N - 1]));
    return branches;
}

// A selection already waiting is woken by whichever branch gets a value or ends, from another
// thread, and takes only that; afterwards a plain receive on each other channel still wakes (a
// watcher left behind would take its wake-up).
TEST(Selector, AWaitingSelectionIsWokenByTheBranchThatGetsAValueOrEnds) {
    struct Case {
        std::size_t branch;
        bool ends;
    };
    for (const Waiting waiting : {Waiting::watched, Waiting::one_unwatched}) {
        for (const Case c : {Case{0, false}, Case{1, false}, Case{2, false}, Case{0, true}, Case{2, true}}) {
            SCOPED_TRACE(testing::Message() << "waiting " << static_cast<int>(waiting) << " branch " << c.branch
                                            << (c.ends ? " ends" : " sends"));
            asio::io_context io;
            auto [tx0, rx0] = make_channel<int>(4);
            auto [tx1, rx1] = make_channel<int>(4);
            auto [tx2, rx2] = make_channel<int>(4);
            std::array<std::optional<Sender<int>>, 3> senders{std::move(tx0), std::move(tx1), std::move(tx2)};
            std::array<Receiver<int>, 3> receivers{std::move(rx0), std::move(rx1), std::move(rx2)};
            Selector<Item, 3> select(branches_for(receivers, waiting));
            auto item = asio::co_spawn(io, select.next(), asio::use_future);
            io.poll();
            ASSERT_EQ(item.wait_for(0s), std::future_status::timeout) << "nothing to take yet";
            std::thread([&] {
                if (c.ends) {
                    senders[c.branch].reset();
                } else {
                    EXPECT_TRUE(senders[c.branch]->try_send(40 + static_cast<int>(c.branch)));
                }
            }).join();
            io.run();
            io.restart();
            const Item got = item.get();
            EXPECT_EQ(got.source, c.branch);
            EXPECT_EQ(got.value, c.ends ? std::nullopt : std::optional<int>(40 + static_cast<int>(c.branch)));
            for (std::size_t j = 0; j < 3; ++j) {
                if (j == c.branch) continue;
                auto plain = asio::co_spawn(io, receivers[j].recv(), asio::use_future);
                io.poll();
                EXPECT_TRUE(senders[j]->try_send(7));
                io.run();
                io.restart();
                EXPECT_EQ(plain.get(), 7) << "channel " << j;
            }
        }
    }
}

// Cancelling a waiting selection takes nothing: with nothing ready it ends with operation_aborted
// and what comes later stays in its channel; a value that came before the cancellation ran is the
// call's item.
TEST(Selector, ACancelledSelectionTakesNothing) {
    for (const Waiting waiting : {Waiting::watched, Waiting::one_unwatched}) {
        for (const bool value_first : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "waiting " << static_cast<int>(waiting) << " value first " << value_first);
            asio::io_context io;
            auto [tx0, rx0] = make_channel<int>(4);
            auto [tx1, rx1] = make_channel<int>(4);
            std::array<Receiver<int>, 2> receivers{std::move(rx0), std::move(rx1)};
            Selector<Item, 2> select(branches_for(receivers, waiting));
            asio::cancellation_signal cancel;
            auto item =
                asio::co_spawn(io, select.next(), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
            io.poll();
            ASSERT_EQ(item.wait_for(0s), std::future_status::timeout);
            asio::post(io, [&] {
                if (value_first) {
                    EXPECT_TRUE(tx1.try_send(5));
                }
                cancel.emit(asio::cancellation_type::terminal);  // on the selection's own thread
            });
            io.run();
            io.restart();
            if (value_first) {
                const Item got = item.get();
                EXPECT_EQ(got.source, 1u);
                EXPECT_EQ(got.value, 5);
            } else {
                try {
                    (void)item.get();
                    ADD_FAILURE() << "a cancelled selection with nothing to take returned an item";
                } catch (const boost::system::system_error& e) {
                    EXPECT_EQ(e.code(), asio::error::operation_aborted);
                }
            }
            ASSERT_TRUE(tx0.try_send(1));
            ASSERT_TRUE(tx1.try_send(2));
            EXPECT_EQ(receivers[0].try_recv(), 1);
            EXPECT_EQ(receivers[1].try_recv(), 2) << "nothing was taken behind the caller's back";
        }
    }
}

// Producers on threads of their own (not the runtime's) send into small channels while one
// selecting loop on a strand reads them, and another thread keeps cancelling the watching
// selection in progress. Wake-ups land while the selection registers its watchers, several channels wake it
// at once, and cancellations cross wake-ups. Every value arrives exactly once, in its producer's
// order, and every end is seen.
TEST(Selector, ProducersOnThreadsOfTheirOwnAndCancellationsLoseAndRepeatNothing) {
    constexpr int kValues = 20000;
    constexpr std::size_t kProducers = 3;
    for (const Waiting waiting : {Waiting::watched, Waiting::one_unwatched}) {
        SCOPED_TRACE(static_cast<int>(waiting));
        orvane::Runtime runtime({.workers = 4, .blocking_threads = 1});
        auto strand = asio::make_strand(runtime.executor());
        auto [tx0, rx0] = make_channel<int>(1);
        auto [tx1, rx1] = make_channel<int>(2);
        auto [tx2, rx2] = make_channel<int>(3);
        std::array<std::optional<Sender<int>>, kProducers> senders{std::move(tx0), std::move(tx1), std::move(tx2)};
        std::array<Receiver<int>, kProducers> receivers{std::move(rx0), std::move(rx1), std::move(rx2)};
        asio::cancellation_signal cancel;  // emitted on the strand only
        std::atomic<bool> done{false};
        auto seen = asio::co_spawn(
            strand,
            [&]() -> asio::awaitable<std::array<std::vector<int>, kProducers>> {
                Selector<Item, kProducers> select(branches_for(receivers, waiting));
                std::array<std::vector<int>, kProducers> values;
                for (std::size_t open = kProducers; open > 0;) {
                    auto [failure, item] = co_await asio::co_spawn(
                        strand, select.next(),
                        asio::bind_cancellation_slot(cancel.slot(), asio::as_tuple(asio::use_awaitable)));
                    if (failure) continue;  // cancelled with nothing to take
                    if (!item.value) {
                        select.disable(item.source);
                        --open;
                        continue;
                    }
                    values[item.source].push_back(*item.value);
                }
                co_return values;
            },
            asio::use_future);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < kProducers; ++i) {
            threads.emplace_back([&, i] {
                for (int v = 0; v < kValues;) {
                    if (senders[i]->try_send(v)) {
                        // Now and then all three pause, so the selection waits with nothing to take.
                        if (++v % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(v % 3 * 40 + 20));
                    } else {
                        std::this_thread::yield();
                    }
                }
                senders[i].reset();
            });
        }
        // Waits run side by side are not cancelled here: a cancellation that crosses the end of
        // their joining task is forwarded by asio to a task already gone.
        const bool cancelling = waiting == Waiting::watched;
        std::thread canceller([&] {
            for (unsigned n = 0; cancelling && !done.load(); ++n) {
                asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
                std::this_thread::sleep_for(std::chrono::microseconds(n % 4 * 25));
            }
        });
        for (auto& t : threads) t.join();
        const auto got = seen.get();
        done = true;
        canceller.join();
        std::vector<int> expected(kValues);
        for (int i = 0; i < kValues; ++i) expected[static_cast<std::size_t>(i)] = i;
        for (std::size_t i = 0; i < kProducers; ++i) EXPECT_EQ(got[i], expected) << "producer " << i;
    }
}

// The io_context is destroyed with a selection waiting on channels its coroutine holds, and a
// never-run task holding their senders. Destroying that task wakes the selection, whose wake-up
// reaches a strand already shut down and destroys the selection on the spot, with its watches
// and the receivers, while the first channel is still being released. That must end.
TEST(Selector, ASelectionDestroyedByItsWakeUpDuringShutdownMayReleaseItsChannels) {
    auto io = std::make_unique<asio::io_context>();
    auto [tx0, rx0] = make_channel<int>(1);
    auto [tx1, rx1] = make_channel<int>(1);
    asio::co_spawn(
        asio::make_strand(*io),
        [rx0 = std::move(rx0), rx1 = std::move(rx1)]() mutable -> asio::awaitable<void> {
            std::array<Receiver<int>, 2> receivers{std::move(rx0), std::move(rx1)};
            Selector<Item, 2> select(branches_over(receivers));
            (void)co_await select.next();
        },
        asio::detached);
    asio::co_spawn(
        asio::make_strand(*io), [tx0 = std::move(tx0), tx1 = std::move(tx1)]() -> asio::awaitable<void> { co_return; },
        asio::detached);
    ASSERT_EQ(io->run_one(), 1u);  // the selection runs up to its wait; the other task stays queued
    auto destroyed = std::async(std::launch::async, [&io] { io.reset(); });
    if (destroyed.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "destroying the io_context hung";
        std::abort();
    }
}

}  // namespace
