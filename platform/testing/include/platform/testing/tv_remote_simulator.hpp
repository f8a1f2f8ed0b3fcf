#pragma once

// A Bluetooth TV remote (Xiaomi's, 2717:32b8) at the far end of a SOCK_SEQPACKET socket, one
// input report per packet, as its hidraw node delivers them. A key press goes to every open link
// as one report with the key's usage, its release as the same report with usage 0: consumer keys
// in the 3-byte form (report id, usage little-endian) or the 2-byte form without an id, keyboard
// keys in the 9-byte form (report id, modifiers, reserved, six key slots) or the 8-byte form
// without an id. Which usage each key has is the remote's own key table; written from that table
// and the report layouts, not from the host's parser. A test build's program lists it as
// `platform::simulated_tv_remote_device_info` says.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "platform/hid.hpp"

namespace orvane::testing_support {

class TvRemoteSimulator {
public:
    struct KeyUsage {
        std::uint16_t page = 0;  // 7 keyboard, 12 consumer
        std::uint16_t usage = 0;
        friend bool operator==(const KeyUsage&, const KeyUsage&) = default;
    };
    static constexpr std::uint8_t kKeyboardReportId = 0x01;
    static constexpr std::uint8_t kConsumerReportId = 0x02;

    TvRemoteSimulator() = default;
    ~TvRemoteSimulator();
    TvRemoteSimulator(const TvRemoteSimulator&) = delete;
    TvRemoteSimulator& operator=(const TvRemoteSimulator&) = delete;

    // Serves every connection made to a listening SOCK_SEQPACKET socket at `path`.
    Result<void> listen(const std::string& path);
    // Reports with or without their report id (with, unless told).
    void use_report_ids(bool on) { report_ids_ = on; }

    // The usage of one of the remote's keys ("voice", "back", "volume-up", ...); none for a key it
    // does not have.
    static std::optional<KeyUsage> usage_of(std::string_view key);
    // The report of a key going down (its usage) or up (usage 0), in the form of its page.
    static std::vector<std::uint8_t> key_report(KeyUsage key, bool pressed, bool with_report_id);

    // Sends the key's press or release to every open link; false for a key the remote lacks or
    // when no link is open.
    bool press(std::string_view key);
    bool release(std::string_view key);
    // Any report, as it is, to every open link.
    bool send(const std::vector<std::uint8_t>& report);
    std::size_t open_links() const;

private:
    void accept_loop(int listener);

    mutable std::mutex mutex_;
    std::vector<int> links_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> report_ids_{true};
    std::thread acceptor_;
    int listener_ = -1;
};

}  // namespace orvane::testing_support
