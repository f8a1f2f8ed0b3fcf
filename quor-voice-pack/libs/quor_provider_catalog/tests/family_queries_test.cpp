/*
 * Exercises the lookups over provider families and the resolution that combines them into one
 * answer: model, voice, endpoint, credentials and settings for a provider and a capability.
 * Provider names are normalized before matching, while capabilities and model names must match in
 * case. Resolution needs a known provider with a model for the capability; an override that does
 * not fit falls back to the default choice. Tests on the shipped catalog come first, and
 * synthetic_catalog then supplies a family for the remaining selection rules.
 */
#include "quor_provider_catalog/family_queries.hpp"

#include <gtest/gtest.h>

#include "quor_provider_catalog/family_catalog.hpp"

namespace quor::catalog::famcat {
namespace {

// Reduces a list to its keys for comparison, keeping order and duplicates, so a test can see both.
std::vector<std::string> keys_of(const std::vector<ProviderCredentialRequirement>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.key);
    return out;
}
std::vector<std::string> keys_of(const std::vector<ProviderConfigField>& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f.key);
    return out;
}

TEST(FamilyQueriesTest, NormalizeTrimsFoldsAsciiAndMapsDashes) {
    struct Row {
        const char* given;
        const char* normalized;
    };
    for (const Row& row : std::vector<Row>{{" Voice-Server ", "voice_server"},
                                           {"MS-Edge", "ms_edge"},
                                           {"\t\u3000OpenAI\u00a0\n", "openai"},
                                           {"\u00c4-B", "\u00c4_b"},
                                           {"", ""}}) {
        SCOPED_TRACE(row.given);
        EXPECT_EQ(normalize_provider_id(row.given), row.normalized);
    }
}

TEST(FamilyQueriesTest, FindProviderFamilyByIdOrAlias) {
    struct Row {
        const char* given;
        std::optional<std::string> found;
    };
    // "MS-Edge" is normalized to "ms_edge", which is not the id msedge, so the match has to come
    // from an alias. Blank input finds nothing.
    for (const Row& row : std::vector<Row>{{" OpenAI ", "openai"},
                                           {"Grok", "xai"},
                                           {"MS-Edge", "msedge"},
                                           {"Eleven-Labs", "elevenlabs"},
                                           {"Quor-Voice-Server", "voice_server"},
                                           {"dashscope", "aliyun"},
                                           {"volcano", "volcengine"},
                                           {"", std::nullopt},
                                           {"   ", std::nullopt},
                                           {"nobody", std::nullopt}}) {
        SCOPED_TRACE(row.given);
        EXPECT_EQ(find_provider_family(row.given), row.found);
        auto entry = find_provider_entry(row.given);
        // Both lookups must agree: one returns the id, the other an entry, and the entry's id is
        // compared with the same expectation.
        EXPECT_EQ(entry ? std::optional<std::string>(entry->id) : std::nullopt, row.found);
    }
}

TEST(FamilyQueriesTest, CapabilitiesAreComparedExactlyFromTheCapabilityList) {
    // The provider name may be an alias in any case, but the capability is taken literally, so
    // upper case or a leading space makes it unknown.
    EXPECT_TRUE(provider_has_capability("Gemini", "llm.chat"));
    EXPECT_FALSE(provider_has_capability("google", "LLM.CHAT"));
    EXPECT_FALSE(provider_has_capability("google", " llm.chat"));
    EXPECT_TRUE(provider_has_capability("openai", "tts.synthesize"));  // listed, though nothing serves it
    EXPECT_FALSE(provider_has_capability("nobody", "llm.chat"));
}

TEST(FamilyQueriesTest, FindProviderModelAcrossFamilies) {
    struct Row {
        const char* given;
        std::optional<std::string> found;
    };
    // Model names are trimmed but not folded: " openai/gpt-5.4 " is found and "GPT-5.4" is not.
    // The search has no provider to go by, so a bare name such as "volcano" can lead to a model of
    // any family. The application catalog differs, as it ignores ASCII case in model names.
    for (const Row& row : std::vector<Row>{{"gpt-5.4", "openai/gpt-5.4"},
                                           {" openai/gpt-5.4 ", "openai/gpt-5.4"},
                                           {"grok/stt", "xai/stt"},
                                           {"volcano", "volcengine/seed-asr"},
                                           {"Qwen/Qwen3-ASR-0.6B", "local_kiln/qwen3-asr-0.6b"},
                                           {"GPT-5.4", std::nullopt},
                                           {"", std::nullopt}}) {
        SCOPED_TRACE(row.given);
        auto model = find_provider_model(row.given);
        EXPECT_EQ(model ? std::optional<std::string>(model->id) : std::nullopt, row.found);
    }
}

