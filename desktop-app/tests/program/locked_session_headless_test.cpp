// A linked remote's key in a real `orvane --headless` while the session is locked: logind (python3-
// dbusmock on a private system bus) marks the session locked, the key's keyflow types nothing into
// the window in front and the program says why; unlocked, the same key types.

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <fstream>

#include "headless_program.hpp"
#include "key_recorder.hpp"
#include "platform/hid.hpp"
#include "platform/session_lock.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/session_lock_peers.hpp"
#include "platform/testing/tv_remote_simulator.hpp"
#include "platform/testing/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::testing_headless::log_of;

// The remote's voice key runs a keyflow that types "hello" and Enter.
constexpr const char* kStoredSettings =
    R"({"input_device_profile_linkage":{"enabled":true,"profileId":"living-room","device":{)"
    R"("deviceId":"2717:32b8:bluetooth:simulated","vendorId":10007,"productId":12984,"transport":"bluetooth",)"
    R"("product":"Xiaomi RC","serialNumber":null,"physicalDeviceId":null,"diagnosticPath":null},)"
    R"("links":[{"slotId":"voice","triggers":[],"action":{"id":"remote-greet","shortcut":"Remote voice",)"
    R"("activationMode":"short_press","steps":[{"type":"keyflow","keyflowId":"keyflow-greet"}],)"
    R"("target":{"type":"keyflow","keyflowId":"keyflow-greet"}}}]},)"
    R"("keyflows":[{"id":"keyflow-greet","name":"Greet","createdAtMs":1,"updatedAtMs":1,"steps":[)"
    R"({"type":"type_text","text":"hello"},{"type":"key_event","key":"Enter","event":"tap"}]}]})";

TEST(LockedSessionHeadless, ALinkedKeysKeyflowTypesNothingAndSaysWhy) {
    if (!orvane::platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    auto spawner = orvane::platform::make_process_spawner();
    auto xvfb = orvane::testing_x::start_xvfb(*spawner, "640x480x24");
    ASSERT_TRUE(xvfb) << "Xvfb did not start";
    orvane::shortcut::KeyRecorder recorder(xvfb->display);
    ASSERT_TRUE(recorder.ok());
    // The peers name their buses and the session in this process's environment, which the program
    // inherits.
    auto peers = orvane::platform::fakes::SessionLockPeers::start();
    ASSERT_TRUE(peers) << orvane::platform::fakes::SessionLockPeers::start_error();
    peers->add_session("c2", orvane::platform::fakes::SessionLockPeers::Found::by_environment);
    peers->set_locked_hint("c2", true);

    orvane::platform::fakes::TempDir home;
    const auto config = home.path() / "config" / "com.quor.orvane";
    std::filesystem::create_directories(config);
    std::ofstream(config / "settings.json") << kStoredSettings;
    orvane::testing_support::TvRemoteSimulator remote;
    const std::string socket = (home.path() / "remote.sock").string();
    ASSERT_TRUE(remote.listen(socket));
    auto env = orvane::testing_headless::headless_home_environment(home.path());
    env["DISPLAY"] = xvfb->display;
    env["ORVANE_REMOTE_SIMULATOR_SOCKET"] = socket;
    auto child = orvane::testing_headless::start_headless(home.path(), env);
    ASSERT_TRUE(child);
    ASSERT_TRUE(orvane::testing_support::eventually([&] { return remote.open_links() == 1; }, 60s))
        << log_of(home.path());

    ASSERT_TRUE(remote.press("voice"));
    ASSERT_TRUE(remote.release("voice"));
    // The road's failure names the refusal, and the Voice surface shows it until the user dismisses it.
    const std::string failed = "Shortcut Keyflow target failed: action_id=remote-greet keyflow_id=keyflow-greet";
    const auto failure_line = [&] {
        const std::string log = log_of(home.path());
        const auto at = log.find(failed);
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    ASSERT_TRUE(orvane::testing_support::eventually([&] { return !failure_line().empty(); }, 60s))
        << log_of(home.path());
    EXPECT_NE(failure_line().find(orvane::platform::kSessionLockedRefusal), std::string::npos) << failure_line();
    EXPECT_NE(log_of(home.path()).find("refused synthetic input while the session is locked (logind)"),
              std::string::npos);
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] { return log_of(home.path()).find("Staged terminal Voice surface") != std::string::npos; }, 30s));
    EXPECT_TRUE(recorder.records().empty());

    // Unlocked: the next tap dismisses the failure, the one after types.
    peers->set_locked_hint("c2", false);
    ASSERT_TRUE(remote.press("voice"));
    ASSERT_TRUE(remote.release("voice"));
    ASSERT_TRUE(orvane::testing_support::eventually(
        [&] { return log_of(home.path()).find("Dismissed terminal Voice surface") != std::string::npos; }, 30s))
        << log_of(home.path());
    EXPECT_TRUE(recorder.records().empty());
    ASSERT_TRUE(remote.press("voice"));
    ASSERT_TRUE(remote.release("voice"));
    ASSERT_TRUE(recorder.wait_for(1)) << log_of(home.path());
    EXPECT_EQ(recorder.records().front(), (orvane::shortcut::KeyRecord{true, XK_h}));

    ASSERT_NO_FATAL_FAILURE(orvane::testing_headless::stop_headless(*child));
}

}  // namespace
