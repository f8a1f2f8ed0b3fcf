/*
 * Exercises channels, oneshots, broadcasts, async mutexes and cancellation tokens through real
 * coroutines. Most tests drive a single-threaded io_context by hand: poll runs the coroutines up
 * to their waits, the test then sends, cancels or drops something, and a further poll or run
 * delivers the wake-ups, which makes the order of events repeatable. Two tests use a
 * multi-threaded runtime instead and check totals that must hold under any scheduling. A recurring
 * theme is a waiter that is cancelled after it was woken, where the value, the room or the lock
 * must reach someone else.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <future>
#include <map>
#include <variant>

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
    // The future is read after run() returns, so get() finds the result ready or rethrows what the
    // coroutine threw. run() leaves the context stopped once it is out of work, and restart() lets
    // the same context serve another call. Detached coroutines spawned by `coro` also finish
    // inside this run.
    auto future = asio::co_spawn(io, std::move(coro), asio::use_future);
    io.run();
    io.restart();
    return future.get();
}

// The timer uses the executor of the calling coroutine, so the sleep resumes there. A cancelled
// wait throws out of the co_await, which is how a losing `||` branch ends early.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Eight producers send 2000 values each through 16 places, so 16000 values must pass a buffer that
// is often full and senders have to wait for room.
TEST(Channel, ManyProducersDeliverEverythingInPerProducerOrderThenClose) {
    orvane::Runtime runtime({.workers = 4, .blocking_threads = 1});
    constexpr int kProducers = 8, kEach = 2000;
    auto [tx, rx] = make_channel<std::pair<int, int>>(16);
    for (int p = 0; p < kProducers; ++p) {
        // Each producer holds its own copy of the sender inside the lambda, which co_spawn keeps
        // alive until the coroutine ends. With the test's own sender dropped after the loop, the
        // channel closes when the last producer finishes.
        asio::co_spawn(
            runtime.executor(),
            [tx, p]() mutable -> asio::awaitable<void> {
                for (int i = 0; i < kEach; ++i) {
                    auto sent = co_await tx.send({p, i});
                    EXPECT_TRUE(sent.has_value());
                }
            },
            asio::detached);
    }
    { auto last_local_sender = std::move(tx); }
    // The final get() blocks the test thread while the runtime's workers do the sending and
    // receiving. The receiving coroutine has no count to stop at: it relies on the closed error,
    // which must come after the queued values.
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
        // Comparing the value with its index catches loss, duplication and reordering within one
        // producer at once. How the producers interleave is left open.
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(values[i], i);
    }
}

// Closing must not discard what is queued: 1 and 2 still come out in order, and closed is reported
// on the third call. The try_ calls need no executor, so there is no context here.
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
    // The failure carries both the reason and the refused value, so a caller that moved its string
    // in can get "b" back and try again.
    EXPECT_EQ(refused.error().error.code, AsyncErrc::full);
    EXPECT_EQ(refused.error().value, "b");
}

TEST(Channel, WaitingSenderGetsClosedAndItsValueWhenReceiverGoes) {
    asio::io_context io;
    auto [tx, rx] = make_channel<std::string>(1);
    ASSERT_TRUE(tx.try_send("first"));
    // Kept behind a pointer so that the closer can destroy the receiver at a chosen moment, while
    // the sender is suspended.
    auto receiver = std::make_unique<Receiver<std::string>>(std::move(rx));
    auto result = run_on(io, [&]() -> asio::awaitable<std::expected<void, SendFailure<std::string>>> {
        auto closer = [&]() -> asio::awaitable<void> {
            co_await sleep_for(5ms);
            receiver.reset();
        };
        // The closer coroutine reads its captures through the local lambda object, so that object
        // must outlive it. It does: "first" fills the single place and nobody receives, so the
        // send below cannot finish before the receiver is reset.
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
        // Index 0 means that the receive finished first, which cannot be right on an empty channel
        // whose sender is still alive.
        if (outcome.index() == 0) co_return false;
        co_return true;
    });
    EXPECT_TRUE(first);
    // Sent after the cancelled receive has gone. Had that receive left a waiter behind or claimed
    // a place in the queue, 7 could go missing; the second receive must get it.
    ASSERT_TRUE(tx.try_send(7));
    auto second =
        run_on(io, [&]() -> asio::awaitable<std::expected<int, AsyncError>> { co_return co_await rx.recv(); });
    EXPECT_EQ(second, 7);
}

TEST(Channel, CancelledReceiveReportsCancelled) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(4);
    asio::cancellation_signal signal;
    auto future = asio::co_spawn(io, rx.recv(), asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    // Runs the coroutine up to its wait, so that the signal finds a receive to cancel. Coroutines
    // started by co_spawn react to terminal cancellation by default, which is why that type is
    // emitted.
    io.poll();
    signal.emit(asio::cancellation_type::terminal);
    io.run();
    // Cancellation arrives as an error value in the result, not as an exception from get().
    EXPECT_EQ(future.get().error().code, AsyncErrc::cancelled);
}

// A receive that is woken and then loses its `||` in the same turn must leave the value where it
// was. The stop is signalled before the value arrives, so its completion runs first and cancels a
// receive whose wake-up is already on its way.
TEST(AsyncReceive, CancelledAfterItsWakeUpLeavesTheValueForTheNextReceive) {
    // Wraps the three primitives in the same four fields, so one loop can run the identical race
    // on each.
    struct Case {
        const char* name;
        std::function<asio::awaitable<std::expected<int, AsyncError>>()> receive;
        std::function<void()> deliver_seven;
        std::function<std::expected<int, AsyncError>()> try_receive;
    };
    // std::function needs copyable lambdas. Copies of a shared_ptr all refer to the same pair, and
    // they give mutable access to it even from a lambda whose captures are const.
    auto channel = std::make_shared<std::pair<Sender<int>, Receiver<int>>>(make_channel<int>(4));
    auto oneshot = std::make_shared<std::pair<OneshotSender<int>, OneshotReceiver<int>>>(make_oneshot<int>());
    auto broadcast = std::make_shared<BroadcastSender<int>>(4);
    // Subscribed before anything is sent, since a broadcast value goes to receivers that exist at
    // the time of the send; the case below expects exactly one.
    auto subscriber = std::make_shared<BroadcastReceiver<int>>(broadcast->subscribe());
    const std::vector<Case> cases{
        {"channel", [=] { return channel->second.recv(); }, [=] { EXPECT_TRUE(channel->first.try_send(7)); },
         [=] { return channel->second.try_recv(); }},
        {"oneshot", [=] { return oneshot->second.recv(); }, [=] { EXPECT_TRUE(std::move(oneshot->first).send(7)); },
         [=] { return oneshot->second.try_recv(); }},
        {"broadcast", [=] { return subscriber->recv(); }, [=] { EXPECT_EQ(broadcast->send(7), 1u); },
         [=] { return subscriber->try_recv(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        CancellationToken stop;
        using Outcome = std::variant<std::expected<int, AsyncError>, std::monostate>;
        auto outcome = asio::co_spawn(
            io,
            [&]() -> asio::awaitable<Outcome> {
                // Calling receive() only creates the awaitable; nothing waits until the `||`
                // starts both branches. The operator takes its operands as rvalues, hence the
                // moves.
                auto receive = c.receive();
                auto stopped = stop.cancelled();
                co_return co_await (std::move(receive) || std::move(stopped));
            },
            asio::use_future);
        io.poll();  // both branches wait
        stop.cancel();
        c.deliver_seven();
        io.run();
        // Index 1 is the stop branch. Index 0 would mean that the receive won and consumed the 7,
        // so the check after it would prove nothing.
        ASSERT_EQ(outcome.get().index(), 1u) << "the stop completes first";
        EXPECT_EQ(c.try_receive(), 7);
    }
}

// With one place taken by 1, the senders of 2 and 3 both wait. Receiving 1 offers the room to the
// first, which is cancelled in the same turn; it must return its 2 and wake the second, so the
// channel ends up holding 3.
TEST(Channel, SendCancelledAfterItsWakeUpHandsTheValueBackAndPassesTheRoomOn) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    asio::cancellation_signal signal;
    auto first = asio::co_spawn(io, tx.send(2), asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    auto second = asio::co_spawn(io, tx.send(3), asio::use_future);
    io.poll();  // both wait for room, the first ahead
    // Both steps sit in one posted handler. On this single-threaded context the first sender's
    // wake-up cannot run between them, so the cancellation is certain to arrive after the wake-up
    // was issued and before it is acted on.
    asio::post(io, [&] {
        EXPECT_EQ(rx.try_recv(), 1);  // wakes the first sender...
        // ...which is cancelled before it runs (on its own executor, as asio requires).
        signal.emit(asio::cancellation_type::terminal);
    });
    // No restart is needed between the polls, because unfinished coroutines count as work and keep
    // the context from stopping.
    io.poll();
    auto declined = first.get();
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().error.code, AsyncErrc::cancelled);
    EXPECT_EQ(declined.error().value, 2);
    // Checked without blocking: nobody else runs this context, so get() on a future that is not
    // ready would hang the test instead of failing it.
    ASSERT_EQ(second.wait_for(0s), std::future_status::ready) << "the room went to the next sender";
    EXPECT_TRUE(second.get());
    EXPECT_EQ(rx.try_recv(), 3);
    EXPECT_EQ(rx.try_recv().error().code, AsyncErrc::empty);
}

// The same race left to chance: a receiver on a strand waits with `rx.recv() || timer` while a
// sender on other threads sends, both pausing for a few microseconds so wake-ups and timer
// expiries often land in the same turn. Every value arrives exactly once.
TEST(Channel, ReceiveRacingATimerOnManyThreadsLosesNothing) {
    constexpr int kValues = 3000;
    orvane::Runtime runtime({.workers = 4, .blocking_threads = 1});
    auto [tx, rx] = make_channel<int>(2);
    asio::co_spawn(
        runtime.executor(),
        [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
            asio::steady_timer pause(co_await asio::this_coro::executor);
            for (int i = 0; i < kValues; ++i) {
                auto sent = co_await tx.send(i);
                EXPECT_TRUE(sent.has_value());
                // Pauses cycle through 0 to 60 microseconds in steps of 10, while the receiver's
                // timeouts cycle through 0 to 40. Cycles of seven and five drift against each
                // other, so many different timings are tried.
                pause.expires_after(std::chrono::microseconds(i % 7 * 10));
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            }
        },
        asio::detached);
    auto counts = asio::co_spawn(
                      asio::make_strand(runtime.executor()),
                      [rx = std::move(rx)]() mutable -> asio::awaitable<std::vector<int>> {
                          std::vector<int> seen(kValues, 0);
                          asio::steady_timer timer(co_await asio::this_coro::executor);
                          for (unsigned i = 0;; ++i) {
                              timer.expires_after(std::chrono::microseconds(i % 5 * 10));
                              auto receive = rx.recv();
                              // as_tuple turns a cancelled timer wait into a returned error code,
                              // so the losing expiry does not throw.
                              auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
                              auto next = co_await (std::move(receive) || std::move(expiry));
                              // The timer won, so this receive must not have taken a value. Had it
                              // done so, the value would be dropped here and its count would stay
                              // at 0.
                              if (next.index() == 1) continue;
                              auto& value = std::get<0>(next);
                              if (!value) {
                                  EXPECT_EQ(value.error().code, AsyncErrc::closed);
                                  co_return seen;
                              }
                              // Counting shows loss as 0 and duplication as 2. at() throws on a
                              // value that was never sent instead of writing outside the vector.
                              ++seen.at(static_cast<std::size_t>(*value));
                          }
                      },
                      asio::use_future)
                      .get();
    // Index and value are the same number, so a failure names the value that was lost or repeated.
    for (int i = 0; i < kValues; ++i) ASSERT_EQ(counts[static_cast<std::size_t>(i)], 1) << i;
}

// The io_context is destroyed with a coroutine on a strand waiting on a channel it holds one end
// of, and a never-run task holding the other end. Destroying that task wakes the waiter, whose
// wake-up reaches a strand already shut down, which destroys it on the spot: the waiter's frame,
// and the end of the channel it holds, go while the channel is still being released. That must
// end; a watchdog turns a hang into a failure.
TEST(Channel, AWaiterDestroyedByItsWakeUpDuringShutdownMayReleaseTheSameChannel) {
    // Both directions are tried, because the waiter may be a receiver on an empty channel or a
    // sender on a full one, and in each case it owns the end it waits on.
    enum class Waits { on_receive, on_send };
    for (const Waits waits : {Waits::on_receive, Waits::on_send}) {
        auto io = std::make_unique<asio::io_context>();
        auto [tx, rx] = make_channel<int>(1);
        if (waits == Waits::on_receive) {
            asio::co_spawn(
                asio::make_strand(*io),
                [rx = std::move(rx)]() mutable -> asio::awaitable<void> { (void)co_await rx.recv(); }, asio::detached);
            // This coroutine does nothing when run. Its lambda exists to own the sender, so that
            // destroying the queued task releases that end.
            asio::co_spawn(
                asio::make_strand(*io), [tx = std::move(tx)]() -> asio::awaitable<void> { co_return; }, asio::detached);
        } else {
            // Fills the only place, so the send of 2 has to wait.
            ASSERT_TRUE(tx.try_send(1));
            asio::co_spawn(
                asio::make_strand(*io),
                [tx = std::move(tx)]() mutable -> asio::awaitable<void> { (void)co_await tx.send(2); }, asio::detached);
            asio::co_spawn(
                asio::make_strand(*io), [rx = std::move(rx)]() -> asio::awaitable<void> { co_return; }, asio::detached);
        }
        // Only the first task runs, up to its wait; the second stays queued.
        ASSERT_EQ(io->run_one(), 1u);
        // Destruction happens on another thread, so this one stays free to notice that it takes
        // too long.
        auto destroyed = std::async(std::launch::async, [&io] { io.reset(); });
        if (destroyed.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "destroying the io_context hung (waits " << static_cast<int>(waits) << ")";
            // Returning would not help after a hang: the destructor of a future from std::async
            // waits for its thread, so the test would be stuck there.
            std::abort();
        }
    }
}

TEST(Broadcast, SlowReceiverIsToldHowManyItMissed) {
    BroadcastSender<int> tx(2);
    auto rx = tx.subscribe();
    // Five sends into room for two leave 3 and 4; the values 0, 1 and 2 are overwritten, which
    // gives the lag count of 3. send returns the number of receivers, so a slow one still counts
    // as 1.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tx.send(i), 1u);
    EXPECT_EQ(rx.try_recv().error(), (AsyncError{AsyncErrc::lagged, 3}));
    // After the lag is reported once, reading resumes at the oldest value still kept. An emptied
    // receiver then reports empty while the sender lives and closed once it is gone.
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
    // The early receiver gets 1 from the buffer and then 2, whereas the late one subscribed after
    // 1 was sent and gets 2 alone. Together that gives {1, 2, 2}.
    auto values = run_on(io, [&]() -> asio::awaitable<std::vector<int>> {
        asio::co_spawn(
            co_await asio::this_coro::executor,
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
    // A return of 0 tells the sender that nobody was there. The value is not kept for later
    // either: the receiver that subscribes next finds nothing.
    EXPECT_EQ(tx.send(1), 0u);
    auto rx = tx.subscribe();
    EXPECT_EQ(rx.try_recv().error().code, AsyncErrc::empty);
}

TEST(Oneshot, DeliversOnceAndReportsAbandonment) {
    asio::io_context io;
    {
        auto [tx, rx] = make_oneshot<std::string>();
        // send is called on an rvalue, which marks the sender as used up. The value arrives before
        // any receive starts and has to wait for it.
        EXPECT_TRUE(std::move(tx).send("done"));
        auto got = run_on(
            io, [&]() -> asio::awaitable<std::expected<std::string, AsyncError>> { co_return co_await rx.recv(); });
        EXPECT_EQ(got, "done");
    }
    {
        auto [tx, rx] = make_oneshot<int>();
        auto got = run_on(io, [&]() -> asio::awaitable<std::expected<int, AsyncError>> {
            asio::co_spawn(
                co_await asio::this_coro::executor,
                [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
                    co_await sleep_for(2ms);
                    // Moving the sender into a local ends it with the coroutine body. The sleep
                    // before it gives the receiver time to be waiting, so this covers waking a
                    // waiter with closed, not just finding the channel closed.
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
        // With the receiver gone the value comes back as the error itself, so the 5 is not lost.
        EXPECT_EQ(std::move(tx).send(5).error(), 5);
    }
}

TEST(AsyncMutex, GrantsInArrivalOrderAndSkipsCancelledWaiters) {
    asio::io_context io;
    AsyncMutex mutex;
    std::vector<int> order;
    // Created at full size because a slot refers back to its signal, so the signals must not move
    // while the coroutines are bound to them.
    std::vector<asio::cancellation_signal> signals(5);
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    for (int i = 0; i < 5; ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                auto guard = co_await mutex.lock();
                // Waiter 2 is cancelled and leaves here without a guard, so it must neither record
                // itself nor release a lock it never had.
                if (!guard) co_return;
                order.push_back(i);
                co_await sleep_for(1ms);  // hold it across a suspension
            },
            asio::bind_cancellation_slot(signals[i].slot(), asio::detached));
    }
    io.poll();  // all five are now queued
    EXPECT_FALSE(mutex.try_lock()) << "waiters keep their turn";
    // Cancelled while still queued, before any hand-over. The unlock that follows starts the chain
    // 0, 1, 3, 4, each guard passing the lock on when its coroutine ends.
    signals[2].emit(asio::cancellation_type::terminal);
    held->unlock();
    io.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
    EXPECT_TRUE(mutex.try_lock()) << "the lock is free again at the end";
}

// The mutex counterpart of the cancelled send: here the thing at stake is ownership of the lock.
// If the cancelled waiter kept it, the second would wait for good.
TEST(AsyncMutex, WaiterCancelledAfterTheHandOverPassesTheLockOn) {
    asio::io_context io;
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    asio::cancellation_signal signal;
    auto first = asio::co_spawn(io, mutex.lock(), asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    auto second = asio::co_spawn(io, mutex.lock(), asio::use_future);
    io.poll();  // both wait, the first ahead
    // Unlocking and cancelling within one handler fixes the order, since the first waiter cannot
    // resume until this handler returns.
    asio::post(io, [&] {
        held->unlock();  // hands the lock to the first waiter...
        // ...which is cancelled before it runs (on its own executor, as asio requires).
        signal.emit(asio::cancellation_type::terminal);
    });
    io.poll();
    auto declined = first.get();
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().code, AsyncErrc::cancelled);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the lock went on to the next waiter";
    // Taking the result moves the guard into the test, so the lock stays held until the explicit
    // unlock below.
    auto granted = second.get();
    ASSERT_TRUE(granted);
    EXPECT_FALSE(mutex.try_lock()) << "held by the second waiter";
    granted->unlock();
    EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncLocked, GuardsAValue) {
    asio::io_context io;
    AsyncLocked<std::vector<int>> locked;
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                // lock() gives a result that holds a guard, so the value is reached in two steps:
                // `*` opens the result and `->` goes through the guard to the vector.
                auto guard = co_await locked.lock();
                (*guard)->push_back(i);
            },
            asio::detached);
    }
    io.run();
    // The first run has used up the context's work and stopped it. Without the restart, the run
    // inside run_on would return at once and its get() would block.
    io.restart();
    auto size = run_on(io, [&]() -> asio::awaitable<std::size_t> {
        auto guard = co_await locked.lock();
        co_return (*guard)->size();
    });
    EXPECT_EQ(size, 3u);
}

// The waiter sits two levels below the token that is cancelled, so the test fails if cancellation
// stops at the direct child.
TEST(CancellationToken, ParentCancelsChildrenAndWakesWaiters) {
    asio::io_context io;
    CancellationToken parent;
    auto child = parent.child();
    auto grandchild = child.child();
    bool woke = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await grandchild.cancelled();
            woke = true;
        },
        asio::detached);
    // Brings the coroutine to its wait first, so the later flag shows a real wake-up and not a
    // token that was already cancelled on arrival.
    io.poll();
    EXPECT_FALSE(woke);
    parent.cancel();
    // cancel() alone does not set the flag here; the waiting coroutine has to be resumed by the
    // context.
    io.run();
    EXPECT_TRUE(woke);
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(parent.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
}

// Cancellation travels downwards, never from child to parent. The second half shows that a guard
// made from a token cancels that same token when its scope ends.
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
