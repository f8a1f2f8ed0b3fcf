// From the release of a voice shortcut to the call that hands its text to delivery: the real
// routing, gesture runtime, voice process and flows against an in-memory voice core that answers
// at once, on one thread. Nothing deliberate waits on this path (a tap's stop is decided at its
// release, the hold watch plays no part), so the whole time is the flows' own. The baseline runs
// the same path with every flow step replaced by a direct call: the gesture, the decision, the
// stop of the session and the delivery call.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <vector>

#include "../desktop-app/tests/shortcut_flows/fake_voice_road.hpp"
#include "shortcut/flows_doubles.hpp"
#include "shortcut_flows/flow_runner.hpp"

namespace {

using namespace orvane;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using shortcut_flows::testing::FakeVoiceRoad;

class NoOtherRoads final : public shortcut_flows::OtherFlowRoads {
public:
    shortcut::VoiceShortcutTarget target = [] {
        auto t = shortcut::default_voice_shortcut_target();
        t.should_type = true;
        return t;
    }();
    asio::awaitable<std::optional<std::string>> run_preparatory_step(shortcut::ShortcutWorkflowStep,
                                                                    shortcut::ShortcutAction) override {
        co_return std::nullopt;
    }
    asio::awaitable<Resolution> resolve_activation_target(shortcut::ShortcutActivationTarget,
                                                         delivery::DeliveryGate) override {
        co_return Resolution{Resolution::Kind::Resolved, target, ""};
    }
    asio::awaitable<void> start(shortcut::ShortcutAction, shortcut::ShortcutActionTarget, delivery::DeliveryGate) override {
        co_return;
    }
    asio::awaitable<void> stop(std::optional<std::uint64_t>, std::optional<delivery::DeliveryGate>,
                               shortcut::ShortcutAction) override {
        co_return;
    }
    asio::awaitable<void> cancel(std::optional<std::uint64_t>, std::optional<delivery::DeliveryGate>,
                                 shortcut::ShortcutAction) override {
        co_return;
    }
    asio::awaitable<void> stop_polish(std::optional<std::uint64_t>, std::string) override { co_return; }
    asio::awaitable<void> start_result_editing(delivery::DeliveryGate, std::string) override { co_return; }
};

shortcut::ShortcutAction tap_action() {
    shortcut::ShortcutAction a;
    a.id = "dictate";
    a.shortcut = "F9";
    a.activation_mode = shortcut::VoiceShortcutActivationMode::short_press;
    a.steps = {{shortcut::VoiceInput{}}};
    a.target = {shortcut::VoiceInput{}};
    return a;
}

struct Road {
    shortcut::testing::VirtualTime time;
    std::shared_ptr<shortcut::GestureRuntime> gestures =
        std::make_shared<shortcut::GestureRuntime>([this] { return time.now; });
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process =
        std::make_shared<shortcut_flows::VoiceProcessRuntime>(shortcut_flows::VoiceProcessRuntime::Options{
            .clock = [this] { return time.now; },
            .reset_gestures = [this] { gestures->reset_gesture_runtime(); },
            .on_change = nullptr,
            .select_voice_shortcut_target = nullptr,
        });
    std::shared_ptr<FakeVoiceRoad> voice = std::make_shared<FakeVoiceRoad>(time, process);
    std::shared_ptr<shortcut::InMemoryVoiceSurface> surface = std::make_shared<shortcut::InMemoryVoiceSurface>();
    std::shared_ptr<NoOtherRoads> other = std::make_shared<NoOtherRoads>();
    std::shared_ptr<shortcut_flows::ShortcutFlowRunner> runner = shortcut_flows::ShortcutFlowRunner::create({
        .process = process,
        .voice = voice,
        .surface = surface,
        .other = other,
        .trigger_held = [this] { return gestures->gesture_in_progress(); },
        .spawn = [this](asio::awaitable<void> task) { asio::co_spawn(time.io, std::move(task), asio::detached); },
        .sleep = [this](std::chrono::milliseconds d) { return shortcut::testing::VirtualTime::sleep(&time, d); },
        .report_flow_failure = nullptr,
        .apply_voice_process_layer = nullptr,
        .release_voice_layers = nullptr,
        .pending_result_exists = nullptr,
        .on_layer_thread = nullptr,
    });
    std::shared_ptr<shortcut::RecordingPendingResultControl> pending = [this] {
        auto control = std::make_shared<shortcut::RecordingPendingResultControl>();
        control->set_decide([p = process](shortcut::ShortcutGesture g, const shortcut::ShortcutAction& a) {
            return p->decide_voice_process_gesture(g, a, false);
        });
        return control;
    }();
    std::shared_ptr<shortcut::ShortcutRouting> routing = shortcut::ShortcutRouting::create({
        .gestures = gestures,
        .flows = runner,
        .pending = pending,
        .surface = surface,
        .process = process,
        .agent_delivery = std::make_shared<shortcut::InMemoryAgentDeliverySettlement>(),
        .executor = time.io.get_executor(),
        .spawn = [this](asio::awaitable<void> task) { asio::co_spawn(time.io, std::move(task), asio::detached); },
        .time = time.hold_watch_time(),
        .read_pet_escape_registration = [] { return std::nullopt; },
        .emit_app_event = nullptr,
    });
    std::chrono::milliseconds at{0};

