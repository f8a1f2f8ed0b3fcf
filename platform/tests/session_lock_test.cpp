// The session lock against real D-Bus peers: python3-dbusmock's logind on a private system bus and
// mocked screen savers on a private session bus.

#include "platform/session_lock.hpp"

#include <gtest/gtest.h>

#include "platform/testing/changed_variable.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/session_lock_fakes.hpp"
#include "platform/testing/session_lock_peers.hpp"
#include "platform/testing/silent_peer.hpp"

namespace orvane::platform {
namespace {

using fakes::SessionLockPeers;

class SessionLockOverDbus : public ::testing::Test {
protected:
    // Fresh peers; the ones before end first, so that the buses they named are forgotten.
    void restart() {
        peers_.reset();
        peers_ = SessionLockPeers::start();
        ASSERT_TRUE(peers_) << SessionLockPeers::start_error();
    }
    std::unique_ptr<SessionLockPeers> peers_;
};

TEST_F(SessionLockOverDbus, LogindsLockedHintOnTheSessionLocksIt) {
    struct Case {
        const char* name;
        SessionLockPeers::Found found;
    };
    for (const Case& c : {Case{"named by the environment", SessionLockPeers::Found::by_environment},
                          Case{"the session of this process", SessionLockPeers::Found::by_process},
                          Case{"the user's display session", SessionLockPeers::Found::as_display_session}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(restart());
        peers_->add_session("c7", c.found);
        auto lock = make_session_lock();
        EXPECT_EQ(lock->locked_by(), std::nullopt);
        peers_->set_locked_hint("c7", true);
        EXPECT_EQ(lock->locked_by(), "logind");
        peers_->set_locked_hint("c7", false);
        EXPECT_EQ(lock->locked_by(), std::nullopt);
    }
}

TEST_F(SessionLockOverDbus, AnActiveScreenSaverLocksIt) {
    for (const std::string name : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(restart());
        auto lock = make_session_lock();
        peers_->run_screen_saver(name, false);
        EXPECT_EQ(lock->locked_by(), std::nullopt);
        peers_->run_screen_saver(name, true);
        EXPECT_EQ(lock->locked_by(), name);
    }
}

TEST_F(SessionLockOverDbus, WithNoServiceThereTheSessionCountsAsUnlocked) {
    ASSERT_NO_FATAL_FAILURE(restart());
    // logind runs but knows no session of ours; no screen saver runs.
    EXPECT_EQ(make_session_lock()->locked_by(), std::nullopt);
    peers_.reset();
    // No bus at all.
    EXPECT_EQ(make_session_lock()->locked_by(), std::nullopt);
}

// Buses that accept and never answer: each question answers within the calls' time-outs, while the
// connections are still being made (their ends still open), and no bus is joined twice at once.
TEST(SessionLockSilentBuses, AnswerNotLockedWithoutWaitingForTheBuses) {
    fakes::SilentPeer system, session;
    ASSERT_TRUE(system.ok() && session.ok());
    const fakes::ChangedVariable system_bus("DBUS_SYSTEM_BUS_ADDRESS", system.bus_address());
    const fakes::ChangedVariable session_bus("DBUS_SESSION_BUS_ADDRESS", session.bus_address());
    auto lock = make_session_lock();
    EXPECT_EQ(lock->locked_by(), std::nullopt);
    EXPECT_EQ(lock->locked_by(), std::nullopt);
    for (fakes::SilentPeer* peer : {&system, &session}) {
        EXPECT_EQ(peer->accepted(), 1u);
        EXPECT_EQ(peer->hung_up(), 0u);
    }
}

TEST(SessionLockRefusal, RefusesWithTheTextAndSaysWhoInTheLog) {
    fakes::FakeSessionLock lock;
    EXPECT_TRUE(refuse_when_locked(lock, "typing"));
    lock.by = "logind";
    testing_support::LogCapture log;
    auto refused = refuse_when_locked(lock, "typing");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kSessionLockedRefusal);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"refused typing while the session is locked (logind)"});
}

}  // namespace
}  // namespace orvane::platform
