// How much the voice session core adds between the engine's final transcript and the stop
// returning it: the time from a pipeline's final event to the stop's return, against the bare
// pipeline's final-to-event time measured in the same run; and the endpoint path of a session that
// ends by itself, from the provider's segment final to the delivery of its text (no grace wait on
// that road), against the stop path. Also the resident memory of a process
// that holds the program's registry with the voice engine initialised. And the voice keyboard's PCM
// frame source (its statistics over every chunk) against a bare copy of the same chunks into
// frames (goal: at most 2x).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base/async/oneshot.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "keyboard/keyboard_pcm_source.hpp"
#include "shortcut/voice_seams.hpp"
#include "voice_input/auto_complete.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/events.hpp"
#include "voice_input/seams.hpp"
#include "voice_input/voice_clock.hpp"
#include "voice_input/session.hpp"
#include "voice_input/voice_app.hpp"
#include "../desktop-app/tests/shortcut/voice_seams_doubles.hpp"
#include "../desktop-app/tests/voice_input/counting_voice_surface.hpp"
#include "../desktop-app/tests/voice_input/seams_doubles.hpp"

namespace {
using namespace orvane;
using namespace orvane::voice_input;
namespace qp = quor::pipeline;
using Clock = std::chrono::steady_clock;

// Where an auto-completed turn's text arrives: the moment of the delivery call stands for the
// typing call.
class TimedEndpointTurns final : public EndpointTurnDelivery {
public:
    // The time is taken before the lock, so waiting for the mutex does not count as delivery time.
    // The remaining arguments are ignored and the outcome is a plain success, which lets the
    // session finish its turn normally.
    boost::asio::awaitable<delivery::DeliveryOperationResult> deliver_endpoint_turn(
        delivery::DeliveryGate, std::string, std::string, std::shared_ptr<delivery::ActiveTargetLease>) override {
        const auto at = Clock::now();
        {
            std::lock_guard lock(mutex);
            // The promise is dropped once it is fulfilled, since a second set_value on it would
            // throw. A delivery that nobody armed with expect() leaves no trace.
            if (arrival) arrival->set_value(at);
            arrival.reset();
        }
        co_return delivery::DeliveryOperationOutcome::completed();
    }
    delivery::FinishedTurn finish(const delivery::DeliveryOperationOutcome&, const delivery::VoiceTurnContext&,
                                  const delivery::TurnAnnouncement&) override {
        return delivery::FinishedTurn::Delivered;
    }
    // Arms the next delivery. Call it before sending the event that leads to the delivery, or the
    // arrival time is lost. Calling it again while one is pending destroys the old promise, and
    // the earlier future then reports a broken promise.
    std::future<Clock::time_point> expect() {
        std::lock_guard lock(mutex);
        arrival.emplace();
        return arrival->get_future();
    }
    // Guards arrival, which the benchmark thread sets up and a runtime thread fulfils.
    std::mutex mutex;
    std::optional<std::promise<Clock::time_point>> arrival;
};

// The voice core with nothing around it: in-memory neighbours, the engine's own pipelines unless
// the benchmark gives its own.
VoiceNeighbours bare_neighbours(Runtime& runtime) {
    // The values set here are defaults: a benchmark overwrites single members before it moves the
    // set into make_voice_app.
    VoiceNeighbours n;
    n.voice_process = std::make_shared<orvane::shortcut::InMemoryVoiceProcessQuery>();
    n.delivery = std::make_shared<InMemoryVoiceDelivery>();
    n.shortcut_layer = std::make_shared<NoShortcutLayer>();
    n.typing = std::make_shared<NoTextTyping>();
    n.cloud_voice = std::make_shared<UnavailableCloudVoice>();
    n.sink = std::make_shared<ListenerVoiceEventSink>(nullptr);
    // The surface gets the same sink object as the voice core, so the sink has to be created
    // first.
    n.surface = std::make_shared<CountingVoiceSurface>(n.sink);
    n.audio_input = std::make_shared<FixedAudioInputPreference>(orvane::app_settings::AutomaticAudioInput{});
    n.keyboard_microphone = std::make_shared<NoKeyboardMicrophone>(n.audio_input);
    n.pipelines = std::make_shared<EngineDictationPipelines>(runtime.executor(), runtime.blocking_executor());
    // One object fills both polish roles.
    auto polish = std::make_shared<UnavailablePolish>();
    n.polish_context = polish;
    n.polish_pipeline = polish;
    n.personalization = std::make_shared<NoAsrPersonalization>();
    n.keyboard_profiles = std::make_shared<UnmanagedKeyboardProfiles>();
    n.polish_records = std::make_shared<IgnoredPolishRecords>();
    n.clock = make_steady_voice_clock(runtime.executor());
    n.endpoint_turns = std::make_shared<TimedEndpointTurns>();
    return n;
}

// The far side of a scripted pipeline: the benchmark takes the place of the engine, reading the
// commands the session sends and feeding it the events it waits for.
struct Ends {
    async::Receiver<PipelineCommand> commands;
    async::Sender<PipelineEvent> events;
};

// Builds a handle with no task behind it. The completion value is sent before the handle exists,
// so a join finds its result already there. The opposite channel ends go to the caller's vector,
// and whoever takes them decides when events arrive.
qp::PipelineHandle scripted_pipeline(std::vector<Ends>& out) {
    auto [cmd_tx, cmd_rx] = async::make_channel<PipelineCommand>(qp::kCommandQueueCapacity);
    auto [evt_tx, evt_rx] = async::make_channel<PipelineEvent>(qp::kEventQueueCapacity);
    auto [done_tx, done_rx] = async::make_oneshot<std::optional<std::string>>();
    (void)std::move(done_tx).send(std::nullopt);
    out.push_back(Ends{std::move(cmd_rx), std::move(evt_tx)});
    return qp::PipelineHandle(std::move(evt_rx), std::move(cmd_tx), qp::TaskJoin(std::move(done_rx)));
}

// Ignores the options and the engine configuration and hands the session a scripted pipeline. The
// matching ends are appended to built, so right after a start the newest pipeline is the last
// element.
class Pipelines final : public DictationPipelineBuilder {
public:
    TurnPipeline build_dictation_pipeline(qp::PipelineOptions, quor::voice::AsrEngineConfig) override {
        std::lock_guard lock(mutex);
        return TurnPipeline{scripted_pipeline(built)};
    }
    // Guards built, which grows when a session starts and shrinks when the benchmark takes the
    // ends out.
    std::mutex mutex;
    std::vector<Ends> built;
};

// Answers with a default configuration so that a session start gets past the cloud lookup. No
// credentials are needed, because the scripted builder ignores the configuration.
class Cloud final : public CloudVoiceRuntime {
public:
    std::expected<quor::voice::AsrEngineConfig, std::string> resolve_cloud_voice_runtime(
        const std::optional<std::string>&) override {
        return quor::voice::AsrEngineConfig{quor::voice::VolcengineAsrConfig{}};
    }
};

// Runs a coroutine on the runtime and blocks the caller until it is done; an exception inside it
// is rethrown here by get(). Call it from the benchmark thread: on a runtime worker it would block
// a thread that the coroutine may need.
template <class T>
T run(Runtime& runtime, asio::awaitable<T> task) {
    return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

// Takes its own copy because it sorts. The rank is rounded down without interpolation: with 500
// samples, 0.99 gives 494.01 and so index 494, and 0.50 gives 249.5 and so index 249. The vector
// must not be empty, as size() - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(benchmark::State& state, const std::vector<double>& samples) {
    state.counters["p50_us"] = percentile(samples, 0.50);
    state.counters["p99_us"] = percentile(samples, 0.99);
}

// The baseline for the session figures. One pipeline serves the whole run, since a final event
// does not use it up here.
void BM_BarePipelineFinalToEvent(benchmark::State& state) {
    Runtime runtime(Runtime::Options{.workers = 2, .blocking_threads = 1});
    std::vector<Ends> ends;
    auto handle = scripted_pipeline(ends);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        PipelineEvent final_event = qp::event::AsrTurnFinal{"turn-1", "hello world"};
        (void)ends[0].events.try_send(std::move(final_event));
        // The event is already queued when the read is spawned, so the sample holds the queue, the
        // hop to a worker and the wake-up of this thread, but no wait for a producer.
        auto got = run(runtime, handle.next_event());
        samples.push_back(micros(Clock::now() - t0));
        benchmark::DoNotOptimize(got);
    }
    report(state, samples);
    runtime.stop();
}
// The fixed count gives the percentiles the same number of samples as the session benchmarks
// below.
BENCHMARK(BM_BarePipelineFinalToEvent)->Iterations(500)->Unit(benchmark::kMicrosecond);

