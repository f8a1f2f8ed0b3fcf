#pragma once

// The permissions' module entry: the seven permission page commands over the probe it is given.

#include <memory>

#include "base/runtime.hpp"
#include "platform/permission_probe.hpp"

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::permissions {

struct PermissionsNeeds {
    std::shared_ptr<platform::PermissionProbe> probe;
    Runtime& runtime;
};

class PermissionsModule {
public:
    explicit PermissionsModule(PermissionsNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    PermissionsNeeds needs_;
};

}  // namespace orvane::permissions
