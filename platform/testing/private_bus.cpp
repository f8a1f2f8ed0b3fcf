/*
 * Starts helper processes for tests, among them a private D-Bus daemon, and waits for names to
 * appear on a bus. Each peer leads a process group of its own, so one signal to the group ends it
 * together with its children. The daemon is such a peer with a pipe as its standard output, over
 * which it reports the address that clients connect to.
 */
#include "platform/testing/private_bus.hpp"

#include <fcntl.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace orvane::platform::fakes {

pid_t spawn_peer(std::vector<std::string> argv, int out_fd) {
    // Everything the child needs is made before the fork: it only calls what is safe there.
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    // A failed fork also leaves here, as -1, which stop_peer ignores.
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    if (out_fd >= 0) ::dup2(out_fd, 1);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 2);
        if (out_fd < 0) ::dup2(null_fd, 1);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
}

void stop_peer(pid_t pid) {
    // With 0 or -1 the negated pid below would signal the caller's own group or process 1.
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

PrivateBusDaemon start_private_bus_daemon(const std::string& config_file) {
    PrivateBusDaemon daemon;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return daemon;
    daemon.pid = spawn_peer({"dbus-daemon", config_file.empty() ? "--session" : "--config-file=" + config_file,
                             "--nofork", "--nopidfile", "--print-address=1"},
                            pipe_fds[1]);
    ::close(pipe_fds[1]);
    char buffer[512];
    // The address may arrive in pieces and ends at the newline. The parent closed its write end
    // above, so a daemon that dies early gives end of file here, not a hang.
    for (;;) {
        const auto n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        daemon.address.append(buffer, static_cast<std::size_t>(n));
        if (daemon.address.find('\n') != std::string::npos) break;
    }
    ::close(pipe_fds[0]);
    if (auto end = daemon.address.find('\n'); end != std::string::npos) daemon.address.resize(end);
    return daemon;
}

bool wait_for_bus_name(sdbus::IConnection& bus, const std::string& name) {
    auto dbus = sdbus::createProxy(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    dbus->finishRegistration();
    // 600 tries 50 ms apart give up after about 30 seconds.
    for (int i = 0; i < 600; ++i) {
        bool owned = false;
        dbus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
        if (owned) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace orvane::platform::fakes
