#pragma once

// A focused-input read the test sets by hand.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/focused_input.hpp"

namespace orvane::platform::fakes {

class FakeFocusedInputReader final : public FocusedInputReader {
public:
    std::optional<FocusedTextInput> focused_input_of(std::uint32_t process_id, std::size_t max_characters) override {
        std::lock_guard lock(mutex);
        asked.push_back(process_id);
        characters_asked.push_back(max_characters);
        const auto found = inputs.find(process_id);
        if (found == inputs.end()) return std::nullopt;
        return found->second;
    }

    std::mutex mutex;
    // The focused input of each process that has one to read; any other cannot be read.
    std::map<std::uint32_t, FocusedTextInput> inputs;
    std::vector<std::uint32_t> asked;           // the processes asked about, in order
    std::vector<std::size_t> characters_asked;  // and the most characters asked of each
};

}  // namespace orvane::platform::fakes
