// Live requests under a flood of one-way hook frames: 100,000 one-way tool calls sent by 16
// senders as fast as the socket takes them, and meanwhile 5 tool calls that wait for the user
// sent through the real quor_hook_bridge. Figures: the live requests handed back to their
// terminal (the bridge printed no answer) out of 5, the slowest and the median time from a
// bridge's start to its card (the request in front of the user), and the one-way frames the
// socket refused.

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

void BM_HookLiveRequestsUnderOneWayFlood(benchmark::State& state) {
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

        std::atomic<std::size_t> sent{0}, refused{0};
        std::vector<std::thread> senders;
        for (std::size_t s = 0; s < kFloodSenders; ++s) {
            senders.emplace_back([&, s] {
                BridgeEnvelope e;
                e.provider = AgentProvider::Kind::claude_code;
                e.session_id = "flood-" + std::to_string(s);
                e.event_type = HookEventType::pre_tool_use;
                e.tool_name = "Bash";
                e.tool_input = Json{{"command", "make"}};
                e.expects_response = false;
                for (std::size_t i = s; i < kFloodFrames; i += kFloodSenders) {
                    e.id = *Uuid::new_v4();
                    const std::string body = write_bridge_envelope(e);
                    if (!send_one_way(config.endpoint, body)) ++refused;
                    ++sent;
                }
            });
        }

        // The live requests start one after another while the flood runs.
        struct Live {
            std::chrono::steady_clock::time_point start;
            orvane::platform::ProcessOutcome outcome;
        };
        std::vector<Live> live(kLiveRequests);
        std::vector<std::thread> bridges;
        for (std::size_t i = 0; i < kLiveRequests; ++i) {
            while (sent.load() < (i + 1) * kFloodFrames / (kLiveRequests + 2)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            live[i].start = std::chrono::steady_clock::now();
            bridges.emplace_back([&, i] {
                orvane::platform::ProcessRequest request{
                    .program = QUOR_HOOK_BRIDGE_EXE, .args = {"--provider", "claude", "--event", "permission-request"}};
                request.stdin_text = R"({"session_id":"live-)" + std::to_string(i) +
                                     R"(","tool_name":"Bash","tool_input":{"command":"git push"}})";
                request.env_overrides = {{"XDG_RUNTIME_DIR", dir.path().string()},
                                         {"USERNAME", kFloodUser},
                                         {"QUOR_PALLO_HOOK_REPORT", "0"},
                                         {"RUST_LOG", "off"}};
                auto outcome = orvane::platform::make_process_spawner()->run(request);
                if (outcome) live[i].outcome = std::move(*outcome);
            });
        }
        for (auto& bridge : bridges) bridge.join();
        for (auto& sender : senders) sender.join();

        std::size_t handed_back = 0;
        std::vector<double> to_card_ms;
        {
            std::lock_guard lock(cards->mutex);
            for (std::size_t i = 0; i < kLiveRequests; ++i) {
                if (live[i].outcome.stdout_text.find("\"allow\"") == std::string::npos) ++handed_back;
                auto shown = cards->shown.find("claude:live-" + std::to_string(i));
                if (shown == cards->shown.end()) continue;
                to_card_ms.push_back(std::chrono::duration<double, std::milli>(shown->second - live[i].start).count());
            }
        }
        std::sort(to_card_ms.begin(), to_card_ms.end());
        state.counters["handed_back_of_5"] = static_cast<double>(handed_back);
        state.counters["to_card_max_ms"] = to_card_ms.empty() ? -1.0 : to_card_ms.back();
        state.counters["to_card_median_ms"] = to_card_ms.empty() ? -1.0 : to_card_ms[to_card_ms.size() / 2];
        state.counters["one_way_refused"] = static_cast<double>(refused.load());
        auto stopped = boost::asio::co_spawn(runtime.executor(), daemon->stop(), boost::asio::use_future);
        stopped.get();
    }
}
BENCHMARK(BM_HookLiveRequestsUnderOneWayFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
