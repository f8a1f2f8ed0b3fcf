// The voice keyboard's microphone: decoding and resampling one second of keyboard audio (65 frames
// of 123 bytes at 15625 Hz into 30 ms blocks at 16 kHz), as "x_realtime", the seconds of audio one
// second of one core decodes; and the latency from a notification leaving the Bluetooth stack to
// its block reaching the session, through the real intake queue and stream worker (over the
// in-memory Bluetooth stack), as p50 and p99 in microseconds against the 15.36 ms frame period.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "orvane_keyboard/adpcm.hpp"
#include "orvane_keyboard/rx_audio_stream.hpp"
#include "platform/testing/ble_fakes.hpp"

namespace {

constexpr int kRxFramesPerSecond = 65;  // 65 × 240 samples = 0.9984 s at 15625 Hz
constexpr std::uint64_t kRxBenchKeyboard = 0x0A0B0C0D0E0FULL;

// Frames of random codes from varying start states: the decoder's cost does not depend on them.
std::vector<std::vector<std::uint8_t>> rx_bench_frames(int count) {
    std::vector<std::vector<std::uint8_t>> frames;
    std::uint32_t seed = 81;
    for (int k = 0; k < count; ++k) {
        std::vector<std::uint8_t> frame(orvane::keyboard::kRx83154FrameBytes);
        for (auto& byte : frame) {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
        frame[122] = static_cast<std::uint8_t>(frame[122] % 89);
        frames.push_back(std::move(frame));
    }
    return frames;
}

void BM_Rx83154DecodeResamplePerSecond(benchmark::State& state) {
    const auto frames = rx_bench_frames(kRxFramesPerSecond);
    orvane::keyboard::Rx83154PcmDecoder decoder(16000);
    for (auto _ : state) {
        for (const auto& frame : frames) {
            auto blocks = orvane::keyboard::decode_rx83154_packet(decoder, frame);
            benchmark::DoNotOptimize(blocks);
        }
    }
    const double audio_seconds = kRxFramesPerSecond * 240.0 / 15625.0;
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * audio_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Rx83154DecodeResamplePerSecond);

// Counts the blocks the worker hands over; the time of the last one.
class RxBenchSink : public orvane::keyboard::RxAudioSink {
public:
    bool opened() override { return true; }
    void audio_flowing() override {}
    Offer offer_block(std::vector<float>&) override {
        last_block_at_.store(std::chrono::steady_clock::now().time_since_epoch().count());
        blocks_.fetch_add(1);
        return Offer::queued;
    }
    void worker_failed(const orvane::keyboard::Rx83154AudioError&) override { failed_.store(true); }
    std::atomic<std::uint64_t> blocks_{0};
    std::atomic<std::int64_t> last_block_at_{0};
    std::atomic<bool> failed_{false};
};

void BM_Rx83154NotificationToBlockLatency(benchmark::State& state) {
    auto ble = std::make_shared<orvane::platform::fakes::FakeBle>();
    ble->add_device({.address = kRxBenchKeyboard, .services = {orvane::platform::fakes::fake_microphone_service()}});
    auto shared = std::make_shared<orvane::keyboard::RxAudioShared>();
    auto sink = std::make_shared<RxBenchSink>();
    auto worker = orvane::keyboard::start_rx_audio_worker(ble, {"0A:0B:0C:0D:0E:0F", 16000}, shared, sink);
    while (!shared->running.load() && !sink->failed_.load()) std::this_thread::yield();
    shared->generation = 1;
    shared->forwarding = true;

    const auto frames = rx_bench_frames(kRxFramesPerSecond);
    // A decoder beside the worker's tells which notification completes a block.
    orvane::keyboard::Rx83154PcmDecoder mirror(16000);
    std::vector<double> latencies_us;
    std::size_t next = 0;
    std::uint64_t expected_blocks = 0;
    for (auto _ : state) {
        const auto& frame = frames[next++ % frames.size()];
        const auto made = orvane::keyboard::decode_rx83154_packet(mirror, frame)->size();
        expected_blocks += made;
        const auto sent = std::chrono::steady_clock::now();
        ble->notify(kRxBenchKeyboard, frame);
        const auto decoded = static_cast<std::uint64_t>(next);
        while (shared->packet_stats.total.load() < decoded || sink->blocks_.load() < expected_blocks) {
            if (sink->failed_.load()) {
                state.SkipWithError("the stream worker failed");
                break;
            }
        }
        if (made > 0) {
            const auto at =
                std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(sink->last_block_at_.load()));
            latencies_us.push_back(std::chrono::duration<double, std::micro>(at - sent).count());
        }
    }
    shared->stop = true;
    worker.join();
    std::sort(latencies_us.begin(), latencies_us.end());
    auto percentile = [&](double p) {
        if (latencies_us.empty()) return 0.0;
        return latencies_us[std::min(latencies_us.size() - 1, static_cast<std::size_t>(p * latencies_us.size()))];
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["frame_period_us"] = 15360;
}
BENCHMARK(BM_Rx83154NotificationToBlockLatency)->Iterations(4000);

}  // namespace
