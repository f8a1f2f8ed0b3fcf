/*
 * Keeps a microphone subscription running on a worker thread and opens, reads and stops inputs on
 * top of it. Starting launches the worker and waits for its first answer. Opening an input settles
 * any owed stop and cooldown, sends the start command and waits for the first valid packet; blocks
 * can then be read until the input is stopped, which leaves the subscription in place. Destruction
 * stops the worker and sends any stop still due. Worker and holder meet only in the channels
 * object and the shared atomics, while debts that outlive a source go to the lease table.
 */
#include "orvane_keyboard/mic_source.hpp"

#include <condition_variable>
#include <deque>
#include <limits>
#include <system_error>
#include <utility>
#include <variant>

#include "mic_log.hpp"
#include "platform/thread.hpp"

namespace orvane::keyboard {

namespace {

constexpr std::string_view kPcmSourceLog = "orvane_keyboard::rx83154::audio::transport::pcm_input::source";
constexpr std::string_view kHostReadyLog = "orvane_keyboard::rx83154::audio::transport::pcm_input::host_ready";

using StatusMessage = std::expected<void, Rx83154AudioError>;

}  // namespace

// The three channels between the worker and the source's holder: PCM (8 messages), the open
// result (1) and the status (1). The worker's side never waits on the holder: it takes this
// object's own short lock, never the source's mutex.
class PcmSourceChannels final : public RxAudioSink {
public:
    // ended is reported only when nothing is queued, so messages left behind by a finished worker
    // are still read first.
    enum class Got : std::uint8_t { message, timed_out, ended };

    explicit PcmSourceChannels(MicClock& clock) : clock_(clock) {}

    bool opened() override {
        std::lock_guard lock(mutex_);
        // Once the opener has given up, nobody reads the result; false tells the worker so.
        if (opener_gone_) return false;
        open_result_.emplace();
        changed_.notify_all();
        return true;
    }
    void audio_flowing() override {
        std::lock_guard lock(mutex_);
        // The slot holds one unread status and the earliest one wins, so a stored failure is not
        // replaced by a later success.
        if (!status_) status_.emplace();
        changed_.notify_all();
    }
    // The block is moved from only when it is queued. On full or closed the caller still holds its
    // samples and decides what to do with them.
    Offer offer_block(std::vector<float>& block) override {
        std::lock_guard lock(mutex_);
        if (receiver_gone_) return Offer::closed;
        if (pcm_.size() >= kPcmChannelCapacity) return Offer::full;
        pcm_.emplace_back(std::move(block));
        changed_.notify_all();
        return Offer::queued;
    }
    void worker_failed(const Rx83154AudioError& error) override {
        std::lock_guard lock(mutex_);
        // The error goes to every place where a holder may be waiting: the open, the wait for the
        // first packet and the reader. Slots that already hold an answer keep it, so a successful
        // open stays successful.
        if (!open_result_) open_result_.emplace(std::unexpected(error));
        if (!status_) status_.emplace(std::unexpected(error));
        // Past the capacity if need be: the reader must learn why the audio ended.
        if (!receiver_gone_) pcm_.emplace_back(error);
        changed_.notify_all();
    }
    void worker_ended() {
        std::lock_guard lock(mutex_);
        worker_ended_ = true;
        changed_.notify_all();
    }

    // The worker's first answer, or nothing when it gave none by `deadline` or ended without one.
    std::optional<StatusMessage> wait_open(MicClock::time_point deadline) {
        std::unique_lock lock(mutex_);
        // An empty result covers two cases, the deadline passing and the worker ending without an
        // answer. The opener treats them alike.
        clock_.wait_until(lock, changed_, deadline, [&] { return open_result_.has_value() || worker_ended_; });
        return open_result_;
    }
    void opener_gone() {
        std::lock_guard lock(mutex_);
        opener_gone_ = true;
    }

    Got receive_status(MicClock::time_point deadline, StatusMessage& out) {
        std::unique_lock lock(mutex_);
        // The slot is checked again under the same lock after the wait, so a status that arrives
        // right at the deadline is still delivered.
        clock_.wait_until(lock, changed_, deadline, [&] { return status_.has_value() || worker_ended_; });
        return take_status(out);
    }
    Got try_status(StatusMessage& out) {
        std::lock_guard lock(mutex_);
        return take_status(out);
    }

