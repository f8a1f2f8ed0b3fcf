/*
 * Tests settings that a SettingsStore reads from and writes to a real settings.json in a temporary
 * folder: the voice shortcut, the shortcut actions and the active models. The tests put raw text
 * into the file and load it, or save and read the text back. The shortcut loaders fall back to
 * defaults when the file or a value is unusable, while list entries that cannot be decoded are
 * carried along to the next save. The tests at the end need no file and cover agent names,
 * endpoint filtering and the codec of the model selection.
 */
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

// Has voices for msedge alone. The list is public, so a test can go from no voices to some with
// the same catalog.
class FakeVoices final : public SpeechVoiceCatalog {
public:
    std::vector<std::string> voices;
    std::vector<std::string> voices_for_provider(std::string_view provider) const override {
        return provider == "msedge" ? voices : std::vector<std::string>{};
    }
};

class ConfigTest : public ::testing::Test {
protected:
    // Replaces the whole file. Binary mode keeps the bytes as given, which the test with invalid
    // UTF-8 needs.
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

    // Must stay the first member: file and store are initialized from its path, in order of
    // declaration, and are destroyed before it.
    platform::fakes::TempDir temp;
    fs::path file = temp.path() / "config" / "settings.json";
    settings_store::SettingsStore store{std::make_shared<platform::fakes::FakeAppDirectories>(temp.path())};
    const ShortcutActionRecords& records = shortcut_action_records();
    PolishShortcutSettings polish{"Ctrl+Alt+P", "tpl"};
};

TEST_F(ConfigTest, WithoutAFileEverythingIsItsDefaultAndNothingIsLogged) {
    testing_support::LogCapture logs;
    EXPECT_EQ(load_voice_shortcut(store), "Ctrl+Shift+Space");
    EXPECT_EQ(load_voice_shortcut_activation_mode(store), VoiceShortcutActivationMode::long_press);
    auto actions = load_shortcut_actions(store, records, polish).actions;
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].shortcut, "Ctrl+Shift+Space");
    EXPECT_EQ(actions[0].activation_mode, VoiceShortcutActivationMode::long_press);
    EXPECT_EQ(actions[1].id, "polish-template-tpl");
    EXPECT_EQ(actions[1].shortcut, "Ctrl+Alt+P");
    // An empty template id yields no polish action, which leaves just the voice action.
    EXPECT_EQ(load_shortcut_actions(store, records, {"x", ""}).actions.size(), 1u);
    EXPECT_TRUE(logs.messages().empty());
}

TEST_F(ConfigTest, VoiceShortcutAndModeTakeOnlyExactStrings) {
    struct Case {
        std::string content;
        std::string shortcut;
        VoiceShortcutActivationMode mode;
    };
    using enum VoiceShortcutActivationMode;
    // A string counts as it stands: "" is kept as a choice and " F9 " keeps its blanks. The mode
    // must match a known name exactly, so a capital or a leading blank gives long_press without
    // touching the shortcut beside it. A wrong type, broken JSON or a root that is no object gives
    // the default.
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
    // Even the file with broken JSON is passed over silently; a file that is not valid UTF-8 does
    // get a log line.
    EXPECT_TRUE(logs.messages().empty());
    // The parser itself reports an unknown mode. It is the loader that turns this into the
    // default.
    EXPECT_EQ(parse_voice_shortcut_activation_mode("toggle").error().message(),
              "Unsupported voice shortcut activation mode: toggle");
}

