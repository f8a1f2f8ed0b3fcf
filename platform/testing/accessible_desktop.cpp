#include "platform/testing/accessible_desktop.hpp"

#include <poll.h>
#include <signal.h>
#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/process.hpp"
#include "platform/testing/changed_variable.hpp"
#include "platform/testing/private_bus.hpp"
#include "platform/testing/xvfb.hpp"

namespace orvane::platform::fakes {

namespace {

using namespace std::chrono_literals;

std::string& desktop_start_error() {
    static std::string error;
    return error;
}

// Whether `fd` gives the line `wanted` (bounded, against a hang only).
bool read_line_from(int fd, const std::string& wanted) {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[256];
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find(wanted + "\n") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

struct AccessibleDesktop::Impl {
    std::unique_ptr<ProcessSpawner> spawner = make_process_spawner();
    std::optional<testing_x::XvfbServer> display;
    PrivateBusDaemon bus;
    std::unique_ptr<ChildProcess> launcher;
    std::vector<PipedChild> programs;
    std::vector<std::unique_ptr<ChangedVariable>> variables;

    ~Impl() {
        programs.clear();
        launcher.reset();
        stop_peer(bus.pid);
        display.reset();
        variables.clear();
    }

    bool start_bus(const std::string& config_file) {
        bus = start_private_bus_daemon(config_file);
        if (bus.address.empty()) {
            desktop_start_error() = "dbus-daemon gave no address";
            return false;
        }
        variables.push_back(std::make_unique<ChangedVariable>("DBUS_SESSION_BUS_ADDRESS", bus.address));
        variables.push_back(std::make_unique<ChangedVariable>("AT_SPI_BUS_ADDRESS", std::nullopt));
        return true;
    }

    // The accessibility bus launcher on the display and the session bus, once it owns its name.
    bool start_accessibility() {
        auto started =
            spawner->start({.program = "/usr/libexec/at-spi-bus-launcher",
                            .args = {"--launch-immediately"},
                            .env_overrides = {{"DISPLAY", display->display}, {"DBUS_SESSION_BUS_ADDRESS", bus.address}},
                            .deadline = 7200s});
        if (!started) {
            desktop_start_error() = "at-spi-bus-launcher did not start: " + started.error().message();
            return false;
        }
        launcher = std::move(*started);
        try {
            auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address);
            if (wait_for_bus_name(*connection, "org.a11y.Bus")) return true;
        } catch (const sdbus::Error& error) {
            desktop_start_error() = "the private session bus: " + error.getMessage();
            return false;
        }
        desktop_start_error() = "at-spi-bus-launcher never owned org.a11y.Bus";
        return false;
    }
};

std::unique_ptr<AccessibleDesktop> AccessibleDesktop::start() {
    std::unique_ptr<AccessibleDesktop> desktop(new AccessibleDesktop);
    desktop->impl_ = std::make_unique<Impl>();
    Impl& impl = *desktop->impl_;
    impl.display = testing_x::start_xvfb(*impl.spawner);
    if (!impl.display) {
        desktop_start_error() = "Xvfb did not start";
        return nullptr;
    }
    if (!impl.start_bus({}) || !impl.start_accessibility()) return nullptr;
    return desktop;
}

std::unique_ptr<AccessibleDesktop> AccessibleDesktop::start_without_accessibility() {
    std::unique_ptr<AccessibleDesktop> desktop(new AccessibleDesktop);
    desktop->impl_ = std::make_unique<Impl>();
    Impl& impl = *desktop->impl_;
    // A session bus with no service directory: nothing can be started on it, an accessibility bus
    // least of all.
    if (!impl.start_bus(ORVANE_BARE_SESSION_BUS_CONFIG)) return nullptr;
    return desktop;
}

std::string AccessibleDesktop::start_error() { return desktop_start_error(); }

AccessibleDesktop::~AccessibleDesktop() = default;

std::optional<std::uint32_t> AccessibleDesktop::show(Focus focus, const std::string& text) {
    return start_program({focus == Focus::entry ? "entry" : "label", text});
}

std::optional<std::uint32_t> AccessibleDesktop::show_entry_and_label(const std::string& text,
                                                                     const std::string& label_text) {
    return start_program({"entry", text, label_text});
}

bool AccessibleDesktop::move_focus_to_label(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), SIGUSR1) == 0; }

std::optional<std::uint32_t> AccessibleDesktop::start_program(std::vector<std::string> args) {
    if (!impl_->display) return std::nullopt;
    auto started = impl_->spawner->start_piped(
        {.program = ORVANE_FOCUSED_INPUT_PEER,
         .args = std::move(args),
         .env_overrides = {{"DISPLAY", impl_->display->display}, {"DBUS_SESSION_BUS_ADDRESS", impl_->bus.address}},
         .deadline = 7200s,
         // GTK then offers its widgets on the accessibility bus, whatever the test's own
         // environment says.
         .env_removed = {"NO_AT_BRIDGE", "GTK_A11Y", "AT_SPI_BUS_ADDRESS"}});
    if (!started) return std::nullopt;
    const int fd = started->stdout_fd();
    const auto pid = static_cast<std::uint32_t>(started->child().pid());
    impl_->programs.push_back(std::move(*started));
    if (!read_line_from(fd, "focused")) return std::nullopt;
    return pid;
}

}  // namespace orvane::platform::fakes
