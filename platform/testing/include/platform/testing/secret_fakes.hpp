#pragma once

// The secret store in memory, for tests above the platform layer. It can be switched to behave
// like a session without a Secret Service.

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

}  // namespace orvane::platform::fakes
