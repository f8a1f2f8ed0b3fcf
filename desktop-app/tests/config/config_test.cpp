#include "config/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/testing/fakes.hpp"
#include "../settings_store/log_capture.hpp"

namespace orvane::config {
namespace {
namespace fs = std::filesystem;

// Stands in for the shortcut subsystem: actions are their stored objects; normalising marks them.
class FakeShortcutRecords final : public ShortcutActionRecords {
public:
    std::vector<ShortcutAction> default_shortcut_actions(std::string_view voice_shortcut,
                                                         VoiceShortcutActivationMode mode,
                                                         std::string_view polish_shortcut,
                                                         std::string_view template_id) const override {
        std::vector<ShortcutAction> actions;
        actions.push_back({{"id", "voice-input"},
                           {"shortcut", voice_shortcut},
                           {"activationMode", voice_shortcut_activation_mode_text(mode)}});
        if (!template_id.empty())
            actions.push_back({{"id", "polish-template-" + std::string(template_id)}, {"shortcut", polish_shortcut}});
        return actions;
    }
    Result<ShortcutAction> shortcut_action_from_wire(const nlohmann::json& stored) const override {
        if (!stored.is_object() || !stored.contains("id")) return fail("missing field `id`");
        return stored;
    }
    ShortcutAction normalize_shortcut_action_config(ShortcutAction action) const override {
        action["normalized"] = true;
        return action;
    }
    Result<void> shortcut_action_to_wire(const ShortcutAction& action, nlohmann::json& out) const override {
        out = action;
        return {};
    }
};

class FakeVoices final : public SpeechVoiceCatalog {
public:
    std::vector<std::string> voices;
    std::vector<std::string> voices_for_provider(std::string_view provider) const override {
        return provider == "msedge" ? voices : std::vector<std::string>{};
    }
};

class ConfigTest : public ::testing::Test {
protected:
    void put(std::string_view content) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    std::string slurp() {
        std::ifstream in(file, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    platform::fakes::TempDir temp;
    fs::path file = temp.path() / "config" / "settings.json";
    settings_store::SettingsStore store{std::make_shared<platform::fakes::FakeAppDirectories>(temp.path())};
    FakeShortcutRecords records;
    PolishShortcutSettings polish{"Ctrl+Alt+P", "tpl"};
};

TEST_F(ConfigTest, WithoutAFileEverythingIsItsDefaultAndNothingIsLogged) {
    testing_support::LogCapture logs;
    EXPECT_EQ(load_voice_shortcut(store), "Ctrl+Shift+Space");
    EXPECT_EQ(load_voice_shortcut_activation_mode(store), VoiceShortcutActivationMode::long_press);
    auto actions = load_shortcut_actions(store, records, polish);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]["shortcut"], "Ctrl+Shift+Space");
    EXPECT_EQ(actions[0]["activationMode"], "long_press");
    EXPECT_EQ(actions[1]["id"], "polish-template-tpl");
    EXPECT_EQ(load_shortcut_actions(store, records, {"x", ""}).size(), 1u);
    EXPECT_TRUE(logs.messages().empty());
}

TEST_F(ConfigTest, VoiceShortcutAndModeTakeOnlyExactStrings) {
    struct Case {
        std::string content;
        std::string shortcut;
        VoiceShortcutActivationMode mode;
    };
    using enum VoiceShortcutActivationMode;
    const Case cases[] = {
        {R"({"shortcut": "", "voice_shortcut_activation_mode": "short_press"})", "", short_press},
        {R"({"shortcut": 5, "voice_shortcut_activation_mode": "Short_press"})", "Ctrl+Shift+Space", long_press},
        {R"({"shortcut": " F9 ", "voice_shortcut_activation_mode": " short_press"})", " F9 ", long_press},
        {R"({"voice_shortcut_activation_mode": "toggle"})", "Ctrl+Shift+Space", long_press},
        {R"({"voice_shortcut_activation_mode": 1})", "Ctrl+Shift+Space", long_press},
        {R"({"shortcut": "F9")", "Ctrl+Shift+Space", long_press},
        {R"(["F9"])", "Ctrl+Shift+Space", long_press},
    };
    testing_support::LogCapture logs;
    for (const auto& c : cases) {
        put(c.content);
        EXPECT_EQ(load_voice_shortcut(store), c.shortcut) << c.content;
        EXPECT_EQ(load_voice_shortcut_activation_mode(store), c.mode) << c.content;
    }
    EXPECT_TRUE(logs.messages().empty());
    EXPECT_EQ(parse_voice_shortcut_activation_mode("toggle").error().message(),
              "Unsupported voice shortcut activation mode: toggle");
}

TEST_F(ConfigTest, StoredShortcutActionsAreDecodedOneByOne) {
    testing_support::LogCapture logs;
    put(R"({"shortcut_actions": [{"id": "a"}, {"name": "broken"}, {"id": "c"}]})");
    auto actions = load_shortcut_actions(store, records, polish);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]["id"], "a");
    EXPECT_EQ(actions[1]["id"], "c");
    EXPECT_EQ(actions[1]["normalized"], true);
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{"[Dorvik] Ignoring unsupported saved shortcut action: missing field `id`"});

    put(R"({"shortcut_actions": []})");
    EXPECT_TRUE(load_shortcut_actions(store, records, polish).empty());
}

