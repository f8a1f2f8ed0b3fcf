#pragma once

// The focused text input of another application, read through the accessibility objects it
// offers, so that a key is pressed there only when the input is known to hold what was put in.
//
// Linux: AT-SPI 2 over D-Bus. The accessibility bus is the one $AT_SPI_BUS_ADDRESS names, else
// the one org.a11y.Bus on the session bus answers; the application is the registry's child whose
// connection belongs to the process, and its focused object (state FOCUSED) is searched breadth
// first from its root.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {

struct FocusedTextInput {
    std::optional<std::string> text;  // the whole text, UTF-8; none when the object offers no text
    bool editable = false;

    friend bool operator==(const FocusedTextInput&, const FocusedTextInput&) = default;
};

class FocusedInputReader {
public:
    virtual ~FocusedInputReader() = default;
    // The focused input of the application that process `process_id` runs; none when it cannot
    // be read (no accessibility bus, the application not on it, no answer in time, or its focused
    // object not found within the search's bounds). An application that is read but has nothing
    // focused answers an input that is not editable and has no text. Any thread; calls are
    // answered one at a time, each within about half a second.
    virtual std::optional<FocusedTextInput> focused_input_of(std::uint32_t process_id) = 0;
};

// A reader of its own; its connections are made at the first call and made again after a
// failure.
std::unique_ptr<FocusedInputReader> make_accessibility_focused_input_reader();

// The program's own, made on the first call and kept to the end.
std::shared_ptr<FocusedInputReader> shared_focused_input_reader();

}  // namespace orvane::platform
