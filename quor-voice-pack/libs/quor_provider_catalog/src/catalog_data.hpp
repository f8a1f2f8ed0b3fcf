#pragma once

// The catalog documents compiled into the program (catalog_data.cpp.in).

#include <array>
#include <string_view>

#include "quor_provider_catalog/family_catalog.hpp"

namespace quor::catalog::detail {

const std::array<std::string_view, famcat::kProviderFamilyCount>& family_documents();
std::string_view app_catalog_document();

}  // namespace quor::catalog::detail
