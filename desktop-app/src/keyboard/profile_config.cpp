#include "keyboard/profile_config.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "delivery/helpers.hpp"
#include "keyboard/device_config.hpp"
#include "orvane_keyboard/device_keymap_records.hpp"
#include "settings_store/json_text.hpp"
#include "settings_store/settings_keys.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::voice_keyboard {

namespace {

constexpr std::string_view kProfileConfigLog = "keyboard_profile_runtime";
constexpr std::array<std::string_view, 3> kProfileDefaultStatusColors = {"#00ff00", "#ffd700", "#cc0000"};
constexpr std::array<std::uint16_t, 6> kProfileStatusTimeouts = {0, 5, 30, 60, 120, 240};
constexpr std::uint8_t kProfileStatusEffect = 17;
constexpr std::uint8_t kProfileLastLightingEffect = 18;

using config::WorkModeKeyAction;

config::KeyboardVoiceActivationTarget focused_input_activation() { return {config::FocusedInputTarget{}}; }

WorkModeKeyAction normalized_voice_input(const config::WorkModeVoiceInput& input) {
    config::WorkModeVoiceAction voice;
    const auto id = delivery::trim_optional_owned_text(input.template_id);
    if (id == "translate") {
        voice.scenario = shortcut::SystemVoiceActionScenario::translate;
    } else if (id == "text_assistant") {
        voice.scenario = shortcut::SystemVoiceActionScenario::text_assistant;
    } else {
        voice.scenario = shortcut::SystemVoiceActionScenario::dictation;
    }
    voice.activation_target = focused_input_activation();
    return {voice};
}

WorkModeKeyAction normalized_voice_action(config::WorkModeVoiceAction voice) {
    using S = shortcut::SystemVoiceActionScenario;
    if (voice.scenario == S::vibe_coding) voice.scenario = S::dictation;
    switch (voice.scenario) {
        case S::dictation: {
            voice.target_language.reset();
            voice.target_keyflow_id = delivery::trim_optional_owned_text(std::move(voice.target_keyflow_id));
            auto target = normalize_voice_activation_target(std::move(voice.activation_target));
            if (!target && voice.target_app) {
                if (auto app = normalize_app_target(*voice.target_app)) target = {config::ApplicationTarget{*app}};
            }
            voice.activation_target = target ? std::move(*target) : focused_input_activation();
            voice.target_app.reset();
            break;
        }
        case S::translate:
            voice.target_language = delivery::trim_optional_owned_text(std::move(voice.target_language));
            voice.target_keyflow_id.reset();
            voice.target_app.reset();
            voice.activation_target.reset();
            break;
        case S::text_assistant:
        case S::vibe_coding:
            voice.target_language.reset();
            voice.target_keyflow_id.reset();
            voice.target_app.reset();
            voice.activation_target.reset();
            break;
    }
    return {voice};
}

struct SelectAgentTarget {
    std::string provider;
    std::string session_id;
};

std::optional<SelectAgentTarget> normalized_agent(std::string_view provider, std::string_view session_id) {
    auto canonical = canonical_profile_agent_provider(provider);
    const std::string_view id = utf8::trim_white_space(session_id);
    if (!canonical || id.empty()) return std::nullopt;
    return SelectAgentTarget{std::move(*canonical), std::string(id)};
}

}  // namespace

std::string managed_profile_action_id(std::size_t position) {
    return "keyboard-profile-classic-key-" + std::to_string(position + 1);
}

std::optional<std::uint16_t> managed_profile_key_device_code(std::string_view action_id,
                                                             const shortcut::GlobalHotkey& hotkey) {
    static constexpr std::array<std::uint16_t, 3> kFunctionKeyCodes = {190, 189, 188};
    if (hotkey.modifiers != shortcut::HotkeyModifiers{}) return std::nullopt;
    for (std::size_t i = 0; i < kClassicKeyFunctionKeys.size(); ++i) {
        if (action_id == managed_profile_action_id(i) && hotkey.code == kClassicKeyFunctionKeys[i]) {
            return kFunctionKeyCodes[i];
        }
    }
    return std::nullopt;
}

