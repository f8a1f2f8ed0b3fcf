// One chat turn of the local assistant on a session of 500 stored messages, against the same
// chat-model stand-in answered by a bare completion in the same run: the difference is what the
// program adds to a turn (store reads and writes, the memory window, the profile, the tool set,
// the request of 500 history messages, the events). Both report their p50 and p99 per call in
// milliseconds; the turn also reports the stand-in's own time per turn (from the moment it holds
// the whole request to the end of its answer) and what the program added to it (the turn's wall
// time less that). Then one event from the local-agent channel to the event stream's write,
// against a bare receive of a broadcast channel.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "database/app_db.hpp"
#include "local_agent/store.hpp"
#include "local_api/events.hpp"
#include "local_assistant/assistant_turns.hpp"
#include "net/http_server.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"

namespace {

using namespace orvane;
using quor::llm::testing::LoopbackChatServer;

// The time the stand-in spent answering, summed over the requests it served.
struct StandInBusyTime {
    std::atomic<std::int64_t> nanoseconds{0};
    std::atomic<std::uint64_t> answers{0};
    double millis() const { return static_cast<double>(nanoseconds.load()) / 1e6; }
};

LoopbackChatServer plain_answer_stand_in(StandInBusyTime* busy = nullptr) {
    return LoopbackChatServer(
        [busy](const quor::llm::testing::ReceivedRequest&, quor::llm::testing::ServerReply& reply) {
            const auto start = std::chrono::steady_clock::now();
            quor::llm::testing::stream_lines(reply, "text/event-stream", quor::llm::testing::openai_sse_answer({"ok"}));
            if (!busy) return;
            busy->nanoseconds += (std::chrono::steady_clock::now() - start).count();
            ++busy->answers;
        });
}

quor::llm::ChatClientConfig stand_in_chat_config(const LoopbackChatServer& server) {
    quor::llm::ChatClientConfig config = quor::llm::default_chat_client_config();
    config.protocol = quor::llm::ChatWireProtocol::openai_compatible;
    config.base_url = server.base_url() + "/v1";
    config.api_key = "bench-token";
    config.model = "bench";
    return config;
}

void report_turn_quantiles(benchmark::State& state, std::vector<double> millis, const std::string& prefix = "") {
    if (millis.empty()) return;
    std::sort(millis.begin(), millis.end());
    state.counters[prefix + "p50_ms"] = millis[millis.size() / 2];
    state.counters[prefix + "p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
}

void BM_LocalAgentTurnOn500Messages(benchmark::State& state) {
    platform::fakes::TempDir dir;
    Runtime runtime({.workers = 2, .blocking_threads = 2});
    StateRegistry registry;
    registry.manage_new<database::AppDbPoolState>(std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
    StandInBusyTime stand_in_busy;
    auto server = plain_answer_stand_in(&stand_in_busy);
    {
        auto pool = testing_support::run_awaitable_on(runtime.executor(), database::open_app_db_pool(registry, runtime))
                        .value();
        auto db = pool->acquire().value();
        (void)local_agent::store_rows::ensure_schema(*db);
        (void)local_agent::store_rows::ensure_session(*db, {}, "las_bench", std::nullopt);
        for (int n = 0; n < 500; ++n)
            (void)local_agent::store_rows::append_message(
                *db, {},
                {"las_bench", n % 2 ? "assistant" : "user", "earlier message number " + std::to_string(n), std::nullopt,
                 std::nullopt, std::nullopt});
    }
    local_assistant::AssistantEnvironment env;
    env.app = &registry;
    env.runtime = &runtime;
    env.select_chat = [config = stand_in_chat_config(server)](const llm::LlmConfig&) {
        return Result<quor::llm::ChatClientConfig>(config);
    };
    std::vector<double> millis;
    std::vector<double> stand_in_millis;
    std::vector<double> added_millis;
    std::uint64_t turns = 0;
    for (auto _ : state) {
        const double stand_in_before = stand_in_busy.millis();
        const auto start = std::chrono::steady_clock::now();
        auto turn = testing_support::run_awaitable_on(
            runtime.executor(), local_assistant::run_local_agent_turn(
                                    env, {std::string("las_bench"), "one more question", std::nullopt}, {}));
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Each turn asks the stand-in at least once; its last answer may still be adding its time.
        ++turns;
        while (stand_in_busy.answers.load() < turns) std::this_thread::yield();
        stand_in_millis.push_back(stand_in_busy.millis() - stand_in_before);
        added_millis.push_back(millis.back() - stand_in_millis.back());
        if (!turn) state.SkipWithError(turn.error().message().c_str());
    }
    report_turn_quantiles(state, std::move(millis));
    report_turn_quantiles(state, std::move(stand_in_millis), "stand_in_");
    report_turn_quantiles(state, std::move(added_millis), "added_");
    testing_support::run_awaitable_on(runtime.executor(), database::close_app_database(registry, runtime));
}
BENCHMARK(BM_LocalAgentTurnOn500Messages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareCompletionOfTheStandIn(benchmark::State& state) {
    Runtime runtime({.workers = 2, .blocking_threads = 2});
    auto server = plain_answer_stand_in();
    quor::llm::agent::QuorCompletionModel model(stand_in_chat_config(server));
    std::vector<double> millis;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        quor::llm::agent::CompletionRequest request;
        request.preamble = "assistant";
        request.chat_history.push_back(
            quor::llm::agent::UserMessage{{quor::llm::agent::TextPart{"one more question"}}});
        auto answer = testing_support::run_awaitable_on(runtime.executor(), model.completion(std::move(request)));
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!answer) state.SkipWithError(answer.error().message.c_str());
    }
    report_turn_quantiles(state, std::move(millis));
}
BENCHMARK(BM_BareCompletionOfTheStandIn)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where an event arrives: the time of the latest arrival and how many arrived.
struct EventArrivals {
    std::atomic<std::int64_t> at_ns{0};
    std::atomic<std::uint64_t> count{0};
    void arrived() {
        at_ns = std::chrono::steady_clock::now().time_since_epoch().count();
        ++count;
    }
    // Waits for arrival number `n` and answers its time after `sent`, in milliseconds.
    double after(std::uint64_t n, std::chrono::steady_clock::time_point sent) const {
        while (count.load() < n) std::this_thread::yield();
        return static_cast<double>(at_ns.load() - sent.time_since_epoch().count()) / 1e6;
    }
};

class ArrivalStreamSink final : public net::TextStreamSink {
public:
    explicit ArrivalStreamSink(EventArrivals& arrivals) : arrivals_(arrivals) {}
    asio::awaitable<bool> send(std::string text) override {
        if (hung_up_.load()) co_return false;
        if (text.starts_with("event: ")) arrivals_.arrived();
        co_return true;
    }
    // The client goes: the stream's next write fails and its task ends.
    void hang_up() { hung_up_ = true; }

private:
    EventArrivals& arrivals_;
    std::atomic<bool> hung_up_{false};
};

// An event sent on the local-agent channel until the event stream has written it for its client.
void BM_LocalAgentChannelToStream(benchmark::State& state) {
    EventArrivals arrivals;
    auto sink = std::make_shared<ArrivalStreamSink>(arrivals);
    // Goes first, with the stream's task, while what the task reads is still there.
    Runtime runtime({.workers = 2, .blocking_threads = 1});
    // The channel is the program's one: the stream of this run must be gone before its runtime
    // is, or the next run's events would wake a task whose runtime no longer exists.
    const std::size_t before = local_api::local_agent_channel().receiver_count();
    asio::co_spawn(runtime.executor(),
                   local_api::run_local_agent_stream(local_api::local_agent_channel().subscribe(), *sink,
                                                     local_api::steady_keep_alive_timer()),
                   asio::detached);
    std::vector<double> millis;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        local_api::local_agent_channel().send(commands::event::LocalAgentDelta{"s", "t", "piece"});
        millis.push_back(arrivals.after(++sent, start));
    }
    sink->hang_up();
    while (local_api::local_agent_channel().receiver_count() > before) {
        local_api::local_agent_channel().send(commands::event::LocalAgentDelta{"s", "t", "end"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    report_turn_quantiles(state, std::move(millis));
}
BENCHMARK(BM_LocalAgentChannelToStream)->UseRealTime();

// The same events on a broadcast channel of their own, received bare.
void BM_BareBroadcastReceive(benchmark::State& state) {
    EventArrivals arrivals;
    async::BroadcastSender<local_api::LocalAgentEvent> channel(local_api::kLocalAgentBacklog);
    Runtime runtime({.workers = 2, .blocking_threads = 1});
    auto receiver = std::make_shared<async::BroadcastReceiver<local_api::LocalAgentEvent>>(channel.subscribe());
    asio::co_spawn(
        runtime.executor(),
        [receiver, &arrivals]() -> asio::awaitable<void> {
            for (;;) {
                auto next = co_await receiver->recv();
                if (!next) co_return;
                arrivals.arrived();
            }
        },
        asio::detached);
    std::vector<double> millis;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        channel.send(commands::event::LocalAgentDelta{"s", "t", "piece"});
        millis.push_back(arrivals.after(++sent, start));
    }
    report_turn_quantiles(state, std::move(millis));
}
BENCHMARK(BM_BareBroadcastReceive)->UseRealTime();

}  // namespace