TEST(FamilyQueriesTest, DefaultModelEndpointAndRequirements) {
    EXPECT_EQ(default_provider_model("deepseek", "llm.chat_stream")->id, "deepseek/deepseek-v4-flash");
    EXPECT_EQ(default_provider_model("aliyun", "asr.stream")->id, "aliyun/qwen3-asr-flash-realtime");
    EXPECT_EQ(default_provider_model("kiln", "asr.stream")->id, "local_kiln/qwen3-asr-0.6b");
    // No openai model serves llm.chat, and the lookup does not move on to the similar
    // llm.chat_stream.
    EXPECT_FALSE(default_provider_model("openai", "llm.chat"));
    EXPECT_FALSE(default_provider_model("nobody", "llm.chat_stream"));

    // The application catalog's test expects another URL for this provider and capability. The two
    // catalogs hold separate data, so a change in one must not be assumed in the other.
    EXPECT_EQ(default_provider_endpoint("volcano", "asr.stream")->url,
              "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_async");
    // Having no endpoint does not make a capability unusable: google still resolves for tts.stream
    // in CompleteResolutions.
    EXPECT_FALSE(default_provider_endpoint("google", "tts.stream"));

    // Requirements are filtered by capability and keep their listed order. The three speech keys
    // and the chat api_key do not mix, so a user of one capability is not asked for the
    // credentials of another.
    EXPECT_EQ(keys_of(provider_credential_requirements("volcengine", "asr.stream")),
              (std::vector<std::string>{"access_key", "asr_app_key"}));
    EXPECT_EQ(keys_of(provider_credential_requirements("volcengine", "voice.realtime")),
              (std::vector<std::string>{"access_key", "asr_app_key", "tts_app_key"}));
    EXPECT_EQ(keys_of(provider_credential_requirements("volcengine", "llm.chat_stream")),
              (std::vector<std::string>{"api_key"}));
    // An empty list has two meanings: ollama needs no credentials, and "nobody" does not exist. A
    // caller that must tell them apart has to look up the provider first.
    EXPECT_TRUE(provider_credential_requirements("ollama", "llm.chat_stream").empty());
    EXPECT_TRUE(provider_credential_requirements("nobody", "llm.chat_stream").empty());
}

TEST(FamilyQueriesTest, ResolutionsThatYieldNone) {
    struct Row {
        const char* provider;
        const char* capability;
    };
    // Each row lacks a provider or a model. azure_openai and zhipu ship without models, and
    // volcengine lists credentials for voice.realtime but has no model for it.
    for (const Row& row : std::vector<Row>{{"openai", "llm.chat"},
                                           {"azure_openai", "llm.chat_stream"},
                                           {"zhipu", "llm.chat_stream"},
                                           {"volcengine", "voice.realtime"},
                                           {"nobody", "llm.chat_stream"},
                                           {"", "asr.stream"}}) {
        SCOPED_TRACE(std::string(row.provider) + " " + row.capability);
        EXPECT_FALSE(resolve_provider_capability(row.provider, row.capability));
        // A model override cannot rescue these: it chooses among models that already serve the
        // capability and adds none.
        EXPECT_FALSE(resolve_provider_capability(row.provider, row.capability, "gpt-5.5"));
    }
}

