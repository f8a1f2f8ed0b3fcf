#pragma once

// The coming and going of the system's HID device nodes, so that code waiting for a keyboard to
// appear sleeps until one does instead of looking every second.
//
// Linux: inotify on /dev for hidraw nodes. A program whose HID is the simulated keyboard
// (ORVANE_HID_SIMULATOR_SOCKET) has no nodes to watch: the watch is refused there.

#include <chrono>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace orvane::platform {

class HidNodeWatch {
public:
    virtual ~HidNodeWatch() = default;
    // Blocks until a hidraw node came or went since the last call, `bound` passed, or wake() was
    // called; true when a node changed.
    virtual bool wait(std::chrono::milliseconds bound) = 0;
    // From any thread: the wait running now (or the next one) returns at once.
    virtual void wake() = 0;
};

// `dev_dir` is where the nodes appear ("/dev"; tests give a folder of their own).
Result<std::unique_ptr<HidNodeWatch>> watch_hid_nodes(const std::string& dev_dir = "/dev");

}  // namespace orvane::platform
