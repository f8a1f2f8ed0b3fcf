// The hook daemon's session table under 100,000 one-way events, each from a new session, sent over
// its socket: this process's resident memory before, right after the burst and once the sessions'
// idle time has passed (on the daemon's own clock, moved forward), with the sessions it still
// holds. The table is bounded, so the figure after the idle time stays near the one before.

#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <thread>

#include "base/runtime.hpp"
#include "platform/testing/fakes.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "hook_session_events.hpp"
#include "tree_memory.hpp"

namespace {

double hook_table_rss_mb() {
    return static_cast<double>(orvane::bench::proc_kb("/proc/self/status", "VmRSS")) / 1024.0;
}

// Sends one-way session starts and keeps count of the session events the daemon has sent back, so
// the burst never runs further ahead of the session loop than its channel holds.
class HookTableClient {
public:
    HookTableClient(std::shared_ptr<quor::core::HookDaemon> daemon, std::filesystem::path socket)
        : daemon_(std::move(daemon)), socket_(std::move(socket)), events_(daemon_->subscribe()) {}

    bool start_session(const std::string& id) {
        ++sent_;
        return orvane::bench::send_session_start(socket_, id);
    }

    // Waits until the daemon has answered all but `slack` of the sessions sent: two events each
    // (started, activity), besides the ends of the sessions it forgets.
    void settle(std::uint64_t slack) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (seen_ + 2 * slack < 2 * sent_ && std::chrono::steady_clock::now() < limit) {
            auto next = events_.try_recv();
            if (next) {
                // A forgotten session's end is beside the count.
                if (next->kind != quor::core::HookSessionEvent::Kind::ended) ++seen_;
            } else if (next.error().code == orvane::async::AsyncErrc::lagged) {
                seen_ += next.error().skipped;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }

private:
    std::shared_ptr<quor::core::HookDaemon> daemon_;
    std::filesystem::path socket_;
    orvane::async::BroadcastReceiver<quor::core::HookSessionEvent> events_;
    std::uint64_t sent_ = 0;
    std::uint64_t seen_ = 0;
};

std::size_t hook_table_size(orvane::Runtime& runtime, quor::core::HookDaemon& daemon) {
    auto tracker = daemon.sessions();
    auto count = [tracker]() -> boost::asio::awaitable<std::size_t> {
        auto table = co_await tracker->sessions().lock();
        co_return table ? (*table)->size() : 0;
    };
    return boost::asio::co_spawn(runtime.executor(), count, boost::asio::use_future).get();
}

void BM_HookSessionTableAfterIdle(benchmark::State& state) {
    constexpr std::size_t kEvents = 100'000;
    for (auto _ : state) {
        orvane::platform::fakes::TempDir dir;
        orvane::Runtime runtime{orvane::Runtime::Options{.workers = 1, .blocking_threads = 1}};
        auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
        quor::core::Clock clock = [offset] {
            return std::chrono::steady_clock::now() + std::chrono::seconds(offset->load());
        };
        quor::core::HookDaemonConfig config;
        config.endpoint = dir.path() / "quor-hooks-table";
        auto started = quor::core::HookDaemon::start_with(config, runtime.executor(), runtime.blocking_executor(),
                                                          std::make_unique<quor::core::DefaultToolApprovalPolicy>(),
                                                          std::nullopt, clock);
        if (!started) {
            state.SkipWithError(started.error().message().c_str());
            return;
        }
        auto daemon = *started;
        HookTableClient client(daemon, config.endpoint);
        // A first few sessions, so the idle figure includes the daemon's own warm-up.
        for (int i = 0; i < 100; ++i) client.start_session("warm-" + std::to_string(i));
        client.settle(0);
        const double idle = hook_table_rss_mb();

        for (std::size_t i = 0; i < kEvents; ++i) {
            if (!client.start_session("burst-" + std::to_string(i))) {
                state.SkipWithError("the daemon refused a connection");
                return;
            }
            if (i % 64 == 63) client.settle(64);
        }
        client.settle(0);
        const double burst = hook_table_rss_mb();
        const std::size_t held_after_burst = hook_table_size(runtime, *daemon);

        state.PauseTiming();
        offset->store(std::chrono::duration_cast<std::chrono::seconds>(quor::core::kHookSessionIdleTime).count() + 60);
        client.start_session("after-idle");
        client.settle(0);
        const double after = hook_table_rss_mb();
        const std::size_t held_after_idle = hook_table_size(runtime, *daemon);
        state.ResumeTiming();

        state.counters["rss_idle_mb"] = idle;
        state.counters["rss_burst_mb"] = burst;
        state.counters["rss_after_idle_mb"] = after;
        state.counters["rss_growth_after_idle_mb"] = after - idle;
        state.counters["sessions_after_burst"] = static_cast<double>(held_after_burst);
        state.counters["sessions_after_idle"] = static_cast<double>(held_after_idle);
        auto stopped = boost::asio::co_spawn(runtime.executor(), daemon->stop(), boost::asio::use_future);
        stopped.get();
    }
}
BENCHMARK(BM_HookSessionTableAfterIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
