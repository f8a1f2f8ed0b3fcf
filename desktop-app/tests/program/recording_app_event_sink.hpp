#pragma once

// The pages' side of the application events, recorded, for the start-up tests.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/app_events.hpp"

namespace orvane::app::testing {

struct Sent {
    std::string event;
    nlohmann::json payload;
};

class RecordingSink final : public commands::AppEventSink {
public:
    explicit RecordingSink(std::vector<Sent>& sent) : sent_(sent) {}
    Result<void> emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string_view>) override {
        sent_.push_back({std::string(event), payload});
        return {};
    }

private:
    std::vector<Sent>& sent_;
};

}  // namespace orvane::app::testing
