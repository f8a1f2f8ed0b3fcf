#pragma once

// A session lock the test sets by hand.

#include <optional>
#include <string>

#include "platform/session_lock.hpp"

namespace orvane::platform::fakes {

class FakeSessionLock final : public SessionLock {
public:
    std::optional<std::string> locked_by() override { return by; }
    std::optional<std::string> by;  // who says it is locked; nothing: unlocked
};

}  // namespace orvane::platform::fakes
