#include "app_core/single_instance.hpp"

#include <cstdint>
#include <cstdio>

#include "app_core/app_identity.hpp"
#include "platform/directories.hpp"

namespace orvane::app {

namespace {

// A name for the config folder that stays the same from start to start (FNV-1a over its path).
std::string config_folder_key(const std::filesystem::path& config_dir) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : config_dir.lexically_normal().string()) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The same lock in the runtime folder, where the config folder cannot hold it (read-only, say):
// keyed by the config folder, so it still stands for one home.
InstanceClaim claim_in_runtime_folder(const platform::AppDirectories& directories,
                                      const std::filesystem::path& config_dir, std::string why_not_config) {
    auto runtime = directories.runtime_dir();
    if (!runtime) return InstanceLockUnavailable{why_not_config + "; runtime folder: " + runtime.error().message()};
    if (auto made = platform::create_private_directory(*runtime); !made) {
        return InstanceLockUnavailable{why_not_config + "; " + made.error().message()};
    }
    const auto path = *runtime / ("com.quor.orvane.instance-" + config_folder_key(config_dir) + ".lock");
    auto lock = platform::InstanceLock::try_acquire(path);
    if (lock) return std::move(*lock);
    if (lock.error().held_by) return AlreadyRunning{*lock.error().held_by};
    return InstanceLockUnavailable{why_not_config + "; " + path.string() + ": " + lock.error().message};
}

}  // namespace

InstanceClaim claim_single_instance(const platform::AppDirectories& directories) {
    // Beside the data it guards: one home has one program, whatever its runtime directory.
    auto dir = directories.config_dir();
    if (!dir) return InstanceLockUnavailable{dir.error().message()};
    if (auto made = platform::create_private_directory(*dir); !made) {
        return claim_in_runtime_folder(directories, *dir, made.error().message());
    }
    auto lock = platform::InstanceLock::try_acquire(*dir / kInstanceLockFileName);
    if (lock) return std::move(*lock);
    if (lock.error().held_by) return AlreadyRunning{*lock.error().held_by};
    return claim_in_runtime_folder(directories, *dir,
                                   (*dir / kInstanceLockFileName).string() + ": " + lock.error().message);
}

InstanceClaim claim_single_instance() {
    auto directories = platform::make_app_directories(std::string(kAppIdentifier));
    return claim_single_instance(*directories);
}

}  // namespace orvane::app
