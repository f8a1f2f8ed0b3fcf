// Dictation from end to end: the figures the program is held to, reported, not asserted.
// - App-added latency of a dictation turn: `orvane --headless`, signed in, on a private desk; the
//   scripted speech proxy stand-in stamps CLOCK_MONOTONIC as it sends the final, and a small X
//   target client in this process stamps CLOCK_MONOTONIC when the pasted selection data arrives.
//   Latency is the target stamp minus the stand-in stamp minus the delivery's deliberate waits:
//   after reactivating the target, and, in a turn held shorter than a caret's blink, the rest of
//   the moment in which the window's own drawing is watched before the paste keys (each when the
//   log shows it was taken; own_wait_turns counts the second). Goal: at most 5 ms p99 with
//   spare cores. Run with no other process of the bench's own and with 2,000 idle processes on the
//   machine (outside the target's process tree, as a desktop's other programs are): finding
//   whether the target is a terminal must cost what its own process tree costs, not what the
//   machine holds. On the shared 15-core machine, among 2,000 idle processes: with every process
//   of the machine read, p50 34.0 ms, p95 42.1, p99 44.9; with only the target's own tree walked,
//   p50 5.1, p95 7.0, p99 9.2 (with none, at a higher load, 5.4, 8.5, 11.0). Every turn of the
//   run is held for less than the window's own drawing is watched (own_wait_turns): the wait is
//   taken off, what the loaded machine adds to it is not.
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
// - The window program's tree over a working day: 50 dictations into a terminal (every second one
//   polished through a loopback chat model and confirmed with Enter), 20 coding-agent approvals
//   answered by clicks in the pet (its panel opened and closed each time), every main-page section
//   shown in turn, the theme and the language switched and back; the tree's PSS and each process's
//   anonymous and file-backed parts after the 1st, 10th, 25th and 50th dictation and after 60 s
//   idle at the end, and `growth_MB`, the final idle's PSS minus the first dictation's (goal: at
//   most 10 MB); beside them the tree's anonymous part and its pages counted once (tree_unique),
//   which do not move with what else on the machine maps WebKit's libraries (the network
//   process's file part went from 4 to 39 MB between runs for that reason alone). With the pages'
//   code and data given back only after start-up, the day grew the tree by 71 MB PSS (130 MB at
//   the first dictation, 202 at the 50th, 201 after the idle; 74 MB counted once): 64 MB of it
//   file pages faulted in again by use and kept (WebKit, JavaScriptCore, GTK and the program's own
//   code in the window and web processes, the CJK font after the language switch), 9 MB
//   anonymous (the web process's heap and JavaScript heap, 7 MB; the window process's, 3 MB).
//   Given back each time the pages go quiet, two runs: 135, 133 and 136 MB, and 131, 132 and
//   135 MB (growth 0.4 and 4.4 MB; counted once -0.6 and 6.1 MB); the anonymous part still grows
//   6 MB, nearly all of it by the 10th dictation (the web process's heaps as every section is
//   first shown). After the idle every section is shown once more and the tree read again after
//   the same quiet (`growth_after_walk_MB`): a walk that calls the program for nothing gives its
//   pages back as well. With a second give-back once the quiet has lasted 30 s and one named face
//   for Chinese text, two runs: growth -1.4 and 9.6 MB, after the walk 2.8 and 5.7 MB (before
//   them 11.3 to 19.7 after the walk; the second run's 9.6 is WebKit's code faulted back into the
//   web process during the idle, 8 MB). ORVANE_BENCH_DAY_DICTATIONS changes the
//   count; the smoke run makes a short day.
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
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "delivery/target_focused.hpp"
#include "dictation_desk.hpp"
#include "orvane_account/account_records.hpp"
#include "orvane_account/account_state.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"
#include "speech_and_chat_front_door.hpp"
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
constexpr std::string_view kOwnDrawingWait = "own_drawing_wait_ms=";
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
        auto next_blink = std::chrono::steady_clock::now();
        while (!stop_) {
            if (std::chrono::steady_clock::now() >= next_blink) {
                blink_caret();
                next_blink += kBlink;
            }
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
                // Shown after what came before, as a text input shows what it was given: the
                // program takes a paste that leaves the window unchanged for one that landed nowhere.
                const int slot = static_cast<int>(shown_++ % 56);
                if (slot == 0) XClearWindow(display_, window_);
                XFillRectangle(display_, window_, DefaultGC(display_, DefaultScreen(display_)), 10 + 48 * (slot % 8),
                               10 + 14 * (slot / 8), 40, 12);
                caret_on_ = false;
                XFlush(display_);
                std::lock_guard lock(mutex_);
                pastes_.push_back({at, std::move(text)});
            }
        }
    }

    // Its caret blinks where the next paste is shown, as a text input's does: the program proves a
    // paste by what is drawn on the caret's line.
    void blink_caret() {
        const int slot = static_cast<int>(shown_ % 56);
        const int x = 10 + 48 * (slot % 8) + 1, y = 10 + 14 * (slot / 8);
        caret_on_ = !caret_on_;
        if (caret_on_) {
            XFillRectangle(display_, window_, DefaultGC(display_, DefaultScreen(display_)), x, y, 2, 12);
        } else {
            XClearArea(display_, window_, x, y, 2, 12, False);
        }
        XFlush(display_);
    }

    static constexpr std::chrono::milliseconds kBlink{500};
    Display* display_ = nullptr;
    Window window_ = 0;
    bool caret_on_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Paste> pastes_;
    std::uint64_t shown_ = 0;
    std::thread thread_;
};

