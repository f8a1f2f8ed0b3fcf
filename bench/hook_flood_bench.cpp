// Live requests under a flood of one-way hook frames, sent through the real quor_hook_bridge while
// other programs flood its socket.
// - BM_HookLiveRequestsUnderOneWayFlood: 100,000 one-way tool calls sent by 16 senders as fast as
//   the socket takes them (a refused frame is dropped), and meanwhile 5 tool calls that wait for
//   the user.
// - BM_HookLiveRequestsUnderResendingFlood/<senders>: 32 or 64 senders whose connect never waits
//   and who send a refused frame again at once, until 8 tool calls that wait for the user are
//   answered.
// Figures: the live requests handed back to their terminal (the bridge printed no answer), the
// slowest and the median time from a bridge's start to its card (the request in front of the
// user), the one-way frames the socket refused, and the slowest and median run of the real bridge
// for a one-way hook (a post_tool_use) sent during the flood, start to exit.
//
// Measured on a 15-core machine shared with other builds, one iteration a run, before the bridge
// asked a busy socket again without a pause (it slept in the kernel's connect for up to 2 s) and
// the daemon served a waiting request beyond its connection limit, and after:
// - one-way flood, 16 senders: handed back 0 of 5 before and after; time to card median 198-278
//   ms, at most 256-347 ms; a one-way hook 3.7-4.1 ms median, at most 7.8-15.5 ms.
// - resending flood, 32 senders: handed back 0, 0, 0 of 8 before, 0 in 5 runs after; time to
//   card median 1.14-1.61 s before, 0.41-1.30 s after, at most 1.3-2.5 s before, 0.4-3.6 s after;
//   a one-way hook 4.4-5.3 ms median before, 4.1-7.9 ms after, at most 16-36 ms before, 18-32 ms
//   after.
// - resending flood, 64 senders: handed back 1, 1, 0 of 8 before, 0 in 4 runs after; time to
//   card median 1.5-2.1 s before and 1.2-2.1 s after; a one-way hook at most 47-142 ms before,
//   68-194 ms after (the machine's load, mostly: 64 senders spinning on 15 cores).
// The hook test's rows of such floods (bridges started closer together) handed back 4 to 8 of 8
// before. A card waits behind the connections queued before its own: about the flood's length.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "platform/local_socket.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "quor_pallo_core/hook_daemon.hpp"

namespace {
using namespace quor::core;

constexpr std::size_t kFloodFrames = 100'000;
constexpr std::size_t kFloodSenders = 16;
constexpr std::size_t kLiveRequests = 5;
constexpr const char* kFloodUser = "flood";

// One one-way pre_tool_use of `session`, sent on its own connection; false when the socket
// refused it.
bool send_one_way(const std::filesystem::path& socket, const std::string& body) {
    auto connection = orvane::platform::LocalStreamConnection::connect(socket);
    if (!connection) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    return connection->write_all(frame_length_prefix(static_cast<std::uint32_t>(body.size())) + body, deadline).ok();
}

struct FloodCards {
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point> shown;  // by session key
};

// Stands in for the pages: notes when each live request is shown and answers it allow.
boost::asio::awaitable<void> answer_live_requests(std::shared_ptr<HookDaemon> daemon,
                                                  orvane::async::BroadcastReceiver<HookSessionEvent> events,
                                                  std::shared_ptr<FloodCards> cards) {
    for (;;) {
        auto event = co_await events.recv();
        if (!event) {
            if (event.error().code == orvane::async::AsyncErrc::lagged) continue;
            co_return;
        }
        if (event->kind != HookSessionEvent::Kind::tool_approval_pending) continue;
        if (!event->key.starts_with("claude:live-")) continue;
        {
            std::lock_guard lock(cards->mutex);
            cards->shown.emplace(event->key, std::chrono::steady_clock::now());
        }
        co_await daemon->resolve_approval(event->envelope_id, BridgeDecision::allow, std::nullopt, std::nullopt);
    }
}

struct FloodShape {
    std::size_t senders;
    std::size_t live;
    bool resend;              // a refused frame is sent again at once, else dropped
    std::size_t most_frames;  // in all; a resending flood also ends once the live requests are answered
};

orvane::platform::ProcessOutcome run_flood_bridge(const std::filesystem::path& dir, const char* event,
                                                  std::string input) {
    orvane::platform::ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                                             .args = {"--provider", "claude", "--event", event}};
    request.stdin_text = std::move(input);
    request.env_overrides = {{"XDG_RUNTIME_DIR", dir.string()},
                             {"USERNAME", kFloodUser},
                             {"QUOR_PALLO_HOOK_REPORT", "0"},
                             {"RUST_LOG", "off"}};
    auto outcome = orvane::platform::make_process_spawner()->run(request);
    return outcome ? std::move(*outcome) : orvane::platform::ProcessOutcome{};
}

