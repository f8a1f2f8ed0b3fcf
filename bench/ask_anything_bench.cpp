// The time the ask-anything turn itself adds: from the stop of a recorded question (its final
// transcript) to the model request, and from the model's answer to "ask-anything-done", through
// the real flows, voice process, slots, turn task and guarded emitter, with an in-memory voice
// core and a model that answers at once, on one thread. The baseline makes the same two calls
// directly: the model turn, then the emit of the answer.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <vector>

#include "../desktop-app/tests/shortcut_flows/flow_harness.hpp"
#include "ask_anything/flow.hpp"
#include "ask_anything/terminal_commit.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using AskClock = std::chrono::steady_clock;
using shortcut_flows::testing::Fixture;

// A default time point is the clock's epoch, so a stamp that was never taken compares earlier than
// a real one. The flow benchmark uses this to notice a missing answer.
struct AskTimes {
    AskClock::time_point stop, request, answer, done;
};

// Sorts both vectors in place. The index is size * 99 / 100, capped at the last element: 500
// samples give index 495, the sixth largest value, and one sample gives index 0. Without samples
// no counters are set; checking one vector is enough because the callers append to both together.
void ask_report(benchmark::State& state, std::vector<double>& to_request, std::vector<double>& to_done) {
    for (auto* samples : {&to_request, &to_done}) std::sort(samples->begin(), samples->end());
    if (to_request.empty()) return;
    auto p99 = [](const std::vector<double>& s) { return s[std::min(s.size() - 1, s.size() * 99 / 100)]; };
    state.counters["transcript_to_request_p99_us"] = p99(to_request);
    state.counters["answer_to_done_p99_us"] = p99(to_done);
}

// Used by both benchmarks, so the answer has the same content on each side.
local_assistant::SmartAssistantTurnOutput instant_answer() {
    local_assistant::SmartAssistantTurnOutput out;
    out.answer = "An answer";
    out.turn_id = "lat_bench";
    return out;
}

// The roads that hand an ask-anything action to the real turn.
struct AskBenchRoads final : shortcut_flows::OtherFlowRoads {
    // Null until AskBench's callback creates the flow; start, stop and cancel dereference it
    // without a check.
    std::shared_ptr<ask_anything::AskAnythingFlow> flow;
    asio::awaitable<std::optional<std::string>> run_preparatory_step(shortcut::ShortcutWorkflowStep,
                                                                     shortcut::ShortcutAction) override {
        co_return std::nullopt;
    }
    asio::awaitable<Resolution> resolve_activation_target(shortcut::ShortcutActivationTarget, delivery::DeliveryGate,
                                                          std::string, shortcut::VoiceShortcutActivationMode,
                                                          shortcut::ShortcutStartTrigger) override {
        co_return Resolution{};
    }
    asio::awaitable<void> start(shortcut::ShortcutAction action, shortcut::ShortcutActionTarget,
                                delivery::DeliveryGate gate, shortcut::ShortcutStartTrigger trigger) override {
        co_await flow->start_ask_anything_turn(gate, action.id, action.activation_mode, trigger);
    }
    asio::awaitable<void> stop(std::optional<std::uint64_t> g, std::optional<delivery::DeliveryGate>,
                               shortcut::ShortcutAction) override {
        co_await flow->stop_ask_anything_turn(g);
    }
    asio::awaitable<void> cancel(std::optional<std::uint64_t> g, std::optional<delivery::DeliveryGate> gate,
                                 shortcut::ShortcutAction) override {
        co_await flow->cancel_ask_anything_turn(g, gate);
    }
    asio::awaitable<void> stop_polish(std::optional<std::uint64_t>, std::string) override { co_return; }
    asio::awaitable<void> start_result_editing(delivery::DeliveryGate, std::string) override { co_return; }
};

