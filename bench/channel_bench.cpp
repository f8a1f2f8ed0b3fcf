// Messages per second through the multi-producer channel, with one and with four producers.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>

#include "base/async/channel.hpp"
#include "base/async/broadcast.hpp"
#include "base/runtime.hpp"

namespace {
namespace asio = boost::asio;
using namespace orvane::async;

// One consumer coroutine adds up the received values while the producer coroutines send, and the
// benchmark thread blocks on a promise until the sum is in. The consumer's loop ends when recv
// yields nothing, so the round finishes only after every sender is gone: the copies held by the
// producers and the original, which is moved into a scope of its own and destroyed there. A sender
// kept alive in this function would leave the round waiting forever.
void BM_ChannelThroughput(benchmark::State& state) {
    const auto producers = static_cast<int>(state.range(0));
    constexpr int kPerProducer = 20'000;
    orvane::Runtime runtime({.workers = 4, .blocking_threads = 1});
    for (auto _ : state) {
        auto [tx, rx] = make_channel<int>(1024);
        std::promise<long> done;
        asio::co_spawn(
            runtime.executor(),
            [rx = std::move(rx), &done]() mutable -> asio::awaitable<void> {
                long sum = 0;
                while (auto v = co_await rx.recv()) sum += *v;
                done.set_value(sum);
            },
            asio::detached);
        for (int p = 0; p < producers; ++p) {
            asio::co_spawn(
                runtime.executor(),
                [tx]() mutable -> asio::awaitable<void> {
                    // Awaiting the send lets a producer suspend instead of blocking one of the
                    // four workers the consumer also runs on.
                    for (int i = 0; i < kPerProducer; ++i) (void)co_await tx.send(i);
                },
                asio::detached);
        }
        { auto drop = std::move(tx); }
        benchmark::DoNotOptimize(done.get_future().get());
    }
    // With four producers a round counts 4 * 20,000 = 80,000 messages.
    state.SetItemsProcessed(state.iterations() * producers * kPerProducer);
}
BENCHMARK(BM_ChannelThroughput)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BroadcastSendRecv(benchmark::State& state) {
    // Sending and receiving alternate on one thread, so no wake-up or contention enters the
    // figure. The subscription is made before the first send, and one message is taken for each
    // one sent, so no backlog builds up.
    BroadcastSender<int> tx(1024);
    auto rx = tx.subscribe();
    for (auto _ : state) {
        tx.send(1);
        benchmark::DoNotOptimize(rx.try_recv());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BroadcastSendRecv);

}  // namespace
