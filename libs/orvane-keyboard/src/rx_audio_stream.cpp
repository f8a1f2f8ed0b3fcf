#include "orvane_keyboard/rx_audio_stream.hpp"

#include <condition_variable>
#include <deque>
#include <utility>

#include "mic_log.hpp"
#include "orvane_keyboard/ble_address.hpp"
#include "orvane_keyboard/ble_open.hpp"
#include "platform/thread.hpp"

namespace orvane::keyboard {

namespace {

constexpr std::string_view kRxStreamLog = "orvane_keyboard::rx83154::audio::windows::stream";

// The bounded intake between the Bluetooth stack's thread and the worker. The stack's side never
// waits: a full queue drops the notification and raises the overflow flag, a queue whose worker
// has gone drops it silently.
class RxNotificationQueue : public platform::BleNotificationSink {
public:
    void on_notification(std::vector<std::uint8_t> value) noexcept override {
        std::unique_lock lock(mutex_);
        if (receiver_gone_ || ended_) return;
        if (queue_.size() >= kRxNotificationQueueCapacity) {
            overflow_.store(true);
            return;
        }
        queue_.push_back(std::move(value));
        lock.unlock();
        ready_.notify_one();
    }
    void on_notifications_ended(std::string_view reason) noexcept override {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            end_reason_ = std::string(reason);
        }
        ready_.notify_one();
    }

    enum class Pop : std::uint8_t { value, timed_out, ended };
    // Waits at most `wait` for the next notification; the queued ones still come after the end.
    Pop pop(std::vector<std::uint8_t>& out, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, wait, [&] { return !queue_.empty() || ended_; });
        if (!queue_.empty()) {
            out = std::move(queue_.front());
            queue_.pop_front();
            return Pop::value;
        }
        return ended_ ? Pop::ended : Pop::timed_out;
    }
    bool take_overflow() { return overflow_.exchange(false); }
    void receiver_gone() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        queue_.clear();
    }
    std::string end_reason() {
        std::lock_guard lock(mutex_);
        return end_reason_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<std::uint8_t>> queue_;
    std::atomic<bool> overflow_{false};
    bool ended_ = false;
    bool receiver_gone_ = false;
    std::string end_reason_;
};

// Notifications off (bounded), the connection watch dropped, the service and device released.
// Every failure is swallowed. The link itself stays: the keyboard's HID goes over it.
void close_rx_subscription(VerifiedGattEndpoint& endpoint, std::unique_ptr<platform::BleSubscription>& subscription,
                           std::unique_ptr<platform::BleWatch>& watch, RxNotificationQueue& queue) {
    if (subscription) subscription->close(kBleAwaitDeadline);
    subscription.reset();
    watch.reset();
    queue.receiver_gone();
    close_gatt_endpoint(endpoint);
}

}  // namespace

void packet_stats_record(Rx83154PacketStats& stats, const RxPacketResult& result) {
    stats.total.fetch_add(1);
    if (result) {
        stats.valid.fetch_add(1);
        return;
    }
    stats.invalid.fetch_add(1);
    std::lock_guard lock(stats.last_error_mutex);
    stats.last_error = result.error();
}

void packet_stats_reset(Rx83154PacketStats& stats) {
    stats.total.store(0);
    stats.valid.store(0);
    stats.invalid.store(0);
    std::lock_guard lock(stats.last_error_mutex);
    stats.last_error.reset();
}

Rx83154PacketStatsSnapshot packet_stats_snapshot(const Rx83154PacketStats& stats) {
    Rx83154PacketStatsSnapshot snapshot{stats.total.load(), stats.valid.load(), stats.invalid.load(), std::nullopt};
    std::lock_guard lock(stats.last_error_mutex);
    snapshot.last_error = stats.last_error;
    return snapshot;
}

std::string describe_missing_fff1_audio(std::uint64_t count, const std::optional<Rx83154PacketError>& error) {
    if (!error) return "no FFF1 audio notification arrived after subscription";
    return fmt::format("received {} FFF1 notification(s), but none matched the RX83154 audio frame: {}", count,
                       error->text());
}

bool forward_pcm_block(RxAudioSink& sink, const std::atomic<bool>& stop, const std::atomic<bool>& forwarding,
                       const std::atomic<std::uint64_t>& generation, std::uint64_t block_generation,
                       std::vector<float>& block, const std::function<void(std::chrono::milliseconds)>& sleep) {
    for (;;) {
        if (!forwarding.load()) return false;
        if (stop.load() || generation.load() != block_generation) return false;
        switch (sink.offer_block(block)) {
            case RxAudioSink::Offer::queued: return true;
            case RxAudioSink::Offer::closed: return false;
            case RxAudioSink::Offer::full: sleep(kRxForwardRetry); break;
        }
    }
}

