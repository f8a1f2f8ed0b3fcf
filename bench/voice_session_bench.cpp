// How much the voice session core adds between the engine's final transcript and the stop
// returning it: the time from a pipeline's final event to the stop's return, against the bare
// pipeline's final-to-event time measured in the same run. Also the resident memory of a process
// that holds the program's registry with the voice engine initialised.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "base/async/oneshot.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "shortcut/voice_seams.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/events.hpp"
#include "voice_input/seams.hpp"
#include "voice_input/voice_clock.hpp"
#include "voice_input/session.hpp"
#include "voice_input/voice_app.hpp"
#include "../desktop-app/tests/shortcut/voice_seams_doubles.hpp"
#include "../desktop-app/tests/voice_input/seams_doubles.hpp"

namespace {
using namespace orvane;
using namespace orvane::voice_input;
namespace qp = quor::pipeline;
using Clock = std::chrono::steady_clock;

// The voice core with nothing around it: in-memory neighbours, the engine's own pipelines unless
// the benchmark gives its own.
VoiceNeighbours bare_neighbours(Runtime& runtime) {
    VoiceNeighbours n;
    n.voice_process = std::make_shared<orvane::shortcut::InMemoryVoiceProcessQuery>();
    n.delivery = std::make_shared<InMemoryVoiceDelivery>();
    n.shortcut_layer = std::make_shared<NoShortcutLayer>();
    n.typing = std::make_shared<NoTextTyping>();
    n.cloud_voice = std::make_shared<UnavailableCloudVoice>();
    n.sink = std::make_shared<ListenerVoiceEventSink>();
    n.surface = std::make_shared<CountingVoiceSurface>(n.sink);
    n.audio_input = std::make_shared<FixedAudioInputPreference>(orvane::app_settings::AutomaticAudioInput{});
    n.keyboard_microphone = std::make_shared<AbsentKeyboardMicrophone>(n.audio_input);
    n.pipelines = std::make_shared<EngineDictationPipelines>(runtime.executor(), runtime.blocking_executor());
    auto polish = std::make_shared<UnavailablePolish>();
    n.polish_context = polish;
    n.polish_pipeline = polish;
    n.personalization = std::make_shared<NoAsrPersonalization>();
    n.keyboard_profiles = std::make_shared<UnmanagedKeyboardProfiles>();
    n.polish_records = std::make_shared<IgnoredPolishRecords>();
    n.clock = make_steady_voice_clock(runtime.executor());
    return n;
}

struct Ends {
    async::Receiver<PipelineCommand> commands;
    async::Sender<PipelineEvent> events;
};

qp::PipelineHandle scripted_pipeline(std::vector<Ends>& out) {
    auto [cmd_tx, cmd_rx] = async::make_channel<PipelineCommand>(qp::kCommandQueueCapacity);
    auto [evt_tx, evt_rx] = async::make_channel<PipelineEvent>(qp::kEventQueueCapacity);
    auto [done_tx, done_rx] = async::make_oneshot<std::optional<std::string>>();
    (void)std::move(done_tx).send(std::nullopt);
    out.push_back(Ends{std::move(cmd_rx), std::move(evt_tx)});
    return qp::PipelineHandle(std::move(evt_rx), std::move(cmd_tx), qp::TaskJoin(std::move(done_rx)));
}

class Pipelines final : public DictationPipelineBuilder {
public:
    TurnPipeline build_dictation_pipeline(qp::PipelineOptions, quor::voice::AsrEngineConfig) override {
        std::lock_guard lock(mutex);
        return TurnPipeline{scripted_pipeline(built)};
    }
    std::mutex mutex;
    std::vector<Ends> built;
};

class Cloud final : public CloudVoiceRuntime {
public:
    std::expected<quor::voice::AsrEngineConfig, std::string> resolve_cloud_voice_runtime(
        const std::optional<std::string>&) override {
        return quor::voice::AsrEngineConfig{quor::voice::VolcengineAsrConfig{}};
    }
};

template <class T>
T run(Runtime& runtime, asio::awaitable<T> task) {
    return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(benchmark::State& state, const std::vector<double>& samples) {
    state.counters["p50_us"] = percentile(samples, 0.50);
    state.counters["p99_us"] = percentile(samples, 0.99);
}

void BM_BarePipelineFinalToEvent(benchmark::State& state) {
    Runtime runtime(Runtime::Options{.workers = 2, .blocking_threads = 1});
    std::vector<Ends> ends;
    auto handle = scripted_pipeline(ends);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        PipelineEvent final_event = qp::event::AsrTurnFinal{"turn-1", "hello world"};
        (void)ends[0].events.try_send(std::move(final_event));
        auto got = run(runtime, handle.next_event());
        samples.push_back(micros(Clock::now() - t0));
        benchmark::DoNotOptimize(got);
    }
    report(state, samples);
    runtime.stop();
}
BENCHMARK(BM_BarePipelineFinalToEvent)->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_SessionFinalToStopReturn(benchmark::State& state) {
    Runtime runtime(Runtime::Options{.workers = 2, .blocking_threads = 1});
    StateRegistry registry;
    register_voice_manager_state(registry);
    register_voice_latency_state(registry);
    auto pipelines = std::make_shared<Pipelines>();
    VoiceNeighbours neighbours = bare_neighbours(runtime);
    neighbours.pipelines = pipelines;
    neighbours.cloud_voice = std::make_shared<Cloud>();
    const VoiceApp app = make_voice_app(registry, runtime, std::move(neighbours));
    run(runtime, init_voice_engine(app));
    std::vector<double> samples;
    for (auto _ : state) {
        StartVoiceSessionRequest request;
        request.client_id = "page";
        request.source_window = "main";
        request.audio_source = VoiceAudioSource::remote;
        auto started = run(runtime, start_voice_session(app, request));
        if (!started) {
            state.SkipWithError(started.error().display().c_str());
            break;
        }
        Ends ends = [&] {
            std::lock_guard lock(pipelines->mutex);
            auto e = std::move(pipelines->built.back());
            pipelines->built.pop_back();
            return e;
        }();
        (void)run(runtime, ends.commands.recv());  // the recognition context
        (void)run(runtime, ends.commands.recv());  // the start of the turn
        auto stop = asio::co_spawn(
            runtime.executor(), stop_voice_session(app, {"main", "page", std::nullopt, VoiceStopReason::ptt_release}),
            asio::use_future);
        (void)run(runtime, ends.commands.recv());  // the commit
        const auto t0 = Clock::now();
        PipelineEvent final_event = qp::event::AsrTurnFinal{"turn-1", "hello world"};
        (void)ends.events.try_send(std::move(final_event));
        auto stopped = stop.get();
        samples.push_back(micros(Clock::now() - t0));
        if (!stopped) {
            state.SkipWithError(stopped.error().display().c_str());
            break;
        }
    }
    if (!samples.empty()) report(state, samples);
    runtime.stop();
}
BENCHMARK(BM_SessionFinalToStopReturn)->Iterations(500)->Unit(benchmark::kMicrosecond);

long resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

// The resident memory of this process once the voice rows exist and the engine is initialised.
void BM_ResidentAfterEngineInit(benchmark::State& state) {
    for (auto _ : state) {
        Runtime runtime(Runtime::Options{});
        StateRegistry registry;
        register_voice_manager_state(registry);
        register_voice_latency_state(registry);
        const VoiceApp app = make_voice_app(registry, runtime, bare_neighbours(runtime));
        run(runtime, init_voice_engine(app));
        state.counters["rss_mib"] = static_cast<double>(resident_kib()) / 1024.0;
        runtime.stop();
    }
}
BENCHMARK(BM_ResidentAfterEngineInit)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
