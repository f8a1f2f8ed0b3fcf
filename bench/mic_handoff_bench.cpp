// The voice keyboard microphone's hand-off of 30 ms blocks. First, the cost per block of the path
// from the worker's offer to the session's `read_block` (the source's channel, its mutex and the
// session), as p99 in nanoseconds against a bare push and pop of the same block on the project's
// channel in the same run: goal at most 3x. Second, the time from a recording's start (hand-off,
// 0x45 over the simulated keyboard's HID link, first-packet check) to its first block, against the
// first-packet delay the simulated keyboard itself takes: goal under 5 ms of overhead.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/async/channel.hpp"
#include "orvane_keyboard/pcm_session.hpp"
#include "platform/testing/rx83154_simulator.hpp"

namespace orvane::keyboard {
namespace {

using std::chrono::steady_clock;

constexpr auto kMicBenchFirstPacketDelay = std::chrono::milliseconds(20);

// Keeps the keyboard still: nothing is sent, every stop is acknowledged.
class QuietHostControl final : public MicrophoneHostControl {
public:
    std::expected<MicrophoneStartTiming, Rx83154AudioError> start_microphone() override {
        return MicrophoneStartTiming{steady_clock::now(), {}};
    }
    void microphone_ready() override {}
    Rx83154MicrophoneRuntime runtime() override { return Rx83154MicrophoneRuntime::idle(); }
    MicResult stop_for_lease_reconciliation(std::chrono::milliseconds) override { return {}; }
    std::string status_text() override { return "0x47 runtime=idle"; }
    MicResult stop_direct() override { return {}; }
    MicResult stop_after_media_stall() override { return {}; }
};

// A worker that answers the open, signals audio `delay` after each new recording starts
// forwarding, and hands the bench its sink so that blocks can be offered from the bench's thread.
struct MicBenchStream {
    std::chrono::milliseconds delay{0};
    bool send_first_block = false;
    std::atomic<RxAudioSink*> sink{nullptr};

    RxStreamRunner runner() {
        return [this](const RxAudioRequest&, RxAudioShared& shared, RxAudioSink& s) {
            shared.running.store(true);
            if (!s.opened()) return std::expected<void, Rx83154AudioError>();
            sink.store(&s);
            std::uint64_t last = 0;
            while (!shared.stop.load()) {
                const auto g = shared.generation.load();
                if (shared.forwarding.load() && g != last) {
                    last = g;
                    std::this_thread::sleep_for(delay);
                    packet_stats_record(shared.packet_stats, RxPcmBlocks{});
                    s.audio_flowing();
                    if (send_first_block) {
                        PcmBlock block(480, 0.25f);
                        s.offer_block(block);
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            return std::expected<void, Rx83154AudioError>();
        };
    }
};

double mic_bench_p99(std::vector<double>& values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(values.size())))];
}

void BM_PcmBlockHandoffAgainstChannel(benchmark::State& state) {
    MicBenchStream stream;
    MicrophoneLeaseTable leases;
    auto source = PreparedPcmSource::start(std::make_unique<QuietHostControl>(), "0A:0B:0C:0D:0E:0F", "fff0",
                                           std::chrono::milliseconds(20), 16000,
                                           PcmSourceContext{&real_mic_clock(), &leases, stream.runner()});
    if (!source) {
        state.SkipWithError("the source did not start");
        return;
    }
    auto cell = std::make_shared<LockedPcmSource>();
    cell->source = std::move(*source);
    const RetainedAudioSubscription subscription{"0A:0B:0C:0D:0E:0F", "fff0", cell};
    auto handed = open_prepared_pcm_input(subscription, nullptr, real_mic_clock());
    if (!handed || !*handed) {
        state.SkipWithError("no input opened");
        return;
    }
    auto session = std::move(**handed);
    auto* sink = stream.sink.load();
    auto [tx, rx] = async::make_channel<PcmBlock>(kPcmChannelCapacity);
    const PcmBlock prototype(480, 0.5f);

    std::vector<double> handoff_ns, channel_ns;
    for (auto _ : state) {
        auto block = prototype;
        const auto t0 = steady_clock::now();
        (void)sink->offer_block(block);
        auto read = session->read_block();
        const auto t1 = steady_clock::now();
        benchmark::DoNotOptimize(read);

        auto bare = prototype;
        const auto t2 = steady_clock::now();
        (void)tx.try_send(std::move(bare));
        auto popped = rx.try_recv();
        const auto t3 = steady_clock::now();
        benchmark::DoNotOptimize(popped);

        handoff_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        channel_ns.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count());
    }
    const double handoff = mic_bench_p99(handoff_ns);
    const double channel = mic_bench_p99(channel_ns);
    state.counters["handoff_p99_ns"] = handoff;
    state.counters["channel_p99_ns"] = channel;
    state.counters["ratio"] = channel > 0 ? handoff / channel : 0;
    state.counters["goal_ratio"] = 3;
}
BENCHMARK(BM_PcmBlockHandoffAgainstChannel)->Iterations(20000);

void BM_StartToFirstBlockOverSimulator(benchmark::State& state) {
    testing_support::Rx83154Simulator simulator;
    testing_support::SimulatedHidBackend backend(simulator);
    Rx83154Locks locks;
    MicrophoneLeaseTable leases;
    MicBenchStream stream;
    stream.delay = kMicBenchFirstPacketDelay;
    stream.send_first_block = true;
    auto subscription = open_keyboard_microphone_source(
        {"/dev/hidraw-sim0", "0A:0B:0C:0D:0E:0F", "fff0", std::chrono::milliseconds(20), 16000},
        HostControlSetup::configure, {&backend, &locks, PcmSourceContext{&real_mic_clock(), &leases, stream.runner()}});
    if (!subscription) {
        state.SkipWithError("the microphone did not open");
        return;
    }
    std::vector<double> overhead_ms;
    for (auto _ : state) {
        const auto t0 = steady_clock::now();
        auto handed = open_prepared_pcm_input(*subscription, nullptr, real_mic_clock());
        if (!handed || !*handed) {
            state.SkipWithError("no input opened");
            break;
        }
        auto& session = **handed;
        std::optional<PcmBlock> first;
        while (!first) {
            auto block = session->read_block();
            if (!block) break;
            first = std::move(*block);
        }
        const auto t1 = steady_clock::now();
        overhead_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0 - kMicBenchFirstPacketDelay).count());
        state.PauseTiming();
        handed->reset();  // 0x46 before the next recording
        state.ResumeTiming();
    }
    state.counters["overhead_p50_ms"] = [&] {
        auto copy = overhead_ms;
        std::sort(copy.begin(), copy.end());
        return copy.empty() ? 0.0 : copy[copy.size() / 2];
    }();
    state.counters["overhead_p99_ms"] = mic_bench_p99(overhead_ms);
    state.counters["first_packet_delay_ms"] = static_cast<double>(kMicBenchFirstPacketDelay.count());
    state.counters["goal_overhead_ms"] = 5;
}
BENCHMARK(BM_StartToFirstBlockOverSimulator)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane::keyboard
