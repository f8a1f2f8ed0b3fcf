#pragma once

// The secret store in memory, for tests above the platform layer. It can be switched to behave
// like a session without a Secret Service. And one that does not answer until let go.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "platform/secret_store.hpp"

namespace orvane::platform::fakes {

class MemorySecretStore final : public SecretStore {
public:
    // Every call then fails as the real store does when no service answers.
    void set_available(bool available) {
        std::lock_guard lock(mutex_);
        available_ = available;
    }
    std::map<std::string, std::string> secrets() const {
        std::lock_guard lock(mutex_);
        return secrets_;
    }

    Result<std::optional<std::string>> read_secret(std::string_view key) override {
        std::lock_guard lock(mutex_);
        if (!available_) return unavailable();
        auto it = secrets_.find(std::string(key));
        if (it == secrets_.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    Result<void> save_secret(std::string_view key, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        if (!available_) return unavailable();
        secrets_[std::string(key)] = std::string(secret);
        return {};
    }
    Result<bool> delete_secret(std::string_view key) override {
        std::lock_guard lock(mutex_);
        if (!available_) return unavailable();
        return secrets_.erase(std::string(key)) > 0;
    }

private:
    static std::unexpected<Error> unavailable() {
        return fail(std::string(kSecretStoreUnavailable) + "no Secret Service on the session bus");
    }
    mutable std::mutex mutex_;
    bool available_ = true;
    std::map<std::string, std::string> secrets_;
};

// A store whose calls wait until the test lets them go, as a keyring waiting on its unlock prompt.
class StalledSecretStore final : public SecretStore {
public:
    Result<std::optional<std::string>> read_secret(std::string_view) override {
        std::unique_lock lock(mutex_);
        ++calls_;
        released_.wait(lock, [this] { return let_go_; });
        return std::optional<std::string>(answer);
    }
    Result<void> save_secret(std::string_view key, std::string_view) override {
        (void)read_secret(key);
        return {};
    }
    Result<bool> delete_secret(std::string_view key) override {
        (void)read_secret(key);
        return true;
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        let_go_ = true;
        released_.notify_all();
    }
    // What a read answers once let go.
    std::string answer = "sk-late";
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool let_go_ = false;
    int calls_ = 0;
};

}  // namespace orvane::platform::fakes
