/*
 * Checks how the list of chat providers is drawn from a provider catalog and how its entries are
 * written and read back, then how the provider configuration and the voice policy are read. The
 * catalog tests go from the whole built-in catalog to a small one built by hand, where a single
 * rule decides each case. Entries are then written both as text, in declaration order, and as a
 * value tree, in sorted order. The configuration is read from text, whereas the voice policy is
 * read from a parsed tree, so its errors carry no position.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quor_provider_catalog/app_catalog.hpp"
#include "quor_provider_catalog/llm_provider_catalog.hpp"
#include "quor_provider_catalog/llm_provider_config.hpp"
#include "quor_provider_catalog/voice_policy.hpp"
#include "record_test_support.hpp"

namespace quor::catalog {
namespace {

// The caller supplies the cloud provider's address, and the tests expect it back unchanged in that
// provider's entry.
constexpr const char* kCloudBase = "https://cloud.example.test/v1";

TEST(LlmProviderCatalogTest, ChatProvidersOfTheApplicationCatalogInCatalogOrder) {
    const std::vector<LlmProviderCatalogEntry> providers = llm_provider_catalog(kCloudBase);
    std::vector<std::string> ids;
    for (const auto& p : providers) ids.push_back(p.id);
    // The checks by index further down depend on this order: 0 is the cloud, 1 is openai and 5 is
    // ollama. A chat provider added to or moved in the catalog changes this list and possibly
    // those indexes.
    EXPECT_EQ(ids, (std::vector<std::string>{"orvane-cloud", "openai", "deepseek", "volcengine", "google", "ollama"}));

    // Each entry is the catalog entry's chat side, checked against the catalog itself.
    for (const LlmProviderCatalogEntry& provider : providers) {
        SCOPED_TRACE(provider.id);
        const appcat::ProviderCatalogEntry* entry = appcat::find_catalog_provider(provider.id);
        // The lookup returns a pointer that is read from here on, so a failed lookup has to end
        // the test.
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->visible_in_llm);
        EXPECT_EQ(provider.display_name, entry->display_name);
        EXPECT_EQ(provider.aliases, entry->aliases);
        EXPECT_EQ(provider.capabilities, entry->capabilities);
        // The expected models are worked out again from the catalog instead of being written down,
        // so a new chat model needs no change here. Only the exact capability "llm.chat_stream"
        // counts, and a key is needed as soon as one chat model needs it; other models have no
        // say.
        std::vector<LlmModelCatalogEntry> chat_models;
        bool needs_key = false;
        for (const appcat::ProviderModel& m : entry->models) {
            if (m.capability != "llm.chat_stream") continue;
            chat_models.push_back({m.id, m.upstream_model_id, m.display_name, m.features, m.is_default});
            needs_key = needs_key || m.requires_api_key;
        }
        EXPECT_EQ(provider.models, chat_models);
        EXPECT_EQ(provider.requires_api_key, needs_key);
    }
    // The cloud's address comes from the argument, the other two from the catalog.
    EXPECT_EQ(providers[0].default_base_url, kCloudBase);
    EXPECT_FALSE(providers[0].requires_api_key);
    EXPECT_EQ(providers[0].models.size(), 2u);  // the cloud's recognition model is not a chat model
    EXPECT_EQ(providers[1].default_base_url, "https://api.openai.com/v1");
    EXPECT_EQ(providers[5].default_base_url, "http://localhost:11434/api/chat");
}

// The per-provider step over a catalog of its own: which providers are listed, whether a key is
// needed and where the base address comes from.
TEST(LlmProviderCatalogTest, OneProviderEntry) {
    // Sets just the members that decide the outcome: the capability selects the model and the flag
    // feeds requires_api_key.
    auto model = [](std::string id, std::string capability, bool key) {
        appcat::ProviderModel m;
        m.id = std::move(id);
        m.capability = std::move(capability);
        m.requires_api_key = key;
        return m;
    };
    auto endpoint = [](std::string capability, std::string url, bool is_default) {
        return appcat::ProviderEndpoint{std::move(capability), std::move(url), "https", {}, is_default};
    };
    appcat::ProviderCatalog catalog;
    // Appends one provider. All of them get the same capabilities, "llm.chat" included, which
    // shows that the listing depends on the models and not on this list: "no-chat" has the
    // capability and is still left out.
    auto add = [&](std::string id, std::vector<appcat::ProviderModel> models,
                   std::vector<appcat::ProviderEndpoint> endpoints, std::string default_base_url) {
        appcat::ProviderCatalogEntry entry;
        entry.id = std::move(id);
        // id has already been moved from, so the name and the alias are built from entry.id.
        entry.display_name = entry.id + " name";
        entry.aliases = {entry.id + "-alias"};
        entry.capabilities = {"llm.chat", "asr.stream"};
        entry.models = std::move(models);
        entry.endpoints = std::move(endpoints);
        entry.default_base_url = std::move(default_base_url);
        catalog.providers.push_back(std::move(entry));
    };
    // "llm.chat" is close to "llm.chat_stream" but does not match it, so this provider has no chat
    // model and gives no entry.
    add("no-chat", {model("asr", "asr.stream", true), model("chat", "llm.chat", true)}, {}, "https://x.test");
    // The recognition model needs a key, yet the provider does not, since only chat models count.
    // Of the three endpoints the first has another capability and the second is not the default,
    // so the third gives the address, ahead of the fallback.
    add("keyless", {model("a", "llm.chat_stream", false), model("asr", "asr.stream", true)},
        {endpoint("asr.stream", "https://asr.test", true), endpoint("llm.chat_stream", "https://first.test", false),
         endpoint("llm.chat_stream", "https://default.test", true)},
        "https://fallback.test");
    // One chat model of two needs a key, which is enough for the provider. Without an endpoint the
    // address comes from default_base_url.
    add("keyed", {model("a", "llm.chat_stream", false), model("b", "llm.chat_stream", true)}, {},
        "https://fallback.test");
    // With neither an endpoint nor a fallback the provider is still listed, and its address is
    // empty.
    add("bare", {model("a", "llm.chat_stream", false)}, {}, "");
    // The address passed by the caller wins over both the default endpoint and the fallback of
    // this provider.
    add("orvane-cloud", {model("c", "llm.chat_stream", false)},
        {endpoint("llm.chat_stream", "https://ignored.test", true)}, "https://ignored-too.test");
    struct Case {
        std::string_view id;
        bool listed;
        bool requires_key;
        std::string_view base;
        std::size_t models;
    };
    // Row i describes the provider added by call i above, as the loop uses one index for both. A
    // new provider needs its row at the same position.
    const Case cases[] = {
        {"no-chat", false, false, "", 0},
        {"keyless", true, false, "https://default.test", 1},
        {"keyed", true, true, "https://fallback.test", 2},
        {"bare", true, false, "", 1},
        {"orvane-cloud", true, false, kCloudBase, 1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        auto entry = llm_provider_catalog_entry(catalog, catalog.providers[i], kCloudBase);
        // ASSERT rather than EXPECT, because the checks below read the entry and rely on it being
        // there when the row says so.
        ASSERT_EQ(entry.has_value(), c.listed);
        // A provider that is rightly not listed has nothing further to compare.
        if (!entry) continue;
        EXPECT_EQ(entry->id, c.id);
        EXPECT_EQ(entry->display_name, std::string(c.id) + " name");
        EXPECT_EQ(entry->aliases, catalog.providers[i].aliases);
        EXPECT_EQ(entry->capabilities, catalog.providers[i].capabilities);
        EXPECT_EQ(entry->requires_api_key, c.requires_key);
        EXPECT_EQ(entry->default_base_url, c.base);
        EXPECT_EQ(entry->models.size(), c.models);
    }
}

TEST(LlmProviderCatalogTest, ApiValueReadsBackEqualToTheList) {
    // Runs the full built-in list through the API value and compares it member by member, so
    // anything lost or renamed on the way shows up as a difference.
    const std::vector<LlmProviderCatalogEntry> providers = llm_provider_catalog(kCloudBase);
    auto api = llm_provider_catalog_api_value(providers);
    ASSERT_TRUE(api) << api.error().message();
    EXPECT_EQ(*api, providers);

    // A provider without aliases, models or an address must come through as well, with its empty
    // lists kept.
    LlmProviderCatalogEntry empty{"p", "P", {}, {"llm.chat_stream"}, false, "", {}};
    auto without_models = llm_provider_catalog_api_value({empty});
    ASSERT_TRUE(without_models);
    EXPECT_EQ(without_models->at(0), empty);
}

// "models.listLlmProviders" hands the entries on as a value tree: its keys come out sorted, and a
// provider with nothing listed still carries its three empty lists.
TEST(LlmProviderCatalogTest, AnEntryAsAValueTreeKeepsEveryMemberInKeyOrder) {
    const LlmProviderCatalogEntry bare{"p", "P", {}, {}, false, "", {}};
    EXPECT_EQ(orvane::json::to_value(bare).dump(),
              R"({"aliases":[],"capabilities":[],"defaultBaseUrl":"","displayName":"P","id":"p","models":[],)"
              R"("requiresApiKey":false})");
    // For real entries only the two ends are checked: in sorted order "aliases" comes first and
    // "requiresApiKey" last, with either flag value.
    for (const auto& entry : llm_provider_catalog(kCloudBase)) {
        const std::string text = orvane::json::to_value(entry).dump();
        EXPECT_TRUE(text.starts_with(R"({"aliases":)")) << text;
        EXPECT_TRUE(text.ends_with(R"("requiresApiKey":true})") || text.ends_with(R"("requiresApiKey":false})"))
            << text;
    }
}

TEST(LlmProviderCatalogTest, WrittenFormUsesCamelCaseKeysInDeclarationOrder) {
    // The entry is filled by position, so the order of the struct's members decides both what
    // these values mean and the key order expected below. Reordering the members means changing
    // both.
    const LlmProviderCatalogEntry entry{"openai",
                                        "OpenAI",
                                        {"oa"},
                                        {"llm.chat_stream"},
                                        true,
                                        "https://x",
                                        {{"openai/gpt-5.5", "gpt-5.5", "GPT-5.5", {"cloud"}, true}}};
    // Unlike the value tree, the text keeps declaration order: id comes first and models last. The
    // model's last member is written under the key "default".
    EXPECT_EQ(orvane::json::to_text(entry),
              R"({"id":"openai","displayName":"OpenAI","aliases":["oa"],"capabilities":["llm.chat_stream"],)"
              R"("requiresApiKey":true,"defaultBaseUrl":"https://x","models":[{"id":"openai/gpt-5.5",)"
              R"("upstreamModelId":"gpt-5.5","displayName":"GPT-5.5","features":["cloud"],"default":true}]})");
}

TEST(LlmProviderCatalogTest, ReadingRules) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;
    };
    // An empty value still has to be written: leaving out defaultBaseUrl is an error, although ""
    // is accepted. "display_name" counts as an unknown key and is skipped like "extra", so the
    // error is about the absent displayName and not about the spelling.
    for (
        const Case& c : std::vector<Case>{
            {"complete",
             R"({"id":"p","displayName":"P","aliases":[],"capabilities":[],"requiresApiKey":false,"defaultBaseUrl":"","models":[],"extra":1})",
             ""},
            {"default base url missing",
             R"({"id":"p","displayName":"P","aliases":[],"capabilities":[],"requiresApiKey":false,"models":[]})",
             "missing field `defaultBaseUrl`"},
            {"model default missing",
             R"({"id":"p","displayName":"P","aliases":[],"capabilities":[],"requiresApiKey":false,"defaultBaseUrl":"",)"
             R"("models":[{"id":"m","upstreamModelId":"m","displayName":"M","features":[]}]})",
             "missing field `default`"},
            {"snake case is not a second spelling",
             R"({"id":"p","display_name":"P","aliases":[],"capabilities":[],"requiresApiKey":false,"defaultBaseUrl":"","models":[]})",
             "missing field `displayName`"},
        }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testing::read_error_head<LlmProviderCatalogEntry>(c.text), c.error);
    }
}

TEST(LlmProviderConfigTest, ReadingRules) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;
    };
    // The configuration uses snake case keys, and none of its five fields has a default: proxy may
    // be empty but not absent, and the array form needs all 5 elements. With several fields
    // absent, the one declared first is reported, so {"proxy":""} complains about enabled.
    for (const Case& c : std::vector<Case>{
             {"complete", R"({"enabled":true,"api_key":"k","base_url":"u","model":"m","proxy":"","x":[1]})", ""},
             {"proxy missing", R"({"enabled":true,"api_key":"k","base_url":"u","model":"m"})", "missing field `proxy`"},
             {"first missing in declaration order", R"({"proxy":""})", "missing field `enabled`"},
             {"array form", R"([true,"k","u","m",""])", ""},
             {"array too short", R"([true,"k"])",
              "invalid length 2, expected struct LlmProviderConfig with 5 elements"},
             {"wrong node kind", "5", "invalid type: integer `5`, expected struct LlmProviderConfig"},
             {"repeated key", R"({"enabled":true,"enabled":true,"api_key":"k","base_url":"u","model":"m","proxy":""})",
              "duplicate field `enabled`"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testing::read_error_head<LlmProviderConfig>(c.text), c.error);
    }
    // The four texts differ from one another, so two swapped fields would show up in the
    // comparison.
    EXPECT_EQ(
        testing::read_ok<LlmProviderConfig>(R"({"enabled":true,"api_key":"k","base_url":"u","model":"m","proxy":"p"})"),
        (LlmProviderConfig{true, "k", "u", "m", "p"}));
}

TEST(VoicePolicyTest, ReadingFromAValueTree) {
    // read is compared only in rows whose error is ""; in the failing rows it is a filler.
    struct Case {
        const char* name;
        const char* tree;
        const char* error;
        VoiceConfigurePolicyParams read;
    };
    // The all-default value: half duplex, keyword flag off, no source window. An empty policy, a
    // null window and an empty positional policy must all read as this.
    const VoiceConfigurePolicyParams half{};
    const VoiceConfigurePolicyParams full_main{{VoiceDuplex::full, {}}, "main"};
    const VoiceConfigurePolicyParams kws{{VoiceDuplex::half, {true}}, std::nullopt};
    // Multi-word members accept a snake case and a camel case spelling. Giving both is a
    // duplicate, and the error then names the snake case one. In array form the policy itself has
    // to be present, so [] fails with length 0, but the policy inside may be empty, so [[],null]
    // reads as the defaults. Duplex names are case-sensitive: "Full" is not "full".
    for (const Case& c : std::vector<Case>{
             {"empty policy", R"({"policy":{}})", "", half},
             {"full with window alias", R"({"policy":{"duplex":"full"},"sourceWindow":"main"})", "", full_main},
             {"window main spelling", R"({"policy":{"duplex":"full"},"source_window":"main"})", "", full_main},
             {"null window", R"({"policy":{},"source_window":null})", "", half},
             {"camel aliases", R"({"policy":{"halfDuplex":{"kwsEnabled":true}}})", "", kws},
             {"snake keys", R"({"policy":{"half_duplex":{"kws_enabled":true}}})", "", kws},
             {"case-sensitive duplex", R"({"policy":{"duplex":"Full"}})",
              "unknown variant `Full`, expected `half` or `full`", half},
             {"duplex of the wrong kind", R"({"policy":{"duplex":1}})",
              "invalid type: integer `1`, expected string or map", half},
             {"policy missing", "{}", "missing field `policy`", half},
             {"both spellings of half_duplex", R"({"policy":{"half_duplex":{},"halfDuplex":{}}})",
              "duplicate field `half_duplex`", half},
             {"both spellings of kws_enabled", R"({"policy":{"half_duplex":{"kws_enabled":true,"kwsEnabled":true}}})",
              "duplicate field `kws_enabled`", half},
             {"both spellings of source_window", R"({"policy":{},"source_window":"a","sourceWindow":"b"})",
              "duplicate field `source_window`", half},
             {"positional params too short", "[]",
              "invalid length 0, expected struct VoiceConfigurePolicyParams with 2 elements", half},
             {"positional policy defaults", R"([[],null])", "", half},
             {"params of the wrong kind", "true",
              "invalid type: boolean `true`, expected struct VoiceConfigurePolicyParams", half},
             {"policy of the wrong kind", R"({"policy":"x"})",
              "invalid type: string \"x\", expected struct VoiceDevicePolicy", half},
             {"half duplex of the wrong kind", R"({"policy":{"half_duplex":1}})",
              "invalid type: integer `1`, expected struct HalfDuplexPolicy", half},
         }) {
        SCOPED_TRACE(c.name);
        // Parsing into a tree keeps one value per key, so the same key written twice could not be
        // noticed here. That is why the duplicate rows use two different spellings of one member.
        auto read = orvane::json::from_value<VoiceConfigurePolicyParams>(nlohmann::json::parse(c.tree));
        // Tests the first character, as comparing the pointer with "" would compare addresses and
        // not text.
        if (*c.error == '\0') {
            // The streamed part is evaluated only when the assertion fails, so error() is not
            // called on a successful read.
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, c.read);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message(), c.error);
        }
    }
}

// The voice device policy and its half-duplex part also read from an array, member by member.
TEST(VoicePolicyParams, ArrayShapes) {
    struct Case {
        const char* name;
        const char* tree;
        const char* error;  // a part of the error text, "" when the tree reads
        VoiceDevicePolicy read;
    };
    const VoiceDevicePolicy half{};
    // Both members can be left off from the end, but null does not stand for "left off" and is
    // refused. The half-duplex part may be an array or an object inside the outer array. Surplus
    // elements are an error at either level, worded differently from the "trailing characters"
    // that the text reader reports.
    for (const Case& c : std::vector<Case>{
             {"empty array", "[]", "", half},
             {"duplex only", R"(["full"])", "", {VoiceDuplex::full, {false}}},
             {"half duplex as an array", R"(["half",[true]])", "", {VoiceDuplex::half, {true}}},
             {"half duplex as an object", R"(["full",{"kwsEnabled":true}])", "", {VoiceDuplex::full, {true}}},
             {"empty half duplex array", R"(["half",[]])", "", half},
             {"null duplex", "[null]", "invalid type: null", half},
             {"null half duplex", R"(["half",null])", "invalid type: null", half},
             {"too many members", R"(["half",[],1])", "fewer elements in array", half},
             {"half duplex with too many members", R"(["half",[true,false]])", "fewer elements in array", half},
             {"half duplex of the wrong kind", R"(["half",[1]])", "invalid type: integer `1`", half},
         }) {
        SCOPED_TRACE(c.name);
        auto read = orvane::json::from_value<VoiceDevicePolicy>(nlohmann::json::parse(c.tree));
        if (*c.error == '\0') {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, c.read);
        } else {
            ASSERT_FALSE(read);
            // Looks for the expected words anywhere in the message, so the rest of its wording may
            // change without failing the test.
            EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
        }
    }
    // Reads the half-duplex part by itself, without the policy around it: an empty array leaves
    // the flag off, and a single element sets it.
    for (const auto& [tree, kws] : std::vector<std::pair<const char*, bool>>{{"[]", false}, {"[true]", true}}) {
        auto read = orvane::json::from_value<HalfDuplexPolicy>(nlohmann::json::parse(tree));
        ASSERT_TRUE(read) << tree << ": " << read.error().message();
        EXPECT_EQ(read->kws_enabled, kws) << tree;
    }
}

}  // namespace
}  // namespace quor::catalog
