#pragma once

// Work handed to a backend's own thread. Callers post a request and wait for its answer; the
// thread watches wake_fd() beside its display connection and runs what was posted.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace orvane::platform {

class PostedRequests {
public:
    PostedRequests() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read_ = fds[0];
            write_ = fds[1];
        }
    }
    ~PostedRequests() {
        if (read_ >= 0) ::close(read_);
        if (write_ >= 0) ::close(write_);
    }
    PostedRequests(const PostedRequests&) = delete;
    PostedRequests& operator=(const PostedRequests&) = delete;

    // False when the wake pipe could not be made.
    bool ok() const { return read_ >= 0; }
    int wake_fd() const { return read_; }

    // From any thread but the backend's: runs `work` there and answers its result.
    template <class T>
    T call(std::function<T()> work) {
        auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
        auto result = task->get_future();
        {
            std::lock_guard lock(mutex_);
            requests_.push_back([task] { (*task)(); });
        }
        wake();
        return result.get();
    }

    void wake() {
        const char byte = 1;
        while (::write(write_, &byte, 1) < 0 && errno == EINTR) {
        }
    }

    // On the backend's thread, after poll reported wake_fd() readable.
    void drain_wake() {
        char buffer[64];
        (void)::read(read_, buffer, sizeof buffer);
    }

    // On the backend's thread: runs every posted request, in order.
    void run_all() {
        for (;;) {
            std::function<void()> request;
            {
                std::lock_guard lock(mutex_);
                if (requests_.empty()) return;
                request = std::move(requests_.front());
                requests_.pop_front();
            }
            request();
        }
    }

private:
    int read_ = -1;
    int write_ = -1;
    std::mutex mutex_;
    std::deque<std::function<void()>> requests_;
};

}  // namespace orvane::platform
