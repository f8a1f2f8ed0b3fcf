/*
 * Puts the program's voice road together: the neighbours are gathered, checked for gaps and then
 * wired into delivery, the voice core, its turns and the editing of pending results. The order
 * matters, since the later parts are built from the earlier ones, and those needed elsewhere go
 * into the registry on the way. Parts that appear after assembly, such as the flow runner, are
 * looked up when they are needed. Once the road stands, the floater's parts can be collected from
 * the registry and the engine initialised in the background.
 */
#include "program/voice_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "voice_input/audio_capture.hpp"

#include "app_settings/preferred_audio_input.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "cloud_voice/cloud_voice_config.hpp"
#include "cloud_voice/cloud_voice_runtime.hpp"
#include "llm/llm_selection.hpp"
#include "llm/llm_service.hpp"
#include "llm/result_revision.hpp"
#include "delivery/profiles.hpp"
#include "polish/polish_program.hpp"
#include "shortcut_flows/voice_core_road.hpp"
#include "shortcut_flows/voice_road_parts.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/rpc.hpp"
#include "voice_input/voice_params.hpp"
#include "app_core/startup_services.hpp"
#include "agent_conversation/assembly.hpp"
#include "program/continuation_links.hpp"
#include "program/shutdown.hpp"
#include "local_assistant/result_editing.hpp"
#include "program/local_assistant_setup.hpp"
#include "program/pet_setup.hpp"
#include "delivery/neighbours.hpp"
#include "shortcut/voice_seams.hpp"
#include "shortcut_flows/flow_runner.hpp"
#include "program/voice_data_setup.hpp"
#include "pet_floating/companion.hpp"
#include "orvane_account/account_state.hpp"
#include "session_store/hook_forwarder.hpp"
#include "shell/command_bridge.hpp"
#include "shortcut/service.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/voice_clock.hpp"
#include "voice_input/session.hpp"
#include "voice_input/voice_app.hpp"
#include "voice_input/voice_turns.hpp"
#include "voice_input/voice_page_commands.hpp"

