/*
 * Turns JSON catalog texts into typed records and answers lookups on them. Small readers, one for
 * each value type, are combined into field tables that read_record walks; each reader returns an
 * error text or nullopt, and the first error ends the whole read. The path of the current value is
 * passed down through the calls so that an error can say where it arose. The base text is read
 * first, the four category texts are appended to it, and the find functions search the merged
 * lists in that order. No catalog is cached: each lookup by name parses the embedded texts again.
 */
#include "quor_voice_engine/model_registry.hpp"

#include <fmt/format.h>

#include <functional>
#include "base/error.hpp"
#include "base/json/document.hpp"
#include "model_catalog_data.hpp"

namespace quor::voice {
namespace {

// The records are read from our own strict document, which keeps every member in text order,
// repeated keys included: only a record's own field given twice is a fault, while an undeclared
// key is skipped with its value however often it comes.
using orvane::json::Kind;
using orvane::json::NodeRef;
using Error = std::optional<std::string>;

// The root has an empty path, so its errors say "at the top level"; a nested value gives, for
// example, "at models[2].source.url".
std::string at(const std::string& path) { return path.empty() ? "at the top level" : "at " + path; }

// The words used in error texts. The three number kinds share one name, since the reader of a
// message cares about the JSON type and not about how the number is stored.
std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::null: return "null";
        case Kind::boolean: return "boolean";
        case Kind::u64:
        case Kind::i64:
        case Kind::f64: return "number";
        case Kind::string:
        case Kind::scalar: return "string";
        case Kind::array: return "array";
        case Kind::object: return "object";
    }
    return "value";
}

// A number given for the id of the first model yields "invalid type: number, expected a string at
// models[0].id".
Error invalid_type(NodeRef v, std::string_view expected, const std::string& path) {
    return fmt::format("invalid type: {}, expected {} {}", kind_name(v.kind()), expected, at(path));
}

// Copies the text out of the node, so the finished record does not depend on the parsed document,
// which is gone once the read function returns.
Error read_text(NodeRef v, const std::string& path, std::string& out) {
    if (v.kind() != Kind::string) return invalid_type(v, "a string", path);
    out = std::string(v.node().text);
    return std::nullopt;
}

// A null counts as a valid value and leaves `out` as it was, which is empty for a freshly built
// record. An empty string is different: it sets `out` to "". On a type error `out` is not touched.
Error read_opt_text(NodeRef v, const std::string& path, std::optional<std::string>& out) {
    if (v.kind() == Kind::null) return std::nullopt;
    std::string text;
    if (auto e = read_text(v, path, text)) return e;
    out = std::move(text);
    return std::nullopt;
}

Error read_bool(NodeRef v, const std::string& path, bool& out) {
    if (v.kind() != Kind::boolean) return invalid_type(v, "a boolean", path);
    out = v.node().boolean;
    return std::nullopt;
}

// Keeps three states apart: true, false, and nothing given. A null ends in the same state as a key
// that is absent.
Error read_opt_bool(NodeRef v, const std::string& path, std::optional<bool>& out) {
    if (v.kind() == Kind::null) return std::nullopt;
    bool value = false;
    if (auto e = read_bool(v, path, value)) return e;
    out = value;
    return std::nullopt;
}

// Accepts 0 to 4294967295. The range is checked before the cast, because 4294967296 would
// otherwise be cut down to 0. A value stored as i64 is refused with its number in the message, and
// one stored as f64 falls through to the type error.
Error read_u32(NodeRef v, const std::string& path, std::uint32_t& out) {
    if (v.kind() == Kind::u64) {
        const std::uint64_t value = v.node().u64;
        if (value > UINT32_MAX) return fmt::format("invalid value: integer `{}`, expected u32 {}", value, at(path));
        out = static_cast<std::uint32_t>(value);
        return std::nullopt;
    }
    if (v.kind() == Kind::i64) {
        return fmt::format("invalid value: integer `{}`, expected u32 {}", v.node().i64, at(path));
    }
    return invalid_type(v, "u32", path);
}

