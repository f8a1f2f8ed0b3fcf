/*
 * Runs a private D-Bus daemon and, on it, a python-dbusmock process that plays a small
 * accessibility tree ending in one long text object. The constructor works in a fixed order:
 * daemon, address variable, mock process, then D-Bus calls that load objects and Python method
 * bodies into the mock. Any early exit leaves ready_ unset, and the destructor stops both
 * processes. Two free functions read and reset this process's own memory figures through /proc.
 */
#include "platform/testing/text_object_bus.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <fstream>
#include <map>
#include <vector>

#include "platform/testing/changed_variable.hpp"
#include "platform/testing/private_bus.hpp"

namespace orvane::platform::fakes {

namespace {
constexpr const char* kTextMockName = "org.a11y.atspi.Registry";
constexpr const char* kTextMockInterface = "org.freedesktop.DBus.Mock";
}  // namespace

TextObjectAccessibilityBus::TextObjectAccessibilityBus(std::size_t filler_bytes, bool ignores_range) {
    const PrivateBusDaemon daemon = start_private_bus_daemon();
    daemon_ = daemon.pid;
    if (daemon.address.empty()) return;
    named_ = std::make_unique<ChangedVariable>("AT_SPI_BUS_ADDRESS", daemon.address);
    // The address goes in through env, so only the child sees it as its session bus.
    mock_ = spawn_peer({"env", "DBUS_SESSION_BUS_ADDRESS=" + daemon.address, "/usr/bin/python3", "-m", "dbusmock",
                        "--session", kTextMockName, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible"});
    try {
        auto bus = sdbus::createSessionBusConnectionWithAddress(daemon.address);
        // The mock starts in a process of its own, so calls sent before it owns its name would
        // find nobody to answer.
        if (!wait_for_bus_name(*bus, kTextMockName)) return;
        auto add = [&](const std::string& path, const std::string& interface, const std::string& method,
                       const std::string& in, const std::string& out, const std::string& code) {
            sdbus::createProxy(*bus, kTextMockName, path)
                ->callMethod("AddMethod")
                .onInterface(kTextMockInterface)
                .withArguments(interface, method, in, out, code);
        };
        const std::string accessible = "org.a11y.atspi.Accessible";
        const std::string app = "'org.a11y.atspi.Registry', '/org/a11y/atspi/accessible/app'";
        const std::string text = "'org.a11y.atspi.Registry', '/org/a11y/atspi/accessible/text'";
        // The registry's one child is the application, whose one child is the text object.
        add("/org/a11y/atspi/accessible/root", accessible, "GetChildren", "", "a(so)", "ret = [(" + app + ")]");
        // Both paths must exist in the mock before methods can be added to them; the root already
        // exists, from the command line.
        for (const char* path : {"/org/a11y/atspi/accessible/app", "/org/a11y/atspi/accessible/text"}) {
            sdbus::createProxy(*bus, kTextMockName, "/org/a11y/atspi/accessible/root")
                ->callMethod("AddObject")
                .onInterface(kTextMockInterface)
                .withArguments(std::string(path), accessible, std::map<std::string, sdbus::Variant>{},
                               std::vector<sdbus::Struct<std::string, std::string, std::string, std::string>>{});
        }
        add("/org/a11y/atspi/accessible/app", accessible, "GetState", "", "au", "ret = [0, 0]");
        add("/org/a11y/atspi/accessible/app", accessible, "GetChildren", "", "a(so)", "ret = [(" + text + ")]");
        // Focused (bit 12) and editable (bit 7).
        add("/org/a11y/atspi/accessible/text", accessible, "GetState", "", "au", "ret = [4224, 0]");
        add("/org/a11y/atspi/accessible/text", accessible, "GetInterfaces", "", "as",
            "ret = ['org.a11y.atspi.Accessible', 'org.a11y.atspi.Text']");
        // The text is made once, at the first call, so that each answer costs only its sending.
        add("/org/a11y/atspi/accessible/text", "org.a11y.atspi.Text", "GetText", "ii", "s",
            "if not hasattr(self, 'long_text'): self.long_text = 'd\\u00e9j\\u00e0 \\u65e5' + 'x' * " +
                std::to_string(filler_bytes) + "\nt = self.long_text\n" +
                (ignores_range ? std::string("ret = t") : "ret = t[args[0]:] if args[1] < 0 else t[args[0]:args[1]]"));
        // Set last, so an early return or a D-Bus error, which is swallowed below, leaves it
        // untouched.
        ready_ = true;
    } catch (const sdbus::Error&) {
    }
}

TextObjectAccessibilityBus::~TextObjectAccessibilityBus() {
    stop_peer(mock_);
    stop_peer(daemon_);
}

long own_status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon stops a key from matching a longer name that begins with it. std::stol skips
        // the blanks and stops at the unit, so "VmHWM:  5120 kB" gives 5120.
        if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// Writing 5 makes Linux lower the peak resident size (VmHWM) to the current one, so a later
// reading covers only what came after this call.
void reset_own_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace orvane::platform::fakes
