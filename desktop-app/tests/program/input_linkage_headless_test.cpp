// A linked TV remote in a real `orvane --headless` with a home of its own: the link stored in
// settings.json comes back after the setup steps with no page involved, the simulated remote's
// key reports reach the shortcut routing as presses and releases, and each phase of the status
// the pages would see is logged.
#include <gtest/gtest.h>

#include "linked_remote_headless.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/silent_peer.hpp"

namespace {

using namespace std::chrono_literals;

// The stored link: the remote's voice key runs a screenshot action, its back key nothing.
constexpr const char* kScreenshotAction =
    R"({"id":"remote-screenshot","shortcut":"Remote voice","activationMode":"short_press",)"
    R"("steps":[{"type":"screenshot"}],"target":{"type":"screenshot"}})";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class InputLinkageHeadless : public orvane::testing_headless::LinkedRemoteHeadless {};

TEST_F(InputLinkageHeadless, TheStoredLinkComesBackAndTheRemotesKeysReachTheRouting) {
    ASSERT_NO_FATAL_FAILURE(link_remote(kScreenshotAction));
    auto env = environment();
    env["ORVANE_LOG_LEVEL"] = "debug";
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home_.path() / "no-bus").string();
    auto child = orvane::testing_headless::start_headless(home_.path(), env);
    ASSERT_TRUE(child);
    const std::string active =
        "[InputDeviceLinkage] status phase=active profile=living-room device=2717:32b8:bluetooth:simulated";
    EXPECT_TRUE(orvane::testing_support::eventually([&] { return log().find(active) != std::string::npos; }, 60s))
        << log();
    const std::string log_at_start = log();
    EXPECT_LT(log_at_start.find("[InputDeviceLinkage] status phase=starting profile=living-room"),
              log_at_start.find(active));
    // The monitor has the remote open.
    ASSERT_TRUE(orvane::testing_support::eventually([&] { return remote_.open_links() == 1; }, 30s));

    // A tap of the voice key: its press and its usage-0 release; a key with no link routes nothing.
    ASSERT_TRUE(remote_.press("voice"));
    ASSERT_TRUE(remote_.release("voice"));
    ASSERT_TRUE(remote_.press("home"));
    ASSERT_TRUE(remote_.release("home"));
    const std::string pressed = "[InputDeviceLinkage] routing slot=voice action=remote-screenshot pressed";
    const std::string released = "[InputDeviceLinkage] routing slot=voice action=remote-screenshot released";
    EXPECT_TRUE(orvane::testing_support::eventually([&] { return log().find(released) != std::string::npos; }, 30s))
        << log();
    const std::string text = log();
    EXPECT_EQ(occurrences(text, pressed), 1u) << text;
    EXPECT_EQ(occurrences(text, released), 1u) << text;
    EXPECT_LT(text.find(pressed), text.find(released));
    EXPECT_EQ(text.find("routing slot=home"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(orvane::testing_headless::stop_headless(*child));
}

// Session and system buses that accept and never answer (a keyring among their services): the
// start goes on without them, the stored link comes back, and SIGTERM still ends the program.
TEST_F(InputLinkageHeadless, WithBusesThatNeverAnswerTheLinkStillComesBack) {
    orvane::platform::fakes::SilentPeer bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_NO_FATAL_FAILURE(link_remote(kScreenshotAction));
    auto env = environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.bus_address();
    env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.bus_address();
    auto child = orvane::testing_headless::start_headless(home_.path(), env);
    ASSERT_TRUE(child);
    EXPECT_TRUE(orvane::testing_support::eventually([&] { return remote_.open_links() == 1; }, 60s)) << log();
    EXPECT_GT(bus.accepted(), 0u) << "the buses were never asked";
    ASSERT_NO_FATAL_FAILURE(orvane::testing_headless::stop_headless(*child));
}

}  // namespace
