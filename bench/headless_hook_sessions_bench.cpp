// `orvane --headless` under 100,000 one-way hook events, each from a new session, sent to its hook
// socket: the program's resident memory (and its anonymous part) when idle after a first burst of
// 2,000 sessions was forgotten, right after the burst and once the sessions' idle time has passed
// (shortened for the run through QUOR_PALLO_HOOK_SESSION_IDLE_SECS). The daemon's table and the
// program's own per-session entries are bounded and forget idle sessions, so the figure after the
// idle time stays near the idle one.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <string>
#include <thread>

#include "hook_session_events.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "program/headless_home.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "tree_memory.hpp"

namespace {

struct HeadlessMemory {
    double rss_mb = 0;
    double anon_mb = 0;  // what the program allocated, without its code and libraries
};

HeadlessMemory headless_memory(int pid) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    return {static_cast<double>(orvane::bench::proc_kb(status, "VmRSS")) / 1024.0,
            static_cast<double>(orvane::bench::proc_kb(status, "RssAnon")) / 1024.0};
}

// One session start each; the socket's backlog fills when the burst runs ahead of the daemon, so
// a refused one waits and goes again. Answers how many never went.
std::size_t send_sessions(const std::filesystem::path& socket, const std::string& prefix, std::size_t count) {
    std::size_t refused = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int tries = 0;
        while (!orvane::bench::send_session_start(socket, prefix + std::to_string(i)) && ++tries < 1000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (tries == 1000) ++refused;
    }
    return refused;
}

// Past the idle time; the table is looked over as the next event arrives.
void forget_idle(const std::filesystem::path& socket, std::chrono::seconds idle_time) {
    std::this_thread::sleep_for(idle_time + std::chrono::seconds(2));
    orvane::bench::send_session_start(socket, "after-idle");
    std::this_thread::sleep_for(std::chrono::seconds(2));
}

void BM_HeadlessHookSessionsAfterIdle(benchmark::State& state) {
    using namespace std::chrono_literals;
    constexpr std::size_t kEvents = 100'000;
    constexpr auto kIdleTime = 10s;
    for (auto _ : state) {
        orvane::platform::fakes::TempDir home;
        auto env = orvane::testing_headless::headless_home_environment(home.path());
        env["USERNAME"] = "bench";
        env["ORVANE_LOG_LEVEL"] = "warn";
        env["QUOR_PALLO_HOOK_SESSION_IDLE_SECS"] = std::to_string(kIdleTime.count());
        const auto socket = home.path() / "run" / "quor-hooks-bench";
        auto child = orvane::platform::make_process_spawner()->start(
            {.program = ORVANE_EXE, .args = {"--headless"}, .env_overrides = env, .deadline = 600s});
        if (!child) {
            state.SkipWithError("orvane did not start");
            return;
        }
        const int pid = (*child)->pid();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline &&
               !orvane::platform::LocalStreamConnection::connect(socket)) {
            std::this_thread::sleep_for(20ms);
        }
        // Warm-up: a first burst past the table's bound, forgotten after the idle time, so that the
        // idle figure includes the code and buffers the burst below uses.
        send_sessions(socket, "warm-", 2 * quor::core::kMaxHookSessions);
        forget_idle(socket, kIdleTime);
        const auto idle = headless_memory(pid);

        const std::size_t refused = send_sessions(socket, "burst-", kEvents);
        std::this_thread::sleep_for(1s);
        const auto burst = headless_memory(pid);

        state.PauseTiming();
        forget_idle(socket, kIdleTime);
        const auto after = headless_memory(pid);
        state.ResumeTiming();

        state.counters["program_rss_idle_mb"] = idle.rss_mb;
        state.counters["program_rss_burst_mb"] = burst.rss_mb;
        state.counters["program_rss_after_idle_mb"] = after.rss_mb;
        state.counters["program_rss_growth_after_idle_mb"] = after.rss_mb - idle.rss_mb;
        state.counters["program_anon_growth_after_idle_mb"] = after.anon_mb - idle.anon_mb;
        state.counters["refused"] = static_cast<double>(refused);
        ::kill(pid, SIGTERM);
        (*child)->wait_for(30s);
    }
}
BENCHMARK(BM_HeadlessHookSessionsAfterIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
