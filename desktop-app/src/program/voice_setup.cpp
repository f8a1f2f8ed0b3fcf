#include "program/voice_setup.hpp"

#include <atomic>
#include <charconv>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "voice_input/audio_capture.hpp"

#include "app_core/main_thread_job.hpp"
#include "app_settings/preferred_audio_input.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "cloud_voice/cloud_voice_config.hpp"
#include "cloud_voice/cloud_voice_runtime.hpp"
#include "llm/llm_selection.hpp"
#include "llm/llm_service.hpp"
#include "llm/result_revision.hpp"
#include "polish/polish_program.hpp"
#include "shortcut_flows/voice_core_road.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/rpc.hpp"
#include "voice_input/voice_params.hpp"
#include "delivery/revision.hpp"
#include "app_core/startup_services.hpp"
#include "agent_conversation/assembly.hpp"
#include "program/continuation_links.hpp"
#include "program/shutdown.hpp"
#include "local_assistant/assistant_revision.hpp"
#include "program/local_assistant_setup.hpp"
#include "program/shortcut_links.hpp"
#include "program/pet_setup.hpp"
#include "program/stand_ins.hpp"
#include "shortcut/targets.hpp"
#include "program/voice_data_setup.hpp"
#include "pet_floating/companion.hpp"
#include "orvane_account/account_state.hpp"
#include "session_store/hook_forwarder.hpp"
#include "shell/command_bridge.hpp"
#include "shortcut/service.hpp"
#include "shortcut/system_input.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/voice_clock.hpp"
#include "voice_input/session.hpp"
#include "voice_input/voice_app.hpp"
#include "voice_input/voice_turns.hpp"
#include "voice_input/voice_page_commands.hpp"

namespace orvane::app {

namespace {

namespace asio = boost::asio;
using delivery::LayerRelease;
using voice_input::VoiceApp;

constexpr std::string_view kVoiceSetupLog = "app_lib::voice_setup";
// How long a caller off the main thread waits for registry work there.
constexpr std::chrono::seconds kRegistryWaitLimit{5};

// Registry work of the shortcut service, run on its main thread. A caller already on that thread
// (the shortcut dispatch, the Enter check of a delivery) runs it in place; any other waits at most
// kRegistryWaitLimit and then takes the answer of a registry that holds nothing.
class ShortcutRegistryAccess {
public:
    ShortcutRegistryAccess(std::shared_ptr<const ShortcutLinks> links,
                           std::shared_ptr<platform::MainThreadPoster> main_thread)
        : links_(std::move(links)), main_thread_(std::move(main_thread)) {
        // The main thread tells who it is as soon as it runs anything.
        if (main_thread_) main_thread_->post([this] { main_id_.store(std::this_thread::get_id()); });
    }

    template <class T>
    T run(const std::function<T(shortcut::ShortcutService&)>& work, T absent) {
        auto service = links_->service();
        if (!service) return absent;
        if (main_id_.load() == std::this_thread::get_id()) return work(*service);
        // A job still queued when the wait gives up is abandoned, never run later.
        auto answer = run_main_thread_job_within<T>(
            [&service](std::function<void()> job) {
                service->on_main_thread([job = std::move(job)](shortcut::ShortcutService&) { job(); });
            },
            kRegistryWaitLimit,
            [this, service, work] {
                main_id_.store(std::this_thread::get_id());
                return work(*service);
            });
        if (answer) return std::move(*answer);
        if (answer.error() == MainThreadJobFailure::timed_out) {
            log::write(log::Level::warn, kVoiceSetupLog,
                       "[Shortcut] registry work on the main thread did not answer in time");
        }
        return absent;  // timed out, or the service went away with the work still queued
    }

    // For the few operations any thread may call.
    std::shared_ptr<shortcut::ShortcutService> service() const { return links_->service(); }

private:
    std::shared_ptr<const ShortcutLinks> links_;
    std::shared_ptr<platform::MainThreadPoster> main_thread_;
    std::atomic<std::thread::id> main_id_{};
};

// The shortcut registry's voice-result keyboard layer (Enter confirms, Escape cancels) and the
// temporary Voice shortcuts of a voice process, as delivery reaches them.
class ShortcutVoiceResultLayers final : public delivery::VoiceResultLayerAccess {
public:
    explicit ShortcutVoiceResultLayers(std::shared_ptr<ShortcutRegistryAccess> access) : access_(std::move(access)) {}

