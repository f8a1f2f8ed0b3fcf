#include "llm/llm_config.hpp"
#include "llm/llm_service.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quor_provider_catalog/app_catalog.hpp"

namespace orvane::llm {
namespace {

using nlohmann::json;

std::vector<std::string> ids(const LlmConfig& config) {
    std::vector<std::string> out;
    for (const auto& p : config.providers) out.push_back(p.id);
    return out;
}

const std::vector<std::string> kDefaultIds = {"orvane-cloud", "openai", "deepseek", "volcengine", "google", "ollama"};

LlmConfig read_config(const json& value) {
    auto config = orvane::json::from_value<LlmConfig>(value);
    EXPECT_TRUE(config) << (config ? "" : config.error().message());
    return config ? *config : LlmConfig{};
}

const LlmProviderProfile& profile(const LlmConfig& config, std::string_view id) {
    for (const auto& p : config.providers)
        if (p.id == id) return p;
    ADD_FAILURE() << "no profile " << id;
    static const LlmProviderProfile none;
    return none;
}

TEST(LlmConfig, DefaultsAreTheSixChatProvidersNoneEnabled) {
    const LlmConfig config = default_llm_config();
    EXPECT_EQ(ids(config), kDefaultIds);
    EXPECT_EQ(config.active_provider_id, "");
    for (const auto& p : config.providers) {
        EXPECT_FALSE(p.enabled) << p.id;
        EXPECT_EQ(p.provider, p.id);
        EXPECT_EQ(p.api_key, "");
        EXPECT_EQ(p.proxy, "");
        EXPECT_FALSE(p.model.empty()) << p.id;
    }
    EXPECT_EQ(profile(config, "orvane-cloud").model, "orvane-cloud/deepseek-v4-flash");
    EXPECT_EQ(profile(config, "openai").model, "openai/gpt-5.5");
    EXPECT_EQ(profile(config, "openai").base_url, "https://api.openai.com/v1");
    EXPECT_EQ(profile(config, "ollama").model, "ollama/qwen2.5:0.5b");
    EXPECT_TRUE(profile(config, "orvane-cloud").base_url.ends_with("/v1"));
    EXPECT_EQ(normalize_llm_config(config), config);
}

// The reading and normalising edge cases, one row each: the argument and what must hold after.
TEST(LlmConfig, NormalisationEdgeCases) {
    {  // an empty object: the defaults
        const LlmConfig c = read_config(json::object());
        EXPECT_EQ(c, default_llm_config());
    }
    {  // an alias merges into its catalog profile; an id naming no provider is dropped
        const LlmConfig c = read_config(
            json{{"providers", json::array({json{{"id", "Gemini"}, {"apiKey", "g"}}, json{{"id", "my-openai"}}})}});
        EXPECT_EQ(ids(c), kDefaultIds);
        EXPECT_EQ(profile(c, "google").api_key, "g");
    }
    {  // an empty id takes the provider; a family-only provider is appended after the defaults
        const LlmConfig c = read_config(json{{"providers", json::array({json{{"id", ""}, {"provider", "kimi"}}})}});
        auto expected = kDefaultIds;
        expected.push_back("kimi");
        EXPECT_EQ(ids(c), expected);
        EXPECT_EQ(profile(c, "kimi").provider, "kimi");
    }
    {  // an active id with a leading blank does not match; the first enabled profile wins
        const LlmConfig c =
            read_config(json{{"activeProviderId", " openai"},
                             {"providers", json::array({json{{"id", "deepseek"}, {"enabled", true}}})}});
        EXPECT_EQ(c.active_provider_id, "deepseek");
        const LlmConfig none = read_config(json{{"activeProviderId", " openai"}, {"providers", json::array()}});
        EXPECT_EQ(none.active_provider_id, "");
    }
    {  // two profiles of one provider: the later wins, its blank base and model do not
        const LlmConfig c = read_config(json{{"providers", json::array({json{{"id", "openai"},
                                                                             {"apiKey", "k1"},
                                                                             {"baseUrl", "https://one.example"},
                                                                             {"model", "gpt-5.4"},
                                                                             {"proxy", "http://p1"},
                                                                             {"enabled", true}},
                                                                        json{{"id", "OpenAI"},
                                                                             {"apiKey", "k2"},
                                                                             {"baseUrl", "  "},
                                                                             {"model", ""},
                                                                             {"proxy", " "},
                                                                             {"enabled", false}}})}});
        const auto& p = profile(c, "openai");
        EXPECT_EQ(p.api_key, "k2");
        EXPECT_EQ(p.base_url, "https://one.example");
        EXPECT_EQ(p.model, "openai/gpt-5.4");
        EXPECT_EQ(p.proxy, "");
        EXPECT_FALSE(p.enabled);
        EXPECT_EQ(c.active_provider_id, "");
    }
    {  // only a legacy openai block: its key and enabled flag land in the openai profile
        const LlmConfig c = read_config(
            json{{"openai",
                  json{{"enabled", true}, {"api_key", "sk"}, {"base_url", ""}, {"model", " "}, {"proxy", " p "}}}});
        EXPECT_EQ(c.active_provider_id, "openai");
        EXPECT_EQ(profile(c, "openai").api_key, "sk");
        EXPECT_EQ(profile(c, "openai").proxy, "p");
        EXPECT_EQ(profile(c, "openai").base_url, "https://api.openai.com/v1");
    }
    {  // a non-empty providers list ignores the legacy blocks
        const LlmConfig c = read_config(json{
            {"providers", json::array({json{{"id", "deepseek"}}})},
            {"openai", json{{"enabled", true}, {"api_key", "sk"}, {"base_url", ""}, {"model", ""}, {"proxy", ""}}}});
        EXPECT_EQ(profile(c, "openai").api_key, "");
        EXPECT_EQ(c.active_provider_id, "");
    }
}

TEST(LlmConfig, UnreadableArgumentsFailWithTheReaderText) {
    const struct {
        json value;
        std::string_view error;
    } rows[] = {
        {json{{"providers", json::array({json{{"provider", "openai"}}})}}, "missing field `id`"},
        {json{{"providers", "x"}}, "invalid type"},
        {json{{"openai", json{{"enabled", true}}}}, "missing field `api_key`"},
    };
    for (const auto& row : rows) {
        auto read = orvane::json::from_value<LlmConfig>(row.value);
        ASSERT_FALSE(read) << row.value.dump();
        EXPECT_NE(read.error().message().find(row.error), std::string::npos) << read.error().message();
    }
    auto twice = orvane::json::from_text<LlmConfig>(R"({"activeProviderId":"a","activeProviderId":"b"})");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().message().find("duplicate field `activeProviderId`"), std::string::npos);
}

TEST(LlmConfig, WrittenFormKeepsEveryKeyAsAString) {
    LlmConfig config{"", {LlmProviderProfile{.id = "openai"}}};
    EXPECT_EQ(orvane::json::to_text(config),
              R"({"activeProviderId":"","providers":[{"id":"openai","provider":"","enabled":false,)"
              R"("apiKey":"","baseUrl":"","model":"","proxy":""}]})");
    EXPECT_EQ(orvane::json::to_text(LlmConfig{}), R"({"activeProviderId":"","providers":[]})");
}

// The stored form as either side spells it: each row a text, then the owner's written form of the
// configuration it converts to (profiles as given, the older per-provider blocks never written),
// or the start of the error. Profiles only: the block rows are checked on the profile they fill.
TEST(LlmConfigWireForm, ReadsBothSpellingsWritesProfilesOnly) {
    const struct {
        std::string_view text;
        bool reads;
        std::string_view written_or_error;
    } rows[] = {
        {R"({})", true, ""},
        {R"({"providers":[{"id":"p1"}]})", true,
         R"({"activeProviderId":"","providers":[{"id":"p1","provider":"","enabled":false,"apiKey":"","baseUrl":"",)"
         R"("model":"","proxy":""}]})"},
        {R"({"activeProviderId":"p1","providers":[{"id":"p1","provider":"openai","enabled":true,"apiKey":"k",)"
         R"("baseUrl":"u","model":"m","proxy":"h"}],"openai":{"enabled":false,"api_key":"old","base_url":"",)"
         R"("model":"","proxy":""}})",
         true,
         R"({"activeProviderId":"p1","providers":[{"id":"p1","provider":"openai","enabled":true,"apiKey":"k",)"
         R"("baseUrl":"u","model":"m","proxy":"h"}]})"},
        // A snake-case key of a profile is an unknown key there, skipped.
        {R"({"providers":[{"id":"p1","api_key":"k","base_url":"u"}]})", true,
         R"({"activeProviderId":"","providers":[{"id":"p1","provider":"","enabled":false,"apiKey":"","baseUrl":"",)"
         R"("model":"","proxy":""}]})"},
        {R"([ "p1", [["p1", "openai", true, "k", "u", "m", ""]] ])", true,
         R"({"activeProviderId":"p1","providers":[{"id":"p1","provider":"openai","enabled":true,"apiKey":"k",)"
         R"("baseUrl":"u","model":"m","proxy":""}]})"},
        {R"({"openai":{"enabled":true,"api_key":"k","base_url":"u","model":"m"}})", false, "missing field `proxy`"},
        {R"({"openai":{"enabled":true,"apiKey":"k","baseUrl":"u","model":"m","proxy":""}})", false,
         "missing field `api_key`"},
        {R"({"providers":[{"provider":"openai"}]})", false, "missing field `id`"},
        {R"({"providers":[{"id":"a","id":"b"}]})", false, "duplicate field `id`"},
        {R"({"providers":[["p1"]]})", true,
         R"({"activeProviderId":"","providers":[{"id":"p1","provider":"","enabled":false,"apiKey":"","baseUrl":"",)"
         R"("model":"","proxy":""}]})"},
        {R"({"openai":["x"]})", false, "invalid type: string \"x\", expected a boolean"},
        {R"({"activeProviderId":null})", false, "invalid type: null, expected a string"},
    };
    for (const auto& row : rows) {
        auto wire = orvane::json::from_text<LlmConfigWire>(row.text);
        if (!row.reads) {
            ASSERT_FALSE(wire) << row.text;
            EXPECT_TRUE(wire.error().message().starts_with(row.written_or_error)) << wire.error().message();
            continue;
        }
        ASSERT_TRUE(wire) << row.text << ": " << wire.error().message();
        // The text reader and the value-tree reader agree.
        EXPECT_EQ(orvane::json::from_value<LlmConfigWire>(json::parse(row.text)).value(), *wire) << row.text;
        const std::string written = orvane::json::to_text(llm_config_from_wire(*wire));
        if (!row.written_or_error.empty()) {
            EXPECT_EQ(written, row.written_or_error) << row.text;
        }
        for (std::string_view block : {"\"openai\":", "\"deepseek\":", "\"ollama\":", "api_key"})
            EXPECT_EQ(written.find(block), std::string::npos) << written;
        // What is written reads back as the same configuration.
        auto back = orvane::json::from_text<LlmConfigWire>(written);
        ASSERT_TRUE(back) << written;
        EXPECT_EQ(llm_config_from_wire(*back), llm_config_from_wire(*wire)) << row.text;
    }
    // An older block fills the profile of its provider: its key, state and proxy.
    auto legacy = orvane::json::from_text<LlmConfigWire>(
        R"({"openai":{"enabled":true,"api_key":"sk-old","base_url":"","model":"","proxy":" h "}})");
    ASSERT_TRUE(legacy) << legacy.error().message();
    const LlmConfig converted = llm_config_from_wire(*legacy);
    EXPECT_TRUE(profile(converted, "openai").enabled);
    EXPECT_EQ(profile(converted, "openai").api_key, "sk-old");
    EXPECT_EQ(profile(converted, "openai").proxy, "h");
}

// The catalog's key spellings, as its reader knows them: every key of a written entry, in order.
TEST(LlmConfig, CatalogEntryKeysAreTheSnakeCaseLists) {
    namespace appcat = quor::catalog::appcat;
    const std::vector<std::string> provider_keys = {"id",
                                                    "display_name",
                                                    "description",
                                                    "docs_url",
                                                    "aliases",
                                                    "capabilities",
                                                    "visible_in_integrations",
                                                    "visible_in_llm",
                                                    "requires_api_key",
                                                    "default_base_url",
                                                    "endpoints",
                                                    "credential_requirements",
                                                    "models",
                                                    "notes"};
    const std::vector<std::string> model_keys = {
        "id",      "display_name",     "description", "docs_url",     "capability", "aliases",     "features",
        "default", "requires_api_key", "voices",      "sample_rates", "notes",      "provider_id", "upstream_model_id"};
    auto keys_of = [](const std::string& text) {
        std::vector<std::string> out;
        const json value = json::parse(text);
        for (auto& [k, v] : value.items()) out.push_back(k);
        return out;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(keys_of(orvane::json::to_text(appcat::ProviderCatalogEntry{}))), sorted(provider_keys));
    EXPECT_EQ(sorted(keys_of(orvane::json::to_text(appcat::ProviderModel{}))), sorted(model_keys));
    // camelCase spellings are unknown keys there, skipped like any other.
    const auto& first = appcat::app_provider_catalog().providers.front();
    json entry = json::parse(orvane::json::to_text(first));
    entry["displayName"] = "ignored";
    auto read = orvane::json::from_value<appcat::ProviderCatalogEntry>(entry);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->display_name, first.display_name);
}

