#pragma once

// The microphone of a private PulseAudio server (pulseaudio_server.hpp): keeps its pipe source fed
// in real time, 20 ms at a time, with silence, or with the queued audio (48 kHz stereo s16le, as
// the source takes it) when there is some. The source only produces what it is given, so a test
// that stops feeding would stop the microphone's clock; this one never does while it lives.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::platform::fakes {

class Microphone {
public:
    static constexpr std::size_t kChunkBytes = 48000 * 2 * 2 / 50;  // 20 ms

    // Feeds `fifo` (the server's `fifo()`), beginning with `pcm` when given, silence otherwise.
    explicit Microphone(std::filesystem::path fifo, const std::string& pcm = {})
        : fifo_(std::move(fifo)), queued_(pcm.begin(), pcm.end()), thread_([this] { run(); }) {}
    ~Microphone() {
        stop_ = true;
        thread_.join();
    }
    Microphone(const Microphone&) = delete;
    Microphone& operator=(const Microphone&) = delete;

    // Queues `pcm` behind what is still to be played.
    void play(const std::string& pcm) {
        std::lock_guard lock(mutex_);
        queued_.insert(queued_.end(), pcm.begin(), pcm.end());
    }
    bool idle() const {
        std::lock_guard lock(mutex_);
        return queued_.empty();
    }
    // Waits until everything queued has been played; false when it had not within `bound`, which
    // only catches a hang.
    bool played(std::chrono::milliseconds bound = std::chrono::seconds(120)) const {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!idle()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    void run() {
        // Non-blocking, so that a source that stopped reading never holds a test's teardown. A
        // chunk is under PIPE_BUF, so it is written whole or not at all; one not taken is offered
        // again.
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        std::string chunk;
        while (!stop_) {
            if (chunk.empty()) {
                chunk.assign(kChunkBytes, '\0');
                std::lock_guard lock(mutex_);
                const std::size_t n = std::min(kChunkBytes, queued_.size());
                std::copy_n(queued_.begin(), n, chunk.begin());
                queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
            }
            if (fd >= 0 && ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) chunk.clear();
            // Paces the feed like a microphone; the source reads it at its own rate.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd >= 0) ::close(fd);
    }

    std::filesystem::path fifo_;
    mutable std::mutex mutex_;
    std::deque<char> queued_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvane::platform::fakes
