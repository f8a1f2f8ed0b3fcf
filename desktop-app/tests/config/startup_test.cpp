/*
 * Runs the start-up loading of the settings against a real file in a temporary folder and checks
 * what reaches the managed state. A helper repeats the set-up order: drop the legacy key, load the
 * voice shortcut and its mode, then load the shortcut actions. The states must be registered
 * before the helper runs, because it looks each one up in the registry. One test covers a file
 * without saved actions, the other a file where some saved actions are faulty.
 */
#include "config/startup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app_settings/app_settings.hpp"
#include "app_settings/preferred_audio_input.hpp"
#include "config/config.hpp"
#include "settings_store/legacy_keys.hpp"
#include "program/managed_state.hpp"
#include "platform/testing/fakes.hpp"
#include "../settings_store/log_capture.hpp"

namespace orvane::config {
namespace {
namespace fs = std::filesystem;

// The start-up steps the program's setup runs over the settings file, in its order.
void load_settings_as_the_setup_does(settings_store::SettingsStore& store, const StateRegistry& registry) {
    // The one step here that removes something from the file; the steps after it load values into
    // the registered states.
    settings_store::remove_legacy_agent_bindings(store);
    registry.get<VoiceShortcutText>()->set(load_voice_shortcut(store));
    registry.get<VoiceShortcutActivationModeState>()->set(load_voice_shortcut_activation_mode(store));
    // Fills in the action list from the saved actions or, when there are none, from the voice
    // shortcut and the polish defaults passed here.
    load_startup_shortcut_actions(store, registry, default_polish_shortcut_settings());
}

TEST(SettingsStartup, LoadsRegisteredStateAndRewritesOnlyToDropTheLegacyKey) {
    platform::fakes::TempDir temp;
    settings_store::SettingsStore store(std::make_shared<platform::fakes::FakeAppDirectories>(temp.path()));
    auto file = temp.path() / "config" / "settings.json";
    fs::create_directories(file.parent_path());
    // Mixes a legacy key, a locale of the wrong type and an unknown name, to show that just the
    // first of them is removed from the file.
    std::ofstream(file) << R"({"agent_bindings": {}, "locale": 5, "theme": "light", "shortcut": "F9",)"
                           R"( "sidebar_show_pet": true, "mystery": [1]})";

    StateRegistry registry;
    app::register_managed_state(registry);
    load_settings_as_the_setup_does(store, registry);

    EXPECT_EQ(registry.get<VoiceShortcutText>()->get(), "F9");
    // The file has no activation mode, so the state gets the default.
    EXPECT_EQ(registry.get<VoiceShortcutActivationModeState>()->get(), VoiceShortcutActivationMode::long_press);
    auto actions = registry.get<ShortcutActionsState>()->get();
    // There are no saved actions, so the list is made up of the voice shortcut "F9" and one polish
    // template.
    ASSERT_EQ(actions.actions.size(), 2u);
    EXPECT_EQ(actions.actions[0].shortcut, "F9");
    EXPECT_EQ(actions.actions[1].id, "polish-template-vibe_coding");
    EXPECT_FALSE(registry.get<app_settings::PreferredAudioInputRoutingState>()->fields_for_test().initialized);

    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // "agent_bindings" is gone, while the numeric locale and "mystery" survive as they were. The
    // rewritten text has its names in alphabetical order, an indent of two spaces and no final
    // line break.
    EXPECT_EQ(text.str(),
              "{\n  \"locale\": 5,\n  \"mystery\": [\n    1\n  ],\n  \"shortcut\": \"F9\",\n"
              "  \"sidebar_show_pet\": true,\n  \"theme\": \"light\"\n}");
}

}  // namespace
}  // namespace orvane::config

namespace orvane::config {
namespace {

TEST(SettingsStartup, SavedShortcutActionsAndTheirModeReachTheManagedState) {
    platform::fakes::TempDir temp;
    settings_store::SettingsStore store(std::make_shared<platform::fakes::FakeAppDirectories>(temp.path()));
    auto file = temp.path() / "config" / "settings.json";
    fs::create_directories(file.parent_path());
    // Three saved actions: x is complete, y lacks its shortcut, and z decodes but its shortcut
    // "Ctrl+" ends in an empty token.
    std::ofstream(file)
        << R"({"voice_shortcut_activation_mode": "short_press", "shortcut_actions": [)"
           R"({"id": "x", "shortcut": "F2", "activationMode": "short_press", "target": {"type": "screenshot"}},)"
           R"( {"id": "y"},)"
           R"( {"id": "z", "shortcut": "Ctrl+", "activationMode": "long_press", "target": {"type": "screenshot"}}]})";
    StateRegistry registry;
    app::register_managed_state(registry);
    // Registration alone leaves the list empty, so what is found later was put there by the
    // loading steps.
    EXPECT_TRUE(registry.get<ShortcutActionsState>()->get().actions.empty());
    // Capturing starts right before the load, so the exact comparison below sees the messages of
    // the load and none from the preparation.
    testing_support::LogCapture logs;
    load_settings_as_the_setup_does(store, registry);
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{
                  "[Dorvik] Ignoring unsupported saved shortcut action: missing field `shortcut`",
                  "[Dorvik] Saved shortcut action is not valid id=z: Invalid shortcut: empty token in Ctrl+"}));
    EXPECT_EQ(registry.get<VoiceShortcutActivationModeState>()->get(), VoiceShortcutActivationMode::short_press);
    auto actions = registry.get<ShortcutActionsState>()->get();
    ASSERT_EQ(actions.actions.size(), 2u);
    EXPECT_EQ(actions.actions[0].id, "x");
    ASSERT_EQ(actions.unreadable.size(), 1u);
    // The entry that did not decode is kept apart with its zero-based place in the saved array: y
    // is the second of three, hence 1.
    EXPECT_EQ(actions.unreadable[0].position, 1u);
}

}  // namespace
}  // namespace orvane::config
