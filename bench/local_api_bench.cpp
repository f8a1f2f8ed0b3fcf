// The local API under 100 keep-alive clients at once, each calling in turn over its own loopback
// connection: the latency of `system.info` and of `appSettings.getTheme` (a settings read on the
// blocking pool), p50 and p99 (goal: p99 under 2 ms), against a bare server of the same transport
// answering a fixed body in the same run. Then the resident size of `orvane --headless` idling with
// the server up (goal 40 MB).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "app_settings/app_settings.hpp"
#include "app_settings/preferred_audio_input.hpp"
#include "local_api/app_settings_domain.hpp"
#include "platform/loopback_socket_owner.hpp"
#include "local_api/server.hpp"
#include "local_api/loopback_client.hpp"
#include "loopback_round.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::local_api::testing::LoopbackClient;

// The goal's load; one client alone shows the cost of a call without queueing.
constexpr int kGoalClients = 100;

// The smoke run (a minimum time under 0.1 s) makes few calls and idles briefly.
bool g_local_api_smoke = false;
bool local_api_smoke() { return g_local_api_smoke; }

// A server of the same transport that answers every request with one fixed body.
class FixedBodyService final : public orvane::net::HttpService {
public:
    std::optional<orvane::net::HttpServerResponse> check_head(const orvane::net::HttpRequestHead&) override {
        return std::nullopt;
    }
    orvane::net::HttpServerResponse body_unreadable(const orvane::net::HttpRequestHead&, std::string_view) override {
        return {400, {}, ""};
    }
    boost::asio::awaitable<orvane::net::HttpReply> handle(orvane::net::HttpServerRequest) override {
        co_return orvane::net::HttpServerResponse{
            200, {{"content-type", "application/json"}}, R"({"json":"dark","meta":[]})"};
    }
};

using orvane::bench::concurrent_round;
using orvane::bench::percentile_of;

void report_latency(benchmark::State& state, const std::vector<double>& all) {
    state.counters["p50_ms"] = percentile_of(all, 0.50);
    state.counters["p99_ms"] = percentile_of(all, 0.99);
    state.counters["max_ms"] = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    state.counters["calls"] = static_cast<double>(all.size());
    state.counters["goal_p99_ms"] = 2;
}

// The program's settings, in a temporary folder, as `appSettings` reads them.
struct BenchSettings {
    orvane::platform::fakes::TempDir dir;
    std::shared_ptr<orvane::settings_store::SettingsStore> store =
        std::make_shared<orvane::settings_store::SettingsStore>(
            std::make_shared<orvane::platform::fakes::FakeAppDirectories>(dir.path()));
    orvane::StateRegistry registry;
    BenchSettings() {
        registry.manage_new<orvane::app_settings::Locale>();
        registry.manage_new<orvane::app_settings::Theme>();
        registry.manage_new<orvane::app_settings::SidebarVisibility>();
        registry.manage_new<orvane::app_settings::PreferredAudioInputRoutingState>();
    }
};