    std::uint64_t register_voice_result_layer() override {
        using shortcut::TemporaryShortcutKey;
        return access_->run<std::uint64_t>(
            [](shortcut::ShortcutService& s) {
                std::vector<TemporaryShortcutKey> keys{TemporaryShortcutKey::Confirm, TemporaryShortcutKey::Cancel};
                s.registry().apply_temporary_layer_updates({{shortcut::TemporaryShortcutLayer::VoiceResult, keys}});
                s.runtime().reconcile();
                return s.registry().voice_result_revision();
            },
            0);
    }
    LayerRelease update_voice_result_keyboard_layer(std::optional<std::uint64_t> expected) override {
        return access_->run<LayerRelease>(
            [expected](shortcut::ShortcutService& s) -> LayerRelease {
                if (expected && *expected != s.registry().voice_result_revision()) {
                    return {LayerRelease::Kind::NotReleased, s.registry().voice_result_revision(), {}};
                }
                auto cleared = s.runtime().clear_voice_result_layer();
                const std::uint64_t revision = s.registry().voice_result_revision();
                if (!cleared) return {LayerRelease::Kind::Failed, revision, cleared.error().message()};
                return {LayerRelease::Kind::Released, revision, {}};
            },
            LayerRelease{});
    }
    bool voice_result_layer_absent_at_revision(std::uint64_t revision) override {
        return access_->run<bool>(
            [revision](shortcut::ShortcutService& s) {
                return s.registry().voice_result_layer_absent_at_revision(revision);
            },
            true);
    }
    bool release_temporary_voice_shortcuts_for_gate(std::uint64_t voice_process_generation) override {
        return access_->run<bool>(
            [voice_process_generation](shortcut::ShortcutService& s) {
                return s.runtime().release_temporary_voice_shortcuts_for_gate(voice_process_generation);
            },
            false);
    }
    Result<bool> release_voice_shortcut_ownership(std::uint64_t surface_generation) override {
        return access_->run<Result<bool>>(
            [surface_generation](shortcut::ShortcutService& s) {
                return s.runtime().release_voice_shortcut_ownership(surface_generation);
            },
            Result<bool>(false));
    }

