// The companion window's two hot paths, each against a peer measured in the same run:
// - a floater show for a generation, from `show_floater_for_generation` on a producer thread to the
//   presentation event leaving for the companion page (the event sink the command bridge delivers
//   from), against an empty event posted to the same main thread and emitted there;
// - a cursor-following pet moved across two monitors 1,000 times (the display watcher's ticks,
//   placement and geometry cache included), against the bare placement arithmetic of those moves.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "against_peer.hpp"
#include "pet_floating/companion.hpp"
#include "pet_floating/companion_window_slot.hpp"
#include "pet_floating/surface_generations.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

// The main thread of the window event loop, as one serial thread.
class BenchMainThread {
public:
    BenchMainThread() : thread_([this] { run(); }) {}
    ~BenchMainThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread thread_;
};

// A window that only remembers what it was asked: the window system's cost is not measured here.
class BenchCompanionWindow final : public platform::CompanionWindow {
public:
    std::vector<platform::CompanionMonitor> list{{"LEFT", 0, 0, 1920, 1080, 1.0}, {"RIGHT", 1920, 0, 2560, 1440, 2.0}};
    std::size_t cursor = 0;
    std::int64_t moves = 0;
    bool exists() const override { return made; }
    Result<void> create() override {
        made = true;
        return {};
    }
    void set_size(double, double) override {}
    void set_position(std::int32_t, std::int32_t) override { ++moves; }
    void centre() override {}
    void show() override {}
    void hide() override {}
    Result<void> clear_input_shape() override { return {}; }
    Result<void> focus() override { return {}; }
    void refuse_focus() override {}
    Result<std::vector<platform::CompanionMonitor>> monitors() const override { return list; }
    std::optional<platform::CompanionMonitor> primary_monitor() const override { return list[0]; }
    std::optional<platform::CompanionMonitor> monitor_at_cursor() const override { return list[cursor]; }
    bool made = false;
};

// Waits for the main thread's answer: one arrival per round.
struct Arrival {
    std::mutex mutex;
    std::condition_variable cv;
    bool arrived = false;
    void signal() {
        {
            std::lock_guard lock(mutex);
            arrived = true;
        }
        cv.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return arrived; });
        arrived = false;
    }
};

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_FloaterShowForGenerationToCompanionPage(benchmark::State& state) {
    BenchMainThread main_thread;
    Arrival arrival;
    auto window = std::make_shared<BenchCompanionWindow>();
    auto config = std::make_shared<pet_floating::PetFloatingConfigState>();
    pet_floating::PetCompanion companion(
        config, window, nullptr,
        {.emit =
             [&](std::string_view name, const std::string&, std::optional<std::string_view>) {
                 if (name == pet_floating::kPresentationRequestedEvent) arrival.signal();
             },
         .publish = {},
         .post_main = [&](std::function<void()> t) { main_thread.post(std::move(t)); },
         .quick_ask_active = {}});
    pet_floating::VoiceSurfaceGenerations* self = nullptr;
    pet_floating::VoiceSurfaceGenerations surface(
        {.emit_window_event = {},
         .post_floater_show =
             [&](std::uint64_t g) {
                 main_thread.post([&, g] { self->show_floater_if_current(g, [&] { companion.show_floater(); }); });
             },
         .post_floater_hide = {}});
    self = &surface;
    std::vector<double> micros;
    for (auto _ : state) {
        // Each round starts collapsed, so the show is a real change of presentation.
        companion.presentation().set("status", "collapsed");
        const auto generation = surface.claim();
        const auto start = Clock::now();
        surface.show_floater_for_generation(generation);
        arrival.wait();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_percentiles(state, micros);
}
BENCHMARK(BM_FloaterShowForGenerationToCompanionPage)->UseRealTime()->Iterations(5000);

// The peer: an empty event posted to the same main thread and emitted there.
void BM_EmptyEventRoundTripPeer(benchmark::State& state) {
    BenchMainThread main_thread;
    Arrival arrival;
    std::function<void(std::string_view, const std::string&)> emit = [&](std::string_view, const std::string&) {
        arrival.signal();
    };
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        main_thread.post([&] { emit("dashboard-stats-changed", "{}"); });
        arrival.wait();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_percentiles(state, micros);
}
BENCHMARK(BM_EmptyEventRoundTripPeer)->UseRealTime()->Iterations(5000);

// 1,000 pointer moves alternating between the two monitors: each a watcher tick that re-places.
// The window sits in the slot the program holds it in, so each of its calls costs what it does
// there.
void BM_PetFollowsThePointerAcrossTwoMonitors(benchmark::State& state) {
    auto window = std::make_shared<BenchCompanionWindow>();
    auto slot = std::make_shared<pet_floating::CompanionWindowSlot>();
    slot->install(window);
    auto config = std::make_shared<pet_floating::PetFloatingConfigState>();
    pet_floating::PetCompanion companion(config, slot, nullptr, {});
    companion.apply_config(config->normalized());
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            window->cursor = static_cast<std::size_t>(i % 2);
            companion.display_watcher_tick();
        }
    }
    state.counters["moves_per_round"] = static_cast<double>(window->moves) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PetFollowsThePointerAcrossTwoMonitors)->Unit(benchmark::kMicrosecond);

// The peer: the placement arithmetic of the same 1,000 moves alone.
void BM_BarePlacementArithmeticPeer(benchmark::State& state) {
    const std::vector<platform::CompanionMonitor> monitors = BenchCompanionWindow().list;
    const auto config = pet_floating::normalize_pet_floating_config(pet_floating::default_pet_floating_config());
    const auto size = pet_floating::companion_size_for_mode("collapsed");
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            auto point = pet_floating::place_on_monitor(config, monitors[static_cast<std::size_t>(i % 2)], size);
            benchmark::DoNotOptimize(point);
        }
    }
}
BENCHMARK(BM_BarePlacementArithmeticPeer)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The pet's moves against the bare placement arithmetic of the same moves.
    constexpr std::array goals{
        orvane::bench::PeerGoal{"BM_PetFollowsThePointerAcrossTwoMonitors", "BM_BarePlacementArithmeticPeer", "", 2.0}};
    return orvane::bench::run_against_peers(argc, argv, goals);
}
