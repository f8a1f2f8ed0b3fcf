#pragma once

// The pages' view of the operating system's permissions: the status of accessibility, microphone
// and screen recording, a request for each, and the system settings pages. Reads and requests run
// on the blocking pool; a read that fails reports every permission as "unsupported".

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "platform/permission_probe.hpp"

namespace orvane::permissions {

using platform::Permission;
using platform::PermissionProbe;
using platform::PermissionState;
using platform::PermissionStatus;

// "Granted", "NotRequired", ... as log lines show a state.
std::string_view permission_state_log_name(PermissionState state);
// {"accessibility":…,"microphone":…,"screen_recording":…}, compact, in that order.
std::string permission_snapshot_text(const PermissionStatus& status);

// `get_permission_status`: reads and logs "[Permissions] status refreshed accessibility=…".
asio::awaitable<PermissionStatus> read_permission_status(PermissionProbe& probe, Runtime& runtime);
// The three request commands: "started" and "completed" log lines around the request and a read.
asio::awaitable<PermissionStatus> run_permission_request(PermissionProbe& probe, Runtime& runtime,
                                                         Permission permission);
// The three settings commands. Accessibility and screen recording have no page here; they log.
Result<void> open_permission_settings(PermissionProbe& probe, Permission permission);

}  // namespace orvane::permissions
