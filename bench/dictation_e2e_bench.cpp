// Dictation from end to end: the figures the program is held to, reported, not asserted.
// - App-added latency of a dictation turn: `orvane --headless`, signed in, on a private desk; the
//   scripted speech proxy stand-in stamps CLOCK_MONOTONIC as it sends the final, and a small X
//   target client in this process stamps CLOCK_MONOTONIC when the pasted selection data arrives.
//   Latency is the target stamp minus the stand-in stamp minus the delivery's deliberate wait
//   after reactivating the target (when the log shows it was taken). Goal: at most 8 ms p99, at a
//   load as high as the machine's cores.
// - The window program's whole process tree (orvane, WebKitWebProcess, WebKitNetworkProcess,
//   orvane-key-watchdog) PSS with the main page and the companion page loaded, after a dictation
//   and 10 s idle, against 75 MB (and its share of that, to_goal), with the process that holds
//   most, and per process kind its anonymous, file-backed, shared-memory and private parts. The
//   file-backed part moves with whatever else on the machine maps the same libraries (other WebKit
//   programs lower it; the pages the tree's own processes give back raise the network process's
//   share of them) and with the page cache; the anonymous and private parts do not. On a shared
//   15-core machine, five runs each: with the key watchdog a fork of the program, PSS 104–161 MB
//   (median 112), anonymous 79.5 MB; with it a program of its own, PSS 92–115 MB (median 96),
//   anonymous 71.8 MB. Of the anonymous part, 38.5 MB is the libraries' relocated pages that each
//   process pays again (WebKit, its speech synthesis voices, and in the web process Mesa's libLLVM,
//   which WebKit loads there for its EGL display whatever the acceleration policy).
// - `orvane --headless` idle RSS after start-up, against 22 MB.
// - `orvane --headless` resident size over 1,000 dictation turns: at turn 100 (after warm-up) and
//   at the last turn, with the growth between them, against 2 MB. With ORVANE_BENCH_HEAP_PROFILE
//   set to a file name, heaptrack is attached after the warm-up and writes the profile of the
//   remaining turns there (what each turn keeps shows as leaked or as peak at the end).
// In the smoke run (--benchmark_min_time under 0.1 s) every figure is taken on a few turns and a
// short idle.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "delivery/target_focused.hpp"
#include "dictation_desk.hpp"
#include "orvane_account/account_records.hpp"
#include "orvane_account/account_state.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "tree_memory.hpp"
#include "volcengine_proxy_stand_in.hpp"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::count_of;
using orvane::testing::DictationDesk;
using orvane::testing::eventually;

bool g_smoke = false;
constexpr std::string_view kToken = "bench-session-token";
constexpr std::string_view kScripted = "bench dictation 文本";
constexpr std::string_view kActivated = "[VoiceDelivery] activated focused delivery target";
// A turn ends with its confirmation key, or with the failure of its stop or delivery.
const std::vector<std::string> kTurnEnds = {"[VoiceDelivery] focused input confirmation sent",
                                            "Failed to deliver voice input", "Failed to stop voice input",
                                            "Voice stop completed after cancellation"};

std::size_t turn_ends(const std::string& log) {
    std::size_t n = 0;
    for (const auto& end : kTurnEnds) n += count_of(log, end);
    return n;
}

using orvane::testing_support::read_file_bytes;

// A small X client: a window that pastes on Control+v as any text field does, and stamps
// CLOCK_MONOTONIC when the selection data arrives.
class PasteTarget {
public:
    struct Paste {
        std::uint64_t at_ns;
        std::string text;
    };

    explicit PasteTarget(const std::string& display) {
        display_ = XOpenDisplay(display.c_str());
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 400, 120, 0, 0, 0xFFFFFF);
        XStoreName(display_, window_, "OrvaneBenchTarget");
        XClassHint hint{const_cast<char*>("orvane-bench-target"), const_cast<char*>("OrvaneBenchTarget")};
        XSetClassHint(display_, window_, &hint);
        XWMHints wm{};
        wm.flags = InputHint;
        wm.input = True;
        XSetWMHints(display_, window_, &wm);
        const long pid = ::getpid();
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        XFlush(display_);
        thread_ = std::thread([this] { run(); });
    }
    ~PasteTarget() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    std::vector<Paste> pastes() const {
        std::lock_guard lock(mutex_);
        return pastes_;
    }

