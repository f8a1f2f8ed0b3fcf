#pragma once

// The local API's assembly: its router with the domains whose bodies have landed, and the setup
// step that binds and serves it. Later domains register on `router` with one line each in
// `assemble_program`, before the setup steps run:
//
//     surface.local_api->router->provide("voiceInbox", voice_inbox_procedures(...));

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "surfaces/procedures.hpp"

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "program/setup_hook.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::app_settings {
class PreferredAudioInputService;
class TrayMenu;
}  // namespace orvane::app_settings

namespace orvane::surfaces {
class ProcedureRouter;
}

namespace orvane::app {

class LocalApiSetup {
public:
    LocalApiSetup();
    // Every procedure of the catalogue; those not provided answer "not available yet".
    std::shared_ptr<surfaces::ProcedureRouter> router = std::make_shared<surfaces::ProcedureRouter>();

    // The bound base address ("http://127.0.0.1:<port>") once the service listens; none while it
    // is off, not started, or failed to bind.
    std::optional<std::string> base_url() const;

    // The window's tray, once it exists: the locale procedure relabels its menu. `tray` outlives
    // the program's use of it (the shell, until the process ends).
    void bind_tray(app_settings::TrayMenu& tray);

    // What the settings procedures hold as their tray: nothing until `bind_tray`.
    std::shared_ptr<app_settings::TrayMenu> tray_slot;

private:
    friend SetupStepFn local_api_start_step(std::shared_ptr<LocalApiSetup> setup, Runtime& runtime);
    mutable std::mutex mutex_;
    std::optional<std::string> base_url_;
    bool started_ = false;
};

// Provides `system` on the router.
void provide_local_api_core(LocalApiSetup& setup);

// The setup step: unless switched off, binds (the first port, the nine after it, then one the
// system picks) before it returns and leaves serving to a task. Never fails the setup.
SetupStepFn local_api_start_step(std::shared_ptr<LocalApiSetup> setup, Runtime& runtime);

}  // namespace orvane::app
