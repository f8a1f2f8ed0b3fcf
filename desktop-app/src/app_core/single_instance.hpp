#pragma once

// One running program per user. The first start holds an advisory lock on a file in the
// program's config folder, beside the settings and database it guards, for as long as its
// process lives; a later start finds it held and stops. Where the config folder cannot hold the
// lock (read-only), it is taken in the runtime folder under a name keyed by the config folder.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/directories.hpp"
#include "platform/files.hpp"

namespace orvane::app {

inline constexpr std::string_view kInstanceLockFileName = "com.quor.orvane.instance.lock";

struct AlreadyRunning {
    int pid;  // the running instance
};

// The lock could be taken neither in the config folder nor in the runtime folder; the program
// runs without it.
struct InstanceLockUnavailable {
    std::string reason;
};

using InstanceClaim = std::variant<platform::InstanceLock, AlreadyRunning, InstanceLockUnavailable>;

// Takes the instance lock without waiting.
InstanceClaim claim_single_instance(const platform::AppDirectories& directories);
InstanceClaim claim_single_instance();

}  // namespace orvane::app
