// The launcher buttons' transient actions and the translate button's configured language.

#include "shortcut/launcher_actions.hpp"

#include <gtest/gtest.h>

namespace orvane::shortcut {
namespace {

// The language goes into the step as given, so a missing one (nullopt) and a blank one stay
// different inputs for the search under test.
ShortcutAction translating(std::string id, std::optional<std::string> language) {
    return shortcut_action_from_steps(std::move(id), "F8", VoiceShortcutActivationMode::long_press,
                                      {{SystemVoiceAction{SystemVoiceActionScenario::translate, language, {}}}})
        .value();
}

// Sets only the template id and the target language on an otherwise default voice input, so those
// two fields decide whether the action counts as a translation.
ShortcutAction voice_template(std::string id, std::string template_id, std::optional<std::string> language) {
    VoiceInput voice;
    voice.template_id = std::move(template_id);
    voice.target_language = std::move(language);
    return shortcut_action_from_steps(std::move(id), "F7", VoiceShortcutActivationMode::long_press, {{voice}}).value();
}

// The first translation that has a language at all decides the result. A blank one such as "  "
// still ends the search, and the default zh-CN is returned although a later action says "de"; only
// a missing language lets the search go on.
TEST(LauncherActions, TheTranslateLanguageIsTheFirstConfiguredOneAsWritten) {
    struct Case {
        const char* name;
        std::vector<ShortcutAction> actions;
        std::string language;
    };
    const Case cases[] = {
        {"nothing configured", {}, "zh-CN"},
        {"a translation without a language is passed over",
         {translating("a", std::nullopt), translating("b", "fr")},
         "fr"},
        {"kept untrimmed", {translating("a", " en ")}, " en "},
        {"a blank first match ends the search", {translating("a", "  "), translating("b", "de")}, "zh-CN"},
        {"the translate voice input counts", {voice_template("a", "translate", "ja")}, "ja"},
        {"another voice template does not", {voice_template("a", "clean", "ja"), translating("b", "ko")}, "ko"},
    };
    for (const auto& c : cases) EXPECT_EQ(configured_translate_language(c.actions), c.language) << c.name;
}

// Pins down the whole mapping from button to action, including what has to stay empty: the
// shortcut, the language of the other buttons and the agent's session.
TEST(LauncherActions, EachButtonIsAShortPressWithOneSystemVoiceStep) {
    struct Case {
        LauncherVoiceAction button;
        const char* id;
        SystemVoiceActionScenario scenario;
        std::optional<std::string> language;
        std::optional<std::string> agent;
    };
    using S = SystemVoiceActionScenario;
    // Both ask buttons reuse the dictation scenario. What sets them apart from plain voice input
    // is the agent in the last column.
    const Case cases[] = {
        {LauncherVoiceAction::voice_input, "launcher-voice-input", S::dictation, std::nullopt, std::nullopt},
        {LauncherVoiceAction::translate, "launcher-translate", S::translate, "it", std::nullopt},
        {LauncherVoiceAction::smart_assistant, "launcher-smart-assistant", S::text_assistant, std::nullopt,
         std::nullopt},
        {LauncherVoiceAction::ask_codex, "launcher-ask-codex", S::dictation, std::nullopt, "codex"},
        {LauncherVoiceAction::ask_claude, "launcher-ask-claude", S::dictation, std::nullopt, "claude-code"},
    };
    for (const auto& c : cases) {
        // Every button is given "it", but only the translate row expects it back, so a language
        // leaking into another button's step fails here.
        auto action = launcher_shortcut_action(c.button, "it");
        ASSERT_TRUE(action) << c.id;
        EXPECT_EQ(action->id, c.id);
        EXPECT_EQ(action->shortcut, "");
        EXPECT_EQ(action->activation_mode, VoiceShortcutActivationMode::short_press);
        // Has to be fatal, because the next line indexes the first step.
        ASSERT_EQ(action->steps.size(), 1U);
        const auto* step = std::get_if<SystemVoiceAction>(&action->steps[0].value);
        ASSERT_NE(step, nullptr) << c.id;
        EXPECT_EQ(step->scenario, c.scenario) << c.id;
        EXPECT_EQ(step->target_language, c.language) << c.id;
        // get_if gives null when the target is something other than an agent conversation. That
        // becomes nullopt below, so a button that gains an agent by mistake fails as well.
        const auto* agent = std::get_if<AgentConversation>(&step->activation_target.value);
        EXPECT_EQ(agent ? std::optional<std::string>(agent->provider) : std::nullopt, c.agent) << c.id;
        if (agent) {
            // With no session id, the action does not name an existing conversation.
            EXPECT_FALSE(agent->session_id) << c.id;
        }
    }
}

}  // namespace
}  // namespace orvane::shortcut
