#include "program/stand_ins.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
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

std::shared_ptr<shortcut::SoftwareRemapRules> make_unsaved_software_remap_rules() {
    return std::make_shared<shortcut::InMemorySoftwareRemapRules>();
}

}  // namespace orvane::app
