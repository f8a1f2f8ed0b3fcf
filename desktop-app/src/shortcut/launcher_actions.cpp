#include "shortcut/launcher_actions.hpp"

#include "base/utf8.hpp"

namespace orvane::shortcut {

::orvane::json::EnumSpec json_spec(const LauncherVoiceAction*) {
    return ::orvane::json::EnumSpec("LauncherVoiceAction");
}

namespace {

constexpr std::string_view kDefaultTranslateLanguage = "zh-CN";

// The language a voice target names, when it is one of the two translating kinds.
const std::optional<std::string>* translate_language_of(const ShortcutActionTarget& target) {
    if (const auto* system = std::get_if<SystemVoiceAction>(&target.value)) {
        if (system->scenario == SystemVoiceActionScenario::translate && system->target_language)
            return &system->target_language;
        return nullptr;
    }
    if (const auto* voice = std::get_if<VoiceInput>(&target.value)) {
        if (voice->template_id == std::optional<std::string>("translate") && voice->target_language)
            return &voice->target_language;
    }
    return nullptr;
}

}  // namespace

std::string configured_translate_language(const std::vector<ShortcutAction>& actions) {
    for (const auto& action : actions) {
        const auto* language = translate_language_of(shortcut_action_delivery_target(action));
        if (!language) continue;
        // The first match decides, a blank one included.
        if (utf8::trim_white_space(**language).empty()) break;
        return **language;
    }
    return std::string(kDefaultTranslateLanguage);
}

Result<ShortcutAction> launcher_shortcut_action(LauncherVoiceAction action, const std::string& translate_language) {
    SystemVoiceAction step;
    std::string id;
    switch (action) {
        case LauncherVoiceAction::voice_input: id = "launcher-voice-input"; break;
        case LauncherVoiceAction::translate:
            id = "launcher-translate";
            step.scenario = SystemVoiceActionScenario::translate;
            step.target_language = translate_language;
            break;
        case LauncherVoiceAction::smart_assistant:
            id = "launcher-smart-assistant";
            step.scenario = SystemVoiceActionScenario::text_assistant;
            break;
        case LauncherVoiceAction::ask_codex:
            id = "launcher-ask-codex";
            step.activation_target.value = AgentConversation{"codex", std::nullopt};
            break;
        case LauncherVoiceAction::ask_claude:
            id = "launcher-ask-claude";
            step.activation_target.value = AgentConversation{"claude-code", std::nullopt};
            break;
    }
    return shortcut_action_from_steps(std::move(id), "", VoiceShortcutActivationMode::short_press,
                                      {ShortcutWorkflowStep{step}});
}

}  // namespace orvane::shortcut
