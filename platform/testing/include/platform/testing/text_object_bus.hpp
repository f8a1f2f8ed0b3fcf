#pragma once

// A private accessibility bus ($AT_SPI_BUS_ADDRESS while it lives) on which one python3-dbusmock
// process plays the registry and an application whose one child is a focused, editable text
// object: six characters ("déjà 日") and then `filler_bytes` of 'x'. Its GetText answers the range
// it is asked for, or, `ignores_range`, the whole text whatever it is asked for, as a hostile
// application may.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane::platform::fakes {

struct ChangedVariable;

class TextObjectAccessibilityBus {
public:
    TextObjectAccessibilityBus(std::size_t filler_bytes, bool ignores_range);
    ~TextObjectAccessibilityBus();
    TextObjectAccessibilityBus(const TextObjectAccessibilityBus&) = delete;
    TextObjectAccessibilityBus& operator=(const TextObjectAccessibilityBus&) = delete;

    bool ready() const { return ready_; }
    // The application's process, the one to read the focused input of.
    std::uint32_t application() const { return static_cast<std::uint32_t>(mock_); }

private:
    pid_t daemon_ = -1;
    pid_t mock_ = -1;
    std::unique_ptr<ChangedVariable> named_;
    bool ready_ = false;
};

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it is not there.
long own_status_kib(const std::string& key);
// Sets this process's peak resident size (VmHWM) back to what it holds now.
void reset_own_peak_memory();

}  // namespace orvane::platform::fakes
