#pragma once

// Picks the device a setting names out of a host's list; the caller falls back to the default
// device (with a warning) when nothing by that name is present.

#include <memory>
#include <string>
#include <vector>

namespace quor::audio {

template <class Device>
std::unique_ptr<Device> take_named_device(std::vector<std::unique_ptr<Device>>& devices, const std::string& wanted) {
    for (auto& candidate : devices) {
        auto name = candidate->name();
        if (name && *name == wanted) return std::move(candidate);
    }
    return nullptr;
}

}  // namespace quor::audio
