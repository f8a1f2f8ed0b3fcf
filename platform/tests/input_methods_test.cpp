// The input-method frameworks over D-Bus, each against a python3-dbusmock peer on a private bus of
// its own: Fcitx 5's controller on the session bus (it ignores a name it does not know, so the
// switch shows only in what it reports), IBus on the bus $IBUS_ADDRESS names (it refuses an engine
// it does not know), Fcitx 5 chosen when both run, and the refusal when neither does.
#include "platform/input_methods.hpp"

#include "platform/testing/private_bus.hpp"
#include "platform/testing/silent_peer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::platform {
namespace {

// A private dbus-daemon with, when asked, one dbusmock object on it.
class MockBus {
public:
    MockBus() {
        auto daemon = fakes::start_private_bus_daemon();
        daemon_ = daemon.pid;
        address_ = std::move(daemon.address);
        bus_ = sdbus::createSessionBusConnectionWithAddress(address_);
    }
    ~MockBus() {
        bus_.reset();
        fakes::stop_peer(mock_);
        fakes::stop_peer(daemon_);
    }
    const std::string& address() const { return address_; }

    // dbusmock serving `path` under `name`, with these methods (name, in, out, Python code).
    bool serve(const std::string& name, const std::string& path, const std::string& interface,
               const std::vector<sdbus::Struct<std::string, std::string, std::string, std::string>>& methods) {
        mock_ = fakes::spawn_peer({"env", "DBUS_SESSION_BUS_ADDRESS=" + address_, "/usr/bin/python3", "-m", "dbusmock",
                                   name, path, interface});
        if (!fakes::wait_for_bus_name(*bus_, name)) return false;
        auto object = sdbus::createProxy(*bus_, name, path);
        object->finishRegistration();
        object->callMethod("AddMethods").onInterface("org.freedesktop.DBus.Mock").withArguments(interface, methods);
        object_ = std::move(object);
        return true;
    }
    // A call the mock's own Python answers (the mock's state, for the test's look).
    std::string call_text(const std::string& interface, const std::string& method) {
        std::string out;
        object_->callMethod(method).onInterface(interface).storeResultsTo(out);
        return out;
    }

private:
    pid_t daemon_ = -1, mock_ = -1;
    std::string address_;
    std::unique_ptr<sdbus::IConnection> bus_;
    std::unique_ptr<sdbus::IProxy> object_;
};

constexpr const char* kFcitx = "org.fcitx.Fcitx.Controller1";
constexpr const char* kIbus = "org.freedesktop.IBus";

bool serve_fcitx(MockBus& bus) {
    return bus.serve("org.fcitx.Fcitx5", "/controller", kFcitx,
                     {{"CurrentInputMethod", "", "s", "ret = getattr(self, 'im', 'keyboard-us')"},
                      {"SetCurrentIM", "s", "", "if args[0] in ('keyboard-us', 'pinyin'): self.im = args[0]"}});
}

bool serve_ibus(MockBus& bus) {
    return bus.serve("org.freedesktop.IBus", "/org/freedesktop/IBus", kIbus,
                     {{"SetGlobalEngine", "s", "",
                       "if args[0] not in ('xkb:us::eng', 'libpinyin'):\n"
                       "    raise dbus.exceptions.DBusException('Can not find engine ' + args[0], "
                       "name='org.freedesktop.DBus.Error.Failed')\n"
                       "self.engine = args[0]"},
                      {"EngineForTest", "", "s", "ret = getattr(self, 'engine', '')"}});
}

// The buses this process takes for its session and for IBus, put back afterwards; no display, so
// no address file of a real IBus is read.
class BusEnvironment {
public:
    BusEnvironment(const std::string& session, std::optional<std::string> ibus) {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "IBUS_ADDRESS", "DISPLAY"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
        if (ibus)
            ::setenv("IBUS_ADDRESS", ibus->c_str(), 1);
        else
            ::unsetenv("IBUS_ADDRESS");
        ::unsetenv("DISPLAY");
    }
    ~BusEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(InputMethods, Fcitx5SwitchesAndAnUnknownNameIsRefused) {
    MockBus session;
    ASSERT_TRUE(serve_fcitx(session));
    BusEnvironment environment(session.address(), std::nullopt);
    auto methods = open_input_methods();
    ASSERT_TRUE(methods) << methods.error().message();
    EXPECT_EQ((*methods)->framework(), "Fcitx 5");
    EXPECT_TRUE((*methods)->ensure_input_method("keyboard-us", std::chrono::milliseconds(200)));
    ASSERT_TRUE((*methods)->ensure_input_method("pinyin", std::chrono::milliseconds(200)));
    EXPECT_EQ(session.call_text(kFcitx, "CurrentInputMethod"), "pinyin");
    auto unknown = (*methods)->ensure_input_method("mozc", std::chrono::milliseconds(100));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Fcitx 5 did not switch to input method mozc within 100 ms");
    EXPECT_EQ(session.call_text(kFcitx, "CurrentInputMethod"), "pinyin");
}

TEST(InputMethods, IbusOnItsOwnBusSwitchesAndRefusesAnUnknownEngine) {
    MockBus session;
    MockBus ibus;
    ASSERT_TRUE(serve_ibus(ibus));
    BusEnvironment environment(session.address(), ibus.address());
    auto methods = open_input_methods();
    ASSERT_TRUE(methods) << methods.error().message();
    EXPECT_EQ((*methods)->framework(), "IBus");
    ASSERT_TRUE((*methods)->ensure_input_method("libpinyin", std::chrono::milliseconds(500)));
    EXPECT_EQ(ibus.call_text(kIbus, "EngineForTest"), "libpinyin");
    auto unknown = (*methods)->ensure_input_method("mozc-jp", std::chrono::milliseconds(500));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().message().starts_with("IBus input method switch to mozc-jp failed: "))
        << unknown.error().message();
    EXPECT_NE(unknown.error().message().find("Can not find engine mozc-jp"), std::string::npos);
}

TEST(InputMethods, Fcitx5IsTakenWhenBothRunAndNeitherIsARefusal) {
    MockBus session;
    MockBus ibus;
    ASSERT_TRUE(serve_fcitx(session));
    ASSERT_TRUE(serve_ibus(ibus));
    {
        BusEnvironment environment(session.address(), ibus.address());
        auto methods = open_input_methods();
        ASSERT_TRUE(methods) << methods.error().message();
        EXPECT_EQ((*methods)->framework(), "Fcitx 5");
    }
    MockBus empty;
    BusEnvironment environment(empty.address(), std::nullopt);
    auto none = open_input_methods();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), kNoInputMethodFramework);
}

