/*
 * Builds the session location map and, over it, delivery's terminal targets, each on first
 * request, and keeps both in the registry so later calls answer the same objects. Building the map
 * also registers a shared TerminalFocus and the composer probe. The map's window steps, the probe
 * and delivery's question about the frontmost application all work through that one focus object,
 * held by shared pointer in their callbacks. Delivery's targets are built after the map because
 * they need both the map and its focus.
 */
#include "program/terminal_targets_setup.hpp"

#include "agent_integration/integration_settings.hpp"
#include "delivery/focused_target.hpp"
#include "delivery/target_terminal.hpp"
#include "orvane_desktop/app_focus.hpp"
#include "platform/desktop_backends.hpp"
#include "session_location/composer_probe.hpp"
#include "session_location/delivery_terminals.hpp"
#include "session_location/session_locations.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::app {

namespace {

// The desktop's checked focus and its frontmost application, on the program's shared windows and
// launcher.
struct TerminalFocus {
    // Declared first because members are initialised in declaration order and the two below are
    // built from it.
    desktop::DesktopPrimitives primitives{*platform::shared_desktop_windows(), *platform::shared_app_launcher()};
    desktop::AppFocus focus{primitives, desktop::steady_focus_clock()};
    delivery::DesktopFrontmostAppSource frontmost{primitives};
};

}  // namespace

// The settings count only on the call that builds the map; a later call gets the held map, which
// still asks the settings it was built with.
std::shared_ptr<session_location::SessionLocations> session_locations_of(
    StateRegistry& registry, std::shared_ptr<settings_store::SettingsStore> settings) {
    if (auto held = registry.try_get<session_location::SessionLocations>()) return held;
    auto focus = std::make_shared<TerminalFocus>();
    // Registered so that terminal_targets_for_delivery can fetch this same focus after the map is
    // built.
    registry.manage(focus);
    session_location::SessionLocationParts parts;
    parts.launcher = platform::shared_app_launcher();
    // The user's own switch in the agent integration settings; off until they turn it on.
    parts.integration_enabled = [settings](std::string_view id) {
        // Asked on each call instead of being read once during set-up. Without a settings store
        // the answer is off.
        return settings && agent_integration::is_terminal_integration_enabled(*settings, id);
    };
    // A StepError without a value means the step succeeded; a text in it is the reason it failed.
    parts.bring_wezterm_forward = [focus]() -> session_location::StepError {
        if (auto activated = focus->focus.activate_desktop_app_checked(session_location::wezterm_app_identity());
            !activated) {
            return activated.error().message();
        }
        return std::nullopt;
    };
    // Two steps in a fixed order: activate the carrier application, then check its window against
    // the keywords. A failed activation returns its own message and the window is not checked.
    parts.bring_terminal_window_forward = [focus](const session_location::TerminalCarrierApp& app,
                                                  const std::vector<std::string>& keywords) {
        const auto identity = desktop::desktop_app_identity_from_target(app);
        if (auto activated = focus->focus.activate_desktop_app_checked(identity); !activated) {
            return session_location::StepError(activated.error().message());
        }
        if (auto verified = focus->focus.verify_terminal_window(identity, keywords); !verified) {
            return session_location::StepError(verified.error().message());
        }
        return session_location::StepError{};
    };
    // Takes the parts by move, so every callback has to be set before this line.
    auto locations = std::make_shared<session_location::SessionLocations>(std::move(parts));
    registry.manage(locations);
    // The last look at an agent's composer before Enter, for the agent conversation delivery.
    registry.manage<shortcut::ProviderComposerProbe>(
        session_location::make_desktop_composer_probe([focus] { return focus->primitives.frontmost_app(); }));
    return locations;
}

// Gives delivery its view of the session map, building the map first if nobody has asked for it
// yet.
std::shared_ptr<delivery::TerminalTargets> terminal_targets_for_delivery(
    StateRegistry& registry, std::shared_ptr<settings_store::SettingsStore> settings) {
    if (auto held = registry.try_get<delivery::TerminalTargets>()) return held;
    // Must come before the focus is fetched: building the map is what puts TerminalFocus in the
    // registry.
    auto locations = session_locations_of(registry, settings);
    auto focus = registry.get<TerminalFocus>();
    auto terminals = session_location::make_delivery_terminal_targets(
        std::move(locations), [focus]() -> Result<delivery::FocusedAppIdentity> {
            auto seen = focus->frontmost.frontmost_app_excluding_self();
            if (!seen) return fail(seen.error());
            return *seen;
        });
    // Registered under the type the lookup at the top asks for, so the next call returns this
    // object.
    registry.manage<delivery::TerminalTargets>(terminals);
    return terminals;
}

}  // namespace orvane::app
