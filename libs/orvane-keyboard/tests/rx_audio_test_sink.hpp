/*
 * Joins the worker thread, which calls the four overrides, with the test thread, which sets the
 * switches and reads the results. One mutex guards all the state, and one condition variable wakes
 * whichever side is waiting. The getters return copies, so a test can inspect them while the
 * worker goes on.
 */
#pragma once

// A sink for the stream worker in tests: keeps what the worker hands over, and can hold the worker
// in its opening step, refuse blocks as full, or act as an opener that went away.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane_keyboard/rx_audio_stream.hpp"
#include "platform/thread.hpp"

namespace orvane::keyboard::mic_testing {

class RecordingRxSink : public RxAudioSink {
public:
    bool opened() override {
        // The call is recorded and announced before the wait, so wait_opening() returns while the
        // worker is still held. The wait gives up the mutex, which lets hold_open(false) get in.
        std::unique_lock lock(mutex_);
        opened_thread_name_ = platform::current_thread_name();
        opened_calls_++;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_open_; });
        return opener_present_;
    }
    void audio_flowing() override {
        std::lock_guard lock(mutex_);
        flowing_signals_++;
    }
    Offer offer_block(std::vector<float>& block) override {
        std::lock_guard lock(mutex_);
        // Closed is tested before full, so a sink that is both reports closed. The block is moved
        // from only when queued; after a refusal the caller still has its samples to offer again.
        if (closed_) return Offer::closed;
        if (full_) return Offer::full;
        blocks_.push_back(std::move(block));
        changed_.notify_all();
        return Offer::queued;
    }
    void worker_failed(const Rx83154AudioError& error) override {
        std::lock_guard lock(mutex_);
        failure_ = error;
        changed_.notify_all();
    }

    void hold_open(bool hold) {
        std::lock_guard lock(mutex_);
        hold_open_ = hold;
        changed_.notify_all();
    }
    // Wakes nobody: the value is read as opened() returns, so it has to be set before then.
    void set_opener_present(bool present) {
        std::lock_guard lock(mutex_);
        opener_present_ = present;
    }
    // No notification is needed, as the worker finds the change at its next offer.
    void set_full(bool full) {
        std::lock_guard lock(mutex_);
        full_ = full;
    }
    void set_closed(bool closed) {
        std::lock_guard lock(mutex_);
        closed_ = closed;
    }
    // Waits (bounded, only against a hang) until the worker is in its opening step.
    bool wait_opening() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return opened_calls_ > 0; });
    }
    // Returns false if fewer than `count` blocks have come after 30 s; more than `count` also
    // satisfies it.
    bool wait_blocks(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return blocks_.size() >= count; });
    }
    std::vector<std::vector<float>> blocks() const {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    int flowing_signals() const {
        std::lock_guard lock(mutex_);
        return flowing_signals_;
    }
    std::optional<Rx83154AudioError> failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    std::string opened_thread_name() const {
        std::lock_guard lock(mutex_);
        return opened_thread_name_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_open_ = false, opener_present_ = true, full_ = false, closed_ = false;
    int opened_calls_ = 0, flowing_signals_ = 0;
    std::vector<std::vector<float>> blocks_;
    std::optional<Rx83154AudioError> failure_;
    std::string opened_thread_name_;
};

}  // namespace orvane::keyboard::mic_testing
