// Fcitx 5's controller (org.fcitx.Fcitx5 /controller, org.fcitx.Fcitx.Controller1) on the session
// bus, and IBus (org.freedesktop.IBus /org/freedesktop/IBus) on the bus it runs itself.

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "bus_connection.hpp"
#include "platform/input_methods.hpp"

namespace orvane::platform {

namespace {

constexpr std::chrono::seconds kCallLimit{2};

bool has_owner(sdbus::IConnection& bus, const std::string& name) {
    auto dbus = sdbus::createProxy(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    dbus->finishRegistration();
    bool owned = false;
    dbus->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withTimeout(kCallLimit)
        .withArguments(name)
        .storeResultsTo(owned);
    return owned;
}

class Fcitx5InputMethods final : public InputMethods {
public:
    explicit Fcitx5InputMethods(std::shared_ptr<sdbus::IConnection> bus) : bus_(std::move(bus)) {
        controller_ = sdbus::createProxy(*bus_, "org.fcitx.Fcitx5", "/controller");
        controller_->finishRegistration();
    }
    std::string_view framework() const override { return "Fcitx 5"; }

    Result<void> ensure_input_method(const std::string& id, std::chrono::milliseconds limit) override {
        try {
            if (current() == id) return {};
            controller_->callMethod("SetCurrentIM").onInterface(kController).withTimeout(kCallLimit).withArguments(id);
            // Fcitx 5 ignores a name it does not know: the switch shows in what it reports.
            const auto deadline = std::chrono::steady_clock::now() + limit;
            for (;;) {
                if (current() == id) return {};
                if (std::chrono::steady_clock::now() >= deadline) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return fail("Fcitx 5 did not switch to input method " + id + " within " + std::to_string(limit.count()) +
                        " ms");
        } catch (const sdbus::Error& error) {
            return fail("Fcitx 5 input method switch failed: " + error.getMessage());
        }
    }

private:
    static constexpr const char* kController = "org.fcitx.Fcitx.Controller1";
    std::string current() {
        std::string name;
        controller_->callMethod("CurrentInputMethod")
            .onInterface(kController)
            .withTimeout(kCallLimit)
            .storeResultsTo(name);
        return name;
    }
    std::shared_ptr<sdbus::IConnection> bus_;
    std::unique_ptr<sdbus::IProxy> controller_;
};

// IBus answers SetGlobalEngine only once the engine is the global one, and refuses an engine it
// does not know.
class IbusInputMethods final : public InputMethods {
public:
    explicit IbusInputMethods(std::shared_ptr<sdbus::IConnection> bus) : bus_(std::move(bus)) {
        ibus_ = sdbus::createProxy(*bus_, "org.freedesktop.IBus", "/org/freedesktop/IBus");
        ibus_->finishRegistration();
    }
    std::string_view framework() const override { return "IBus"; }

    Result<void> ensure_input_method(const std::string& id, std::chrono::milliseconds limit) override {
        try {
            ibus_->callMethod("SetGlobalEngine")
                .onInterface("org.freedesktop.IBus")
                .withTimeout(std::max<std::chrono::milliseconds>(limit, std::chrono::milliseconds(1)))
                .withArguments(id);
            return {};
        } catch (const sdbus::Error& error) {
            return fail("IBus input method switch to " + id + " failed: " + error.getMessage());
        }
    }

private:
    std::shared_ptr<sdbus::IConnection> bus_;
    std::unique_ptr<sdbus::IProxy> ibus_;
};

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// $IBUS_ADDRESS, else the IBUS_ADDRESS line of the file IBus writes for the X display
// (~/.config/ibus/bus/<machine id>-unix-<display number>).
std::optional<std::string> ibus_address() {
    if (auto given = environment_text("IBUS_ADDRESS")) return given;
    auto display = environment_text("DISPLAY");
    if (!display) return std::nullopt;
    const auto colon = display->rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string number = display->substr(colon + 1);
    if (auto dot = number.find('.'); dot != std::string::npos) number.resize(dot);
    std::string machine;
    std::ifstream("/etc/machine-id") >> machine;
    if (machine.empty()) return std::nullopt;
    std::string config;
    if (auto xdg = environment_text("XDG_CONFIG_HOME")) {
        config = *xdg;
    } else if (auto home = environment_text("HOME")) {
        config = *home + "/.config";
    } else {
        return std::nullopt;
    }
    std::ifstream file(config + "/ibus/bus/" + machine + "-unix-" + number);
    std::string line;
    while (std::getline(file, line))
        if (line.starts_with("IBUS_ADDRESS=")) return line.substr(13);
    return std::nullopt;
}

}  // namespace

// Each bus is joined within the calls' limit (bus_connection.hpp): a bus that accepts and never
// answers is taken as having no framework on it, as one that does not answer its calls is, and
// every lookup while it stays silent waits on the one attempt to join it.
Result<std::unique_ptr<InputMethods>> open_input_methods() {
    try {
        auto session = dbus::DeadlinedConnection::made_within(
            "session " + environment_text("DBUS_SESSION_BUS_ADDRESS").value_or(""),
            [] { return sdbus::createSessionBusConnection(); }, kCallLimit);
        if (session && has_owner(*session, "org.fcitx.Fcitx5"))
            return std::unique_ptr<InputMethods>(std::make_unique<Fcitx5InputMethods>(std::move(session)));
    } catch (const sdbus::Error&) {
        // No session bus: Fcitx 5 does not run here.
    }
    if (auto address = ibus_address()) {
        try {
            auto bus = dbus::DeadlinedConnection::made_within(
                "ibus " + *address,
                [address = *address] { return sdbus::createSessionBusConnectionWithAddress(address); }, kCallLimit);
            if (bus && has_owner(*bus, "org.freedesktop.IBus"))
                return std::unique_ptr<InputMethods>(std::make_unique<IbusInputMethods>(std::move(bus)));
        } catch (const sdbus::Error&) {
            // An address left by an IBus that is gone.
        }
    }
    return fail(std::string(kNoInputMethodFramework));
}

}  // namespace orvane::platform
