// From the release of a voice shortcut to the call that hands its text to delivery: the real
// routing, gesture runtime, voice process and flows against an in-memory voice core that answers
// at once, on one thread. Nothing deliberate waits on this path (a tap's stop is decided at its
// release, the hold watch plays no part), so the whole time is the flows' own. The baseline runs
// the same path with every flow step replaced by a direct call: the gesture, the decision, the
// stop of the session and the delivery call.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <vector>

#include "../desktop-app/tests/shortcut_flows/flow_harness.hpp"
#include "orvane_desktop/app_focus.hpp"
#include "shortcut_flows/workflow_roads.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using shortcut_flows::testing::FakeVoiceRoad;
using shortcut_flows::testing::Fixture;

void report(benchmark::State& state, std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return;
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

void run_until_delivered(Fixture& f, std::size_t delivered) {
    while (f.voice->delivered.size() == delivered) {
        f.time.io.restart();
        f.time.io.poll();
    }
}

// A tap starts a turn (not measured); the next press comes a second later, outside the double-tap
// window. Leaves the key pressed, its release to come.
std::size_t start_turn_and_press(Fixture& f, const shortcut::ShortcutAction& action, std::chrono::milliseconds& at,
                                 bool through_routing) {
    f.press(action, at += 1s);
    f.release(action, at += 50ms);
    at += 1s;
    f.time.advance_to(at);
    if (through_routing) {
        f.routing->route_shortcut_event(action, true);
    } else {
        f.gestures->gesture_press({action.id, action.activation_mode, action});
    }
    f.time.advance_to(at += 50ms);
    return f.voice->delivered.size();
}

void BM_ReleaseToDeliveryThroughTheFlows(benchmark::State& state) {
    Fixture f;
    const auto action = shortcut_flows::testing::voice_action("dictate", shortcut_flows::testing::kShort);
    std::chrono::milliseconds at{0};
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t delivered = start_turn_and_press(f, action, at, true);
        state.ResumeTiming();

        const auto began = Clock::now();
        f.routing->route_shortcut_event(action, false);
        run_until_delivered(f, delivered);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());

        state.PauseTiming();
        f.time.run_ready();
        if (f.process->snapshot()) {
            state.SkipWithError("the delivered turn left its voice process behind");
            break;
        }
        state.ResumeTiming();
    }
    report(state, samples);
}
BENCHMARK(BM_ReleaseToDeliveryThroughTheFlows)->Iterations(2000);

asio::awaitable<void> direct_stop_and_deliver(FakeVoiceRoad& voice, shortcut::VoiceShortcutTarget target) {
    auto stopped = co_await voice.stop_voice_session(1, target.source_window);
    shortcut_flows::StoppedVoiceTurn turn{stopped.gate, 1, stopped.text, target.source_window, {}};
    co_await voice.deliver_voice_result(std::move(turn), target);
}

void BM_ReleaseToDeliveryDirect(benchmark::State& state) {
    Fixture f;
    const auto action = shortcut_flows::testing::voice_action("dictate", shortcut_flows::testing::kShort);
    std::chrono::milliseconds at{0};
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t delivered = start_turn_and_press(f, action, at, false);
        state.ResumeTiming();

        const auto began = Clock::now();
        auto gesture = f.gestures->gesture_release({action.id, action.activation_mode, action});
        const auto outcome = f.process->decide_voice_process_gesture(gesture->gesture, action, false);
        benchmark::DoNotOptimize(outcome);
        asio::co_spawn(f.time.io, direct_stop_and_deliver(*f.voice, f.other->target), asio::detached);
        run_until_delivered(f, delivered);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());

        state.PauseTiming();
        f.time.run_ready();
        state.ResumeTiming();
    }
    report(state, samples);
}
BENCHMARK(BM_ReleaseToDeliveryDirect)->Iterations(2000);

// From the tap that starts a turn to the call that starts its session, for a polish shortcut (the
// polish road, with its model's readiness) against a plain voice shortcut (the voice road): the
// same routing, gesture runtime, voice process and fake voice core, one thread.
std::shared_ptr<shortcut_flows::OtherFlowRoads> bench_polish_roads(Fixture& f) {
    auto roads = std::make_shared<shortcut_flows::WorkflowRoads>(shortcut_flows::WorkflowRoads::Parts{
        .process = f.process,
        .voice = f.voice,
        .surface = f.surface,
        .trigger_held = [g = f.gestures] { return g->gesture_in_progress(); },
        .polish_llm_unready = []() -> std::optional<std::string> { return std::nullopt; },
    });
    return roads;
}

