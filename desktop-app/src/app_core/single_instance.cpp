#include "app_core/single_instance.hpp"

#include "app_core/app_identity.hpp"
#include "platform/directories.hpp"

namespace orvane::app {

InstanceClaim claim_single_instance() {
    auto directories = platform::make_app_directories(std::string(kAppIdentifier));
    // Beside the data it guards: one home has one program, whatever its runtime directory.
    auto dir = directories->config_dir();
    if (!dir) return InstanceLockUnavailable{dir.error().message()};
    if (auto made = platform::create_private_directory(*dir); !made) {
        return InstanceLockUnavailable{made.error().message()};
    }
    auto lock = platform::InstanceLock::try_acquire(*dir / kInstanceLockFileName);
    if (lock) return std::move(*lock);
    if (lock.error().held_by) return AlreadyRunning{*lock.error().held_by};
    return InstanceLockUnavailable{(*dir / kInstanceLockFileName).string() + ": " + lock.error().message};
}

}  // namespace orvane::app
