#pragma once

// The local API's "activity" domain: the recording of a finished voice session
// (activity.recordVoiceSession: the session row and its day's totals in one transaction, then
// "dashboard-stats-changed" to the pages) and the dashboard that sums them
// (activity.getDashboardSnapshot).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "surfaces/procedure_forms.hpp"
#include "base/runtime.hpp"

namespace orvane::voice_data {

class ActivityStatsStore;

using surfaces::ProcedureSpec;

using surfaces::PoolOpener;

// `announce` is called with the session's source window once the transaction has committed, never
// after a failed write; its own failure is not the caller's.
std::vector<ProcedureSpec> activity_recording_procedures(Runtime& runtime, PoolOpener open_pool,
                                                         std::shared_ptr<ActivityStatsStore> store,
                                                         std::function<void(const std::string&)> announce);

}  // namespace orvane::voice_data
