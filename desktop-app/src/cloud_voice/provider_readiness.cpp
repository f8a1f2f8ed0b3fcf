/*
 * Decides which active speech models must be cleared because their provider is off or not ready.
 * The configuration and the token are first reduced to one flag per provider; then the chosen
 * recognition and speech models are tested against the families of the providers whose flag is
 * false. A family test compares the id with a fixed list of names and then asks the provider
 * catalog. Nothing is stored here: the caller's ActiveModels is the only object changed.
 */
#include "cloud_voice/provider_readiness.hpp"

#include <algorithm>
#include <initializer_list>

#include "base/utf8.hpp"
#include "cloud_voice/cloud_voice_config.hpp"
#include "quor_provider_catalog/app_catalog.hpp"

namespace orvane::cloud_voice {
namespace {

constexpr std::string_view kOrvaneCloudTtsModel = "orvane-cloud/seed-tts";

// What the cloud voice configuration says about its providers, for clearing active models.
struct ProviderFacts {
    bool volcano = false, xiaomi = false, edge = false, openai = false, xai = false;
    bool minimax = false;
    bool aliyun_usable = false;
    bool orvane_cloud = false;
};

ProviderFacts provider_facts(const CloudVoiceConfig& config,
                             const std::function<std::optional<std::string>()>& access_token) {
    // The flags not named here start as false and are filled in below.
    ProviderFacts facts{.volcano = config.volcano.enabled,
                        .xiaomi = config.xiaomi.enabled,
                        .edge = config.edge.enabled,
                        .openai = config.openai.enabled,
                        .xai = config.xai.enabled};
    auto minimax = config.providers.find("minimax");
    // A provider kept in the map counts as off when it has no entry; the end test must come first,
    // as the iterator cannot be read otherwise.
    facts.minimax = minimax != config.providers.end() && minimax->second.enabled;
    facts.aliyun_usable = aliyun_provider_is_ready(config);
    facts.orvane_cloud = uses_orvane_cloud_voice(config, access_token);
    return facts;
}

// Clears the models no enabled provider can serve; true when something was cleared.
bool clear_models_without_provider(config::ActiveModels& models, const ProviderFacts& facts) {
    bool cleared = false;
    auto clear_asr_if = [&](bool condition) {
        if (models.asr && condition) {
            models.asr.reset();
            cleared = true;
        }
    };
    // The voice is dropped together with its speech model, so no voice is left behind without the
    // model it was chosen for.
    auto clear_tts_if = [&](bool condition) {
        if (models.tts && condition) {
            models.tts.reset();
            models.tts_voice.reset();
            cleared = true;
        }
    };
    // Read anew on each call, so a model cleared by an earlier test shows up as an empty id in
    // later ones. The has-value check in the clearing lambdas then keeps it from being counted
    // again.
    const auto asr = [&] { return models.asr.value_or(""); };
    const auto tts = [&] { return models.tts.value_or(""); };
    // One provider flag covers both kinds of model: with it off, an asr value of "volcano" is
    // cleared, and so is a tts value of "volcano".
    if (!facts.volcano) {
        clear_asr_if(is_volcengine_asr_model(asr()));
        clear_tts_if(is_volcengine_tts_model(tts()));
    }
    if (!facts.xiaomi) clear_tts_if(is_xiaomi_tts_model(tts()));
    if (!facts.edge) clear_tts_if(is_msedge_tts_model(tts()));
    if (!facts.openai) clear_asr_if(is_openai_asr_model(asr()));
    // Compared by exact text, without a catalog lookup, so other spellings are left alone.
    if (!facts.xai) clear_asr_if(asr() == "grok-stt" || asr() == "xai/stt" || asr() == "xai");
    if (!facts.aliyun_usable) clear_asr_if(is_aliyun_family_provider(asr()));
    if (!facts.minimax) clear_tts_if(is_minimax_tts_model(tts()));
    if (!facts.orvane_cloud) {
        clear_asr_if(asr() == kOrvaneCloudAsrModel || asr() == kOrvaneCloudProviderId);
        clear_tts_if(tts() == kOrvaneCloudTtsModel || tts() == kOrvaneCloudProviderId);
    }
    return cleared;
}

// The initializer_list does not own its elements. A Family is built inside the call that uses it;
// a copy kept longer could be left with a dangling list.
struct Family {
    std::initializer_list<std::string_view> accepted;
    std::string_view provider;
    std::string_view capability;
    std::string_view expected_model;  // empty: any catalog hit counts
};

// The fixed names are tried first and settle the matter without the catalog. They hold bare
// provider names as well as model ids, so "openai" alone is in the family.
bool in_family(std::string_view id, const Family& family) {
    if (std::find(family.accepted.begin(), family.accepted.end(), id) != family.accepted.end()) return true;
    const auto* found = quor::catalog::appcat::find_provider_catalog_model(family.provider, family.capability, id);
    if (!found) return false;
    // A catalog hit on a different model of the same provider does not count, unless the family
    // names no expected model.
    return family.expected_model.empty() || found->id == family.expected_model;
}

}  // namespace

// Being enabled is not enough: the "api_key" credential must exist and hold more than white space.
bool aliyun_provider_is_ready(const CloudVoiceConfig& config) {
    auto it = config.providers.find("aliyun");
    if (it == config.providers.end() || !it->second.enabled) return false;
    auto key = it->second.credentials.find("api_key");
    return key != it->second.credentials.end() && !utf8::is_blank(key->second);
}

bool uses_orvane_cloud_voice(const CloudVoiceConfig& config,
                             const std::function<std::optional<std::string>()>& access_token) {
    // The token is asked for first, so a signed-out user gets false whatever is configured. The
    // entry's enabled flag plays no part in the answer.
    if (!access_token || !access_token()) return false;
    auto it = config.providers.find(std::string(kOrvaneCloudProviderId));
    return it != config.providers.end() && !utf8::is_blank(it->second.endpoint);
}

bool is_msedge_tts_model(std::string_view id) {
    return in_family(id, {{"edge", "msedge", "ms-edge", "msedge/tts"}, "msedge", "tts.stream", "msedge/tts"});
}
// The id is trimmed here, so " aliyun " matches. With no expected model, any "asr.stream" model
// the catalog finds for this provider also matches.
bool is_aliyun_family_provider(std::string_view id) {
    return in_family(utf8::trim_white_space(id), {{"aliyun", "alibaba", "dashscope", "aliyun/paraformer-realtime-v2",
                                                   "aliyun/qwen3-asr-flash-realtime"},
                                                  "aliyun",
                                                  "asr.stream",
                                                  ""});
}
bool is_openai_asr_model(std::string_view id) {
    return in_family(id, {{"openai", "gpt-4o-transcribe", "gpt-4o-mini-transcribe", "openai/gpt-4o-mini-transcribe"},
                          "openai",
                          "asr.transcribe",
                          "openai/gpt-4o-mini-transcribe"});
}
bool is_xiaomi_tts_model(std::string_view id) {
    return in_family(
        id,
        {{"mimo", "xiaomi", "mimo-v2.5-tts", "xiaomi/mimo-v2.5-tts"}, "xiaomi", "tts.stream", "xiaomi/mimo-v2.5-tts"});
}
bool is_minimax_tts_model(std::string_view id) {
    return in_family(id, {{"minimax", "minimax/speech-01-turbo", "speech-01-turbo", "speech-02"},
                          "minimax",
                          "tts.stream",
                          "minimax/speech-01-turbo"});
}
bool is_volcengine_asr_model(std::string_view id) {
    return in_family(
        id, {{"volcengine/seed-asr", "volcengine", "volcano"}, "volcengine", "asr.stream", "volcengine/seed-asr"});
}
// Shares the bare names "volcengine" and "volcano" with the recognition test; the capability and
// the full model id tell the two apart.
bool is_volcengine_tts_model(std::string_view id) {
    return in_family(
        id, {{"volcengine/seed-tts", "volcengine", "volcano"}, "volcengine", "tts.stream", "volcengine/seed-tts"});
}

// The token function is called at most once per pass, while the flags are gathered.
bool clear_unserved_models(config::ActiveModels& models, const CloudVoiceConfig& config,
                           const std::function<std::optional<std::string>()>& access_token) {
    return clear_models_without_provider(models, provider_facts(config, access_token));
}

}  // namespace orvane::cloud_voice
