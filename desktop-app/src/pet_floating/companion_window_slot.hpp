#pragma once

// The companion window as the program holds it: empty in `orvane --headless` and until the window
// shell hands over its window, then that window. Empty, it builds nothing and lists no monitor,
// and the pet answers that it cannot be shown on this platform.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/companion_window.hpp"

namespace orvane::pet_floating {

class CompanionWindowSlot final : public platform::CompanionWindow {
public:
    void install(std::shared_ptr<platform::CompanionWindow> window);
    bool installed() const;

    bool exists() const override;
    Result<void> create() override;
    void set_size(double width, double height) override;
    void set_physical_size(std::uint32_t width, std::uint32_t height) override;
    void set_position(std::int32_t x, std::int32_t y) override;
    void centre() override;
    void show() override;
    void hide() override;
    void place_and_show(double width, double height, std::int32_t x, std::int32_t y) override;
    void hold_undrawn() override;
    void show_drawn() override;
    // Kept for a window installed later too.
    void on_size_answered(platform::CompanionSizeListener listener) override;
    Result<void> clear_input_shape() override;
    Result<void> focus() override;
    void refuse_focus() override;
    Result<std::vector<platform::CompanionMonitor>> monitors() const override;
    std::optional<platform::CompanionMonitor> primary_monitor() const override;
    std::optional<platform::CompanionMonitor> monitor_at_cursor() const override;

private:
    // Every call of the window goes through here, several per placement: a load, no lock and no
    // count. A window once installed is kept until the slot goes, so the pointer stays good.
    platform::CompanionWindow* held() const { return current_.load(std::memory_order_acquire); }
    std::mutex mutex_;
    std::vector<std::shared_ptr<platform::CompanionWindow>> installed_;
    std::atomic<platform::CompanionWindow*> current_{nullptr};
    platform::CompanionSizeListener size_listener_;
};

}  // namespace orvane::pet_floating
