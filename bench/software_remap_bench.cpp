// The software remap's latency on a private Xvfb display: from a key sent with XTest (what xdotool
// does) to the remapped key arriving at a focused window, against the same window receiving a key
// that no rule takes, sent the same way in the same run. The remap reads the source key from its
// grab, gives the keyboard back, runs the engine and sends its answer through XTest.
//
// Reported per benchmark: p50 and p99 in microseconds (counters). The figure to read: remap p99
// minus plain p99, at most 2 ms.

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "../desktop-app/tests/shortcut/key_recorder.hpp"
#include "keyboard/software_remap_runtime.hpp"
#include "platform/process.hpp"
#include "platform/testing/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using RemapClock = std::chrono::steady_clock;

struct RemapDesk {
    std::unique_ptr<orvane::platform::ProcessSpawner> spawner = orvane::platform::make_process_spawner();
    orvane::testing_x::XvfbServer xvfb;
    std::unique_ptr<orvane::shortcut::KeyRecorder> window;
    std::unique_ptr<orvane::voice_keyboard::SoftwareRemapRuntime> runtime;
    Display* sender = nullptr;
    bool ready = false;

    RemapDesk() {
        auto started = orvane::testing_x::start_xvfb(*spawner, "640x480x24");
        if (!started) return;
        xvfb = std::move(*started);
        window = std::make_unique<orvane::shortcut::KeyRecorder>(xvfb.display);
        sender = XOpenDisplay(xvfb.display.c_str());
        // A to B, no modifiers: one key in, one key out, as the plain key is.
        auto remap = orvane::voice_keyboard::start_software_remap_runtime(
            {{0x41, orvane::voice_keyboard::RemapShortcut{{}, 0x42}}},
            orvane::voice_keyboard::desktop_key_remap_hook_opener(xvfb.display));
        if (!remap || !window->ok() || !sender) return;
        runtime = std::move(*remap);
        ready = true;
    }
    ~RemapDesk() {
        runtime.reset();
        window.reset();
        if (sender) XCloseDisplay(sender);
    }

    // Sends `sent` down, times until `arrives` is pressed in the window, then lets it up.
    std::optional<double> round_trip_us(KeySym sent, KeySym arrives) {
        window->take();
        const KeyCode code = XKeysymToKeycode(sender, sent);
        const auto start = RemapClock::now();
        XTestFakeKeyEvent(sender, code, True, CurrentTime);
        XFlush(sender);
        const bool seen = window->wait_for(1);
        const auto at = RemapClock::now();
        XTestFakeKeyEvent(sender, code, False, CurrentTime);
        XSync(sender, False);
        const auto records = window->records();
        if (!seen || records.empty() || !records.front().press || records.front().sym != arrives) return std::nullopt;
        // The remap follows the source key's release on its own poll; the next round waits for it.
        std::this_thread::sleep_for(30ms);
        return std::chrono::duration<double, std::micro>(at - start).count();
    }
};

RemapDesk& remap_desk() {
    static RemapDesk desk;
    return desk;
}

void report_remap_percentiles(benchmark::State& state, std::vector<double> samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

void run_round_trips(benchmark::State& state, KeySym sent, KeySym arrives) {
    auto& desk = remap_desk();
    if (!desk.ready) {
        state.SkipWithError("no private display or remap");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        auto us = desk.round_trip_us(sent, arrives);
        if (!us) {
            state.SkipWithError("the key never arrived");
            return;
        }
        samples.push_back(*us);
        state.SetIterationTime(*us / 1e6);
    }
    report_remap_percentiles(state, std::move(samples));
}

void BM_RemappedKeyToWindow(benchmark::State& state) { run_round_trips(state, XK_a, XK_b); }
void BM_PlainKeyToWindow(benchmark::State& state) { run_round_trips(state, XK_c, XK_c); }

BENCHMARK(BM_PlainKeyToWindow)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemappedKeyToWindow)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