bool binds_managed_shortcut(const WorkModeKeyAction& action) {
    return !std::holds_alternative<config::WorkModeSoftwareRemap>(action.value) &&
           !std::holds_alternative<config::WorkModeSoftwareMacro>(action.value) &&
           !std::holds_alternative<config::WorkModeSendKey>(action.value);
}

std::string describe_work_mode_key_action(const WorkModeKeyAction& action) {
    struct Describe {
        std::string operator()(const config::WorkModeVoiceAction& a) const {
            return "voice_action(scenario=" + shortcut::render(a.scenario) + ")";
        }
        std::string operator()(const config::WorkModeVoiceInput& a) const {
            return "legacy_voice_input(template_id=" + a.template_id.value_or("-") + ")";
        }
        std::string operator()(const config::WorkModeActivate&) const { return "activate"; }
        std::string operator()(const config::WorkModeSelectAgent& a) const {
            if (!a.agent_target) return "select_agent(unassigned)";
            return "select_agent(provider=" + a.agent_target->provider + ", session_id=" + a.agent_target->session_id +
                   ")";
        }
        std::string operator()(const config::WorkModeSoftwareRemap& a) const {
            return "software_remap(" + a.target_shortcut + ")";
        }
        std::string operator()(const config::WorkModeSoftwareMacro& a) const {
            return "software_macro(steps=" + std::to_string(a.steps.size()) + ")";
        }
        std::string operator()(const config::WorkModeSendKey& a) const { return "send_key(" + a.shortcut + ")"; }
        std::string operator()(const config::WorkModeKeyflow& a) const { return "keyflow(" + a.keyflow_id + ")"; }
        std::string operator()(const config::WorkModeScreenshot&) const { return "screenshot"; }
    };
    return std::visit(Describe{}, action.value);
}

WorkModeKeyAction default_classic_action() {
    config::WorkModeVoiceAction voice;
    voice.scenario = shortcut::SystemVoiceActionScenario::dictation;
    voice.activation_target = focused_input_activation();
    return {voice};
}

config::ClassicKeyConfig default_classic_key() {
    return {"unassigned", config::WorkModeVoiceTrigger::hold, true, true};
}

config::WorkModesConfig default_work_modes_config() {
    config::WorkModesConfig config;
    config.status_backlight_key_colors.assign(kProfileDefaultStatusColors.begin(), kProfileDefaultStatusColors.end());
    config.classic_actions.assign(3, default_classic_action());
    config.classic_keys.assign(3, default_classic_key());
    return config;
}

namespace {

class ProfileWorkModeDefaults final : public config::WorkModeDefaults {
public:
    std::vector<WorkModeKeyAction> default_classic_actions() const override {
        return std::vector<WorkModeKeyAction>(3, default_classic_action());
    }
    std::vector<config::ClassicKeyConfig> default_classic_keys() const override {
        return std::vector<config::ClassicKeyConfig>(3, default_classic_key());
    }
};

}  // namespace

const config::WorkModeDefaults& profile_work_mode_defaults() {
    static const ProfileWorkModeDefaults defaults;
    return defaults;
}

std::optional<std::string> canonical_profile_agent_provider(std::string_view provider) {
    const std::string_view trimmed = utf8::trim_white_space(provider);
    if (trimmed == "codex") return std::string("codex");
    if (trimmed == "claude" || trimmed == "claude-code") return std::string("claude-code");
    return std::nullopt;
}

