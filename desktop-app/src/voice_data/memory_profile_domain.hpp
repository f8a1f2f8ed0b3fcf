#pragma once

// The local API's memoryProfile domain: read the profile, switch its three features, forget its
// items. Each call opens the store (tables, the one-time import and the settings row on first
// use), does at most one write, and answers with the whole profile as it now stands.

#include <vector>

#include "surfaces/procedure_forms.hpp"
#include "base/runtime.hpp"

namespace orvane::voice_data {

using surfaces::ProcedureSpec;

using surfaces::PoolOpener;

// getProfile, updateSettings and clearProfile; the database work runs on the blocking pool.
std::vector<ProcedureSpec> memory_profile_procedures(Runtime& runtime, PoolOpener open_pool);

}  // namespace orvane::voice_data
