// The record readers on two large settings values, each in its two written forms (members by name,
// and the array of each record's values in declaration order), against a plain nlohmann parse of
// the same bytes: a voice dictionary of 1,000 entries and a cloud voice configuration with every
// block filled and eight generic providers. Argument 0 is the object form, 1 the array form.

#include <initializer_list>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "cloud_voice/cloud_voice_config.hpp"
#include "voice_data/voice_dictionary.hpp"

namespace bench_forms {

using namespace orvane;

voice_data::VoiceDictionaryConfig thousand_entries() {
    voice_data::VoiceDictionaryConfig config;
    for (int i = 0; i < 1000; ++i) {
        voice_data::VoiceDictionaryEntry e;
        e.id = "entry-" + std::to_string(i);
        e.phrase = (i % 2 == 0 ? "语音键盘 " : "Orvane term ") + std::to_string(i);
        e.enabled = i % 7 != 0;
        if (i % 3 == 0) e.boost = 1.5f;
        e.pinned = i % 11 == 0;
        e.usage_count = i * 3;
        if (i % 2 == 1) e.last_used_at = "2026-12-01T08:00:00.000Z";
        e.rank_score = i * 0.25;
        e.sort_order = i;
        config.entries.push_back(std::move(e));
    }
    return config;
}

// The same value with every record as the array of its values in declaration order.
nlohmann::ordered_json as_arrays(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (std::string_view key : keys) {
        const auto found = object.find(std::string(key));
        out.push_back(found == object.end() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(*found));
    }
    return out;
}

std::string dictionary_text(bool arrays) {
    const auto config = thousand_entries();
    if (!arrays) return json::to_text(config);
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const auto& e : config.entries)
        entries.push_back(nlohmann::ordered_json::array(
            {e.id, e.phrase, e.enabled, e.boost ? nlohmann::ordered_json(*e.boost) : nlohmann::ordered_json(nullptr),
             e.pinned, e.usage_count,
             e.last_used_at ? nlohmann::ordered_json(*e.last_used_at) : nlohmann::ordered_json(nullptr), e.rank_score,
             e.sort_order}));
    return nlohmann::ordered_json::array({entries}).dump();
}

cloud_voice::CloudVoiceConfig full_cloud_voice_config() {
    auto config = cloud_voice::default_cloud_voice_config();
    config.volcano.enabled = true;
    config.volcano.asr_app_key = "asr-app";
    config.volcano.tts_app_key = "tts-app";
    config.xiaomi.enabled = true;
    config.xiaomi.instruction = "用自然、温和的语气朗读。";
    config.openai.enabled = true;
    config.openai.api_base = "https://api.openai.example/v1";
    config.openai.proxy = "http://127.0.0.1:7890";
    config.xai.api_base = "https://api.x.example/v1";
    for (int p = 0; p < 8; ++p) {
        auto& provider = config.providers["provider-" + std::to_string(p)];
        provider.enabled = p % 2 == 0;
        provider.endpoint = "wss://voice-" + std::to_string(p) + ".example/v1/stream";
        provider.proxy = p % 3 == 0 ? "http://127.0.0.1:7890" : "";
        provider.models = {{"asr.stream", "model-asr-" + std::to_string(p)}, {"tts.stream", "model-tts"}};
        provider.voices = {{"tts.stream", "voice-" + std::to_string(p)}};
        for (int m = 0; m < 4; ++m) {
            cloud_voice::CustomProviderModelConfig model{"custom-" + std::to_string(m),
                                                         "自定义模型 " + std::to_string(m),
                                                         m % 2 == 0 ? "asr.stream" : "tts.stream",
                                                         {}};
            for (int v = 0; v < 3; ++v) model.voices.push_back({"v" + std::to_string(v), "声音 " + std::to_string(v)});
            provider.custom_models.push_back(std::move(model));
        }
    }
    return config;
}

std::string cloud_voice_text(bool arrays) {
    const nlohmann::json object = cloud_voice::write_cloud_voice_config(full_cloud_voice_config());
    if (!arrays) return object.dump();
    nlohmann::ordered_json providers = nlohmann::ordered_json::object();
    for (const auto& [name, provider] : object.at("providers").items()) {
        auto block = as_arrays(provider, {"enabled", "endpoint", "proxy", "credentials", "models", "voices"});
        nlohmann::ordered_json models = nlohmann::ordered_json::array();
        for (const auto& model : provider.at("customModels")) {
            auto entry = as_arrays(model, {"id", "displayName", "capability"});
            nlohmann::ordered_json voices = nlohmann::ordered_json::array();
            for (const auto& voice : model.at("voices")) voices.push_back(as_arrays(voice, {"id", "displayName"}));
            entry.push_back(std::move(voices));
            models.push_back(std::move(entry));
        }
        block.push_back(std::move(models));
        providers[name] = std::move(block);
    }
    return nlohmann::ordered_json::array(
               {as_arrays(object.at("volcano"),
                          {"enabled", "accessKey", "asrAppKey", "ttsAppKey", "asrEndpoint", "ttsEndpoint",
                           "asrResourceId", "ttsResourceId", "language", "ttsVoice"}),
                as_arrays(object.at("xiaomi"),
                          {"enabled", "apiKey", "endpoint", "model", "voice", "sampleRate", "format", "instruction"}),
                as_arrays(object.at("edge"), {"enabled", "ttsVoice", "sampleRate"}),
                as_arrays(object.at("openai"), {"enabled", "apiKey", "apiBase", "model", "proxy"}),
                as_arrays(object.at("xai"), {"enabled", "apiKey", "apiBase"}), providers})
        .dump();
}

void BM_FormsDictionaryRead(benchmark::State& state) {
    const std::string text = dictionary_text(state.range(0) == 1);
    const auto expected = thousand_entries();
    if (auto first = json::from_text<voice_data::VoiceDictionaryConfig>(text); !first || !(*first == expected)) {
        state.SkipWithError(first ? "the two forms read differently" : first.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto read = json::from_text<voice_data::VoiceDictionaryConfig>(text);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_FormsDictionaryPlainParse(benchmark::State& state) {
    const std::string text = dictionary_text(state.range(0) == 1);
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FormsCloudVoiceRead(benchmark::State& state) {
    const std::string text = cloud_voice_text(state.range(0) == 1);
    const auto expected = full_cloud_voice_config();
    if (auto first = cloud_voice::read_cloud_voice_config_text(text); !first || !(*first == expected)) {
        state.SkipWithError(first ? "the two forms read differently" : first.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto read = cloud_voice::read_cloud_voice_config_text(text);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_FormsCloudVoicePlainParse(benchmark::State& state) {
    const std::string text = cloud_voice_text(state.range(0) == 1);
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_FormsDictionaryRead)->Arg(0)->Arg(1);
BENCHMARK(BM_FormsDictionaryPlainParse)->Arg(0)->Arg(1);
BENCHMARK(BM_FormsCloudVoiceRead)->Arg(0)->Arg(1);
BENCHMARK(BM_FormsCloudVoicePlainParse)->Arg(0)->Arg(1);

}  // namespace bench_forms
