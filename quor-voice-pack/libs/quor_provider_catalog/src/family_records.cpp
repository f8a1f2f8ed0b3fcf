#include "quor_provider_catalog/family_records.hpp"

namespace quor::catalog::famcat {

// Fields that have a default or may be absent are `defaulted`: in the array form they may be
// left off at the end, in the object form they keep their initializer when missing.

using orvane::json::RecordSpec;

RecordSpec json_spec(const ProviderCredentialRequirement*) {
    return RecordSpec("ProviderCredentialRequirement").field("scope", {.defaulted = true});
}

RecordSpec json_spec(const ProviderConfigField*) {
    return RecordSpec("ProviderConfigField")
        .field("field_type", {.defaulted = true})
        .field("required_for", {.defaulted = true})
        .field("default_value", {.key = "default", .defaulted = true})
        .field("env", {.defaulted = true})
        .field("ui", {.defaulted = true})
        .field("runtime", {.defaulted = true});
}

RecordSpec json_spec(const VoiceCatalogEntry*) { return RecordSpec("VoiceCatalogEntry"); }

RecordSpec json_spec(const ProviderModel*) {
    return RecordSpec("ProviderModel")
        .field("description", {.defaulted = true})
        .field("docs_url", {.defaulted = true})
        .field("is_default", {.key = "default"});
}

RecordSpec json_spec(const ProviderModelListEndpoint*) {
    return RecordSpec("ProviderModelListEndpoint").all_defaulted();
}

RecordSpec json_spec(const ProviderEndpoint*) {
    return RecordSpec("ProviderEndpoint")
        .field("transport", {.defaulted = true})
        .field("protocol", {.defaulted = true})
        .field("env", {.defaulted = true})
        .field("is_default", {.key = "default", .defaulted = true})
        .field("model_list", {.defaulted = true});
}

RecordSpec json_spec(const ProviderFamily*) {
    return RecordSpec("ProviderFamily")
        .field("description", {.defaulted = true})
        .field("docs_url", {.defaulted = true})
        .field("endpoints", {.defaulted = true})
        .field("config_fields", {.defaulted = true});
}

}  // namespace quor::catalog::famcat
