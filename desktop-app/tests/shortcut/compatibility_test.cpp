// Settings files written before the shortcut records existed load and save back byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "platform/testing/fakes.hpp"
#include "settings_store/settings_store.hpp"
#include "../settings_store/log_capture.hpp"

namespace orvane::shortcut {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

class SavedActionsFile {
public:
    explicit SavedActionsFile(const std::string& content) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    // Loads the list through the settings loader and saves it straight back; the file's new text.
    std::string load_and_save() {
        auto loaded = config::load_shortcut_actions(store, config::shortcut_action_records(),
                                                    config::default_polish_shortcut_settings());
        auto saved =
            config::save_shortcut_actions(store, config::shortcut_action_records(), loaded.actions, loaded.unreadable);
        EXPECT_TRUE(saved) << saved.error().message();
        return slurp(file);
    }

    platform::fakes::TempDir temp;
    fs::path file = temp.path() / "config" / "settings.json";
    settings_store::SettingsStore store{std::make_shared<platform::fakes::FakeAppDirectories>(temp.path())};
};

fs::path fixture(std::string_view name) { return fs::path(ORVANE_SHORTCUT_FIXTURES) / name; }

TEST(SavedShortcutActionsCompatibility, CanonicalFilesLoadAndSaveBackByteForByte) {
    for (const char* name : {"all_kinds.json", "defaults.json", "with_unreadable.json"}) {
        auto original = slurp(fixture(name));
        ASSERT_FALSE(original.empty()) << name;
        SavedActionsFile file(original);
        EXPECT_EQ(file.load_and_save(), original) << name;
    }
}

TEST(SavedShortcutActionsCompatibility, FilesCoverEveryStepAndTargetKind) {
    auto list = nlohmann::json::parse(slurp(fixture("all_kinds.json")))["shortcut_actions"];
    std::set<std::string> steps, targets;
    for (const auto& action : list) {
        for (const auto& step : action["steps"]) steps.insert(step["type"].get<std::string>());
        targets.insert(action["target"]["type"].get<std::string>());
    }
    EXPECT_EQ(steps.size(), 12u);
    EXPECT_EQ(targets.size(), 7u);
}

TEST(SavedShortcutActionsCompatibility, DefaultsAreWrittenAsBefore) {
    SavedActionsFile file("{}");
    auto defaults = default_shortcut_actions("Ctrl+Shift+Space", VoiceShortcutActivationMode::long_press,
                                             "Ctrl+Shift+P", "vibe_coding");
    ASSERT_TRUE(config::save_shortcut_actions(file.store, config::shortcut_action_records(), defaults));
    EXPECT_EQ(slurp(file.file), slurp(fixture("defaults.json")));
}

// Legacy single targets, positional arrays and accepted aliases are written in the canonical form
// once, and that form is then stable.
TEST(SavedShortcutActionsCompatibility, OlderFormsBecomeCanonicalOnceAndStayThere) {
    SavedActionsFile file(slurp(fixture("legacy_and_positional.json")));
    auto saved = file.load_and_save();
    EXPECT_EQ(saved, slurp(fixture("legacy_and_positional.saved.json")));
    EXPECT_EQ(file.load_and_save(), saved);
}

}  // namespace
}  // namespace orvane::shortcut

namespace orvane::shortcut {
namespace {

std::string deep_action(std::size_t levels) {
    std::string deep =
        R"({"id": "deep", "shortcut": "F1", "activationMode": "long_press", "target": {"type": "ask_anything", "x": )";
    deep.append(levels, '[');
    deep.append(levels, ']');
    return deep + "}}";
}

std::string large_action() {
    std::string big = R"({"id": "big", "shortcut": "F2", "activationMode": "long_press", "steps": [)";
    for (int i = 0; i < 20000; ++i)
        big += R"({"type": "wait", "millis": 1, "pad": ")" + std::string(100, 'x') + R"("},)";
    return big + R"({"type": "screenshot"}]})";
}

TEST(SavedShortcutActionsHostileInput, DeepAndLargeSavedActionsAreRefusedClearlyAndKept) {
    // Deeper than the action reader walks, within what the settings file allows.
    auto deep = deep_action(100);
    auto big = large_action();
    ASSERT_GT(big.size(), 2u << 20);
    SavedActionsFile file(R"({"shortcut_actions": [)" + deep + ", " + big + "]}");
    testing_support::LogCapture logs;
    auto loaded = config::load_shortcut_actions(file.store, config::shortcut_action_records(),
                                                config::default_polish_shortcut_settings());
    ASSERT_EQ(loaded.actions.size(), 1u);
    EXPECT_EQ(loaded.actions[0].steps.size(), 20001u);
    ASSERT_EQ(loaded.unreadable.size(), 1u);
    EXPECT_EQ(loaded.unreadable[0].position, 0u);
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"[Dorvik] Ignoring unsupported saved shortcut action: "
                                                        "Shortcut action nests deeper than 64 levels"});
    ASSERT_TRUE(config::save_shortcut_actions(file.store, config::shortcut_action_records(), loaded.actions,
                                              loaded.unreadable));
    auto after = nlohmann::json::parse(slurp(file.file))["shortcut_actions"];
    EXPECT_EQ(after[0], nlohmann::json::parse(deep));
    EXPECT_EQ(after[1]["steps"].size(), 20001u);
}

TEST(SavedShortcutActionsHostileInput, AFileNestedHundredThousandLevelsIsKeptBesideTheNextSave) {
    auto original = R"({"shortcut_actions": [)" + deep_action(100000) + "]}";
    SavedActionsFile file(original);
    auto loaded = config::load_shortcut_actions(file.store, config::shortcut_action_records(),
                                                config::default_polish_shortcut_settings());
    // The settings file as a whole does not parse: the defaults stand in ...
    EXPECT_EQ(loaded.actions.size(), 2u);
    ASSERT_TRUE(config::save_shortcut_actions(file.store, config::shortcut_action_records(), loaded.actions,
                                              loaded.unreadable));
    // ... and the save moves the old content aside instead of losing it.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(file.file.parent_path()))
        if (entry.path().filename().string().starts_with("settings.json.corrupt-")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(slurp(kept[0]), original);
}

}  // namespace
}  // namespace orvane::shortcut