std::optional<std::string> normalize_key_color(std::string_view text) {
    std::string color(utf8::trim_white_space(text));
    if (!color.starts_with('#')) color.insert(0, "#");
    if (color.size() != 7) return std::nullopt;
    for (std::size_t i = 1; i < color.size(); ++i) {
        char& c = color[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return std::nullopt;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return color;
}

std::string normalize_classic_key_target(std::string_view target, std::string_view fallback) {
    const std::string_view trimmed = utf8::trim_white_space(target);
    if (trimmed == "unassigned" || trimmed == "active_agent" || trimmed.starts_with("binding:")) return "unassigned";
    if (trimmed == "focused_input") return "focused_input";
    return std::string(fallback);
}

std::optional<shortcut::ShortcutAppTarget> normalize_app_target(shortcut::ShortcutAppTarget app) {
    app.macos_bundle_id = delivery::trim_optional_owned_text(std::move(app.macos_bundle_id));
    app.macos_app_name = delivery::trim_optional_owned_text(std::move(app.macos_app_name));
    app.windows_exe = delivery::trim_optional_owned_text(std::move(app.windows_exe));
    app.windows_app_user_model_id = delivery::trim_optional_owned_text(std::move(app.windows_app_user_model_id));
    app.display_name = delivery::trim_optional_owned_text(std::move(app.display_name));
    if (!app.macos_bundle_id && !app.macos_app_name && !app.windows_exe && !app.windows_app_user_model_id &&
        !app.display_name) {
        return std::nullopt;
    }
    return app;
}

std::optional<config::KeyboardVoiceActivationTarget> normalize_voice_activation_target(
    std::optional<config::KeyboardVoiceActivationTarget> target) {
    if (!target) return std::nullopt;
    if (std::holds_alternative<config::FocusedInputTarget>(target->value)) return focused_input_activation();
    if (const auto* agent = std::get_if<config::AgentSessionTarget>(&target->value)) {
        auto normal = normalized_agent(agent->provider, agent->session_id);
        if (!normal) return std::nullopt;
        return config::KeyboardVoiceActivationTarget{
            config::AgentSessionTarget{std::move(normal->provider), std::move(normal->session_id)}};
    }
    const auto& application = std::get<config::ApplicationTarget>(target->value);
    auto app = normalize_app_target(application.app);
    if (!app) return std::nullopt;
    return config::KeyboardVoiceActivationTarget{config::ApplicationTarget{std::move(*app)}};
}

WorkModeKeyAction normalize_classic_action(WorkModeKeyAction action) {
    if (auto* voice = std::get_if<config::WorkModeVoiceAction>(&action.value)) {
        return normalized_voice_action(std::move(*voice));
    }
    if (const auto* input = std::get_if<config::WorkModeVoiceInput>(&action.value))
        return normalized_voice_input(*input);
    if (auto* activate = std::get_if<config::WorkModeActivate>(&action.value)) {
        auto target = normalize_voice_activation_target(std::move(activate->activation_target));
        activate->activation_target = target ? std::move(*target) : focused_input_activation();
        return action;
    }
    if (auto* select = std::get_if<config::WorkModeSelectAgent>(&action.value)) {
        if (select->agent_target) {
            auto normal = normalized_agent(select->agent_target->provider, select->agent_target->session_id);
            if (normal) {
                select->agent_target =
                    config::KeyboardAgentSessionTarget{std::move(normal->provider), std::move(normal->session_id)};
            } else {
                select->agent_target.reset();
            }
        }
        return action;
    }
    if (auto* remap = std::get_if<config::WorkModeSoftwareRemap>(&action.value)) {
        remap->target_shortcut = utf8::trimmed(remap->target_shortcut);
        return action;
    }
    if (auto* macro = std::get_if<config::WorkModeSoftwareMacro>(&action.value)) {
        // Only a step's shortcut is trimmed; the delays and the order stay.
        for (config::SoftwareMacroStep& step : macro->steps) step.shortcut = utf8::trimmed(step.shortcut);
        return action;
    }
    return action;
}

config::WorkModesConfig normalize_work_modes_config(config::WorkModesConfig config) {
    config::WorkModesConfig out;
    out.mode = config::WorkMode::classic;
    out.status_backlight_pattern = config.status_backlight_pattern;
    out.status_backlight_mode = config.status_backlight_mode;

    out.status_backlight_key_colors.clear();
    for (std::size_t i = 0; i < 3; ++i) {
        std::optional<std::string> color;
        if (i < config.status_backlight_key_colors.size())
            color = normalize_key_color(config.status_backlight_key_colors[i]);
        out.status_backlight_key_colors.push_back(color ? std::move(*color)
                                                        : std::string(kProfileDefaultStatusColors[i]));
    }
    out.status_backlight_effect = config.status_backlight_effect <= kProfileLastLightingEffect
                                      ? config.status_backlight_effect
                                      : kProfileStatusEffect;
    if (out.status_backlight_effect == kProfileStatusEffect) {
        out.status_backlight_key_colors.assign(kProfileDefaultStatusColors.begin(), kProfileDefaultStatusColors.end());
    }
    const auto timeout = config.status_backlight_timeout_seconds;
    out.status_backlight_timeout_seconds =
        std::find(kProfileStatusTimeouts.begin(), kProfileStatusTimeouts.end(), timeout) != kProfileStatusTimeouts.end()
            ? timeout
            : 120;

    out.classic_actions.clear();
    out.classic_keys.clear();
    for (std::size_t i = 0; i < 3; ++i) {
        out.classic_actions.push_back(normalize_classic_action(
            i < config.classic_actions.size() ? std::move(config.classic_actions[i]) : default_classic_action()));
        if (i < config.classic_keys.size()) {
            config::ClassicKeyConfig key = std::move(config.classic_keys[i]);
            key.target.text = normalize_classic_key_target(key.target.text, "unassigned");
            key.voice_trigger = config::WorkModeVoiceTrigger::hold;
            out.classic_keys.push_back(std::move(key));
        } else {
            out.classic_keys.push_back(default_classic_key());
        }
    }
    return out;
}

bool is_profile_key_action_id(std::string_view id) {
    static constexpr std::string_view kIds[] = {
        "work-mode-classic-key-1",        "work-mode-classic-key-2",        "work-mode-classic-key-3",
        "work-mode-multi-key-1",          "work-mode-multi-key-2",          "work-mode-multi-key-3",
        "work-mode-single-key-1",         "keyboard-profile-classic-key-1", "keyboard-profile-classic-key-2",
        "keyboard-profile-classic-key-3", "keyboard-profile-multi-key-1",   "keyboard-profile-multi-key-2",
        "keyboard-profile-multi-key-3",   "keyboard-profile-single-key-1",
    };
    return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

bool profile_handles_key(const config::WorkModesConfig& config, std::string_view key) {
    for (std::size_t i = 0; i < kClassicKeyFunctionKeys.size(); ++i) {
        if (key != kClassicKeyFunctionKeys[i]) continue;
        return i < config.classic_actions.size() && binds_managed_shortcut(config.classic_actions[i]);
    }
    return false;
}

std::string status_color_for_slot_state(KeySlotState state, std::span<const std::string> colors) {
    auto at = [&](std::size_t i) {
        return i < colors.size() ? colors[i] : std::string(kProfileDefaultStatusColors[i]);
    };
    switch (state) {
        case KeySlotState::idle: return at(0);
        case KeySlotState::busy: return at(1);
        case KeySlotState::pending: return at(2);
        case KeySlotState::off:
        case KeySlotState::standby: break;
    }
    return "#000000";
}

std::string format_agent_slot_summary(const config::WorkModesConfig& config) {
    std::string out = "[";
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) out += ",";
        out += "k" + std::to_string(i + 1) + "=";
        const auto* select = i < config.classic_actions.size()
                                 ? std::get_if<config::WorkModeSelectAgent>(&config.classic_actions[i].value)
                                 : nullptr;
        if (!select) {
            out += "-";
        } else if (!select->agent_target) {
            out += "unassigned_agent";
        } else {
            out += select->agent_target->provider + "/" + select->agent_target->session_id;
        }
    }
    return out + "]";
}

std::string format_slot_states(const std::array<KeySlotState, 3>& states) {
    std::string out = "[";
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (i > 0) out += ",";
        out += "k" + std::to_string(i + 1) + "=" + std::string(agent_slot_state_name(states[i]));
    }
    return out + "]";
}