    Got receive_pcm(MicClock::time_point deadline, std::variant<PcmBlock, Rx83154AudioError>& out) {
        std::unique_lock lock(mutex_);
        clock_.wait_until(lock, changed_, deadline, [&] { return !pcm_.empty() || worker_ended_; });
        // Queued messages go out before the end is reported, so the reader gets the last blocks
        // and the final error even after the worker has finished.
        if (!pcm_.empty()) {
            out = std::move(pcm_.front());
            pcm_.pop_front();
            return Got::message;
        }
        return worker_ended_ ? Got::ended : Got::timed_out;
    }

    // Removes what a previous input left behind. The open result and the worker_ended_ flag stay,
    // so a finished worker is still noticed after draining.
    void drain() {
        std::lock_guard lock(mutex_);
        pcm_.clear();
        status_.reset();
    }
    // From here on offers are answered with closed instead of full, and what was queued is
    // dropped, since nobody will read it.
    void receiver_gone() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        pcm_.clear();
        status_.reset();
    }
    bool worker_has_ended() {
        std::lock_guard lock(mutex_);
        return worker_ended_;
    }
    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return pcm_.size();
    }

private:
    // Callers must hold mutex_. Taking the status empties the slot, so each status is delivered
    // once.
    Got take_status(StatusMessage& out) {
        if (status_) {
            out = std::move(*status_);
            status_.reset();
            return Got::message;
        }
        return worker_ended_ ? Got::ended : Got::timed_out;
    }

    MicClock& clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::variant<PcmBlock, Rx83154AudioError>> pcm_;
    std::optional<StatusMessage> open_result_;
    std::optional<StatusMessage> status_;
    bool opener_gone_ = false;
    bool receiver_gone_ = false;
    bool worker_ended_ = false;
};

// The returned runner shares ownership of the client and so keeps it alive as long as the runner
// or a copy exists. The client must not be null, because it is dereferenced on each run.
RxStreamRunner ble_stream_runner(std::shared_ptr<platform::BleClient> ble) {
    return [ble = std::move(ble)](const RxAudioRequest& request, RxAudioShared& shared, RxAudioSink& sink) {
        return run_rx_audio_stream(*ble, request, shared, sink);
    };
}

std::expected<std::unique_ptr<PreparedPcmSource>, Rx83154AudioError> PreparedPcmSource::start(
    std::unique_ptr<MicrophoneHostControl> host_control, std::string peripheral_uuid, std::string service_uuid,
    std::chrono::milliseconds poll_timeout, std::uint32_t output_rate, PcmSourceContext context) {
    (void)service_uuid;  // checked by the open; the worker finds FFF0 by its own UUID
    std::unique_ptr<PreparedPcmSource> source(new PreparedPcmSource());
    // The key has to be derived here, before peripheral_uuid is moved into the request below.
    source->lease_key_ = microphone_lease_key(peripheral_uuid);
    source->poll_timeout_ = poll_timeout;
    source->context_ = std::move(context);
    // The channels keep a reference to the clock, so the context's clock must be set and must
    // outlive them.
    source->channels_ = std::make_shared<PcmSourceChannels>(*source->context_.clock);
    source->shared_ = std::make_shared<RxAudioShared>();

    RxAudioRequest request{std::move(peripheral_uuid), output_rate};
    try {
        // The thread gets its own copies of the runner, the request and the two shared pointers.
        // It never touches the source object, only the state shared with it.
        source->worker_ = std::thread([run = source->context_.run_stream, request = std::move(request),
                                       shared = source->shared_, channels = source->channels_] {
            platform::set_current_thread_name(kRxAudioThreadName);
            auto result = run(request, *shared, *channels);
            shared->running.store(false);
            // The error must be stored before the end is announced. In the other order a waiting
            // opener could wake to an ended worker without an answer and report a timeout in place
            // of the real cause.
            if (!result) channels->worker_failed(result.error());
            channels->worker_ended();
        });
    } catch (const std::system_error& e) {
        // No thread exists in this case, so worker_ is not joinable and the destructor skips the
        // teardown.
        return std::unexpected(Rx83154AudioError::with_text(Rx83154FailureKind::Internal,
                                                            Rx83154RecoveryAction::ReleaseSubscription, false,
                                                            fmt::format("start RX83154 PCM worker: {}", e.what())));
    }

    auto answer = source->channels_->wait_open(source->context_.clock->now() + kPcmWorkerOpenWait);
    if (!answer || !*answer) {
        // A late opened() is refused from now on, then the stream is asked to stop, and the join
        // waits until it has returned. After the join the destructor finds no thread and sends
        // nothing to the keyboard.
        source->channels_->opener_gone();
        source->shared_->stop.store(true);
        source->worker_.join();
        if (answer) return std::unexpected(answer->error());
        return std::unexpected(Rx83154AudioError::device_unavailable(
            "timed out opening the selected RX83154 keyboard microphone", Rx83154RecoveryAction::None));
    }
    // Handed over only after a successful open, so a source that failed to start never holds the
    // means to command the keyboard.
    source->host_control_ = std::move(host_control);
    return source;
}