    // ---- the delivery's guard and entry check
    bool absent_at_revision(std::uint64_t revision) override { return voice_result_layer_absent_at_revision(revision); }
    LayerRelease release_voice_result_layer(std::uint64_t expected_revision) override {
        return update_voice_result_keyboard_layer(expected_revision);
    }
    Result<void> check_before_enter(std::uint64_t revision) override {
        return access_->run<Result<void>>(
            [revision](shortcut::ShortcutService& s) {
                return s.registry().enter_guard_check(revision, true, [&s](const shortcut::GlobalHotkey& hotkey) {
                    return s.facility().is_registered(hotkey);
                });
            },
            Result<void>{});
    }
    // Answered on the caller's thread: the check must not wait behind the main thread's queue (the
    // stop's own release of the recording keys waits there for the hotkey thread).
    std::pair<bool, std::uint64_t> voice_result_layer_matches(std::optional<std::uint64_t> expected) override {
        auto service = access_->service();
        if (!service) return {!expected.has_value(), 0};
        return service->voice_result_layer_matches(expected);
    }

private:
    std::shared_ptr<ShortcutRegistryAccess> access_;
};

// The voice core's release of a turn's temporary Voice shortcuts.
class ShortcutLayerReleaseAdapter final : public voice_input::ShortcutLayerRelease {
public:
    ShortcutLayerReleaseAdapter(std::shared_ptr<delivery::VoiceResultLayerAccess> layers,
                                std::shared_ptr<ShortcutRegistryAccess> access)
        : layers_(std::move(layers)), access_(std::move(access)) {}
    void release_temporary_voice_shortcuts_for_gate(std::uint64_t voice_process_generation) override {
        (void)layers_->release_temporary_voice_shortcuts_for_gate(voice_process_generation);
    }
    void drop_recording_keys() override {
        (void)access_->run<bool>(
            [](shortcut::ShortcutService& s) {
                auto& registry = s.registry();
                const bool changed = registry.take_voice_process_layer_keys(registry.disarm_voice_process_layer());
                if (changed) s.runtime().reconcile();
                return changed;
            },
            false);
    }
    void let_go_of_held_shortcut() override {
        (void)access_->run<bool>(
            [](shortcut::ShortcutService& s) {
                s.facility().let_go_of_keyboard();
                return true;
            },
            false);
    }

private:
    std::shared_ptr<delivery::VoiceResultLayerAccess> layers_;
    std::shared_ptr<ShortcutRegistryAccess> access_;
};

// Typing as the shortcut code's input simulation does it (blocking).
class SystemTextTyping final : public voice_input::TextTyping {
public:
    std::expected<void, std::string> type_text_via_input_simulation(std::string text) override {
        auto typed = shortcut::type_text_via_input_simulation(input_, std::move(text));
        if (!typed) return std::unexpected(typed.error().message());
        return {};
    }

private:
    shortcut::SystemInput input_ = shortcut::make_system_input();
};

// The voice core's Voice surface as the delivery state checks and reaches it.
class VoiceSurfaceForDelivery final : public delivery::DeliverySurface {
public:
    explicit VoiceSurfaceForDelivery(std::shared_ptr<shortcut::VoiceSurface> surface) : surface_(std::move(surface)) {}
    bool with_current_generation(std::uint64_t generation, const std::function<void()>& step) override {
        std::lock_guard lock(mutex_);
        if (!surface_->is_current_generation(generation)) return false;
        step();
        return true;
    }
    bool emit_if_current(std::uint64_t generation, const delivery::AppEvent& event) override {
        return surface_->emit_voice_surface_event_if_current(generation, event);
    }
    void hide_floater_for_generation(std::uint64_t generation) override {
        surface_->hide_floater_for_generation(generation);
    }

private:
    std::shared_ptr<shortcut::VoiceSurface> surface_;
    std::mutex mutex_;
};

// The preferred audio input as the user saved it, with the routing keyboard discovery keeps.
class SavedAudioInputPreference final : public voice_input::AudioInputPreference {
public:
    explicit SavedAudioInputPreference(std::shared_ptr<app_settings::PreferredAudioInputService> service)
        : service_(std::move(service)) {}
    bool preferred_audio_input_routing_read() override { return service_->preferred_audio_input_routing_read(); }
    app_settings::PreferredAudioInput effective_preferred_audio_input() override {
        return service_->effective_preferred_audio_input();
    }
    void report_no_keyboard_microphone() override {
        if (auto reported = service_->set_forced_keyboard_audio_input(std::nullopt); !reported) {
            log::write(log::Level::warn, kVoiceSetupLog,
                       "[Voice] audio input routing not updated: " + reported.error().message());
        }
    }

private:
    std::shared_ptr<app_settings::PreferredAudioInputService> service_;
};

// Window events of the audio input settings through the voice core's sink.
class SinkWindowEvents final : public app_settings::WindowEventEmitter {
public:
    explicit SinkWindowEvents(std::shared_ptr<voice_input::VoiceEventSink> sink) : sink_(std::move(sink)) {}
    Result<void> emit_to_all_windows(std::string_view event, std::string payload_json) override {
        sink_->emit_window_event(event, payload_json);
        return {};
    }

private:
    std::shared_ptr<voice_input::VoiceEventSink> sink_;
};

// Result editing over the voice core: the running session's generation and its stop; the local
// assistant revises the result in a Dovuz Uvozeradi turn (the configured chat model's single
// completion where no assistant is given) and the turn is closed with the text the flow settled on.
class VoiceCoreEditingServices final : public delivery::ResultEditingServices {
public:
    VoiceCoreEditingServices(std::shared_ptr<voice_input::VoiceTurns> turns, llm::ResultRevisionDeps revision,
                             std::optional<local_assistant::AssistantEnvironment> assistant)
        : turns_(std::move(turns)), app_(turns_->app()), revision_(std::move(revision)) {
        if (assistant) assistant_.emplace(std::move(*assistant), revision_.config);
    }

