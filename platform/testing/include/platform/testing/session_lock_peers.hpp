#pragma once

// The peers a session lock asks, for tests: a private system bus with python3-dbusmock's logind
// template and a private session bus for a mocked screen saver, both taken as this process's buses
// ($DBUS_SYSTEM_BUS_ADDRESS, $DBUS_SESSION_BUS_ADDRESS) while the peers live, so the machine's own
// are never touched. The previous values come back when they end.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/session_lock.hpp"

namespace orvane::platform::fakes {

class SessionLockPeers {
public:
    // Starts both buses and the mocked logind; none when something did not start (why in
    // start_error).
    static std::unique_ptr<SessionLockPeers> start();
    static std::string start_error();
    ~SessionLockPeers();
    SessionLockPeers(const SessionLockPeers&) = delete;
    SessionLockPeers& operator=(const SessionLockPeers&) = delete;

    // A logind session of this user, unlocked, found as `found` says: $XDG_SESSION_ID names it
    // while the peers live; or, with $XDG_SESSION_ID cleared, logind answers it as the session of
    // any process asked about (GetSessionByPID), or it is the user's display session.
    enum class Found : std::uint8_t { by_environment, by_process, as_display_session };
    void add_session(const std::string& id, Found found);
    void set_locked_hint(const std::string& id, bool locked);

    // A screen saver on the session bus ("org.freedesktop.ScreenSaver" or "org.gnome.ScreenSaver",
    // at its usual object path) whose GetActive answers `active`; called again, it answers anew.
    void run_screen_saver(const std::string& name, bool active);

private:
    SessionLockPeers() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::platform::fakes