PreparedPcmSource::~PreparedPcmSource() {
    // A source that never finished starting has nothing of the keyboard's to give back.
    if (worker_.joinable()) teardown();
}

// Says whether the subscription can serve another input; an input already being active does not
// matter here. source_valid_ is only ever cleared by the methods below, so an invalidated source
// stays unhealthy and has to be replaced.
bool PreparedPcmSource::is_healthy() const {
    return !shared_->stop.load() && source_valid_ && shared_->running.load() && worker_.joinable() &&
           !channels_->worker_has_ended();
}

std::size_t PreparedPcmSource::queued_blocks_for_test() const { return channels_->queued(); }

// Gives three kinds of answer: a generation number when audio is flowing, an empty optional when
// the caller cancelled, and an error otherwise. The generation is what stop_input and
// release_capture expect later. Unless a generation is returned, an input registered by this call
// has been closed again.
std::expected<std::optional<std::uint64_t>, Rx83154AudioError> PreparedPcmSource::open_input(
    MicClock::duration first_packet_timeout, const std::atomic<bool>* cancel, TimingRecord* timing) {
    auto& clock = *context_.clock;
    auto& leases = *context_.leases;
    if (first_packet_timeout <= MicClock::duration::zero())
        return std::unexpected(Rx83154AudioError::with_text(Rx83154FailureKind::InvalidConfiguration,
                                                            Rx83154RecoveryAction::None, false,
                                                            "RX83154 first-packet timeout must be greater than zero"));
    const auto cancelled = [&] { return cancel && cancel->load(); };
    // Checked before the health and busy tests, so an activation that was already cancelled
    // reports a cancellation and not an error.
    if (cancelled()) return std::optional<std::uint64_t>();
    if (!is_healthy())
        return std::unexpected(Rx83154AudioError::device_unavailable(
            "RX83154 prepared FFF1 subscription is not healthy", Rx83154RecoveryAction::ReprepareSameDevice));
    if (active_input_)
        return std::unexpected(
            Rx83154AudioError::with_text(Rx83154FailureKind::Busy, Rx83154RecoveryAction::None, false,
                                         "RX83154 prepared FFF1 subscription already has an active input"));
    if (!host_control_)
        return std::unexpected(Rx83154AudioError::with_text(Rx83154FailureKind::Internal,
                                                            Rx83154RecoveryAction::ReleaseSubscription, false,
                                                            "RX83154 prepared FFF1 subscription has no host control"));
    // A stop left owed for this keyboard is settled before a new start command goes out. It has to
    // come before the cooldown check, because a successful release records a cooldown which the
    // code below then waits out.
    if (leases.is_lease_outstanding(lease_key_)) {
        auto reconciled = reconcile_lease_before_preparation(leases, lease_key_, *host_control_);
        if (!reconciled) return std::unexpected(std::move(reconciled.error()));
    }

    auto cancel_exit = [&] {
        mic_log(log::Level::debug, kPcmSourceLog,
                "RX83154 microphone open cancelled during reopen cooldown host_control=true control_accepted=false");
        return std::optional<std::uint64_t>();
    };
    if (auto left = leases.remaining_reopen_cooldown(lease_key_); left > MicClock::duration::zero()) {
        mic_log(log::Level::info, kPcmSourceLog,
                "RX83154 microphone reopen delayed after CancelPending close remaining_ms={}", mic_millis(left));
        const auto waited_from = clock.now();
        for (;;) {
            if (cancelled()) {
                mic_log(log::Level::debug, kPcmSourceLog, "RX83154 microphone reopen cooldown cancelled waited_ms={}",
                        mic_millis(clock.now() - waited_from));
                return cancel_exit();
            }
            // The remaining time is read afresh on each pass, since the table is shared and the
            // deadline may have moved. Sleeping at most one slice lets a cancellation be noticed
            // soon; with 30 ms left and a longer slice, the sleep is 30 ms.
            left = leases.remaining_reopen_cooldown(lease_key_);
            if (left <= MicClock::duration::zero()) break;
            clock.sleep_for(std::min<MicClock::duration>(left, kPcmWaitSlice));
        }
        mic_log(log::Level::debug, kPcmSourceLog, "RX83154 microphone reopen cooldown completed waited_ms={}",
                mic_millis(clock.now() - waited_from));
    } else if (cancelled()) {
        return cancel_exit();
    }

    // Leftovers are cleared before the start command. Otherwise an old status or old packet counts
    // could pass for the first packet of this input.
    shared_->forwarding.store(false);
    channels_->drain();
    packet_stats_reset(shared_->packet_stats);
    // Generation 0 is never handed out: a counter at 0 gives 1 and moves on to 2. At the maximum
    // the counter stays put instead of wrapping round.
    const std::uint64_t g = next_generation_ == 0 ? 1 : next_generation_;
    next_generation_ = g == std::numeric_limits<std::uint64_t>::max() ? g : g + 1;
    shared_->generation.store(g);
    // Set before the command is sent, because the closing calls below do nothing unless the
    // generation matches the active input.
    active_input_ = g;
    host_controlled_input_ = true;
    const auto started = clock.now();
    mic_log(log::Level::debug, kPcmSourceLog,
            "RX83154 microphone open requested generation={} host_control=true subscription_ready=true "
            "first_packet_timeout_ms={}",
            g, mic_millis(first_packet_timeout));

    auto outcome = open_host_controlled_input(first_packet_timeout, cancel, timing);
    const auto stats = packet_stats_snapshot(shared_->packet_stats);
    const auto elapsed = mic_millis(clock.now() - started);
    if (!outcome) {
        const auto& error = outcome.error();
        const auto* failure = error.failure();
        const auto kind = failure ? failure->kind : Rx83154FailureKind::Internal;
        const auto recovery = failure ? failure->recovery : Rx83154RecoveryAction::None;
        mic_log(log::Level::debug, kPcmSourceLog,
                "RX83154 microphone open failed generation={} host_control=true microphone_ready=false "
                "post_command_packets={} valid_packets={} invalid_packets={} elapsed_ms={} failure_kind={} "
                "recovery_action={}",
                g, stats.total, stats.valid, stats.invalid, elapsed, failure_kind_debug_name(kind),
                recovery_action_debug_name(recovery));
        // Any requested recovery means this subscription cannot be reused. An error with recovery
        // None, such as packets that were all invalid, leaves the source valid for another try.
        if (recovery != Rx83154RecoveryAction::None) source_valid_ = false;
        // A retryable failure, such as accepted control with no packets at all, postpones the stop
        // until the subscription has been closed. Other failures send the stop at once.
        if (failure && failure->retryable)
            defer_source_first_close(g, "media_source_stalled");
        else
            stop_input(g);
        return std::unexpected(error);
    }
    switch (*outcome) {
        case FirstPacket::ready:
            mic_log(log::Level::debug, kPcmSourceLog,
                    "RX83154 microphone open succeeded generation={} host_control=true control_accepted=true "
                    "microphone_ready=true first_valid_fff1=true post_command_packets={} valid_packets={} "
                    "invalid_packets={} elapsed_ms={}",
                    g, stats.total, stats.valid, stats.invalid, elapsed);
            return std::optional<std::uint64_t>(g);
        case FirstPacket::cancelled_before_command:
            mic_log(log::Level::debug, kPcmSourceLog,
                    "RX83154 microphone open cancelled before 0x45 generation={} host_control=true "
                    "control_accepted=false",
                    g);
            stop_input(g);
            return std::optional<std::uint64_t>();
        case FirstPacket::cancelled_without_audio:
            mic_log(log::Level::debug, kPcmSourceLog,
                    "RX83154 microphone open cancelled generation={} host_control=true microphone_ready=false "
                    "post_command_packets={} valid_packets={} invalid_packets={} elapsed_ms={}",
                    g, stats.total, stats.valid, stats.invalid, elapsed);
            // The start was accepted but no valid audio was seen, so the case is handled like a
            // stall: the source is given up and the stop waits for teardown.
            source_valid_ = false;
            defer_source_first_close(g, "activation_cancelled_before_first_packet");
            return std::optional<std::uint64_t>();
        case FirstPacket::cancelled_after_ready:
            mic_log(log::Level::debug, kPcmSourceLog,
                    "RX83154 microphone open cancelled after ready generation={} host_control=true "
                    "microphone_ready=true post_command_packets={} valid_packets={} invalid_packets={} elapsed_ms={}",
                    g, stats.total, stats.valid, stats.invalid, elapsed);
            // Audio was seen, so the stop can go out directly while the subscription is still
            // open. The cooldown is recorded whether or not that stop succeeds, and makes the next
            // open for this key wait.
            stop_input(g);
            source_valid_ = false;
            leases.record_reopen_cooldown(lease_key_);
            mic_log(log::Level::debug, kPcmSourceLog,
                    "RX83154 microphone source invalidated after CancelPending close generation={}; next activation "
                    "must refresh FFF1",
                    g);
            return std::optional<std::uint64_t>();
    }
    return std::optional<std::uint64_t>();
}

