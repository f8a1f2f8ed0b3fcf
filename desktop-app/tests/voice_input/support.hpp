/*
 * Harness wires a VoiceApp out of shared doubles and keeps a pointer to each, so a test can drive
 * the voice coroutines with run or launch and then read what the doubles recorded. With scripted
 * pipelines the core holds one end of the command and event channels, and the test gets the other
 * from take. use_real_engine puts engine-backed pipelines and a steady clock in their place. The
 * sink, the pipelines and the shortcut layer guard their records with a mutex, because the runtime
 * has two workers.
 */
#pragma once

// The voice core over doubles: a runtime of its own, a recording event sink, a manual clock, an
// in-memory delivery state and a dictation pipeline whose other ends the test holds.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/async/oneshot.hpp"
#include "base/runtime.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/state.hpp"
#include "voice_input/voice_app.hpp"
#include "../shortcut/voice_seams_doubles.hpp"
#include "seams_doubles.hpp"

namespace orvane::voice_input::testing {

using namespace std::chrono_literals;
namespace qp = quor::pipeline;

// Bus events and window events go to separate lists, each in order of arrival; the order between
// the two lists is not kept. The readers return copies made under the lock, so a test can walk
// through them while a session is still sending.
class RecordingSink final : public VoiceEventSink {
public:
    struct Sent {
        std::optional<std::string> client;  // none: broadcast
        BusEvent event;
    };
    bool send_bus_event_to_client(const std::string& client_id, const BusEvent& event) override {
        std::lock_guard lock(mutex);
        bus.push_back({client_id, event});
        // Delivery to a client is reported as successful whatever the client id, so the core never
        // sees a missing client through this sink.
        return true;
    }
    void broadcast_bus_event(const BusEvent& event) override {
        std::lock_guard lock(mutex);
        bus.push_back({std::nullopt, event});
    }
    void emit_window_event(std::string_view name, const std::string& payload_json) override {
        std::lock_guard lock(mutex);
        window.emplace_back(std::string(name), payload_json);
    }
    std::vector<std::string> methods() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& s : bus) out.push_back(s.event.method);
        return out;
    }
    std::vector<Sent> sent() {
        std::lock_guard lock(mutex);
        return bus;
    }
    std::vector<std::pair<std::string, std::string>> windows() {
        std::lock_guard lock(mutex);
        return window;
    }
    // The latency mark `stage` of the session `session_id` was sent: that session's own, never
    // one an earlier session of the same test sent.
    bool marked(const std::string& session_id, std::string_view stage) {
        std::lock_guard lock(mutex);
        for (const auto& [name, payload] : window) {
            if (name != "voice-latency-marked") continue;
            // With exceptions turned off, a payload that is not JSON gives a discarded value;
            // is_object is then false and the entry is passed over.
            const auto mark = nlohmann::json::parse(payload, nullptr, false);
            if (mark.is_object() && mark.value("sessionId", "") == session_id && mark.value("stage", "") == stage)
                return true;
        }
        return false;
    }
    // How many bus events named `method` were sent so far.
    std::size_t count(std::string_view method) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(
            std::count_if(bus.begin(), bus.end(), [&](const Sent& s) { return s.event.method == method; }));
    }
    std::mutex mutex;
    std::vector<Sent> bus;
    std::vector<std::pair<std::string, std::string>> window;
};

// A pipeline the test plays: it reads the commands the core sends and writes the events.
struct ScriptedPipeline {
    async::Receiver<PipelineCommand> commands;
    async::Sender<PipelineEvent> events;
};

