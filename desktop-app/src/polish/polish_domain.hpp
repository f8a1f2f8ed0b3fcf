#pragma once

// The local API's polish domain: the polishing subsystem's own three procedures (getConfig,
// setConfig, getDefaultTemplates), registered as they are, run on the blocking pool (they read
// the template table and write the settings file).

#include <memory>
#include <vector>

#include "base/runtime.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::polish {

class PolishStore;

std::vector<surfaces::ProcedureSpec> polish_domain(Runtime& runtime, std::shared_ptr<PolishStore> store);

}  // namespace orvane::polish
