#pragma once

// Doubles for the microphone's own tests: a clock whose sleeps pass at once and whose waits end
// when the test lets time pass; a host control that answers from a script and writes down what it
// was asked; and a stream worker that plays a keyboard's answer to 0x45 (valid audio, invalid
// frames, silence, or packets counted but signalled too late).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane_keyboard/mic_host_control.hpp"
#include "orvane_keyboard/mic_source.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/thread.hpp"

namespace orvane::keyboard::mic_testing {

// The voice input's rule for two microphones' UUIDs, as its own tests hold it: ASCII case folds.
inline bool uuids_equal_ignoring_ascii_case(std::string_view pa, std::string_view sa, std::string_view pb,
                                            std::string_view sb) {
    auto equal = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    };
    return equal(pa, pb) && equal(sa, sb);
}

class FakeMicClock final : public MicClock {
public:
    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_for(duration d) override {
        if (on_sleep) on_sleep(d);
        advance(d);
    }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& ready, time_point deadline,
                    const std::function<bool()>& done) override {
        for (;;) {
            if (done()) return true;
            if (now() >= deadline) return false;
            ++waiters_;
            ready.wait_for(lock, std::chrono::milliseconds(1));
            --waiters_;
        }
    }
    void advance(duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    // Lets `d` pass once another thread waits on this clock.
    bool advance_when_waiting(duration d) {
        if (!testing_support::eventually([&] { return waiters_.load() > 0; })) return false;
        advance(d);
        return true;
    }

    // Called (on the sleeping thread) before each sleep.
    std::function<void(duration)> on_sleep;

private:
    mutable std::mutex mutex_;
    time_point now_{std::chrono::hours(1)};
    std::atomic<int> waiters_{0};
};

inline Rx83154AudioError fake_stop_failure(std::string text) {
    return Rx83154AudioError::host_control_failure(std::move(text), Rx83154RecoveryAction::ReleaseSubscription);
}

// Answers from queues (empty: success / idle); every call goes into `calls`, shared with the
// stream double so that the order of commands and audio shows.
class FakeHostControl final : public MicrophoneHostControl {
public:
    struct Script {
        std::mutex mutex;
        std::vector<std::string> calls;
        std::deque<MicResult> start_results, stop_direct_results, media_stall_results, reconcile_results;
        std::deque<Rx83154MicrophoneRuntime> runtimes;
        std::string status =
            "0x47 runtime=idle last_error=0 trigger_index=0 control_mode=host raw_0x47_data=00 00 00 02";
        std::function<void()> on_start;
        int count(std::string_view name) {
            std::lock_guard lock(mutex);
            return static_cast<int>(std::count(calls.begin(), calls.end(), name));
        }
        std::vector<std::string> all() {
            std::lock_guard lock(mutex);
            return calls;
        }
        void note(std::string name) {
            std::lock_guard lock(mutex);
            calls.push_back(std::move(name));
        }
    };

    explicit FakeHostControl(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    std::expected<MicrophoneStartTiming, Rx83154AudioError> start_microphone() override {
        script_->note("start");
        auto result = take(script_->start_results);
        if (script_->on_start) script_->on_start();
        if (!result) return std::unexpected(result.error());
        return MicrophoneStartTiming{std::chrono::steady_clock::now(), std::chrono::milliseconds(7)};
    }
    void microphone_ready() override { script_->note("ready"); }
    Rx83154MicrophoneRuntime runtime() override {
        script_->note("runtime");
        std::lock_guard lock(script_->mutex);
        if (script_->runtimes.empty()) return Rx83154MicrophoneRuntime::idle();
        auto next = script_->runtimes.front();
        script_->runtimes.pop_front();
        return next;
    }
    MicResult stop_for_lease_reconciliation(std::chrono::milliseconds wait) override {
        script_->note("reconcile_stop " + std::to_string(wait.count()));
        return take(script_->reconcile_results);
    }
    std::string status_text() override {
        script_->note("status");
        std::lock_guard lock(script_->mutex);
        return script_->status;
    }
    MicResult stop_direct() override {
        script_->note("stop_direct");
        return take(script_->stop_direct_results);
    }
    MicResult stop_after_media_stall() override {
        script_->note("stop_media_stall");
        return take(script_->media_stall_results);
    }

private:
    MicResult take(std::deque<MicResult>& queue) {
        std::lock_guard lock(script_->mutex);
        if (queue.empty()) return {};
        auto next = queue.front();
        queue.pop_front();
        return next;
    }
    std::shared_ptr<Script> script_;
};

// The worker's part as a keyboard would play it: subscribed (or not), then, for every generation
// the source starts forwarding, what the keyboard sends after 0x45.
class ScriptedStream {
public:
    enum class Opening : std::uint8_t { answers, fails, never };
    enum class Audio : std::uint8_t { valid, invalid_only, silent, late_signal };