TEST_F(ConfigTest, StoredShortcutActionsAreDecodedOneByOneAndUnreadableOnesAreKeptAtTheirPlace) {
    testing_support::LogCapture logs;
    // Entries 1 and 3 cannot be decoded: one has no id, the other is a number. Positions count
    // from 0 in the stored array, not among the entries that were read.
    put(R"({"shortcut_actions": [{"id": "a", "shortcut": "F1", "activationMode": "long_press", "target": {"type": "screenshot"}},)"
        R"( {"name": "broken"},)"
        R"( {"id": "c", "shortcut": "F3", "activationMode": "short_press", "steps": [{"type": "send_key", "shortcut": " Tab "}]},)"
        R"( 7]})");
    auto loaded = load_shortcut_actions(store, records, polish);
    ASSERT_EQ(loaded.actions.size(), 2u);
    EXPECT_EQ(loaded.actions[0].id, "a");
    // Stored with a target and no steps; loading makes one step out of the target.
    EXPECT_EQ(loaded.actions[0].steps.size(), 1u);
    EXPECT_EQ(loaded.actions[1].id, "c");
    // The reverse case: stored with steps alone, the target is taken from the step, and the key "
    // Tab " is trimmed.
    EXPECT_EQ(std::get<shortcut::SendKey>(loaded.actions[1].target.value).shortcut, "Tab");
    ASSERT_EQ(loaded.unreadable.size(), 2u);
    EXPECT_EQ(loaded.unreadable[0].position, 1u);
    EXPECT_EQ(*loaded.unreadable[0].stored, nlohmann::json::parse(R"({"name": "broken"})"));
    EXPECT_EQ(loaded.unreadable[1].position, 3u);
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{
                  "[Dorvik] Ignoring unsupported saved shortcut action: missing field `id`",
                  "[Dorvik] Ignoring unsupported saved shortcut action: invalid type: integer `7`, expected struct "
                  "ShortcutActionWire"}));

    // The next save writes them back where they were; a shorter list puts them after it.
    ASSERT_TRUE(save_shortcut_actions(store, records, loaded.actions, loaded.unreadable));
    // The actions a and c are merged with the kept entries at positions 1 and 3, which gives a,
    // broken, c, 7. With no actions left, the kept ones close up in their old order.
    auto list = nlohmann::json::parse(slurp())["shortcut_actions"];
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["id"], "a");
    EXPECT_EQ(list[1], nlohmann::json::parse(R"({"name": "broken"})"));
    EXPECT_EQ(list[2]["target"]["shortcut"], "Tab");
    EXPECT_EQ(list[3], 7);
    ASSERT_TRUE(save_shortcut_actions(store, records, {}, loaded.unreadable));
    EXPECT_EQ(nlohmann::json::parse(slurp())["shortcut_actions"], nlohmann::json::parse(R"([{"name": "broken"}, 7])"));

    // An empty array is the user's own choice of no shortcuts, so the defaults do not come back as
    // they do when the key is missing.
    put(R"({"shortcut_actions": []})");
    EXPECT_EQ(load_shortcut_actions(store, records, polish), StoredShortcutActions{});
}

TEST_F(ConfigTest, AListThatIsNotAnArrayGivesDefaultsFromTheStoredShortcut) {
    for (const char* content :
         {R"({"shortcut_actions": {}, "shortcut": "F8", "voice_shortcut_activation_mode": "short_press"})",
          R"({"shortcut_actions": "x", "shortcut": "F8", "voice_shortcut_activation_mode": "short_press"})"}) {
        put(content);
        auto loaded = load_shortcut_actions(store, records, polish);
        ASSERT_EQ(loaded.actions.size(), 2u);
        EXPECT_TRUE(loaded.unreadable.empty());
        EXPECT_EQ(loaded.actions[0].shortcut, "F8");
        EXPECT_EQ(loaded.actions[0].activation_mode, VoiceShortcutActivationMode::short_press);
        // The stored mode applies to the voice action; the polish action keeps long_press.
        EXPECT_EQ(loaded.actions[1].activation_mode, VoiceShortcutActivationMode::long_press);
    }
}

TEST_F(ConfigTest, SavingReplacesAnUnparsableFileAndLoadsBackInOrder) {
    put("{not json");
    EXPECT_EQ(load_voice_shortcut(store), "Ctrl+Shift+Space");
    auto actions = shortcut::default_shortcut_actions("F1", VoiceShortcutActivationMode::short_press, "F2", "t");
    // Swapped away from the default order, so a loader that sorted or rebuilt the list would fail
    // the comparison.
    std::swap(actions[0], actions[1]);
    ASSERT_TRUE(save_shortcut_actions(store, records, actions));
    auto root = nlohmann::json::parse(slurp());
    // Nothing of the unparsable text survives: the new root has shortcut_actions as its single
    // key.
    EXPECT_EQ(root.size(), 1u);
    auto loaded = load_shortcut_actions(store, records, polish);
    EXPECT_EQ(loaded.actions, actions);
    EXPECT_TRUE(loaded.unreadable.empty());
}

TEST_F(ConfigTest, UnreadableFileIsLoggedAndGivesDefaultsThenASaveReplacesIt) {
    testing_support::LogCapture logs;
    // The byte FF cannot occur in UTF-8. The escaped quote right after it also ends the hex escape
    // in the C++ literal.
    put("{\"shortcut\": \"\xFF\"}");
    EXPECT_EQ(load_voice_shortcut(store), "Ctrl+Shift+Space");
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{"[Dorvik] Could not read config file: stream did not contain valid UTF-8"});
    ASSERT_TRUE(save_shortcut_actions(store, records, {}));
    EXPECT_TRUE(nlohmann::json::parse(slurp()).is_object());
}

TEST_F(ConfigTest, DefaultActiveModelsUseTheRegistrysFirstVoice) {
    FakeVoices voices;
    ASSERT_TRUE(save_active_models(store, default_active_models(voices)));
    // Compared as text to pin the file's layout: two-space indent, keys in alphabetical order, no
    // line break at the end. Without any voice in the catalog tts_voice is written as null and not
    // left out.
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
        R"( "c": {"asr": "x"}, "d": {"tts": "msedge", "tts_voice_by_model": null}})");
    auto a = store.read_setting<ActiveModels>("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->asr, std::nullopt);
    EXPECT_EQ(a->tts_voice_by_model.at("m"), "v");
    // One value of the wrong type, here 5 for asr, makes the whole record unreadable instead of
    // dropping that field.
    EXPECT_FALSE(store.read_setting<ActiveModels>("b"));
    // A choice without per-model voices, or with them null, is kept, with none.
    EXPECT_EQ(store.read_setting<ActiveModels>("c"), (ActiveModels{"x", std::nullopt, std::nullopt, {}}));
    EXPECT_EQ(store.read_setting<ActiveModels>("d"), (ActiveModels{std::nullopt, "msedge", std::nullopt, {}}));
}