// `count` idle processes on the machine, none of them in this process's tree (each is left by the
// shell that started it, so it goes to the system's reaper); each is ended by its id.
class IdleProcesses {
public:
    explicit IdleProcesses(int count, const fs::path& dir) {
        if (count <= 0) return;
        const fs::path pids = dir / "idle-pids";
        const std::string script = "i=0; while [ $i -lt " + std::to_string(count) +
                                   " ]; do (sleep 3600 </dev/null >/dev/null 2>&1 & echo $!); i=$((i+1)); done";
        auto spawner = orvane::platform::make_process_spawner();
        auto done = spawner->run({.program = "sh",
                                  .args = {"-c", script + " > '" + pids.string() + "'"},
                                  .deadline = std::chrono::seconds(300)});
        (void)done;
        std::istringstream lines(read_file_bytes(pids));
        for (pid_t pid = 0; lines >> pid;) pids_.push_back(pid);
    }
    ~IdleProcesses() {
        for (const pid_t pid : pids_) ::kill(pid, SIGTERM);
    }
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;
    std::size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// A signed-in program on a desk of its own, answered by the scripted stand-in.
struct SignedInDesk {
    orvane::platform::fakes::TempDir dir;
    DictationDesk desk{dir.path()};
    orvane::testing::VolcengineProxyStandIn proxy{
        {.bearer_token = std::string(kToken), .scripted_text = std::string(kScripted)}};

