#pragma once

// A key remap hook for tests: source key events are fed by the test and handed to the listener
// on the thread that runs the hook, as a desktop would; everything sent, by the listener's answers
// or by send(), goes to one journal in order.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_remap.hpp"

namespace orvane::platform::fakes {

struct KeyRemapDesk {
    std::mutex mutex;
    std::condition_variable changed;
    // What opening a hook answers, and what the opened hooks were given.
    std::optional<std::string> unavailable;
    std::vector<std::vector<RemapVirtualKey>> opened_sources;
    // What run's start reports: nothing (success), a failure text, or no report at all until the
    // hook is stopped (a desktop that never answers).
    std::optional<std::string> start_failure;
    bool never_start = false;
    // Filled by the hooks.
    std::vector<RemapKeyStroke> sent;
    int running = 0;
    int ended = 0;
    std::uint8_t held_modifiers = 0;

    std::vector<RemapKeyStroke> take_sent() {
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    }
    // Waits until at least `count` strokes were sent (or a bound meant only to catch a hang).
    bool wait_sent(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return sent.size() >= count; });
    }
};

class FakeKeyRemapHook final : public KeyRemapHook {
public:
    FakeKeyRemapHook(std::shared_ptr<KeyRemapDesk> desk) : desk_(std::move(desk)) {}

    Result<void> run(KeyRemapListener& listener, const std::function<void(Result<void>)>& started) override {
        std::unique_lock lock(mutex_);
        {
            std::lock_guard desk(desk_->mutex);
            if (desk_->start_failure) {
                lock.unlock();
                started(fail(*desk_->start_failure));
                return fail(*desk_->start_failure);
            }
        }
        bool never = false;
        {
            std::lock_guard desk(desk_->mutex);
            never = desk_->never_start;
        }
        // Counted as running before its start is reported, as a hook has its keys by then.
        {
            std::lock_guard desk(desk_->mutex);
            ++desk_->running;
        }
        running_ = true;
        if (!never) {
            lock.unlock();
            started({});
            lock.lock();
        }
        while (!stop_ && !failure_) {
            wake_.wait(lock, [&] { return stop_ || failure_ || !events_.empty(); });
            while (!events_.empty()) {
                const Event event = events_.front();
                events_.pop_front();
                lock.unlock();
                std::vector<RemapKeyStroke> out;
                std::uint8_t held = 0;
                {
                    std::lock_guard desk(desk_->mutex);
                    held = event.direction == RemapKeyDirection::down ? desk_->held_modifiers : 0;
                }
                listener.on_source_key(event.key, event.direction, held, out);
                record(out);
                lock.lock();
            }
        }
        running_ = false;
        const std::optional<std::string> failure = failure_;
        lock.unlock();
        record(listener.on_hook_ending());
        std::lock_guard desk(desk_->mutex);
        --desk_->running;
        ++desk_->ended;
        desk_->changed.notify_all();
        if (failure) return fail(*failure);
        return {};
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        stop_ = true;
        wake_.notify_all();
    }

    Result<void> send(std::span<const RemapKeyStroke> strokes) override {
        {
            std::lock_guard lock(mutex_);
            if (!running_) return fail("the software remap has ended");
        }
        record({strokes.begin(), strokes.end()});
        return {};
    }

    // The desktop connection fails while the hook runs: run ends with `reason`.
    void fail_running(std::string reason) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(reason);
        wake_.notify_all();
    }

    // A press or release of a source key, as the desktop reports it.
    void feed(RemapVirtualKey key, RemapKeyDirection direction) {
        std::lock_guard lock(mutex_);
        events_.push_back({key, direction});
        wake_.notify_all();
    }

private:
    struct Event {
        RemapVirtualKey key;
        RemapKeyDirection direction;
    };

    void record(const std::vector<RemapKeyStroke>& strokes) {
        std::lock_guard desk(desk_->mutex);
        desk_->sent.insert(desk_->sent.end(), strokes.begin(), strokes.end());
        desk_->changed.notify_all();
    }

    std::shared_ptr<KeyRemapDesk> desk_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Event> events_;
    bool stop_ = false;
    bool running_ = false;
    std::optional<std::string> failure_;
};

}  // namespace orvane::platform::fakes
