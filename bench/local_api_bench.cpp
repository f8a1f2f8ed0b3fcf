// The local API under 100 keep-alive clients at once, each calling in turn over its own loopback
// connection: the latency of `system.info` and of `appSettings.getTheme` (a settings value the
// program keeps in memory), p50 and p99 (goal: p99 at most 1.2 times the bare server's in the same
// run at any load, and at most 1 ms quiet), against a bare server of the same transport answering a
// fixed body. The clients are asynchronous, on two threads;
// the former thread-per-client generator runs beside them for comparison. Then the resident size of `orvane --headless`
// idling with the server up, once start-up's pages have gone back (goal 22 MB), and again after a
// flood of refused inbox saves.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "against_peer.hpp"
#include "app_settings/app_settings.hpp"
#include "app_settings/preferred_audio_input.hpp"
#include "app_settings/app_settings_domain.hpp"
#include "platform/loopback_socket_owner.hpp"
#include "local_api/server.hpp"
#include "local_api/loopback_client.hpp"
#include "loopback_round.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "program/headless_home.hpp"
#include "surfaces/procedures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::local_api::testing::LoopbackClient;

// The goal's load; one client alone shows the cost of a call without queueing.
constexpr int kGoalClients = 100;

// The smoke run (a minimum time under 0.1 s) makes few calls and idles briefly.
bool g_local_api_smoke = false;
bool local_api_smoke() { return g_local_api_smoke; }

using orvane::bench::percentile_of;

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

// The request every client sends, made once per client as an HTTP client library would.
std::string bench_request(std::uint16_t port, const std::string& target) {
    return "POST " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) +
           "\r\ncontent-type: application/json\r\ncontent-length: 0\r\n\r\n";
}

// Milliseconds per call of every client, the wall time of the whole round, and the time from a
// client's connect to its first answer (accepting and admitting the connection), kept apart from
// the calls on the kept-alive connection.
struct RoundFigures {
    std::vector<double> calls;
    double wall = 0;
    std::vector<double> first_answer;
    // The processor time the rest of the process (the server) spent on the round, when the load
    // generator can tell its own apart: unlike the latencies, it hardly moves when other work
    // crowds the machine, so it shows what a change costs or saves.
    std::optional<double> server_cpu_seconds;
};

