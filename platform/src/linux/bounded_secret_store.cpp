// Every call of a secret store on a thread of the store's own, waited for only as long as the
// bound. The Secret Service's calls block with no end of their own while the bus takes the
// connection and never answers, or while the keyring waits for an unlock prompt nobody answers:
// such a call keeps its thread until the service answers or the bus goes, and the calls after it
// fail at once (the service has not answered the one before) instead of each waiting the bound.

#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/secret_store.hpp"
#include "platform/thread.hpp"

namespace orvane::platform {
namespace {

// The store's own copy of a secret on its way to the thread: zeroed when its last holder goes,
// whether the call was made or given up.
struct SecretCopy {
    explicit SecretCopy(std::string_view secret) : text(secret) {}
    ~SecretCopy() { explicit_bzero(text.data(), text.size()); }
    SecretCopy(const SecretCopy&) = delete;
    SecretCopy& operator=(const SecretCopy&) = delete;
    std::string text;
};

// What the store's thread and its callers share; the thread keeps it for as long as it runs.
struct SecretCalls {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> waiting;
    bool closed = false;
    // A call has outlived its bound and still runs.
    bool unanswered = false;
    bool thread_started = false;
};

class BoundedSecretStore final : public SecretStore {
public:
    BoundedSecretStore(std::shared_ptr<SecretStore> store, std::chrono::milliseconds bound)
        : store_(std::move(store)), bound_(bound), calls_(std::make_shared<SecretCalls>()) {}

    ~BoundedSecretStore() override {
        {
            std::lock_guard lock(calls_->mutex);
            calls_->closed = true;
        }
        calls_->wake.notify_all();
    }

    Result<std::optional<std::string>> read_secret(std::string_view key) override {
        return bounded<std::optional<std::string>>(
            [store = store_, key = std::string(key)] { return store->read_secret(key); });
    }
    Result<void> save_secret(std::string_view key, std::string_view secret) override {
        return bounded<void>([store = store_, key = std::string(key), copy = std::make_shared<SecretCopy>(secret)] {
            return store->save_secret(key, copy->text);
        });
    }
    Result<bool> delete_secret(std::string_view key) override {
        return bounded<bool>([store = store_, key = std::string(key)] { return store->delete_secret(key); });
    }

private:
    Error silent() const {
        return Error(std::string(kSecretStoreUnavailable) + std::string(kSecretStoreSilent) +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound_).count()) + " s");
    }

    template <class T>
    Result<T> bounded(std::function<Result<T>()> call) {
        // Taken by the thread only while the caller still waits: a call given up is never made
        // late (a save the caller was told had failed would otherwise still land).
        struct Pending {
            std::atomic<bool> given_up{false};
            std::promise<Result<T>> answer;
        };
        auto pending = std::make_shared<Pending>();
        auto answer = pending->answer.get_future();
        {
            std::lock_guard lock(calls_->mutex);
            if (calls_->unanswered) return std::unexpected(silent());
            calls_->waiting.push_back([pending, call = std::move(call)] {
                if (!pending->given_up) pending->answer.set_value(call());
            });
            start_thread_locked();
        }
        calls_->wake.notify_one();
        if (answer.wait_for(bound_) == std::future_status::ready) return answer.get();
        // Under the lock the thread takes once a call has returned, so a call that returns now
        // still clears the mark it is about to get.
        std::lock_guard lock(calls_->mutex);
        if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return answer.get();
        pending->given_up = true;
        calls_->unanswered = true;
        return std::unexpected(silent());
    }

    void start_thread_locked() {
        if (calls_->thread_started) return;
        calls_->thread_started = true;
        // Detached, holding what it shares: a call that never returns keeps its thread, never its
        // store's owner or the process's end.
        std::thread([calls = calls_] {
            set_current_thread_name("orvane-secrets");
            std::unique_lock lock(calls->mutex);
            for (;;) {
                calls->wake.wait(lock, [&] { return calls->closed || !calls->waiting.empty(); });
                if (calls->waiting.empty()) return;
                auto next = std::move(calls->waiting.front());
                calls->waiting.pop_front();
                lock.unlock();
                next();
                lock.lock();
                // The service answered: the next calls wait for it again.
                calls->unanswered = false;
            }
        }).detach();
    }

    std::shared_ptr<SecretStore> store_;
    std::chrono::milliseconds bound_;
    std::shared_ptr<SecretCalls> calls_;
};

}  // namespace

std::shared_ptr<SecretStore> make_bounded_secret_store(std::shared_ptr<SecretStore> store,
                                                       std::chrono::milliseconds bound) {
    return std::make_shared<BoundedSecretStore>(std::move(store), bound);
}

}  // namespace orvane::platform
