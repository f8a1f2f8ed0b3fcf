#pragma once

// The descriptions of the voice data's declared procedure types (its records), domain by domain.

#include <vector>

#include "surfaces/procedures.hpp"

namespace orvane::voice_data {

std::vector<surfaces::ProcedureTypesSpec> memory_profile_types();
std::vector<surfaces::ProcedureTypesSpec> activity_types();
std::vector<surfaces::ProcedureTypesSpec> voice_inbox_types();
std::vector<surfaces::ProcedureTypesSpec> voice_dictionary_types();
std::vector<surfaces::ProcedureTypesSpec> voice_memory_types();

}  // namespace orvane::voice_data