    // `service_port` is where the program reaches its speech service (the stand-in's own port
    // unless given); `settings`, when not empty, is the settings file it starts with.
    std::optional<std::string> start(const std::vector<std::string>& args,
                                     std::optional<std::uint16_t> service_port = std::nullopt,
                                     const std::string& settings = {}) {
        if (auto failure = desk.start()) return failure;
        if (!settings.empty()) {
            const fs::path file = desk.home() / "config" / "com.quor.orvane" / "settings.json";
            fs::create_directories(file.parent_path());
            std::ofstream(file) << settings;
        }
        const orvane::orvane_account::StoredCredential session{
            {"u-bench", {}, {}, {}}, std::string(kToken), std::nullopt};
        if (auto failure = desk.store_secret(orvane::orvane_account::account_credential_target_name(),
                                             *orvane::orvane_account::write_stored_credential(session)))
            return failure;
        // ORVANE_BENCH_EXE runs another build of the program, to compare two builds side by side.
        const char* other = std::getenv("ORVANE_BENCH_EXE");
        return desk.start_program(other && *other ? other : ORVANE_EXE, args, service_port.value_or(proxy.port()));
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
        const IdleProcesses idle(static_cast<int>(state.range(0)), bench.dir.path());
        if (static_cast<std::int64_t>(idle.size()) < state.range(0))
            return state.SkipWithError("the idle processes did not all start");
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
        int own_wait_turns = 0;
        for (int turn = 0; turn < max_turns && std::chrono::steady_clock::now() < until; ++turn) {
            const std::size_t answered = bench.proxy.turns().size();
            const std::size_t pasted = target.pastes().size();
            const std::size_t activated = count_of(bench.desk.log(), std::string(kActivated));
            const std::size_t log_before = bench.desk.log().size();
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
            const std::string turn_log = bench.desk.log().substr(log_before);
            if (const auto at = turn_log.find(kOwnDrawingWait); at != std::string::npos) {
                ms -= std::strtod(turn_log.c_str() + at + kOwnDrawingWait.size(), nullptr);
                ++own_wait_turns;
            }
            latencies.push_back(ms);
        }
        if (latencies.empty()) return state.SkipWithError("no turn reached the target");
        state.counters["turns"] = static_cast<double>(latencies.size());
        state.counters["failed_turns"] = failed;
        state.counters["extra_recognition_turns"] = extra_recognition_turns;
        state.counters["p50_ms"] = percentile(latencies, 0.50);
        state.counters["p95_ms"] = percentile(latencies, 0.95);
        state.counters["p99_ms"] = percentile(latencies, 0.99);
        state.counters["goal_p99_ms"] = 5;
        state.counters["idle_processes"] = static_cast<double>(idle.size());
        state.counters["own_wait_turns"] = own_wait_turns;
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

// A window of the desk by its exact title, and where it is.
struct DeskWindow {
    std::string id;
    orvane::testing_x::WindowGeometry at;
};
std::optional<DeskWindow> desk_window(DictationDesk& desk, const std::string& title) {
    const std::string found = desk.run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
    if (found.empty()) return std::nullopt;
    DeskWindow window{.id = found.substr(0, found.find('\n'))};
    window.at = orvane::testing_x::window_geometry_from_shell_lines(
        desk.run("xdotool", {"getwindowgeometry", "--shell", window.id}));
    return window;
}

bool click_at(DictationDesk& desk, const DeskWindow& window, int dx, int dy) {
    return desk.xdotool({"mousemove", std::to_string(window.at.x + dx), std::to_string(window.at.y + dy)}) &&
           desk.xdotool({"click", "1"});
}

constexpr int kSections = 21;  // the main page's side list

// A working day of the window program, scripted on the desk as a person uses it.
class WorkingDay {
public:
    static constexpr std::string_view kPolishKeys = "ctrl+shift+y";
    // A plain voice shortcut, as the program's default one, and a polish shortcut beside it.
    static constexpr std::string_view kSettings =
        R"({"shortcut_actions":[{"id":"voice-input","shortcut":"Ctrl+Shift+Space","activationMode":"long_press",)"
        R"("steps":[{"type":"voice_input"}]},{"id":"polish-day","shortcut":"Ctrl+Shift+Y",)"
        R"("activationMode":"long_press","steps":[{"type":"voice_input","templateId":"voice_input_cleanup"}]}]})";

    WorkingDay()
        : model_([](const quor::llm::testing::ReceivedRequest&, quor::llm::testing::ServerReply& reply) {
              quor::llm::testing::stream_lines(reply, "text/event-stream",
                                               quor::llm::testing::openai_sse_answer({"Polished ", "day text"}));
          }),
          front_(bench_.proxy.port(), model_.port()) {}

    std::optional<std::string> start() {
        if (auto failure = bench_.start({}, front_.port(), std::string(kSettings))) return failure;
        if (!desk().start_child("xterm", {"-T", "OrvaneDayTerm", "-e", "sh", "-c", "exec cat > /dev/null"}) ||
            !desk().bring_to_front("OrvaneDayTerm"))
            return "the terminal never came to the front";
        return std::nullopt;
    }
    DictationDesk& desk() { return bench_.desk; }
    int pid() const { return bench_.desk.program_pid(); }

    // A plain dictation into the terminal.
    bool dictate() { return bench_.dictate(); }

    // A polished one: the model's answer waits on the floater until Enter confirms it.
    bool dictate_polished() {
        static const std::string staged = "Shortcut polish result awaiting confirmation";
        static const std::string confirmed = "[Shortcut] Ready result confirmed by keyboard";
        const std::string before = desk().log();
        const std::size_t stages = count_of(before, staged), confirms = count_of(before, confirmed);
        const std::string keys(kPolishKeys);
        if (!desk().hold_until_recording(keys) || !desk().release(keys)) return false;
        if (!eventually([&] { return count_of(desk().log(), staged) > stages; }, 60s)) return false;
        if (!desk().xdotool({"key", "Return"})) return false;
        return eventually([&] { return count_of(desk().log(), confirmed) > confirms; }, 60s);
    }

    // A coding agent's permission request, answered by the user in the pet: the waiting mark
    // opens the agent panel, Allow answers, Close folds it again.
    bool approve(int n) {
        static const std::string pending = "kind=Approval status=Pending";
        const std::size_t waiting = count_of(desk().log(), pending);
        const std::string session = "day-" + std::to_string(n);
        auto env = desk().program_env();
        env["QUOR_PALLO_HOOK_REPORT"] = "0";
        const std::string input = R"({"session_id":")" + session + R"(","cwd":")" + desk().home().string() +
                                  R"(","tool_name":"Read","tool_input":{"file_path":"/etc/hostname"}})";
        orvane::platform::ProcessRequest run{.program = QUOR_HOOK_BRIDGE_EXE,
                                             .args = {"--provider", "claude", "--event", "permission-request"},
                                             .env_overrides = env,
                                             .stdin_text = input,
                                             .deadline = 120s};
        auto answered =
            std::async(std::launch::async, [run] { return orvane::platform::make_process_spawner()->run(run); });
        const bool shown = eventually([&] { return count_of(desk().log(), pending) > waiting; }, 60s);
        std::optional<DeskWindow> pet;
        bool ok = shown && eventually([&] { return (pet = desk_window(desk(), "Orvane Companion")).has_value(); }, 30s);
        std::this_thread::sleep_for(500ms);  // the page draws the mark
        ok = ok && click_at(desk(), *pet, 36, 8) &&
             eventually(
                 [&] {
                     pet = desk_window(desk(), "Orvane Companion");
                     return pet && pet->at.width == 404 && pet->at.height == 248;
                 },
                 30s);
        std::this_thread::sleep_for(500ms);  // the page draws the panel
        if (n == 1) shot("day-agent-panel");
        // Allow sits lower or higher with the page's language (its fonts' lines differ): tried
        // down the entry until the request is answered.
        bool clicked = false;
        for (const int y : {115, 122, 108, 129, 136, 101, 143}) {
            if (!ok || clicked) break;
            ok = click_at(desk(), *pet, 40, y);
            clicked = ok && answered.wait_for(1500ms) == std::future_status::ready;
        }
        ok = ok && clicked;
        if (ok) {
            std::this_thread::sleep_for(300ms);
            ok = click_at(desk(), *pet, kCloseX, kCloseY) && eventually(
                                                                 [&] {
                                                                     pet = desk_window(desk(), "Orvane Companion");
                                                                     return pet && pet->at.width == 44;
                                                                 },
                                                                 30s);
        }
        if (answered.wait_for(60s) != std::future_status::ready) return false;
        auto outcome = answered.get();
        return ok && outcome && outcome->succeeded();
    }

