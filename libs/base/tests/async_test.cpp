#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <map>

#include "base/async/async_mutex.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/cancellation.hpp"
#include "base/async/channel.hpp"
#include "base/async/oneshot.hpp"
#include "base/runtime.hpp"

namespace {
namespace asio = boost::asio;
using namespace orvane::async;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Runs `coro` to completion on a single-threaded context and returns its value.
template <class F>
auto run_on(asio::io_context& io, F coro) {
    auto future = asio::co_spawn(io, std::move(coro), asio::use_future);
    io.run();
    io.restart();
    return future.get();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

TEST(Channel, ManyProducersDeliverEverythingInPerProducerOrderThenClose) {
    orvane::Runtime runtime({.workers = 4, .blocking_threads = 1});
    constexpr int kProducers = 8, kEach = 2000;
    auto [tx, rx] = make_channel<std::pair<int, int>>(16);
    for (int p = 0; p < kProducers; ++p) {
        asio::co_spawn(runtime.executor(),
                       [tx, p]() mutable -> asio::awaitable<void> {
                           for (int i = 0; i < kEach; ++i) {
                               auto sent = co_await tx.send({p, i});
                               EXPECT_TRUE(sent.has_value());
                           }
                       },
                       asio::detached);
    }
    { auto last_local_sender = std::move(tx); }
    auto received = asio::co_spawn(
                        runtime.executor(),
                        [rx = std::move(rx)]() mutable -> asio::awaitable<std::map<int, std::vector<int>>> {
                            std::map<int, std::vector<int>> seen;
                            for (;;) {
                                auto v = co_await rx.recv();
                                if (!v) {
                                    EXPECT_EQ(v.error().code, AsyncErrc::closed);
                                    co_return seen;
                                }
                                seen[v->first].push_back(v->second);
                            }
                        },
                        asio::use_future)
                        .get();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kProducers));
    for (auto& [p, values] : received) {
        ASSERT_EQ(values.size(), static_cast<std::size_t>(kEach)) << p;
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(values[i], i);
    }
}

TEST(Channel, ReceiverDrainsQueuedValuesAfterLastSenderGoes) {
    auto [tx, rx] = make_channel<int>(4);
    ASSERT_TRUE(tx.try_send(1));
    ASSERT_TRUE(tx.try_send(2));
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv().error().code, AsyncErrc::closed);
}

TEST(Channel, FullChannelRefusesTrySendAndHandsValueBack) {
    auto [tx, rx] = make_channel<std::string>(1);
    ASSERT_TRUE(tx.try_send("a"));
    auto refused = tx.try_send("b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error.code, AsyncErrc::full);
    EXPECT_EQ(refused.error().value, "b");
}

TEST(Channel, WaitingSenderGetsClosedAndItsValueWhenReceiverGoes) {
    asio::io_context io;
    auto [tx, rx] = make_channel<std::string>(1);
    ASSERT_TRUE(tx.try_send("first"));
    auto receiver = std::make_unique<Receiver<std::string>>(std::move(rx));
    auto result = run_on(io, [&]() -> asio::awaitable<std::expected<void, SendFailure<std::string>>> {
        auto closer = [&]() -> asio::awaitable<void> {
            co_await sleep_for(5ms);
            receiver.reset();
        };
        asio::co_spawn(co_await asio::this_coro::executor, closer(), asio::detached);
        co_return co_await tx.send("second");
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error.code, AsyncErrc::closed);
    EXPECT_EQ(result.error().value, "second");
}

TEST(Channel, CancelledReceiveLosesNothing) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(4);
    auto first = run_on(io, [&]() -> asio::awaitable<bool> {
        // The timer wins; the receive is cancelled while it waits.
        auto outcome = co_await (rx.recv() || sleep_for(5ms));
        if (outcome.index() == 0) co_return false;
        co_return true;
    });
    EXPECT_TRUE(first);
    ASSERT_TRUE(tx.try_send(7));
    auto second = run_on(io, [&]() -> asio::awaitable<std::expected<int, AsyncError>> {
        co_return co_await rx.recv();
    });
    EXPECT_EQ(second, 7);
}

TEST(Channel, CancelledReceiveReportsCancelled) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(4);
    asio::cancellation_signal signal;
    auto future = asio::co_spawn(io, rx.recv(), asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    io.poll();
    signal.emit(asio::cancellation_type::terminal);
    io.run();
    EXPECT_EQ(future.get().error().code, AsyncErrc::cancelled);
}

TEST(Broadcast, SlowReceiverIsToldHowManyItMissed) {
    BroadcastSender<int> tx(2);
    auto rx = tx.subscribe();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tx.send(i), 1u);
    EXPECT_EQ(rx.try_recv().error(), (AsyncError{AsyncErrc::lagged, 3}));
    EXPECT_EQ(rx.try_recv(), 3);
    EXPECT_EQ(rx.try_recv(), 4);
    EXPECT_EQ(rx.try_recv().error().code, AsyncErrc::empty);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv().error().code, AsyncErrc::closed);
}

