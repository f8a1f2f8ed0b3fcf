#pragma once

// A HID double for input-report readers: a fixed listing, and devices whose reports the test
// sends. Each open gets its own socket pair, and a report sent reaches every open device, as a
// hidraw node gives each reader every report; unplugging closes them all (their reads fail).

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/hid.hpp"

namespace orvane::platform::testing {

class ScriptedReportHid final : public HidBackend {
public:
    explicit ScriptedReportHid(std::vector<HidDeviceInfo> listing) : listing_(std::move(listing)) {}
    ~ScriptedReportHid() override { unplug(); }
    ScriptedReportHid(const ScriptedReportHid&) = delete;
    ScriptedReportHid& operator=(const ScriptedReportHid&) = delete;

    // To every device open now; reports sent before an open wait for it (queued on `pending`).
    void send(std::vector<std::uint8_t> report) {
        std::lock_guard lock(lock_);
        if (far_ends_.empty()) {
            pending_.push_back(std::move(report));
            return;
        }
        for (int fd : far_ends_) (void)::send(fd, report.data(), report.size(), MSG_NOSIGNAL);
    }
    void unplug() {
        std::lock_guard lock(lock_);
        for (int fd : far_ends_) ::close(fd);
        far_ends_.clear();
        unplugged_ = true;
    }
    std::size_t opens() const {
        std::lock_guard lock(lock_);
        return opens_;
    }
    void set_listing(std::vector<HidDeviceInfo> listing) {
        std::lock_guard lock(lock_);
        listing_ = std::move(listing);
    }

    Result<std::vector<HidDeviceInfo>> enumerate() override {
        std::lock_guard lock(lock_);
        return listing_;
    }
    Result<std::unique_ptr<HidDevice>> open_path(const std::string&) override {
        std::lock_guard lock(lock_);
        if (unplugged_) return fail("No such device");
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return fail("socketpair failed");
        far_ends_.push_back(fds[1]);
        ++opens_;
        for (const auto& report : pending_) (void)::send(fds[1], report.data(), report.size(), MSG_NOSIGNAL);
        pending_.clear();
        return make_seqpacket_hid_device(fds[0]);
    }
    std::optional<std::string> bluetooth_address(const std::string&) override { return std::nullopt; }

private:
    mutable std::mutex lock_;
    std::vector<HidDeviceInfo> listing_;
    std::vector<int> far_ends_;
    std::vector<std::vector<std::uint8_t>> pending_;
    std::size_t opens_ = 0;
    bool unplugged_ = false;
};

// A Bluetooth remote's consumer collection.
inline HidDeviceInfo scripted_remote_collection(std::string path, std::uint16_t vendor_id = 0x1234,
                                                std::uint16_t product_id = 0x5678,
                                                HidBusType bus = HidBusType::bluetooth,
                                                std::optional<std::string> serial = std::nullopt) {
    HidDeviceInfo info;
    info.path = std::move(path);
    info.vendor_id = vendor_id;
    info.product_id = product_id;
    info.bus_type = bus;
    info.serial_number = std::move(serial);
    info.product = "Bluetooth Remote Control";
    info.usage_page = 12;
    info.usage = 1;
    return info;
}

}  // namespace orvane::platform::testing