// Every iteration runs a whole session, from start to stop. The library's own time therefore
// covers the start as well, and the figure of interest is in the p50_us and p99_us counters.
void BM_SessionFinalToStopReturn(benchmark::State& state) {
    Runtime runtime(Runtime::Options{.workers = 2, .blocking_threads = 1});
    StateRegistry registry;
    register_voice_manager_state(registry);
    register_voice_latency_state(registry);
    auto pipelines = std::make_shared<Pipelines>();
    VoiceNeighbours neighbours = bare_neighbours(runtime);
    // Both replacements have to be in place before the neighbours are moved into the app. The
    // local pointer to the builder stays, because the loop fetches the pipeline ends through it.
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
        // Takes the ends of the pipeline that this start has just built. The entry is removed
        // along with them, so built does not collect moved-from elements, and the lock is released
        // before the blocking reads below.
        Ends ends = [&] {
            std::lock_guard lock(pipelines->mutex);
            auto e = std::move(pipelines->built.back());
            pipelines->built.pop_back();
            return e;
        }();
        (void)run(runtime, ends.commands.recv());  // the recognition context
        (void)run(runtime, ends.commands.recv());  // the start of the turn
        // Spawned and not run to its end, because the stop waits for a final that this same thread
        // sends further down. Blocking here would keep that final from being sent.
        auto stop = asio::co_spawn(
            runtime.executor(), stop_voice_session(app, {"main", "page", std::nullopt, VoiceStopReason::ptt_release}),
            asio::use_future);
        (void)run(runtime, ends.commands.recv());  // the commit
        // The clock starts only after the commit has arrived, so the stop's work before that point
        // is left out and the sample begins with the final.
        const auto t0 = Clock::now();
        PipelineEvent final_event = qp::event::AsrTurnFinal{"turn-1", "hello world"};
        (void)ends.events.try_send(std::move(final_event));
        // The sample ends when this thread wakes with the result, so it includes the same kind of
        // future wake-up as the baseline.
        auto stopped = stop.get();
        samples.push_back(micros(Clock::now() - t0));
        if (!stopped) {
            state.SkipWithError(stopped.error().display().c_str());
            break;
        }
    }
    // A failed first start leaves no samples, and percentile needs at least one.
    if (!samples.empty()) report(state, samples);
    // Stopped while the registry and the app still exist: they were declared after the runtime, so
    // they are destroyed before it.
    runtime.stop();
}
BENCHMARK(BM_SessionFinalToStopReturn)->Iterations(500)->Unit(benchmark::kMicrosecond);

