// A polish run against the loopback chat server: the time from the server writing the answer's
// last chunk to the run sending "polish-done", with its p50 and p99 over the run. Then the
// cleaning of a streamed answer of 20,000 characters arriving in 500 pieces, against one cleaning
// of the whole answer in the same run (goal: at most twice its time). Last, a 1 MiB answer
// streamed six bytes a line, one HTTP chunk per line, through the voice pipeline's polish node to a
// reader that copies the whole text so far at each piece, as the floater's text is sent on: the
// pieces it is handed (counter `pieces`) and the time to the end of the answer. Before the node
// joined the pieces that waited, it handed on one per line, 174,762, and the run took minutes;
// joining what waited while the last piece was taken (up to 64 KiB), the count followed the
// reader's speed: 42,917 pieces, or 22,928 in 1,025 ms on a shared machine. Now the text that comes
// within 40 ms of a piece goes as the next one: 26 pieces in 984 ms, on the same machine.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "base/runtime.hpp"
#include "polish/polish_runtime.hpp"
#include "polish/polish_scenarios.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"
#include "quor_voice_pipeline/polish.hpp"

namespace {

namespace chat = quor::llm::testing;
using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> last_chunk_ns{0};

std::int64_t now_ns() { return Clock::now().time_since_epoch().count(); }

// The answer in twenty pieces; the time is taken just before the last piece and the end mark go out.
void answer(const chat::ReceivedRequest&, chat::ServerReply& reply) {
    reply.head(200, "text/event-stream");
    for (int i = 0; i < 19; ++i) reply.body(chat::openai_sse_line("piece " + std::to_string(i) + ". "));
    last_chunk_ns = now_ns();
    reply.body(chat::openai_sse_line("end.") + "data: [DONE]\n\n");
    reply.finish();
}

class DoneClock final : public orvane::polish::PolishSurface {
public:
    std::uint64_t claim_generation() override { return ++generation_; }
    bool emit_if_current(std::uint64_t, const std::string& name, const nlohmann::json&) override {
        if (name == "polish-done") done_ns = now_ns();
        return true;
    }
    std::atomic<std::int64_t> done_ns{0};

private:
    std::atomic<std::uint64_t> generation_{0};
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_LastChunkToPolishDone(benchmark::State& state) {
    orvane::Runtime runtime({.workers = 4, .blocking_threads = 2});
    chat::LoopbackChatServer server(answer);
    auto surface = std::make_shared<DoneClock>();
    orvane::polish::PolishRunDeps deps;
    deps.polish_config = [] { return orvane::polish::default_polish_config(); };
    deps.select_chat =
        [base = server.base_url()](const orvane::llm::LlmConfig&) -> orvane::Result<quor::llm::ChatClientConfig> {
        auto c = quor::llm::default_chat_client_config();
        c.protocol = quor::llm::ChatWireProtocol::openai_compatible;
        c.base_url = base;
        return c;
    };
    deps.surface = surface;
    std::vector<double> micros;
    for (auto _ : state) {
        auto future = boost::asio::co_spawn(runtime.executor(),
                                            orvane::polish::run_polish_request(deps, "some dictated text", "casual"),
                                            boost::asio::use_future);
        auto result = future.get();
        if (!result) {
            state.SkipWithError("polish failed");
            break;
        }
        const double us = static_cast<double>(surface->done_ns.load() - last_chunk_ns.load()) / 1000.0;
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_LastChunkToPolishDone)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_StreamedAnswerCleaningAgainstTheWhole(benchmark::State& state) {
    constexpr std::size_t kChars = 20000;
    constexpr std::size_t kPieces = 500;
    std::string whole = "<voice_memory_profile>prefers short answers</voice_memory_profile>\n\n";
    while (whole.size() < kChars) whole += "A sentence of the polished answer, as the model streams it. ";
    whole.resize(kChars);
    const std::size_t piece = kChars / kPieces;
    double streamed_ns = 0, whole_ns = 0;
    std::size_t added_bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        orvane::polish::StreamedPolishAnswer streamed("the transcript");
        for (std::size_t end = piece; end <= kChars; end += piece) {
            if (auto added = streamed.next(std::string_view(whole).substr(0, end))) added_bytes += added->size();
        }
        const auto middle = Clock::now();
        std::string cleaned = orvane::polish::clean_polish_answer(whole, "the transcript");
        const auto stop = Clock::now();
        benchmark::DoNotOptimize(cleaned);
        streamed_ns += std::chrono::duration<double, std::nano>(middle - start).count();
        whole_ns += std::chrono::duration<double, std::nano>(stop - middle).count();
    }
    // For comparison, once: the whole answer so far cleaned again at every piece, as it was done.
    const auto before_start = Clock::now();
    std::string shown;
    for (std::size_t end = piece; end <= kChars; end += piece) {
        std::string cleaned = orvane::polish::clean_polish_answer(std::string_view(whole).substr(0, end), "x");
        if (cleaned != shown) shown = std::move(cleaned);
    }
    benchmark::DoNotOptimize(shown);
    state.counters["every_piece_whole_us"] =
        std::chrono::duration<double, std::micro>(Clock::now() - before_start).count();
    const double runs = static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(added_bytes);
    state.counters["streamed_us"] = streamed_ns / runs / 1000.0;
    state.counters["whole_us"] = whole_ns / runs / 1000.0;
    state.counters["ratio"] = whole_ns > 0 ? streamed_ns / whole_ns : 0;
    state.counters["goal_ratio"] = 2;
}
BENCHMARK(BM_StreamedAnswerCleaningAgainstTheWhole)->Unit(benchmark::kMicrosecond);

void BM_LongAnswerPiecesToTheFloater(benchmark::State& state) {
    constexpr std::size_t kAnswerBytes = 1024 * 1024 / 6 * 6;
    static const std::string body = [] {
        std::vector<std::string> pieces(kAnswerBytes / 6, std::string("abcdef"));
        return chat::openai_sse_answer(pieces);
    }();
    orvane::Runtime runtime({.workers = 4, .blocking_threads = 2});
    chat::LoopbackChatServer server([](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", body);
    });
    std::size_t pieces = 0;
    for (auto _ : state) {
        quor::pipeline::PolishChat polish_chat;
        polish_chat.config = quor::llm::default_chat_client_config();
        polish_chat.config.protocol = quor::llm::ChatWireProtocol::openai_compatible;
        polish_chat.config.base_url = server.base_url();
        auto node = quor::pipeline::spawn_polish_node(
            runtime.executor(), std::move(polish_chat),
            quor::pipeline::PolishPrompt{{{"user", "{{dictation_text}}"}}, {}}, quor::pipeline::make_steady_timer());
        auto reading = [&node, &pieces]() -> boost::asio::awaitable<std::size_t> {
            namespace out = quor::pipeline::polish_output;
            quor::pipeline::PolishNodeInput request = quor::pipeline::polish_input::Request{"turn", "q"};
            (void)co_await node.send(std::move(request));
            std::string shown;
            pieces = 0;
            for (;;) {
                auto next = co_await node.output->recv();
                if (!next) break;
                if (auto* delta = std::get_if<out::Delta>(&*next)) {
                    ++pieces;
                    shown += delta->text;
                    std::string sent = shown;  // the whole text so far goes to the floater
                    benchmark::DoNotOptimize(sent);
                    continue;
                }
                break;
            }
            quor::pipeline::PolishNodeInput stop = quor::pipeline::polish_input::Shutdown{};
            (void)co_await node.send(std::move(stop));
            while (co_await node.output->recv()) {
            }
            co_return shown.size();
        };
        auto future = boost::asio::co_spawn(runtime.executor(), reading(), boost::asio::use_future);
        if (future.get() != kAnswerBytes) state.SkipWithError("incomplete answer");
    }
    state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_LongAnswerPiecesToTheFloater)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