void BM_LocalApiConcurrentClients(benchmark::State& state) {
    orvane::Runtime runtime(orvane::Runtime::Options{});
    BenchSettings settings;
    auto router = std::make_shared<orvane::local_api::ProcedureRouter>();
    router->provide("system", orvane::local_api::system_procedures());
    router->provide(
        "appSettings",
        orvane::local_api::app_settings_domain(
            runtime, std::make_shared<orvane::app_settings::AppSettings>(settings.store, settings.registry, nullptr),
            std::make_shared<orvane::app_settings::PreferredAudioInputService>(
                settings.store, settings.registry.get<orvane::app_settings::PreferredAudioInputRoutingState>(), nullptr,
                [] { return std::chrono::steady_clock::now(); })));
    auto running = orvane::local_api::start_local_api_server(
        runtime, 0, {router, orvane::platform::make_loopback_socket_owner(), orvane::net::HttpServerLimits{}});
    if (!running) return state.SkipWithError(running.error().c_str());
    const std::string target = state.range(0) == 0 ? "/rpc/system/info" : "/rpc/appSettings/getTheme";
    const int clients = static_cast<int>(state.range(1));
    const int calls = local_api_smoke() ? 3 : (clients == 1 ? 2000 : 200);
    std::vector<double> all;
    for (auto _ : state) {
        auto [round, wall] = concurrent_round(running->port, target, calls, clients);
        if (round.empty()) return state.SkipWithError("a call failed");
        all.insert(all.end(), round.begin(), round.end());
        state.SetIterationTime(wall);
    }
    report_latency(state, all);
    running->server->stop();
}
// Args: the procedure (0 system.info, 1 appSettings.getTheme), the clients.
BENCHMARK(BM_LocalApiConcurrentClients)
    ->Args({0, kGoalClients})
    ->Args({1, kGoalClients})
    ->Args({0, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_BareTransportConcurrentClients(benchmark::State& state) {
    orvane::Runtime runtime(orvane::Runtime::Options{});
    auto server = orvane::net::HttpServer::bind_loopback(runtime.executor(), 0);
    if (!server) return state.SkipWithError(server.error().c_str());
    const std::uint16_t port = *(*server)->local_port();
    boost::asio::co_spawn(runtime.executor(), (*server)->serve(std::make_shared<FixedBodyService>(), {}, {}),
                          boost::asio::detached);
    const int clients = static_cast<int>(state.range(0));
    const int calls = local_api_smoke() ? 3 : (clients == 1 ? 2000 : 200);
    std::vector<double> all;
    for (auto _ : state) {
        auto [round, wall] = concurrent_round(port, "/rpc/system/info", calls, clients);
        if (round.empty()) return state.SkipWithError("a call failed");
        all.insert(all.end(), round.begin(), round.end());
        state.SetIterationTime(wall);
    }
    report_latency(state, all);
    (*server)->stop();
}
BENCHMARK(BM_BareTransportConcurrentClients)
    ->Arg(kGoalClients)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// `orvane --headless` under a temporary home, idling with its local API listening.
void BM_HeadlessIdleRssWithLocalApi(benchmark::State& state) {
    const auto idle = local_api_smoke() ? 1s : 5s;
    for (auto _ : state) {
        orvane::platform::fakes::TempDir home;
        fs::create_directories(home.path() / "run");
        const auto log_path = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
        auto child = orvane::platform::make_process_spawner()->start(
            {.program = ORVANE_EXE,
             .args = {"--headless"},
             .env_overrides = {{"HOME", home.path().string()},
                               {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                               {"XDG_DATA_HOME", (home.path() / "data").string()},
                               {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                               {"XDG_RUNTIME_DIR", (home.path() / "run").string()}},
             .deadline = 600s});
        if (!child) return state.SkipWithError("orvane did not start");
        const bool up = orvane::testing_support::eventually(
            [&] {
                const std::string log = orvane::testing_support::read_file_bytes(log_path);
                return log.find("running headless") != std::string::npos &&
                       log.find("[LocalApi] loopback API listening") != std::string::npos;
            },
            120s);
        std::this_thread::sleep_for(idle);
        std::ifstream status("/proc/" + std::to_string((*child)->pid()) + "/status");
        double rss_kb = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) rss_kb = std::stod(line.substr(6));
        }
        ::kill((*child)->pid(), SIGTERM);
        (void)(*child)->wait_for(60s);
        if (!up) return state.SkipWithError("the local API never listened");
        state.counters["rss_MB"] = rss_kb / 1024.0;
        state.counters["goal_MB"] = 40;
    }
}
BENCHMARK(BM_HeadlessIdleRssWithLocalApi)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view flag = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(flag)) g_local_api_smoke = std::strtod(arg.substr(flag.size()).data(), nullptr) < 0.1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
