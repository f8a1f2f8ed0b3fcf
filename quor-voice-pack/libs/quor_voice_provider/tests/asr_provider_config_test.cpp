#include "quor_voice_provider/asr_provider_config.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quor::voice {
namespace {

namespace famcat = catalog::famcat;

constexpr const char* kSecret = "sk-do-not-show";

struct Case {
    const char* name;
    const char* provider;
    std::optional<std::string_view> model;
    AsrProviderSettings settings;
    orvane::Result<AsrEngineConfig> expected;
};

CloudAsrConfig cloud(std::string vendor, std::string base_url, std::string api_key, std::string model,
                     std::optional<std::string> language, std::optional<std::string> proxy, std::uint32_t sample_rate) {
    return {std::move(vendor),   std::move(base_url), std::move(api_key), std::move(model),
            std::move(language), std::move(proxy),    sample_rate};
}

VolcengineAsrConfig volcengine(std::string access_key, std::string app_key, std::string language,
                               std::optional<std::string> proxy) {
    VolcengineAsrConfig config = default_volcengine_asr_config();
    config.endpoint = "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_async";
    config.access_key = std::move(access_key);
    config.app_key = std::move(app_key);
    config.resource_id = "volc.bigasr.sauc.duration";
    config.language = std::move(language);
    config.proxy = std::move(proxy);
    return config;
}

void check(const std::vector<Case>& cases, const std::function<orvane::Result<AsrEngineConfig>(const Case&)>& build) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = build(c);
        ASSERT_EQ(built.has_value(), c.expected.has_value()) << (built ? "built" : built.error().message());
        if (built) {
            EXPECT_EQ(*built, *c.expected);
        } else {
            EXPECT_EQ(built.error().message(), c.expected.error().message());
            EXPECT_EQ(built.error().message().find(kSecret), std::string::npos);
        }
    }
}

TEST(BuildAsrProviderConfig, FromTheBuiltInCatalog) {
    const AsrProviderSettings keys{{{"api_key", "k1"}, {"access_key", "ak"}, {"asr_app_key", "app"}}, {}};
    const AsrProviderSettings secret{{{"api_key", kSecret}, {"access_key", kSecret}}, {{"language", "en"}}};
    const AsrProviderSettings account{{{"access_key", "ak"}, {"asr_app_key", "app"}}, {{"language", "en-US"}}};
    const AsrProviderSettings proxied{{}, {{"proxy", "http://127.0.0.1:3128"}}};
    check(
        {
            {"unknown id named as given", " Nobody ", std::nullopt, secret,
             orvane::fail("provider  Nobody  does not support asr.stream")},
            {"family without a model for the capability", "openai", std::nullopt, secret,
             orvane::fail("provider openai does not support asr.stream")},
            {"the cloud voice code's call", "volcano", "volcengine/seed-asr", account,
             volcengine("ak", "app", "en-US", std::nullopt)},
            {"volcengine takes the catalog's language", "volcengine", std::nullopt, proxied,
             volcengine("", "", "zh-CN", "http://127.0.0.1:3128")},
            {"alias builds the canonical vendor", "Grok", std::nullopt, keys,
             cloud("xai", "https://api.x.ai/v1", "k1", "stt", std::nullopt, std::nullopt, 16000)},
            {"language only from the options", "xai", std::nullopt, secret,
             cloud("xai", "https://api.x.ai/v1", kSecret, "stt", "en", std::nullopt, 16000)},
            {"default model of the family", "dashscope", std::nullopt, keys,
             cloud("aliyun", "https://dashscope.aliyuncs.com", "k1", "qwen3-asr-flash-realtime", std::nullopt,
                   std::nullopt, 16000)},
            {"requested model", "alibaba", "paraformer-realtime-v2", proxied,
             cloud("aliyun", "https://dashscope.aliyuncs.com", "", "paraformer-realtime-v2", std::nullopt,
                   "http://127.0.0.1:3128", 16000)},
            {"missing api_key is empty", "aliyun", std::nullopt, AsrProviderSettings{},
             cloud("aliyun", "https://dashscope.aliyuncs.com", "", "qwen3-asr-flash-realtime", std::nullopt,
                   std::nullopt, 16000)},
            {"a family outside the five", "sherpa", std::nullopt, secret,
             orvane::fail("provider local_sherpa does not have an engine ASR builder for asr.stream")},
            {"another family outside the five", "Quor-Voice-Server", std::nullopt, secret,
             orvane::fail("provider voice_server does not have an engine ASR builder for asr.stream")},
            {"kiln", "kiln", "qwen3-asr-1.7b", keys,
             orvane::fail("provider local_kiln does not have an engine ASR builder for asr.stream")},
        },
        [](const Case& c) { return build_asr_provider_config(c.provider, c.settings, c.model); });
}

// Families as the built-in catalog does not have them: recognition models without sample rates,
// text and non-text defaults, no endpoint.
std::vector<famcat::ProviderFamily> synthetic_catalog() {
    auto family = [](std::string id, std::vector<famcat::ProviderConfigField> fields) {
        famcat::ProviderFamily f;
        f.id = id;
        f.config_fields = std::move(fields);
        famcat::ProviderModel model;
        model.id = id + "/ears";
        model.provider_id = id;
        model.upstream_model_id = id + "-ears";
        model.capability = "asr.stream";
        f.models = {model};
        return f;
    };
    auto field = [](std::string key, nlohmann::json value) {
        return famcat::ProviderConfigField{key, key, "string", {"asr.stream"}, std::move(value), {}, true, true};
    };
    auto openai = family("openai", {field("language", "en"), field("proxy", "http://catalog-proxy")});
    openai.endpoints = {{"asr.stream", "https://openai.test/v1", "http", std::nullopt, {}, true, std::nullopt}};
    return {openai, family("google", {field("proxy", 8080)}),
            family("volcengine", {field("language", 7), field("proxy", "http://volc-proxy")})};
}

TEST(BuildAsrProviderConfig, CatalogDefaultsAndSampleRateFallback) {
    const std::vector<famcat::ProviderFamily> families = synthetic_catalog();
    const AsrProviderSettings proxied{{}, {{"proxy", "http://mine"}}};
    VolcengineAsrConfig volc = default_volcengine_asr_config();
    volc.resource_id = "volcengine-ears";
    volc.proxy = "http://volc-proxy";
    check(
        {
            {"no sample rate listed, catalog language unused, catalog proxy used",
             "openai",
             std::nullopt,
             {},
             cloud("openai", "https://openai.test/v1", "", "openai-ears", std::nullopt, "http://catalog-proxy", 16000)},
            {"the option overrides the catalog proxy", "openai", std::nullopt, proxied,
             cloud("openai", "https://openai.test/v1", "", "openai-ears", std::nullopt, "http://mine", 16000)},
            {"non-text default and no endpoint",
             "google",
             std::nullopt,
             {},
             cloud("google", "", "", "google-ears", std::nullopt, std::nullopt, 16000)},
            {"volcengine keeps its endpoint and language defaults", "volcengine", std::nullopt, {}, volc},
        },
        [&](const Case& c) { return build_asr_provider_config(families, c.provider, c.settings, c.model); });
}

}  // namespace
}  // namespace quor::voice
