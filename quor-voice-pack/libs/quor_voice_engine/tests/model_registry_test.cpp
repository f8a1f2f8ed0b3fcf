/*
 * Pins down the embedded model catalog, the lookups over it and the error texts of its JSON
 * readers. The catalog tests compare exact ids, counts and positions, so adding, removing or
 * reordering a shipped model or voice means changing the expectations here. The reader tests
 * instead build small JSON texts, change one thing at a time and check either the parsed record or
 * part of the error message. No state is shared between tests: each one parses or looks up what it
 * needs.
 */
#include <gtest/gtest.h>

#include "quor_voice_engine/model_registry.hpp"

namespace {
using namespace quor::voice;

// Keeps catalog order, so comparing the result with a list catches a reordered model as well as a
// missing one.
std::vector<std::string> ids_of(const std::vector<ModelInfo>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.id);
    return out;
}

TEST(ModelCatalog, EmbeddedCatalogReadsAsShipped) {
    const ModelCatalog catalog = parse_model_catalog();
    EXPECT_EQ(catalog.schema_version, 2u);
    EXPECT_EQ(catalog.models_root, "~/.quor/models");
    ASSERT_EQ(catalog.recommended_profiles.size(), 2u);
    EXPECT_EQ(catalog.recommended_profiles[1].asr, "asr_streaming_zipformer_zh_14m");
    EXPECT_EQ(catalog.notes.size(), 4u);
    ASSERT_EQ(catalog.tts_providers.size(), 3u);
    EXPECT_EQ(catalog.tts_providers[0].id, "msedge");
    EXPECT_EQ(catalog.tts_providers[1].id, "minimax");
    EXPECT_EQ(catalog.tts_providers[2].id, "volcano");
    EXPECT_EQ(catalog.tts_providers[0].sample_rate, 24000u);
    // This order also gives the indexes used below their meaning: 0 is the keyword model, 2 the
    // 0.6B Qwen3 model, 4 Matcha and 5 Kokoro.
    EXPECT_EQ(
        ids_of(catalog.models),
        (std::vector<std::string>{"kws_sherpa_wenetspeech_3_3m", "asr_streaming_zipformer_small_bilingual_zh_en",
                                  "asr_candle_qwen3_asr_0_6b", "asr_candle_qwen3_asr_1_7b", "tts_matcha_zh_2024_05_30",
                                  "tts_kokoro_multilang_v1_0", "speaker_segmentation_pyannote_3_0",
                                  "speaker_embedding_3dspeaker", "speaker_segmentation_reverb_v1",
                                  "speaker_embedding_campplus_zh_en", "speaker_embedding_wespeaker_en_resnet34"}));
    const auto& matcha = catalog.models[4];
    ASSERT_EQ(matcha.extra_downloads.size(), 1u);
    EXPECT_EQ(matcha.extra_downloads[0].relative_path, "vocos-22khz-univ.onnx");
    EXPECT_EQ(catalog.models[5].voices.size(), 53u);
    EXPECT_EQ(catalog.models[2].source.verified, false);
    EXPECT_EQ(catalog.models[0].estimated_size_mb, 14u);
    // Two builds are equal and independent.
    ModelCatalog second = parse_model_catalog();
    EXPECT_EQ(second, catalog);
    second.models.clear();
    EXPECT_EQ(parse_model_catalog().models.size(), 11u);
}

TEST(ModelRegistry, FindModelInfoByEachKey) {
    // An alias-like short key is enough to find a model, but matching is case-sensitive, as the
    // next check shows with a capital S.
    EXPECT_EQ(find_model_info("streaming")->id, "asr_streaming_zipformer_small_bilingual_zh_en");
    EXPECT_FALSE(find_model_info("Streaming"));
    // Three different keys lead to the same record. The bare "qwen3-asr" picks the 0.6B model
    // although the catalog also holds a 1.7B one.
    EXPECT_EQ(find_model_info("candle/qwen3-asr/0.6b")->id, "asr_candle_qwen3_asr_0_6b");
    EXPECT_EQ(find_model_info("Qwen/Qwen3-ASR-0.6B")->id, "asr_candle_qwen3_asr_0_6b");
    EXPECT_EQ(find_model_info("qwen3-asr")->id, "asr_candle_qwen3_asr_0_6b");
    EXPECT_FALSE(find_model_info(""));
    EXPECT_TRUE(tts_voice_options("").empty());
}

