#pragma once

// The shared log capture, from debug up unless a test asks for another level.

#include "platform/testing/log_capture.hpp"

namespace orvane::delivery::testing {

class LogCapture : public testing_support::LogCapture {
public:
    explicit LogCapture(log::Level level = log::Level::debug) : testing_support::LogCapture(level) {}
};

}  // namespace orvane::delivery::testing