private:
    void run() {
        const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        const Atom property = XInternAtom(display_, "ORVANE_BENCH_PASTE", False);
        while (!stop_) {
            if (!XPending(display_)) {
                pollfd fd{ConnectionNumber(display_), POLLIN, 0};
                ::poll(&fd, 1, 50);
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress) {
                const KeySym key = XLookupKeysym(&event.xkey, 0);
                if (key == XK_v && (event.xkey.state & ControlMask))
                    XConvertSelection(display_, clipboard, utf8, property, window_, event.xkey.time);
                XFlush(display_);
            } else if (event.type == SelectionNotify && event.xselection.property == property) {
                const std::uint64_t at = orvane::testing::monotonic_now_ns();
                Atom type;
                int format;
                unsigned long items, after;
                unsigned char* data = nullptr;
                XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                   &items, &after, &data);
                std::string text(data ? reinterpret_cast<const char*>(data) : "", data ? items : 0);
                if (data) XFree(data);
                std::lock_guard lock(mutex_);
                pastes_.push_back({at, std::move(text)});
            }
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Paste> pastes_;
    std::thread thread_;
};

// A signed-in program on a desk of its own, answered by the scripted stand-in.
struct SignedInDesk {
    orvane::platform::fakes::TempDir dir;
    DictationDesk desk{dir.path()};
    orvane::testing::VolcengineProxyStandIn proxy{
        {.bearer_token = std::string(kToken), .scripted_text = std::string(kScripted)}};

    std::optional<std::string> start(const std::vector<std::string>& args) {
        if (auto failure = desk.start()) return failure;
        const orvane::orvane_account::StoredCredential session{
            {"u-bench", {}, {}, {}}, std::string(kToken), std::nullopt};
        if (auto failure = desk.store_secret(orvane::orvane_account::account_credential_target_name(),
                                             *orvane::orvane_account::write_stored_credential(session)))
            return failure;
        // ORVANE_BENCH_EXE runs another build of the program, to compare two builds side by side.
        const char* other = std::getenv("ORVANE_BENCH_EXE");
        return desk.start_program(other && *other ? other : ORVANE_EXE, args, proxy.port());
    }

