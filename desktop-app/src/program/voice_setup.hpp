#pragma once

// The voice road of the running program, the same in the window and in `--headless`: the voice
// session core over the speech engine, the process's delivery state with the real delivery into
// the target, and the shortcut registry's voice-result layer and temporary Voice shortcuts as both
// reach them. A stopped turn's text goes from the core through delivery into the application that
// had the focus; the turn then ends through `voice_input::VoiceTurns`.

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "voice_input/voice_input_commands.hpp"
#include "delivery/assembly.hpp"
#include "delivery/target_finish.hpp"
#include "platform/main_thread.hpp"
#include "settings_store/settings_store.hpp"
#include "shortcut/flows.hpp"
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

namespace orvane::app {

// What a shortcut gesture is decided against while no voice process runtime answers: the
// pending-result admission calls it with the delivery lock held.
using ShortcutGestureDecider =
    std::function<shortcut::VoiceProcessOutcome(shortcut::ShortcutGesture, const shortcut::ShortcutAction&)>;

struct VoiceRoad {
    std::shared_ptr<const voice_input::VoiceApp> app;
    // The voice core's events leave here; the window program points it at the pages.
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
    // The one preferred-microphone service, which the local API's settings procedures share; none
    // when the audio input was given.
    std::shared_ptr<app_settings::PreferredAudioInputService> preferred_audio_input;
    // The voice keyboard's hooks (its status light follows every turn).
    std::shared_ptr<voice_input::KeyboardProfileHooks> keyboard_profiles;
};

// Builds the voice road over the gestures' voice `process` and registers its shared objects, before
// the shortcut service that takes it. The shortcut service is looked up in `registry` when first
// needed (it is built after the road it takes). `main_thread` is where synthesized keys and
// registry work run. A neighbour set in `given` is taken as it is (tests give a scripted pipeline
// and recognition).
VoiceRoad assemble_voice_road(StateRegistry& registry, Runtime& runtime,
                              std::shared_ptr<platform::MainThreadPoster> main_thread,
                              std::shared_ptr<settings_store::SettingsStore> settings,
                              std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process,
                              voice_input::VoiceNeighbours given = {},
                              std::shared_ptr<const platform::AppDirectories> directories = nullptr);

// The page commands of the voice road: the engine's initialisation and status, the stop and
// cancel of a dictation. The voice core's window events go to `pages` from here on.
void install_voice_road_page_commands(surfaces::PageCommandDispatcher& dispatcher, surfaces::PagePort& pages,
                                      const VoiceRoad& road, Runtime& runtime);

// The in-app procedures the voice core answers: "voice.init", "voice.start", "voice.stop",
// "voice.interrupt", "voice.policy.configure" and "voice.interaction.update".
void provide_voice_procedures(surfaces::RpcDispatcher& rpc, const VoiceRoad& road);

// `orvane --headless` has no page to ask for the engine: it is initialised at start, in the
// background; its progress goes to the start-up service "voice_engine" as in the window.
void start_voice_engine_in_background(const VoiceRoad& road);

}  // namespace orvane::app
