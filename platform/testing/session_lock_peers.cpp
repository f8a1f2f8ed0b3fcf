/*
 * Builds the surroundings in which session lock detection can be tested: two private D-Bus daemons
 * acting as system and session bus, a mocked logind and any number of mocked screen savers.
 * start() brings up the daemons, points the environment at them, connects and then starts logind,
 * each step needing the one before. After that, sessions are added and lock states changed by
 * calls to the mocks over the bus. The destructor drops the connections and kills the processes.
 */
#include "platform/testing/session_lock_peers.hpp"

#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/testing/changed_variable.hpp"

namespace orvane::platform::fakes {

namespace {

using namespace std::chrono_literals;

constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

// Holds the reason for the last failed start. It lives outside the object because a failed start()
// returns null and leaves no object to ask.
std::string& peers_start_error() {
    static std::string error;
    return error;
}

// Returns as soon as the name has an owner. A mock claims its name some time after its process
// starts, so calls made before that could fail.
bool wait_for_name(sdbus::IConnection& bus, const std::string& name) {
    auto dbus = sdbus::createProxy(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    // Bounded against a hang only.
    for (int i = 0; i < 600; ++i) {
        bool owned = false;
        dbus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
        if (owned) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace

struct SessionLockPeers::Impl {
    std::unique_ptr<ProcessSpawner> spawner = make_process_spawner();
    PipedChild system_daemon, session_daemon;
    std::string system_address, session_address;
    std::vector<std::unique_ptr<ChangedVariable>> variables;
    std::unique_ptr<ChildProcess> logind;
    std::map<std::string, std::unique_ptr<ChildProcess>> savers;
    std::unique_ptr<sdbus::IConnection> system_bus, session_bus;

    // Both daemons use the session configuration, also the one that serves as the system bus; only
    // the address variable that points to it gives it that role. On failure the reason is stored
    // and nothing is returned.
    std::optional<PipedChild> start_daemon(std::string& address) {
        auto daemon = spawner->start_piped({.program = "dbus-daemon",
                                            .args = {"--session", "--nofork", "--nopidfile", "--print-address=1"},
                                            .deadline = 7200s});
        if (!daemon) {
            peers_start_error() = "dbus-daemon did not start: " + daemon.error().message();
            return std::nullopt;
        }
        std::string line;
        char buffer[512];
        while (line.find('\n') == std::string::npos) {
            const auto n = ::read(daemon->stdout_fd(), buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
        // Empty means the daemon ended, or closed its output, before it printed anything.
        if (line.empty()) {
            peers_start_error() = "dbus-daemon gave no address";
            return std::nullopt;
        }
        address = line;
        return std::move(*daemon);
    }

    // The mock gets both addresses in its environment, so both daemons must already have reported
    // theirs. A failed start gives null.
    std::unique_ptr<ChildProcess> start_mock(std::vector<std::string> args) {
        auto child = spawner->start({.program = "/usr/bin/python3",
                                     .args = std::move(args),
                                     .env_overrides = {{"DBUS_SYSTEM_BUS_ADDRESS", system_address},
                                                       {"DBUS_SESSION_BUS_ADDRESS", session_address}},
                                     .deadline = 7200s});
        return child ? std::move(*child) : nullptr;
    }

    std::unique_ptr<sdbus::IProxy> logind_proxy(const std::string& path) {
        return sdbus::createProxy(*system_bus, "org.freedesktop.login1", path);
    }
};

std::string SessionLockPeers::start_error() { return peers_start_error(); }

std::unique_ptr<SessionLockPeers> SessionLockPeers::start() {
    std::unique_ptr<SessionLockPeers> peers(new SessionLockPeers);
    peers->impl_ = std::make_unique<Impl>();
    auto& impl = *peers->impl_;
    auto system = impl.start_daemon(impl.system_address);
    if (!system) return nullptr;
    impl.system_daemon = std::move(*system);
    auto session = impl.start_daemon(impl.session_address);
    if (!session) return nullptr;
    impl.session_daemon = std::move(*session);
    // These come before the connections: createSystemBusConnection takes its address from
    // DBUS_SYSTEM_BUS_ADDRESS and would otherwise reach the machine's real bus.
    impl.variables.push_back(std::make_unique<ChangedVariable>("DBUS_SYSTEM_BUS_ADDRESS", impl.system_address));
    impl.variables.push_back(std::make_unique<ChangedVariable>("DBUS_SESSION_BUS_ADDRESS", impl.session_address));
    try {
        impl.system_bus = sdbus::createSystemBusConnection();
        impl.session_bus = sdbus::createSessionBusConnectionWithAddress(impl.session_address);
    } catch (const sdbus::Error& error) {
        peers_start_error() = "connect to the private buses: " + error.getMessage();
        return nullptr;
    }
    impl.logind = impl.start_mock({"-m", "dbusmock", "--system", "--template", "logind"});
    // The name is the sign that the template is ready; add_session calls it without further
    // waiting.
    if (!impl.logind || !wait_for_name(*impl.system_bus, "org.freedesktop.login1")) {
        peers_start_error() = "python3-dbusmock did not claim org.freedesktop.login1";
        return nullptr;
    }
    return peers;
}

SessionLockPeers::~SessionLockPeers() {
    if (!impl_) return;
    // The connections go first, so they are not left open on daemons that have been killed.
    impl_->system_bus.reset();
    impl_->session_bus.reset();
    for (auto& [name, saver] : impl_->savers) saver->kill();
    if (impl_->logind) impl_->logind->kill();
    impl_->system_daemon.child().kill();
    impl_->session_daemon.child().kill();
}

// Adds a session owned by the current user and arranges that it can be found in one way: through
// the environment, through the process id, or as the display session of the user.
void SessionLockPeers::add_session(const std::string& id, Found found) {
    std::string path;
    impl_->logind_proxy("/org/freedesktop/login1")
        ->callMethod("AddSession")
        .onInterface(kMockInterface)
        .withArguments(id, std::string("seat0"), static_cast<std::uint32_t>(::getuid()), std::string("tester"), true)
        .storeResultsTo(path);
    if (found == Found::by_environment) {
        impl_->variables.push_back(std::make_unique<ChangedVariable>("XDG_SESSION_ID", id));
        return;
    }
    // An inherited session id would let the code under test find a session through the
    // environment, so the variable is removed for the other two ways.
    impl_->variables.push_back(std::make_unique<ChangedVariable>("XDG_SESSION_ID", std::nullopt));
    if (found == Found::by_process) {
        // The template has no GetSessionByPID; every process asked about is in this session.
        impl_->logind_proxy("/org/freedesktop/login1")
            ->callMethod("AddMethod")
            .onInterface(kMockInterface)
            .withArguments(std::string("org.freedesktop.login1.Manager"), std::string("GetSessionByPID"),
                           std::string("u"), std::string("o"), "ret = '" + path + "'");
        return;
    }
    // The template's GetUser adds a number to a text, which Python refuses; it answers as logind does.
    impl_->logind_proxy("/org/freedesktop/login1")
        ->callMethod("AddMethod")
        .onInterface(kMockInterface)
        .withArguments(std::string("org.freedesktop.login1.Manager"), std::string("GetUser"), std::string("u"),
                       std::string("o"), std::string("ret = '/org/freedesktop/login1/user/%d' % args[0]"));
    // The same path that the GetUser above returns: user id 1000 gives
    // /org/freedesktop/login1/user/1000.
    const std::string user = "/org/freedesktop/login1/user/" + std::to_string(::getuid());
    // Display is a pair of session id and object path, and the property call needs it wrapped in a
    // variant.
    const sdbus::Variant display(sdbus::Struct<std::string, sdbus::ObjectPath>(id, sdbus::ObjectPath(path)));
    impl_->logind_proxy(user)
        ->callMethod("Set")
        .onInterface("org.freedesktop.DBus.Properties")
        .withArguments(std::string("org.freedesktop.login1.User"), std::string("Display"), display);
}

// The id must be one given to add_session before, since the mock has an object only for those.
void SessionLockPeers::set_locked_hint(const std::string& id, bool locked) {
    impl_->logind_proxy("/org/freedesktop/login1/session/" + id)
        ->callMethod("SetLockedHint")
        .onInterface("org.freedesktop.login1.Session")
        .withArguments(locked);
}

// Gives the saver a constant answer to GetActive. The object path follows from the name:
// org.freedesktop.ScreenSaver is found at /org/freedesktop/ScreenSaver.
void SessionLockPeers::run_screen_saver(const std::string& name, bool active) {
    std::string path = "/" + name;
    for (char& c : path) {
        if (c == '.') c = '/';
    }
    // A further call with the same name keeps the process and only changes the answer, so a test
    // can switch a running saver between active and inactive.
    if (!impl_->savers.contains(name)) {
        auto saver = impl_->start_mock({"-m", "dbusmock", "--session", name, path, name});
        // Nothing is recorded on failure, so the next call with this name tries to start it again.
        if (!saver || !wait_for_name(*impl_->session_bus, name)) return;
        impl_->savers.emplace(name, std::move(saver));
    }
    sdbus::createProxy(*impl_->session_bus, name, path)
        ->callMethod("AddMethod")
        .onInterface(kMockInterface)
        .withArguments(name, std::string("GetActive"), std::string(""), std::string("b"),
                       std::string(active ? "ret = True" : "ret = False"));
}

}  // namespace orvane::platform::fakes
