/*
 * Plays the frontmost app source with an answer the test sets by hand; one mutex covers that
 * answer and the count of lookups, so both can be used from several threads.
 */
#pragma once

// Stand-ins for what the delivery code asks of the desktop.

#include <mutex>
#include <optional>
#include <string>

#include "delivery/focused_target.hpp"

namespace orvane::delivery::testing {

class FakeFrontmostAppSource final : public FrontmostAppSource {
public:
    std::expected<FocusedAppIdentity, std::string> frontmost_app_excluding_self() override {
        std::lock_guard lock(mutex_);
        // Counted before the empty check, so a failed lookup counts too.
        ++calls_;
        if (!app_) return std::unexpected(std::string("Current frontmost app is unavailable"));
        return *app_;
    }
    std::string_view platform_name() const override { return "Linux"; }

    void set(std::optional<FocusedAppIdentity> app) {
        std::lock_guard lock(mutex_);
        app_ = std::move(app);
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<FocusedAppIdentity> app_;
    int calls_ = 0;
};

}  // namespace orvane::delivery::testing
