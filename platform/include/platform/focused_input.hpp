#pragma once

// The focused text input of another application, read through the accessibility objects it
// offers, so that a key is pressed there only when the input is known to hold what was put in.
//
// Linux: AT-SPI 2 over D-Bus. The accessibility bus is the one $AT_SPI_BUS_ADDRESS names, else
// the one org.a11y.Bus on the session bus answers; the application is the registry's child whose
// connection belongs to the process, and its focused object (state FOCUSED) is searched breadth
// first from its root.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {

struct FocusedTextInput {
    // The text from its start, UTF-8, no more than the characters asked for; none when the object
    // offers no text.
    std::optional<std::string> text;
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
    // answered one at a time, each within about half a second. Of its text, at most
    // `max_characters` characters (code points) are read: ask for one more than the text expected
    // there, and a longer text is still seen to differ.
    virtual std::optional<FocusedTextInput> focused_input_of(std::uint32_t process_id, std::size_t max_characters) = 0;
};

// A reader of its own; its connections are made at the first call and made again after a
// failure.
std::unique_ptr<FocusedInputReader> make_accessibility_focused_input_reader();

// The program's own, made on the first call and kept to the end.
std::shared_ptr<FocusedInputReader> shared_focused_input_reader();

}  // namespace orvane::platform
