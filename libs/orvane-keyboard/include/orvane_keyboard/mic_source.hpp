#pragma once

// One prepared FFF1 subscription of a keyboard's microphone: the stream worker's thread, the
// channels that carry its blocks and status to the reader, and the host control that starts (0x45)
// and stops (0x46) the keyboard's sending. Prepared once, it serves one recording after another,
// each an input with its own generation (from 1). Every operation except `start` and the teardown
// runs with the caller holding the source's mutex (`LockedPcmSource`).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane_keyboard/mic_clock.hpp"
#include "orvane_keyboard/mic_error.hpp"
#include "orvane_keyboard/mic_host_control.hpp"
#include "orvane_keyboard/mic_lease.hpp"
#include "orvane_keyboard/rx_audio_stream.hpp"
#include "platform/ble.hpp"

namespace orvane::keyboard {

// 30 ms of mono samples at the output rate.
using PcmBlock = std::vector<float>;

inline constexpr std::size_t kPcmChannelCapacity = 8;
inline constexpr std::chrono::seconds kPcmWorkerOpenWait{9};
inline constexpr std::chrono::milliseconds kPcmWaitSlice{20};
inline constexpr int kSourceFirstStopAttempts = 2;

// Filled by `open_input` when asked for: how long the keyboard took to answer 0x45, and from that
// answer to the first valid packet.
struct TimingRecord {
    std::optional<std::uint64_t> command_response_ms;
    std::optional<std::uint64_t> first_packet_ms;
};

// The stream worker's body, run on the source's thread to its end: the Bluetooth LE stream in the
// program, a scripted one in tests.
using RxStreamRunner =
    std::function<std::expected<void, Rx83154AudioError>(const RxAudioRequest&, RxAudioShared&, RxAudioSink&)>;
RxStreamRunner ble_stream_runner(std::shared_ptr<platform::BleClient> ble);

// What a source leans on besides its keyboard.
struct PcmSourceContext {
    MicClock* clock = &real_mic_clock();
    MicrophoneLeaseTable* leases = &process_microphone_leases();
    RxStreamRunner run_stream;
};

class PcmSourceChannels;

class PreparedPcmSource {
public:
    // Starts the worker thread and waits up to 9 s for its subscription. Blocking.
    static std::expected<std::unique_ptr<PreparedPcmSource>, Rx83154AudioError> start(
        std::unique_ptr<MicrophoneHostControl> host_control, std::string peripheral_uuid, std::string service_uuid,
        std::chrono::milliseconds poll_timeout, std::uint32_t output_rate, PcmSourceContext context);
    // The teardown: the worker ended first, then any stop still owed, with at most two attempts.
    ~PreparedPcmSource();
    PreparedPcmSource(const PreparedPcmSource&) = delete;
    PreparedPcmSource& operator=(const PreparedPcmSource&) = delete;

    // Not stopping, still valid, worker subscribed and its thread not finished.
    bool is_healthy() const;
    bool has_active_input() const { return active_input_.has_value(); }

    // The generation of the opened input; nothing when cancelled in time. Sends 0x45 and waits for
    // the first valid packet.
    std::expected<std::optional<std::uint64_t>, Rx83154AudioError> open_input(MicClock::duration first_packet_timeout,
                                                                              const std::atomic<bool>* cancel,
                                                                              TimingRecord* timing);
    // Ends input `generation` if it is the active one, with 0x46 when it was host-controlled.
    void stop_input(std::uint64_t generation);
    // Stops delivering input `generation`'s audio; the input stays active until its stop.
    void release_capture(std::uint64_t generation);
    // Ends input `generation` now and leaves its 0x46 to the teardown.
    void defer_source_first_close(std::uint64_t generation, std::string_view reason);

    // The next block of the active input: a block, a worker's error, or nothing (none within the
    // poll time-out, or the source is being torn down).
    std::expected<std::optional<PcmBlock>, Rx83154AudioError> receive_block();

    std::chrono::milliseconds poll_timeout() const noexcept { return poll_timeout_; }
    const std::string& lease_key() const noexcept { return lease_key_; }
    std::uint64_t generation() const noexcept { return shared_->generation.load(); }
    // Blocks queued for the reader now; read without the source's mutex.
    std::size_t queued_blocks_for_test() const;

private:
    enum class FirstPacket : std::uint8_t {
        ready,
        cancelled_before_command,
        cancelled_without_audio,
        cancelled_after_ready
    };
    PreparedPcmSource() = default;
    std::expected<FirstPacket, Rx83154AudioError> open_host_controlled_input(MicClock::duration timeout,
                                                                             const std::atomic<bool>* cancel,
                                                                             TimingRecord* timing);
    void teardown();

    std::optional<std::uint64_t> active_input_;
    std::shared_ptr<PcmSourceChannels> channels_;
    std::string lease_key_;
    std::chrono::milliseconds poll_timeout_{20};
    std::shared_ptr<RxAudioShared> shared_;
    std::thread worker_;
    std::unique_ptr<MicrophoneHostControl> host_control_;
    PcmSourceContext context_;
    std::uint64_t next_generation_ = 1;
    bool source_valid_ = true;
    bool host_controlled_input_ = false;
    bool source_first_close_pending_ = false;
    bool host_stop_outstanding_ = false;
};

// The shared, mutex-guarded cell a retained subscription and its sessions hold; the teardown runs
// when the last of them lets go.
struct LockedPcmSource {
    std::mutex mutex;
    std::unique_ptr<PreparedPcmSource> source;
};

}  // namespace orvane::keyboard