// The callbacks capture this, so the object must not move, which is why the benchmark keeps it on
// the heap. times, roads and events are declared before f: they already exist when the fixture
// calls back, and they outlive it on destruction.
struct AskBench {
    AskTimes times;
    std::shared_ptr<AskBenchRoads> roads = std::make_shared<AskBenchRoads>();
    std::unique_ptr<ask_anything::TerminalEventEmitter> events;
    Fixture f{[this](Fixture& fixture) {
        // The emitter uses the fixture's own process and surface, and commit below sends the
        // answer through it.
        events = std::make_unique<ask_anything::TerminalEventEmitter>(
            ask_anything::TerminalEventEmitter::Parts{fixture.process, fixture.surface, nullptr});
        // Claiming and staging the voice surface go to the fixture's real runner. The readiness
        // check, context capture and failure surface are stubs that return at once, so their cost
        // stays out of the figures.
        roads->flow = ask_anything::AskAnythingFlow::create({
            .process = fixture.process,
            .voice = fixture.voice,
            .surface = fixture.surface,
            .slots = std::make_shared<ask_anything::AskAnythingTurnSlots>(),
            .trigger_held = [g = fixture.gestures] { return g->gesture_in_progress(); },
            .llm_unready = [] { return std::optional<std::string>(); },
            .capture_context =
                []() -> asio::awaitable<std::expected<Result<ask_anything::FrozenTurnContext>, std::string>> {
                co_return Result<ask_anything::FrozenTurnContext>(ask_anything::FrozenTurnContext{});
            },
            .claim_surface =
                [&fixture](const std::string& id, std::uint64_t g) {
                    return fixture.runner->claim_voice_surface_for_voice_process(id, g);
                },
            .stage_terminal =
                [&fixture](std::uint64_t g, std::uint8_t kind, delivery::DeliveryGate gate) {
                    return fixture.runner->stage_terminal_voice_surface(g, kind, gate);
                },
            .begin_failure_surface = [](const std::string&, std::string, const delivery::DeliveryGate&,
                                        std::uint8_t) {},
            .run_turn = [this](local_assistant::SmartAssistantTurnRequest)
                -> asio::awaitable<Result<local_assistant::SmartAssistantTurnOutput>> {
                // Stamped on entry, before the answer is made, and again once it exists. Making
                // the answer therefore falls in neither reported interval.
                times.request = AskClock::now();
                auto out = instant_answer();
                times.answer = AskClock::now();
                co_return out;
            },
            .commit = [this](std::string, ask_anything::FrozenTurnContext context,
                             local_assistant::SmartAssistantTurnOutput output) -> asio::awaitable<Result<void>> {
                // Dereferenced unchecked, so the context must carry its surface revision by the
                // time the turn is committed.
                const std::uint64_t g = *context.surface_revision;
                events->emit_smart_assistant_terminal_event(
                    g, context.gate, ask_anything::ask_anything_done_event(g, output.answer, "preview"));
                // Taken after the emit returns, so the second interval includes building the event
                // and the guarded emit.
                times.done = AskClock::now();
                co_return Result<void>{};
            },
            .spawn = [&fixture](asio::awaitable<void> task) { fixture.spawn(std::move(task)); },
        });
        return roads;
    }};
};

// A short-press action whose only step, and whose target, is AskAnything. It is normalised before
// it is used for the fixture's press and release.
shortcut::ShortcutAction ask_bench_action() {
    shortcut::ShortcutAction a;
    a.id = "ask";
    a.shortcut = "F7";
    a.activation_mode = shortcut::VoiceShortcutActivationMode::short_press;
    a.steps = {{shortcut::AskAnything{}}};
    a.target = {shortcut::AskAnything{}};
    return shortcut::normalize_shortcut_action_config(a);
}

// Keeps fractions: 1500 ns becomes 1.5, where a cast to whole microseconds would lose the half.
double micros(AskClock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_AskAnythingTurnThroughTheFlows(benchmark::State& state) {
    const auto action = ask_bench_action();
    std::vector<double> to_request, to_done;
    for (auto _ : state) {
        state.PauseTiming();
        // A new fixture for every sample, so no turn or recording carries over. Building it and
        // recording the question happen while the timer is paused.
        auto bench = std::make_unique<AskBench>();
        auto& f = bench->f;
        // A press of 50 ms on the fixture's own clock, then an advance to 300 ms for the recording
        // to start; no real waiting is involved.
        f.press(action, 0ms);
        f.release(action, 50ms);
        f.time.advance_to(300ms);
        if (f.voice->starts.empty()) {
            state.SkipWithError("the question never recorded");
            break;
        }
        // The generation the voice core was started with, so the stop below refers to exactly this
        // recording.
        const std::uint64_t g = f.voice->starts[0].surface_generation;
        state.ResumeTiming();

        bench->times.stop = AskClock::now();
        f.spawn(bench->roads->flow->stop_ask_anything_turn(g));
        // Runs the spawned stop on this thread, so the stamps can be read as soon as it returns.
        f.time.run_ready();
        // If commit never ran, done is still the epoch and lies before stop. Without this check a
        // meaningless negative interval would enter the samples.
        if (bench->times.done < bench->times.stop) {
            state.SkipWithError("the answer was never shown");
            break;
        }
        to_request.push_back(micros(bench->times.request - bench->times.stop));
        to_done.push_back(micros(bench->times.done - bench->times.answer));
        // Tearing the fixture down is also left out of the time; the timer must run again before
        // the loop takes its next step.
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
    ask_report(state, to_request, to_done);
}
BENCHMARK(BM_AskAnythingTurnThroughTheFlows)->Iterations(500);

// The floor for the comparison. Nothing stands between stop and request, so the first interval is
// little more than the cost of reading the clock; the second covers building the done event.
void BM_AskAnythingTurnDirect(benchmark::State& state) {
    std::vector<double> to_request, to_done;
    for (auto _ : state) {
        AskTimes times;
        times.stop = AskClock::now();
        times.request = AskClock::now();
        auto out = instant_answer();
        times.answer = AskClock::now();
        shortcut::AppEvent done = ask_anything::ask_anything_done_event(7, out.answer, "preview");
        benchmark::DoNotOptimize(done);
        times.done = AskClock::now();
        to_request.push_back(micros(times.request - times.stop));
        to_done.push_back(micros(times.done - times.answer));
    }
    ask_report(state, to_request, to_done);
}
// The same fixed count as the flow benchmark, so both p99 figures come from the same position
// among 500 samples.
BENCHMARK(BM_AskAnythingTurnDirect)->Iterations(500);

}  // namespace