ProfileShortcutSource keyboard_voice_trigger_defaults(const settings_store::SettingsStore& settings,
                                                      std::string_view action_id) {
    using Kind = ProfileShortcutSourceKind;
    if (action_id.starts_with("orvane-input-system-key-")) return {Kind::system_keyboard, std::nullopt};
    if (!is_profile_key_action_id(action_id)) return {Kind::unmanaged, std::nullopt};
    const OrvaneDeviceConfig device = load_orvane_device_config(settings).value_or(default_orvane_device_config());
    ProfileShortcutSource source{Kind::keyboard_profile, std::nullopt};
    if (device.enabled && device.model_id == keyboard::voice_keyboard_model_name && device.selected_device_id) {
        if (auto id = delivery::trim_optional_owned_text(*device.selected_device_id))
            source.lighting_device_id = std::move(*id);
    }
    return source;
}

// ---- the stored profile

namespace {

// Whether a stored value still carries the removed single or multi modes.
bool is_legacy_work_modes_value(const nlohmann::json& stored) {
    if (!stored.is_object()) return false;
    if (auto mode = stored.find("mode"); mode != stored.end() && mode->is_string()) {
        const auto& text = mode->get_ref<const std::string&>();
        if (text == "multi" || text == "single") return true;
    }
    for (std::string_view member :
         {"singleTarget", "singleActions", "singleVoiceTrigger", "confirmBeforeSend", "fallbackFocusedInput",
          "multiTargets", "multiActions", "multiStatusBacklightKeyColors"}) {
        if (stored.contains(member)) return true;
    }
    return false;
}

std::optional<nlohmann::json> stored_work_modes_value(const settings_store::SettingsStore& settings) {
    std::optional<nlohmann::json> value;
    settings.visit_setting(settings_store::keys::kWorkModesConfig, [&](const nlohmann::json& v) { value = v; });
    return value;
}

}  // namespace

