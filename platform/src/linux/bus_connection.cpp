#include "bus_connection.hpp"

#include <exception>
#include <thread>
#include <utility>

namespace orvane::platform::dbus {

void DeadlinedConnection::start(Make make) {
    if (started()) return;
    std::promise<std::shared_ptr<sdbus::IConnection>> made;
    connecting_ = made.get_future();
    // Detached: an attempt on a bus that never answers ends with the bus, not with its owner.
    std::thread([make = std::move(make), made = std::move(made)]() mutable {
        try {
            made.set_value(make());
        } catch (...) {
            made.set_exception(std::current_exception());
        }
    }).detach();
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

}  // namespace orvane::platform::dbus