TEST_F(ConfigTest, AListThatIsNotAnArrayGivesDefaultsFromTheStoredShortcut) {
    for (const char* content : {R"({"shortcut_actions": {}, "shortcut": "F8", "voice_shortcut_activation_mode": "short_press"})",
                                R"({"shortcut_actions": "x", "shortcut": "F8", "voice_shortcut_activation_mode": "short_press"})"}) {
        put(content);
        auto actions = load_shortcut_actions(store, records, polish);
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_EQ(actions[0]["shortcut"], "F8");
        EXPECT_EQ(actions[0]["activationMode"], "short_press");
    }
}

TEST_F(ConfigTest, SavingReplacesAnUnparsableFileAndLoadsBackInOrder) {
    put("{not json");
    EXPECT_EQ(load_voice_shortcut(store), "Ctrl+Shift+Space");
    std::vector<ShortcutAction> actions = {{{"id", "z"}}, {{"id", "a"}}};
    ASSERT_TRUE(save_shortcut_actions(store, records, actions));
    auto root = nlohmann::json::parse(slurp());
    EXPECT_EQ(root.size(), 1u);
    auto loaded = load_shortcut_actions(store, records, polish);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]["id"], "z");
    EXPECT_EQ(loaded[1]["id"], "a");
}

TEST_F(ConfigTest, UnreadableFileIsLoggedAndGivesDefaultsThenASaveReplacesIt) {
    testing_support::LogCapture logs;
    put("{\"shortcut\": \"\xFF\"}");
    EXPECT_EQ(load_voice_shortcut(store), "Ctrl+Shift+Space");
    EXPECT_EQ(logs.messages(), std::vector<std::string>{
                                   "[Dorvik] Could not read config file: stream did not contain valid UTF-8"});
    ASSERT_TRUE(save_shortcut_actions(store, records, {}));
    EXPECT_TRUE(nlohmann::json::parse(slurp()).is_object());
}

TEST_F(ConfigTest, DefaultActiveModelsUseTheRegistrysFirstVoice) {
    FakeVoices voices;
    ASSERT_TRUE(save_active_models(store, default_active_models(voices)));
    EXPECT_EQ(slurp(),
              "{\n  \"active_models\": {\n    \"asr\": \"orvane-cloud/seed-asr\",\n    \"tts\": \"msedge\",\n"
              "    \"tts_voice\": null,\n    \"tts_voice_by_model\": {}\n  }\n}");
    voices.voices = {"zh-CN-XiaoxiaoNeural", "en-US-AriaNeural"};
    auto models = default_active_models(voices);
    EXPECT_EQ(models.tts_voice, "zh-CN-XiaoxiaoNeural");
    models.tts_voice_by_model["m"] = "v";
    ASSERT_TRUE(save_active_models(store, models));
    EXPECT_EQ(store.read_setting<ActiveModels>("active_models"), models);
}

TEST_F(ConfigTest, ActiveModelsReadOnlyTheirOwnShape) {
    put(R"({"a": {"asr": null, "tts_voice_by_model": {"m": "v"}}, "b": {"asr": 5, "tts_voice_by_model": {}},)"
        R"( "c": {"asr": "x"}})");
    auto a = store.read_setting<ActiveModels>("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->asr, std::nullopt);
    EXPECT_EQ(a->tts_voice_by_model.at("m"), "v");
    EXPECT_FALSE(store.read_setting<ActiveModels>("b"));
    EXPECT_FALSE(store.read_setting<ActiveModels>("c"));
}

TEST(AgentProviderId, SpellingsOfTheTwoAgentsAreCanonical) {
    const std::pair<std::string, std::string> cases[] = {
        {" Claude_Code ", "claude-code"}, {"CLAUDE", "claude-code"}, {"claude code", "claude-code"},
        {"Codex", "codex"},               {" Codex-CLI ", "Codex-CLI"}, {"", ""},
        {"\u3000codex\u3000", "codex"},   {"Gemini", "Gemini"}};
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_agent_provider_id(input), expected) << input;
}

TEST(ChatStreamEndpoints, OnlyTheExactCapabilityInOrder) {
    struct Endpoint {
        std::string id;
        std::string capability;
    };
    std::vector<Endpoint> endpoints = {{"a", "llm.chat_stream"}, {"b", "llm.chat"}, {"c", "LLM.CHAT_STREAM"},
                                       {"d", "llm.chat_stream"}};
    auto chat = chat_stream_endpoints(endpoints);
    ASSERT_EQ(chat.size(), 2u);
    EXPECT_EQ(chat[0].id, "a");
    EXPECT_EQ(chat[1].id, "d");
}

}  // namespace
}  // namespace orvane::config