std::expected<PreparedPcmSource::FirstPacket, Rx83154AudioError> PreparedPcmSource::open_host_controlled_input(
    MicClock::duration timeout, const std::atomic<bool>* cancel, TimingRecord* timing) {
    auto& clock = *context_.clock;
    const auto cancelled = [&] { return cancel && cancel->load(); };
    // The last point at which a cancellation can still prevent the start command. After it, a
    // cancellation has to wait for audio or for the deadline.
    if (cancelled()) return FirstPacket::cancelled_before_command;
    auto started = host_control_->start_microphone();
    if (!started) {
        shared_->forwarding.store(false);
        return std::unexpected(std::move(started.error()));
    }
    // The answer's instant on our clock: the keyboard answered just now.
    const auto answered_at = clock.now();
    const auto command_ms = mic_millis(started->response_time);
    if (timing) timing->command_response_ms = command_ms;
    shared_->forwarding.store(true);

    // The wait, with a pending cancellation deferred until the first packet or the deadline: once
    // 0x45 is accepted, the keyboard is stopped only after its audio has been seen or given up on.
    enum class Waited : std::uint8_t { ready, timed_out };
    auto waited = [&]() -> std::expected<Waited, Rx83154AudioError> {
        // The timeout runs from after the command's answer, so a slow answer does not eat into the
        // time allowed for the first packet.
        const auto deadline = clock.now() + timeout;
        bool pending_logged = false;
        StatusMessage message;
        // Translates a channel answer into a result of the wait. An empty return means nothing has
        // been decided and the caller may go on waiting; message is read only when one was
        // received.
        auto take = [&](PcmSourceChannels::Got got) -> std::optional<std::expected<Waited, Rx83154AudioError>> {
            switch (got) {
                case PcmSourceChannels::Got::message:
                    if (!message) return std::unexpected(message.error());
                    return Waited::ready;
                case PcmSourceChannels::Got::ended:
                    return std::unexpected(Rx83154AudioError::with_text(
                        Rx83154FailureKind::Internal, Rx83154RecoveryAction::ReleaseSubscription, false,
                        "RX83154 PCM worker ended before the first valid FFF1 packet"));
                case PcmSourceChannels::Got::timed_out: break;
            }
            return std::nullopt;
        };
        // Without a cancel flag there is nothing to poll, so a single wait up to the deadline is
        // enough.
        if (!cancel) {
            if (auto done = take(channels_->receive_status(deadline, message))) return *done;
            return Waited::timed_out;
        }
        for (;;) {
            // A cancellation does not end the loop. It only takes a status that is already there
            // and logs once that it is pending; the result is sorted out after the wait.
            if (cancelled()) {
                if (auto done = take(channels_->try_status(message))) return *done;
                if (!pending_logged) {
                    mic_log(log::Level::debug, kHostReadyLog,
                            "RX83154 microphone cancellation pending while Opening; waiting for first valid FFF1 "
                            "packet before 0x46");
                    pending_logged = true;
                }
            }
            const auto now = clock.now();
            if (now >= deadline) return Waited::timed_out;
            // The last slice is cut short at the deadline: with 20 ms left and a longer slice, the
            // wait lasts 20 ms.
            const auto slice_end = std::min<MicClock::time_point>(deadline, now + kPcmWaitSlice);
            if (auto done = take(channels_->receive_status(slice_end, message))) return *done;
        }
    }();
    if (!waited) return std::unexpected(std::move(waited.error()));

    // The first-packet time is counted from the command's answer, not from its sending. race marks
    // a packet found in the counters after the deadline and not through the status channel.
    auto log_ready = [&](bool race, std::uint64_t valid) {
        const auto first_ms = mic_millis(clock.now() - answered_at);
        if (timing) timing->first_packet_ms = first_ms;
        mic_log(log::Level::info, kHostReadyLog,
                "RX83154 microphone ready control_accepted=true microphone_ready=true first_valid_fff1=true "
                "command_response_ms={} open_command_to_first_packet_ms={} deadline_race={} valid_packets={}",
                command_ms, first_ms, race, valid);
    };
    if (*waited == Waited::ready) {
        log_ready(false, 1);
        // The host control is told about the audio even when a cancellation is pending, so it
        // knows the microphone is running before the stop that follows.
        host_control_->microphone_ready();
        if (cancelled()) {
            shared_->forwarding.store(false);
            return FirstPacket::cancelled_after_ready;
        }
        return FirstPacket::ready;
    }

    // The deadline passed without a status, so the packet counters get a last look with forwarding
    // off. If they show 2 valid packets, the open still counts as ready with deadline_race=true,
    // and forwarding is switched on again unless the caller cancelled.
    shared_->forwarding.store(false);
    const auto stats = packet_stats_snapshot(shared_->packet_stats);
    if (stats.valid > 0) {
        log_ready(true, stats.valid);
        host_control_->microphone_ready();
        if (cancelled()) return FirstPacket::cancelled_after_ready;
        shared_->forwarding.store(true);
        return FirstPacket::ready;
    }
    // Tested before the two failures below, so a cancelled activation is not reported as broken
    // media even when invalid packets came in.
    if (cancelled()) return FirstPacket::cancelled_without_audio;
    // Packets arrived but none was valid, for example total 5 and valid 0. The subscription itself
    // delivers, so no recovery is asked for and open_input keeps the source.
    if (stats.total > 0)
        return std::unexpected(
            Rx83154AudioError::with_text(Rx83154FailureKind::IncompatibleMedia, Rx83154RecoveryAction::None, false,
                                         describe_missing_fff1_audio(stats.invalid, stats.last_error)));
    const auto status = host_control_->status_text();
    const auto seconds = std::chrono::duration<double>(timeout).count();
    mic_log(log::Level::debug, kHostReadyLog,
            "RX83154 host-controlled media received no post-command FFF1 notification after {:.1f}s; treating the "
            "prepared FFF1 source as stalled so it is rebuilt before the next activation; {}",
            seconds, status);
    // Nothing arrived at all. The retryable flag and the recovery action together make open_input
    // invalidate the source and defer the stop to teardown.
    return std::unexpected(Rx83154AudioError::with_text(
        Rx83154FailureKind::MediaUnavailable, Rx83154RecoveryAction::ReprepareSameDevice, true,
        fmt::format("RX83154 0x45 was accepted but the device produced no audio notification within {:.1f}s; {}",
                    seconds, status)));
}