// Provider ids and model ids go through the same voice lookup, so "msedge" and
// "tts_matcha_zh_2024_05_30" are both valid arguments.
TEST(ModelRegistry, DefaultVoices) {
    EXPECT_EQ(default_tts_voice_id("msedge"), "zh-CN-XiaoxiaoNeural");
    EXPECT_EQ(default_tts_voice_id("volcano"), "zh_female_shuangkuaisisi_moon_bigtts");
    EXPECT_EQ(default_tts_voice_id("minimax"), "male-qn-qingse");
    EXPECT_EQ(default_tts_voice_id("MSEDGE"), std::nullopt);
    EXPECT_EQ(default_tts_voice_id("tts_matcha_zh_2024_05_30"), "baker_female");
    EXPECT_EQ(tts_voice_options("tts_kokoro_multilang_v1_0").size(), 53u);
    // The default need not be the first voice: zf_xiaoxiao sits at index 47 of the 53 Kokoro
    // voices.
    EXPECT_EQ(default_tts_voice_id("sherpa-onnx/kokoro/kokoro-multi-lang-v1_0"), "zf_xiaoxiao");
    const auto kokoro = tts_voice_options("tts_kokoro_multilang_v1_0");
    EXPECT_EQ(kokoro[47].id, "zf_xiaoxiao");
    EXPECT_EQ(kokoro[47].language, "zh-CN");
    EXPECT_EQ(kokoro[52].notes, "speaker id 52");
    EXPECT_EQ(kokoro[20].language, "en-GB");
    EXPECT_EQ(kokoro[20].gender, "female");
    // A model that exists but has no voices gives an empty list and no default, the same answer as
    // an unknown id.
    EXPECT_TRUE(tts_voice_options("kws_sherpa_wenetspeech_3_3m").empty());
    EXPECT_EQ(default_tts_voice_id("kws_sherpa_wenetspeech_3_3m"), std::nullopt);
}

TEST(FindDefaultVoiceOption, FirstMarkedVoice) {
    EXPECT_FALSE(find_default_voice_option({}));
    // Voice "a" is passed over because it is unmarked, and of the two marked ones the earlier,
    // "b", wins.
    std::vector<VoiceOption> voices{{.id = "a"}, {.id = "b", .is_default = true}, {.id = "c", .is_default = true}};
    EXPECT_EQ(find_default_voice_option(voices)->id, "b");
}

// Holds just the fields a record cannot do without; an empty "required_files" array still counts
// as present. The record's own closing brace must stay the last one in the text, because with()
// inserts in front of it.
constexpr std::string_view kRequiredOnly = R"({
  "id": "m", "namespace": "a/b/c", "category": "asr", "family": "f", "display_name": "M",
  "default_variant": "v", "support_level": "current", "runtime_status": "supported",
  "engine_backend": "onnx", "managed_by": "voice_engine_http", "local_dir": "d",
  "required_files": [], "preferred_for": "p", "source": {"kind": "k", "url": "u"}
})";

// Adds members to the minimal record. Searching from the end finds the outer brace; a forward
// search would stop at the one closing "source" and put the members in there. Pass the members
// without a leading comma: "streaming": null becomes ,"streaming": null before the final brace.
std::string with(std::string_view extra) {
    std::string text(kRequiredOnly);
    text.insert(text.rfind('}'), std::string(",") + std::string(extra));
    return text;
}

TEST(ReadModelInfo, RequiredFieldsAndDefaults) {
    auto info = read_model_info(kRequiredOnly);
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info->aliases.empty() && info->traits.empty() && info->voices.empty() && info->extra_downloads.empty());
    // Leaving "streaming" out reads as false, yet writing it as null is an error in the table
    // below.
    EXPECT_FALSE(info->streaming);
    EXPECT_FALSE(info->estimated_size_mb);
    EXPECT_FALSE(info->source.docs_url || info->source.verified || info->source.note);
}