TEST(Broadcast, EveryReceiverSeesEveryValueSentAfterItSubscribed) {
    asio::io_context io;
    BroadcastSender<int> tx(8);
    auto early = tx.subscribe();
    tx.send(1);
    auto late = tx.subscribe();
    auto values = run_on(io, [&]() -> asio::awaitable<std::vector<int>> {
        asio::co_spawn(co_await asio::this_coro::executor,
                       [&]() -> asio::awaitable<void> {
                           co_await sleep_for(2ms);
                           tx.send(2);
                       },
                       asio::detached);
        std::vector<int> got;
        got.push_back(*co_await early.recv());
        got.push_back(*co_await early.recv());
        got.push_back(*co_await late.recv());  // waits for the send above
        co_return got;
    });
    EXPECT_EQ(values, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(tx.send(3), 2u);
}

TEST(Broadcast, SendWithoutReceiversIsDropped) {
    BroadcastSender<int> tx(4);
    EXPECT_EQ(tx.send(1), 0u);
    auto rx = tx.subscribe();
    EXPECT_EQ(rx.try_recv().error().code, AsyncErrc::empty);
}

TEST(Oneshot, DeliversOnceAndReportsAbandonment) {
    asio::io_context io;
    {
        auto [tx, rx] = make_oneshot<std::string>();
        EXPECT_TRUE(std::move(tx).send("done"));
        auto got = run_on(io, [&]() -> asio::awaitable<std::expected<std::string, AsyncError>> {
            co_return co_await rx.recv();
        });
        EXPECT_EQ(got, "done");
    }
    {
        auto [tx, rx] = make_oneshot<int>();
        auto got = run_on(io, [&]() -> asio::awaitable<std::expected<int, AsyncError>> {
            asio::co_spawn(co_await asio::this_coro::executor,
                           [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
                               co_await sleep_for(2ms);
                               auto dropped = std::move(tx);
                           },
                           asio::detached);
            co_return co_await rx.recv();
        });
        EXPECT_EQ(got.error().code, AsyncErrc::closed);
    }
    {
        auto [tx, rx] = make_oneshot<int>();
        { auto gone = std::move(rx); }
        EXPECT_EQ(std::move(tx).send(5).error(), 5);
    }
}

TEST(AsyncMutex, GrantsInArrivalOrderAndSkipsCancelledWaiters) {
    asio::io_context io;
    AsyncMutex mutex;
    std::vector<int> order;
    std::vector<asio::cancellation_signal> signals(5);
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    for (int i = 0; i < 5; ++i) {
        asio::co_spawn(io,
                       [&, i]() -> asio::awaitable<void> {
                           auto guard = co_await mutex.lock();
                           if (!guard) co_return;
                           order.push_back(i);
                           co_await sleep_for(1ms);  // hold it across a suspension
                       },
                       asio::bind_cancellation_slot(signals[i].slot(), asio::detached));
    }
    io.poll();  // all five are now queued
    EXPECT_FALSE(mutex.try_lock()) << "waiters keep their turn";
    signals[2].emit(asio::cancellation_type::terminal);
    held->unlock();
    io.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
    EXPECT_TRUE(mutex.try_lock()) << "the lock is free again at the end";
}

TEST(AsyncLocked, GuardsAValue) {
    asio::io_context io;
    AsyncLocked<std::vector<int>> locked;
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(io,
                       [&, i]() -> asio::awaitable<void> {
                           auto guard = co_await locked.lock();
                           (*guard)->push_back(i);
                       },
                       asio::detached);
    }
    io.run();
    io.restart();
    auto size = run_on(io, [&]() -> asio::awaitable<std::size_t> {
        auto guard = co_await locked.lock();
        co_return (*guard)->size();
    });
    EXPECT_EQ(size, 3u);
}

TEST(CancellationToken, ParentCancelsChildrenAndWakesWaiters) {
    asio::io_context io;
    CancellationToken parent;
    auto child = parent.child();
    auto grandchild = child.child();
    bool woke = false;
    asio::co_spawn(io,
                   [&]() -> asio::awaitable<void> {
                       co_await grandchild.cancelled();
                       woke = true;
                   },
                   asio::detached);
    io.poll();
    EXPECT_FALSE(woke);
    parent.cancel();
    io.run();
    EXPECT_TRUE(woke);
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(parent.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancellationToken, ChildCancelDoesNotReachParentAndDropGuardCancels) {
    CancellationToken parent;
    auto child = parent.child();
    child.cancel();
    EXPECT_FALSE(parent.is_cancelled());
    CancellationToken owned;
    { CancellationDropGuard guard(owned); }
    EXPECT_TRUE(owned.is_cancelled());
}

}  // namespace