    asio::awaitable<std::optional<std::uint64_t>> active_voice_session_generation() override {
        auto locked = co_await voice_input::lock_manager(*app_);
        auto& manager = *locked;
        if (!manager || !manager->active) co_return std::nullopt;
        std::lock_guard lock(mutex_);
        source_window_ = manager->active->source_window;
        co_return manager->active->surface_generation;
    }
    void emit_voice_input_processing(std::uint64_t surface_generation) override {
        app_->events->processing(surface_generation, std::nullopt, source_window());
    }
    asio::awaitable<delivery::EditingStopOutcome> stop_voice_session(std::uint64_t surface_generation) override {
        voice_input::StopVoiceSessionRequest request;
        request.source_window = source_window();
        request.expected_surface_generation = surface_generation;
        auto stopping = turns_->stop(std::move(request));
        auto stopped = co_await std::move(stopping);
        if (!stopped) {
            if (stopped.error().kind() == voice_input::VoiceInputOperationError::Kind::cancelled) {
                co_return delivery::editing_stop::Cancelled{};
            }
            co_return delivery::editing_stop::Failed{stopped.error().display()};
        }
        co_return delivery::editing_stop::Stopped{stopped->delivery_gate, std::move(stopped->text), std::string()};
    }
    asio::awaitable<std::expected<delivery::RevisionAnswer, std::string>> run_revision(
        delivery::RevisionRequest request) override {
        if (assistant_) {
            std::optional<std::uint64_t> window;
            std::uint64_t parsed = 0;
            const std::string from = source_window();
            if (!from.empty() && std::from_chars(from.data(), from.data() + from.size(), parsed).ec == std::errc())
                window = parsed;
            auto revising = assistant_->run(std::move(request), window);
            auto turned = co_await std::move(revising);
            co_return turned;
        }
        auto revising = llm::run_result_revision(
            revision_, {std::move(request.target_display_name), std::move(request.target_platform_identity),
                        std::move(request.instruction), std::move(request.text), request.surface_generation});
        ORVANE_CO_TRY(auto revised, co_await std::move(revising));
        co_return delivery::RevisionAnswer{std::move(revised), false};
    }
    asio::awaitable<std::expected<void, std::string>> finish_assistant_turn(std::string presentation) override {
        if (!assistant_) co_return std::expected<void, std::string>{};
        auto finishing = assistant_->finish(std::move(presentation));
        auto finished = co_await std::move(finishing);
        co_return finished;
    }

private:
    std::string source_window() {
        std::lock_guard lock(mutex_);
        return source_window_;
    }
    std::shared_ptr<voice_input::VoiceTurns> turns_;
    std::shared_ptr<const VoiceApp> app_;
    llm::ResultRevisionDeps revision_;
    std::optional<local_assistant::AssistantResultRevision> assistant_;
    std::mutex mutex_;
    std::string source_window_;
};

// The revision runs on the chat model the pages configured, the cloud one with the account's token.
llm::ResultRevisionDeps program_result_revision(const StateRegistry& registry) {
    llm::ResultRevisionDeps deps;
    deps.config = [state = registry.get<llm::LlmConfigState>()]() -> std::optional<llm::LlmConfig> {
        return state->get();
    };
    deps.select_chat = llm::llm_selection_with(registry.get<llm::AccountTokenSource>());
    return deps;
}

// The pending voice result as the shortcut dispatch reaches it.
class DeliveryPendingResultControl final : public shortcut::PendingResultControl {
public:
    DeliveryPendingResultControl(std::shared_ptr<delivery::DeliveryAssembly> delivery,
                                 std::shared_ptr<voice_input::VoiceTurns> turns, ShortcutGestureDecider decide,
                                 llm::ResultRevisionDeps revision,
                                 std::optional<local_assistant::AssistantEnvironment> assistant)
        : delivery_(std::move(delivery)),
          editing_services_(
              std::make_unique<VoiceCoreEditingServices>(std::move(turns), std::move(revision), std::move(assistant))),
          revision_(delivery_->state(), *editing_services_),
          decide_(std::move(decide)) {}

