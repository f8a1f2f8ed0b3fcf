#pragma once

// The desktop's input-method framework: Fcitx 5 on the session bus, or IBus on its own bus
// ($IBUS_ADDRESS, else the address file IBus writes for this display). Each switches the input
// method (Fcitx 5's input method name, IBus's engine name) for the whole session.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::platform {

class InputMethods {
public:
    virtual ~InputMethods() = default;
    // "Fcitx 5" or "IBus".
    virtual std::string_view framework() const = 0;
    // Makes `id` the current input method, and answers once the framework says it is, within
    // `limit`. An id the framework does not know is refused.
    virtual Result<void> ensure_input_method(const std::string& id, std::chrono::milliseconds limit) = 0;
};

inline constexpr std::string_view kNoInputMethodFramework =
    "Input method switching needs IBus or Fcitx 5, and neither is running";

// The framework that runs now, Fcitx 5 first; `kNoInputMethodFramework` when neither does.
Result<std::unique_ptr<InputMethods>> open_input_methods();

}  // namespace orvane::platform