    Opening opening = Opening::answers;
    Rx83154AudioError open_error = Rx83154AudioError::stream_interrupted("fake FFF1 subscription failed");
    std::atomic<Audio> audio{Audio::valid};
    std::atomic<int> blocks_per_generation{3};

    RxStreamRunner runner() {
        return [this](const RxAudioRequest&, RxAudioShared& shared, RxAudioSink& sink) { return run(shared, sink); };
    }
    // The stream ends by itself: with an error, or (nullopt) quietly.
    void end(std::optional<Rx83154AudioError> error) {
        std::lock_guard lock(mutex_);
        end_ = true;
        end_error_ = std::move(error);
        changed_.notify_all();
    }
    // One more valid block for the current generation, as the keyboard goes on sending.
    void send_block(float value) {
        std::lock_guard lock(mutex_);
        extra_.push_back(value);
        changed_.notify_all();
    }
    // How many generations have had the keyboard's whole answer to 0x45 (packets counted and signalled).
    int generations_served() const { return served_.load(); }
    bool finished() const { return finished_.load(); }
    std::string thread_name() {
        std::lock_guard lock(mutex_);
        return thread_name_;
    }

private:
    std::expected<void, Rx83154AudioError> run(RxAudioShared& shared, RxAudioSink& sink) {
        struct Finished {
            std::atomic<bool>& flag;
            ~Finished() { flag.store(true); }
        } finished{finished_};
        {
            std::lock_guard lock(mutex_);
            thread_name_ = platform::current_thread_name();
        }
        if (opening == Opening::fails) return std::unexpected(open_error);
        shared.running.store(true);
        if (opening == Opening::answers && !sink.opened()) return {};
        std::uint64_t last = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (shared.stop.load()) return {};
            if (end_) {
                if (end_error_) return std::unexpected(*end_error_);
                return {};
            }
            const auto g = shared.generation.load();
            if (shared.forwarding.load() && g != last && opening == Opening::answers) {
                last = g;
                play(shared, sink, g);
                ++served_;
            }
            while (!extra_.empty() && shared.forwarding.load()) {
                PcmBlock block(480, extra_.front());
                extra_.pop_front();
                packet_stats_record(shared.packet_stats, RxPcmBlocks{});
                while (sink.offer_block(block) == RxAudioSink::Offer::full) {
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    lock.lock();
                }
            }
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
    void play(RxAudioShared& shared, RxAudioSink& sink, std::uint64_t g) {
        switch (audio.load()) {
            case Audio::silent: return;
            case Audio::invalid_only:
                packet_stats_record(shared.packet_stats, std::unexpected(Rx83154PacketError::wrong_length(100)));
                return;
            case Audio::late_signal: packet_stats_record(shared.packet_stats, RxPcmBlocks{}); return;
            case Audio::valid: break;
        }
        packet_stats_record(shared.packet_stats, RxPcmBlocks{});
        sink.audio_flowing();
        for (int i = 0; i < blocks_per_generation.load(); ++i) {
            PcmBlock block(480, static_cast<float>(g) + static_cast<float>(i) / 10.0f);
            if (sink.offer_block(block) != RxAudioSink::Offer::queued) return;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool end_ = false;
    std::optional<Rx83154AudioError> end_error_;
    std::deque<float> extra_;
    std::atomic<int> served_{0};
    std::atomic<bool> finished_{false};
    std::string thread_name_;
};

}  // namespace orvane::keyboard::mic_testing
