#pragma once

// The computer's hold on the RX83154 keyboard's microphone over its HID command channel: the
// microphone control mode (FunctionInfo byte 31) switched to host, start (0x45), three kinds of
// stop (0x46: direct, after a media stall, for a lease reconciliation within a deadline) and the
// runtime status (0x47). Each operation makes one attempt; bounded retries and the lease across
// keyboards are the prepared source's.
//
// The mode the keyboard had before the switch is remembered per keyboard path and written back
// when the last host control of that path goes, so the keyboard's own microphone button works
// again after the program lets go.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "orvane_keyboard/mic_clock.hpp"
#include "orvane_keyboard/mic_error.hpp"
#include "orvane_keyboard/rx83154_transaction.hpp"
#include "platform/hid.hpp"

namespace orvane::keyboard {

inline constexpr std::uint8_t kMicModeDisabled = 0;
inline constexpr std::uint8_t kMicModeKeyboard = 1;
inline constexpr std::uint8_t kMicModeHost = 2;
inline constexpr std::chrono::milliseconds kMicMediaStallStopWait{500};
inline constexpr std::chrono::milliseconds kMicApLockWait{1000};
inline constexpr std::string_view kMicControlLog = "orvane_keyboard::rx83154::audio::control";

// "disabled", "keyboard", "host", "unknown".
std::string_view microphone_mode_name(std::uint8_t mode) noexcept;

// The firmware microphone's state from 0x47.
struct Rx83154MicrophoneRuntime {
    enum class Kind : std::uint8_t { idle, working, text };
    Kind kind = Kind::idle;
    std::string text;  // for `text`: a status outside idle and working, or why it could not be read

    static Rx83154MicrophoneRuntime idle() { return {Kind::idle, {}}; }
    static Rx83154MicrophoneRuntime working() { return {Kind::working, {}}; }
    static Rx83154MicrophoneRuntime other(std::string text) { return {Kind::text, std::move(text)}; }
    // "0x47 runtime=idle", "0x47 runtime=working", or the text itself.
    std::string to_text() const;
};

struct MicrophoneStartTiming {
    std::chrono::steady_clock::time_point sent_at;
    std::chrono::nanoseconds response_time{};
};

using MicResult = std::expected<void, Rx83154AudioError>;

// What the prepared source drives a keyboard's microphone through, in the keyboard family's slot
// order. One thread at a time uses it.
class MicrophoneHostControl {
public:
    virtual ~MicrophoneHostControl() = default;
    virtual std::expected<MicrophoneStartTiming, Rx83154AudioError> start_microphone() = 0;
    // The first valid packet came after the start; nothing to do for the RX83154.
    virtual void microphone_ready() = 0;
    virtual Rx83154MicrophoneRuntime runtime() = 0;
    // Sent even when no stop is owed; the acknowledgement is awaited at most `wait`.
    virtual MicResult stop_for_lease_reconciliation(std::chrono::milliseconds wait) = 0;
    // The full 0x47 status line, or why it could not be read. Never fails.
    virtual std::string status_text() = 0;
    // 0x46 when a stop is owed; the AP lock is awaited without a bound.
    virtual MicResult stop_direct() = 0;
    // 0x46 when a stop is owed, within 500 ms and after at most 1 s for the AP lock.
    virtual MicResult stop_after_media_stall() = 0;
};

enum class HostMicrophoneMode : std::uint8_t { set_host, preserve };

class Rx83154HostControl final : public MicrophoneHostControl {
public:
    ~Rx83154HostControl() override;
    Rx83154HostControl(const Rx83154HostControl&) = delete;
    Rx83154HostControl& operator=(const Rx83154HostControl&) = delete;

    std::expected<MicrophoneStartTiming, Rx83154AudioError> start_microphone() override;
    void microphone_ready() override {}
    Rx83154MicrophoneRuntime runtime() override;
    MicResult stop_for_lease_reconciliation(std::chrono::milliseconds wait) override;
    std::string status_text() override;
    MicResult stop_direct() override;
    MicResult stop_after_media_stall() override;

    bool lease_held() const noexcept { return lease_held_; }
    // The mode label of the open: "updated", "unchanged" or "preserved_for_interactive_selection".
    std::string_view mode_label() const noexcept { return mode_label_; }

private:
    friend std::expected<std::unique_ptr<Rx83154HostControl>, Rx83154AudioError> open_rx83154_host_control(
        platform::HidBackend&, Rx83154Locks&, std::string_view, HostMicrophoneMode, MicClock&);
    Rx83154HostControl(Rx83154HidTransport transport, MicClock& clock)
        : transport_(std::move(transport)), clock_(clock) {}

    Result<void> send_stop_within(std::chrono::milliseconds wait);
    Result<std::string> read_status(rx83154::Rx83154MicrophoneStatus* status);
    MicResult settle_lease(Result<void> sent, std::string prefix);
    void log_firmware_state(std::string_view phase);
    void restore_microphone_mode();

    Rx83154HidTransport transport_;
    MicClock& clock_;
    bool lease_held_ = false;
    bool holds_host_mode_ = false;
    std::string_view mode_label_;
};

// Opens the host control on a keyboard's command interface at `path` and, with `set_host`, puts
// its microphone into host control (verified by a second read).
std::expected<std::unique_ptr<Rx83154HostControl>, Rx83154AudioError> open_rx83154_host_control(
    platform::HidBackend& hid, Rx83154Locks& locks, std::string_view path, HostMicrophoneMode mode,
    MicClock& clock = real_mic_clock());

}  // namespace orvane::keyboard
