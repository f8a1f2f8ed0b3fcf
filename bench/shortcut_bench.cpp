// From the X server's key release to what the program makes of it, on a private Xvfb display:
// the gesture handed to the voice-process decision and the decision handed to the shortcut flows,
// for a tap, a double tap and a hold release (and for a hold, the poll reporting it after the
// hold threshold). Against it, a bare Xlib client that grabs another key and reads the same kind
// of release from its own connection. Keys are sent with XTest from a third connection; every
// figure counts from the moment just before the release is sent, once the press has been handled
// (as with a finger, whose release comes tens of milliseconds after the press). The tap is measured twice: on
// the routing alone, and through the program's shortcut service, whose presses cross to the main
// thread (the serial thread of a headless run) as they do in the program.
//
// Reported per benchmark: p50 and p99 in microseconds (counters). The ratio to read:
// gesture p50 / bare p50, at most 1.5. A hold is found by the 25 ms poll, a deliberate wait:
// hold_poll_after_threshold is how long after the 400 ms threshold the poll reported it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/runtime.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/input_synthesis.hpp"
#include "platform/process.hpp"
#include "platform/testing/xvfb.hpp"
#include "app_core/serial_thread_poster.hpp"
#include "shortcut/dispatch.hpp"
#include "../desktop-app/tests/shortcut/flows_doubles.hpp"
#include "shortcut/reconcile.hpp"
#include "shortcut/routing.hpp"
#include "shortcut/service.hpp"
#include "../desktop-app/tests/shortcut/voice_seams_doubles.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sc = orvane::shortcut;

// The moment something was seen, waited for with a generous bound.
struct Stamp {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> at;

    void set() {
        std::lock_guard lock(mutex);
        at = Clock::now();
        changed.notify_all();
    }
    void reset() {
        std::lock_guard lock(mutex);
        at.reset();
    }
    std::optional<Clock::time_point> wait() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return at.has_value(); });
        return at;
    }
};

sc::ShortcutAction voice_action(std::string id, std::string shortcut, sc::VoiceShortcutActivationMode mode) {
    sc::ShortcutAction action;
    action.id = std::move(id);
    action.shortcut = std::move(shortcut);
    action.activation_mode = mode;
    action.steps = {sc::ShortcutWorkflowStep{sc::VoiceInput{}}};
    action.target = sc::ShortcutActionTarget{sc::VoiceInput{}};
    return action;
}

// A bare Xlib client: grabs F10 on the root window and stamps each release it reads.
struct BareClient {
    Display* display = nullptr;
    std::thread reader;
    std::atomic<bool> stopping{false};
    Stamp pressed;
    Stamp released;

    explicit BareClient(const std::string& name) {
        display = XOpenDisplay(name.c_str());
        if (!display) return;
        const KeyCode code = XKeysymToKeycode(display, XK_F10);
        XGrabKey(display, code, 0, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
        XSelectInput(display, DefaultRootWindow(display), KeyPressMask | KeyReleaseMask);
        XSync(display, False);
        reader = std::thread([this] {
            const int fd = ConnectionNumber(display);
            while (!stopping) {
                while (XPending(display)) {
                    XEvent event;
                    XNextEvent(display, &event);
                    if (event.type == KeyPress) pressed.set();
                    if (event.type == KeyRelease) released.set();
                }
                fd_set set;
                FD_ZERO(&set);
                FD_SET(fd, &set);
                timeval wait{0, 50000};
                select(fd + 1, &set, nullptr, nullptr, &wait);
            }
        });
    }
    ~BareClient() {
        stopping = true;
        if (reader.joinable()) reader.join();
        if (display) XCloseDisplay(display);
    }
};

// One display for the whole run: the program's grabs and routing, the bare client, a sender.
struct Setup {
    std::unique_ptr<orvane::platform::ProcessSpawner> spawner = orvane::platform::make_process_spawner();
    std::optional<orvane::testing_x::XvfbServer> xvfb;
    orvane::Runtime tasks{{.workers = 2, .blocking_threads = 1}};
    std::shared_ptr<sc::GestureRuntime> gestures = std::make_shared<sc::GestureRuntime>([] { return Clock::now(); });
    std::shared_ptr<sc::RecordingShortcutFlows> flows = std::make_shared<sc::RecordingShortcutFlows>();
    std::shared_ptr<sc::RecordingPendingResultControl> pending = std::make_shared<sc::RecordingPendingResultControl>();
    std::shared_ptr<sc::ShortcutRouting> routing;
    sc::HotkeyShortcutFacility facility;
    sc::ShortcutRegistry registry;
    std::unique_ptr<BareClient> bare;
    std::unique_ptr<orvane::platform::InputSynthesis> sender;
    Stamp gesture;
    Stamp decision;
    // A press handled to its end (the hold watch started): a tap's release comes well after it.
    Stamp pressed;
    // The program's own path: the shortcut service, its presses handled on the main thread (the
    // serial thread of a headless run), for F7.
    std::shared_ptr<sc::RecordingPendingResultControl> service_pending =
        std::make_shared<sc::RecordingPendingResultControl>();
    std::shared_ptr<sc::RecordingShortcutFlows> service_flows = std::make_shared<sc::RecordingShortcutFlows>();
    std::unique_ptr<sc::ShortcutService> service;
    Stamp service_gesture;
    Stamp service_decision;
    bool ready = false;