// No stop is called in this loop. The segment final makes the session commit by itself, the turn
// final completes the turn, and the delivery call marks the end of the sample.
void BM_EndpointSegmentFinalToDelivery(benchmark::State& state) {
    Runtime runtime(Runtime::Options{.workers = 2, .blocking_threads = 1});
    StateRegistry registry;
    register_voice_manager_state(registry);
    register_voice_latency_state(registry);
    auto pipelines = std::make_shared<Pipelines>();
    VoiceNeighbours neighbours = bare_neighbours(runtime);
    neighbours.pipelines = pipelines;
    neighbours.cloud_voice = std::make_shared<Cloud>();
    // Replaces the default object with one the benchmark also holds, so that it can arm the
    // arrival for each turn.
    auto turns = std::make_shared<TimedEndpointTurns>();
    neighbours.endpoint_turns = turns;
    const VoiceApp app = make_voice_app(registry, runtime, std::move(neighbours));
    run(runtime, init_voice_engine(app));
    std::vector<double> samples, after_commit;
    for (auto _ : state) {
        StartVoiceSessionRequest request;
        request.client_id = "page";
        request.source_window = "main";
        request.audio_source = VoiceAudioSource::remote;
        // These two flags select the road under test: the session reacts to the provider's segment
        // final, and the finished text goes to endpoint_turns without a stop request.
        request.endpoint_managed = true;
        request.deliver_on_auto_complete = true;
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
        // Armed before the segment final goes out, so that even an immediate delivery finds a
        // promise to fulfil.
        auto delivered = turns->expect();
        const auto t0 = Clock::now();
        PipelineEvent segment = qp::event::AsrSegmentFinal{"turn-1", "hello world"};
        (void)ends.events.try_send(std::move(segment));
        (void)run(runtime, ends.commands.recv());  // the commit the segment final asked for
        // Second starting point, taken once the commit has been read. If the commit comes 40 us
        // after t0 and the delivery 100 us after t0, the samples are 100 and 60.
        const auto t1 = Clock::now();
        PipelineEvent final_event = qp::event::AsrTurnFinal{"turn-1", "hello world"};
        (void)ends.events.try_send(std::move(final_event));
        // The wait is bounded, so a delivery that never comes ends the benchmark with an error and
        // does not hang it.
        if (delivered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            state.SkipWithError("the auto-completed turn was never delivered");
            break;
        }
        const auto at = delivered.get();
        // The end time was recorded inside the delivery call, so the wake-up of this thread is not
        // part of the sample, unlike in the stop benchmark.
        samples.push_back(micros(at - t0));
        // The part that matches the stop path's measure: from the turn's final on.
        after_commit.push_back(micros(at - t1));
        (void)run(runtime, ends.commands.recv());  // the shutdown once the turn let go of its channel
    }
    if (!samples.empty()) {
        report(state, samples);
        state.counters["final_to_delivery_p50_us"] = percentile(after_commit, 0.50);
        state.counters["final_to_delivery_p99_us"] = percentile(after_commit, 0.99);
    }
    runtime.stop();
}
BENCHMARK(BM_EndpointSegmentFinalToDelivery)->Iterations(500)->Unit(benchmark::kMicrosecond);