// Ends the input but keeps the worker and its subscription for the next one. A generation that is
// not the active one is ignored, so a late or repeated call does nothing.
void PreparedPcmSource::stop_input(std::uint64_t generation) {
    if (!active_input_ || *active_input_ != generation) return;
    shared_->forwarding.store(false);
    channels_->drain();
    // Cleared before the stop is sent, so the input is over even if the command fails. A failed
    // stop is then tracked as a debt and not as an active input.
    active_input_.reset();
    const bool host_controlled = std::exchange(host_controlled_input_, false);
    if (host_controlled) {
        if (!host_control_) {
            source_valid_ = false;
            log::write(log::Level::warn, kPcmSourceLog,
                       "RX83154 prepared input expected host control during stop but none was available.");
            return;
        }
        auto stopped = host_control_->stop_direct();
        if (stopped) {
            host_stop_outstanding_ = false;
            context_.leases->clear_microphone_lease(lease_key_);
        } else {
            const auto& error = stopped.error();
            const bool disconnected = is_disconnect_error(error.diagnostic());
            // After a disconnect no stop is owed, but the source is lost. After any other failure
            // the microphone may still be on: the source stays usable, and the recorded lease
            // makes the next open_input settle the stop first.
            if (disconnected) {
                source_valid_ = false;
                host_stop_outstanding_ = false;
                context_.leases->clear_microphone_lease(lease_key_);
            } else {
                host_stop_outstanding_ = true;
                context_.leases->record_lease_outstanding(lease_key_);
            }
            log::write(log::Level::warn, kPcmSourceLog,
                       fmt::format("RX83154 host control stop failed disconnected={} subscription_retained={}: {}; {}",
                                   disconnected, !disconnected, error.user_message(), error.diagnostic()));
        }
    }
    if (is_healthy())
        mic_log(log::Level::debug, kPcmSourceLog,
                "RX83154 prepared input stopped generation={} host_control={}; FFF1 subscription retained", generation,
                host_controlled);
    else
        mic_log(log::Level::debug, kPcmSourceLog,
                "RX83154 prepared input stopped generation={} host_control={}; prepared FFF1 source invalidated for "
                "discovery replacement",
                generation, host_controlled);
}

