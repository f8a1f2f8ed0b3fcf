#pragma once

// The built-in provider family catalog: eighteen JSON documents compiled into the program, one
// family each, in catalog order ("openai" first, "voice_server" last).

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "quor_provider_catalog/family_records.hpp"

namespace quor::catalog::famcat {

inline constexpr std::size_t kProviderFamilyCount = 18;

// The document texts exactly as built in (UTF-8, CR LF line breaks), in catalog order.
const std::array<std::string_view, kProviderFamilyCount>& embedded_provider_json();

// Reads one family document under the catalog's document format.
orvane::Result<ProviderFamily> read_provider_family(std::string_view document);

// Parses every embedded document afresh into a list the caller owns. A document that does not
// read is a broken invariant: the program stops with "embedded provider JSON must be valid: "
// and the reader's error.
std::vector<ProviderFamily> load_provider_families();
// The same over given documents (the embedded set is the only one the program uses).
std::vector<ProviderFamily> load_provider_families(std::span<const std::string_view> documents);

// The catalog parsed once, on first use, and kept for the rest of the run; safe under
// concurrent first use. The queries read this list.
const std::vector<ProviderFamily>& provider_families();

}  // namespace quor::catalog::famcat
