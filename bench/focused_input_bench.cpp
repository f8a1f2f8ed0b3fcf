// The focused-input read of an input holding 16 MiB of text, over a private accessibility bus on
// which a python3-dbusmock application offers one focused, editable text object: what one read
// costs this process at its peak, asking for one character past a six-character expected text,
// against asking for the whole text. The figure to read: peak_KiB of the short read under 1024.

#include <benchmark/benchmark.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "platform/focused_input.hpp"
#include "platform/testing/changed_variable.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/private_bus.hpp"

namespace {

constexpr std::size_t kLongTextBytes = std::size_t{16} << 20;
constexpr const char* kMockApp = "org.a11y.atspi.Registry";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

long focused_bench_status_kb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// The registry, the application and its focused text object, all served by one mock process.
struct LongTextAccessibilityBus {
    orvane::platform::fakes::PrivateBusDaemon daemon = orvane::platform::fakes::start_private_bus_daemon();
    pid_t mock = -1;
    std::unique_ptr<orvane::platform::fakes::ChangedVariable> named;
    bool ready = false;

    LongTextAccessibilityBus() {
        if (daemon.address.empty()) return;
        named = std::make_unique<orvane::platform::fakes::ChangedVariable>("AT_SPI_BUS_ADDRESS", daemon.address);
        mock = orvane::platform::fakes::spawn_peer({"env", "DBUS_SESSION_BUS_ADDRESS=" + daemon.address,
                                                    "/usr/bin/python3", "-m", "dbusmock", "--session", kMockApp,
                                                    "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible"});
        try {
            auto bus = sdbus::createSessionBusConnectionWithAddress(daemon.address);
            if (!orvane::platform::fakes::wait_for_bus_name(*bus, kMockApp)) return;
            auto add = [&](const std::string& path, const std::string& interface, const std::string& method,
                           const std::string& in, const std::string& out, const std::string& code) {
                sdbus::createProxy(*bus, kMockApp, path)
                    ->callMethod("AddMethod")
                    .onInterface(kMockInterface)
                    .withArguments(interface, method, in, out, code);
            };
            const std::string accessible = "org.a11y.atspi.Accessible";
            const std::string app = "'org.a11y.atspi.Registry', '/org/a11y/atspi/accessible/app'";
            const std::string text = "'org.a11y.atspi.Registry', '/org/a11y/atspi/accessible/text'";
            // The registry's one child is the application, whose one child is the text object.
            add("/org/a11y/atspi/accessible/root", accessible, "GetChildren", "", "a(so)", "ret = [(" + app + ")]");
            for (const char* path : {"/org/a11y/atspi/accessible/app", "/org/a11y/atspi/accessible/text"}) {
                sdbus::createProxy(*bus, kMockApp, "/org/a11y/atspi/accessible/root")
                    ->callMethod("AddObject")
                    .onInterface(kMockInterface)
                    .withArguments(std::string(path), accessible, std::map<std::string, sdbus::Variant>{},
                                   std::vector<sdbus::Struct<std::string, std::string, std::string, std::string>>{});
            }
            add("/org/a11y/atspi/accessible/app", accessible, "GetState", "", "au", "ret = [0, 0]");
            add("/org/a11y/atspi/accessible/app", accessible, "GetChildren", "", "a(so)", "ret = [(" + text + ")]");
            // Focused (bit 12) and editable (bit 7).
            add("/org/a11y/atspi/accessible/text", accessible, "GetState", "", "au", "ret = [4224, 0]");
            add("/org/a11y/atspi/accessible/text", accessible, "GetInterfaces", "", "as",
                "ret = ['org.a11y.atspi.Accessible', 'org.a11y.atspi.Text']");
            add("/org/a11y/atspi/accessible/text", "org.a11y.atspi.Text", "GetText", "ii", "s",
                "t = 'd\\u00e9j\\u00e0 \\u65e5' + 'x' * " + std::to_string(kLongTextBytes) +
                    "\nret = t[args[0]:] if args[1] < 0 else t[args[0]:args[1]]");
            ready = true;
        } catch (const sdbus::Error&) {
        }
    }
    ~LongTextAccessibilityBus() {
        orvane::platform::fakes::stop_peer(mock);
        orvane::platform::fakes::stop_peer(daemon.pid);
    }
};

// range(0): the characters asked for; 0 for the whole text.
void BM_FocusedInputReadOfA16MiBText(benchmark::State& state) {
    static LongTextAccessibilityBus accessibility;
    if (!accessibility.ready) {
        state.SkipWithError("the accessibility bus did not come up");
        return;
    }
    auto reader = orvane::platform::make_accessibility_focused_input_reader();
    const auto pid = static_cast<std::uint32_t>(accessibility.mock);
    // The whole read of a large text can take longer than one read's deadline: the first attempts
    // may give up.
    const std::size_t asked = state.range(0) == 0 ? std::size_t{1} << 31 : static_cast<std::size_t>(state.range(0));
    long peak_growth = 0;
    std::size_t read = 0;
    std::size_t unread = 0;
    for (auto _ : state) {
        // The peak is counted from here.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = focused_bench_status_kb("VmRSS");
        auto input = reader->focused_input_of(pid, asked);
        const long peak = focused_bench_status_kb("VmHWM");
        benchmark::DoNotOptimize(input);
        if (!input || !input->text) {
            ++unread;
            continue;
        }
        read = input->text->size();
        peak_growth = std::max(peak_growth, peak - before);
    }
    state.counters["peak_KiB"] = static_cast<double>(peak_growth);
    state.counters["read_bytes"] = static_cast<double>(read);
    state.counters["unread"] = static_cast<double>(unread);
}
BENCHMARK(BM_FocusedInputReadOfA16MiBText)->Arg(7)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