std::expected<void, Rx83154AudioError> run_rx_audio_stream(platform::BleClient& ble, const RxAudioRequest& request,
                                                           RxAudioShared& shared, RxAudioSink& sink,
                                                           const RxAudioWorkerOptions& options) {
    const auto address = parse_bluetooth_address(request.peripheral_uuid);
    if (!address)
        return std::unexpected(Rx83154AudioError::with_text(
            Rx83154FailureKind::InvalidConfiguration, Rx83154RecoveryAction::None, false,
            "RX83154 BlueZ peripheral identity is not a Bluetooth address: " + request.peripheral_uuid));
    auto fail = [](std::string text) {
        return std::unexpected(Rx83154AudioError::stream_interrupted(std::move(text)));
    };

    auto opened = open_verified_endpoint(ble, *address, false);
    if (!opened) return fail(std::move(opened.error()));
    VerifiedGattEndpoint endpoint = std::move(*opened);

    auto queue = std::make_shared<RxNotificationQueue>();
    auto connection_lost = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<platform::BleSubscription> subscription;
    std::unique_ptr<platform::BleWatch> watch;

    auto watched = endpoint.device->watch_connection_lost([connection_lost] { connection_lost->store(true); });
    if (!watched) {
        close_gatt_endpoint(endpoint);
        return fail("register RX83154 BlueZ connection handler: " + watched.error().message);
    }
    watch = std::move(*watched);

    auto subscribed = endpoint.device->subscribe(endpoint.characteristic, queue, kBleAwaitDeadline);
    if (!subscribed) {
        close_rx_subscription(endpoint, subscription, watch, *queue);
        return fail(ble_await_error_text("subscribe RX83154 BlueZ FFF1", subscribed.error()));
    }
    subscription = std::move(*subscribed);

    mic_log(log::Level::debug, kRxStreamLog, "RX83154 PCM: BlueZ FFF1 subscribed peripheral_id={}",
            request.peripheral_uuid);
    shared.running.store(true);
    if (!sink.opened()) {
        shared.running.store(false);
        close_rx_subscription(endpoint, subscription, watch, *queue);
        return fail("RX83154 BlueZ PCM input was cancelled while opening");
    }

    Rx83154PcmDecoder decoder(request.output_rate);
    std::uint64_t last_generation = 0;
    std::optional<std::uint64_t> previous_generation;  // of the last notification that reached the decoder
    bool audio_signalled = false;
    std::expected<void, Rx83154AudioError> result;
    std::vector<std::uint8_t> value;
    for (;;) {
        if (shared.stop.load()) break;
        if (queue->take_overflow()) {
            result = fail(
                "RX83154 BlueZ FFF1 notification queue overflow; host could not keep up with real-time "
                "audio");
            break;
        }
        if (connection_lost->load()) {
            result = fail("RX83154 BlueZ Bluetooth connection was lost while subscribed");
            break;
        }
        const auto popped = queue->pop(value, kRxNotificationWait);
        if (popped == RxNotificationQueue::Pop::timed_out) continue;
        if (popped == RxNotificationQueue::Pop::ended) {
            mic_log(log::Level::debug, kRxStreamLog, "RX83154 PCM: FFF1 notifications ended reason={}",
                    queue->end_reason());
            result = fail("RX83154 BlueZ FFF1 notification handler ended");
            break;
        }
        auto decoded =
            decoder.push_packet(value, shared.forwarding, shared.generation, last_generation, request.output_rate);
        if (!decoded) continue;
        packet_stats_record(shared.packet_stats, *decoded);
        const bool same_generation = previous_generation == last_generation;
        previous_generation = last_generation;
        if (!*decoded) {
            mic_log(log::Level::debug, kRxStreamLog, "RX83154 PCM: dropped FFF1 notification generation={} error={}",
                    last_generation, decoded->error().text());
            if (!same_generation) audio_signalled = false;
            continue;
        }
        if (!same_generation || !audio_signalled) {
            if (shared.forwarding.load()) {
                sink.audio_flowing();
                audio_signalled = true;
            } else {
                audio_signalled = false;
            }
        }
        for (auto& block : **decoded)
            if (!forward_pcm_block(sink, shared.stop, shared.forwarding, shared.generation, last_generation, block,
                                   options.sleep))
                break;
    }
    shared.running.store(false);
    close_rx_subscription(endpoint, subscription, watch, *queue);
    return result;
}

std::thread start_rx_audio_worker(std::shared_ptr<platform::BleClient> ble, RxAudioRequest request,
                                  std::shared_ptr<RxAudioShared> shared, std::shared_ptr<RxAudioSink> sink,
                                  RxAudioWorkerOptions options) {
    return std::thread([ble = std::move(ble), request = std::move(request), shared = std::move(shared),
                        sink = std::move(sink), options = std::move(options)] {
        platform::set_current_thread_name(kRxAudioThreadName);
        auto result = run_rx_audio_stream(*ble, request, *shared, *sink, options);
        shared->running.store(false);
        if (!result) sink->worker_failed(result.error());
    });
}

}  // namespace orvane::keyboard