// The keyboard's 30 ms chunks of speech-like samples, handed out as the PCM input hands them: a
// buffer of their own each time.
const std::vector<float>& keyboard_chunk() {
    // Built once and then only copied. 480 samples at 16000 Hz make 30 ms, and the values run from
    // -0.15 to 0.1485; index 1, for instance, gives 0.3 * 37 / 200 - 0.15 = -0.0945.
    static const std::vector<float> chunk = [] {
        std::vector<float> c(480);
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = 0.3f * static_cast<float>((i * 37) % 200) / 200.0f - 0.15f;
        return c;
    }();
    return chunk;
}

// An endless input: it returns a chunk on every call, with no error and no empty result, so the
// frame source has data in each iteration.
class ReplayedPcmInput final : public orvane::voice_keyboard::KeyboardPcmInput {
public:
    std::expected<std::optional<std::vector<float>>, orvane::keyboard::Rx83154AudioError> receive() override {
        return std::optional<std::vector<float>>(keyboard_chunk());
    }
    void release_capture() override {}
};

// The lower bound for the frame source: one copy of the chunk, then a move into the frame, so the
// samples are not copied twice.
void BM_BareKeyboardChunkCopy(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<float> chunk = keyboard_chunk();
        qp::AudioFrame frame{std::nullopt, "keyboard", std::move(chunk), 16000, 1};
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_BareKeyboardChunkCopy);

// The source is built outside the loop and keeps its state from chunk to chunk. Its input makes
// the same single copy as the bare benchmark, so the difference between the two is the source's
// own work.
void BM_KeyboardPcmFrameSource(benchmark::State& state) {
    auto session = std::make_shared<orvane::voice_keyboard::KeyboardPcmSession>();
    session->input = std::make_unique<ReplayedPcmInput>();
    orvane::voice_keyboard::KeyboardPcmFrameReceiver source({"rx-bench", "DC:2C:26:01:02:03", "fff0"}, session,
                                                            [] { return Clock::now(); });
    for (auto _ : state) {
        auto frame = source.next_keyboard_frame();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_KeyboardPcmFrameSource);

// Reads the VmRSS line, which the kernel gives in kB. Cutting off the six characters of the label
// leaves spaces, a number and the unit; stol skips the spaces and stops at the unit. Without such
// a line the result is 0.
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
        // Read before the runtime stops, so that its threads and the initialised engine are still
        // part of the figure. The division turns KiB into MiB.
        state.counters["rss_mib"] = static_cast<double>(resident_kib()) / 1024.0;
        runtime.stop();
    }
}
// A single pass, because a second one would start with whatever memory the first had left resident
// in the process.
BENCHMARK(BM_ResidentAfterEngineInit)->Iterations(1);

}  // namespace

// Supplies main for the program, so no other source linked into it may define one.
BENCHMARK_MAIN();