Error read_opt_u32(NodeRef v, const std::string& path, std::optional<std::uint32_t>& out) {
    if (v.kind() == Kind::null) return std::nullopt;
    std::uint32_t value = 0;
    if (auto e = read_u32(v, path, value)) return e;
    out = value;
    return std::nullopt;
}

// Reads an array element by element, giving each one a path such as "voices[0]". `out` is cleared
// first, so a default list is replaced and not extended. On a failure `out` keeps the elements
// read before it, so callers must discard the record, as the read functions here do by returning
// the error.
template <class T, class ReadElement>
Error read_list(NodeRef v, const std::string& path, std::vector<T>& out, ReadElement read_element) {
    if (v.kind() != Kind::array) return invalid_type(v, "a sequence", path);
    out.clear();
    NodeRef element = v.first_child();
    for (std::uint32_t i = 0; i < v.node().count; ++i) {
        // A new value for each element, so that an optional field missing here cannot take over
        // what the element before it had set.
        T value{};
        if (auto e = read_element(element, fmt::format("{}[{}]", path, i), value)) return e;
        out.push_back(std::move(value));
        element = element.next_sibling();
    }
    return std::nullopt;
}

Error read_texts(NodeRef v, const std::string& path, std::vector<std::string>& out) {
    return read_list(v, path, out, read_text);
}

// One declared field: its key, whether a record without it is rejected, and how it is read.
struct Field {
    const char* key;
    bool required;
    // Gets the value node and its full path. It writes through a reference to the member it was
    // built for, see into().
    std::function<Error(NodeRef, const std::string&)> read;
};

// Members in document order; undeclared keys skipped, however often they come; a declared key
// given twice fails before its second value is read; then the first missing required field in
// declared order. Absent optional fields keep the defaults the record was built with.
Error read_record(NodeRef v, const std::string& path, std::string_view record, const std::vector<Field>& fields) {
    if (v.kind() != Kind::object) return invalid_type(v, fmt::format("struct {}", record), path);
    std::vector<bool> seen(fields.size(), false);
    // Keys and values are siblings in one chain: the first child is a key, its next sibling is
    // that key's value, and the sibling after that is the next key. `count` is therefore the
    // number of pairs, and each turn of the loop moves two nodes on.
    NodeRef key = v.first_child();
    for (std::uint32_t m = 0; m < v.node().count; ++m) {
        const NodeRef value = key.next_sibling();
        const std::string_view name = key.node().text;
        // The tables are short, so a linear search is enough. An undeclared key matches no entry
        // and its value is stepped over without being looked at, whatever its type.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (name != fields[i].key) continue;
            if (seen[i]) return fmt::format("duplicate field `{}` {}", name, at(path));
            // Set before the read and regardless of the value, so a null optional field counts as
            // given, and a second occurrence is a duplicate.
            seen[i] = true;
            // Joins with a dot except at the top: "models" at the root, "models[0].source" below
            // it.
            const std::string member = path.empty() ? std::string(name) : path + "." + std::string(name);
            if (auto e = fields[i].read(value, member)) return e;
        }
        key = value.next_sibling();
    }
    // Runs after all members are read, so a bad value is reported ahead of a missing field. An
    // empty model object is reported as missing `id`, the first required entry in its table.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) return fmt::format("missing field `{}` {}", fields[i].key, at(path));
    }
    return std::nullopt;
}

// Binds a reader to the member it fills, which gives fields of different types the one signature
// that Field needs. `out` is held by reference, so the record must stay in place for as long as
// the table is used; the tables here are temporaries that end with the read_record call.
template <class F>
std::function<Error(NodeRef, const std::string&)> into(F read, auto& out) {
    return [read, &out](NodeRef v, const std::string& path) { return read(v, path, out); };
}