    // The next main-page section shown: the window in front, Down along the side list (its
    // first press after a click on the first entry).
    bool show_next_section() {
        if (!desk().bring_to_front("Orvane")) return false;
        std::this_thread::sleep_for(300ms);
        if (section_ < 0) {
            if (!click_entry(0)) return false;
        } else {
            if (!desk().xdotool({"key", "Down"})) return false;
            section_ = (section_ + 1) % kSections;
        }
        std::this_thread::sleep_for(700ms);  // the section draws
        return true;
    }

    // In the Settings section, the first choice of the language's or the theme's row, or the one
    // after it (the arrow key moves a radio group's choice), as the user clicks them; the side
    // list then has the focus again.
    enum class Row { language, theme };
    enum class Choice { first, second };
    bool choose_in_settings(Row row, Choice choice) {
        if (!desk().bring_to_front("Orvane")) return false;
        // Home scrolls the page back to its top, where the last entries of the list left it.
        if (!desk().xdotool({"key", "Home"})) return false;
        std::this_thread::sleep_for(300ms);
        if (!click_entry(kSettingsSection)) return false;
        std::this_thread::sleep_for(700ms);  // the section draws
        auto window = desk_window(desk(), "Orvane");
        const Layout& layout = this->layout();
        if (!window || !click_at(desk(), *window, kChoiceX, row == Row::language ? layout.language_y : layout.theme_y))
            return false;
        std::this_thread::sleep_for(500ms);
        if (choice == Choice::second && !desk().xdotool({"key", "Right"})) return false;
        std::this_thread::sleep_for(1s);                               // stored, and the page follows
        if (row == Row::language) english_ = choice == Choice::first;  // English comes first
        shot("day-settings-" + std::to_string(++n_choices_));
        return click_entry(kSettingsSection);
    }

