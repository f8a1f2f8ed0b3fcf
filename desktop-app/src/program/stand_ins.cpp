#include "program/stand_ins.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "config/desktop_apps.hpp"
#include "base/utf8.hpp"
#include "keyboard/profile_runtime.hpp"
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

// No keyboard operation is reachable: the keymap write fails, the lights and the time-out find no
// keyboard, and no session is remembered between events.
class NoProfileKeyboardOperations final : public voice_keyboard::ProfileKeyboardOperations {
public:
    asio::awaitable<Result<keyboard::OrvaneKeyboardKeymap>> write_profile_keymap(
        keyboard::OrvaneKeyboardProfileKeymapWriteRequest) override {
        co_return fail("write_keyboard_profile_keymap_bindings is not available yet");
    }
    asio::awaitable<Result<voice_keyboard::StatusLightingOutcome>> apply_status_runtime_lighting(
        std::string, voice_keyboard::OrvaneDeviceConfig, config::WorkModeStatusBacklightPattern,
        voice_keyboard::AgentActivityState) override {
        co_return voice_keyboard::StatusLightingOutcome::no_supported_device;
    }
    asio::awaitable<Result<voice_keyboard::IdleTimeoutOutcome>> apply_native_idle_backlight_timeout(
        std::string, std::uint16_t) override {
        co_return voice_keyboard::IdleTimeoutOutcome::skipped;
    }
    std::string agent_binding_key(std::string_view provider, std::string_view session_id) override {
        std::string name = utf8::ascii_lowered(provider);
        if (name == "claude" || name == "claudecode") name = "claude-code";
        if (name != "codex" && name != "claude-code") return {};
        std::string id = utf8::trimmed(session_id);
        if (name == "codex" && id.starts_with("codex:")) id.erase(0, 6);
        if (name == "claude-code" && id.starts_with("claude-code:")) {
            id.erase(0, 12);
        } else if (name == "claude-code" && id.starts_with("claude:")) {
            id.erase(0, 7);
        }
        if (id.empty()) return {};
        return name + '\0' + id;
    }
    std::array<voice_keyboard::KeySlotState, 3> compute_agent_binding_slots(
        const config::WorkModesConfig& config, std::string_view provider, std::string_view session_id,
        voice_keyboard::AgentActivityState state) override {
        using K = voice_keyboard::KeySlotState;
        const K own = state == voice_keyboard::AgentActivityState::idle      ? K::idle
                      : state == voice_keyboard::AgentActivityState::pending ? K::pending
                                                                             : K::busy;
        const std::string event_key = agent_binding_key(provider, session_id);
        std::array<K, 3> slots{K::off, K::off, K::off};
        for (std::size_t i = 0; i < slots.size() && i < config.classic_actions.size(); ++i) {
            const auto* select = std::get_if<config::WorkModeSelectAgent>(&config.classic_actions[i].value);
            if (!select || !select->agent_target || utf8::is_blank(select->agent_target->session_id)) continue;
            const bool reporting =
                agent_binding_key(select->agent_target->provider, select->agent_target->session_id) == event_key;
            slots[i] = reporting ? own : K::idle;
        }
        return slots;
    }
    void clear_agent_binding_registry() override {}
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

std::shared_ptr<voice_keyboard::ProfileKeyboardOperations> make_no_profile_keyboard_operations() {
    return std::make_shared<NoProfileKeyboardOperations>();
}

std::shared_ptr<keyflows::KeyflowRunner> make_no_keyflow_runner() { return std::make_shared<NoKeyflowRunner>(); }

std::shared_ptr<keyflows::KeyflowStore> make_no_keyflow_store() { return std::make_shared<NoKeyflowStore>(); }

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
