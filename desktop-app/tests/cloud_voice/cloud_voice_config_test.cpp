/*
 * Checks how the cloud voice configuration is read from JSON, written back and carried from one
 * start to the next. The reading tests apply a fragment to the defaults: an absent key keeps its
 * default, while a present key of the wrong type refuses the whole record. The start-up tests
 * share a temporary settings file, a secret store and a configuration state. Saving puts
 * credentials in the secret store under names beginning with "cloud-voice:" and keeps them out of
 * the file, and loading joins the two again. Each load also refreshes the "orvane-cloud" entry, so
 * that entry is present in the state even when the stored value cannot be used.
 */
#include "cloud_voice/cloud_voice_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::cloud_voice {
namespace {

using nlohmann::json;

// The text must be well-formed JSON, because json::parse throws on anything else. A refusal by the
// configuration reader comes back in the Result instead.
Result<CloudVoiceConfig> read(std::string_view text) { return read_cloud_voice_config(json::parse(text)); }

TEST(CloudVoiceConfig, Defaults) {
    const CloudVoiceConfig d = default_cloud_voice_config();
    EXPECT_TRUE(d.edge.enabled);
    // The four flags are joined with "or", so a single one that is on by default fails the line.
    EXPECT_FALSE(d.volcano.enabled || d.xiaomi.enabled || d.openai.enabled || d.xai.enabled);
    EXPECT_EQ(d.edge.tts_voice, "zh-CN-XiaoxiaoNeural");
    EXPECT_EQ(d.edge.sample_rate, 24000u);
    EXPECT_EQ(d.volcano.tts_voice, "zh_female_shuangkuaisisi_moon_bigtts");
    // Only the scheme and the path are checked here; the host is left open.
    EXPECT_TRUE(d.volcano.asr_endpoint.starts_with("wss://"));
    EXPECT_TRUE(d.volcano.asr_endpoint.ends_with("/api/v3/sauc/bigmodel"));
    EXPECT_TRUE(d.volcano.tts_endpoint.ends_with("/api/v3/tts/bidirection"));
    EXPECT_EQ(d.volcano.asr_resource_id, "volcengine/seed-asr");
    EXPECT_EQ(d.volcano.language, "zh-CN");
    EXPECT_TRUE(d.xiaomi.endpoint.starts_with("https://"));
    EXPECT_TRUE(d.xiaomi.endpoint.ends_with("/v1"));
    EXPECT_EQ(d.xiaomi.format, "pcm16");
    EXPECT_EQ(d.openai.model, "openai/gpt-4o-mini-transcribe");
    EXPECT_TRUE(d.providers.empty());
    // The default equals the record read from an empty object or array, block by block.
    EXPECT_EQ(*read("{}"), d);
    // A record may also be an array of its fields in order, so an empty array leaves every field
    // at its default, just like an empty object.
    EXPECT_EQ(*read("[]"), d);
    EXPECT_EQ(*read(R"({"edge":{},"xiaomi":[],"volcano":{}})"), d);
}

TEST(CloudVoiceConfig, ReadingTable) {
    // An unknown key is ignored, but a present null is not treated as absent. The sample rate is
    // an unsigned 32-bit whole number: 4294967296 is one past its largest value, and text,
    // fractions and negatives are refused rather than converted. The providers value is a map and
    // must be an object, while a single provider is a record and may be an array. The xiaomi
    // record has eight fields, so eight array elements read and nine do not. At the top level,
    // null and a plain number are refused.
    const struct {
        const char* text;
        bool reads;
    } rows[] = {
        {R"({"apiBase":"x","unknown":{"deep":[1,2]}})", true},
        {R"({"volcano":{"language":null}})", false},
        {R"({"volcano":{"language":""}})", true},
        {R"({"edge":{"sampleRate":"24000"}})", false},
        {R"({"edge":{"sampleRate":24000.5}})", false},
        {R"({"edge":{"sampleRate":4294967296}})", false},
        {R"({"edge":{"sampleRate":-1}})", false},
        {R"({"edge":{"sampleRate":16000}})", true},
        {R"({"providers":[]})", false},
        {R"({"providers":{"x":{"credentials":{"k":1}}}})", false},
        {R"({"providers":{"x":[]}})", true},
        {R"({"providers":{"x":{"customModels":{}}}})", false},
        {R"({"xiaomi":[true]})", true},
        {R"({"xiaomi":[true,"","","","",1,"","",""]})", false},
        {R"({"xiaomi":[true,"","","","",1,"",""]})", true},
        {"null", false},
        {"3", false},
    };
    for (const auto& row : rows) EXPECT_EQ(read(row.text).has_value(), row.reads) << row.text;

    // The trailing space in "ak " has to survive, since the reader does not trim keys. The members
    // left out of the block keep their defaults.
    auto partial = read(R"({"volcano":{"enabled":true,"accessKey":"ak "}})");
    ASSERT_TRUE(partial);
    EXPECT_TRUE(partial->volcano.enabled);
    EXPECT_EQ(partial->volcano.access_key, "ak ");
    EXPECT_EQ(partial->volcano.asr_resource_id, "volcengine/seed-asr");
    // The array sets only the first field, and the sample rate further along falls back to 24000.
    EXPECT_EQ(read(R"({"xiaomi":[true]})")->xiaomi.sample_rate, 24000u);
    // Edge is on by default, so only an explicit false turns it off, and doing so must not disturb
    // the rest of its block.
    auto edge_off = read(R"({"edge":{"enabled":false}})");
    EXPECT_FALSE(edge_off->edge.enabled);
    EXPECT_EQ(edge_off->edge.sample_rate, 24000u);
}

TEST(CloudVoiceConfig, WritesEveryField) {
    CloudVoiceConfig config;
    // The last member is an empty voice list. It must be written as an empty array, not left out
    // or written as null.
    config.providers["p"].custom_models.push_back({"m", "M", "asr.stream", {}});
    const json written = write_cloud_voice_config(config);
    EXPECT_EQ(written["providers"]["p"]["customModels"][0]["voices"], json::array());
    EXPECT_EQ(written["volcano"].size(), 10u);
    EXPECT_EQ(written["xiaomi"]["sampleRate"], 24000);
    // Reading back what was written must give an equal record, so a field the writer skips or
    // misnames shows up here if its value differs from the default.
    EXPECT_EQ(*read_cloud_voice_config(written), config);
}

TEST(CloudVoiceConfig, DefaultsOfTheVolcanoAndXiaomiBlocksByMemberName) {
    struct Row {
        const char* block;
        const char* member;
        // Held as JSON so that a boolean, a string and a number are each compared in their own
        // type: 24000 does not equal "24000".
        json value;
    };
    const Row rows[] = {
        {"volcano", "enabled", false},
        {"volcano", "accessKey", ""},
        {"volcano", "asrAppKey", ""},
        {"volcano", "ttsAppKey", ""},
        {"volcano", "asrResourceId", "volcengine/seed-asr"},
        {"volcano", "ttsResourceId", "volcengine/seed-tts"},
        {"volcano", "language", "zh-CN"},
        {"volcano", "ttsVoice", "zh_female_shuangkuaisisi_moon_bigtts"},
        {"xiaomi", "enabled", false},
        {"xiaomi", "apiKey", ""},
        {"xiaomi", "endpoint", "https://api.xiaomimimo.com/v1"},
        {"xiaomi", "model", "xiaomi/mimo-v2.5-tts"},
        {"xiaomi", "voice", "mimo_default"},
        {"xiaomi", "sampleRate", 24000},
        {"xiaomi", "format", "pcm16"},
        {"xiaomi", "instruction", ""},
    };
    // The default configuration, and a stored one without the block, hold the same values.
    const json written = write_cloud_voice_config(default_cloud_voice_config());
    // This configuration comes from the reader with both blocks absent, so it tests the reader's
    // defaults separately from default_cloud_voice_config().
    const json without_blocks = write_cloud_voice_config(*read(R"({"edge":{}})"));
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.block) + "." + row.member);
        // at() throws for a missing name, so a renamed member stops the test instead of comparing
        // as null.
        EXPECT_EQ(written.at(row.block).at(row.member), row.value);
        EXPECT_EQ(without_blocks.at(row.block).at(row.member), row.value);
    }
    // The sizes catch a member added without a row: volcano has eight rows plus the two endpoints
    // checked below, which makes ten, and xiaomi has eight rows.
    EXPECT_EQ(written.at("volcano").size(), 10u);
    EXPECT_EQ(written.at("xiaomi").size(), 8u);
    // The two Volcengine endpoints: "wss" addresses of one host, with their fixed paths.
    const std::string asr = written["volcano"]["asrEndpoint"];
    const std::string tts = written["volcano"]["ttsEndpoint"];
    const std::string asr_path = "/api/v3/sauc/bigmodel";
    const std::string tts_path = "/api/v3/tts/bidirection";
    // These stop the test on a mismatch because the subtraction below needs each address to be at
    // least as long as its path; otherwise the unsigned length would wrap around.
    ASSERT_TRUE(asr.starts_with("wss://") && asr.ends_with(asr_path)) << asr;
    ASSERT_TRUE(tts.ends_with(tts_path)) << tts;
    // What remains after cutting off the paths is the scheme and host. Equality therefore also
    // shows that the second address uses "wss", which was checked only for the first.
    EXPECT_EQ(asr.substr(0, asr.size() - asr_path.size()), tts.substr(0, tts.size() - tts_path.size()));
}