// Two fields are required; the rest keep the defaults of VoiceOption when absent. The plain text
// and bool fields do not take null, unlike those read with the read_opt functions.
Error read_voice(NodeRef v, const std::string& path, VoiceOption& out) {
    return read_record(v, path, "VoiceOption",
                       {{"id", true, into(read_text, out.id)},
                        {"display_name", true, into(read_text, out.display_name)},
                        {"language", false, into(read_text, out.language)},
                        {"gender", false, into(read_text, out.gender)},
                        {"notes", false, into(read_text, out.notes)},
                        {"is_default", false, into(read_bool, out.is_default)}});
}

Error read_voices(NodeRef v, const std::string& path, std::vector<VoiceOption>& out) {
    return read_list(v, path, out, read_voice);
}

Error read_source(NodeRef v, const std::string& path, ModelSource& out) {
    return read_record(v, path, "ModelSource",
                       {{"kind", true, into(read_text, out.kind)},
                        {"url", true, into(read_text, out.url)},
                        {"docs_url", false, into(read_opt_text, out.docs_url)},
                        {"verified", false, into(read_opt_bool, out.verified)},
                        {"note", false, into(read_opt_text, out.note)}});
}

Error read_download(NodeRef v, const std::string& path, SupplementalDownload& out) {
    return read_record(
        v, path, "SupplementalDownload",
        {{"url", true, into(read_text, out.url)}, {"relative_path", true, into(read_text, out.relative_path)}});
}

// Reads one catalog entry, both for the merged catalog and for read_model_info, so the two accept
// the same fields. The order of the table decides which missing field is named first.
Error read_model(NodeRef v, const std::string& path, ModelInfo& out) {
    // Fixes the element reader, so that the lambda has the three parameters into() expects of a
    // reader.
    const auto downloads = [](NodeRef j, const std::string& p, std::vector<SupplementalDownload>& o) {
        return read_list(j, p, o, read_download);
    };
    return read_record(v, path, "ModelInfo",
                       {{"id", true, into(read_text, out.id)},
                        {"namespace", true, into(read_text, out.namespace_)},
                        {"aliases", false, into(read_texts, out.aliases)},
                        {"category", true, into(read_text, out.category)},
                        {"family", true, into(read_text, out.family)},
                        {"display_name", true, into(read_text, out.display_name)},
                        {"default_variant", true, into(read_text, out.default_variant)},
                        {"support_level", true, into(read_text, out.support_level)},
                        {"runtime_status", true, into(read_text, out.runtime_status)},
                        {"engine_backend", true, into(read_text, out.engine_backend)},
                        {"managed_by", true, into(read_text, out.managed_by)},
                        {"streaming", false, into(read_bool, out.streaming)},
                        {"local_dir", true, into(read_text, out.local_dir)},
                        {"required_files", true, into(read_texts, out.required_files)},
                        {"estimated_size_mb", false, into(read_opt_u32, out.estimated_size_mb)},
                        {"preferred_for", true, into(read_text, out.preferred_for)},
                        {"traits", false, into(read_texts, out.traits)},
                        {"onnx_providers", false, into(read_texts, out.onnx_providers)},
                        {"tradeoffs", false, into(read_texts, out.tradeoffs)},
                        {"voices", false, into(read_voices, out.voices)},
                        {"extra_downloads", false, into(downloads, out.extra_downloads)},
                        {"source", true, into(read_source, out.source)}});
}

Error read_models(NodeRef v, const std::string& path, std::vector<ModelInfo>& out) {
    return read_list(v, path, out, read_model);
}

Error read_provider(NodeRef v, const std::string& path, TtsProviderInfo& out) {
    return read_record(v, path, "TtsProviderInfo",
                       {{"id", true, into(read_text, out.id)},
                        {"display_name", true, into(read_text, out.display_name)},
                        {"sample_rate", false, into(read_opt_u32, out.sample_rate)},
                        {"voices", false, into(read_voices, out.voices)},
                        {"notes", false, into(read_texts, out.notes)}});
}

