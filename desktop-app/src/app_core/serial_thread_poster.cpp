#include "app_core/serial_thread_poster.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/thread.hpp"

namespace orvane::app {
namespace {

class SerialThreadPoster final : public platform::MainThreadPoster {
public:
    explicit SerialThreadPoster(std::string name) {
        thread_ = std::thread([this, name = std::move(name)] {
            platform::set_current_thread_name(name);
            run();
        });
    }

    ~SerialThreadPoster() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        // A closure that drops the last reference ends up here on the thread itself.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, with nothing left
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<platform::MainThreadPoster> make_serial_thread_poster(std::string thread_name) {
    return std::make_shared<SerialThreadPoster>(std::move(thread_name));
}

}  // namespace orvane::app
