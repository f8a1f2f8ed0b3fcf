// A linked remote's key in a real `orvane --headless` while the session is locked: logind (python3-
// dbusmock on a private system bus) marks the session locked, the key's keyflow types nothing into
// the window in front and the program says why; unlocked, the same key types. So it is whether the
// environment names the session or logind is asked for the program's own.

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "key_recorder.hpp"
#include "linked_remote_headless.hpp"
#include "platform/session_lock.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/session_lock_peers.hpp"
#include "platform/testing/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

// The remote's voice key runs a keyflow that types "hello" and Enter.
constexpr const char* kGreetAction =
    R"({"id":"remote-greet","shortcut":"Remote voice","activationMode":"short_press",)"
    R"("steps":[{"type":"keyflow","keyflowId":"keyflow-greet"}],"target":{"type":"keyflow","keyflowId":"keyflow-greet"}})";
constexpr const char* kGreetKeyflow =
    R"(,"keyflows":[{"id":"keyflow-greet","name":"Greet","createdAtMs":1,"updatedAtMs":1,"steps":[)"
    R"({"type":"type_text","text":"hello"},{"type":"key_event","key":"Enter","event":"tap"}]}])";

class LockedSessionHeadless : public orvane::testing_headless::LinkedRemoteHeadless {
protected:
    void types_nothing_while_locked(orvane::platform::fakes::SessionLockPeers::Found found);
};

TEST_F(LockedSessionHeadless, ALinkedKeysKeyflowTypesNothingAndSaysWhy) {
    types_nothing_while_locked(orvane::platform::fakes::SessionLockPeers::Found::by_environment);
}

// No XDG_SESSION_ID: the program asks logind for the session of its process.
TEST_F(LockedSessionHeadless, WithNoSessionNamedTheProgramsOwnSessionIsAsked) {
    types_nothing_while_locked(orvane::platform::fakes::SessionLockPeers::Found::by_process);
}

void LockedSessionHeadless::types_nothing_while_locked(orvane::platform::fakes::SessionLockPeers::Found found) {
    auto spawner = orvane::platform::make_process_spawner();
    auto xvfb = orvane::testing_x::start_xvfb(*spawner, "640x480x24");
    ASSERT_TRUE(xvfb) << "Xvfb did not start";
    orvane::shortcut::KeyRecorder recorder(xvfb->display);
    ASSERT_TRUE(recorder.ok());
    // The peers name their buses and the session in this process's environment, which the program
    // inherits.
    auto peers = orvane::platform::fakes::SessionLockPeers::start();
    ASSERT_TRUE(peers) << orvane::platform::fakes::SessionLockPeers::start_error();
    peers->add_session("c2", found);
    peers->set_locked_hint("c2", true);

    ASSERT_NO_FATAL_FAILURE(link_remote(kGreetAction, kGreetKeyflow));
    auto env = environment();
    env["DISPLAY"] = xvfb->display;
    auto child = orvane::testing_headless::start_headless(home_.path(), env);
    ASSERT_TRUE(child);
    ASSERT_TRUE(orvane::testing_support::eventually([&] { return remote_.open_links() == 1; }, 60s)) << log();

    ASSERT_TRUE(remote_.press("voice"));
    ASSERT_TRUE(remote_.release("voice"));
    // The road's failure names the refusal, and the Voice surface shows it until the user dismisses it.
    const std::string failed = "Shortcut Keyflow target failed: action_id=remote-greet keyflow_id=keyflow-greet";
    const auto failure_line = [&] {
        const std::string text = log();
        const auto at = text.find(failed);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    ASSERT_TRUE(orvane::testing_support::eventually([&] { return !failure_line().empty(); }, 60s)) << log();
    EXPECT_NE(failure_line().find(orvane::platform::kSessionLockedRefusal), std::string::npos) << failure_line();
    EXPECT_NE(log().find("refused synthetic input while the session is locked (logind)"), std::string::npos);
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] { return log().find("Staged terminal Voice surface") != std::string::npos; }, 30s));
    EXPECT_TRUE(recorder.records().empty());

    // Unlocked: the next tap dismisses the failure, the one after types.
    peers->set_locked_hint("c2", false);
    ASSERT_TRUE(remote_.press("voice"));
    ASSERT_TRUE(remote_.release("voice"));
    ASSERT_TRUE(orvane::testing_support::eventually(
        [&] { return log().find("Dismissed terminal Voice surface") != std::string::npos; }, 30s))
        << log();
    EXPECT_TRUE(recorder.records().empty());
    ASSERT_TRUE(remote_.press("voice"));
    ASSERT_TRUE(remote_.release("voice"));
    ASSERT_TRUE(recorder.wait_for(1)) << log();
    EXPECT_EQ(recorder.records().front(), (orvane::shortcut::KeyRecord{true, XK_h}));

    ASSERT_NO_FATAL_FAILURE(orvane::testing_headless::stop_headless(*child));
}

}  // namespace
