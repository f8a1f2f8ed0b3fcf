// The session lock over D-Bus: logind on the system bus, the screen savers on the session bus.
// Each question is a few synchronous calls on connections kept between questions (and made again
// after one failed); no event loop runs on them.

#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "base/log.hpp"
#include "bus_connection.hpp"
#include "platform/session_lock.hpp"

namespace orvane::platform {
namespace {

constexpr const char* kLogTarget = "platform::session_lock";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kUser = "org.freedesktop.login1.User";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// A service that does not answer within this is taken as not saying the session is locked.
constexpr std::chrono::milliseconds kCallTimeout{500};
// A bus that could not be joined (none runs there) is tried again no sooner than this: every paste
// and every key asks, and each try is a thread of its own.
constexpr std::chrono::seconds kJoinAgainAfter{5};

struct ScreenSaver {
    const char* name;
    const char* path;
};
constexpr ScreenSaver kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

// The bus answered that nobody (or nothing of that name) is there; any other failure may be the
// bus itself, which is joined again at the next question.
bool service_absent(const sdbus::Error& error) {
    static const char* const kAbsent[] = {
        "org.freedesktop.DBus.Error.ServiceUnknown",   "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.UnknownMethod",    "org.freedesktop.DBus.Error.UnknownObject",
        "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.UnknownProperty",
        "org.freedesktop.DBus.Error.InvalidArgs",
    };
    for (const char* name : kAbsent) {
        if (error.getName() == name) return true;
    }
    return false;
}

class DbusSessionLock final : public SessionLock {
public:
    std::optional<std::string> locked_by() override {
        std::lock_guard lock(mutex_);
        if (session_locked()) return "logind";
        // Joined once for all the screen savers: a silent bus costs the question one time-out.
        sdbus::IConnection* bus = session_bus();
        if (!bus) return std::nullopt;
        std::optional<std::string> active;
        bool bus_failed = false;
        for (const ScreenSaver& saver : kScreenSavers) {
            const Saver answer = screen_saver(*bus, saver);
            bus_failed = bus_failed || answer == Saver::bus_failed;
            if (answer == Saver::active) {
                active = saver.name;
                break;
            }
        }
        // A failure that may be the bus itself: joined again at the next question.
        if (bus_failed) session_.connection.reset();
        return active;
    }

private:
    // Each bus is joined with a call's time-out (bus_connection.hpp): a bus that accepts and never
    // answers says nothing, as a service that does not answer does, and is not joined twice.
    struct Bus {
        dbus::DeadlinedConnection connection;
        std::chrono::steady_clock::time_point refused_until{};
    };
    static sdbus::IConnection* joined(Bus& bus, dbus::DeadlinedConnection::Make make) {
        if (std::chrono::steady_clock::now() < bus.refused_until) return nullptr;
        try {
            return bus.connection.get(std::move(make), kCallTimeout);
        } catch (const sdbus::Error&) {
            bus.refused_until = std::chrono::steady_clock::now() + kJoinAgainAfter;
            return nullptr;
        }
    }
    sdbus::IConnection* system_bus() {
        return joined(system_, [] { return sdbus::createSystemBusConnection(); });
    }
    sdbus::IConnection* session_bus() {
        return joined(session_, [] { return sdbus::createSessionBusConnection(); });
    }

    static std::unique_ptr<sdbus::IProxy> proxy(sdbus::IConnection& bus, const std::string& name,
                                                const std::string& path) {
        return sdbus::createProxy(bus, name, path);
    }

    // The session this process types into: the one the environment names, else the one this
    // process belongs to, else the user's graphical session.
    std::optional<sdbus::ObjectPath> session_path(sdbus::IConnection& bus) {
        auto manager = proxy(bus, kLogind, kLogindPath);
        sdbus::ObjectPath path;
        if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) {
            try {
                manager->callMethod("GetSession")
                    .onInterface(kManager)
                    .withTimeout(kCallTimeout)
                    .withArguments(std::string(id))
                    .storeResultsTo(path);
                return path;
            } catch (const sdbus::Error&) {
            }
        }
        try {
            manager->callMethod("GetSessionByPID")
                .onInterface(kManager)
                .withTimeout(kCallTimeout)
                .withArguments(static_cast<std::uint32_t>(::getpid()))
                .storeResultsTo(path);
            return path;
        } catch (const sdbus::Error&) {
        }
        try {
            sdbus::ObjectPath user;
            manager->callMethod("GetUser")
                .onInterface(kManager)
                .withTimeout(kCallTimeout)
                .withArguments(static_cast<std::uint32_t>(::getuid()))
                .storeResultsTo(user);
            sdbus::Variant display;
            proxy(bus, kLogind, user)
                ->callMethod("Get")
                .onInterface(kProperties)
                .withTimeout(kCallTimeout)
                .withArguments(std::string(kUser), std::string("Display"))
                .storeResultsTo(display);
            const auto session = display.get<sdbus::Struct<std::string, sdbus::ObjectPath>>();
            const std::string& id = std::get<0>(session);
            const sdbus::ObjectPath& display_path = std::get<1>(session);
            if (!id.empty() && display_path != "/") return display_path;
        } catch (const sdbus::Error&) {
        }
        return std::nullopt;
    }

    bool session_locked() {
        sdbus::IConnection* bus = system_bus();
        if (!bus) return false;
        // The session found once is asked again directly; when it no longer answers, it is looked
        // for afresh at once.
        for (bool found_earlier = session_path_.has_value();; found_earlier = false) {
            try {
                if (!session_path_) session_path_ = session_path(*bus);
                if (!session_path_) {
                    // No session was found, perhaps through a bus that went away: joined again next time.
                    system_.connection.reset();
                    return false;
                }
                sdbus::Variant hint;
                proxy(*bus, kLogind, *session_path_)
                    ->callMethod("Get")
                    .onInterface(kProperties)
                    .withTimeout(kCallTimeout)
                    .withArguments(std::string(kSession), std::string("LockedHint"))
                    .storeResultsTo(hint);
                return hint.get<bool>();
            } catch (const sdbus::Error& error) {
                session_path_.reset();
                if (found_earlier && service_absent(error)) continue;
                if (!service_absent(error)) system_.connection.reset();
                return false;
            }
        }
    }

    enum class Saver : std::uint8_t { active, inactive, bus_failed };
    static Saver screen_saver(sdbus::IConnection& bus, const ScreenSaver& saver) {
        try {
            bool active = false;
            proxy(bus, saver.name, saver.path)
                ->callMethod("GetActive")
                .onInterface(saver.name)
                .withTimeout(kCallTimeout)
                .storeResultsTo(active);
            return active ? Saver::active : Saver::inactive;
        } catch (const sdbus::Error& error) {
            return service_absent(error) ? Saver::inactive : Saver::bus_failed;
        }
    }

    std::mutex mutex_;
    Bus system_;
    Bus session_;
    std::optional<sdbus::ObjectPath> session_path_;
};

}  // namespace

std::unique_ptr<SessionLock> make_session_lock() { return std::make_unique<DbusSessionLock>(); }

SessionLock& desktop_session_lock() {
    static const std::unique_ptr<SessionLock> lock = make_session_lock();
    return *lock;
}

Result<void> refuse_when_locked(SessionLock& lock, const std::string& what) {
    auto by = lock.locked_by();
    if (!by) return {};
    log::write(log::Level::warn, kLogTarget, "refused " + what + " while the session is locked (" + *by + ")");
    return fail(kSessionLockedRefusal);
}

}  // namespace orvane::platform
