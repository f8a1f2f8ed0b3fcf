#pragma once

// A D-Bus connection kept between calls and made with a deadline. Making a connection has no
// time-out of its own (sdbus-c++ sets none before the bus has answered its greeting), so it is
// made on a thread of its own and waited for only as long as the caller has left. A bus that
// accepts and never answers then costs each caller no more than its deadline; a later caller
// takes the connection once it is there, and no second attempt is made while one is under way.
//
// Not itself locked: its owner calls it under the lock that guards the connection's use.

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace orvane::platform::dbus {

class DeadlinedConnection {
public:
    using Make = std::function<std::unique_ptr<sdbus::IConnection>()>;

    // Whether there is a connection or an attempt under way.
    bool started() const { return connection_ || connecting_.valid(); }
    // Starts an attempt with `make`, unless started() already.
    void start(Make make);
    // The connection, waiting for the attempt under way at most `within`. Null while it has not
    // ended by then (or none was started); throws what making it threw (sdbus::Error), once: the
    // next attempt is made afresh.
    sdbus::IConnection* wait(std::chrono::microseconds within);
    // Both: the connection, made by `make` when there is none and no attempt is under way.
    sdbus::IConnection* get(Make make, std::chrono::microseconds within) {
        start(std::move(make));
        return wait(within);
    }

    // Forgets the connection (after it failed): the next call makes a new one. An attempt still
    // under way is kept, so a silent bus is never joined twice at once.
    void reset() { connection_.reset(); }

    // One connection for a caller that keeps none between calls, to the bus `bus` names (its
    // address): made by `make` within `within`, else null. Throws what making it threw.
    //
    // The callers of one bus share one attempt while it is under way, so a bus that accepts and
    // never answers holds one thread and one socket however often it is asked. An attempt is waited
    // for no longer than `within` from its start: one that has not ended by then is a bus that does
    // not answer, and later callers are told so at once until it ends. An attempt that ended is
    // the caller's that sees it first; the next caller makes a new one.
    static std::shared_ptr<sdbus::IConnection> made_within(const std::string& bus, Make make,
                                                           std::chrono::microseconds within);

private:
    std::shared_ptr<sdbus::IConnection> connection_;
    std::future<std::shared_ptr<sdbus::IConnection>> connecting_;  // an attempt still under way
};

}  // namespace orvane::platform::dbus
