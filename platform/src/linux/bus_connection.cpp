#include "bus_connection.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane::platform::dbus {

namespace {

using Made = std::shared_ptr<sdbus::IConnection>;

// Detached: an attempt on a bus that never answers ends with the bus, not with its owner.
std::future<Made> start_attempt(DeadlinedConnection::Make make) {
    std::promise<Made> made;
    auto outcome = made.get_future();
    std::thread([make = std::move(make), made = std::move(made)]() mutable {
        try {
            made.set_value(make());
        } catch (...) {
            made.set_exception(std::current_exception());
        }
    }).detach();
    return outcome;
}

// The attempts of made_within under way, by bus.
struct SharedAttempt {
    std::shared_future<Made> made;
    std::chrono::steady_clock::time_point given_up_at;  // its start and the first caller's limit
};
struct SharedAttempts {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<SharedAttempt>> by_bus;
};

}  // namespace

void DeadlinedConnection::start(Make make) {
    if (started()) return;
    connecting_ = start_attempt(std::move(make));
}

sdbus::IConnection* DeadlinedConnection::wait(std::chrono::microseconds within) {
    if (connection_) return connection_.get();
    if (!connecting_.valid()) return nullptr;
    if (connecting_.wait_for(within) != std::future_status::ready) return nullptr;
    // Taken whatever its outcome: a failed attempt is made afresh at the next call.
    auto attempt = std::move(connecting_);
    connection_ = attempt.get();
    return connection_.get();
}

std::shared_ptr<sdbus::IConnection> DeadlinedConnection::made_within(const std::string& bus, Make make,
                                                                     std::chrono::microseconds within) {
    // Never destroyed: an attempt's thread may outlive every caller.
    static auto* const attempts = new SharedAttempts;
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        std::shared_ptr<SharedAttempt> attempt;
        {
            std::lock_guard lock(attempts->mutex);
            auto& slot = attempts->by_bus[bus];
            if (!slot) {
                if (std::chrono::steady_clock::now() >= deadline) return nullptr;
                slot = std::make_shared<SharedAttempt>(start_attempt(make).share(), deadline);
            }
            attempt = slot;
        }
        if (attempt->made.wait_until(std::min(deadline, attempt->given_up_at)) != std::future_status::ready)
            return nullptr;
        {
            std::lock_guard lock(attempts->mutex);
            auto found = attempts->by_bus.find(bus);
            // Another caller took this one's outcome first: a new attempt, within what is left.
            if (found == attempts->by_bus.end() || found->second != attempt) continue;
            attempts->by_bus.erase(found);
        }
        return attempt->made.get();
    }
}

}  // namespace orvane::platform::dbus