Error read_providers(NodeRef v, const std::string& path, std::vector<TtsProviderInfo>& out) {
    return read_list(v, path, out, read_provider);
}

// No field is optional here: a profile without `notes`, for instance, is rejected, and with it the
// whole base text.
Error read_profile(NodeRef v, const std::string& path, RecommendedProfile& out) {
    return read_record(v, path, "RecommendedProfile",
                       {{"id", true, into(read_text, out.id)},
                        {"display_name", true, into(read_text, out.display_name)},
                        {"asr", true, into(read_text, out.asr)},
                        {"tts", true, into(read_text, out.tts)},
                        {"kws", true, into(read_text, out.kws)},
                        {"notes", true, into(read_text, out.notes)}});
}

// Exactly one JSON value (white space may follow). The document views `text`, which must outlive it.
orvane::Result<orvane::json::Document> parse_document(std::string_view text) { return orvane::json::parse(text); }

// What a category text may add to the base catalog. Both lists are optional, so a text of `{}` is
// valid and adds nothing.
struct PartialCatalog {
    std::vector<ModelInfo> models;
    std::vector<TtsProviderInfo> tts_providers;
};

// `doc` must live until read_record returns, since the nodes belong to it. The returned catalog
// holds copies and needs neither `doc` nor `text`.
std::expected<ModelCatalog, std::string> read_base(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(doc.error().message());
    ModelCatalog c;
    const auto profiles = [](NodeRef j, const std::string& p, std::vector<RecommendedProfile>& o) {
        return read_list(j, p, o, read_profile);
    };
    if (auto e = read_record(doc->root(), "", "ModelCatalog",
                             {{"schema_version", true, into(read_u32, c.schema_version)},
                              {"generated_by", true, into(read_text, c.generated_by)},
                              {"models_root", true, into(read_text, c.models_root)},
                              {"recommended_profiles", false, into(profiles, c.recommended_profiles)},
                              {"notes", false, into(read_texts, c.notes)},
                              {"tts_providers", false, into(read_providers, c.tts_providers)},
                              {"models", true, into(read_models, c.models)}})) {
        return std::unexpected(std::move(*e));
    }
    return c;
}

// Other keys are skipped as undeclared, so a `schema_version` or `notes` in a category text has no
// effect on the catalog.
std::expected<PartialCatalog, std::string> read_partial(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(doc.error().message());
    PartialCatalog c;
    if (auto e = read_record(doc->root(), "", "PartialCatalog",
                             {{"models", false, into(read_models, c.models)},
                              {"tts_providers", false, into(read_providers, c.tts_providers)}})) {
        return std::unexpected(std::move(*e));
    }
    return c;
}

// Moves the first match out of a list the caller gives up, which avoids copying a large record.
// Where several items match, the earliest in the list wins.
template <class T, class Pred>
std::optional<T> first_of(std::vector<T>&& list, Pred pred) {
    for (auto& item : list) {
        if (pred(item)) return std::move(item);
    }
    return std::nullopt;
}

}  // namespace

// All or nothing: the first text that fails ends the call, and the models read so far are dropped.
// Entries are appended in the order base, kws, asr, tts, speaker without comparing ids, so for an
// id found twice the lookups return the earlier entry. Changing this order can change their
// results.
std::expected<ModelCatalog, std::string> parse_model_catalog_texts(const CatalogTexts& texts) {
    auto catalog = read_base(texts.base);
    if (!catalog) return std::unexpected("models/catalog.json must be valid: " + catalog.error());
    const std::pair<const char*, std::string_view> categories[] = {
        {"kws", texts.kws}, {"asr", texts.asr}, {"tts", texts.tts}, {"speaker", texts.speaker}};
    for (const auto& [name, text] : categories) {
        auto partial = read_partial(text);
        // Names the category as well as the path, for example "models/tts.json: missing field `id`
        // at models[0]".
        if (!partial) return std::unexpected(fmt::format("models/{}.json: {}", name, partial.error()));
        std::move(partial->models.begin(), partial->models.end(), std::back_inserter(catalog->models));
        std::move(partial->tts_providers.begin(), partial->tts_providers.end(),
                  std::back_inserter(catalog->tts_providers));
    }
    return catalog;
}

