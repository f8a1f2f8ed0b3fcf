#pragma once

// The catalog of local speech models and cloud speech-synthesis voices carried inside the
// program, and the lookups over it. Every lookup reads the embedded texts afresh; nothing is
// cached.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::voice {

struct VoiceOption {
    std::string id;
    std::string display_name;
    std::string language;
    std::string gender;
    std::string notes;
    bool is_default = false;
    friend bool operator==(const VoiceOption&, const VoiceOption&) = default;
};

struct ModelSource {
    std::string kind;
    std::string url;
    std::optional<std::string> docs_url;
    std::optional<bool> verified;
    std::optional<std::string> note;
    friend bool operator==(const ModelSource&, const ModelSource&) = default;
};

struct SupplementalDownload {
    std::string url;
    std::string relative_path;
    friend bool operator==(const SupplementalDownload&, const SupplementalDownload&) = default;
};

struct ModelInfo {
    std::string id;
    std::string namespace_;  // the key "namespace"
    std::vector<std::string> aliases;
    std::string category;
    std::string family;
    std::string display_name;
    std::string default_variant;
    std::string support_level;
    std::string runtime_status;
    std::string engine_backend;
    std::string managed_by;
    bool streaming = false;
    std::string local_dir;
    std::vector<std::string> required_files;
    std::optional<std::uint32_t> estimated_size_mb;
    std::string preferred_for;
    std::vector<std::string> traits;
    std::vector<std::string> onnx_providers;
    std::vector<std::string> tradeoffs;
    std::vector<VoiceOption> voices;
    std::vector<SupplementalDownload> extra_downloads;
    ModelSource source;
    friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

struct TtsProviderInfo {
    std::string id;
    std::string display_name;
    std::optional<std::uint32_t> sample_rate;
    std::vector<VoiceOption> voices;
    std::vector<std::string> notes;
    friend bool operator==(const TtsProviderInfo&, const TtsProviderInfo&) = default;
};

struct RecommendedProfile {
    std::string id;
    std::string display_name;
    std::string asr;
    std::string tts;
    std::string kws;
    std::string notes;
    friend bool operator==(const RecommendedProfile&, const RecommendedProfile&) = default;
};

struct ModelCatalog {
    std::uint32_t schema_version = 0;
    std::string generated_by;
    std::string models_root;
    std::vector<RecommendedProfile> recommended_profiles;
    std::vector<std::string> notes;
    std::vector<TtsProviderInfo> tts_providers;
    std::vector<ModelInfo> models;
    friend bool operator==(const ModelCatalog&, const ModelCatalog&) = default;
};

// The embedded catalog; stops the program when an embedded text does not read (a build defect).
ModelCatalog parse_model_catalog();

// Joins a base document and the "kws", "asr", "tts" and "speaker" documents, in that order. The
// error is "models/catalog.json must be valid: ..." or "models/<category>.json: ...".
struct CatalogTexts {
    std::string_view base, kws, asr, tts, speaker;
};
std::expected<ModelCatalog, std::string> parse_model_catalog_texts(const CatalogTexts& texts);

// One model record read strictly from its JSON text.
std::expected<ModelInfo, std::string> read_model_info(std::string_view json);

std::optional<VoiceOption> find_default_voice_option(std::vector<VoiceOption> voices);

std::optional<ModelInfo> find_model_by_id(std::string_view query);
std::optional<ModelInfo> find_model_by_namespace(std::string_view query);
std::optional<ModelInfo> find_model_by_alias(std::string_view query);
std::optional<ModelInfo> find_model_by_default_variant(std::string_view query);
std::optional<TtsProviderInfo> find_tts_provider(std::string_view query);

// By id, then namespace, then alias, then default variant; byte-exact comparison.
std::optional<ModelInfo> find_model_info(std::string_view query);
std::vector<VoiceOption> tts_voice_options(std::string_view query);
std::optional<std::string> default_tts_voice_id(std::string_view query);

}  // namespace quor::voice
