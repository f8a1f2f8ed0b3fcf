#include "quor_provider_catalog/family_catalog.hpp"

#include "catalog_data.hpp"

namespace quor::catalog::famcat {

const std::array<std::string_view, kProviderFamilyCount>& embedded_provider_json() {
    return detail::family_documents();
}

orvane::Result<ProviderFamily> read_provider_family(std::string_view document) {
    return orvane::json::from_text<ProviderFamily>(document);
}

std::vector<ProviderFamily> load_provider_families() { return load_provider_families(embedded_provider_json()); }

std::vector<ProviderFamily> load_provider_families(std::span<const std::string_view> documents) {
    std::vector<ProviderFamily> families;
    families.reserve(documents.size());
    for (std::string_view document : documents) {
        auto family = read_provider_family(document);
        // The documents are fixed at build time and checked by the tests: a failure here is a
        // broken build, not bad input.
        if (!family) orvane::fatal("embedded provider JSON must be valid: " + family.error().message());
        families.push_back(std::move(*family));
    }
    return families;
}

const std::vector<ProviderFamily>& provider_families() {
    // Parsed once; every query reads this list (a function-local static is initialised exactly
    // once, other first callers waiting for it).
    static const std::vector<ProviderFamily> families = load_provider_families();
    return families;
}

}  // namespace quor::catalog::famcat
