// A 60-second utterance streamed through the Volcengine engine (bridge, session, WebSocket) to a
// loopback service that answers every packet with a partial result and the last one with the
// final result (after a short pause, so the burst's partial results are worked off). Reports the client's CPU time per
// second of audio and the time from the service's final frame to the engine's final event.

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "quor_voice_engine/asr/asr_engine.hpp"
#include "quor_voice_provider/volcengine/asr_protocol.hpp"
#include "quor_voice_provider/volcengine/ws_asr_result.hpp"
#include "support/loopback_ws_server.hpp"

namespace {
using namespace quor::voice;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int kAudioSeconds = 60;
constexpr std::size_t kBlockSamples = 320;  // 20 ms blocks, as the pipeline delivers them

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string response_frame(const std::string& json, bool last, std::int32_t sequence) {
    const std::string gz = volcengine::gzip_compress(json);
    return std::string{0x11, static_cast<char>(last ? 0x93 : 0x91), 0x11, 0x00} +
           be32(static_cast<std::uint32_t>(last ? -sequence : sequence)) + be32(gz.size()) + gz;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_VolcengineSixtySecondUtterance(benchmark::State& state) {
    std::atomic<std::int64_t> server_final_ns{0};
    testing::LoopbackWsServer server([&](testing::ServerConnection& c) -> asio::awaitable<void> {
        std::int32_t sequence = 1;
        std::string words;
        for (;;) {
            auto m = co_await c.read();
            if (!m) co_return;
            const bool last = (static_cast<unsigned char>(m->data[1]) & 0x0F) == 0x3;
            if (static_cast<unsigned char>(m->data[1]) >> 4 != 2) continue;
            ++sequence;
            words += "word ";
            const std::string json = R"({"result":{"text":")" + words + R"(","utterances":[{"text":")" + words +
                                     R"(","start_time":0,"end_time":)" + std::to_string(sequence * 200) +
                                     R"(,"definite":)" + (last ? "true" : "false") + "}]}}";
            if (last) {
                // Let the client work off the partial results of the burst first, so the figure is
                // the final frame's own way through the client.
                asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
                (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            testing::ServerMessage reply{true, response_frame(json, last, sequence)};
            if (last) server_final_ns = Clock::now().time_since_epoch().count();
            if (!co_await c.write(std::move(reply))) co_return;
        }
    });
    VolcengineAsrConfig config = default_volcengine_asr_config();
    config.endpoint = "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/v3/sauc/bigmodel_async";
    const std::vector<float> block(kBlockSamples, 0.25f);

    double cpu_per_audio_second = 0;
    double final_latency_us = 0;
    for (auto _ : state) {
        asio::io_context context;
        auto work = asio::make_work_guard(context);
        std::atomic<double> client_cpu{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 2; ++i) {
            workers.emplace_back([&] {
                const double start = thread_cpu_seconds();
                context.run();
                double expected = client_cpu.load();
                const double used = thread_cpu_seconds() - start;
                while (!client_cpu.compare_exchange_weak(expected, expected + used)) {
                }
            });
        }
        auto [cmd_tx, cmd_rx] = orvane::async::make_unbounded_channel<AsrEngineCommand>();
        auto [ev_tx, ev_rx] = orvane::async::make_unbounded_channel<AsrEngineEvent>();
        auto engine = create_asr_engine(context.get_executor(), config, std::move(cmd_rx), std::move(ev_tx));
        if (!engine) {
            state.SkipWithError(engine.error().message().c_str());
            break;
        }
        (void)cmd_tx.try_send(AsrStart{});
        for (int i = 0; i < kAudioSeconds * 16000 / static_cast<int>(kBlockSamples); ++i) {
            (void)cmd_tx.try_send(AsrAudio{{block}});
        }
        (void)cmd_tx.try_send(AsrCommit{});
        bool ended = false;
        std::int64_t final_event_ns = 0;
        while (!ended) {
            auto next = asio::co_spawn(context, ev_rx.recv(), asio::use_future).get();
            if (!next) break;
            if (std::holds_alternative<AsrEngineFinal>(*next)) final_event_ns = Clock::now().time_since_epoch().count();
            if (std::holds_alternative<AsrEngineError>(*next)) {
                state.SkipWithError(std::get<AsrEngineError>(*next).text.c_str());
            }
            ended = std::holds_alternative<AsrSessionEnded>(*next);
        }
        (void)cmd_tx.try_send(AsrShutdown{});
        asio::co_spawn(context, engine->wait(), asio::use_future).get();
        work.reset();
        for (auto& w : workers) w.join();
        cpu_per_audio_second = client_cpu.load() / kAudioSeconds;
        final_latency_us = static_cast<double>(final_event_ns - server_final_ns.load()) / 1000.0;
    }
    state.counters["client_cpu_ms_per_audio_s"] = cpu_per_audio_second * 1000.0;
    state.counters["final_frame_to_event_us"] = final_latency_us;
}

BENCHMARK(BM_VolcengineSixtySecondUtterance)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One response of the "full" result mode that lists 120,000 closed sentences (33 hours of speech
// at one sentence a second; a service may send that many), handled by the session's
// receiver: the first time it comes, when every sentence is new, and once more, when the whole
// list is what was taken already. Reports the milliseconds of each, parse included.
void BM_VolcengineResponseOf120000Utterances(benchmark::State& state) {
    constexpr int kUtterances = 120'000;
    std::string list;
    for (int i = 0; i < kUtterances; ++i) {
        if (i) list += ',';
        list += R"({"text":"S)" + std::to_string(i) + R"(.","start_time":)" + std::to_string(i * 1000) +
                R"(,"end_time":)" + std::to_string(i * 1000 + 950) + "}";
    }
    // The final response (every utterance in it closed), within the payload's 8 MiB bound.
    const std::string frame = response_frame(R"({"result":{"text":"","utterances":[)" + list + "]}}", true, 2);
    double first_ms = 0, again_ms = 0;
    for (auto _ : state) {
        volcengine::VolcengineResultState result;
        auto [tx, rx] = orvane::async::make_unbounded_channel<AsrProviderEvent>();
        const auto t0 = Clock::now();
        (void)volcengine::handle_volcengine_server_frame(frame, result, tx);
        const auto t1 = Clock::now();
        (void)volcengine::handle_volcengine_server_frame(frame, result, tx);
        const auto t2 = Clock::now();
        first_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        again_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
        std::size_t finals = 0;
        while (auto event = rx.try_recv()) finals += std::holds_alternative<AsrFinal>(*event);
        if (finals != kUtterances) state.SkipWithError("not every sentence was sent once");
    }
    state.counters["first_ms"] = first_ms;
    state.counters["again_ms"] = again_ms;
}

BENCHMARK(BM_VolcengineResponseOf120000Utterances)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
