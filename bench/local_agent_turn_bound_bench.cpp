// Callers of "localAgent.sendMessage" that send without a session and hang up at once, over the
// loopback local API to a chat-model stand-in that holds every answer: once the calls have settled,
// how many model requests are in flight, and how many threads and file descriptors the process
// holds beyond its count before the burst (the stand-in's own thread and socket per request
// included). Then the stand-in answers and every turn that ran is waited for.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "database/app_db.hpp"
#include "llm/llm_service.hpp"
#include "local_agent/local_agent_domain.hpp"
#include "local_agent/store.hpp"
#include "local_api/loopback_client.hpp"
#include "local_api/server.hpp"
#include "local_assistant/assistant_turns.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"
#include "surfaces/procedures.hpp"

namespace {

using namespace orvane;

// Counts a folder's entries: `/proc/self/task` has one per thread, `/proc/self/fd` one per open
// descriptor. Errors go to `ec` instead of being thrown, so a folder that cannot be opened gives
// 0. Listing `/proc/self/fd` itself holds a descriptor open, which cancels out when two counts are
// subtracted.
std::size_t entries_in(const char* folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

// A stand-in that holds each answer until it is let go, counting the requests it holds.
class HoldingStandIn {
public:
    // The handler captures `this` and blocks inside the server's callback, so one request stays in
    // flight for each blocked handler.
    HoldingStandIn()
        : server_([this](const quor::llm::testing::ReceivedRequest&, quor::llm::testing::ServerReply& reply) {
              {
                  // `wait` gives up the mutex while blocked, which lets further handlers enter and
                  // be counted. The scope ends before the answer is streamed, so writing one
                  // answer never holds up `held()` or another handler.
                  std::unique_lock lock(mutex_);
                  ++held_;
                  released_.wait(lock, [this] { return open_; });
                  --held_;
              }
              quor::llm::testing::stream_lines(reply, "text/event-stream",
                                               quor::llm::testing::openai_sse_answer({"ok"}));
              // Counted only once the answer has been streamed, outside the lock, hence the
              // atomic.
              ++answered_;
          }) {}
    // Wakes handlers that still wait, for instance after an early return, before the members they
    // use are destroyed.
    ~HoldingStandIn() { release(); }

    std::size_t held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    std::size_t answered() const { return answered_.load(); }
    // The gate stays open afterwards: requests that arrive later pass straight through until
    // `hold()` closes it again.
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        released_.notify_all();
    }
    void hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    quor::llm::ChatClientConfig config() const {
        quor::llm::ChatClientConfig config = quor::llm::default_chat_client_config();
        config.protocol = quor::llm::ChatWireProtocol::openai_compatible;
        config.base_url = server_.base_url() + "/v1";
        config.api_key = "bench-token";
        config.model = "bench";
        return config;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::size_t held_ = 0;
    bool open_ = false;
    std::atomic<std::size_t> answered_{0};
    // Declared last, so it is built after the mutex, condition and counters its handler uses, and
    // destroyed before them.
    quor::llm::testing::LoopbackChatServer server_;
};

class RunnerTurnsForBoundBench final : public local_agent::LocalAgentTurns {
public:
    explicit RunnerTurnsForBoundBench(std::shared_ptr<const local_assistant::LocalAgentTurnRunner> runner)
        : runner_(std::move(runner)) {}
    // The request is taken by value, so it lives in the coroutine's frame across suspension.
    asio::awaitable<Result<local_agent::LocalAgentSendMessageResponse>> run_turn(
        local_agent::LocalAgentSendMessageRequest request) override {
        co_return co_await runner_->send_message(std::move(request));
    }

private:
    std::shared_ptr<const local_assistant::LocalAgentTurnRunner> runner_;
};

// Waits until `count()` has not changed for `quiet`, at most `limit`.
template <class Count>
std::size_t settled(Count count, std::chrono::milliseconds quiet, std::chrono::seconds limit) {
    // With a quiet time of 1500 ms, a count that last changes at 400 ms is returned at about 1900
    // ms. One that keeps changing is returned as last read when `limit` runs out, and the caller
    // cannot tell the two cases apart.
    const auto end = std::chrono::steady_clock::now() + limit;
    std::size_t last = count();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t now = count();
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= quiet) {
            break;
        }
    }
    return last;
}

