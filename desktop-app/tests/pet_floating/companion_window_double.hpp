#pragma once

// A companion window that records every request and answers from the monitors it is given.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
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
    // The screenshot question's requests, and what they answer.
    int input_shape_clears = 0, focus_requests = 0, focus_refusals = 0;
    bool focusable = false;
    std::optional<std::string> input_shape_error, focus_error;
    // Every request by name, in order.
    std::vector<std::string> requests;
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
        requests.push_back("size");
        ++size_requests;
        width = w;
        height = h;
    }
    // The scale the toolkit draws the window at (GDK_SCALE): a physical size is that many times
    // fewer application pixels.
    int toolkit_scale = 1;
    void set_physical_size(std::uint32_t w, std::uint32_t h) override {
        set_size(static_cast<double>(w) / toolkit_scale, static_cast<double>(h) / toolkit_scale);
    }
    void set_position(std::int32_t px, std::int32_t py) override {
        requests.push_back("position");
        ++position_requests;
        x = px;
        y = py;
    }
    void centre() override { ++centres; }
    void show() override {
        requests.push_back("show");
        ++shows;
        visible = true;
    }
    void hide() override {
        requests.push_back("hide");
        ++hides;
        visible = false;
    }
    // A window manager that gives a window at least its minimum size (physical pixels) at each
    // placement, as one does for floating windows. Its answer is told when the test lets the
    // window's event loop run (`answer_placement`), never inside the request.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> minimum;
    platform::CompanionSizeListener size_listener;
    std::optional<platform::CompanionSizeAnswer> pending_answer;
    void on_size_answered(platform::CompanionSizeListener listener) override { size_listener = std::move(listener); }
    void place_and_show(double w, double h, std::int32_t px, std::int32_t py) override {
        platform::CompanionWindow::place_and_show(w, h, px, py);
        const auto asked_w = static_cast<std::uint32_t>(w * toolkit_scale);
        const auto asked_h = static_cast<std::uint32_t>(h * toolkit_scale);
        const auto least = minimum.value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
        pending_answer = platform::CompanionSizeAnswer{asked_w, asked_h, std::max(asked_w, least.first),
                                                       std::max(asked_h, least.second)};
    }
    // Tells the window manager's answer to the last placement; false when there is none to tell.
    bool answer_placement() {
        if (!pending_answer || !size_listener) return false;
        const platform::CompanionSizeAnswer answer = *pending_answer;
        pending_answer.reset();
        size_listener(answer);
        return true;
    }

    Result<void> clear_input_shape() override {
        requests.push_back("input shape");
        ++input_shape_clears;
        if (input_shape_error) return fail(*input_shape_error);
        return {};
    }
    Result<void> focus() override {
        requests.push_back("focus");
        ++focus_requests;
        if (focus_error) return fail(*focus_error);
        focusable = true;
        return {};
    }
    void refuse_focus() override {
        requests.push_back("refuse focus");
        ++focus_refusals;
        focusable = false;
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
