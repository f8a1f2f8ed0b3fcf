#pragma once

// One step of a software macro, as the software remap's rules, the work-mode keys and the keyboard
// edition's slots store it: "shortcut" (text) and "delayAfterMs" (whole milliseconds to wait after
// it), both required. A negative or fractional delay fails the reading.

#include <cstdint>
#include <string>

#include <boost/describe/class.hpp>

#include "base/json/record.hpp"

namespace orvane::config {

struct SoftwareMacroStep {
    std::string shortcut;
    std::uint64_t delay_after_ms = 0;
    friend bool operator==(const SoftwareMacroStep&, const SoftwareMacroStep&) = default;
};
BOOST_DESCRIBE_STRUCT(SoftwareMacroStep, (), (shortcut, delay_after_ms))
json::RecordSpec json_spec(const SoftwareMacroStep*);

}  // namespace orvane::config
