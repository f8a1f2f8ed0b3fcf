#include "quor_provider_catalog/app_catalog.hpp"

#include <atomic>
#include <utility>

#include "base/utf8.hpp"
#include "catalog_data.hpp"
#include "matching.hpp"

namespace quor::catalog::appcat {

namespace json = orvane::json;
using json::RecordSpec;

namespace {

// The application catalog is read in its object form only: an array where a record belongs is a
// wrong type, at every depth.
template <class T>
bool read_object(json::Reader& r, json::NodeRef n, T& out) {
    const json::detail::RecordTable& table = json::detail::record_table<T>();
    if (n.kind() != json::Kind::object) return r.invalid_type(n, table.expecting);
    T result{};
    if (!json::detail::read_record(r, n, table, &result, json::detail::RecordContext{table.expecting, {}, 0}))
        return false;
    out = std::move(result);
    return true;
}

}  // namespace

RecordSpec json_spec(const VoiceCatalogEntry*) {
    return RecordSpec("VoiceCatalogEntry")
        .field("language", {.defaulted = true})
        .field("gender", {.defaulted = true})
        .field("notes", {.defaulted = true})
        .field("is_default", {.defaulted = true});
}
bool json_read(json::Reader& r, json::NodeRef n, VoiceCatalogEntry& out) { return read_object(r, n, out); }

RecordSpec json_spec(const ProviderModel*) {
    return RecordSpec("ProviderModel")
        .field("aliases", {.defaulted = true})
        .field("features", {.defaulted = true})
        .field("is_default", {.key = "default", .defaulted = true})
        .field("requires_api_key", {.defaulted = true})
        .field("voices", {.defaulted = true})
        .field("sample_rates", {.defaulted = true})
        .field("notes", {.defaulted = true});
}
bool json_read(json::Reader& r, json::NodeRef n, ProviderModel& out) { return read_object(r, n, out); }

RecordSpec json_spec(const ProviderCredentialRequirement*) {
    return RecordSpec("ProviderCredentialRequirement")
        .field("env", {.defaulted = true})
        .field("required_for", {.defaulted = true})
        .field("required", {.defaulted = true})
        .field("scope", {.defaulted = true});
}
bool json_read(json::Reader& r, json::NodeRef n, ProviderCredentialRequirement& out) { return read_object(r, n, out); }

RecordSpec json_spec(const ProviderEndpoint*) {
    return RecordSpec("ProviderEndpoint")
        .field("transport", {.defaulted = true})
        .field("env", {.defaulted = true})
        .field("is_default", {.key = "default", .defaulted = true});
}
bool json_read(json::Reader& r, json::NodeRef n, ProviderEndpoint& out) { return read_object(r, n, out); }

RecordSpec json_spec(const ProviderCatalogEntry*) {
    return RecordSpec("ProviderCatalogEntry")
        .field("aliases", {.defaulted = true})
        .field("capabilities", {.defaulted = true})
        .field("visible_in_integrations", {.defaulted = true})
        .field("visible_in_llm", {.defaulted = true})
        .field("requires_api_key", {.defaulted = true})
        .field("default_base_url", {.defaulted = true})
        .field("endpoints", {.defaulted = true})
        .field("credential_requirements", {.defaulted = true})
        .field("models", {.defaulted = true})
        .field("notes", {.defaulted = true});
}
bool json_read(json::Reader& r, json::NodeRef n, ProviderCatalogEntry& out) { return read_object(r, n, out); }

RecordSpec json_spec(const ProviderCatalog*) { return RecordSpec("ProviderCatalog"); }
bool json_read(json::Reader& r, json::NodeRef n, ProviderCatalog& out) { return read_object(r, n, out); }

std::string_view provider_catalog_json() { return detail::app_catalog_document(); }

orvane::Result<ProviderCatalog> read_provider_catalog(std::string_view text) {
    return json::from_text<ProviderCatalog>(text);
}

namespace {

std::atomic<bool> g_loaded{false};

}  // namespace

ProviderCatalog read_provider_catalog_or_stop(std::string_view text) {
    auto read = read_provider_catalog(text);
    // The built-in document is fixed at build time and checked by the tests: a failure is a
    // broken build, not bad input.
    if (!read) orvane::fatal("provider catalog JSON must be valid: " + read.error().message());
    return std::move(*read);
}

const ProviderCatalog& app_provider_catalog() {
    // Read exactly once; concurrent first callers wait for the one reading.
    static const ProviderCatalog catalog = [] {
        ProviderCatalog read = read_provider_catalog_or_stop(provider_catalog_json());
        g_loaded.store(true, std::memory_order_release);
        return read;
    }();
    return catalog;
}

bool app_provider_catalog_loaded() { return g_loaded.load(std::memory_order_acquire); }

const ProviderCatalogEntry* find_catalog_provider(const ProviderCatalog& catalog, std::string_view provider_id) {
    const std::string key = detail::trim_and_fold(provider_id);
    if (key.empty()) return nullptr;
    for (const ProviderCatalogEntry& entry : catalog.providers) {
        if (detail::trim_and_fold(entry.id) == key) return &entry;
        for (const std::string& alias : entry.aliases)
            if (detail::trim_and_fold(alias) == key) return &entry;
    }
    return nullptr;
}

const ProviderCatalogEntry* find_catalog_provider(std::string_view provider_id) {
    // A blank id finds nothing and does not read the catalog.
    if (orvane::utf8::trim_white_space(provider_id).empty()) return nullptr;
    return find_catalog_provider(app_provider_catalog(), provider_id);
}

const ProviderModel* find_provider_catalog_model(const ProviderCatalog& catalog, std::string_view provider_id,
                                                 std::string_view capability, std::optional<std::string_view> model) {
    const ProviderCatalogEntry* entry = find_catalog_provider(catalog, provider_id);
    if (entry == nullptr) return nullptr;
    const std::string key = model ? detail::trim_and_fold(*model) : std::string();
    if (!key.empty()) {
        // A named request never falls back to the default model.
        for (const ProviderModel& candidate : entry->models) {
            if (candidate.capability != capability) continue;
            if (detail::trim_and_fold(candidate.id) == key || detail::trim_and_fold(candidate.upstream_model_id) == key)
                return &candidate;
            for (const std::string& alias : candidate.aliases)
                if (detail::trim_and_fold(alias) == key) return &candidate;
        }
        return nullptr;
    }
    return detail::default_for_capability(entry->models, capability);
}

const ProviderModel* find_provider_catalog_model(std::string_view provider_id, std::string_view capability,
                                                 std::optional<std::string_view> model) {
    if (orvane::utf8::trim_white_space(provider_id).empty()) return nullptr;
    return find_provider_catalog_model(app_provider_catalog(), provider_id, capability, model);
}

std::optional<std::string> find_catalog_endpoint_url(const ProviderCatalog& catalog, std::string_view provider_id,
                                                     std::string_view capability) {
    const ProviderCatalogEntry* entry = find_catalog_provider(catalog, provider_id);
    if (entry == nullptr) return std::nullopt;
    const ProviderEndpoint* endpoint = detail::default_for_capability(entry->endpoints, capability);
    if (endpoint == nullptr) return std::nullopt;
    return endpoint->url;
}

std::optional<std::string> find_catalog_endpoint_url(std::string_view provider_id, std::string_view capability) {
    if (orvane::utf8::trim_white_space(provider_id).empty()) return std::nullopt;
    return find_catalog_endpoint_url(app_provider_catalog(), provider_id, capability);
}

}  // namespace quor::catalog::appcat
