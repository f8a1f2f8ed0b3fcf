/*
 * Checks the predicates that decide which voice provider can serve a request and which family a
 * model id belongs to. The readiness tests change one configuration entry step by step, so each
 * expectation depends on the state left by the lines before it. The family test is a table of ids
 * run through function pointers.
 */
#include "cloud_voice/provider_readiness.hpp"

#include <gtest/gtest.h>

namespace orvane::cloud_voice {
namespace {

TEST(ProviderReadiness, Aliyun) {
    CloudVoiceConfig config;
    EXPECT_FALSE(aliyun_provider_is_ready(config));
    // A reference into the map, so the edits below reach the configuration that the predicate
    // reads.
    auto& entry = config.providers["aliyun"];
    entry.enabled = true;
    EXPECT_FALSE(aliyun_provider_is_ready(config));
    entry.credentials["api_key"] = "   ";
    EXPECT_FALSE(aliyun_provider_is_ready(config));
    // Blanks around a key do no harm, but a key made only of blanks counts as none.
    entry.credentials["api_key"] = " k ";
    EXPECT_TRUE(aliyun_provider_is_ready(config));
    // The key is still there, so this shows that the enabled flag alone can withdraw readiness.
    entry.enabled = false;
    EXPECT_FALSE(aliyun_provider_is_ready(config));
}

TEST(ProviderReadiness, OrvaneCloud) {
    const auto signed_in = [] { return std::optional<std::string>("tok"); };
    const auto signed_out = [] { return std::optional<std::string>(); };
    CloudVoiceConfig config;
    EXPECT_FALSE(uses_orvane_cloud_voice(config, signed_in));
    auto& entry = config.providers["orvane-cloud"];
    // A blank endpoint counts as no endpoint, even for a signed-in user.
    entry.endpoint = "  ";
    EXPECT_FALSE(uses_orvane_cloud_voice(config, signed_in));
    entry.endpoint = "https://voice.test";
    entry.enabled = false;  // not consulted
    EXPECT_TRUE(uses_orvane_cloud_voice(config, signed_in));
    EXPECT_FALSE(uses_orvane_cloud_voice(config, signed_out));
    // An empty token function is treated like a signed-out user.
    EXPECT_FALSE(uses_orvane_cloud_voice(config, {}));
}

TEST(ProviderReadiness, ModelFamilies) {
    using Predicate = bool (*)(std::string_view);
    // The name only labels failures, since a function pointer prints nothing useful. Matching
    // differs by family: " aliyun " is accepted despite its blanks, while " msedge" is refused;
    // "TTS" matches in capitals, yet "Edge" is no msedge id. The orvane-cloud/ prefix takes
    // seed-asr out of the volcengine family.
    const struct {
        Predicate predicate;
        const char* name;
        std::string_view id;
        bool expected;
    } rows[] = {
        {is_aliyun_family_provider, "aliyun", " aliyun ", true},
        {is_aliyun_family_provider, "aliyun", "dashscope", true},
        {is_aliyun_family_provider, "aliyun", "openai", false},
        {is_msedge_tts_model, "msedge", " msedge", false},
        {is_msedge_tts_model, "msedge", "msedge", true},
        {is_msedge_tts_model, "msedge", "TTS", true},
        {is_msedge_tts_model, "msedge", "Edge", false},
        {is_openai_asr_model, "openai", "openai/gpt-4o-transcribe", true},
        {is_openai_asr_model, "openai", "whisper-9", false},
        {is_volcengine_asr_model, "volcengine asr", "seed-asr", true},
        {is_volcengine_asr_model, "volcengine asr", "orvane-cloud/seed-asr", false},
        {is_volcengine_tts_model, "volcengine tts", "volcano", true},
        {is_minimax_tts_model, "minimax", "minimax/speech-02", true},
        {is_xiaomi_tts_model, "xiaomi", "mimo", true},
        {is_xiaomi_tts_model, "xiaomi", "msedge", false},
        // A blank id counts as the family's default catalog model.
        {is_msedge_tts_model, "msedge", "", true},
        {is_openai_asr_model, "openai", "  ", true},
        {is_volcengine_asr_model, "volcengine asr", "", true},
        {is_volcengine_tts_model, "volcengine tts", " ", true},
        {is_xiaomi_tts_model, "xiaomi", "", true},
        {is_minimax_tts_model, "minimax", "", true},
        {is_aliyun_family_provider, "aliyun", "", true},
    };
    for (const auto& row : rows) EXPECT_EQ(row.predicate(row.id), row.expected) << row.name << " '" << row.id << "'";
}

}  // namespace
}  // namespace orvane::cloud_voice
