#pragma once

// The local API's polish domain: the polishing subsystem's own three procedures (getConfig,
// setConfig, getDefaultTemplates), registered as they are, run on the blocking pool (they read
// the template table and write the settings file).

#include <memory>
#include <vector>

#include "surfaces/procedure_forms.hpp"
#include "base/runtime.hpp"

namespace orvane::polish {
class PolishStore;
}

namespace orvane::app_domains {

using surfaces::ProcedureSpec;

std::vector<ProcedureSpec> polish_domain(Runtime& runtime, std::shared_ptr<polish::PolishStore> store);

}  // namespace orvane::app_domains