    bool back_to_the_terminal() { return desk().bring_to_front("OrvaneDayTerm"); }
    // The screen, beside the smaps copies, for a person to see where the day's clicks land.
    void shot(const std::string& name) {
        if (const char* dir = std::getenv("ORVANE_BENCH_SMAPS_DIR"); dir && *dir)
            save_screen(desk().display(), fs::path(dir) / (name + ".ppm"));
    }

private:
    // Where the side list's entries and the Settings section's rows of choices sit in the main
    // window, in each of the page's languages (their fonts' lines differ), and the agent panel's
    // Close button in the pet.
    struct Layout {
        int first_entry_y, entry_height, language_y, theme_y;
    };
    static constexpr Layout kChinese{67, 38, 135, 189}, kEnglish{63, 34, 126, 175};
    const Layout& layout() const { return english_ ? kEnglish : kChinese; }
    static constexpr int kEntryX = 60, kChoiceX = 222;
    static constexpr int kCloseX = 362, kCloseY = 25;
    static constexpr int kSettingsSection = 17;

    bool click_entry(int section) {
        auto window = desk_window(desk(), "Orvane");
        if (!window || !click_at(desk(), *window, kEntryX, layout().first_entry_y + section * layout().entry_height))
            return false;
        section_ = section;
        return true;
    }

    SignedInDesk bench_;
    quor::llm::testing::LoopbackChatServer model_;
    orvane::testing::SpeechAndChatFrontDoor front_;
    int section_ = -1;  // the section shown, by its place in the side list
    int n_choices_ = 0;
    bool english_ = false;  // the page starts in Chinese
};

