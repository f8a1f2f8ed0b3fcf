// What a paste costs the program, into a GTK entry (zenity) on a private Xvfb display with
// openbox: from the call until the entry fetched the text and holds it as its accessibility
// interface shows (the proof the paste waits for: the entry's caret blink repaints it whole, so
// its drawing proves nothing), against `xclip -i` then `xdotool key ctrl+v` (from one shell line)
// in the same run, which runs first. As in a turn, the entry's own drawing is watched from the
// start of a hold that outlasts the watched moment, before the timing; the clipboard restore
// happens after each paste and outside the timing too, and so does the program's first paste,
// which also makes the connections the program keeps. Each paste is of a text the entry does not
// hold yet. Goal: the program's p50 and p99 at most 0.3 of the tools' (p50_to_tools,
// p99_to_tools).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "delivery/paste_text.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/focused_input.hpp"
#include "platform/input_synthesis.hpp"
#include "platform/process.hpp"
#include "platform/testing/changed_variable.hpp"
#include "platform/testing/private_bus.hpp"
#include "platform/testing/xvfb.hpp"

namespace {
using namespace std::chrono_literals;

class InlineMainThread final : public orvane::platform::MainThreadPoster {
public:
    void post(std::function<void()> task) override { task(); }
};

struct EntryDesktop {
    std::unique_ptr<orvane::platform::ProcessSpawner> spawner = orvane::platform::make_process_spawner();
    std::optional<orvane::testing_x::XvfbServer> xvfb;
    // The entry offers its widgets on an accessibility bus of its own, as on every desktop; this
    // process takes that session bus as its own while the desktop lives.
    orvane::platform::fakes::PrivateBusDaemon session_bus;
    std::optional<orvane::platform::fakes::ChangedVariable> session_bus_variable;
    std::optional<orvane::platform::fakes::ChangedVariable> at_spi_bus_variable;
    std::vector<std::unique_ptr<orvane::platform::ChildProcess>> children;
    std::uint64_t entry_window = 0;
    bool ready = false;