class ScriptedPipelines final : public DictationPipelineBuilder {
public:
    // Makes both channels, gives the core the command sender and event receiver, and queues the
    // opposite ends for take. The options and configs stay recorded after take, so index n in
    // those lists is the nth build.
    TurnPipeline build_dictation_pipeline(qp::PipelineOptions options, quor::voice::AsrEngineConfig config) override {
        auto [cmd_tx, cmd_rx] = async::make_channel<PipelineCommand>(qp::kCommandQueueCapacity);
        auto [evt_tx, evt_rx] = async::make_channel<PipelineEvent>(qp::kEventQueueCapacity);
        // The oneshot is answered before the handle is built, so waiting for the pipeline's task
        // to finish does not depend on the test playing the script to its end.
        auto [done_tx, done_rx] = async::make_oneshot<std::optional<std::string>>();
        (void)std::move(done_tx).send(std::nullopt);
        std::lock_guard lock(mutex);
        built_options.push_back(options);
        built_configs.push_back(std::move(config));
        built.push_back(ScriptedPipeline{std::move(cmd_rx), std::move(evt_tx)});
        return TurnPipeline{qp::PipelineHandle(std::move(evt_rx), std::move(cmd_tx), qp::TaskJoin(std::move(done_rx))),
                            post_commit_budget};
    }
    // Hands out the oldest pipeline not yet taken and gives the test ownership of its channel
    // ends. One must already be queued, since front on an empty deque is undefined: wait for the
    // build before calling this.
    ScriptedPipeline take() {
        std::lock_guard lock(mutex);
        auto p = std::move(built.front());
        built.pop_front();
        return p;
    }
    std::mutex mutex;
    std::deque<ScriptedPipeline> built;
    std::vector<qp::PipelineOptions> built_options;
    std::vector<quor::voice::AsrEngineConfig> built_configs;
    // What the pipelines' engine says its service may take after the end of the audio.
    std::chrono::milliseconds post_commit_budget = quor::voice::kPostCommitDeadline;
};

class FixedCloudVoice final : public CloudVoiceRuntime {
public:
    // Success with a default config unless the test sets another config or an error text.
    std::expected<quor::voice::AsrEngineConfig, std::string> answer =
        quor::voice::AsrEngineConfig{quor::voice::VolcengineAsrConfig{}};
    // One entry for each resolve call, in order, with nullopt where no model was named. There is
    // no lock here, so read this and change the answer only while nothing is resolving.
    std::vector<std::optional<std::string>> asked;
    std::expected<quor::voice::AsrEngineConfig, std::string> resolve_cloud_voice_runtime(
        const std::optional<std::string>& model) override {
        asked.push_back(model);
        return answer;
    }
};

class RecordingShortcutLayer final : public ShortcutLayerRelease {
public:
    void release_temporary_voice_shortcuts_for_gate(std::uint64_t generation) override {
        std::lock_guard lock(mutex);
        released.push_back(generation);
    }
    void drop_recording_keys() override { ++recording_keys_dropped; }
    std::mutex mutex;
    std::vector<std::uint64_t> released;
    // Atomic because it is counted without taking the mutex.
    std::atomic<int> recording_keys_dropped{0};
};

// Members are destroyed in reverse order, so app goes first, then the doubles, and the runtime
// last. The startup callback keeps a pointer to this object, which the mutex member already keeps
// from being copied or moved.
struct Harness {
    Runtime runtime{Runtime::Options{.workers = 2, .blocking_threads = 2}};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<shortcut::InMemoryVoiceSurface> surface = std::make_shared<shortcut::InMemoryVoiceSurface>();
    std::shared_ptr<ManualVoiceClock> clock = std::make_shared<ManualVoiceClock>();
    std::shared_ptr<InMemoryVoiceDelivery> delivery = std::make_shared<InMemoryVoiceDelivery>();
    std::shared_ptr<shortcut::InMemoryVoiceProcessQuery> process =
        std::make_shared<shortcut::InMemoryVoiceProcessQuery>();
    std::shared_ptr<ScriptedPipelines> pipelines = std::make_shared<ScriptedPipelines>();
    std::shared_ptr<FixedCloudVoice> cloud = std::make_shared<FixedCloudVoice>();
    std::shared_ptr<RecordingShortcutLayer> shortcut_layer = std::make_shared<RecordingShortcutLayer>();
    std::shared_ptr<RecordedPolishRecords> polish_records = std::make_shared<RecordedPolishRecords>();
    std::vector<std::pair<bool, std::optional<std::string>>> startup;
    std::mutex startup_mutex;
    VoiceApp app;