namespace orvane::app {

namespace {

namespace asio = boost::asio;
using voice_input::VoiceApp;

constexpr std::string_view kVoiceSetupLog = "app_lib::voice_setup";

// The revision runs on the chat model the pages configured, the cloud one with the account's token.
llm::ResultRevisionDeps program_result_revision(const StateRegistry& registry) {
    llm::ResultRevisionDeps deps;
    // The callback holds the state and not a copy of the configuration, so a model chosen after
    // assembly is the one a later revision uses.
    deps.config = [state = registry.get<llm::LlmConfigState>()]() -> std::optional<llm::LlmConfig> {
        return state->get();
    };
    deps.select_chat = llm::llm_selection_with(registry.get<llm::AccountTokenSource>());
    return deps;
}

// The start-up service "voice_engine" of the registry.
voice_input::StartupStatusFn voice_engine_startup_status(const StateRegistry& registry) {
    // Anything other than ready is reported as pending, with the detail carrying the reason if
    // there is one. The registry is held by reference and must outlive this callback.
    return [&registry](bool ready, std::optional<std::string> detail) {
        update_startup_service_status(
            registry, voice_input::kVoiceEngineServiceId, voice_input::kVoiceEngineServiceLabel,
            ready ? StartupServiceStatus::ready : StartupServiceStatus::pending, std::move(detail));
    };
}

}  // namespace

// ---- assembly -----------------------------------------------------------------------------------

VoiceRoadNeighbours program_voice_neighbours(StateRegistry& registry, Runtime& runtime, VoiceRoadBase base) {
    // Builds the neighbours that can be made from the registry, the runtime and the base. It does
    // not set the keyboard microphone, which assemble_voice_road insists on, so that has to be
    // filled in between the two calls.
    VoiceRoadNeighbours n;
    // Made first because the preferred audio input below sends its window events through this
    // sink.
    n.sink = std::make_shared<voice_input::ListenerVoiceEventSink>(base.window_events);
    // The account is asked for its token whenever the callback runs, so a token renewed after
    // set-up is picked up.
    n.cloud_voice = cloud_voice::make_cloud_voice_runtime(
        registry.get<cloud_voice::CloudVoiceConfigState>(),
        [account = registry.get<orvane_account::OrvaneAccountState>()] { return account->access_token(); });
    // Without folders there are no user profiles and polishing is given a null pointer. The road
    // itself is still refused later, because the folders are on the required list.
    auto user_profiles =
        base.directories ? std::make_shared<delivery::UserDeliveryProfiles>(*base.directories) : nullptr;
    auto voice_polish = polish::make_program_voice_polish(registry, runtime, std::move(user_profiles));
    // One polish object fills both roles, so the context and the pipeline work on the same state.
    n.polish_context = voice_polish;
    n.polish_pipeline = voice_polish;
    n.preferred_audio_input = std::make_shared<app_settings::PreferredAudioInputService>(
        base.settings, registry.get<app_settings::PreferredAudioInputRoutingState>(),
        shortcut_flows::make_sink_window_events(n.sink), [] { return std::chrono::steady_clock::now(); });
    // Wraps the service made just above, so the voice core and the holder of that service share
    // one saved choice.
    n.audio_input = shortcut_flows::make_saved_audio_input_preference(n.preferred_audio_input);
    n.keyboard_profiles = base.keyboard_profiles;
    n.pipelines =
        std::make_shared<voice_input::EngineDictationPipelines>(runtime.executor(), runtime.blocking_executor());
    n.clock = voice_input::make_steady_voice_clock(runtime.executor());
    // Moved last: the lines above still read the window events, folders, settings and keyboard
    // profiles from it.
    n.base = std::move(base);
    return n;
}

// Names the first required neighbour that is absent, in list order, or answers nothing when all
// are there. The returned name views a string literal, so it stays valid after the list is gone. A
// newly required neighbour needs a row here.
std::optional<std::string_view> missing_voice_road_neighbour(const VoiceRoadNeighbours& n) {
    // The whole list is evaluated before the loop starts, so the rows that look inside the voice
    // data repeat the null check. With no voice data all four of its rows are false, and the loop
    // reports the first, "voice data".
    const std::pair<bool, std::string_view> held[] = {
        {n.base.main_thread != nullptr, "main thread"},
        {n.base.settings != nullptr, "settings"},
        {n.base.directories != nullptr, "folders"},
        {n.base.process != nullptr, "voice process"},
        {n.base.shortcut_keys != nullptr, "shortcut registry"},
        {n.base.voice_data != nullptr, "voice data"},
        {n.base.voice_data && n.base.voice_data->asr, "voice data's recognition context"},
        {n.base.voice_data && n.base.voice_data->polish_records, "voice data's polish history"},
        {n.base.voice_data && n.base.voice_data->inbox, "voice data's inbox"},
        {n.base.terminals != nullptr, "terminal targets"},
        {n.base.composer_probe != nullptr, "composer probe"},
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

// Builds the road from a complete set of neighbours. It registers the Voice surface, the agent
// generations, delivery, the clipboard step for exit and the pending result control along the way,
// so it is meant to run once per registry.
VoiceRoad assemble_voice_road(StateRegistry& registry, Runtime& runtime, VoiceRoadNeighbours given) {
    if (auto missing = missing_voice_road_neighbour(given)) {
        // Said on standard error as well: the program may not have its log yet.
        const std::string text = "[Voice] the voice road was assembled without its " + std::string(*missing);
        log::write(log::Level::error, kVoiceSetupLog, text);
        std::fprintf(stderr, "%s\n", text.c_str());
        // A missing neighbour ends the program here, so the code below can use the required
        // pointers without checking them again.
        std::abort();
    }
    // These references point into the by-value argument. They stay valid to the end because its
    // base is never moved from; only members outside the base are moved out further down.
    const auto& main_thread = given.base.main_thread;
    const auto& directories = given.base.directories;
    const auto& process = given.base.process;
    const auto& voice_data = given.base.voice_data;
    VoiceRoad road;
    road.sink = given.sink;
    const auto& keys = given.base.shortcut_keys;
    // One access object serves the result layers, the agent conversation and the shortcut layer
    // release, so all three reach the same shortcut registry.
    auto registry_access = std::make_shared<shortcut_flows::ShortcutRegistryAccess>(keys);
    auto layers = shortcut_flows::make_shortcut_voice_result_layers(registry_access);
    // The surface is given two ways out: its events go to the pages through the sink, and a
    // generation's shortcut ownership is given back through the layers.
    auto surface = create_voice_surface_generations(
        registry, main_thread,
        [sink = road.sink](std::string_view name, const std::string& payload) {
            sink->emit_window_event(name, payload);
        },
        [layers](std::uint64_t generation) { return layers->release_voice_shortcut_ownership(generation); });
    // One Voice surface for the voice core, delivery and the shortcut service.
    registry.manage<shortcut::VoiceSurface>(surface);
    road.surface = surface;

    delivery::DeliveryAssemblyParts parts;
    parts.voice_process = std::make_shared<shortcut_flows::RuntimeDeliveryVoiceProcess>(process);
    parts.main_thread = main_thread;
    parts.runtime = &runtime;
    parts.layers = layers;
    parts.surface = shortcut_flows::make_voice_surface_for_delivery(surface);
    // Transcription audio capture writes only under the data folder's own capture subfolder.
    std::optional<std::filesystem::path> capture_root;
    // Without a data folder the root stays empty, and the voice core is handed no capture folder.
    if (auto data = directories->data_dir()) capture_root = *data / voice_input::kCaptureFolderName;
    parts.directories = directories;
    parts.terminals = given.base.terminals;
    parts.without_display = given.base.without_display;
    // The agent conversation reaches the shortcut registry through the callback, which passes the
    // work on and supplies the error to answer if the registry does not respond.
    auto agent = agent_conversation::create_agent_conversation(
        keys->agent_composer_delivery(), layers, given.base.composer_probe,
        [registry_access](std::function<Result<void>(shortcut::ShortcutRegistryRunner&)> work) {
            return registry_access->run<Result<void>>(work, fail("the shortcut registry did not answer"));
        });
    // The same generations object is registered and handed to delivery, so both see one count.
    registry.manage(agent.generations);
    parts.agent = agent.steps;
    parts.agent_generations = agent.generations;
    parts.agent_projection = agent.projection;
    // Set before the delivery signals, the voice events and the voice core, which all take the
    // profiles from the road.
    road.keyboard_profiles = given.keyboard_profiles;
    parts.signals = shortcut_flows::make_voice_target_delivery_signals(keys, surface, road.keyboard_profiles);
    // The flows are assembled after delivery and stage the terminal surfaces; looked up when asked.
    parts.dismiss_terminal = [&registry](std::uint64_t generation,
                                         delivery::CompanionSurfaceDismissReason reason) -> Result<bool> {
        auto flows = registry.try_get<shortcut_flows::ShortcutFlowRunner>();
        // With no flow runner registered there is no surface to dismiss, so the answer is a plain
        // false and not an error.
        if (!flows) return false;
        return flows->dismiss_terminal_voice_surface(generation, reason);
    };
    // Takes the parts by move, so everything delivery needs must be set above. The turn end and
    // the voice core below point into this object.
    road.delivery = std::make_shared<delivery::DeliveryAssembly>(std::move(parts));
    registry.manage(road.delivery);
    // Holds delivery weakly, so this entry does not keep it alive; if delivery is already gone at
    // exit, the callback does nothing.
    registry.manage(std::make_shared<app::ClipboardAtExit>(
        app::ClipboardAtExit{[delivery = std::weak_ptr(road.delivery)](std::chrono::milliseconds bound) {
            if (auto held = delivery.lock()) held->hand_clipboard_to_manager(bound);
        }}));
    road.preferred_audio_input = given.preferred_audio_input;

    // The turn end comes before the voice core, which is given it for a turn that ends by itself; the
    // voice turns built over the core then end every other turn through the same one.
    auto turn_end = std::make_shared<voice_input::TurnEnd>(voice_input::TurnEnd::Parts{
        .state = std::shared_ptr<delivery::DeliveryState>(road.delivery, &road.delivery->state()),
        .confirmation = std::shared_ptr<delivery::DeliveryConfirmation>(road.delivery, &road.delivery->confirmation()),
        .events = voice_input::make_voice_events(road.sink, surface, road.keyboard_profiles),
        .latency = registry.get<voice_input::VoiceLatencyTraces>(),
        .clock = given.clock,
    });

    // Collects what the voice core needs. Neighbours with no further use here are moved out of the
    // argument, while those the road also keeps are copied.
    voice_input::VoiceNeighbours neighbours;
    neighbours.voice_process = process;
    neighbours.sink = road.sink;
    neighbours.surface = surface;
    // Points at the state inside the delivery assembly while sharing ownership of the whole
    // assembly, so the state cannot outlive the object it belongs to.
    neighbours.delivery = std::shared_ptr<delivery::VoiceDelivery>(road.delivery, &road.delivery->state());
    neighbours.shortcut_layer = shortcut_flows::make_shortcut_layer_release(layers, registry_access);
    neighbours.typing = shortcut_flows::make_system_text_typing();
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
    // Can be moved now because the turn end has already taken its own copy of the clock.
    neighbours.clock = std::move(given.clock);
    // Copied and not moved, because the voice turns further down need the same turn end.
    neighbours.endpoint_turns = turn_end;
    neighbours.startup_status = voice_engine_startup_status(registry);
    neighbours.capture_root = std::move(capture_root);
    // Consumes the neighbours, so no assignment to them may follow. The application is shared as
    // const from here on.
    road.app = std::make_shared<const VoiceApp>(voice_input::make_voice_app(registry, runtime, std::move(neighbours)));

    // The last use of the turn end, so it is moved; the voice core already shares it.
    road.turns = std::make_shared<voice_input::VoiceTurns>(road.app, std::move(turn_end));
    // Input control works through the same turns object the road carries, so a turn it affects is
    // the one the road knows.
    road.control = voice_input::make_voice_turns_input_control(road.turns);
    // A gesture after a stale pending result was retired is decided against the voice process.
    road.pending = local_assistant::make_pending_result_editing(
        road.delivery, road.turns,
        [process](shortcut::ShortcutGesture gesture, const shortcut::ShortcutAction& action,
                  bool blocked_by_pending_result) {
            return process->decide_voice_process_gesture(gesture, action, blocked_by_pending_result);
        },
        program_result_revision(registry), local_assistant_environment(registry, runtime, voice_data->inbox));
    // Registered under the control's interface, so others can find it without knowing which class
    // stands behind it.
    registry.manage<shortcut::PendingResultControl>(road.pending);
    return road;
}

// Collects the floater commands' parts. It must run after the road is assembled, which registers
// the surface and delivery, and after the voice process, the shortcut service and the flow runner
// are registered.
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
    // The pet companion is optional and is looked up once, while the parts are made; one
    // registered later is not seen by this callback. The presentation itself is read afresh on
    // each call.
    parts.read_pet_presentation =
        [companion =
             registry.try_get<pet_floating::PetCompanion>()]() -> std::optional<std::pair<std::string, std::uint64_t>> {
        if (!companion) return std::nullopt;
        // Mode and revision come from one snapshot, so the pair describes the same moment; two
        // separate reads could mix an old mode with a new revision.
        const auto now = companion->presentation().snapshot();
        return std::pair{now.mode, now.revision};
    };
    return parts;
}

// Spawns the initialisation on the application's executor and returns without waiting for it, so
// the engine may not be ready when this returns.
void start_voice_engine_in_background(const VoiceRoad& road) {
    // The initialisation works on the application by reference. The completion handler's own
    // pointer keeps that object alive until the coroutine ends, even if the road is dropped
    // earlier.
    asio::co_spawn(road.app->executor, voice_input::init_voice_engine(*road.app),
                   [app = road.app](std::exception_ptr failure) {
                       // Set only when an exception left the coroutine. It is logged here and goes
                       // no further, so a failed start does not bring down the executor's thread.
                       if (failure)
                           log::write(log::Level::error, kVoiceSetupLog, "[Voice] engine initialisation stopped");
                   });
}

}  // namespace orvane::app