TEST(AgentProviderId, SpellingsOfTheTwoAgentsAreCanonical) {
    // Case, outer blanks (the wide U+3000 too) and the choice of underscore, blank or hyphen do
    // not matter for a known spelling. Anything else is only trimmed: " Codex-CLI " becomes
    // "Codex-CLI" with its capitals, not codex.
    const std::pair<std::string, std::string> cases[] = {{" Claude_Code ", "claude-code"}, {"CLAUDE", "claude-code"},
                                                         {"claude code", "claude-code"},   {"Codex", "codex"},
                                                         {" Codex-CLI ", "Codex-CLI"},     {"", ""},
                                                         {"\u3000codex\u3000", "codex"},   {"Gemini", "Gemini"}};
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_agent_provider_id(input), expected) << input;
}

TEST(ChatStreamEndpoints, OnlyTheExactCapabilityInOrder) {
    // A type local to this test, so chat_stream_endpoints has to accept any endpoint type with a
    // capability member.
    struct Endpoint {
        std::string id;
        std::string capability;
    };
    std::vector<Endpoint> endpoints = {
        {"a", "llm.chat_stream"}, {"b", "llm.chat"}, {"c", "LLM.CHAT_STREAM"}, {"d", "llm.chat_stream"}};
    auto chat = chat_stream_endpoints(endpoints);
    ASSERT_EQ(chat.size(), 2u);
    EXPECT_EQ(chat[0].id, "a");
    EXPECT_EQ(chat[1].id, "d");
}

}  // namespace
}  // namespace orvane::config

namespace orvane::config {
namespace {

// The model selection as the pages and "models.getActive" send it: snake_case keys only, the texts
// absent or null for none, the per-model voices absent or null for none, the object or the
// positional form (three or four, the per-model voices last).
TEST(ActiveModelsForms, ReadThroughTheSettingsCodec) {
    using Codec = settings_store::SettingCodec<ActiveModels>;
    struct Row {
        const char* text;
        std::optional<ActiveModels> expected;  // none: refused
    };
    // The positional form is asr, tts, tts_voice, then the per-model voices, which may be missing:
    // three or four items are read, two or five refused. An unknown key such as ttsVoice is
    // ignored, so that row equals an empty selection. For the per-model voices null means none,
    // but an array or a number as a voice refuses the whole value.
    const Row rows[] = {
        {R"({"tts_voice":null,"tts_voice_by_model":{}})", ActiveModels{}},
        {R"({"ttsVoice":"x","tts_voice_by_model":{}})", ActiveModels{}},
        {R"({"asr":"a","tts":"msedge","tts_voice":"v","tts_voice_by_model":{"m1":"v1"}})",
         ActiveModels{"a", "msedge", "v", {{"m1", "v1"}}}},
        {R"(["a",null,"v",{"m1":"v1"}])", ActiveModels{"a", std::nullopt, "v", {{"m1", "v1"}}}},
        {R"({"tts_voice_by_model":{"m1":5}})", std::nullopt},
        {R"({"asr":5,"tts_voice_by_model":{}})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"(["a",null,null,{},1])", std::nullopt},
        {R"({"asr":"a"})", ActiveModels{"a", std::nullopt, std::nullopt, {}}},
        {R"({"tts":"msedge","tts_voice_by_model":null})", ActiveModels{std::nullopt, "msedge", std::nullopt, {}}},
        {R"(["a",null,null,null])", ActiveModels{"a", std::nullopt, std::nullopt, {}}},
        {R"(["a",null,null])", ActiveModels{"a", std::nullopt, std::nullopt, {}}},
        {R"([null,"msedge","v"])", ActiveModels{std::nullopt, "msedge", "v", {}}},
        {R"(["a",null])", std::nullopt},
        {R"(["a",null,5])", std::nullopt},
        {R"({"asr":"a","tts_voice_by_model":[]})", std::nullopt},
        {R"("a")", std::nullopt},
    };
    for (const Row& row : rows) {
        const auto read = Codec::decode(nlohmann::json::parse(row.text));
        EXPECT_EQ(read, row.expected) << row.text;
        if (!read) continue;
        nlohmann::json written;
        ASSERT_TRUE(Codec::encode(*read, written));
        // Whatever form was read, four members are written, with empty ones included, and decoding
        // them must give the same selection again.
        EXPECT_EQ(written.size(), 4u) << written.dump();
        EXPECT_EQ(Codec::decode(written), read) << written.dump();
    }
}

}  // namespace
}  // namespace orvane::config