    Harness() {
        app.executor = runtime.executor();
        app.blocking = runtime.blocking_executor();
        app.runtime = &runtime;
        app.manager = std::make_shared<VoiceInputManagerState>();
        app.engine_status = std::make_shared<VoiceEngineStatusState>();
        app.latency = std::make_shared<VoiceLatencyTraces>();
        app.clock = clock;
        app.events = std::make_shared<VoiceEvents>(sink, surface);
        app.voice_process = process;
        app.delivery = delivery;
        app.shortcut_layer = shortcut_layer;
        app.cloud_voice = cloud;
        // One object fills both polish roles.
        auto polish = std::make_shared<UnavailablePolish>();
        app.polish_context = polish;
        app.polish_pipeline = polish;
        app.personalization = std::make_shared<NoAsrPersonalization>();
        app.keyboard_profiles = std::make_shared<UnmanagedKeyboardProfiles>();
        app.polish_records = polish_records;
        app.keyboard_microphone = std::make_shared<NoKeyboardMicrophone>();
        app.audio_input = std::make_shared<FixedAudioInputPreference>(app_settings::AutomaticAudioInput{});
        app.pipelines = pipelines;
        app.startup_status = [this](bool ready, std::optional<std::string> detail) {
            std::lock_guard lock(startup_mutex);
            startup.emplace_back(ready, std::move(detail));
        };
    }
    // The body runs before any member is destroyed, so the runtime is stopped while the doubles
    // and the startup list its coroutines may use still exist.
    ~Harness() { runtime.stop(); }

    // Blocks the calling thread until the coroutine has its result. Call it from the test's
    // thread: inside a coroutine on this runtime it would hold a worker while waiting for that
    // same runtime.
    template <class T>
    T run(asio::awaitable<T> task) {
        return testing_support::run_awaitable_on(runtime.executor(), std::move(task));
    }
    // Starts the coroutine and returns at once, for when the test must play the other side, such
    // as a scripted pipeline, before the coroutine can finish. An exception it throws comes out of
    // the future's get.
    template <class T>
    std::future<T> launch(asio::awaitable<T> task) {
        return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future);
    }

    void init_engine() { run(init_voice_engine(app)); }

    // Real time and the real speech engine, over the recognition service `service`; initialises
    // the engine.
    void use_real_engine(quor::voice::CloudAsrConfig service) {
        // Call this before starting sessions: the clock, the pipelines and the cloud answer are
        // replaced before the engine is initialised. The harness's own clock and pipelines members
        // still point to the doubles, which app no longer uses, so moving that clock or calling
        // take has no effect on the sessions.
        app.clock = make_steady_voice_clock(runtime.executor());
        app.pipelines = std::make_shared<EngineDictationPipelines>(runtime.executor(), runtime.blocking_executor());
        cloud->answer = quor::voice::AsrEngineConfig{std::move(service)};
        init_engine();
    }

    // Puts a session straight into the manager (the engine must be initialised).
    void install_session(ActiveVoiceSession session) {
        // App and session are passed as parameters, not captures, so they live in the coroutine's
        // own frame and do not depend on the lambda object.
        run([](VoiceApp app, ActiveVoiceSession s) -> asio::awaitable<int> {
            auto manager = co_await lock_manager(app);
            (*manager)->active = std::move(s);
            co_return 0;
        }(app, std::move(session)));
    }
    // Copies the session while holding the manager's lock. Nullopt means either that the engine is
    // not initialised or that no session is active. The copy stays readable after the session
    // leaves the manager, but it does not show a session installed later.
    std::optional<ActiveVoiceSession> active_copy() {
        return run([](VoiceApp app) -> asio::awaitable<std::optional<ActiveVoiceSession>> {
            auto manager = co_await lock_manager(app);
            if (!*manager || !(*manager)->active) co_return std::nullopt;
            co_return (*manager)->active;
        }(app));
    }

    // Waits (generously) until `pred` holds.
    template <class Pred>
    static bool eventually(Pred pred, std::chrono::seconds limit = 30s) {
        return testing_support::eventually(std::move(pred), limit, 5ms);
    }
};

// Throws on malformed JSON, unlike marked, which skips it.
inline nlohmann::json params(const BusEvent& event) { return nlohmann::json::parse(event.params_json); }

}  // namespace orvane::voice_input::testing