    EntryDesktop() {
        xvfb = orvane::testing_x::start_xvfb(*spawner, "1280x800x24");
        if (!xvfb) return;
        auto wm = orvane::testing_x::start_window_manager(*spawner, xvfb->display);
        if (!wm) return;
        children.push_back(std::move(wm));
        session_bus = orvane::platform::fakes::start_private_bus_daemon();
        if (session_bus.address.empty()) return;
        session_bus_variable.emplace("DBUS_SESSION_BUS_ADDRESS", session_bus.address);
        at_spi_bus_variable.emplace("AT_SPI_BUS_ADDRESS", std::nullopt);
        start("/usr/libexec/at-spi-bus-launcher", {});
        start("env", {"-u", "NO_AT_BRIDGE", "DBUS_SESSION_BUS_ADDRESS=" + session_bus.address, "zenity", "--entry",
                      "--title=OrvaneBench"});
        std::string found;
        ready = until([&] {
            found = run("xdotool", {"search", "--name", "^OrvaneBench$"});
            return !found.empty() && run("xdotool", {"getactivewindow"}) == found;
        });
        if (!ready) return;
        entry_window = std::stoull(found);
        // The entry joins the accessibility bus on its own time.
        const auto facts = orvane::platform::make_x11_desktop_windows(xvfb->display)->describe(entry_window);
        auto reader = orvane::platform::make_accessibility_focused_input_reader();
        ready = facts && facts->pid != 0 && until([&] {
                    const auto input = reader->focused_input_of(facts->pid, 1);
                    return input && input->editable;
                });
    }
    ~EntryDesktop() {
        for (auto& child : children) child->kill();
        orvane::platform::fakes::stop_peer(session_bus.pid);
    }
    // The display's programs get no desktop bus but the desktop's own.
    void start(const std::string& program, std::vector<std::string> args) {
        orvane::platform::ProcessRequest request;
        request.program = program;
        request.args = std::move(args);
        request.env_overrides = orvane::testing_x::no_desktop_bus_environment();
        request.env_overrides["DBUS_SESSION_BUS_ADDRESS"] = session_bus.address;
        request.env_overrides["DISPLAY"] = xvfb->display;
        request.deadline = 3600s;
        if (auto child = spawner->start(request)) children.push_back(std::move(*child));
    }
    std::string run(const std::string& program, std::vector<std::string> args, std::string input = {}) {
        orvane::platform::ProcessRequest request;
        request.program = program;
        request.args = std::move(args);
        request.env_overrides = {{"DISPLAY", xvfb->display}};
        request.stdin_text = std::move(input);
        auto done = spawner->run(request);
        return done && done->succeeded() ? done->stdout_text : std::string();
    }
    static bool until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

EntryDesktop& entry_desktop() {
    static EntryDesktop instance;
    return instance;
}

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles report(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    const Percentiles out{ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
    state.counters["p50_ms"] = out.p50;
    state.counters["p99_ms"] = out.p99;
    return out;
}

// The tools' figures of this run, which the program's are weighed against.
std::optional<Percentiles> g_tools;

void BM_XclipAndXdotool(benchmark::State& state) {
    auto& d = entry_desktop();
    if (!d.ready) {
        state.SkipWithError("no display with a zenity entry");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // xclip leaves a child holding the selection: its output goes nowhere so the run ends.
        d.run("sh", {"-c", "printf x | xclip -selection clipboard -i > /dev/null 2>&1; xdotool key ctrl+v"});
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    g_tools = report(state, std::move(ms));
}
BENCHMARK(BM_XclipAndXdotool)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// How long the user holds the shortcut before the final text: longer than the entry's own drawing
// is watched before the paste keys.
constexpr auto kHold = 1500ms;

void BM_PasteWithProof(benchmark::State& state) {
    auto& d = entry_desktop();
    if (!d.ready) {
        state.SkipWithError("no display with a zenity entry");
        return;
    }
    auto clipboard =
        std::shared_ptr<orvane::platform::Clipboard>(orvane::platform::make_x11_clipboard(d.xvfb->display));
    auto restorer =
        std::make_shared<orvane::delivery::ClipboardRestorer>(clipboard, orvane::desktop::steady_focus_clock());
    orvane::delivery::PasteEnvironment env;
    env.clipboard = clipboard;
    env.windows = orvane::platform::make_x11_desktop_windows(d.xvfb->display);
    env.main_thread = std::make_shared<InlineMainThread>();
    env.make_input = [display = d.xvfb->display] { return orvane::platform::make_input_synthesis(display); };
    env.restorer = restorer;
    env.clock = &orvane::desktop::steady_focus_clock();
    env.focused_inputs = orvane::platform::make_accessibility_focused_input_reader();
    orvane::delivery::FocusedPaste paste(std::move(env));
    int turn = 0;
    // The first paste of a program's life also makes the connections it keeps (the display's, the
    // accessibility bus's) and finds the entry's focused object: once, untimed, as a warm-up.
    paste.watch_before_paste(d.entry_window);
    std::this_thread::sleep_for(kHold);
    if (auto first = paste.paste_text_via_clipboard("p" + std::to_string(turn++) + "q", {}); !first) {
        state.SkipWithError(first.error().message().c_str());
        return;
    }
    restorer->drain();
    std::vector<double> ms;
    for (auto _ : state) {
        // A text the entry does not hold yet, so that only this paste proves it.
        const std::string text = "p" + std::to_string(++turn) + "q";
        // As a turn does: the entry's own drawing is watched from the capture of its target, at
        // the start of the hold, and a hold of normal length outlasts the watched moment.
        state.PauseTiming();
        paste.watch_before_paste(d.entry_window);
        std::this_thread::sleep_for(kHold);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto pasted = paste.paste_text_via_clipboard(text, orvane::delivery::PasteTarget{});
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!pasted) {
            state.SkipWithError(pasted.error().message().c_str());
            break;
        }
        state.PauseTiming();
        restorer->drain();
        state.ResumeTiming();
    }
    const Percentiles own = report(state, std::move(ms));
    if (g_tools && g_tools->p50 > 0 && g_tools->p99 > 0) {
        state.counters["p50_to_tools"] = own.p50 / g_tools->p50;
        state.counters["p99_to_tools"] = own.p99 / g_tools->p99;
        state.counters["goal_to_tools"] = 0.3;
    }
}
BENCHMARK(BM_PasteWithProof)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