// Buses that accept and never answer, the session bus and IBus's own: no framework, within the
// calls' limit, while the connections are still being made (their ends still open).
TEST(InputMethods, BusesThatNeverAnswerAreNoFramework) {
    fakes::SilentPeer session, ibus;
    ASSERT_TRUE(session.ok() && ibus.ok());
    BusEnvironment environment(session.bus_address(), ibus.bus_address());
    auto none = open_input_methods();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), kNoInputMethodFramework);
    for (fakes::SilentPeer* peer : {&session, &ibus}) {
        EXPECT_EQ(peer->accepted(), 1u);
        EXPECT_EQ(peer->hung_up(), 0u);
    }
}

std::size_t entries_of(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// A thousand lookups, from many threads at once, while the session bus accepts and never answers:
// they all wait on one attempt to join it, so the bus holds one thread and one socket of this
// process, not one of each per lookup.
TEST(InputMethods, LookupsOnASilentBusShareOneAttemptToJoinIt) {
    fakes::SilentPeer session;
    ASSERT_TRUE(session.ok());
    BusEnvironment environment(session.bus_address(), std::nullopt);
    const std::size_t threads_before = entries_of("/proc/self/task");
    const std::size_t descriptors_before = entries_of("/proc/self/fd");
    constexpr int kLookers = 50, kLookupsEach = 20;
    std::atomic<int> refused{0};
    std::vector<std::thread> lookers;
    for (int i = 0; i < kLookers; ++i) {
        lookers.emplace_back([&] {
            for (int n = 0; n < kLookupsEach; ++n) {
                auto none = open_input_methods();
                if (!none && none.error().message() == kNoInputMethodFramework) ++refused;
            }
        });
    }
    for (auto& looker : lookers) looker.join();
    EXPECT_EQ(refused.load(), kLookers * kLookupsEach);
    EXPECT_EQ(session.accepted(), 1u);
    // The one attempt still under way: its thread, its socket and the peer's end of it.
    EXPECT_LE(entries_of("/proc/self/task"), threads_before + 1);
    EXPECT_LE(entries_of("/proc/self/fd"), descriptors_before + 2);
    std::printf("lookups=%d threads %zu->%zu descriptors %zu->%zu accepted=%zu\n", kLookers * kLookupsEach,
                threads_before, entries_of("/proc/self/task"), descriptors_before, entries_of("/proc/self/fd"),
                session.accepted());
}

}  // namespace
}  // namespace orvane::platform
