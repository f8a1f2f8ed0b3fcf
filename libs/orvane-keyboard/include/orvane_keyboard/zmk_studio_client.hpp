#pragma once

// A ZMK keyboard's Studio RPC over its USB CDC serial port: the port (12500 baud 8N1, 120 ms
// reads and writes), the 0xAB/0xAC/0xAD framing, request ids and the 2 s deadline of one call, and
// the six calls the keymap driver makes. Every call blocks on the caller's thread; one thread
// uses a client at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "orvane_keyboard/zmk_studio_messages.hpp"
#include "platform/serial_port.hpp"

namespace orvane::keyboard {

inline constexpr std::uint32_t zmk_studio_baud_rate = 12500;
inline constexpr std::chrono::milliseconds zmk_studio_io_timeout{120};
inline constexpr std::chrono::milliseconds zmk_studio_call_deadline{2000};
inline constexpr std::size_t zmk_studio_read_chunk = 64;
// A frame's payload above this is refused: no answer of the schema comes near it.
inline constexpr std::size_t zmk_studio_max_payload = 64 * 1024;

inline constexpr std::uint8_t zmk_frame_start = 0xAB;
inline constexpr std::uint8_t zmk_frame_escape = 0xAC;
inline constexpr std::uint8_t zmk_frame_end = 0xAD;

// 0xAB, the payload with 0xAC before each 0xAB, 0xAC or 0xAD, then 0xAD.
std::vector<std::uint8_t> frame_zmk_payload(std::span<const std::uint8_t> payload);

// Assembles frames from received bytes, one byte at a time, across reads.
class ZmkFrameReader {
public:
    enum class Fed : std::uint8_t { more, frame, overflow };
    explicit ZmkFrameReader(std::size_t max_payload = zmk_studio_max_payload) : max_payload_(max_payload) {}
    // `frame`: payload() holds a whole frame; `overflow`: the frame grew past the cap.
    Fed feed(std::uint8_t byte);
    const std::vector<std::uint8_t>& payload() const noexcept { return payload_; }
    // Empty payload, outside any frame, not escaped.
    void reset();

private:
    std::size_t max_payload_;
    std::vector<std::uint8_t> payload_;
    bool inside_ = false;
    bool escaped_ = false;
};

struct ZmkSaved {
    friend bool operator==(const ZmkSaved&, const ZmkSaved&) = default;
};
struct ZmkNotSaved {
    std::int32_t code = 0;  // 0 when the keyboard answered ok = false
    friend bool operator==(const ZmkNotSaved&, const ZmkNotSaved&) = default;
};
using SaveChangesOutcome = std::variant<ZmkSaved, ZmkNotSaved>;

// One open connection to a keyboard; closes its port when dropped.
class ZmkStudioClient {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ZmkStudioClient(std::unique_ptr<platform::SerialPort> port, Clock clock = {});

    // Sends `request` with the next id and returns the `RequestResponse` carrying that id.
    // Notifications, empty frames and answers to other ids are passed over, without extending
    // the deadline.
    Result<ZmkMessage> call(ZmkRequest request);

    std::uint32_t next_request_id() const noexcept { return next_request_id_; }
    void set_next_request_id_for_test(std::uint32_t id) noexcept { next_request_id_ = id; }

private:
    std::unique_ptr<platform::SerialPort> port_;
    Clock clock_;
    std::uint32_t next_request_id_ = 0;
};

// Opens a port by name at 12500 baud; a busy port gives the long text that says who may hold it.
Result<ZmkStudioClient> open_zmk_studio_port(platform::SerialPorts& ports, const std::string& name);
// The first USB serial port of these ids, in the listing's order; no other is tried.
Result<ZmkStudioClient> find_zmk_studio_port(platform::SerialPorts& ports, std::uint16_t vendor_id,
                                             std::uint16_t product_id);

Result<ZmkDeviceInfoResponse> zmk_get_device_info(ZmkStudioClient& client);
Result<ZmkKeymap> zmk_get_keymap(ZmkStudioClient& client);
Result<void> zmk_set_layer_binding(ZmkStudioClient& client, std::uint32_t layer_id, std::int32_t key_position,
                                   const ZmkBehaviorBinding& binding);
Result<SaveChangesOutcome> zmk_save_changes(ZmkStudioClient& client);
Result<std::vector<std::uint32_t>> zmk_list_all_behaviors(ZmkStudioClient& client);
Result<ZmkBehaviorDetails> zmk_get_behavior_details(ZmkStudioClient& client, std::uint32_t behavior_id);

}  // namespace orvane::keyboard