void BM_LocalAgentTurnsAfterCallersHangUp(benchmark::State& state) {
    const auto callers = static_cast<std::size_t>(state.range(0));
    platform::fakes::TempDir home;
    // The program's own runtime shape: 4 async workers and 8 blocking threads.
    Runtime runtime({.workers = 4, .blocking_threads = 8});
    StateRegistry registry;
    registry.manage_new<database::AppDbPoolState>(std::make_shared<platform::fakes::FakeAppDirectories>(home.path()));
    registry.manage_new<llm::LlmConfigState>();
    HoldingStandIn stand_in;
    local_assistant::AssistantEnvironment env;
    // `env` keeps plain pointers, so the registry and runtime are declared earlier and outlive
    // what is built from it.
    env.app = &registry;
    env.runtime = &runtime;
    env.select_chat = [config = stand_in.config()](const llm::LlmConfig&) {
        return Result<quor::llm::ChatClientConfig>(config);
    };
    auto router = std::make_shared<surfaces::ProcedureRouter>();
    router->provide("localAgent", local_agent::local_agent_procedures(
                                      std::make_shared<local_agent::LocalAgentSessions>(registry, runtime),
                                      std::make_shared<RunnerTurnsForBoundBench>(
                                          std::make_shared<const local_assistant::LocalAgentTurnRunner>(env))));
    auto running = local_api::start_local_api_server(runtime, 0, {router, nullptr, {}});
    if (!running) {
        state.SkipWithError(running.error().c_str());
        return;
    }
    const std::string body = R"({"json":{"message":"hello"},"meta":[]})";
    const std::string request =
        "POST /rpc/localAgent/sendMessage HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(running->port) +
        "\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    double in_flight = 0, threads = 0, fds = 0;
    for (auto _ : state) {
        // The gate must be closed before the first caller, or early requests would be answered and
        // missed by the count.
        stand_in.hold();
        const std::size_t threads_before = entries_in("/proc/self/task");
        const std::size_t fds_before = entries_in("/proc/self/fd");
        // `answered_` is never reset, so the wait below compares against this starting value.
        const std::size_t answered_before = stand_in.answered();
        for (std::size_t i = 0; i < callers; ++i) {
            local_api::testing::LoopbackClient caller(running->port);
            (void)caller.send_raw(request);
        }  // each caller hangs up at once
        // No held request can leave before `release()`, so the count only rises here, and a level
        // kept for 1.5 s is taken as the number in flight.
        in_flight = static_cast<double>(
            settled([&] { return stand_in.held(); }, std::chrono::milliseconds(1500), std::chrono::seconds(60)));
        // Read while the requests are still held, since their threads and sockets may go once they
        // are answered. Converting before subtracting lets a drop show as a negative number
        // instead of wrapping round.
        threads = static_cast<double>(entries_in("/proc/self/task")) - static_cast<double>(threads_before);
        fds = static_cast<double>(entries_in("/proc/self/fd")) - static_cast<double>(fds_before);
        stand_in.release();
        const auto ran = static_cast<std::size_t>(in_flight);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // With 40 requests in flight and none answered before, this ends at the 40th answer, or
        // after 120 s.
        while (stand_in.answered() < answered_before + ran && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The turns store their answers after the stand-in's last byte.
        (void)settled([&] { return entries_in("/proc/self/task"); }, std::chrono::milliseconds(500),
                      std::chrono::seconds(30));
    }
    // The counters carry the last iteration's figures, not a sum or an average.
    state.counters["callers"] = static_cast<double>(callers);
    state.counters["model_requests_in_flight"] = in_flight;
    state.counters["added_threads"] = threads;
    state.counters["added_fds"] = fds;
    // The server is stopped before the database is closed, and the runtime must still be running
    // to carry out the close.
    running->server->stop();
    testing_support::run_awaitable_on(runtime.executor(), database::close_app_database(registry, runtime));
}
// The 300 reaches the function as `state.range(0)`. One iteration is enough, as the counters are
// the result and each pass spends seconds settling. Real time is used because the measuring thread
// mostly sleeps.
BENCHMARK(BM_LocalAgentTurnsAfterCallersHangUp)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