double cpu_seconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One status line and content-length body out of `buffer` (already holding `head_end`, the end of
// its head); 0 when the answer is not a 200.
unsigned answer_status(std::string_view head) {
    return head.size() > 12 ? static_cast<unsigned>(std::atoi(std::string(head.substr(9, 3)).c_str())) : 0;
}

// The load generator: `client_count` keep-alive connections, each calling in turn (the next call
// as soon as its answer has arrived), driven by a few threads of asynchronous clients rather than a
// thread per client, so that what queues is the server and not the machine's scheduler juggling a
// hundred blocked threads. Each call's time runs from its write to the last byte of its answer.
class AsyncClientLoad {
public:
    AsyncClientLoad(std::uint16_t port, std::string target, int client_count, int threads)
        : request_(bench_request(port, target)), port_(port) {
        for (int i = 0; i < threads; ++i) contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
        for (int i = 0; i < client_count; ++i) {
            clients_.push_back(std::make_unique<Client>(*contexts_[static_cast<std::size_t>(i) % contexts_.size()]));
        }
    }

    // Connects every client and makes one call on each (not measured as a call), then `calls` calls
    // on each at once.
    std::optional<RoundFigures> round(int calls) {
        RoundFigures figures;
        std::atomic<int> failures{0};
        run_all([&](Client& client) -> boost::asio::awaitable<void> {
            const auto start = std::chrono::steady_clock::now();
            boost::system::error_code ec;
            client.socket.connect({boost::asio::ip::address_v4::loopback(), port_}, ec);
            if (ec) {
                ++failures;
                co_return;
            }
            client.socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
            if (co_await client.call(request_) != 200) ++failures;
            client.first_answer = ms_since(start);
        });
        if (failures.load() > 0) return std::nullopt;
        const auto round_start = std::chrono::steady_clock::now();
        const double process_cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double client_cpu = run_all([&](Client& client) -> boost::asio::awaitable<void> {
            client.times.clear();
            client.times.reserve(static_cast<std::size_t>(calls));
            for (int n = 0; n < calls; ++n) {
                const auto start = std::chrono::steady_clock::now();
                if (co_await client.call(request_) != 200) {
                    ++failures;
                    co_return;
                }
                client.times.push_back(ms_since(start));
            }
        });
        figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - round_start).count();
        figures.server_cpu_seconds = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_cpu_start - client_cpu;
        if (failures.load() > 0) return std::nullopt;
        for (auto& client : clients_) {
            figures.calls.insert(figures.calls.end(), client->times.begin(), client->times.end());
            figures.first_answer.push_back(client->first_answer);
            boost::system::error_code ignored;
            client->socket.close(ignored);
        }
        return figures;
    }

private:
    struct Client {
        explicit Client(boost::asio::io_context& io) : socket(io) {}
        boost::asio::ip::tcp::socket socket;
        std::string buffer;
        std::vector<double> times;
        double first_answer = 0;

        // One request and its whole answer; the answer's status, 0 when the connection failed.
        boost::asio::awaitable<unsigned> call(const std::string& request) {
            constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
            auto [write_ec, written] = co_await boost::asio::async_write(socket, boost::asio::buffer(request), tuple);
            if (write_ec) co_return 0;
            std::size_t head_end = std::string::npos;
            std::size_t total = 0;
            for (;;) {
                if (head_end == std::string::npos) {
                    const auto found = buffer.find("\r\n\r\n");
                    if (found != std::string::npos) {
                        head_end = found + 4;
                        const auto head = std::string_view(buffer).substr(0, head_end);
                        auto length = orvane::local_api::testing::LoopbackClient::field(head, "content-length");
                        total = head_end + (length ? std::stoul(*length) : 0);
                    }
                }
                if (head_end != std::string::npos && buffer.size() >= total) break;
                const std::size_t had = buffer.size();
                buffer.resize(had + 4096);
                auto [read_ec, n] =
                    co_await socket.async_read_some(boost::asio::buffer(buffer.data() + had, 4096), tuple);
                buffer.resize(had + n);
                if (read_ec) co_return 0;
            }
            const unsigned status = answer_status(std::string_view(buffer).substr(0, head_end));
            buffer.erase(0, total);
            co_return status;
        }
    };

    static double ms_since(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    // Runs `work` for every client on its thread's context, all at once, until every one has
    // ended; the processor seconds the client threads spent.
    template <class Work>
    double run_all(Work work) {
        for (auto& client : clients_) {
            boost::asio::co_spawn(client->socket.get_executor(), work(*client), boost::asio::detached);
        }
        std::vector<std::thread> threads;
        std::vector<double> spent(contexts_.size(), 0);
        for (std::size_t i = 0; i < contexts_.size(); ++i) {
            contexts_[i]->restart();
            threads.emplace_back([this, i, &spent] {
                contexts_[i]->run();
                spent[i] = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
            });
        }
        for (auto& t : threads) t.join();
        double total = 0;
        for (double seconds : spent) total += seconds;
        return total;
    }

    std::string request_;
    std::uint16_t port_;
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<std::unique_ptr<Client>> clients_;
};

// The former load generator, kept for comparison: a blocking client thread per connection, so
// that with a hundred of them the figure is mostly the scheduler's.
std::optional<RoundFigures> blocking_round(std::uint16_t port, const std::string& target, int calls, int client_count) {
    RoundFigures figures;
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < client_count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        clients.push_back(std::make_unique<LoopbackClient>(port));
        // The first call on each connection waits for its accepting and admission.
        if (clients.back()->call("POST", target, "").status != 200) return std::nullopt;
        figures.first_answer.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    auto [all, wall] = orvane::bench::calls_at_once(clients, target, calls);
    if (all.empty() && calls > 0) return std::nullopt;
    figures.calls = std::move(all);
    figures.wall = wall;
    return figures;
}

// The client threads of the asynchronous load generator.
constexpr int kLoadThreads = 2;

// Generator 0: asynchronous clients on `kLoadThreads` threads; 1: a blocking thread per client.
std::optional<RoundFigures> concurrent_round(std::uint16_t port, const std::string& target, int calls, int client_count,
                                             int generator) {
    if (generator == 1) return blocking_round(port, target, calls, client_count);
    AsyncClientLoad load(port, target, client_count, std::min(kLoadThreads, client_count));
    return load.round(calls);
}

void report_latency(benchmark::State& state, const std::vector<double>& all, const std::vector<double>& first) {
    state.counters["p50_ms"] = percentile_of(all, 0.50);
    state.counters["p99_ms"] = percentile_of(all, 0.99);
    state.counters["max_ms"] = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    state.counters["calls"] = static_cast<double>(all.size());
    state.counters["goal_p99_ms"] = 1;  // quiet; under load, 1.2 times the bare server's (printed last)
    state.counters["first_answer_p99_ms"] = percentile_of(first, 0.99);
}

// Rounds of `calls` calls on each client until the state is done; false after a failed call.
bool measure_rounds(benchmark::State& state, std::uint16_t port, const std::string& target, int clients,
                    int generator) {
    const int calls = local_api_smoke() ? 3 : (clients == 1 ? 2000 : 200);
    std::vector<double> all;
    std::vector<double> first;
    double server_cpu = 0;
    bool server_cpu_known = true;
    for (auto _ : state) {
        auto round = concurrent_round(port, target, calls, clients, generator);
        if (!round) {
            state.SkipWithError("a call failed");
            return false;
        }
        all.insert(all.end(), round->calls.begin(), round->calls.end());
        first.insert(first.end(), round->first_answer.begin(), round->first_answer.end());
        if (round->server_cpu_seconds) {
            server_cpu += *round->server_cpu_seconds;
        } else {
            server_cpu_known = false;
        }
        state.SetIterationTime(round->wall);
    }
    report_latency(state, all, first);
    if (server_cpu_known && !all.empty()) {
        state.counters["server_cpu_us_per_call"] = server_cpu * 1e6 / static_cast<double>(all.size());
    }
    return true;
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
    auto router = std::make_shared<orvane::surfaces::ProcedureRouter>();
    router->provide("system", orvane::surfaces::system_procedures());
    router->provide(
        "appSettings",
        orvane::app_settings::app_settings_domain(
            runtime, std::make_shared<orvane::app_settings::AppSettings>(settings.store, settings.registry, nullptr),
            std::make_shared<orvane::app_settings::PreferredAudioInputService>(
                settings.store, settings.registry.get<orvane::app_settings::PreferredAudioInputRoutingState>(), nullptr,
                [] { return std::chrono::steady_clock::now(); })));
    auto running = orvane::local_api::start_local_api_server(
        runtime, 0, {router, orvane::platform::make_loopback_socket_owner(), orvane::net::HttpServerLimits{}});
    if (!running) return state.SkipWithError(running.error().c_str());
    const std::string target = state.range(0) == 0 ? "/rpc/system/info" : "/rpc/appSettings/getTheme";
    (void)measure_rounds(state, running->port, target, static_cast<int>(state.range(1)),
                         static_cast<int>(state.range(2)));
    running->server->stop();
}
// Args: the procedure (0 system.info, 1 appSettings.getTheme), the clients, the load generator (0
// asynchronous clients on two threads, 1 a blocking thread per client).
BENCHMARK(BM_LocalApiConcurrentClients)
    ->Args({0, kGoalClients, 0})
    ->Args({1, kGoalClients, 0})
    ->Args({0, 1, 0})
    ->Args({0, kGoalClients, 1})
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
    (void)measure_rounds(state, port, "/rpc/system/info", static_cast<int>(state.range(0)),
                         static_cast<int>(state.range(1)));
    (*server)->stop();
}
// Args: the clients, the load generator.
BENCHMARK(BM_BareTransportConcurrentClients)
    ->Args({kGoalClients, 0})
    ->Args({1, 0})
    ->Args({kGoalClients, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The resident size of process `pid`, in MB.
double resident_mb_of(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    double rss_kb = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) rss_kb = std::stod(line.substr(6));
    }
    return rss_kb / 1024.0;
}

