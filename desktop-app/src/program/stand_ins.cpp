#include "program/stand_ins.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "config/desktop_apps.hpp"
#include "shortcut/reconcile.hpp"
#include "shortcut_flows/voice_core_road.hpp"

namespace orvane::app {

std::shared_ptr<voice_input::KeyboardMicrophone> make_no_keyboard_microphone(
    std::shared_ptr<voice_input::AudioInputPreference> routing) {
    return std::make_shared<voice_input::AbsentKeyboardMicrophone>(std::move(routing));
}

std::shared_ptr<voice_input::KeyboardProfileHooks> make_no_keyboard_profiles() {
    return std::make_shared<voice_input::UnmanagedKeyboardProfiles>();
}

namespace {

class NoAppPresets final : public config::CommonAppPresetCatalog {
public:
    const std::vector<config::CommonDesktopAppPreset>& presets() const override { return presets_; }
    bool common_app_exe_available(const std::vector<std::string>&) const override { return false; }

private:
    std::vector<config::CommonDesktopAppPreset> presets_;
};

}  // namespace

std::shared_ptr<const config::CommonAppPresetCatalog> make_no_app_presets() { return std::make_shared<NoAppPresets>(); }

std::shared_ptr<shortcut::SoftwareRemapRules> make_unsaved_software_remap_rules() {
    return std::make_shared<shortcut::InMemorySoftwareRemapRules>();
}

}  // namespace orvane::app
