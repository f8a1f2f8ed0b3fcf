// Dictation from end to end: the figures the program is held to.
// - App-added latency of a dictation turn (final from the scripted speech proxy stand-in to the
//   text at a small X target client) and the window program's whole-tree PSS after a dictation
//   need the voice core, delivery and shortcut flows assembled in the program; until then they
//   report why they are skipped.
// - `orvane --headless` idle RSS after start-up, reported against 40 MB.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

long proc_kb(const fs::path& file, const std::string& key) {
    std::istringstream lines(read_file(file));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return 0;
}

void BM_DictationAppAddedLatency(benchmark::State& state) {
    state.SkipWithError("needs the voice core, delivery and the shortcut flows assembled in the program");
    for (auto _ : state) {
    }
}

void BM_WindowTreePssAfterDictation(benchmark::State& state) {
    state.SkipWithError("needs the voice core, delivery and the shortcut flows assembled in the program");
    for (auto _ : state) {
    }
}

// Starts the program headless under a temporary home, waits for it to be up, lets it idle and
// reads its resident size.
void BM_HeadlessIdleRss(benchmark::State& state) {
    const auto idle = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        orvane::platform::fakes::TempDir home;
        fs::create_directories(home.path() / "run");
        const auto log_path = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
        auto spawner = orvane::platform::make_process_spawner();
        auto child = spawner->start({.program = ORVANE_EXE,
                                     .args = {"--headless"},
                                     .env_overrides = {{"HOME", home.path().string()},
                                                       {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                       {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                       {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                                                       {"XDG_RUNTIME_DIR", (home.path() / "run").string()}},
                                     .deadline = 600s});
        if (!child) return state.SkipWithError("orvane did not start");
        const auto limit = std::chrono::steady_clock::now() + 120s;
        while (read_file(log_path).find("running headless") == std::string::npos &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(idle);
        const fs::path status = "/proc/" + std::to_string((*child)->pid()) + "/status";
        const double rss_mb = static_cast<double>(proc_kb(status, "VmRSS")) / 1024.0;
        ::kill((*child)->pid(), SIGTERM);
        (void)(*child)->wait_for(60s);
        state.counters["rss_MB"] = rss_mb;
        state.counters["goal_MB"] = 40;
    }
}

BENCHMARK(BM_DictationAppAddedLatency)->Iterations(1);
BENCHMARK(BM_WindowTreePssAfterDictation)->Iterations(1);
BENCHMARK(BM_HeadlessIdleRss)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