// Stops the flow of audio but leaves active_input_ set. A later stop_input with the same
// generation therefore still sends the stop, and until then open_input answers Busy.
void PreparedPcmSource::release_capture(std::uint64_t generation) {
    if (!active_input_ || *active_input_ != generation) return;
    shared_->forwarding.store(false);
    channels_->drain();
    mic_log(log::Level::debug, kPcmSourceLog,
            "RX83154 prepared input capture released generation={}; host microphone remains owned until voice flow "
            "terminal cleanup",
            generation);
}

void PreparedPcmSource::defer_source_first_close(std::uint64_t generation, std::string_view reason) {
    if (!active_input_ || *active_input_ != generation) return;
    shared_->forwarding.store(false);
    channels_->drain();
    active_input_.reset();
    // No stop is sent here. The flag makes teardown send it once the worker has been joined, and
    // the lease keeps the debt visible to other users of the table in the meantime.
    source_first_close_pending_ = true;
    context_.leases->record_lease_outstanding(lease_key_);
    mic_log(log::Level::debug, kPcmSourceLog,
            "RX83154 host-controlled input requires source-first close generation={} reason={}; deferring bounded 0x46 "
            "until FFF1 notification teardown completes",
            generation, reason);
}

// An empty optional means no block came within the poll timeout, or that the source is being
// stopped; the caller may simply ask again in the first case. An error means the worker failed or
// ended without being asked to.
std::expected<std::optional<PcmBlock>, Rx83154AudioError> PreparedPcmSource::receive_block() {
    std::variant<PcmBlock, Rx83154AudioError> message;
    switch (channels_->receive_pcm(context_.clock->now() + poll_timeout_, message)) {
        case PcmSourceChannels::Got::message:
            if (auto* error = std::get_if<Rx83154AudioError>(&message)) return std::unexpected(std::move(*error));
            return std::optional<PcmBlock>(std::move(std::get<PcmBlock>(message)));
        case PcmSourceChannels::Got::timed_out: return std::optional<PcmBlock>();
        case PcmSourceChannels::Got::ended: break;
    }
    if (shared_->stop.load()) return std::optional<PcmBlock>();
    return std::unexpected(Rx83154AudioError::stream_interrupted("RX83154 PCM subscription ended unexpectedly"));
}