double median_of(std::vector<double>& values) {
    if (values.empty()) return -1.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void run_live_requests_under_flood(benchmark::State& state, const FloodShape& shape) {
    for (auto _ : state) {
        orvane::platform::fakes::TempDir dir;
        orvane::Runtime runtime{orvane::Runtime::Options{.workers = 2, .blocking_threads = 1}};
        HookDaemonConfig config;
        config.endpoint = dir.path() / (std::string("quor-hooks-") + kFloodUser);
        auto started = HookDaemon::start_with(config, runtime.executor(), runtime.blocking_executor(),
                                              std::make_unique<DefaultToolApprovalPolicy>(), dir.path());
        if (!started) {
            state.SkipWithError(started.error().message().c_str());
            return;
        }
        auto daemon = *started;
        auto cards = std::make_shared<FloodCards>();
        boost::asio::co_spawn(runtime.executor(), answer_live_requests(daemon, daemon->subscribe(), cards),
                              boost::asio::detached);
        auto consumer = daemon->register_approval_consumer();

        std::atomic<bool> stop{false};
        std::atomic<std::size_t> sent{0}, refused{0};
        std::vector<std::thread> senders;
        for (std::size_t s = 0; s < shape.senders; ++s) {
            senders.emplace_back([&, s] {
                BridgeEnvelope e;
                e.provider = AgentProvider::Kind::claude_code;
                e.session_id = "flood-" + std::to_string(s);
                e.event_type = HookEventType::pre_tool_use;
                e.tool_name = "Bash";
                e.tool_input = Json{{"command", "make"}};
                e.expects_response = false;
                for (std::size_t i = s; i < shape.most_frames && !stop.load(); i += shape.senders) {
                    e.id = *Uuid::new_v4();
                    const std::string body = write_bridge_envelope(e);
                    while (!send_one_way(config.endpoint, body)) {
                        ++refused;
                        if (!shape.resend || stop.load()) break;
                    }
                    ++sent;
                }
            });
        }

        // The live requests start one after another while the flood runs, and one-way hooks of
        // the real bridge go between them.
        struct Live {
            std::chrono::steady_clock::time_point start;
            orvane::platform::ProcessOutcome outcome;
        };
        std::vector<Live> live(shape.live);
        std::vector<std::thread> bridges;
        std::vector<double> one_way_ms;
        const std::size_t step = shape.resend ? 500 : shape.most_frames / (shape.live + 2);
        for (std::size_t i = 0; i < shape.live; ++i) {
            while (sent.load() < std::min((i + 1) * step, shape.most_frames)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            live[i].start = std::chrono::steady_clock::now();
            bridges.emplace_back([&, i] {
                live[i].outcome = run_flood_bridge(dir.path(), "permission-request",
                                                   R"({"session_id":"live-)" + std::to_string(i) +
                                                       R"(","tool_name":"Bash","tool_input":{"command":"git push"}})");
            });
            for (int k = 0; k < 3; ++k) {
                const auto begun = std::chrono::steady_clock::now();
                (void)run_flood_bridge(dir.path(), "post-tool-use",
                                       R"({"session_id":"one-way","tool_name":"Bash","tool_input":{"command":"ls"}})");
                one_way_ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
            }
        }
        for (auto& bridge : bridges) bridge.join();
        stop = true;
        for (auto& sender : senders) sender.join();

        std::size_t handed_back = 0;
        std::vector<double> to_card_ms;
        {
            std::lock_guard lock(cards->mutex);
            for (std::size_t i = 0; i < shape.live; ++i) {
                if (live[i].outcome.stdout_text.find("\"allow\"") == std::string::npos) ++handed_back;
                auto shown = cards->shown.find("claude:live-" + std::to_string(i));
                if (shown == cards->shown.end()) continue;
                to_card_ms.push_back(std::chrono::duration<double, std::milli>(shown->second - live[i].start).count());
            }
        }
        state.counters["live_requests"] = static_cast<double>(shape.live);
        state.counters["handed_back"] = static_cast<double>(handed_back);
        state.counters["to_card_max_ms"] =
            to_card_ms.empty() ? -1.0 : *std::max_element(to_card_ms.begin(), to_card_ms.end());
        state.counters["to_card_median_ms"] = median_of(to_card_ms);
        state.counters["one_way_refused"] = static_cast<double>(refused.load());
        state.counters["one_way_hook_max_ms"] =
            one_way_ms.empty() ? -1.0 : *std::max_element(one_way_ms.begin(), one_way_ms.end());
        state.counters["one_way_hook_median_ms"] = median_of(one_way_ms);
        auto stopped = boost::asio::co_spawn(runtime.executor(), daemon->stop(), boost::asio::use_future);
        stopped.get();
    }
}

void BM_HookLiveRequestsUnderOneWayFlood(benchmark::State& state) {
    run_live_requests_under_flood(state, {kFloodSenders, kLiveRequests, false, kFloodFrames});
}
BENCHMARK(BM_HookLiveRequestsUnderOneWayFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

// The argument is the number of senders.
void BM_HookLiveRequestsUnderResendingFlood(benchmark::State& state) {
    run_live_requests_under_flood(state, {static_cast<std::size_t>(state.range(0)), 8, true, kFloodFrames * 8});
}
BENCHMARK(BM_HookLiveRequestsUnderResendingFlood)->Arg(32)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