// Names must match exactly, including case: the "access_key" and "ApiKey" rows are read without
// error and change nothing.
TEST(CloudVoiceConfig, ProviderBlockMembersByTheirCamelCaseNames) {
    struct Row {
        const char* block;
        const char* member;
        const char* value;  // JSON text
        // Applies to the defaults the one change the row's member should cause. An empty body
        // means the member is ignored.
        std::function<void(CloudVoiceConfig&)> expect;
    };
    // Indexing creates the entry "p" when it is absent. The "custom_models" row calls this and
    // nothing else, because an ignored member still leaves an entry for "p", with default fields.
    auto provider = [](CloudVoiceConfig& c) -> GenericCloudVoiceProviderConfig& { return c.providers["p"]; };
    const Row rows[] = {
        {"volcano", "enabled", "true", [](CloudVoiceConfig& c) { c.volcano.enabled = true; }},
        {"volcano", "accessKey", R"("a")", [](CloudVoiceConfig& c) { c.volcano.access_key = "a"; }},
        {"volcano", "asrAppKey", R"("b")", [](CloudVoiceConfig& c) { c.volcano.asr_app_key = "b"; }},
        {"volcano", "ttsAppKey", R"("c")", [](CloudVoiceConfig& c) { c.volcano.tts_app_key = "c"; }},
        {"volcano", "asrEndpoint", R"("wss://e/a")", [](CloudVoiceConfig& c) { c.volcano.asr_endpoint = "wss://e/a"; }},
        {"volcano", "ttsEndpoint", R"("wss://e/t")", [](CloudVoiceConfig& c) { c.volcano.tts_endpoint = "wss://e/t"; }},
        {"volcano", "asrResourceId", R"("r1")", [](CloudVoiceConfig& c) { c.volcano.asr_resource_id = "r1"; }},
        {"volcano", "ttsResourceId", R"("r2")", [](CloudVoiceConfig& c) { c.volcano.tts_resource_id = "r2"; }},
        {"volcano", "language", R"("en-US")", [](CloudVoiceConfig& c) { c.volcano.language = "en-US"; }},
        {"volcano", "ttsVoice", R"("v")", [](CloudVoiceConfig& c) { c.volcano.tts_voice = "v"; }},
        {"volcano", "access_key", R"("a")", [](CloudVoiceConfig&) {}},
        {"xiaomi", "enabled", "true", [](CloudVoiceConfig& c) { c.xiaomi.enabled = true; }},
        {"xiaomi", "apiKey", R"("k")", [](CloudVoiceConfig& c) { c.xiaomi.api_key = "k"; }},
        {"xiaomi", "endpoint", R"("https://x")", [](CloudVoiceConfig& c) { c.xiaomi.endpoint = "https://x"; }},
        {"xiaomi", "model", R"("m")", [](CloudVoiceConfig& c) { c.xiaomi.model = "m"; }},
        {"xiaomi", "voice", R"("v")", [](CloudVoiceConfig& c) { c.xiaomi.voice = "v"; }},
        {"xiaomi", "sampleRate", "16000", [](CloudVoiceConfig& c) { c.xiaomi.sample_rate = 16000; }},
        {"xiaomi", "format", R"("wav")", [](CloudVoiceConfig& c) { c.xiaomi.format = "wav"; }},
        {"xiaomi", "instruction", R"("i")", [](CloudVoiceConfig& c) { c.xiaomi.instruction = "i"; }},
        {"xiaomi", "ApiKey", R"("k")", [](CloudVoiceConfig&) {}},
        {"xiaomi", "unknown", R"({"deep":[1]})", [](CloudVoiceConfig&) {}},
        {"providers.p", "enabled", "true", [&](CloudVoiceConfig& c) { provider(c).enabled = true; }},
        {"providers.p", "endpoint", R"("wss://p")", [&](CloudVoiceConfig& c) { provider(c).endpoint = "wss://p"; }},
        {"providers.p", "proxy", R"("http://q")", [&](CloudVoiceConfig& c) { provider(c).proxy = "http://q"; }},
        {"providers.p", "credentials", R"({"k":"v"})",
         [&](CloudVoiceConfig& c) {
             provider(c).credentials = {{"k", "v"}};
         }},
        {"providers.p", "models", R"({"asr.stream":"m"})",
         [&](CloudVoiceConfig& c) {
             provider(c).models = {{"asr.stream", "m"}};
         }},
        {"providers.p", "voices", R"({"tts":"v"})",
         [&](CloudVoiceConfig& c) {
             provider(c).voices = {{"tts", "v"}};
         }},
        {"providers.p", "customModels", R"([{"id":"m"}])",
         [&](CloudVoiceConfig& c) {
             // Only the id was given, so the name and capability are empty strings and the voice
             // list is empty.
             provider(c).custom_models = {{"m", "", "", {}}};
         }},
        {"providers.p", "custom_models", R"([{"id":"m"}])", [&](CloudVoiceConfig& c) { provider(c); }},
    };
    for (const Row& row : rows) {
        const std::string block = row.block;
        const std::string member = "{\"" + std::string(row.member) + "\":" + row.value + "}";
        // Wraps the member in its block. The volcano language row becomes
        // {"volcano":{"language":"en-US"}}, and a provider row gets one level more, as in
        // {"providers":{"p":{"enabled":true}}}.
        const std::string text =
            block == "providers.p" ? R"({"providers":{"p":)" + member + "}}" : "{\"" + block + "\":" + member + "}";
        CloudVoiceConfig expected = default_cloud_voice_config();
        row.expect(expected);
        auto got = read(text);
        ASSERT_TRUE(got) << text << ": " << got.error().message();
        // Comparing whole records also catches a member that lands in the wrong field or disturbs
        // another block.
        EXPECT_EQ(*got, expected) << text;
    }
}

TEST(CloudVoiceConfig, RefreshOfTheMakersEntry) {
    ::setenv("ORVANE_VOICE_HTTP_BASE_URL", "https://voice.test/", 1);
    // The base address in the environment ends with a slash, and the endpoint expected below has a
    // single slash before "v1", so the two must be joined without doubling it.
    CloudVoiceConfig config;
    auto& entry = config.providers["orvane-cloud"];
    // The entry mixes values the refresh replaces or drops with values it must leave alone, so
    // both effects can be seen in one pass.
    entry.credentials = {{"api_key", "k"}, {"access_token", "t"}, {"region", "cn"}};
    entry.models = {{"asr.stream", "x"}, {"tts.stream", "y"}};
    entry.voices = {{"tts.stream", "v"}, {"other", "w"}};
    entry.proxy = "socks5://p";
    entry.custom_models.push_back({"c", "", "", {}});
    config.providers["other"].endpoint = "https://other";
    // A full copy taken before the refresh gives the later checks something to compare the
    // untouched parts with.
    CloudVoiceConfig before = config;
    refresh_orvane_cloud_entry(config);
    const auto& got = config.providers["orvane-cloud"];
    // The key and the token are dropped, but the region, which is no login, stays.
    EXPECT_EQ(got.credentials, (std::map<std::string, std::string>{{"region", "cn"}}));
    // The speech recognition model is overwritten whatever it was, and the "tts.stream" choice is
    // removed from both models and voices. The unrelated "other" voice stays.
    EXPECT_EQ(got.models, (std::map<std::string, std::string>{{"asr.stream", "orvane-cloud/seed-asr"}}));
    EXPECT_EQ(got.voices, (std::map<std::string, std::string>{{"other", "w"}}));
    EXPECT_EQ(got.endpoint, "https://voice.test/v1");
    EXPECT_TRUE(got.enabled);
    EXPECT_EQ(got.proxy, "socks5://p");
    EXPECT_EQ(got.custom_models, before.providers["orvane-cloud"].custom_models);
    // The refresh is limited to one entry; every other provider must come through unchanged.
    EXPECT_EQ(config.providers["other"], before.providers["other"]);
    ::unsetenv("ORVANE_VOICE_HTTP_BASE_URL");
}

// Gives each test its own directory, settings store, secret store and state, so no key or file
// carries over from one test to the next.
class CloudVoiceStartupTest : public ::testing::Test {
protected:
    // Has to name the same file the settings store uses under the fake directories, since the
    // tests write and read it directly, past the store.
    std::filesystem::path settings_file() const { return dir.path() / "config" / "settings.json"; }
    void write_file(const std::string& text) {
        std::filesystem::create_directories(settings_file().parent_path());
        std::ofstream(settings_file()) << text;
    }
    // A missing file reads as an empty string, so a search for absent text would pass on it. Tests
    // that rely on such a search also check the stored keys.
    std::string file_text() const {
        std::ifstream in(settings_file());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Declared before settings, whose initializer uses the path. Members are destroyed in reverse
    // order, so the directory also outlives the store.
    platform::fakes::TempDir dir;
    settings_store::SettingsStore settings{std::make_shared<platform::fakes::FakeAppDirectories>(dir.path())};
    platform::fakes::MemorySecretStore secrets;
    CloudVoiceConfigState state;
};

TEST_F(CloudVoiceStartupTest, ClearTextKeysMoveToTheSecretStore) {
    write_file(R"({"cloud_voice_config":{"volcano":{"enabled":true,"accessKey":"AK-clear"},)"
               R"("providers":{"aliyun":{"enabled":true,"credentials":{"api_key":"ali-key"}}}}})");
    load_cloud_voice_config_at_startup(settings, secrets, state);
    const CloudVoiceConfig now = state.get();
    // The running configuration keeps the usable key; only the file loses it.
    EXPECT_EQ(now.volcano.access_key, "AK-clear");
    EXPECT_EQ(now.providers.at("aliyun").credentials.at("api_key"), "ali-key");
    EXPECT_EQ(now.providers.at("orvane-cloud").models.at("asr.stream"), "orvane-cloud/seed-asr");
    // A secret's name is "cloud-voice:" followed by the path of its field in the configuration, so
    // each provider's credentials have names of their own.
    EXPECT_EQ(secrets.secrets().at("cloud-voice:volcano.accessKey"), "AK-clear");
    EXPECT_EQ(secrets.secrets().at("cloud-voice:providers.aliyun.credentials.api_key"), "ali-key");
    const std::string text = file_text();
    // The whole text is searched, so a copy of the key left anywhere in the file would be found.
    EXPECT_EQ(text.find("AK-clear"), std::string::npos);
    EXPECT_EQ(text.find("ali-key"), std::string::npos);

    // The next start takes the keys from the store.
    CloudVoiceConfigState again;
    // The new state starts without keys and the file no longer has them, so the values can only
    // have come from the secret store.
    load_cloud_voice_config_at_startup(settings, secrets, again);
    EXPECT_EQ(again.get().volcano.access_key, "AK-clear");
    EXPECT_EQ(again.get().providers.at("aliyun").credentials.at("api_key"), "ali-key");
}

TEST_F(CloudVoiceStartupTest, UnreadableStoredValueIsKept) {
    // The null language makes the whole record unreadable, although the key beside it is fine.
    const std::string stored = R"({"cloud_voice_config":{"volcano":{"language":null,"accessKey":"keep-me"}}})";
    write_file(stored);
    load_cloud_voice_config_at_startup(settings, secrets, state);
    // The file must stay as it was, byte for byte: writing the defaults over it would destroy the
    // only copy of "keep-me". The state runs on the defaults plus the refreshed entry instead.
    EXPECT_EQ(file_text(), stored);
    EXPECT_TRUE(state.get().edge.enabled);
    EXPECT_TRUE(state.get().providers.contains("orvane-cloud"));
}

TEST_F(CloudVoiceStartupTest, WithoutTheSecretStoreTheFileStays) {
    write_file(R"({"cloud_voice_config":{}})");
    // With the store unavailable, keys could not be moved, so the file is not rewritten even
    // though the refreshed state now holds an entry the file lacks.
    secrets.set_available(false);
    load_cloud_voice_config_at_startup(settings, secrets, state);
    EXPECT_EQ(file_text(), R"({"cloud_voice_config":{}})");
    EXPECT_TRUE(state.get().providers.contains("orvane-cloud"));
}

// A keyring that does not answer (an unlock prompt nobody answers): the start goes on after one bound
// of the store with no keys, says so once, and leaves the file as it was.
TEST_F(CloudVoiceStartupTest, ASilentKeyringGivesAStartWithoutKeysThatSaysSoOnce) {
    // Both credentials are empty in the file, as they are once their values have moved to the
    // secret store, so this load has to ask the store for them.
    const std::string stored = R"({"cloud_voice_config":{"xai":{"enabled":true,"apiKey":""},)"
                               R"("providers":{"aliyun":{"enabled":true,"credentials":{"api_key":""}}}}})";
    write_file(stored);
    auto stalled = std::make_shared<platform::fakes::StalledSecretStore>();
    // The wrapper gives up on a call after 20 milliseconds, which turns an endless wait into an
    // error the loader can handle.
    auto bounded = platform::make_bounded_secret_store(stalled, std::chrono::milliseconds(20));
    testing_support::LogCapture log;
    // The load still counts as a success: missing keys are logged and do not stop the start.
    ASSERT_TRUE(load_cloud_voice_config_at_startup(settings, *bounded, state));
    EXPECT_EQ(log.starting_with("[OrvaneAccount] Cloud voice keys could not be read: ").size(), 1u);
    // Two keys are wanted but only one call is made. After the first timeout the loader stops
    // asking, so the wait does not grow with the number of stored keys.
    EXPECT_EQ(stalled->calls(), 1);
    const CloudVoiceConfig now = state.get();
    EXPECT_TRUE(now.xai.enabled);
    EXPECT_EQ(now.xai.api_key, "");
    EXPECT_TRUE(now.providers.at("aliyun").credentials.at("api_key").empty());
    EXPECT_TRUE(now.providers.contains("orvane-cloud"));
    // Writing here would be risky, because the state has empty keys merely for lack of an answer
    // from the keyring.
    EXPECT_EQ(file_text(), stored);
    // The blocked call is released only after the checks, so the keyring stays silent throughout
    // them.
    stalled->let_go();
}

TEST_F(CloudVoiceStartupTest, NoStoredValueWritesTheRefreshedDefaults) {
    // No settings file exists yet, so the load itself has to create one.
    load_cloud_voice_config_at_startup(settings, secrets, state);
    auto written = json::parse(file_text())["cloud_voice_config"];
    // No key is set, so nothing is held back from the file, and reading it gives exactly the
    // running state.
    EXPECT_EQ(*read_cloud_voice_config(written), state.get());
    EXPECT_TRUE(written["providers"]["orvane-cloud"]["enabled"].get<bool>());
}

TEST_F(CloudVoiceStartupTest, RemovedCredentialsLeaveTheSecretStore) {
    CloudVoiceConfig config = default_cloud_voice_config();
    config.xai.api_key = "xai-key";
    config.providers["aliyun"].credentials = {{"api_key", "ali-key"}, {"secret", "ali-secret"}};
    config.providers["tencent"].credentials = {{"api_key", "tc-key"}, {"region", "ap-1"}};
    ASSERT_TRUE(save_cloud_voice_config(settings, secrets, config));
    // One key for xai, two credentials for aliyun and two for tencent make five. Every credential
    // of a provider is stored as a secret, even the region.
    EXPECT_EQ(secrets.secrets().size(), 5u);

    // One entry removed, one credential of another removed, the rest kept.
    config.providers.erase("aliyun");
    config.providers["tencent"].credentials.erase("region");
    // The save must also delete what the configuration no longer names. Three of the five secrets
    // go: both of aliyun's and tencent's region.
    ASSERT_TRUE(save_cloud_voice_config(settings, secrets, config));
    const std::map<std::string, std::string> expected = {
        {"cloud-voice:xai.apiKey", "xai-key"},
        {"cloud-voice:providers.tencent.credentials.api_key", "tc-key"},
    };
    // Comparing the whole map shows that nothing was left behind as well as that the other keys
    // were kept.
    EXPECT_EQ(secrets.secrets(), expected);
    EXPECT_EQ(file_text().find("aliyun"), std::string::npos);

    // The start-up refresh drops the maker's entry's own token; its stored copy goes with it.
    config.providers["orvane-cloud"].credentials["access_token"] = "stale-token";
    ASSERT_TRUE(save_cloud_voice_config(settings, secrets, config));
    // Confirms the token was really stored; without this, its absence after the load would prove
    // nothing.
    EXPECT_TRUE(secrets.secrets().contains("cloud-voice:providers.orvane-cloud.credentials.access_token"));
    ASSERT_TRUE(load_cloud_voice_config_at_startup(settings, secrets, state));
    // The refresh removed the token from the configuration during the load, and the loader must
    // remove its secret as well, not only the field.
    EXPECT_EQ(secrets.secrets(), expected);
    EXPECT_EQ(state.get().providers.at("tencent").credentials.at("api_key"), "tc-key");
}

TEST_F(CloudVoiceStartupTest, AFailedWriteKeepsTheRemovedCredentials) {
    CloudVoiceConfig config = default_cloud_voice_config();
    config.providers["aliyun"].credentials = {{"api_key", "ali-key"}};
    // This first save runs before the lock is taken, so that both the file and the secret store
    // start out with the aliyun entry.
    ASSERT_TRUE(save_cloud_voice_config(settings, secrets, config));
    // Behind a stuck writer the file cannot change, and the value it keeps still names the key.
    settings_store::SettingsStore impatient(std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()),
                                            std::chrono::milliseconds(20));
    // Takes the lock file beside the settings file, as another writer would. A wait of zero is
    // enough because nobody else holds it.
    auto held = platform::ExclusiveFileLock::acquire(settings_file().string() + ".lock", std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    config.providers.erase("aliyun");
    // The impatient store waits only 20 milliseconds for the lock, so the save fails while the
    // lock is held.
    EXPECT_FALSE(save_cloud_voice_config(impatient, secrets, config));
    // Secrets may be deleted only after the file has been written. In the other order, a failed
    // write would leave the file naming a provider whose key is gone.
    EXPECT_EQ(secrets.secrets().at("cloud-voice:providers.aliyun.credentials.api_key"), "ali-key");
    EXPECT_NE(file_text().find("aliyun"), std::string::npos);
}

// Against a real gnome-keyring (run by its ctest wrapper): a removed entry's key leaves the keyring.
TEST_F(CloudVoiceStartupTest, AccountSecretServiceKeyringDropsRemovedProviderKeys) {
    const char* bus = std::getenv("ORVANE_TEST_SECRET_BUS");
    // The test runs only when the variable is exactly "keyring". The null check has to come first,
    // since a string_view cannot be built from a null pointer.
    if (bus == nullptr || std::string_view(bus) != "keyring") GTEST_SKIP();
    auto keyring = platform::make_secret_store();
    const std::string key = "cloud-voice:providers.aliyun.credentials.api_key";
    CloudVoiceConfig config = default_cloud_voice_config();
    config.providers["aliyun"].credentials = {{"api_key", "ali-keyring-key"}};
    ASSERT_TRUE(save_cloud_voice_config(settings, *keyring, config));
    // The outer value() is the outcome of the call and the inner optional says whether the key
    // exists, so a broken keyring is not mistaken for a missing key.
    EXPECT_EQ(keyring->read_secret(key).value(), std::optional<std::string>("ali-keyring-key"));
    config.providers.erase("aliyun");
    ASSERT_TRUE(save_cloud_voice_config(settings, *keyring, config));
    EXPECT_EQ(keyring->read_secret(key).value(), std::nullopt);
}

}  // namespace
}  // namespace orvane::cloud_voice

namespace orvane::cloud_voice {
namespace {

// The Edge and xAI blocks and a generic provider's own models and voices, read from the text a
// page or the settings file sends: defaults apply to absent keys only, and any block that fails
// fails the whole configuration.
TEST(CloudVoiceConfig, EdgeXaiAndCustomModelBlocksFromText) {
    struct Row {
        const char* text;
        // A null function marks a row that must be refused. A row with an empty body is different:
        // it must be read and equal the defaults.
        std::function<void(CloudVoiceConfig&)> expected;  // applied to the defaults; none: refused
        const char* error = "";                           // a part of the refusal's text
    };
    // An empty object in customModels is still a model, with every field at its default; it is not
    // skipped.
    const CustomProviderModelConfig empty_model{};
    const Row rows[] = {
        {R"({"edge":{}})", [](CloudVoiceConfig&) {}},
        {R"({"edge":{"enabled":false,"ttsVoice":"en-US-AriaNeural","sampleRate":16000}})",
         [](CloudVoiceConfig& c) {
             // In order: enabled, voice and sample rate.
             c.edge = {false, "en-US-AriaNeural", 16000};
         }},
        {R"({"edge":{"enabled":null}})", nullptr, "invalid type: null"},
        {R"({"edge":{"sampleRate":44100.5}})", nullptr, "invalid type"},
        {R"({"edge":{"sampleRate":-1}})", nullptr, "invalid value"},
        {R"({"edge":{"sampleRate":16000,"sampleRate":8000}})", nullptr, "duplicate field `sampleRate`"},
        {R"({"xai":{}})", [](CloudVoiceConfig&) {}},
        {R"({"xai":{"enabled":true,"apiKey":"xk","apiBase":"https://api.x.ai/v1"}})",
         [](CloudVoiceConfig& c) {
             c.xai = {true, "xk", "https://api.x.ai/v1"};
         }},
        {R"({"xai":{"apiKey":7}})", nullptr, "invalid type"},
        {R"({"edge":{"sampleRate":16000},"xai":{"enabled":"yes"}})", nullptr, "invalid type"},
        {R"({"providers":{"p":{"customModels":[{}]}}})",
         [&](CloudVoiceConfig& c) { c.providers["p"].custom_models = {empty_model}; }},
        {R"({"providers":{"p":{"customModels":[{"id":"m","displayName":"M","capability":"tts.any",)"
         R"("voices":[{"id":"v","displayName":"V"},{}]}]}}})",
         [](CloudVoiceConfig& c) {
             // The second voice came from an empty object, so it stays in the list with empty
             // fields.
             c.providers["p"].custom_models = {{"m", "M", "tts.any", {{"v", "V"}, {}}}};
         }},
        {R"({"providers":{"p":{"customModels":[{"capability":3}]}}})", nullptr, "invalid type"},
        {R"({"providers":{"p":{"customModels":[{"voices":[{"id":1}]}]}}})", nullptr, "invalid type"},
        {R"({"providers":{"p":{"customModels":[{"id":"a","id":"b"}]}}})", nullptr, "duplicate field `id`"},
    };
    for (const Row& row : rows) {
        // This reader works on the text itself and can therefore refuse a repeated key.
        // json::parse keeps only the last of them, so the duplicate rows would pass unnoticed
        // through the other reader.
        auto read = read_cloud_voice_config_text(row.text);
        if (!row.expected) {
            ASSERT_FALSE(read) << row.text;
            // The wording tells the kinds of refusal apart: 44100.5 is an invalid type, while -1
            // is a whole number out of range and so an invalid value.
            EXPECT_NE(read.error().message().find(row.error), std::string::npos)
                << row.text << ": " << read.error().message();
            // A refused row has no record, so the comparisons below must be skipped.
            continue;
        }
        ASSERT_TRUE(read) << row.text << ": " << read.error().message();
        CloudVoiceConfig expected = default_cloud_voice_config();
        row.expected(expected);
        EXPECT_EQ(*read, expected) << row.text;
        // Both readers agree, and the written form reads back to the same record.
        EXPECT_EQ(read_cloud_voice_config(nlohmann::json::parse(row.text)).value(), *read) << row.text;
        // Runs for each accepted row, so custom models and voices with empty fields are also shown
        // to survive writing and reading.
        EXPECT_EQ(read_cloud_voice_config(write_cloud_voice_config(*read)).value(), *read) << row.text;
    }
}

}  // namespace
}  // namespace orvane::cloud_voice
