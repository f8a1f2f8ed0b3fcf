#pragma once

// The voice road of the running program, the same in the window and in `--headless`: the voice
// session core over the speech engine, the process's delivery state with the real delivery into
// the target, and the shortcut registry's voice-result layer and temporary Voice shortcuts as both
// reach them. A stopped turn's text goes from the core through delivery into the application that
// had the focus; the turn then ends through `voice_input::VoiceTurns`. Both the voice turns and the
// core (for a turn that ends by itself) deliver and finish through one `voice_input::TurnEnd`, made
// before the core.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "voice_input/voice_input_commands.hpp"
#include "delivery/assembly.hpp"
#include "delivery/target_finish.hpp"
#include "platform/directories.hpp"
#include "platform/main_thread.hpp"
#include "program/voice_data_setup.hpp"
#include "settings_store/settings_store.hpp"
#include "shortcut/agent_composer.hpp"
#include "shortcut/flows.hpp"
#include "shortcut_flows/voice_floater_commands.hpp"
#include "voice_input/seams.hpp"
#include "voice_input/events.hpp"
#include "voice_input/state.hpp"
#include "voice_input/voice_app.hpp"
#include "voice_input/voice_turns.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::app_settings {
class PreferredAudioInputService;
}

namespace orvane::surfaces {
class PagePort;
}

namespace orvane::surfaces {
class RpcDispatcher;
}

namespace orvane::shortcut_flows {
class VoiceProcessRuntime;
}

namespace orvane::shortcut {
class ShortcutRegistryRunner;
}

namespace orvane::app {

struct VoiceRoad {
    std::shared_ptr<const voice_input::VoiceApp> app;
    // The voice core's events leave here, their window events to the pages.
    std::shared_ptr<voice_input::ListenerVoiceEventSink> sink;
    // The one Voice surface of the voice core, delivery and the shortcut flows.
    std::shared_ptr<shortcut::VoiceSurface> surface;
    // The program's one delivery state and backend, kept until the program ends.
    std::shared_ptr<delivery::DeliveryAssembly> delivery;
    // How every caller ends a turn: the shortcut road, the page's stop, "voice.stop", result editing.
    std::shared_ptr<voice_input::VoiceTurns> turns;
    // The pages' stop and cancel of a running dictation.
    std::shared_ptr<voice_input::VoiceInputControl> control;
    // The pending voice result as the shortcut dispatch reaches it (registered in the registry,
    // where the shortcut service finds it).
    std::shared_ptr<shortcut::PendingResultControl> pending;
    // The one preferred-microphone service, which the local API's settings procedures share.
    std::shared_ptr<app_settings::PreferredAudioInputService> preferred_audio_input;
    // The voice keyboard's hooks (its status light follows every turn).
    std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard_profiles;
};

// What the voice road stands on: the program's environment and the modules made before it.
struct VoiceRoadBase {
    // Where synthesized keys and registry work run.
    std::shared_ptr<platform::MainThreadPoster> main_thread;
    std::shared_ptr<settings_store::SettingsStore> settings;
    // The user's folders: delivery's profiles, and the data folder a captured session goes under.
    std::shared_ptr<const platform::AppDirectories> directories;
    // The gestures' voice process: the voice core and delivery read it, the flows drive it.
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process;
    // The shortcut registry, whose temporary layers delivery and the voice core change and whose
    // voice shortcut targets a delivered text is reported to.
    std::shared_ptr<shortcut::ShortcutRegistryRunner> shortcut_keys;
    // The user's voice data, installed once: the turn's vocabulary and profile, the polish
    // history, the inbox an assistant's note is committed through.
    std::shared_ptr<VoiceDataServices> voice_data;
    // The session routes' terminal targets, over the program's one session location map.
    std::shared_ptr<delivery::TerminalTargets> terminals;
    // The last look at a coding agent's desktop composer before Enter is pressed in it.
    std::shared_ptr<shortcut::ProviderComposerProbe> composer_probe;
    // The voice keyboard's profile: which turns its keys started, and its status lights.
    std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard_profiles;
    // Where the voice core's window events go (the engine status, the latency marks, the Voice
    // surface's events): the pages, which hear none until the window binds its bridge.
    voice_input::ListenerVoiceEventSink::WindowListener window_events;
    // No X display is expected (`--headless` without one): delivery's key watch is left out quietly.
    bool without_display = false;
};

// Every neighbour of the voice road. The program makes each in `program_voice_neighbours`; a test
// puts its doubles in place of the ones it scripts. All are required.
struct VoiceRoadNeighbours {
    VoiceRoadBase base;
    // The voice core's events leave here, their window events to `base.window_events`.
    std::shared_ptr<voice_input::ListenerVoiceEventSink> sink;
    // Every turn asks it for the account's recognition settings.
    std::shared_ptr<voice_input::CloudVoiceRuntime> cloud_voice;
    // A session started with a polish template polishes through these.
    std::shared_ptr<voice_input::PolishContextSource> polish_context;
    std::shared_ptr<voice_input::PolishPipelineFactory> polish_pipeline;
    // The saved microphone choice, and the one service keeping it (the local API's settings
    // procedures share it).
    std::shared_ptr<app_settings::PreferredAudioInputService> preferred_audio_input;
    std::shared_ptr<voice_input::AudioInputPreference> audio_input;
    // The voice keyboard's microphone: the program gives its keyboard devices' (made after these
    // neighbours, since discovery routes through the preferred input above).
    std::shared_ptr<voice_input::KeyboardMicrophone> keyboard_microphone;
    // The voice keyboard's hooks: its status light is posted on every report of a turn.
    std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard_profiles;
    std::shared_ptr<voice_input::DictationPipelineBuilder> pipelines;
    std::shared_ptr<voice_input::VoiceClock> clock;
};

// The program's own neighbours of the voice road over `base`: the account's cloud voice runtime,
// polishing through the configured chat model, the saved microphone choice, the keyboard profiles,
// the real dictation pipeline and the steady clock; the keyboard's microphone is left for
// the program to give. Made before the road; `sink` is the one the saved choice announces its
// changes through.
VoiceRoadNeighbours program_voice_neighbours(StateRegistry& registry, Runtime& runtime, VoiceRoadBase base);

// The name of the first neighbour `neighbours` lacks, or none when it holds them all.
std::optional<std::string_view> missing_voice_road_neighbour(const VoiceRoadNeighbours& neighbours);

// Builds the voice road and registers its shared objects, before the shortcut service that takes
// it. A missing neighbour stops the program with a message naming it.
VoiceRoad assemble_voice_road(StateRegistry& registry, Runtime& runtime, VoiceRoadNeighbours neighbours);

// The Voice floater's page commands' parts as the program registered them (`delivery`, the flows
// and the shortcut service must be registered).
shortcut_flows::VoiceFloaterCommandParts program_voice_floater_parts(const StateRegistry& registry,
                                                                     std::shared_ptr<const voice_input::VoiceApp> app,
                                                                     boost::asio::any_io_executor executor);

// `orvane --headless` has no page to ask for the engine: it is initialised at start, in the
// background; its progress goes to the start-up service "voice_engine" as in the window.
void start_voice_engine_in_background(const VoiceRoad& road);

}  // namespace orvane::app