void PreparedPcmSource::teardown() {
    auto& leases = *context_.leases;
    shared_->forwarding.store(false);
    // due says whether a stop has to follow after the worker is joined. It starts from debts of
    // earlier inputs: a deferred close or a stop that failed.
    bool due = source_first_close_pending_ || host_stop_outstanding_;
    if (auto active = std::exchange(active_input_, std::nullopt)) {
        if (host_controlled_input_ && host_control_) {
            auto stopped = host_control_->stop_direct();
            if (stopped) {
                // A stop accepted now also settles an earlier failed one, but not a deferred
                // close. With only host_stop_outstanding_ set, due goes from true to false here.
                due = source_first_close_pending_;
            } else {
                const auto& error = stopped.error();
                log::write(log::Level::warn, kPcmSourceLog,
                           fmt::format("RX83154 host control stop failed during subscription teardown generation={}: "
                                       "{}; {}",
                                       *active, error.user_message(), error.diagnostic()));
                // Any failure other than a disconnect adds a stop to be retried below; a
                // disconnect leaves due as it was.
                due = due || !is_disconnect_error(error.diagnostic());
            }
        }
        host_controlled_input_ = false;
    }

    // The notifications end before any 0x46 below: the worker closes its subscription before it ends.
    shared_->stop.store(true);
    // Marks the reader as gone before the join, so a worker still offering blocks is told closed
    // and not full while this thread waits for it.
    channels_->receiver_gone();
    if (worker_.joinable()) worker_.join();

    if (!due) return;
    // Without a host control the stop cannot be sent from here, so the debt is left in the table
    // for a later source with the same key.
    if (!host_control_) {
        host_stop_outstanding_ = true;
        leases.record_lease_outstanding(lease_key_);
        return;
    }
    for (int attempt = 1; attempt <= kSourceFirstStopAttempts; ++attempt) {
        auto stopped = host_control_->stop_after_media_stall();
        if (stopped) {
            // Only an acknowledged stop starts the cooldown; the disconnect branch below leaves
            // the loop without one.
            leases.record_reopen_cooldown(lease_key_);
            if (attempt >= 2)
                mic_log(
                    log::Level::info, kPcmSourceLog,
                    "RX83154 source-first host control stop acknowledged attempt={} max_attempts={}; no intervening "
                    "0x45 was sent",
                    attempt, kSourceFirstStopAttempts);
            break;
        }
        const auto& error = stopped.error();
        if (is_disconnect_error(error.diagnostic())) {
            log::write(log::Level::warn, kPcmSourceLog,
                       fmt::format("RX83154 source-first host control stop aborted after transport disconnect "
                                   "attempt={} max_attempts={}: {}; {}",
                                   attempt, kSourceFirstStopAttempts, error.user_message(), error.diagnostic()));
            break;
        }
        // Only the first failure is retried. A second one records the stop as owed and returns,
        // which skips the clearing at the end.
        if (attempt == 1) {
            log::write(log::Level::warn, kPcmSourceLog,
                       fmt::format("RX83154 source-first host control stop was not acknowledged attempt={} "
                                   "max_attempts={}; retrying bounded 0x46 with no intervening 0x45: {}",
                                   attempt, kSourceFirstStopAttempts, error.user_message()));
            continue;
        }
        log::write(log::Level::warn, kPcmSourceLog,
                   fmt::format("RX83154 source-first host control stop exhausted bounded attempts attempt={} "
                               "max_attempts={}: {}; {}",
                               attempt, kSourceFirstStopAttempts, error.user_message(), error.diagnostic()));
        host_stop_outstanding_ = true;
        leases.record_lease_outstanding(lease_key_);
        return;
    }
    // An acknowledged stop and a lost connection both lead here, as neither leaves a stop to be
    // made up for later.
    host_stop_outstanding_ = false;
    leases.clear_microphone_lease(lease_key_);
}

}  // namespace orvane::keyboard
