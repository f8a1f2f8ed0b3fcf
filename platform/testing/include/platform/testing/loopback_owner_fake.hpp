#pragma once

// A loopback socket owner that says every peer belongs to one user id (or to nobody), and counts
// how often it was asked.

#include <atomic>
#include <optional>

#include "platform/loopback_socket_owner.hpp"

namespace orvane::platform::testing {

class FakeLoopbackSocketOwner final : public LoopbackSocketOwner {
public:
    explicit FakeLoopbackSocketOwner(std::optional<std::uint32_t> uid) : uid_(uid) {}
    std::optional<std::uint32_t> owner_uid(std::uint16_t, std::uint16_t) override {
        ++asked_;
        return uid_;
    }
    int asked() const { return asked_.load(); }

private:
    std::optional<std::uint32_t> uid_;
    std::atomic<int> asked_{0};
};

}  // namespace orvane::platform::testing