WorkModesConfigStore::WorkModesConfigStore(std::shared_ptr<settings_store::SettingsStore> settings)
    : settings_(std::move(settings)) {}

std::optional<config::WorkModesConfig> WorkModesConfigStore::load() {
    // Read from the stored text, whose rules refuse a member given twice, which a value tree hides.
    const auto text = settings_->setting_text(settings_store::keys::kWorkModesConfig);
    if (!text) return std::nullopt;
    auto read = config::read_work_modes_config_text(*text, profile_work_mode_defaults());
    if (!read) return std::nullopt;
    auto stored = settings_store::parse_json_text(*text);
    if (!stored) return std::nullopt;
    config::WorkModesConfig normal = normalize_work_modes_config(*read);
    const nlohmann::json normal_json = config::work_modes_config_to_json(normal);
    if (normal == *read && normal_json == *stored) return normal;

    std::lock_guard lock(write_mutex_);
    // A save since the read above wins: its profile is already in normal form.
    if (stored_work_modes_value(*settings_) != stored) return normal;
    if (is_legacy_work_modes_value(*stored)) {
        ORVANE_LOG_INFO(kProfileConfigLog,
                        "[KeyboardProfileRuntime] migrating removed single/multi profile config to classic");
    }
    if (auto written = settings_->write_setting(settings_store::keys::kWorkModesConfig, normal); !written) {
        ORVANE_LOG_WARN(kProfileConfigLog, "[KeyboardProfileRuntime] failed to persist normalized config: {}",
                        written.error().message());
    }
    return normal;
}

config::WorkModesConfig WorkModesConfigStore::effective() { return load().value_or(default_work_modes_config()); }

bool WorkModesConfigStore::has_saved_config() const { return stored_work_modes_value(*settings_).has_value(); }

Result<void> WorkModesConfigStore::save(const config::WorkModesConfig& config) {
    std::lock_guard lock(write_mutex_);
    return settings_->write_setting(settings_store::keys::kWorkModesConfig, config);
}

nlohmann::json keyboard_profile_runtime_config_response(WorkModesConfigStore& store) {
    const config::WorkModesConfig config = store.effective();
    return {{"config", config::work_modes_config_to_json(config)}, {"hasSavedConfig", store.has_saved_config()}};
}

}  // namespace orvane::voice_keyboard
