#pragma once

// A permission probe that answers what the test sets and records what it was asked.

#include <mutex>
#include <vector>

#include "platform/permission_probe.hpp"

namespace orvane::platform::fakes {

class FakePermissionProbe final : public PermissionProbe {
public:
    Result<PermissionStatus> status = PermissionStatus{};
    Result<void> open_result = {};
    std::vector<Permission> requests;
    int opened = 0;

    Result<PermissionStatus> read_status() override {
        std::lock_guard lock(mutex_);
        return status;
    }
    Result<void> request(Permission permission) override {
        std::lock_guard lock(mutex_);
        requests.push_back(permission);
        return {};
    }
    Result<void> open_microphone_settings() override {
        std::lock_guard lock(mutex_);
        ++opened;
        return open_result;
    }

private:
    std::mutex mutex_;
};

}  // namespace orvane::platform::fakes