    void step(std::chrono::milliseconds by) {
        at += by;
        time.advance_to(at);
    }
};

void report(benchmark::State& state, std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return;
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

double since_us(Clock::time_point began) {
    return std::chrono::duration<double, std::micro>(Clock::now() - began).count();
}

// Start a turn with a tap, then measure the second tap's release until delivery.
void BM_ReleaseToDeliveryThroughTheFlows(benchmark::State& state) {
    Road road;
    const auto action = tap_action();
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        road.step(1s);
        road.routing->route_shortcut_event(action, true);
        road.step(50ms);
        road.routing->route_shortcut_event(action, false);
        road.time.run_ready();
        road.step(1s);
        road.routing->route_shortcut_event(action, true);
        road.step(50ms);
        const std::size_t delivered = road.voice->delivered.size();
        state.ResumeTiming();

        const auto began = Clock::now();
        road.routing->route_shortcut_event(action, false);
        while (road.voice->delivered.size() == delivered) {
            road.time.io.restart();
            road.time.io.poll();
        }
        const double took = since_us(began);

        state.PauseTiming();
        samples.push_back(took);
        road.time.run_ready();
        if (road.process->snapshot()) state.SkipWithError("the delivered turn left its voice process behind");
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

// The same release with each flow step a direct call.
void BM_ReleaseToDeliveryDirect(benchmark::State& state) {
    Road road;
    const auto action = tap_action();
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        road.step(1s);
        road.routing->route_shortcut_event(action, true);
        road.step(50ms);
        road.routing->route_shortcut_event(action, false);
        road.time.run_ready();
        road.step(1s);
        road.gestures->gesture_press({action.id, action.activation_mode, action});
        road.step(50ms);
        const std::size_t delivered = road.voice->delivered.size();
        state.ResumeTiming();

        const auto began = Clock::now();
        auto gesture = road.gestures->gesture_release({action.id, action.activation_mode, action});
        const auto outcome = road.process->decide_voice_process_gesture(gesture->gesture, action, false);
        benchmark::DoNotOptimize(outcome);
        asio::co_spawn(road.time.io, direct_stop_and_deliver(*road.voice, road.other->target), asio::detached);
        while (road.voice->delivered.size() == delivered) {
            road.time.io.restart();
            road.time.io.poll();
        }
        const double took = since_us(began);

        state.PauseTiming();
        samples.push_back(took);
        road.time.run_ready();
        state.ResumeTiming();
    }
    report(state, samples);
}
BENCHMARK(BM_ReleaseToDeliveryDirect)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
