#pragma once

// The linked input devices in the program: the linkage's three page commands, and the restore of
// the stored linkage that the program runs once its shortcuts are in place (at "floater-ready" in
// the window, after the setup steps in --headless).

#include <memory>

#include "input_linkage/linkage_monitor.hpp"

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::input_linkage {

using InputLinkageNeeds = InputDeviceLinkageNeeds;

class InputLinkageModule {
public:
    explicit InputLinkageModule(InputLinkageNeeds needs) : linkage_(std::move(needs)) {}

    void install(surfaces::Surfaces& surfaces);
    void restore_input_device_linkage() { linkage_.restore(); }
    InputDeviceLinkage& linkage() { return linkage_; }

private:
    InputDeviceLinkage linkage_;
};

}  // namespace orvane::input_linkage
