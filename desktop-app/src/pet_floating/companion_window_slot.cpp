/*
 * Forwards each companion-window call to the window installed last, and stands in for it while
 * there is none. Without a window, requests that return nothing are dropped, queries answer with
 * an empty value or false, and calls with a Result fail with the companion-unavailable text.
 * Installing a window and setting the size listener share one mutex, so the two meet whichever
 * comes first; the other calls read the current pointer without a lock.
 */
#include "pet_floating/companion_window_slot.hpp"

namespace orvane::pet_floating {

// The window gets the listener and an owner before its pointer is published, so a lock-free reader
// never sees a half-prepared one. Earlier windows stay owned, since another thread may still be
// inside a call on one. A null window empties the slot but releases none of them.
void CompanionWindowSlot::install(std::shared_ptr<platform::CompanionWindow> window) {
    std::lock_guard lock(mutex_);
    platform::CompanionWindow* raw = window.get();
    if (window) {
        if (size_listener_) window->on_size_answered(size_listener_);
        installed_.push_back(std::move(window));
    }
    current_.store(raw, std::memory_order_release);
}

void CompanionWindowSlot::on_size_answered(platform::CompanionSizeListener listener) {
    std::lock_guard lock(mutex_);
    size_listener_ = std::move(listener);
    // Only the current window is told; windows replaced earlier keep the listener they had.
    if (auto w = held()) w->on_size_answered(size_listener_);
}

bool CompanionWindowSlot::installed() const { return held() != nullptr; }

bool CompanionWindowSlot::exists() const {
    // The pointer is loaded once, so the test and the call concern the same window even if another
    // is installed in between.
    auto w = held();
    return w && w->exists();
}

Result<void> CompanionWindowSlot::create() {
    auto w = held();
    if (!w) return fail(std::string(platform::kCompanionUnavailable));
    return w->create();
}

void CompanionWindowSlot::set_size(double width, double height) {
    if (auto w = held()) w->set_size(width, height);
}

void CompanionWindowSlot::set_physical_size(std::uint32_t width, std::uint32_t height) {
    if (auto w = held()) w->set_physical_size(width, height);
}
void CompanionWindowSlot::set_position(std::int32_t x, std::int32_t y) {
    if (auto w = held()) w->set_position(x, y);
}
void CompanionWindowSlot::centre() {
    if (auto w = held()) w->centre();
}
void CompanionWindowSlot::show() {
    if (auto w = held()) w->show();
}
void CompanionWindowSlot::hide() {
    if (auto w = held()) w->hide();
}
void CompanionWindowSlot::place_and_show(double width, double height, std::int32_t x, std::int32_t y) {
    if (auto w = held()) w->place_and_show(width, height, x, y);
}
void CompanionWindowSlot::hold_undrawn() {
    if (auto w = held()) w->hold_undrawn();
}
void CompanionWindowSlot::show_drawn() {
    if (auto w = held()) w->show_drawn();
}
Result<void> CompanionWindowSlot::clear_input_shape() {
    auto w = held();
    if (!w) return fail(std::string(platform::kCompanionUnavailable));
    return w->clear_input_shape();
}
Result<void> CompanionWindowSlot::focus() {
    auto w = held();
    if (!w) return fail(std::string(platform::kCompanionUnavailable));
    return w->focus();
}
void CompanionWindowSlot::refuse_focus() {
    if (auto w = held()) w->refuse_focus();
}

Result<std::vector<platform::CompanionMonitor>> CompanionWindowSlot::monitors() const {
    auto w = held();
    if (!w) return fail(std::string(platform::kCompanionUnavailable));
    return w->monitors();
}
std::optional<platform::CompanionMonitor> CompanionWindowSlot::primary_monitor() const {
    auto w = held();
    return w ? w->primary_monitor() : std::nullopt;
}
std::optional<platform::CompanionMonitor> CompanionWindowSlot::monitor_at_cursor() const {
    auto w = held();
    return w ? w->monitor_at_cursor() : std::nullopt;
}

}  // namespace orvane::pet_floating