TEST(LlmConfig, ChatModelNames) {
    const struct {
        std::string_view provider, model, canonical, upstream;
    } rows[] = {
        {"openai", "", "openai/gpt-5.5", "gpt-5.5"},
        {"openai", " gpt-5.4 ", "openai/gpt-5.4", "gpt-5.4"},
        {"openai", "my-model", "my-model", "my-model"},
        {"orvane-cloud", "unknown", "orvane-cloud/deepseek-v4-flash", "deepseek/deepseek-v4-flash"},
        {"kimi", " k2 ", "k2", "k2"},
        {"orvane-cloud", "  ", "orvane-cloud/deepseek-v4-flash", "deepseek/deepseek-v4-flash"},
        {"orvane-cloud", "deepseek/deepseek-v4-flash", "orvane-cloud/deepseek-v4-flash", "deepseek/deepseek-v4-flash"},
        {"openai", "not-in-the-catalog", "not-in-the-catalog", "not-in-the-catalog"},
        // Capitals find the catalog provider but are never the cloud provider.
        {"OpenAI", " gpt-5.4 ", "openai/gpt-5.4", "gpt-5.4"},
        {"ORVANE-CLOUD", "unknown", "unknown", "unknown"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(canonical_chat_model_id(row.provider, row.model), row.canonical) << row.provider << row.model;
        EXPECT_EQ(resolve_upstream_chat_model(row.provider, row.model), row.upstream) << row.provider << row.model;
    }
    EXPECT_EQ(cloud_upstream_chat_model(""), "deepseek/deepseek-v4-flash");
    EXPECT_EQ(cloud_upstream_chat_model("nothing"), "deepseek/deepseek-v4-flash");
    EXPECT_EQ(default_llm_profile("openai")->model, "openai/gpt-5.5");
    EXPECT_EQ(default_llm_profile("OpenAI"), std::nullopt);
    const auto cloud = default_llm_profile("orvane-cloud");
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->id, "orvane-cloud");
    EXPECT_EQ(cloud->provider, "orvane-cloud");
    EXPECT_TRUE(cloud->api_key.empty());
    EXPECT_FALSE(cloud->enabled);
    EXPECT_EQ(default_llm_profile("no-such-provider"), std::nullopt);
}

TEST(LlmConfig, SnapshotIsACopyOrTheMissingStateText) {
    StateRegistry registry;
    auto missing = snapshot_llm_config(registry);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "LLM state is not available");
    auto state = std::make_shared<LlmConfigState>();
    registry.manage(state);
    auto copy = snapshot_llm_config(registry);
    ASSERT_TRUE(copy);
    LlmConfig changed = *copy;
    changed.active_provider_id = "changed-after";
    state->set(changed);
    EXPECT_NE(copy->active_provider_id, "changed-after");
}

}  // namespace
}  // namespace orvane::llm
