// A 1 MB streamed chat answer from the loopback server: collected by the chat client actor,
// against the curl program reading the same stream (`curl -N`) in the same run. Then a 1 MiB answer
// streamed six bytes a line, one HTTP chunk per line, as a model streams token by token: the pieces
// the caller is handed (counter `pieces`; one per line, 174,762, before pieces were joined per
// chunk) and the time to collect it.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"
#include "platform/process.hpp"
#include "quor_llm/chat_collect.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"

namespace {

using quor::llm::testing::LoopbackChatServer;

constexpr std::size_t kMiB = 1024 * 1024;

const std::string& answer_body() {
    static const std::string body = [] {
        // 1,000 pieces of 900 characters make the 900,000 characters of text that BM_ActorCollects
        // checks for. The body itself is longer, since the event-stream framing comes on top.
        std::vector<std::string> pieces(1000, std::string(900, 'a'));
        return quor::llm::testing::openai_sse_answer(pieces);
    }();
    return body;
}

// One server, started on first use and kept until the program exits, serves both BM_ActorCollects
// and BM_CurlReads, so the two read an identical stream. The handler ignores what the request
// says, which is why curl can post an empty object.
LoopbackChatServer& server() {
    static LoopbackChatServer s([](const quor::llm::testing::ReceivedRequest&, quor::llm::testing::ServerReply& reply) {
        quor::llm::testing::stream_lines(reply, "text/event-stream", answer_body());
    });
    return s;
}

// The collecting coroutine runs on the runtime's workers while the benchmark thread blocks on its
// future. The runtime is created before the loop, so starting its threads is not timed. Wall-clock
// time is used because the work is done on other threads than the one that waits.
void BM_ActorCollects(benchmark::State& state) {
    orvane::Runtime runtime({.workers = 4, .blocking_threads = 2});
    quor::llm::ChatClientConfig config = quor::llm::default_chat_client_config();
    config.protocol = quor::llm::ChatWireProtocol::openai_compatible;
    config.base_url = server().base_url();
    for (auto _ : state) {
        auto future = boost::asio::co_spawn(
            runtime.executor(),
            quor::llm::collect_chat_completion(config, {quor::llm::ChatMessage::text("user", "q")}, nullptr),
            boost::asio::use_future);
        auto answer = future.get();
        // The length is compared with the text alone, not with the size of the streamed body, so a
        // stream that was cut short is reported instead of counting as a fast round.
        if (!answer || answer->size() != 900'000) state.SkipWithError("incomplete answer");
        benchmark::DoNotOptimize(answer);
    }
    // The rate is based on the whole body with its framing, as in BM_CurlReads, so the two
    // throughputs compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer_body().size()));
}
BENCHMARK(BM_ActorCollects)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& tiny_line_body() {
    static const std::string body = [] {
        // The integer division gives 174,762 pieces of six characters, 1,048,572 in total, four
        // short of a full MiB.
        std::vector<std::string> pieces(kMiB / 6, std::string("abcdef"));
        return quor::llm::testing::openai_sse_answer(pieces);
    }();
    return body;
}

// Uses a server of its own because the shared one answers with the large-piece body. The callback
// counts how often text is handed over, while the collected answer shows that joining pieces lost
// nothing.
void BM_TinyLineAnswerPieces(benchmark::State& state) {
    orvane::Runtime runtime({.workers = 4, .blocking_threads = 2});
    quor::llm::testing::LoopbackChatServer tiny(
        [](const quor::llm::testing::ReceivedRequest&, quor::llm::testing::ServerReply& reply) {
            quor::llm::testing::stream_lines(reply, "text/event-stream", tiny_line_body());
        });
    quor::llm::ChatClientConfig config = quor::llm::default_chat_client_config();
    config.protocol = quor::llm::ChatWireProtocol::openai_compatible;
    config.base_url = tiny.base_url();
    std::size_t pieces = 0;
    for (auto _ : state) {
        // Reset in every round, so the reported counter is the last round's count and not a sum
        // over the rounds.
        pieces = 0;
        auto count = [&pieces](std::string_view, std::string_view) { ++pieces; };
        auto future = boost::asio::co_spawn(
            runtime.executor(),
            quor::llm::collect_chat_completion(config, {quor::llm::ChatMessage::text("user", "q")}, count),
            boost::asio::use_future);
        // The callback changes the count from the runtime's side through a reference. Waiting here
        // for the collection to end comes before the count is reset or reported.
        auto answer = future.get();
        // Dividing and multiplying again repeats the rounding of tiny_line_body: 1,048,572 is
        // expected, and comparing with kMiB itself would fail on a complete answer.
        if (!answer || answer->size() != kMiB / 6 * 6) state.SkipWithError("incomplete answer");
        benchmark::DoNotOptimize(answer);
    }
    state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_TinyLineAnswerPieces)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Each round starts a new curl process, so the time includes launching the program as well as
// reading the stream. The output goes to /dev/null, which keeps terminal or disk writes out of the
// figure.
void BM_CurlReads(benchmark::State& state) {
    auto spawner = orvane::platform::make_process_spawner();
    const std::string url = server().base_url() + "/chat/completions";
    for (auto _ : state) {
        // -N turns off curl's output buffering, and -s keeps the progress meter quiet.
        auto child = spawner->start({.program = "curl",
                                     .args = {"-N", "-s", "-o", "/dev/null", "-X", "POST", "-H",
                                              "Content-Type: application/json", "-d", "{}", url},
                                     .deadline = std::chrono::seconds(60)});
        if (!child) {
            state.SkipWithError("curl did not start");
            break;
        }
        // A successful start says nothing about the transfer; the exit code does, so a round
        // counts as good only if curl ended within the wait and returned 0.
        auto outcome = (*child)->wait_for(std::chrono::seconds(60));
        if (!outcome || outcome->exit_code != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer_body().size()));
}
BENCHMARK(BM_CurlReads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
