#pragma once

// The one assembly of both programs. `orvane --headless` and the window program build the same
// modules in the same order from `assemble_program`; the window then binds the pages and adds its
// window-only steps (menus, tray). Each module takes its neighbours as references here, so the
// order below is the order they need each other in.

#include <memory>
#include <string_view>

#include "app_core/app_events.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/page_relay.hpp"
#include "commands/rpc_call.hpp"
#include "voice_input/voice_params.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/surfaces.hpp"
#include "platform/directories.hpp"
#include "platform/main_thread.hpp"
#include "platform/secret_store.hpp"
#include "program/shutdown.hpp"
#include "program/local_api_setup.hpp"
#include "program/setup_hook.hpp"
#include "program/voice_setup.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::shortcut {
class ShortcutService;
}
namespace orvane::desktop {
class IconThemeLookup;
}

namespace orvane::llm {
class LlmModule;
}

namespace orvane::local_assistant {
class LocalAgentTurnRunner;
}

namespace orvane::platform {
class HidBackend;
class SerialPorts;
class BleClient;
}  // namespace orvane::platform

namespace orvane::input_linkage {
class InputLinkageModule;
}
namespace orvane::voice_keyboard {
class KeyboardDevices;
class KeyboardControl;
}  // namespace orvane::voice_keyboard

namespace orvane::app {

struct PetParts;

struct ProgramEnvironment {
    Runtime& runtime;
    // The program's shared objects; it outlives the runtime's jobs.
    StateRegistry& registry;
    // Where the shortcut registry and synthesized keys run: the window's event loop, or a serial
    // thread of the headless program.
    std::shared_ptr<platform::MainThreadPoster> main_thread;
    std::shared_ptr<settings_store::SettingsStore> settings;
    std::shared_ptr<platform::SecretStore> secrets;
    // The user's folders of this program (configuration, data, cache, logs): the settings file,
    // the database, the delivery profiles and the local-data reset all use these.
    std::shared_ptr<const platform::AppDirectories> directories;
    // Draws the installed applications' icons: the window's toolkit theme, or none (the headless
    // program reads the hicolor theme itself).
    std::shared_ptr<desktop::IconThemeLookup> icon_theme = nullptr;
    // `--headless` with no X display named: what needs one (global shortcuts, the watch of Enter
    // and Escape for a waiting result) is left out as expected, each in a debug line; the headless
    // program says once what it leaves out.
    bool without_display = false;
};

// What the assembled program offers the two programs around it.
class ProgramSurface {
public:
    explicit ProgramSurface(ProgramEnvironment environment);
    ~ProgramSurface();
    ProgramSurface(const ProgramSurface&) = delete;
    ProgramSurface& operator=(const ProgramSurface&) = delete;

    // Every page command with the bodies of the modules that have landed; the window installs it
    // on its command bridge.
    surfaces::PageCommandDispatcher page_commands;
    // The in-app procedures `rpc_call` answers.
    std::shared_ptr<surfaces::RpcDispatcher> procedures =
        std::make_shared<surfaces::RpcDispatcher>(voice_input::in_app_rpc_checks());
    // The setup hook's owners; the window adds its menus and tray after the steps.
    SetupOwners setup;
    ExitTasks exit_tasks;
    // The local API's router (every domain registers on it here) and its bound address.
    std::shared_ptr<LocalApiSetup> local_api = std::make_shared<LocalApiSetup>();
    // The local assistant's chat turn: what "localAgent.sendMessage" runs.
    std::shared_ptr<const local_assistant::LocalAgentTurnRunner> local_assistant;
    // The application events' way out and the pages as page commands reach them: both reach no
    // page until the window binds its bridge.
    std::shared_ptr<commands::AppEventChannel> events;
    surfaces::PageRelay pages;
    // The desktop pet: its companion window, floater and activity.
    std::shared_ptr<PetParts> pet;

    // The window's page `label` went away: what it started ends.
    void window_forgotten(std::string_view label);
    // Before the process ends: running chat calls end, held keys go up, the exit tasks run.
    void exit_requested();
    // `--headless` has no page to ask for the voice engine: the program starts it itself.
    void start_voice_engine_in_background();
    // The stored input device link applied again: at each "floater-ready" in the window, after
    // the setup steps in `--headless`.
    void restore_input_device_linkage();

    // The five tables, as each module's `install` fills them.
    surfaces::Surfaces surfaces();

    const VoiceRoad& voice() const { return voice_; }
    StateRegistry& registry() { return environment_.registry; }

private:
    friend std::unique_ptr<ProgramSurface> assemble_program(ProgramEnvironment environment);
    ProgramEnvironment environment_;
    // The chat models: their running calls end when the program exits.
    std::unique_ptr<llm::LlmModule> llm_;
    VoiceRoad voice_;
    std::shared_ptr<shortcut::ShortcutService> shortcuts_;
    std::unique_ptr<platform::HidBackend> hid_;
    std::unique_ptr<platform::SerialPorts> serial_;
    std::shared_ptr<platform::BleClient> ble_;
    std::unique_ptr<voice_keyboard::KeyboardDevices> keyboard_devices_;
    std::unique_ptr<voice_keyboard::KeyboardControl> keyboard_control_;
    // Last, so its monitor threads end before the HID backend and the shortcuts they use.
    std::unique_ptr<input_linkage::InputLinkageModule> input_linkage_;
};

std::unique_ptr<ProgramSurface> assemble_program(ProgramEnvironment environment);

}  // namespace orvane::app
