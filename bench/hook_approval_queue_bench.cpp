// The hook daemon's approval queue while its one consumer (the program's forwarder) is held up and
// reads nothing: 20,000 permission requests of 16 KiB each, sent over its socket in waves of 200
// that each wait until the daemon has put them in front of the consumer and then all leave at once.
// This process's resident memory before the waves and at its peak during them: the queue keeps
// nothing of a request that left before it was read, so the peak stays near the figure before.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "hook_session_events.hpp"
#include "platform/local_socket.hpp"
#include "platform/testing/fakes.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "tree_memory.hpp"

namespace {

double approval_queue_kb_as_mb(const char* key) {
    return static_cast<double>(orvane::bench::proc_kb("/proc/self/status", key)) / 1024.0;
}

// Starts the peak ("VmHWM") again from the resident memory of now.
void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A Claude Code permission request for a command of `input_bytes`, framed as the bridge frames it:
// the hook's input, the command in it, is the envelope's context as well as its tool input.
std::string approval_queue_frame(std::size_t n, std::size_t input_bytes) {
    quor::core::BridgeEnvelope e;
    e.id = *quor::core::Uuid::new_v4();
    e.provider = quor::core::AgentProvider::Kind::claude_code;
    e.session_id = "queue-" + std::to_string(n % 16);
    e.event_type = quor::core::HookEventType::permission_request;
    e.tool_name = "Bash";
    std::string command = "echo " + std::to_string(n) + " ";
    command.resize(input_bytes, 'x');
    e.tool_input = quor::core::Json{{"command", command}};
    e.context = {{"session_id", e.session_id},
                 {"hook_event_name", "PermissionRequest"},
                 {"tool_name", "Bash"},
                 {"tool_input", *e.tool_input}};
    e.expects_response = true;
    const std::string body = quor::core::write_bridge_envelope(e);
    return quor::core::frame_length_prefix(static_cast<std::uint32_t>(body.size())) + body;
}

template <class T>
T approval_queue_wait(orvane::Runtime& runtime, boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(runtime.executor(), std::move(work), boost::asio::use_future).get();
}

// Until the daemon holds `count` waiting requests, within a bound.
bool approval_queue_waiting(orvane::Runtime& runtime, quor::core::HookDaemon& daemon, std::size_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (approval_queue_wait(runtime, daemon.pending_count_for_test()) != count) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A one-way session start, and the wait until the daemon's session loop announced it: whatever
// reached the daemon before it has been put in front of the consumer by then.
bool approval_queue_loop_passed(const std::filesystem::path& socket,
                                orvane::async::BroadcastReceiver<quor::core::HookSessionEvent>& events,
                                const std::string& marker) {
    if (!orvane::bench::send_session_start(socket, marker)) return false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        auto next = events.try_recv();
        if (next) {
            if (next->kind == quor::core::HookSessionEvent::Kind::started && next->key == "claude:" + marker) {
                return true;
            }
        } else if (next.error().code != orvane::async::AsyncErrc::lagged) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return false;
}

void BM_HookApprovalQueueWhileItsConsumerIsBusy(benchmark::State& state) {
    constexpr std::size_t kRequests = 20'000, kWave = 200, kInputBytes = 16 * 1024;
    for (auto _ : state) {
        orvane::platform::fakes::TempDir dir;
        orvane::Runtime runtime{orvane::Runtime::Options{.workers = 1, .blocking_threads = 1}};
        quor::core::HookDaemonConfig config;
        config.endpoint = dir.path() / "quor-hooks-approvals";
        auto started =
            quor::core::HookDaemon::start_with(config, runtime.executor(), runtime.blocking_executor(),
                                               std::make_unique<quor::core::DefaultToolApprovalPolicy>(), std::nullopt);
        if (!started) {
            state.SkipWithError(started.error().message().c_str());
            return;
        }
        auto daemon = *started;
        auto events = daemon->subscribe();
        // The held-up consumer: subscribed and registered, so requests wait for it, never read.
        auto unread = daemon->subscribe_approvals();
        auto registration = daemon->register_approval_consumer();

        std::size_t sent = 0;
        const auto wave = [&](std::size_t size) {
            std::vector<orvane::platform::LocalStreamConnection> agents;
            agents.reserve(size);
            for (std::size_t i = 0; i < size; ++i, ++sent) {
                auto agent = orvane::platform::LocalStreamConnection::connect(config.endpoint);
                if (!agent) return false;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                if (!agent->write_all(approval_queue_frame(sent, kInputBytes), deadline).ok()) return false;
                agents.push_back(std::move(*agent));
            }
            if (!approval_queue_waiting(runtime, *daemon, size)) return false;
            if (!approval_queue_loop_passed(config.endpoint, events, "marker-" + std::to_string(sent))) return false;
            agents.clear();  // every agent of the wave leaves at once
            return approval_queue_waiting(runtime, *daemon, 0);
        };
        // A first wave, so the figure before includes the daemon's own warm-up.
        if (!wave(kWave)) {
            state.SkipWithError("the warm-up wave did not go through");
            return;
        }
        const double before = approval_queue_kb_as_mb("VmRSS");
        reset_resident_peak();
        for (std::size_t done = 0; done < kRequests; done += kWave) {
            if (!wave(kWave)) {
                state.SkipWithError("a wave did not go through");
                return;
            }
        }
        const double peak = approval_queue_kb_as_mb("VmHWM");
        const double after = approval_queue_kb_as_mb("VmRSS");

        state.counters["rss_before_mb"] = before;
        state.counters["rss_peak_mb"] = peak;
        state.counters["peak_growth_mb"] = peak - before;
        state.counters["rss_after_mb"] = after;
        auto stopped = boost::asio::co_spawn(runtime.executor(), daemon->stop(), boost::asio::use_future);
        stopped.get();
    }
}
BENCHMARK(BM_HookApprovalQueueWhileItsConsumerIsBusy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