// The embedded texts are part of the program, so an error in them is treated as fatal and not
// handed to the caller. The dereference after the check needs a value and so relies on
// orvane::fatal not returning.
ModelCatalog parse_model_catalog() {
    using detail::embedded;
    auto catalog = parse_model_catalog_texts({
        .base = embedded(quor_catalog_base, quor_catalog_base_end),
        .kws = embedded(quor_catalog_kws, quor_catalog_kws_end),
        .asr = embedded(quor_catalog_asr, quor_catalog_asr_end),
        .tts = embedded(quor_catalog_tts, quor_catalog_tts_end),
        .speaker = embedded(quor_catalog_speaker, quor_catalog_speaker_end),
    });
    if (!catalog) orvane::fatal(catalog.error());
    return std::move(*catalog);
}

// Takes the text of a single model object, not a catalog, so paths in its errors start at the
// model's own fields, as in "at source.url".
std::expected<ModelInfo, std::string> read_model_info(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(doc.error().message());
    ModelInfo info;
    if (auto e = read_model(doc->root(), "", info)) return std::unexpected(std::move(*e));
    return info;
}

// Gives nullopt when no voice is marked as default; it does not fall back to the first one.
std::optional<VoiceOption> find_default_voice_option(std::vector<VoiceOption> voices) {
    return first_of(std::move(voices), [](const VoiceOption& v) { return v.is_default; });
}

// The temporary catalog lives until the end of the full expression, long enough for first_of to
// move the match out. The result is the caller's own copy.
std::optional<ModelInfo> find_model_by_id(std::string_view q) {
    return first_of(parse_model_catalog().models, [q](const ModelInfo& m) { return m.id == q; });
}
std::optional<ModelInfo> find_model_by_namespace(std::string_view q) {
    return first_of(parse_model_catalog().models, [q](const ModelInfo& m) { return m.namespace_ == q; });
}
// Aliases are compared exactly, so case and spaces matter.
std::optional<ModelInfo> find_model_by_alias(std::string_view q) {
    return first_of(parse_model_catalog().models, [q](const ModelInfo& m) {
        return std::find(m.aliases.begin(), m.aliases.end(), q) != m.aliases.end();
    });
}
// If models share a default variant, the first in catalog order is returned.
std::optional<ModelInfo> find_model_by_default_variant(std::string_view q) {
    return first_of(parse_model_catalog().models, [q](const ModelInfo& m) { return m.default_variant == q; });
}
std::optional<TtsProviderInfo> find_tts_provider(std::string_view q) {
    return first_of(parse_model_catalog().tts_providers, [q](const TtsProviderInfo& p) { return p.id == q; });
}

// Each step searches all models before the next one starts, so an id match in the last model beats
// an alias match in the first. A query that matches nothing parses the catalog four times.
std::optional<ModelInfo> find_model_info(std::string_view query) {
    if (auto m = find_model_by_id(query)) return m;
    if (auto m = find_model_by_namespace(query)) return m;
    if (auto m = find_model_by_alias(query)) return m;
    return find_model_by_default_variant(query);
}

// Models come before providers. A matching model ends the search even when its voice list is
// empty; the provider of the same name is then not consulted.
std::vector<VoiceOption> tts_voice_options(std::string_view query) {
    if (auto model = find_model_info(query)) return std::move(model->voices);
    if (auto provider = find_tts_provider(query)) return std::move(provider->voices);
    return {};
}

// Gives nullopt both for an unknown query, whose voice list is empty, and for a known one without
// a default voice.
std::optional<std::string> default_tts_voice_id(std::string_view query) {
    auto voice = find_default_voice_option(tts_voice_options(query));
    if (!voice) return std::nullopt;
    return std::move(voice->id);
}

}  // namespace quor::voice