    shortcut::VoiceProcessOutcome retire_stale_pending_result(shortcut::ShortcutGesture gesture,
                                                              const shortcut::ShortcutAction& action) override {
        shortcut::VoiceProcessOutcome outcome;
        (void)delivery_->state().retire_stale_pending_result([&] { outcome = decide_(gesture, action); });
        return outcome;
    }
    asio::awaitable<Result<bool>> confirm_pending_result_from_shortcut(std::optional<std::uint64_t> surface) override {
        auto confirming = delivery_->confirmation().confirm_pending_result_from_shortcut(surface);
        const bool confirmed = co_await std::move(confirming);
        co_return Result<bool>(confirmed);
    }
    Result<bool> dismiss_voice_floater_lifecycle_state(std::optional<std::uint64_t> surface) override {
        return delivery_->lifecycle().dismiss_voice_floater_lifecycle_state(surface);
    }
    asio::awaitable<void> stop_voice_result_editing(std::optional<std::uint64_t> surface) override {
        co_await revision_.stop_result_editing(surface);
    }
    bool pending_result_accessible() override { return delivery_->state().has_pending_result_awaiting_confirmation(); }
    shortcut::PendingResultAccess pending_result_access_state() override {
        auto [accessible, generation] = delivery_->state().pending_result_access_state();
        return {accessible, generation};
    }

private:
    std::shared_ptr<delivery::DeliveryAssembly> delivery_;
    std::unique_ptr<VoiceCoreEditingServices> editing_services_;
    delivery::ResultRevision revision_;
    ShortcutGestureDecider decide_;
};

// The start-up service "voice_engine" of the registry.
voice_input::StartupStatusFn voice_engine_startup_status(const StateRegistry& registry) {
    return [&registry](bool ready, std::optional<std::string> detail) {
        update_startup_service_status(
            registry, voice_input::kVoiceEngineServiceId, voice_input::kVoiceEngineServiceLabel,
            ready ? StartupServiceStatus::ready : StartupServiceStatus::pending, std::move(detail));
    };
}

}  // namespace

// ---- the end of a turn --------------------------------------------------------------------------

// ---- the report of a delivered text ---------------------------------------------------------------

// The status light and the pending delivery's affixes, for the voice-target reports.
class DeliveryTargetNeighbours final : public shortcut::VoiceTargetNeighbours {
public:
    DeliveryTargetNeighbours(voice_input::KeyboardProfileHooks& keyboard, delivery::DeliveryState& state)
        : keyboard_(keyboard), state_(state) {}
    void post_keyboard_status_light_update(std::uint64_t generation) override {
        keyboard_.post_keyboard_status_light_update(generation);
    }
    void clear_delivery_text_affixes() override {
        state_.clear_delivery_text_prefix();
        state_.clear_delivery_text_suffix();
    }

private:
    voice_input::KeyboardProfileHooks& keyboard_;
    delivery::DeliveryState& state_;
};

// A delivered text is reported to the voice shortcut target's page ("voice-input-done", committed,
// unless the floater is the target) and to the keyboard's status light. The shortcut service,
// whose targets the pages register, is assembled after delivery: until it is bound, no page has a
// target and nothing is reported but the light.
class VoiceTargetDeliverySignals final : public delivery::DeliverySignals {
public:
    VoiceTargetDeliverySignals(std::shared_ptr<ShortcutLinks> links, std::shared_ptr<shortcut::VoiceSurface> surface,
                               std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard)
        : links_(std::move(links)), surface_(std::move(surface)), keyboard_(std::move(keyboard)) {}