void tap_to_session_start(benchmark::State& state, bool polish) {
    std::shared_ptr<shortcut_flows::WorkflowRoads> roads;
    Fixture f([&](Fixture& fixture) {
        auto made = bench_polish_roads(fixture);
        roads = std::static_pointer_cast<shortcut_flows::WorkflowRoads>(made);
        return made;
    });
    roads->bind_runner(f.runner);
    auto action = shortcut_flows::testing::voice_action("tap", shortcut_flows::testing::kShort);
    if (polish) {
        shortcut::VoiceInput step;
        step.template_id = "casual";
        action.steps = {{step}};
        action.target = {step};
        // A polished result bound for an agent conversation is delivered at once; one for any
        // other target waits for the user's confirmation and holds the turn, which this
        // measure of the start does not follow.
        f.voice->agent_conversation_target = "codex://threads/bench";
    }
    std::chrono::milliseconds at{0};
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t started = f.voice->starts.size();
        f.time.advance_to(at += 2s);
        f.routing->route_shortcut_event(action, true);
        f.time.advance_to(at += 50ms);
        state.ResumeTiming();

        const auto began = Clock::now();
        f.routing->route_shortcut_event(action, false);
        while (f.voice->starts.size() == started) {
            f.time.io.restart();
            f.time.io.poll();
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());

        state.PauseTiming();
        // The turn ends: a second tap stops it and its text is delivered.
        f.press(action, at += 2s);
        f.release(action, at += 50ms);
        f.time.advance_to(at += 10ms);
        if (f.process->snapshot()) {
            state.SkipWithError("the turn left its voice process behind");
            break;
        }
        state.ResumeTiming();
    }
    report(state, samples);
}
void BM_TapToSessionStartPolish(benchmark::State& state) { tap_to_session_start(state, true); }
void BM_TapToSessionStartVoice(benchmark::State& state) { tap_to_session_start(state, false); }
BENCHMARK(BM_TapToSessionStartPolish)->Iterations(2000);

// A wake-and-verify step with nothing to wait for (the desktop answers at once, the blocking work
// runs in place), against the same two desktop calls made directly: what the step itself costs.
class InstantDesktop final : public shortcut_flows::WorkflowDesktop {
public:
    Result<void> activate_app_checked(const desktop::DesktopAppIdentity& identity,
                                      const std::atomic<bool>& expired) override {
        benchmark::DoNotOptimize(identity);
        if (expired.load()) return fail("expired");
        return {};
    }
    Result<void> verify_frontmost_with_retry(const desktop::DesktopAppIdentity& identity,
                                             const std::vector<std::string>&, std::uint64_t) override {
        benchmark::DoNotOptimize(identity);
        return {};
    }
};

shortcut::ShortcutWorkflowStep bench_wake_step() {
    shortcut::WakeApp wake;
    wake.app.windows_exe = "xterm";
    wake.app.display_name = "Terminal";
    return {wake};
}

// As the program runs it: on an io_context that runs throughout (the program's workers never leave
// run(), so asio's per-thread cache of coroutine frames stays warm; a run() that returns frees it),
// each iteration awaited in place by one long-running coroutine. The step lies in that coroutine's
// frame, as it lies in the flow's: the step side hands it on as the flow does (moved), the direct
// side reads it where it lies, so neither side pays a move of the step the flow would not. The
// step is made before its timing starts.
template <class Iteration>
void run_wake_iterations(benchmark::State& state, Iteration iteration) {
    asio::io_context io;
    std::vector<double> samples;
    samples.reserve(state.max_iterations);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (auto _ : state) {
                auto step = bench_wake_step();
                const auto began = Clock::now();
                auto outcome = co_await iteration(step);
                benchmark::DoNotOptimize(outcome);
                samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
            }
        },
        asio::detached);
    io.run();
    report(state, samples);
}

void BM_WakeAndVerifyStep(benchmark::State& state) {
    auto desk = std::make_shared<InstantDesktop>();
    shortcut_flows::PreActions pre({
        .desktop = desk,
        .within = [](shortcut_flows::BlockingStepJob job, std::chrono::milliseconds,
                     shortcut_flows::StepStop) -> asio::awaitable<std::optional<Result<void>>> {
            std::atomic<bool> expired{false};
            co_return job(expired);
        },
        .sleep = nullptr,
        .send_hotkey = nullptr,
    });
    // The step's own coroutine awaited, with no frame of the bench's around it.
    run_wake_iterations(state, [&](shortcut::ShortcutWorkflowStep& step) {
        return pre.run_workflow_pre_action(std::move(step), shortcut::VoiceShortcutActivationMode::long_press);
    });
}
BENCHMARK(BM_WakeAndVerifyStep)->Iterations(20000);

// The same two desktop calls made directly, in a coroutine of their own as the step's are. The step
// outlives the coroutine (it lies in the awaiting frame).
asio::awaitable<bool> direct_wake_and_verify(InstantDesktop& desk, const shortcut::ShortcutWorkflowStep& step) {
    const auto& wake = std::get<shortcut::WakeApp>(step.value);
    const auto identity = desktop::desktop_app_identity_from_target(wake.app);
    std::atomic<bool> expired{false};
    auto done = desk.activate_app_checked(identity, expired);
    if (done) done = desk.verify_frontmost_with_retry(identity, {}, 1500);
    co_return done.has_value();
}

void BM_WakeAndVerifyDirect(benchmark::State& state) {
    InstantDesktop desk;
    run_wake_iterations(state,
                        [&](const shortcut::ShortcutWorkflowStep& step) { return direct_wake_and_verify(desk, step); });
}
BENCHMARK(BM_WakeAndVerifyDirect)->Iterations(20000);
BENCHMARK(BM_TapToSessionStartVoice)->Iterations(2000);

}  // namespace
