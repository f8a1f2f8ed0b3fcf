// A linked TV remote in a real `orvane --headless` with a home of its own: the link stored in
// settings.json comes back after the setup steps with no page involved, the simulated remote's
// key reports reach the shortcut routing as presses and releases, and each phase of the status
// the pages would see is logged.
#include <gtest/gtest.h>

#include <fstream>

#include "headless_program.hpp"
#include "platform/hid.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/tv_remote_simulator.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::testing_headless::log_of;

// The stored link: the remote's voice key runs a screenshot action, its back key nothing.
constexpr const char* kStoredRemoteLinkage =
    R"({"input_device_profile_linkage":{"enabled":true,"profileId":"living-room","device":{)"
    R"("deviceId":"2717:32b8:bluetooth:simulated","vendorId":10007,"productId":12984,"transport":"bluetooth",)"
    R"("product":"Xiaomi RC","serialNumber":null,"physicalDeviceId":null,"diagnosticPath":null},)"
    R"("links":[{"slotId":"voice","triggers":[],"action":{"id":"remote-screenshot","shortcut":"Remote voice",)"
    R"("activationMode":"short_press","steps":[{"type":"screenshot"}],"target":{"type":"screenshot"}}}]}})";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(InputLinkageHeadless, TheStoredLinkComesBackAndTheRemotesKeysReachTheRouting) {
    if (!orvane::platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    orvane::platform::fakes::TempDir home;
    const auto config = home.path() / "config" / "com.quor.orvane";
    std::filesystem::create_directories(config);
    std::ofstream(config / "settings.json") << kStoredRemoteLinkage;
    orvane::testing_support::TvRemoteSimulator remote;
    const std::string socket = (home.path() / "remote.sock").string();
    ASSERT_TRUE(remote.listen(socket));

    auto env = orvane::testing_headless::headless_home_environment(home.path());
    env["ORVANE_LOG_LEVEL"] = "debug";
    env["ORVANE_REMOTE_SIMULATOR_SOCKET"] = socket;
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
    auto child = orvane::testing_headless::start_headless(home.path(), env);
    ASSERT_TRUE(child);
    const std::string active =
        "[InputDeviceLinkage] status phase=active profile=living-room device=2717:32b8:bluetooth:simulated";
    EXPECT_TRUE(
        orvane::testing_support::eventually([&] { return log_of(home.path()).find(active) != std::string::npos; }, 60s))
        << log_of(home.path());
    const std::string log_at_start = log_of(home.path());
    EXPECT_LT(log_at_start.find("[InputDeviceLinkage] status phase=starting profile=living-room"),
              log_at_start.find(active));
    // The monitor has the remote open.
    ASSERT_TRUE(orvane::testing_support::eventually([&] { return remote.open_links() == 1; }, 30s));

    // A tap of the voice key: its press and its usage-0 release; a key with no link routes nothing.
    ASSERT_TRUE(remote.press("voice"));
    ASSERT_TRUE(remote.release("voice"));
    ASSERT_TRUE(remote.press("home"));
    ASSERT_TRUE(remote.release("home"));
    const std::string pressed = "[InputDeviceLinkage] routing slot=voice action=remote-screenshot pressed";
    const std::string released = "[InputDeviceLinkage] routing slot=voice action=remote-screenshot released";
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] { return log_of(home.path()).find(released) != std::string::npos; }, 30s))
        << log_of(home.path());
    const std::string log = log_of(home.path());
    EXPECT_EQ(occurrences(log, pressed), 1u) << log;
    EXPECT_EQ(occurrences(log, released), 1u) << log;
    EXPECT_LT(log.find(pressed), log.find(released));
    EXPECT_EQ(log.find("routing slot=home"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(orvane::testing_headless::stop_headless(*child));
}

}  // namespace
