#include "program/stand_ins.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "keyflows/keyflow_store.hpp"
#include "shortcut/reconcile.hpp"
#include "shortcut_flows/voice_core_road.hpp"

namespace orvane::app {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kStandInsLog = "shortcut::flows";

class NoKeyflowRunner final : public keyflows::KeyflowRunner {
public:
    asio::awaitable<Result<void>> run_keyflow(std::string keyflow_id, std::optional<bool>) override {
        log::write(log::Level::warn, kStandInsLog, "[Dorvik] Keyflows are not available yet: keyflow_id=" + keyflow_id);
        co_return fail("Keyflows are not available yet");
    }
};

// Keeps nothing; the keyflows module leaves the procedures unprovided over it, so none of these
// answers is reached through the local API.
class NoKeyflowStore final : public keyflows::KeyflowStore {
public:
    bool keeps_keyflows() const override { return false; }
    std::vector<keyflows::Keyflow> seed_default_keyflows() override { return {}; }
    std::expected<keyflows::Keyflow, std::string> create_keyflow(std::string, std::string, std::optional<std::string>,
                                                                 std::vector<keyflows::KeyflowStep>) override {
        return std::unexpected(std::string(kNoKeyflowStoreText));
    }
    std::expected<keyflows::Keyflow, std::string> update_keyflow(std::string, std::string, std::string,
                                                                 std::optional<std::string>,
                                                                 std::vector<keyflows::KeyflowStep>) override {
        return std::unexpected(std::string(kNoKeyflowStoreText));
    }
    std::expected<void, std::string> delete_keyflow(std::string) override {
        return std::unexpected(std::string(kNoKeyflowStoreText));
    }
    std::expected<void, std::string> validate_keyflow_input(std::string, std::vector<keyflows::KeyflowStep>) override {
        return std::unexpected(std::string(kNoKeyflowStoreText));
    }

private:
    static constexpr std::string_view kNoKeyflowStoreText = "Keyflows are not available yet";
};

}  // namespace

std::shared_ptr<voice_input::KeyboardMicrophone> make_no_keyboard_microphone(
    std::shared_ptr<voice_input::AudioInputPreference> routing) {
    return std::make_shared<voice_input::AbsentKeyboardMicrophone>(std::move(routing));
}

std::shared_ptr<voice_input::KeyboardProfileHooks> make_no_keyboard_profiles() {
    return std::make_shared<voice_input::UnmanagedKeyboardProfiles>();
}

std::shared_ptr<keyflows::KeyflowRunner> make_no_keyflow_runner() { return std::make_shared<NoKeyflowRunner>(); }

std::shared_ptr<keyflows::KeyflowStore> make_no_keyflow_store() { return std::make_shared<NoKeyflowStore>(); }

}  // namespace orvane::app