    Setup() {
        xvfb = orvane::testing_x::start_xvfb(*spawner, "640x480x24");
        if (!xvfb) return;
        pending->on_gesture([this](const std::string&) { gesture.set(); });
        // The decision's task reaching the flows (a start or a stop), not the layer switch.
        flows->on_call([this](const std::string& call) {
            if (call.starts_with("start ") || call.starts_with("stop ")) decision.set();
        });
        routing = sc::ShortcutRouting::create({
            .gestures = gestures,
            .flows = flows,
            .pending = pending,
            .surface = std::make_shared<sc::InMemoryVoiceSurface>(),
            .process = std::make_shared<sc::InMemoryVoiceProcessQuery>(),
            .agent_delivery = std::make_shared<sc::InMemoryAgentDeliverySettlement>(),
            .executor = tasks.executor(),
            .spawn = nullptr,
            .time = sc::steady_hold_watch_time(),
            .read_pet_escape_registration = nullptr,
            .emit_app_event = nullptr,
        });
        facility.set_event_handler([this](const sc::ShortcutRegistrationEntry& entry, orvane::platform::HotkeyState s) {
            const bool down = s == orvane::platform::HotkeyState::Pressed;
            if (entry.action) routing->on_global_shortcut_event(*entry.action, down);
            if (down) pressed.set();
        });
        auto backend = orvane::platform::make_global_hotkeys(
            [this](const orvane::platform::Hotkey& h, orvane::platform::HotkeyState s) {
                facility.on_backend_event(h, s);
            },
            xvfb->display);
        if (!backend) return;
        facility.set_backend(std::move(*backend));
        const std::vector<sc::PlannedAction> actions = {
            sc::planned_shortcut_action(voice_action("short", "F9", sc::VoiceShortcutActivationMode::short_press)),
            sc::planned_shortcut_action(voice_action("long", "F8", sc::VoiceShortcutActivationMode::long_press))};
        sc::reconcile_global_shortcuts(registry, facility, actions);
        bare = std::make_unique<BareClient>(xvfb->display);
        auto synthesis = orvane::platform::make_input_synthesis(xvfb->display);
        if (!synthesis) return;
        sender = std::move(*synthesis);
        service_pending->on_gesture([this](const std::string&) { service_gesture.set(); });
        service_flows->on_call([this](const std::string& call) {
            if (call.starts_with("start ") || call.starts_with("stop ")) service_decision.set();
        });
        service = std::make_unique<sc::ShortcutService>(sc::with_test_doubles(
            sc::ShortcutService::Options{
                .make_backend =
                    [display = xvfb->display](orvane::platform::GlobalHotkeys::Handler handler) {
                        return orvane::platform::make_global_hotkeys(std::move(handler), display);
                    },
                .executor = tasks.executor(),
                .flows = service_flows,
                .pending = service_pending,
                .surface = nullptr,
                .agent_delivery = nullptr,
                .capture_neighbours = nullptr,
                .emit_app_event = nullptr,
                .system_input = std::nullopt,
            },
            {.main_thread = orvane::app::make_serial_thread_poster("bench-main"), .actions = [] {
                 return std::vector<sc::PlannedAction>{sc::planned_shortcut_action(
                     voice_action("service", "F7", sc::VoiceShortcutActivationMode::short_press))};
             }}));
        std::promise<bool> grabbed;
        service->on_main_thread([&](sc::ShortcutService& self) {
            self.runtime().reconcile();
            grabbed.set_value(self.registry().failed().empty() && !self.registry().registered().empty());
        });
        ready = registry.failed().empty() && bare->display && grabbed.get_future().get();
    }
    ~Setup() {
        service.reset();
        (void)facility.unregister_all();
        tasks.stop();
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

using Key = orvane::platform::SyntheticKeyName;
constexpr Key function_key(int n) { return static_cast<Key>(static_cast<int>(Key::F1) + n - 1); }
constexpr Key kF7 = function_key(7);
constexpr Key kF8 = function_key(8);
constexpr Key kF9 = function_key(9);
constexpr Key kF10 = function_key(10);

void report(benchmark::State& state, std::vector<double>& samples, const char* name) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters[std::string(name) + "_p50_us"] = samples[samples.size() / 2];
    state.counters[std::string(name) + "_p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Sends the release of `key` and returns the moment just before it was sent: the sender waits for
// the server's answer, by which time the grabbing clients may have read the event already.
Clock::time_point release(Key key) {
    const auto sent = Clock::now();
    (void)setup().sender->release(key);
    return sent;
}

// Presses `key` and waits until `handled` says the press went through.
void press(Key key, Stamp& handled) {
    handled.reset();
    (void)setup().sender->press(key);
    handled.wait();
}

// Sends the release of `key` (pressed by the caller) and records release to gesture and release to
// the decision's task reaching the flows; false (the benchmark skipped) when it is not handed on.
bool time_release(benchmark::State& state, Key key, std::vector<double>& to_gesture, std::vector<double>& to_decision) {
    Setup& s = setup();
    s.gesture.reset();
    s.decision.reset();
    const auto sent = release(key);
    const auto g = s.gesture.wait();
    const auto d = s.decision.wait();
    if (!g || !d) {
        state.SkipWithError("a release was not handed on");
        return false;
    }
    to_gesture.push_back(micros(*g - sent));
    to_decision.push_back(micros(*d - sent));
    return true;
}

bool ready(benchmark::State& state) {
    if (setup().ready) return true;
    state.SkipWithError("no X display for the benchmark");
    return false;
}

// Each iteration is one tap of a short-press action (alternately starting and stopping its stand-in
// voice process).
void BM_TapRelease(benchmark::State& state) {
    if (!ready(state)) return;
    Setup& s = setup();
    std::vector<double> to_gesture, to_decision;
    for (auto _ : state) {
        press(kF9, s.pressed);
        if (!time_release(state, kF9, to_gesture, to_decision)) return;
        std::this_thread::sleep_for(5ms);
    }
    report(state, to_gesture, "gesture");
    report(state, to_decision, "decision");
}
BENCHMARK(BM_TapRelease)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The second tap of a long-press action's double tap (alternately starting and stopping).
void BM_DoubleTapRelease(benchmark::State& state) {
    if (!ready(state)) return;
    Setup& s = setup();
    std::vector<double> to_gesture, to_decision;
    for (auto _ : state) {
        s.gesture.reset();
        (void)s.sender->press(kF8);
        (void)s.sender->release(kF8);
        // The first tap is decided (as nothing) before the second one is sent.
        s.gesture.wait();
        press(kF8, s.pressed);
        if (!time_release(state, kF8, to_gesture, to_decision)) return;
        s.gestures->reset_gesture_runtime();
        std::this_thread::sleep_for(5ms);
    }
    report(state, to_gesture, "gesture");
    report(state, to_decision, "decision");
}
BENCHMARK(BM_DoubleTapRelease)->Iterations(100)->Unit(benchmark::kMicrosecond);

// A long-press hold: the poll reporting it past the 400 ms threshold (a start), then the release to
// the hold release (a stop).
void BM_HoldAndRelease(benchmark::State& state) {
    if (!ready(state)) return;
    Setup& s = setup();
    std::vector<double> hold_late, to_gesture, to_decision;
    for (auto _ : state) {
        s.gesture.reset();
        s.decision.reset();
        (void)s.sender->press(kF8);
        const auto pressed = Clock::now();
        const auto h = s.gesture.wait();
        if (!h || !s.decision.wait()) {
            state.SkipWithError("a hold was not reported");
            return;
        }
        hold_late.push_back(micros(*h - pressed - sc::GestureRuntime::kHoldThreshold));
        if (!time_release(state, kF8, to_gesture, to_decision)) return;
    }
    report(state, hold_late, "hold_poll_after_threshold");
    report(state, to_gesture, "gesture");
    report(state, to_decision, "decision");
}
BENCHMARK(BM_HoldAndRelease)->Iterations(10)->Unit(benchmark::kMicrosecond);

// A tap of a short-press action through the program's shortcut service: the backend's event
// crosses to the main thread before the gesture runtime sees it.
void BM_TapReleaseThroughService(benchmark::State& state) {
    if (!ready(state)) return;
    Setup& s = setup();
    std::vector<double> to_gesture, to_decision;
    for (auto _ : state) {
        (void)s.sender->press(kF7);
        // The press has reached the gesture runtime on the main thread.
        while (!s.service->gestures().gesture_in_progress()) std::this_thread::sleep_for(50us);
        s.service_gesture.reset();
        s.service_decision.reset();
        const auto sent = release(kF7);
        const auto g = s.service_gesture.wait();
        const auto d = s.service_decision.wait();
        if (!g || !d) {
            state.SkipWithError("a release was not handed on");
            return;
        }
        to_gesture.push_back(micros(*g - sent));
        to_decision.push_back(micros(*d - sent));
        std::this_thread::sleep_for(5ms);
    }
    report(state, to_gesture, "gesture");
    report(state, to_decision, "decision");
}
BENCHMARK(BM_TapReleaseThroughService)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The same release read by a bare Xlib client of its own grab.
void BM_BareXlibRelease(benchmark::State& state) {
    if (!ready(state)) return;
    Setup& s = setup();
    std::vector<double> to_event;
    for (auto _ : state) {
        s.bare->released.reset();
        press(kF10, s.bare->pressed);
        const auto sent = release(kF10);
        const auto r = s.bare->released.wait();
        if (!r) {
            state.SkipWithError("the bare client saw no release");
            return;
        }
        to_event.push_back(micros(*r - sent));
        std::this_thread::sleep_for(5ms);
    }
    report(state, to_event, "release");
}
BENCHMARK(BM_BareXlibRelease)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
