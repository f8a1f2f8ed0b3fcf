#include "program/stand_ins.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "shortcut_flows/voice_core_road.hpp"

namespace orvane::app {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kStandInsLog = "shortcut::flows";

class NoKeyflowRunner final : public shortcut_flows::KeyflowRunner {
public:
    asio::awaitable<std::optional<std::string>> run_keyflow(std::string keyflow_id, std::optional<bool>) override {
        log::write(log::Level::warn, kStandInsLog, "[Dorvik] Keyflows are not available yet: keyflow_id=" + keyflow_id);
        co_return std::string("Keyflows are not available yet");
    }
};

}  // namespace

std::shared_ptr<voice_input::KeyboardMicrophone> make_no_keyboard_microphone(
    std::shared_ptr<voice_input::AudioInputPreference> routing) {
    return std::make_shared<voice_input::AbsentKeyboardMicrophone>(std::move(routing));
}

std::shared_ptr<voice_input::KeyboardProfileHooks> make_no_keyboard_profiles() {
    return std::make_shared<voice_input::UnmanagedKeyboardProfiles>();
}

std::shared_ptr<shortcut_flows::KeyflowRunner> make_no_keyflow_runner() { return std::make_shared<NoKeyflowRunner>(); }

std::shared_ptr<local_api::KeyflowStore> make_no_keyflow_store() { return nullptr; }

}  // namespace orvane::app