// Each extra is added to a record that is valid by itself, so the outcome depends on the extra
// alone. The size must fit 32 unsigned bits: 4294967295 passes, 4294967296 and -1 are invalid
// values. 14.0 and 1e3 are whole numbers but written as floating point, so they fail by type
// instead.
TEST(ReadModelInfo, TypeRules) {
    struct Case {
        std::string extra;
        bool ok;
        std::string error_part;
    };
    const Case cases[] = {
        {R"("estimated_size_mb": null)", true, ""},
        {R"("estimated_size_mb": 0)", true, ""},
        {R"("estimated_size_mb": 4294967295)", true, ""},
        {R"("estimated_size_mb": 4294967296)", false, "invalid value"},
        {R"("estimated_size_mb": -1)", false, "invalid value"},
        {R"("estimated_size_mb": 14.0)", false, "invalid type"},
        {R"("estimated_size_mb": 1e3)", false, "invalid type"},
        {R"("streaming": null)", false, "invalid type"},
        {R"("aliases": null)", false, "invalid type"},
        {R"("id": "m")", false, "duplicate field `id`"},
        {R"("junk": [1,)", false, "expected value at line "},
        {R"("ID": 1, "extra": {"x": [1, null]}, "extra2": 1)", true, ""},
        // Only the record's own keys count twice; an undeclared one may repeat, and what an
        // undeclared key holds is any well-formed value.
        {R"("extra": 1, "extra": [2], "extra": {"x": 1, "x": 2})", true, ""},
        {R"("voices": [{"id": "v", "display_name": "V", "tag": 1, "tag": 2}])", true, ""},
        {R"("voices": [{"id": "v", "display_name": "V", "id": "w"}])", false, "duplicate field `id`"},
        {R"("extra_downloads": [{"url": "u"}])", false, "missing field `relative_path`"},
        {R"("source": {"kind": "k", "url": "u", "verified": null})", false, "duplicate field `source`"},
        {R"("voices": [{"id": "v"}])", false, "missing field `display_name`"},
    };
    for (const auto& c : cases) {
        auto info = read_model_info(with(c.extra));
        EXPECT_EQ(info.has_value(), c.ok) << c.extra;
        // The error text is read only when there is one; a case that wrongly succeeds has already
        // failed the check above.
        if (!c.ok && !info) {
            EXPECT_NE(info.error().find(c.error_part), std::string::npos) << info.error();
        }
    }
    // With several fields missing, the message names "namespace", the first one after "id" in the
    // minimal record.
    auto missing_two = read_model_info(R"({"id": "m"})");
    ASSERT_FALSE(missing_two);
    EXPECT_NE(missing_two.error().find("missing field `namespace`"), std::string::npos) << missing_two.error();
    // Well-formed JSON is not enough; the top-level value must be an object.
    EXPECT_FALSE(read_model_info(R"("just a string")"));
    EXPECT_FALSE(read_model_info(with(R"("junk": [1,)")));
}

TEST(ParseModelCatalogTexts, DocumentErrorsNameTheDocument) {
    // The smallest catalog document that parses. The other four texts may be plain empty objects,
    // so each case below can break one document and leave the rest valid.
    const std::string base = R"({"schema_version": 2, "generated_by": "g", "models_root": "r", "models": []})";
    auto ok = parse_model_catalog_texts({base, "{}", "{}", "{}", "{}"});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(ok->models.empty());
    auto no_models = parse_model_catalog_texts(
        {R"({"schema_version": 2, "generated_by": "g", "models_root": "r"})", "{}", "{}", "{}", "{}"});
    ASSERT_FALSE(no_models);
    EXPECT_TRUE(no_models.error().starts_with("models/catalog.json must be valid: missing field `models`"))
        << no_models.error();
    // The position in the argument list decides the name in the error: the second text is reported
    // as models/kws.json, the fourth as models/tts.json.
    auto bad_tts = parse_model_catalog_texts(
        {base, "{}", "{}", R"({"tts_providers": [{"id": "x", "display_name": "X", "sample_rate": -5}]})", "{}"});
    ASSERT_FALSE(bad_tts);
    EXPECT_TRUE(bad_tts.error().starts_with("models/tts.json: invalid value")) << bad_tts.error();
    // The object itself is complete; the leftover "x" after it is what makes the document fail.
    auto trailing = parse_model_catalog_texts({base, "{} x", "{}", "{}", "{}"});
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().starts_with("models/kws.json: ")) << trailing.error();
    // A null sample rate is accepted and reads as unset, unlike the negative one above.
    auto null_rate = parse_model_catalog_texts(
        {base, "{}", "{}", R"({"tts_providers": [{"id": "x", "display_name": "X", "sample_rate": null}]})", "{}"});
    ASSERT_TRUE(null_rate);
    EXPECT_FALSE(null_rate->tts_providers[0].sample_rate);
}

}  // namespace
