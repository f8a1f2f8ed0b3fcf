#pragma once

// The source a voice start into a coding-agent session names: the two texts its flow gives, the
// source "configured:<value>" and the origin "configured".

#include <string>
#include <string_view>

namespace orvane::shortcut_flows {

struct ConfiguredSourceRecord {
    std::string first;
    std::string second;
    std::string source;
    std::string origin;
};

// The value goes after the colon as it is: nothing trimmed, nothing between.
inline ConfiguredSourceRecord configured_source_record(std::string first, std::string second, std::string_view value) {
    return {std::move(first), std::move(second), "configured:" + std::string(value), "configured"};
}

}  // namespace orvane::shortcut_flows
