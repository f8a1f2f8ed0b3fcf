#pragma once

// The stream worker of one voice keyboard microphone: opens the verified FFF0/FFF1 endpoint by the
// keyboard's address, subscribes to its notifications into a queue of 256 that never blocks the
// Bluetooth stack, decodes each queued frame into 30 ms blocks while a capture is open, and hands
// them to its sink. It ends on a stop request (success), or with a reported error on a queue
// overflow, a lost connection or the end of the notifications: audio never ends silently.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane_keyboard/adpcm.hpp"
#include "orvane_keyboard/mic_error.hpp"
#include "platform/ble.hpp"

namespace orvane::keyboard {

inline constexpr std::size_t kRxNotificationQueueCapacity = 256;
inline constexpr std::chrono::milliseconds kRxNotificationWait{50};
inline constexpr std::chrono::milliseconds kRxForwardRetry{2};
inline constexpr std::string_view kRxAudioThreadName = "orvane-rx-pcm";

// Packet counters the host-ready check reads. `total` is counted before `valid` or `invalid`.
struct Rx83154PacketStats {
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> valid{0};
    std::atomic<std::uint64_t> invalid{0};
    mutable std::mutex last_error_mutex;
    std::optional<Rx83154PacketError> last_error;
};

struct Rx83154PacketStatsSnapshot {
    std::uint64_t total = 0, valid = 0, invalid = 0;
    std::optional<Rx83154PacketError> last_error;
};

void packet_stats_record(Rx83154PacketStats& stats, const RxPacketResult& result);
void packet_stats_reset(Rx83154PacketStats& stats);
Rx83154PacketStatsSnapshot packet_stats_snapshot(const Rx83154PacketStats& stats);
// Why no audio came: "no FFF1 audio notification arrived after subscription", or
// "received N FFF1 notification(s), but none matched the RX83154 audio frame: <error>".
std::string describe_missing_fff1_audio(std::uint64_t count, const std::optional<Rx83154PacketError>& error);

// The values the worker shares with its owner: the owner opens captures (forwarding, generation),
// reads the statistics and asks the worker to stop.
struct RxAudioShared {
    std::atomic<bool> running{false};
    std::atomic<bool> forwarding{false};
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> stop{false};
    Rx83154PacketStats packet_stats;
};

// Where the worker's results go. Calls come from the worker thread.
class RxAudioSink {
public:
    enum class Offer : std::uint8_t { queued, full, closed };
    virtual ~RxAudioSink() = default;
    // The subscription is live. May wait for the opener; false when the opener is gone.
    virtual bool opened() = 0;
    // Audio started to flow for the current capture generation. Never blocks.
    virtual void audio_flowing() = 0;
    // One block for the session, without waiting: `full` keeps the block for a retry.
    virtual Offer offer_block(std::vector<float>& block) = 0;
    // The worker ended with this error: for the opener, the status watcher and the session alike.
    // Never blocks.
    virtual void worker_failed(const Rx83154AudioError& error) = 0;
};

// Hands one block to the sink while the recording is still the same one: a full sink is retried
// every 2 ms (through `sleep`) until it takes the block, forwarding is cleared, stop is set, the
// generation moves on, or the sink is closed. True when the block was queued.
bool forward_pcm_block(RxAudioSink& sink, const std::atomic<bool>& stop, const std::atomic<bool>& forwarding,
                       const std::atomic<std::uint64_t>& generation, std::uint64_t block_generation,
                       std::vector<float>& block, const std::function<void(std::chrono::milliseconds)>& sleep);

struct RxAudioRequest {
    std::string peripheral_uuid;  // the keyboard's Bluetooth address as text
    std::uint32_t output_rate = 16000;
};

struct RxAudioWorkerOptions {
    // The 2 ms back-pressure pause; tests count it instead of sleeping.
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

// The stream to its end, on the calling thread: success after a stop request, else the error.
std::expected<void, Rx83154AudioError> run_rx_audio_stream(platform::BleClient& ble, const RxAudioRequest& request,
                                                           RxAudioShared& shared, RxAudioSink& sink,
                                                           const RxAudioWorkerOptions& options = {});

// The worker thread ("orvane-rx-pcm"): runs the stream, clears `running`, and hands a failure to
// the sink's worker_failed.
std::thread start_rx_audio_worker(std::shared_ptr<platform::BleClient> ble, RxAudioRequest request,
                                  std::shared_ptr<RxAudioShared> shared, std::shared_ptr<RxAudioSink> sink,
                                  RxAudioWorkerOptions options = {});

}  // namespace orvane::keyboard
