#pragma once

// The seven permission page commands over one probe. The three that open settings answer at once;
// the others read on the blocking pool and answer when done.

#include <memory>

#include "base/runtime.hpp"
#include "platform/permission_probe.hpp"

namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::permissions {

// "get_permission_status", the three "request_…_permission" and the three "open_…_settings".
// A read or request that ends in an exception answers "permission status failed: <what>".
void install_permission_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                      std::shared_ptr<platform::PermissionProbe> probe, Runtime& runtime);

}  // namespace orvane::permissions