void BM_WindowTreePssOverADay(benchmark::State& state) {
    int dictations = g_smoke ? 3 : static_cast<int>(state.range(0));
    if (const char* given = std::getenv("ORVANE_BENCH_DAY_DICTATIONS"); given && std::atoi(given) > 0)
        dictations = std::atoi(given);
    const int approvals = g_smoke ? 1 : std::min(20, dictations);
    const auto settle = g_smoke ? 1s : 10s;
    const auto final_idle = g_smoke ? 2s : 60s;
    for (auto _ : state) {
        WorkingDay day;
        if (auto failure = day.start()) return state.SkipWithError(failure->c_str());
        int failed = 0, approved = 0, settings_failed = 0;
        int sections = 0;
        orvane::bench::TreeMemory first;
        auto reading = [&](const std::string& at, std::chrono::seconds wait) {
            std::this_thread::sleep_for(wait);
            // Each reading's smaps copies in a folder of its own under ORVANE_BENCH_SMAPS_DIR.
            const char* dir = std::getenv("ORVANE_BENCH_SMAPS_DIR");
            const std::string base = dir ? dir : "";
            if (!base.empty()) ::setenv("ORVANE_BENCH_SMAPS_DIR", (fs::path(base) / at).c_str(), 1);
            const auto tree = orvane::bench::tree_memory(day.pid(), !base.empty());
            if (!base.empty()) ::setenv("ORVANE_BENCH_SMAPS_DIR", base.c_str(), 1);
            state.counters[at + "_tree_pss_MB"] = tree.pss_mb();
            // Neither moves with whatever else on the machine maps the same libraries, as PSS does.
            state.counters[at + "_tree_anon_MB"] = tree.anon_mb();
            if (tree.unique_mb > 0) state.counters[at + "_tree_unique_MB"] = tree.unique_mb;
            std::map<std::string, std::pair<double, double>> by_name;
            for (const auto& p : tree.processes) {
                by_name[p.name].first += p.anon_mb;
                by_name[p.name].second += p.file_mb;
            }
            for (const auto& [name, parts] : by_name) {
                state.counters[at + "_" + name + "_anon_MB"] = parts.first;
                state.counters[at + "_" + name + "_file_MB"] = parts.second;
            }
            return tree;
        };
        // Where the approvals, the section changes and the setting switches fall in the day.
        const int approve_every = std::max(1, dictations / std::max(1, approvals));
        for (int n = 1; n <= dictations; ++n) {
            const bool polished = n % 2 == 0;
            if (!(polished ? day.dictate_polished() : day.dictate())) ++failed;
            if (n == 1) first = reading("d1", settle);
            if (n == 10 || n == 25 || n == 50) (void)reading("d" + std::to_string(n), settle);
            if (approved < approvals && n % approve_every == 0 && day.approve(approved + 1)) ++approved;
            // Every section once in the first part of the day, then one now and then.
            if (sections < kSections * 2 && (n <= kSections || n % 3 == 0 || g_smoke)) {
                const int shown = g_smoke && n == 1 ? kSections : 1;
                for (int i = 0; i < shown; ++i) sections += day.show_next_section() ? 1 : 0;
            }
            // Light, then English, then dark and Chinese again (the page starts in Chinese), in the
            // Settings section.
            using Choice = WorkingDay::Choice;
            using Row = WorkingDay::Row;
            if (n == dictations / 3 || (g_smoke && n == 1))
                settings_failed += !day.choose_in_settings(Row::theme, Choice::second);
            if (n == dictations / 2 || (g_smoke && n == 2))
                settings_failed += !day.choose_in_settings(Row::language, Choice::first);
            if (n == 2 * dictations / 3 || (g_smoke && n == 3)) {
                settings_failed += !day.choose_in_settings(Row::theme, Choice::first);
                settings_failed += !day.choose_in_settings(Row::language, Choice::second);
            }
            if (!day.back_to_the_terminal()) return state.SkipWithError("the terminal never came back to the front");
        }
        if (g_smoke || dictations < 50) (void)reading("d" + std::to_string(dictations), settle);
        const auto idle = reading("idle", final_idle);
        // Then every section once more, as a user looks through the window at the end of the day
        // with no dictation after it, and its quiet: what the walk touched goes back too.
        int walked = 0;
        for (int i = 0; i < kSections; ++i) walked += day.show_next_section() ? 1 : 0;
        const auto after_walk = reading("walk", final_idle);
        state.counters["sections_walked"] = walked;
        state.counters["growth_after_walk_MB"] = after_walk.pss_mb() - first.pss_mb();
        state.counters["dictations"] = dictations;
        state.counters["failed_turns"] = failed;
        state.counters["approvals"] = approved;
        state.counters["sections_shown"] = sections;
        state.counters["settings_failed"] = settings_failed;
        state.counters["growth_MB"] = idle.pss_mb() - first.pss_mb();
        state.counters["growth_anon_MB"] = idle.anon_mb() - first.anon_mb();
        if (idle.unique_mb > 0 && first.unique_mb > 0)
            state.counters["growth_unique_MB"] = idle.unique_mb - first.unique_mb;
        state.counters["goal_growth_MB"] = 10;
    }
}

BENCHMARK(BM_DictationAppAddedLatency)->Arg(0)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessRssOverDictationTurns)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowTreePssAfterDictation)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowTreePssOverADay)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);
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