TEST(FamilyQueriesTest, CompleteResolutions) {
    auto openai = resolve_provider_capability("openai", "tts.stream");
    ASSERT_TRUE(openai);
    EXPECT_EQ(openai->provider_id, "openai");
    EXPECT_EQ(openai->capability, "tts.stream");
    EXPECT_EQ(openai->model.id, "openai/gpt-4o-mini-tts");
    ASSERT_TRUE(openai->voice);
    EXPECT_EQ(openai->voice->id, "alloy");
    EXPECT_EQ(openai->sample_rate, 24000u);
    EXPECT_EQ(keys_of(openai->credential_requirements), std::vector<std::string>{"api_key"});
    // api_key appears among the fields to show but not in runtime_config below, because its
    // runtime flag is off in the catalog.
    EXPECT_EQ(keys_of(openai->config_fields), std::vector<std::string>{"api_key"});
    EXPECT_EQ(openai->runtime_config, (std::map<std::string, nlohmann::json>{{"response_format", "pcm"}}));
    ASSERT_TRUE(openai->endpoint);
    EXPECT_EQ(openai->endpoint->url, "https://api.openai.com/v1");

    auto minimax = resolve_provider_capability("minimax", "tts.stream");
    ASSERT_TRUE(minimax);
    EXPECT_EQ(keys_of(minimax->config_fields), std::vector<std::string>{"api_key"});
    // Copied into a vector of pairs so that order is compared as well; std::map iterates by key,
    // which puts "format" before "mode".
    std::vector<std::pair<std::string, nlohmann::json>> runtime(minimax->runtime_config.begin(),
                                                                minimax->runtime_config.end());
    EXPECT_EQ(runtime, (std::vector<std::pair<std::string, nlohmann::json>>{{"format", "pcm"}, {"mode", "ws"}}));

    auto volcengine = resolve_provider_capability("volcengine", "asr.stream");
    ASSERT_TRUE(volcengine);
    EXPECT_EQ(keys_of(volcengine->credential_requirements), (std::vector<std::string>{"access_key", "asr_app_key"}));
    // The field's default, "zh-CN", turns up in runtime_config: resolution fills the settings from
    // defaults.
    EXPECT_EQ(keys_of(volcengine->config_fields), std::vector<std::string>{"language"});
    EXPECT_EQ(volcengine->runtime_config, (std::map<std::string, nlohmann::json>{{"language", "zh-CN"}}));
    EXPECT_EQ(volcengine->sample_rate, 16000u);
    EXPECT_FALSE(volcengine->voice);

    // Only a model is required: the capability needs no endpoint.
    auto google = resolve_provider_capability("google", "tts.stream");
    ASSERT_TRUE(google);
    EXPECT_EQ(google->model.id, "google/gemini-tts");
    EXPECT_FALSE(google->endpoint);
    EXPECT_FALSE(google->voice);

    auto grok = resolve_provider_capability("Grok", "asr.stream");
    ASSERT_TRUE(grok);
    // The answer carries the family's id and not the alias that was passed in.
    EXPECT_EQ(grok->provider_id, "xai");

    auto chat = resolve_provider_capability("deepseek", "llm.chat_stream");
    ASSERT_TRUE(chat);
    // A chat model has no sample rate, which is reported as an empty optional and not as 0.
    EXPECT_FALSE(chat->sample_rate);
    EXPECT_EQ(chat->endpoint->protocol, "openai_compatible");
}

TEST(FamilyQueriesTest, ModelOverrides) {
    struct Row {
        const char* name;
        std::optional<std::string_view> model;
        const char* chosen;
    };
    // An override that matches no openai model for this capability is ignored without an error, so
    // "GPT-5.4" gives openai/gpt-5.5. A caller who needs exactly the requested model must compare
    // the id that comes back. find_provider_catalog_model in the application catalog returns null
    // in that situation.
    for (const Row& row : std::vector<Row>{{"upstream id", "gpt-5.4", "openai/gpt-5.4"},
                                           {"trimmed", " gpt-5.4 ", "openai/gpt-5.4"},
                                           {"catalog id", "openai/gpt-5.4-mini", "openai/gpt-5.4-mini"},
                                           {"case-sensitive", "GPT-5.4", "openai/gpt-5.5"},
                                           {"another capability", "openai/whisper-1", "openai/gpt-5.5"},
                                           {"another provider", "deepseek/deepseek-v4-flash", "openai/gpt-5.5"},
                                           {"blank", "  ", "openai/gpt-5.5"},
                                           {"none", std::nullopt, "openai/gpt-5.5"}}) {
        SCOPED_TRACE(row.name);
        auto resolved = resolve_provider_capability("openai", "llm.chat_stream", row.model);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->model.id, row.chosen);
    }
    // A non-default model of the family is taken as asked.
    EXPECT_EQ(resolve_provider_capability("aliyun", "asr.stream", "paraformer-realtime-v2")->model.id,
              "aliyun/paraformer-realtime-v2");
}

TEST(FamilyQueriesTest, VoiceOverrides) {
    // An unknown voice never makes the resolution fail: "nova" and an empty string both end at the
    // default voice, alloy.
    for (std::optional<std::string_view> voice :
         {std::optional<std::string_view>("alloy"), std::optional<std::string_view>("ALLOY"),
          std::optional<std::string_view>(" alloy"), std::optional<std::string_view>("nova"),
          std::optional<std::string_view>(""), std::optional<std::string_view>()}) {
        SCOPED_TRACE(std::string(voice.value_or("<none>")));
        auto resolved = resolve_provider_capability("openai", "tts.stream", std::nullopt, voice);
        ASSERT_TRUE(resolved && resolved->voice);
        EXPECT_EQ(resolved->voice->id, "alloy");
    }
}

