#pragma once

// Whether the desktop session is locked, asked before the program types, presses keys or pastes
// for the user: nothing goes into a session whose screen locker has the keyboard.
//
// Linux: logind's LockedHint on this process's session (XDG_SESSION_ID, else the session of this
// process, else the user's display session) on the system bus, and GetActive of the screen savers
// that run on the session bus (org.freedesktop.ScreenSaver, org.gnome.ScreenSaver). A service that
// is not there says nothing; with none there the session counts as unlocked.

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace orvane::platform {

// The refusal every road answers while the session is locked.
inline constexpr const char* kSessionLockedRefusal = "Nothing was typed: the session is locked";

class SessionLock {
public:
    virtual ~SessionLock() = default;
    // Asked anew on each call, from any thread. Nothing when the session is not locked; else
    // who says it is (for the log), e.g. "logind" or "org.gnome.ScreenSaver".
    virtual std::optional<std::string> locked_by() = 0;
};

// The desktop's own, over D-Bus (the buses named by the environment at the first call).
std::unique_ptr<SessionLock> make_session_lock();

// One for the whole process, made on first use: the one every synthetic-input road asks.
SessionLock& desktop_session_lock();

// Fails with kSessionLockedRefusal (and a log line naming who said so and `what` was refused)
// while `lock` says the session is locked.
Result<void> refuse_when_locked(SessionLock& lock, const std::string& what);

}  // namespace orvane::platform
