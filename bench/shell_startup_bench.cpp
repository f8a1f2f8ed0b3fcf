// Start-up of the desktop window: from starting the process to the main page's first paint, and
// the memory of the whole process tree (the program and WebKit's web and network processes) once
// the page has loaded. Runs the real program on a private Xvfb display.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/private_keyring.hpp"
#include "platform/testing/xvfb.hpp"
#include "tree_memory.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using orvane::testing_support::read_file_bytes;

void BM_MainWindowStartup(benchmark::State& state) {
    auto spawner = orvane::platform::make_process_spawner();
    // The X server is asked with SIGTERM when it goes, so that it removes its lock file and socket;
    // the window manager goes first.
    auto xvfb = orvane::testing_x::start_xvfb(*spawner, "1600x1000x24");
    if (!xvfb) return state.SkipWithError("Xvfb did not start");
    const std::string display = xvfb->display;
    auto wm = orvane::testing_x::start_window_manager(*spawner, display);
    if (!wm) return state.SkipWithError("the window manager did not claim the display");
    struct WindowManager {
        std::unique_ptr<orvane::platform::ChildProcess> process;
        ~WindowManager() { process->kill(); }
    } window_manager{std::move(wm)};

    orvane::bench::TreeMemory tree;
    std::vector<double> empty_ms, command_ms;
    // Where a start's time goes: up to the page's navigation (process, GTK, the web process), the
    // document fetched from the embedded pages, parsed with its scripts run, then the first paint.
    std::vector<double> to_navigation_ms, document_ms, dom_ready_ms, paint_ms;
    // From the process's start to the main page's first paint, each measured start.
    std::vector<double> start_to_paint_ms;
    // Before the page's navigation, from the window's own stamps (stamp_start_stage), in order:
    // each stage's time since the one before it (the first since the process was started).
    static constexpr const char* kShellStages[] = {"module_entered",   "program_assembled", "gtk_ready",
                                                   "web_context_made", "main_window_made",  "setup_done",
                                                   "main_loop"};
    std::map<std::string, std::vector<double>> shell_stage_ms;
    // Arg 0: a fresh home every start, as a new user's first. Arg 1: one home, started once before
    // the measured starts, as every later start of a user's day.
    // Arg 2: a later start as on a user's desktop: a session bus with a keyring (the account
    // restore asks it, GTK and WebKit find the accessibility bus there), the accessibility bridge
    // left on.
    const bool second_start = state.range(0) >= 1;
    const bool desktop_bus = state.range(0) == 2;
    std::optional<orvane::platform::fakes::TempDir> kept_home;
    if (second_start) kept_home.emplace();
    std::optional<orvane::platform::fakes::PrivateKeyring> keyring;
    if (desktop_bus) {
        fs::create_directories(kept_home->path() / "bus");
        keyring.emplace(kept_home->path() / "bus");
        if (auto failure = keyring->start()) return state.SkipWithError(failure->c_str());
    }
    // One start to the main page's first paint; a measured one is the iteration's time. The
    // error, if it never painted.
    auto start_once = [&](const fs::path& home_dir, bool measured) -> std::optional<std::string> {
        fs::create_directories(home_dir / "run");
        const fs::path report = home_dir / "report.json";
        std::map<std::string, std::string> env{
            {"HOME", home_dir.string()},
            {"XDG_CONFIG_HOME", (home_dir / "config").string()},
            {"XDG_DATA_HOME", (home_dir / "data").string()},
            {"XDG_CACHE_HOME", (home_dir / "cache").string()},
            {"XDG_RUNTIME_DIR", (home_dir / "run").string()},
            {"DISPLAY", display},
            {"NO_AT_BRIDGE", "1"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_dir / "no-bus").string()},
            {"ORVANE_LOG_LEVEL", "warn"},
            {"ORVANE_SHELL_PROBE", report.string()}};
        if (geteuid() == 0) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
        if (keyring) {
            env["DBUS_SESSION_BUS_ADDRESS"] = keyring->bus_address();
            env.erase("NO_AT_BRIDGE");
        }
        const double started_ms =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
        // ORVANE_BENCH_EXE starts another build of the program, to compare two builds back to back.
        const char* other = std::getenv("ORVANE_BENCH_EXE");
        auto app =
            spawner->start({.program = other && *other ? other : ORVANE_EXE, .env_overrides = env, .deadline = 120s});
        if (!app) return std::string("orvane did not start");
        nlohmann::json seen;
        for (int i = 0; i < 1200; ++i) {
            seen = nlohmann::json::parse(read_file_bytes(report), nullptr, false);
            if (seen.is_object()) break;
            // The self-check finishes once its global shortcut has been pressed.
            if (i % 40 == 39) {
                (void)spawner->run({.program = "xdotool",
                                    .args = {"key", "ctrl+alt+j"},
                                    .env_overrides = {{"DISPLAY", display}},
                                    .deadline = 10s});
            }
            std::this_thread::sleep_for(25ms);
        }
        if (!seen.is_object() || !seen["page"]["firstPaint"].is_number()) {
            (*app)->kill();
            return "no first paint reported: " + seen.dump();
        }
        const double painted_ms = seen["page"]["timeOrigin"].get<double>() + seen["page"]["firstPaint"].get<double>();
        if (measured) {
            state.SetIterationTime((painted_ms - started_ms) / 1000.0);
            start_to_paint_ms.push_back(painted_ms - started_ms);
            for (const auto& v : seen["page"]["roundTrip"]["empty"]) empty_ms.push_back(v.get<double>());
            for (const auto& v : seen["page"]["roundTrip"]["command"]) command_ms.push_back(v.get<double>());
            tree = orvane::bench::tree_memory((*app)->pid());
            to_navigation_ms.push_back(seen["page"]["timeOrigin"].get<double>() - started_ms);
            if (const auto& stamps = seen["start"]; stamps.is_object()) {
                double before = started_ms;
                for (const char* stage : kShellStages) {
                    if (!stamps.contains(stage)) continue;
                    const double at = stamps[stage].get<double>();
                    shell_stage_ms[stage].push_back(at - before);
                    before = at;
                }
                // From the main loop's start to the page's navigation: the web process spawned
                // and its first request.
                shell_stage_ms["navigation"].push_back(seen["page"]["timeOrigin"].get<double>() - before);
            }
            paint_ms.push_back(seen["page"]["firstPaint"].get<double>());
            if (const auto& nav = seen["page"]["navigation"]; nav.is_object()) {
                document_ms.push_back(nav.value("responseEnd", 0.0));
                dom_ready_ms.push_back(nav.value("domContentLoaded", 0.0));
            }
        }
        ::kill((*app)->pid(), SIGTERM);
        if (!(*app)->wait_for(20s)) (*app)->kill();
        // The next start in this home reads the probe's report afresh.
        fs::remove(report);
        return std::nullopt;
    };
    if (second_start) {
        if (auto failure = start_once(kept_home->path(), false)) return state.SkipWithError(failure->c_str());
    }
    for (auto _ : state) {
        std::optional<orvane::platform::fakes::TempDir> fresh;
        if (!second_start) fresh.emplace();
        const fs::path home = second_start ? kept_home->path() : fresh->path();
        if (auto failure = start_once(home, true)) return state.SkipWithError(failure->c_str());
    }
    double rss_mb = 0;
    for (const auto& p : tree.processes) rss_mb += p.rss_mb;
    state.counters["tree_rss_MiB"] = rss_mb;
    state.counters["tree_pss_MiB"] = tree.pss_mb();
    state.counters["processes"] = static_cast<double>(tree.processes.size());
    tree.add_counters(state);
    // A page command through the dispatcher against an empty script message, measured in the page
    // in the same run.
    auto percentile = [](std::vector<double> values, double p) {
        if (values.empty()) return 0.0;
        std::sort(values.begin(), values.end());
        return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
    };
    state.counters["start_to_paint_p50_ms"] = percentile(start_to_paint_ms, 0.50);
    state.counters["start_to_paint_min_ms"] =
        start_to_paint_ms.empty() ? 0.0 : *std::min_element(start_to_paint_ms.begin(), start_to_paint_ms.end());
    // A later start (its files made by the first) is held to half a second on a quiet machine.
    if (second_start) state.counters["goal_quiet_ms"] = 500;
    state.counters["stage_to_navigation_p50_ms"] = percentile(to_navigation_ms, 0.50);
    for (const auto& [stage, values] : shell_stage_ms)
        state.counters["stage_" + stage + "_p50_ms"] = percentile(values, 0.50);
    state.counters["stage_document_p50_ms"] = percentile(document_ms, 0.50);
    state.counters["stage_dom_ready_p50_ms"] = percentile(dom_ready_ms, 0.50);
    state.counters["stage_first_paint_p50_ms"] = percentile(paint_ms, 0.50);
    state.counters["empty_rtt_p50_ms"] = percentile(empty_ms, 0.50);
    state.counters["empty_rtt_p99_ms"] = percentile(empty_ms, 0.99);
    state.counters["command_rtt_p50_ms"] = percentile(command_ms, 0.50);
    state.counters["command_rtt_p99_ms"] = percentile(command_ms, 0.99);
    const double empty_p50 = percentile(empty_ms, 0.50);
    state.counters["command_to_empty_p50"] = empty_p50 > 0 ? percentile(command_ms, 0.50) / empty_p50 : 0.0;
}
BENCHMARK(BM_MainWindowStartup)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
