#pragma once

// The program's one session location map with its terminal drivers, over the desktop's checked
// focus and its frontmost application: handed to delivery (the session routes' terminal targets)
// and to the pages, with the agent composer's last probe before Enter beside it.

#include <memory>

namespace orvane::delivery {
class TerminalTargets;
}
namespace orvane::settings_store {
class SettingsStore;
}
namespace orvane::shortcut {
class ProviderComposerProbe;
}

namespace orvane::session_location {

class SessionLocations;

struct DesktopSessionLocations {
    std::shared_ptr<SessionLocations> locations;
    // The session routes' terminal targets over `locations`.
    std::shared_ptr<delivery::TerminalTargets> terminals;
    std::shared_ptr<shortcut::ProviderComposerProbe> composer_probe;
};

// A terminal integration is on when the stored agent integration choice lists it enabled; with
// nothing stored, none is (typing into a terminal is something the user switches on).
DesktopSessionLocations make_desktop_session_locations(std::shared_ptr<settings_store::SettingsStore> settings);

}  // namespace orvane::session_location