// A family written for the rules the shipped catalog does not exercise.
std::vector<ProviderFamily> synthetic_catalog() {
    ProviderFamily family;
    family.id = "lab";
    family.aliases = {"Lab-Alias"};
    family.capabilities = {"tts.stream"};
    // "orphan" is scoped to capabilities but lists none, so it applies to nothing. "tts_key" names
    // tts.stream and is selected for that one.
    family.credential_requirements = {{"orphan", "Orphan", {}, {}, true, "capability"},
                                      {"tts_key", "TTS key", {}, {"tts.stream"}, true, "capability"}};
    // For settings an empty capability list means every capability, the opposite of the
    // credentials above. The last two flags are ui and runtime: "quiet" is hidden but still used
    // at run time, "hidden_default" is the reverse. The key "shape" occurs twice on purpose.
    family.config_fields = {
        {"everywhere", "Everywhere", "string", {}, nlohmann::json(0), {}, true, true},
        {"quiet", "Quiet", "string", {"tts.stream"}, nlohmann::json(false), {}, false, true},
        {"shape", "Shape", "string", {"tts.stream"}, nlohmann::json{{"a", {1, 2}}}, {}, true, true},
        {"shape", "Shape again", "string", {"tts.stream"}, nlohmann::json::array({"later"}), {}, true, true},
        {"no_default", "No default", "string", {}, std::nullopt, {}, true, true},
        {"hidden_default", "Hidden", "string", {}, nlohmann::json("x"), {}, true, false},
    };
    ProviderModel speaker;
    speaker.id = "lab/speaker";
    speaker.provider_id = "lab";
    speaker.upstream_model_id = "speaker";
    speaker.capability = "tts.stream";
    // Neither voice is marked as default, so the choice has to fall back on position.
    speaker.voices = {{"first", "First", "en", "f", "", false}, {"second", "Second", "en", "m", "", false}};
    // Copied from speaker, voices included, so the list has to be cleared below; otherwise the
    // recogniser would resolve with a voice.
    ProviderModel recogniser = speaker;
    recogniser.id = "lab/ears";
    recogniser.capability = "asr.stream";
    recogniser.voices = {};
    family.models = {speaker, recogniser};
    // The tts.stream default stands second, which tells "take the default" apart from "take the
    // first". The single asr.stream endpoint is not marked at all.
    family.endpoints = {{"tts.stream", "wss://one", "websocket", std::nullopt, {}, false, std::nullopt},
                        {"tts.stream", "wss://two", "websocket", std::nullopt, {}, true, std::nullopt},
                        {"asr.stream", "wss://ears", "websocket", std::nullopt, {}, false, std::nullopt}};
    return {family};
}

TEST(FamilyQueriesTest, SelectionRulesOverAGivenCatalog) {
    const std::vector<ProviderFamily> families = synthetic_catalog();
    // The stored alias is "Lab-Alias", so this matches only if aliases are normalized in the same
    // way as the name that is looked up.
    auto tts = resolve_provider_capability(families, "lab_alias", "tts.stream");
    ASSERT_TRUE(tts);
    EXPECT_EQ(tts->provider_id, "lab");
    EXPECT_EQ(keys_of(tts->credential_requirements), std::vector<std::string>{"tts_key"});
    // "quiet" is missing because its ui flag is off. Both "shape" entries stay, since this list is
    // not reduced to distinct keys.
    EXPECT_EQ(keys_of(tts->config_fields),
              (std::vector<std::string>{"everywhere", "shape", "shape", "no_default", "hidden_default"}));
    // A default counts when it is present, not when it is truthy, so 0 and false are kept while
    // "no_default" adds no key. "hidden_default" has a value but its runtime flag is off. Of the
    // two "shape" entries the later one overwrites the first.
    EXPECT_EQ(tts->runtime_config,
              (std::map<std::string, nlohmann::json>{
                  {"everywhere", 0}, {"quiet", false}, {"shape", nlohmann::json::array({"later"})}}));
    ASSERT_TRUE(tts->voice);
    EXPECT_EQ(tts->voice->id, "first");          // no default voice: the first
    EXPECT_EQ(tts->endpoint->url, "wss://two");  // the default endpoint, though listed second

    // Not in the family's capability list, but a model serves it: it resolves.
    auto asr = resolve_provider_capability(families, "lab", "asr.stream", std::nullopt, "first");
    ASSERT_TRUE(asr);
    // The voice "first" was asked for, but this model has none, so the override is dropped instead
    // of being borrowed from the other model.
    EXPECT_FALSE(asr->voice);
    // The only endpoint for asr.stream is not marked as default and is used all the same.
    EXPECT_EQ(asr->endpoint->url, "wss://ears");
    // "tts_key" belongs to tts.stream and "orphan" to no capability, so nothing is left to ask
    // for.
    EXPECT_TRUE(asr->credential_requirements.empty());
    // "quiet" and both "shape" entries are limited to tts.stream, which leaves "everywhere" as the
    // one runtime setting with a default.
    EXPECT_EQ(asr->runtime_config, (std::map<std::string, nlohmann::json>{{"everywhere", 0}}));
    EXPECT_EQ(keys_of(asr->config_fields), (std::vector<std::string>{"everywhere", "no_default", "hidden_default"}));
}

}  // namespace
}  // namespace quor::catalog::famcat
