#pragma once

// A companion window that records every request and answers from the monitors it is given.

#include <optional>
#include <string>
#include <vector>

#include "platform/companion_window.hpp"

namespace orvane::pet_floating::testing {

class RecordingCompanionWindow final : public platform::CompanionWindow {
public:
    std::vector<platform::CompanionMonitor> monitor_list;
    std::optional<std::size_t> cursor_on;  // index into monitor_list
    std::optional<std::size_t> primary;
    bool creatable = true;
    bool listing_fails = false;

    bool created = false;
    bool visible = false;
    int creations = 0, size_requests = 0, position_requests = 0, shows = 0, hides = 0, centres = 0;
    double width = 0, height = 0;
    int x = 0, y = 0;

    bool exists() const override { return created; }
    Result<void> create() override {
        if (!creatable) return fail(std::string(platform::kCompanionUnavailable));
        created = true;
        ++creations;
        width = 200;
        height = 220;
        return {};
    }
    void set_size(double w, double h) override {
        ++size_requests;
        width = w;
        height = h;
    }
    void set_position(std::int32_t px, std::int32_t py) override {
        ++position_requests;
        x = px;
        y = py;
    }
    void centre() override { ++centres; }
    void show() override {
        ++shows;
        visible = true;
    }
    void hide() override {
        ++hides;
        visible = false;
    }
    Result<std::vector<platform::CompanionMonitor>> monitors() const override {
        if (listing_fails) return fail("no display");
        return monitor_list;
    }
    std::optional<platform::CompanionMonitor> primary_monitor() const override {
        if (!primary || *primary >= monitor_list.size()) return std::nullopt;
        return monitor_list[*primary];
    }
    std::optional<platform::CompanionMonitor> monitor_at_cursor() const override {
        if (!cursor_on || *cursor_on >= monitor_list.size()) return std::nullopt;
        return monitor_list[*cursor_on];
    }
};

}  // namespace orvane::pet_floating::testing