    // One turn: hold, release, and the turn's end in the log. Answers whether it was finished.
    bool dictate() {
        const std::size_t ended = turn_ends(desk.log());
        if (!desk.hold_until_recording()) return false;
        if (!desk.release()) return false;
        return eventually([&] { return turn_ends(desk.log()) > ended; }, 60s) &&
               count_of(desk.log(), std::string(kTurnEnds[0])) > 0;
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void BM_DictationAppAddedLatency(benchmark::State& state) {
    for (auto _ : state) {
        SignedInDesk bench;
        if (auto failure = bench.start({"--headless"})) return state.SkipWithError(failure->c_str());
        PasteTarget target(bench.desk.display());
        if (!target.ok()) return state.SkipWithError("the target client could not open the display");
        if (!bench.desk.bring_to_front("OrvaneBenchTarget"))
            return state.SkipWithError("the target never came to the front");

        const int max_turns = g_smoke ? 2 : 200;
        const auto budget = g_smoke ? 60s : 150s;
        const auto until = std::chrono::steady_clock::now() + budget;
        std::vector<double> latencies;
        int failed = 0;
        // Recognition turns the stand-in saw beyond one per dictation (a recognition the program
        // opened that no press asked for): timed against the final that came before the paste, and
        // counted.
        int extra_recognition_turns = 0;
        for (int turn = 0; turn < max_turns && std::chrono::steady_clock::now() < until; ++turn) {
            const std::size_t answered = bench.proxy.turns().size();
            const std::size_t pasted = target.pastes().size();
            const std::size_t activated = count_of(bench.desk.log(), std::string(kActivated));
            if (!bench.dictate() || !eventually([&] { return target.pastes().size() > pasted; }, 10s) ||
                bench.proxy.turns().size() <= answered) {
                ++failed;
                continue;
            }
            const auto paste = target.pastes()[pasted];
            if (paste.text != kScripted) {
                ++failed;
                continue;
            }
            // The paste belongs to the newest final sent before it.
            const auto turns = bench.proxy.turns();
            std::optional<std::uint64_t> final_sent;
            for (std::size_t i = answered; i < turns.size(); ++i)
                if (turns[i].final_sent_ns <= paste.at_ns) final_sent = turns[i].final_sent_ns;
            extra_recognition_turns += static_cast<int>(turns.size() - answered - 1);
            if (!final_sent) {
                ++failed;
                continue;
            }
            double ms = static_cast<double>(paste.at_ns - *final_sent) / 1e6;
            if (count_of(bench.desk.log(), std::string(kActivated)) > activated)
                ms -= std::chrono::duration<double, std::milli>(orvane::delivery::kAfterActivationWait).count();
            latencies.push_back(ms);
        }
        if (latencies.empty()) return state.SkipWithError("no turn reached the target");
        state.counters["turns"] = static_cast<double>(latencies.size());
        state.counters["failed_turns"] = failed;
        state.counters["extra_recognition_turns"] = extra_recognition_turns;
        state.counters["p50_ms"] = percentile(latencies, 0.50);
        state.counters["p95_ms"] = percentile(latencies, 0.95);
        state.counters["p99_ms"] = percentile(latencies, 0.99);
        state.counters["goal_p99_ms"] = 8;
    }
}

// The whole screen of `display` as a binary PPM file.
void save_screen(const std::string& display, const fs::path& path) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return;
    const Window root = DefaultRootWindow(x);
    XWindowAttributes attributes;
    XGetWindowAttributes(x, root, &attributes);
    if (XImage* image = XGetImage(x, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)) {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << image->width << ' ' << image->height << "\n255\n";
        for (int y = 0; y < image->height; ++y) {
            for (int xx = 0; xx < image->width; ++xx) {
                const unsigned long pixel = XGetPixel(image, xx, y);
                const char rgb[3] = {static_cast<char>((pixel >> 16) & 0xFF), static_cast<char>((pixel >> 8) & 0xFF),
                                     static_cast<char>(pixel & 0xFF)};
                out.write(rgb, 3);
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(x);
}

void BM_WindowTreePssAfterDictation(benchmark::State& state) {
    for (auto _ : state) {
        SignedInDesk bench;
        if (auto failure = bench.start({})) return state.SkipWithError(failure->c_str());
        if (!bench.desk.start_child("xterm", {"-T", "OrvaneBenchTerm", "-e", "sh", "-c", "exec cat > /dev/null"}) ||
            !bench.desk.bring_to_front("OrvaneBenchTerm"))
            return state.SkipWithError("the terminal never came to the front");
        if (!bench.dictate()) return state.SkipWithError("the dictation did not finish");
        std::this_thread::sleep_for(g_smoke ? 1s : 10s);  // the idle being measured
        const auto tree = orvane::bench::tree_memory(bench.desk.program_pid());
        const auto* top = tree.largest();
        state.SetLabel("most: " + (top ? top->name : std::string()));
        state.counters["tree_pss_MB"] = tree.pss_mb();
        state.counters["top_pss_MB"] = top ? top->pss_mb : 0.0;
        tree.add_counters(state);
        // Both pages are loaded by now (the shortcut is registered once the companion page
        // listens); they share one web process.
        state.counters["web_processes"] = static_cast<double>(tree.count_named("WebKitWebProces"));
        // What the window process gave back of its start-up pages once the pages had loaded, and
        // how long that took on its main thread (the web process gives back its own unlogged).
        const std::string log = bench.desk.log();
        constexpr std::string_view kGivenBack = "[Window] start-up pages given back: ";
        if (const auto at = log.find(kGivenBack); at != std::string::npos) {
            const char* figures = log.c_str() + at + kGivenBack.size();
            state.counters["orvane_given_back_MB"] = std::strtod(figures, nullptr) / 1024.0;
            if (const char* comma = std::strstr(figures, "mappings, "))
                state.counters["orvane_give_back_ms"] = std::strtod(comma + std::strlen("mappings, "), nullptr);
        }
        // The main window brought to the front and drawn again: what comes back of the pages given
        // back once the user looks at the window. For comparing how the page looks between builds,
        // the screen is saved beside the smaps copies.
        if (bench.desk.bring_to_front("Orvane")) {
            std::this_thread::sleep_for(2s);
            const auto shown = orvane::bench::tree_memory(bench.desk.program_pid(), false);
            state.counters["shown_tree_pss_MB"] = shown.pss_mb();
            if (shown.unique_mb > 0) state.counters["shown_tree_unique_MB"] = shown.unique_mb;
            if (const char* dir = std::getenv("ORVANE_BENCH_SMAPS_DIR"); dir && *dir)
                save_screen(bench.desk.display(), fs::path(dir) / "screen.ppm");
        }
        state.counters["goal_MB"] = 75;
        state.counters["to_goal"] = tree.pss_mb() / 75;
    }
}

// Starts the program headless under a temporary home, waits for it to be up, lets it idle and
// reads its resident size.
void BM_HeadlessIdleRss(benchmark::State& state) {
    const auto idle = g_smoke ? std::chrono::seconds(1) : std::chrono::seconds(state.range(0));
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
        (void)eventually([&] { return read_file_bytes(log_path).find("running headless") != std::string::npos; }, 120s);
        // The start-up's own work settles first; then every wake-up of any thread over the idle
        // counts (goal: at most one a second in all).
        std::this_thread::sleep_for(g_smoke ? 1s : 10s);
        const long switches_before = orvane::bench::thread_switches((*child)->pid());
        const auto idle_from = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(idle);  // the idle being measured
        const long switches_after = orvane::bench::thread_switches((*child)->pid());
        const double idle_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_from).count();
        const fs::path status = "/proc/" + std::to_string((*child)->pid()) + "/status";
        const double rss_mb = static_cast<double>(orvane::bench::proc_kb(status, "VmRSS")) / 1024.0;
        state.counters["wakeups_per_s"] = static_cast<double>(switches_after - switches_before) / idle_s;
        state.counters["wakeups_goal_per_s"] = 1;
        ::kill((*child)->pid(), SIGTERM);
        (void)(*child)->wait_for(60s);
        state.counters["rss_MB"] = rss_mb;
        state.counters["goal_MB"] = 22;
    }
}

// Resident size of the headless program over many turns into the same target: flat after the
// warm-up when no turn keeps anything.
void BM_HeadlessRssOverDictationTurns(benchmark::State& state) {
    // ORVANE_BENCH_TURNS shortens or lengthens the run when looking for what a turn keeps.
    int turns = g_smoke ? 3 : static_cast<int>(state.range(0));
    if (const char* given = std::getenv("ORVANE_BENCH_TURNS"); given && std::atoi(given) > 1) turns = std::atoi(given);
    const int warm_up = g_smoke ? 1 : std::min(100, turns / 2);
    for (auto _ : state) {
        SignedInDesk bench;
        if (auto failure = bench.start({"--headless"})) return state.SkipWithError(failure->c_str());
        // Ended before the desk: a client whose display goes away first ends this process.
        std::optional<PasteTarget> target_client(std::in_place, bench.desk.display());
        PasteTarget& target = *target_client;
        if (!target.ok()) return state.SkipWithError("the target client could not open the display");
        if (!bench.desk.bring_to_front("OrvaneBenchTarget"))
            return state.SkipWithError("the target never came to the front");
        const fs::path status = "/proc/" + std::to_string(bench.desk.program_pid()) + "/status";
        // Read once the turn has wound down (its audio host closed or handed back), so that both
        // readings see the program between turns.
        auto rss_mb = [&] {
            std::this_thread::sleep_for(g_smoke ? 200ms : 3s);
            return static_cast<double>(orvane::bench::proc_kb(status, "VmRSS")) / 1024.0;
        };

        std::unique_ptr<orvane::platform::ChildProcess> profiler;
        double at_warm_up = 0;
        int failed = 0;
        for (int turn = 1; turn <= turns; ++turn) {
            const std::size_t pasted = target.pastes().size();
            if (!bench.dictate() || !eventually([&] { return target.pastes().size() > pasted; }, 10s)) ++failed;
            if (turn != warm_up) continue;
            at_warm_up = rss_mb();
            if (const char* file = std::getenv("ORVANE_BENCH_HEAP_PROFILE"); file && *file && !g_smoke) {
                auto started = orvane::platform::make_process_spawner()->start(
                    {.program = "heaptrack",
                     .args = {"-o", file, "-p", std::to_string(bench.desk.program_pid())},
                     .deadline = 7200s});
                if (started) profiler = std::move(*started);
                std::this_thread::sleep_for(5s);  // attached before the turns it profiles
            }
        }
        const double at_end = rss_mb();
        target_client.reset();
        bench.desk.stop();  // the program ends cleanly, and a profiler writes its file
        if (profiler) (void)profiler->wait_for(600s);
        state.counters["turns"] = turns;
        state.counters["failed_turns"] = failed;
        state.counters["rss_warm_up_MB"] = at_warm_up;
        state.counters["rss_end_MB"] = at_end;
        state.counters["growth_MB"] = at_end - at_warm_up;
        state.counters["growth_per_turn_kB"] = (at_end - at_warm_up) * 1024.0 / std::max(1, turns - warm_up);
        state.counters["goal_growth_MB"] = 2;
    }
}

BENCHMARK(BM_DictationAppAddedLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessRssOverDictationTurns)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowTreePssAfterDictation)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessIdleRss)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        constexpr std::string_view flag = "--benchmark_min_time=";
        const std::string_view arg = argv[i];
        if (arg.starts_with(flag)) g_smoke = std::strtod(arg.substr(flag.size()).data(), nullptr) < 0.1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