// `orvane --headless` under a temporary home with its local API up, for the memory figures below.
struct HeadlessUnderBench {
    orvane::platform::fakes::TempDir home;
    std::unique_ptr<orvane::platform::ChildProcess> child;
    std::uint16_t port = 0;

    fs::path settings() const { return home.path() / "config" / "com.quor.orvane" / "settings.json"; }
    std::uintmax_t settings_bytes() const { return fs::exists(settings()) ? fs::file_size(settings()) : 0; }
    double settings_mb() const { return static_cast<double>(settings_bytes()) / (1024.0 * 1024.0); }
    double resident_mb() const { return resident_mb_of(child->pid()); }

    bool start() {
        auto started = orvane::platform::make_process_spawner()->start(
            {.program = ORVANE_EXE,
             .args = {"--headless"},
             .env_overrides = orvane::testing_headless::headless_home_environment(home.path()),
             .deadline = 600s});
        if (!started) return false;
        child = std::move(*started);
        std::optional<std::uint16_t> found;
        const bool up = orvane::testing_support::eventually(
            [&] {
                const std::string log = orvane::testing_headless::log_of(home.path());
                found = orvane::testing_headless::local_api_port_in(log);
                return log.find("running headless") != std::string::npos && found;
            },
            120s);
        if (up) port = *found;
        return up;
    }
    ~HeadlessUnderBench() {
        if (!child) return;
        ::kill(child->pid(), SIGTERM);
        (void)child->wait_for(60s);
    }
};

