#pragma once

// The way audio leaves the RX83154 keyboard's microphone: open it once (host control, lease
// reconciliation, prepared FFF1 source) into a retained subscription; hand each recording an input
// on it after a bounded wait for the previous one; and poll that recording's `PcmInputSession` for
// 30 ms blocks. The hand-off only tries the source's lock, so it never queues behind a reader or
// an opening input, and the worker never waits on either.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane_keyboard/mic_source.hpp"
#include "orvane_keyboard/rx83154_transaction.hpp"
#include "platform/hid.hpp"

namespace orvane::keyboard {

inline constexpr std::chrono::seconds kPcmHandoffWait{2};
inline constexpr std::chrono::milliseconds kPcmHandoffSleep{10};
inline constexpr std::chrono::seconds kPcmFirstPacketWait{3};

struct MicrophoneOpenConfig {
    std::string host_control_hid_path;
    std::string peripheral_uuid;  // also the lease key, trimmed and lower-cased
    std::string service_uuid;     // "fff0" or 0000fff0-0000-1000-8000-00805f9b34fb, any case
    std::chrono::milliseconds poll_timeout{20};
    std::uint32_t output_sample_rate = 16000;
};

// Whether two peripheral and service UUID pairs name the same microphone. The voice input owns
// this rule (which letters fold, what counts as equal) and hands it to the registry, so that
// there is one rule for both.
using SameMicrophoneUuids = std::function<bool(std::string_view peripheral_a, std::string_view service_a,
                                               std::string_view peripheral_b, std::string_view service_b)>;

// Which keyboard a retained subscription belongs to.
struct AudioDeviceIdentity {
    std::string device_id;
    std::string host_control_hid_path;
    std::string peripheral_uuid;
    std::string service_uuid;

    // The device id byte for byte and the UUIDs by `same`; the HID path takes no part.
    bool matches(std::string_view device_id, std::string_view peripheral_uuid, std::string_view service_uuid,
                 const SameMicrophoneUuids& same) const;
    friend bool operator==(const AudioDeviceIdentity&, const AudioDeviceIdentity&) = default;
};

// One keyboard's prepared subscription; copies share the source, whose teardown runs when the last
// copy and session let go.
struct RetainedAudioSubscription {
    std::string peripheral_uuid;
    std::string service_uuid;
    std::shared_ptr<LockedPcmSource> source;

    bool is_healthy() const;
    bool has_active_input() const;
};

// One recording's view of a source. Not copyable; destroying it stops its input (0x46).
class PcmInputSession {
public:
    PcmInputSession(std::shared_ptr<LockedPcmSource> source, std::uint64_t generation)
        : source_(std::move(source)), generation_(generation) {}
    ~PcmInputSession();
    PcmInputSession(const PcmInputSession&) = delete;
    PcmInputSession& operator=(const PcmInputSession&) = delete;

    // A block, a worker's error, or nothing: no block within the poll time-out, or no more to come.
    std::expected<std::optional<PcmBlock>, Rx83154AudioError> read_block();
    // Stops the capture of this recording; the keyboard's microphone stays on until destruction.
    void close();

    std::uint64_t generation() const noexcept { return generation_; }

private:
    std::shared_ptr<LockedPcmSource> source_;
    std::uint64_t generation_;
    bool closed_ = false;
};

// What opening the microphone reaches: the HID backend and locks for its host control, and the
// source's clock, lease table and stream.
struct KeyboardMicrophoneDevices {
    platform::HidBackend* hid = nullptr;
    Rx83154Locks* locks = nullptr;
    PcmSourceContext source;
};

enum class HostControlSetup : std::uint8_t { configure, leave_mode };

std::expected<void, Rx83154AudioError> validate_microphone_open_config(const MicrophoneOpenConfig& config);

// The whole open, blocking: the program runs it on its blocking pool.
std::expected<RetainedAudioSubscription, Rx83154AudioError> open_keyboard_microphone_source(
    const MicrophoneOpenConfig& config, HostControlSetup setup, const KeyboardMicrophoneDevices& devices);

// A recording's input on a retained subscription, waiting at most 2 s for the previous one; nothing
// when `cancel` was set first. Blocking.
std::expected<std::optional<std::unique_ptr<PcmInputSession>>, Rx83154AudioError> hand_off_prepared_input(
    const RetainedAudioSubscription& subscription, const std::atomic<bool>* cancel,
    MicClock::duration first_packet_timeout, TimingRecord* timing, MicClock& clock);
// The program's hand-off: a 3 s first-packet wait, no timing record.
std::expected<std::optional<std::unique_ptr<PcmInputSession>>, Rx83154AudioError> open_prepared_pcm_input(
    const RetainedAudioSubscription& subscription, const std::atomic<bool>* cancel, MicClock& clock);

}  // namespace orvane::keyboard
