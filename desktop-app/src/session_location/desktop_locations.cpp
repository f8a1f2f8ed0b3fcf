#include "session_location/desktop_locations.hpp"

#include "agent_integration/integration_settings.hpp"
#include "delivery/focused_target.hpp"
#include "delivery/target_terminal.hpp"
#include "orvane_desktop/app_focus.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/focused_input.hpp"
#include "session_location/composer_probe.hpp"
#include "session_location/delivery_terminals.hpp"
#include "session_location/session_locations.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::session_location {

namespace {

// The desktop's checked focus and its frontmost application, on the program's shared windows and
// launcher.
struct TerminalFocus {
    desktop::DesktopPrimitives primitives{*platform::shared_desktop_windows(), *platform::shared_app_launcher()};
    desktop::AppFocus focus{primitives, desktop::steady_focus_clock()};
    delivery::DesktopFrontmostAppSource frontmost{primitives};
};

}  // namespace

DesktopSessionLocations make_desktop_session_locations(std::shared_ptr<settings_store::SettingsStore> settings) {
    auto focus = std::make_shared<TerminalFocus>();
    SessionLocationParts parts;
    parts.launcher = platform::shared_app_launcher();
    // The user's own switch in the agent integration settings; off until they turn it on.
    parts.integration_enabled = [settings](std::string_view id) {
        return settings && agent_integration::is_terminal_integration_enabled(*settings, id);
    };
    parts.bring_wezterm_forward = [focus]() -> StepError {
        if (auto activated = focus->focus.activate_desktop_app_checked(wezterm_app_identity()); !activated) {
            return activated.error().message();
        }
        return std::nullopt;
    };
    parts.bring_terminal_window_forward = [focus](const TerminalCarrierApp& app,
                                                  const std::vector<std::string>& keywords) {
        const auto identity = desktop::desktop_app_identity_from_target(app);
        if (auto activated = focus->focus.activate_desktop_app_checked(identity); !activated) {
            return StepError(activated.error().message());
        }
        if (auto verified = focus->focus.verify_terminal_window(identity, keywords); !verified) {
            return StepError(verified.error().message());
        }
        return StepError{};
    };
    DesktopSessionLocations made;
    made.locations = std::make_shared<SessionLocations>(std::move(parts));
    // The looks at an agent's composer before Enter, for the agent conversation delivery: the
    // application in front, and its focused input through the accessibility bus.
    made.composer_probe = make_desktop_composer_probe(
        {.frontmost = [focus] { return focus->primitives.frontmost_app(); },
         .focused_input = read_focused_input_with(platform::shared_focused_input_reader())});
    made.terminals = make_delivery_terminal_targets(made.locations, [focus]() -> Result<delivery::FocusedAppIdentity> {
        auto seen = focus->frontmost.frontmost_app_excluding_self();
        if (!seen) return fail(seen.error());
        return *seen;
    });
    return made;
}

}  // namespace orvane::session_location