// `orvane --headless` under a temporary home, idling with its local API listening.
void BM_HeadlessIdleRssWithLocalApi(benchmark::State& state) {
    // Past the moment the program gives back start-up's pages (5 s after it runs headless).
    const auto idle = local_api_smoke() ? 1s : 10s;
    for (auto _ : state) {
        HeadlessUnderBench program;
        if (!program.start()) return state.SkipWithError("the local API never listened");
        std::this_thread::sleep_for(idle);
        state.counters["rss_MB"] = program.resident_mb();
        state.counters["goal_MB"] = 22;
    }
}
BENCHMARK(BM_HeadlessIdleRssWithLocalApi)->Iterations(1)->Unit(benchmark::kMillisecond);

// A local client flooding the inbox: 60 saves of 200,000 characters each, every one refused for
// its length. The resident size after them against the idle figure of the same run (goal: at
// most 1.25 times it), and the settings file, which the refusals leave as it was.
void BM_HeadlessRssAfterARefusedInboxFlood(benchmark::State& state) {
    const auto idle = local_api_smoke() ? 1s : 5s;
    const int saves = local_api_smoke() ? 6 : 60;
    for (auto _ : state) {
        HeadlessUnderBench program;
        if (!program.start()) return state.SkipWithError("the local API never listened");
        std::this_thread::sleep_for(idle);
        const double idle_mb = program.resident_mb();
        const auto settings_before = program.settings_bytes();
        LoopbackClient client(program.port);
        const std::string body =
            R"({"json":{"type":"note","title":"flood","content":")" + std::string(200000, 'x') + R"("},"meta":[]})";
        int refused = 0;
        for (int i = 0; i < saves; ++i) refused += client.call("POST", "/rpc/voiceInbox/saveItem", body).status == 400;
        std::this_thread::sleep_for(idle);
        const double after_mb = program.resident_mb();
        const auto settings_after = program.settings_bytes();
        if (refused != saves) return state.SkipWithError("a save over the limit was not refused");
        state.counters["idle_MB"] = idle_mb;
        state.counters["after_flood_MB"] = after_mb;
        state.counters["ratio"] = idle_mb > 0 ? after_mb / idle_mb : 0;
        state.counters["goal_ratio"] = 1.25;
        state.counters["settings_growth_bytes"] =
            static_cast<double>(settings_after) - static_cast<double>(settings_before);
    }
}
BENCHMARK(BM_HeadlessRssAfterARefusedInboxFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

std::string repeated_text(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Fifty inbox saves at the caps (120-character title, 20,000-character content and transcript, the
// content again as the idea's payload, all two-byte characters: about 6 MB of settings file), one
// at a time. The resident size before them (idle), right after, and after 10 s of idle, against the
// goal of idle + 3 × the settings file.
void BM_HeadlessRssAfterCappedInboxSaves(benchmark::State& state) {
    const auto idle = local_api_smoke() ? 1s : 10s;
    const int saves = local_api_smoke() ? 5 : 50;
    for (auto _ : state) {
        HeadlessUnderBench program;
        if (!program.start()) return state.SkipWithError("the local API never listened");
        std::this_thread::sleep_for(local_api_smoke() ? 1s : 6s);
        const double idle_mb = program.resident_mb();
        LoopbackClient client(program.port);
        const std::string content = repeated_text("é", 20000);
        int saved = 0;
        for (int i = 0; i < saves; ++i) {
            const std::string body = nlohmann::json{{"json",
                                                     {{"type", "idea"},
                                                      {"title", std::to_string(i) + repeated_text("é", 110)},
                                                      {"content", content},
                                                      {"transcript", content}}},
                                                    {"meta", nlohmann::json::array()}}
                                         .dump();
            saved += client.call("POST", "/rpc/voiceInbox/saveItem", body).status == 200;
        }
        const double after_mb = program.resident_mb();
        std::this_thread::sleep_for(idle);
        const double after_idle_mb = program.resident_mb();
        if (saved != saves) return state.SkipWithError("a save at the caps was refused");
        const double file_mb = program.settings_mb();
        state.counters["idle_MB"] = idle_mb;
        state.counters["after_saves_MB"] = after_mb;
        state.counters["after_idle_MB"] = after_idle_mb;
        state.counters["settings_MB"] = file_mb;
        state.counters["goal_MB"] = idle_mb + 3 * file_mb;
    }
}
BENCHMARK(BM_HeadlessRssAfterCappedInboxSaves)->Iterations(1)->Unit(benchmark::kMillisecond);

// Forty creates of the largest keyflow (200 steps of 4,000 "é"): how many are kept before the
// bound refuses the rest (409), the settings file, and the resident size after 10 s of idle against
// idle + 3 × the settings file.
void BM_HeadlessRssAfterLargestKeyflows(benchmark::State& state) {
    const auto idle = local_api_smoke() ? 1s : 10s;
    const int creates = local_api_smoke() ? 3 : 40;
    for (auto _ : state) {
        HeadlessUnderBench program;
        if (!program.start()) return state.SkipWithError("the local API never listened");
        std::this_thread::sleep_for(local_api_smoke() ? 1s : 6s);
        const double idle_mb = program.resident_mb();
        auto client = std::make_unique<LoopbackClient>(program.port);
        nlohmann::json steps = nlohmann::json::array();
        for (int i = 0; i < 200; ++i) steps.push_back({{"type", "type_text"}, {"text", repeated_text("é", 4000)}});
        const std::string body = nlohmann::json{{"json", {{"name", "largest"}, {"description", ""}, {"steps", steps}}},
                                                {"meta", nlohmann::json::array()}}
                                     .dump();
        int kept = 0, refused = 0;
        for (int i = 0; i < creates; ++i) {
            const auto status = client->call("POST", "/rpc/keyflows/create", body).status;
            kept += status == 200;
            refused += status == 409;
        }
        const auto theme = std::chrono::steady_clock::now();
        (void)client->call("POST", "/rpc/appSettings/setTheme", R"({"json":{"theme":"light"},"meta":[]})");
        const double theme_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - theme).count();
        std::this_thread::sleep_for(idle);
        const double after_idle_mb = program.resident_mb();
        // The connection's buffers, grown to the largest request, go with the connection.
        client.reset();
        std::this_thread::sleep_for(1s);
        const double after_hang_up_mb = program.resident_mb();
        if (kept + refused != creates) return state.SkipWithError("a create answered neither 200 nor 409");
        const double file_mb = program.settings_mb();
        state.counters["kept"] = kept;
        state.counters["refused_409"] = refused;
        state.counters["idle_MB"] = idle_mb;
        state.counters["after_idle_MB"] = after_idle_mb;
        state.counters["after_hang_up_MB"] = after_hang_up_mb;
        state.counters["settings_MB"] = file_mb;
        state.counters["goal_MB"] = idle_mb + 3 * file_mb;
        state.counters["set_theme_ms"] = theme_ms;
    }
}
BENCHMARK(BM_HeadlessRssAfterLargestKeyflows)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view flag = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(flag)) g_local_api_smoke = std::strtod(arg.substr(flag.size()).data(), nullptr) < 0.1;
    }
    // The p99 of 100 clients against the bare server's in the same run (and at most 1 ms quiet).
    constexpr std::array goals{
        orvane::bench::PeerGoal{"BM_LocalApiConcurrentClients/0/100/0", "BM_BareTransportConcurrentClients/100/0",
                                "p99_ms", 1.2},
        orvane::bench::PeerGoal{"BM_LocalApiConcurrentClients/1/100/0", "BM_BareTransportConcurrentClients/100/0",
                                "p99_ms", 1.2},
    };
    return orvane::bench::run_against_peers(argc, argv, goals);
}