    void signal_voice_target_delivery(delivery::DeliveryState& state, const std::string& text,
                                      std::uint64_t generation) override {
        auto service = links_->service();
        if (!service) return post_keyboard_status_light_update(generation);
        DeliveryTargetNeighbours neighbours(*keyboard_, state);
        shortcut::VoiceTargetReporting{service->targets(), *surface_, service->voice_process(), neighbours}
            .signal_voice_target_delivery(text, generation);
    }
    void post_keyboard_status_light_update(std::uint64_t generation) override {
        keyboard_->post_keyboard_status_light_update(generation);
    }

private:
    std::shared_ptr<ShortcutLinks> links_;
    std::shared_ptr<shortcut::VoiceSurface> surface_;
    std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard_;
};

// ---- assembly -----------------------------------------------------------------------------------

VoiceRoadNeighbours program_voice_neighbours(StateRegistry& registry, Runtime& runtime, VoiceRoadBase base) {
    VoiceRoadNeighbours n;
    n.sink = std::make_shared<voice_input::ListenerVoiceEventSink>(base.window_events);
    n.cloud_voice = cloud_voice::make_cloud_voice_runtime(
        registry.get<cloud_voice::CloudVoiceConfigState>(),
        [account = registry.get<orvane_account::OrvaneAccountState>()] { return account->access_token(); });
    auto voice_polish = polish::make_program_voice_polish(registry, runtime);
    n.polish_context = voice_polish;
    n.polish_pipeline = voice_polish;
    n.preferred_audio_input = std::make_shared<app_settings::PreferredAudioInputService>(
        base.settings, registry.get<app_settings::PreferredAudioInputRoutingState>(),
        std::make_shared<SinkWindowEvents>(n.sink), [] { return std::chrono::steady_clock::now(); });
    n.audio_input = std::make_shared<SavedAudioInputPreference>(n.preferred_audio_input);
    n.keyboard_profiles = base.keyboard_profiles;
    n.pipelines =
        std::make_shared<voice_input::EngineDictationPipelines>(runtime.executor(), runtime.blocking_executor());
    n.clock = voice_input::make_steady_voice_clock(runtime.executor());
    n.base = std::move(base);
    return n;
}

std::optional<std::string_view> missing_voice_road_neighbour(const VoiceRoadNeighbours& n) {
    const std::pair<bool, std::string_view> held[] = {
        {n.base.main_thread != nullptr, "main thread"},
        {n.base.settings != nullptr, "settings"},
        {n.base.directories != nullptr, "folders"},
        {n.base.process != nullptr, "voice process"},
        {n.base.voice_data != nullptr, "voice data"},
        {n.base.voice_data && n.base.voice_data->asr, "voice data's recognition context"},
        {n.base.voice_data && n.base.voice_data->polish_records, "voice data's polish history"},
        {n.base.voice_data && n.base.voice_data->inbox, "voice data's inbox"},
        {n.base.terminals != nullptr, "terminal targets"},
        {static_cast<bool>(n.base.window_events), "page events"},
        {n.sink != nullptr, "event sink"},
        {n.cloud_voice != nullptr, "cloud voice runtime"},
        {n.polish_context != nullptr, "polish context"},
        {n.polish_pipeline != nullptr, "polish pipeline"},
        {n.preferred_audio_input != nullptr, "preferred audio input"},
        {n.audio_input != nullptr, "audio input"},
        {n.keyboard_microphone != nullptr, "keyboard microphone"},
        {n.keyboard_profiles != nullptr, "keyboard profiles"},
        {n.pipelines != nullptr, "dictation pipelines"},
        {n.clock != nullptr, "clock"},
    };
    for (const auto& [present, name] : held)
        if (!present) return name;
    return std::nullopt;
}

VoiceRoad assemble_voice_road(StateRegistry& registry, Runtime& runtime, VoiceRoadNeighbours given) {
    if (auto missing = missing_voice_road_neighbour(given)) {
        // Said on standard error as well: the program may not have its log yet.
        const std::string text = "[Voice] the voice road was assembled without its " + std::string(*missing);
        log::write(log::Level::error, kVoiceSetupLog, text);
        std::fprintf(stderr, "%s\n", text.c_str());
        std::abort();
    }
    const auto& main_thread = given.base.main_thread;
    const auto& directories = given.base.directories;
    const auto& process = given.base.process;
    const auto& voice_data = given.base.voice_data;
    VoiceRoad road;
    road.sink = given.sink;
    auto surface = create_voice_surface_generations(
        registry, main_thread, [sink = road.sink](std::string_view name, const std::string& payload) {
            sink->emit_window_event(name, payload);
        });
    // One Voice surface for the voice core, delivery and the shortcut service.
    registry.manage<shortcut::VoiceSurface>(surface);
    road.surface = surface;
    auto registry_access = std::make_shared<ShortcutRegistryAccess>(registry.get<ShortcutLinks>(), main_thread);
    auto layers = std::make_shared<ShortcutVoiceResultLayers>(registry_access);

    delivery::DeliveryAssemblyParts parts;
    parts.voice_process = std::make_shared<shortcut_flows::RuntimeDeliveryVoiceProcess>(process);
    parts.main_thread = main_thread;
    parts.runtime = &runtime;
    parts.layers = layers;
    parts.surface = std::make_shared<VoiceSurfaceForDelivery>(surface);
    // Transcription audio capture writes only under the data folder's own capture subfolder.
    std::optional<std::filesystem::path> capture_root;
    if (auto data = directories->data_dir()) capture_root = *data / voice_input::kCaptureFolderName;
    parts.directories = directories;
    parts.terminals = given.base.terminals;
    auto agent = agent_conversation::create_agent_conversation(
        layers, [registry_access](std::function<Result<void>(shortcut::ShortcutService&)> work) {
            return registry_access->run<Result<void>>(work, fail("the shortcut service is not available"));
        });
    registry.manage(agent.generations);
    parts.agent = agent.steps;
    parts.agent_generations = agent.generations;
    parts.agent_projection = agent.projection;
    road.keyboard_profiles = given.keyboard_profiles;
    parts.signals =
        std::make_shared<VoiceTargetDeliverySignals>(registry.get<ShortcutLinks>(), surface, road.keyboard_profiles);
    road.delivery = std::make_shared<delivery::DeliveryAssembly>(std::move(parts));
    registry.manage(road.delivery);
    registry.manage(std::make_shared<app::ClipboardAtExit>(
        app::ClipboardAtExit{[delivery = std::weak_ptr(road.delivery)](std::chrono::milliseconds bound) {
            if (auto held = delivery.lock()) held->hand_clipboard_to_manager(bound);
        }}));
    road.preferred_audio_input = given.preferred_audio_input;

    voice_input::VoiceNeighbours neighbours;
    neighbours.voice_process = process;
    neighbours.sink = road.sink;
    neighbours.surface = surface;
    neighbours.delivery = std::shared_ptr<delivery::VoiceDelivery>(road.delivery, &road.delivery->state());
    neighbours.shortcut_layer = std::make_shared<ShortcutLayerReleaseAdapter>(layers, registry_access);
    neighbours.typing = std::make_shared<SystemTextTyping>();
    neighbours.cloud_voice = std::move(given.cloud_voice);
    neighbours.polish_context = std::move(given.polish_context);
    neighbours.polish_pipeline = std::move(given.polish_pipeline);
    neighbours.audio_input = std::move(given.audio_input);
    neighbours.keyboard_microphone = std::move(given.keyboard_microphone);
    neighbours.pipelines = std::move(given.pipelines);
    // The vocabulary and profile ride along with every turn; its polish is recorded in the history.
    neighbours.personalization = voice_data->asr;
    neighbours.keyboard_profiles = road.keyboard_profiles;
    neighbours.polish_records = voice_data->polish_records;
    neighbours.clock = std::move(given.clock);
    neighbours.startup_status = voice_engine_startup_status(registry);
    neighbours.capture_root = std::move(capture_root);
    road.app = std::make_shared<const VoiceApp>(voice_input::make_voice_app(registry, runtime, std::move(neighbours)));

    road.turns = std::make_shared<voice_input::VoiceTurns>(
        road.app, std::shared_ptr<delivery::DeliveryState>(road.delivery, &road.delivery->state()),
        std::shared_ptr<delivery::DeliveryConfirmation>(road.delivery, &road.delivery->confirmation()));
    // A turn that ends by itself is delivered and finished by the same voice turns.
    road.app->endpoint_turns->bind(road.turns);
    road.control = voice_input::make_voice_turns_input_control(road.turns);
    // A gesture after a stale pending result was retired is decided against the voice process.
    road.pending = std::make_shared<DeliveryPendingResultControl>(
        road.delivery, road.turns,
        [process](shortcut::ShortcutGesture gesture, const shortcut::ShortcutAction& action) {
            return process->decide_voice_process_gesture(gesture, action, false);
        },
        program_result_revision(registry), local_assistant_environment(registry, runtime, voice_data->inbox));
    registry.manage<shortcut::PendingResultControl>(road.pending);
    return road;
}

shortcut_flows::VoiceFloaterCommandParts program_voice_floater_parts(const StateRegistry& registry,
                                                                     std::shared_ptr<const voice_input::VoiceApp> app,
                                                                     asio::any_io_executor executor) {
    shortcut_flows::VoiceFloaterCommandParts parts;
    parts.process = registry.get<shortcut_flows::VoiceProcessRuntime>();
    parts.surface = registry.get<shortcut::VoiceSurface>();
    parts.shortcuts = registry.get<shortcut::ShortcutService>();
    parts.flows = registry.get<shortcut_flows::ShortcutFlowRunner>();
    parts.app = std::move(app);
    parts.delivery = registry.get<delivery::DeliveryAssembly>();
    parts.executor = std::move(executor);
    parts.read_pet_presentation =
        [companion =
             registry.try_get<pet_floating::PetCompanion>()]() -> std::optional<std::pair<std::string, std::uint64_t>> {
        if (!companion) return std::nullopt;
        const auto now = companion->presentation().snapshot();
        return std::pair{now.mode, now.revision};
    };
    return parts;
}

void start_voice_engine_in_background(const VoiceRoad& road) {
    asio::co_spawn(road.app->executor, voice_input::init_voice_engine(*road.app),
                   [app = road.app](std::exception_ptr failure) {
                       if (failure)
                           log::write(log::Level::error, kVoiceSetupLog, "[Voice] engine initialisation stopped");
                   });
}

}  // namespace orvane::app
