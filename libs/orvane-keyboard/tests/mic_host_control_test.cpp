// Host control against the simulated keyboard: byte 31 switched, verified and given back; the
// start and the three stops with the lease they leave; the bounded AP-lock wait; the 0x47 status.
#include <gtest/gtest.h>

#include "mic_fakes.hpp"
#include "orvane_keyboard/mic_host_control.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"

namespace orvane::keyboard {
namespace {

using testing_support::LogCapture;
using testing_support::Rx83154Simulator;
using testing_support::SimulatedHidBackend;

// One path for all controls of a rig, so that two of them opened together count as holders of the
// same keyboard.
constexpr std::string_view kSimPath = "/dev/hidraw-sim0";

// Dropping the last control writes byte 31 back through the backend, so the tests declare the rig
// first and the control after it: the control then goes while the simulator and the locks still
// exist.
struct HostRig {
    Rx83154Simulator simulator;
    SimulatedHidBackend backend{simulator};
    Rx83154Locks locks;
    mic_testing::FakeMicClock clock;

    // Returns null after a failed open, with the failure already recorded, so each test asserts
    // the pointer before using it.
    std::unique_ptr<Rx83154HostControl> open(HostMicrophoneMode mode = HostMicrophoneMode::set_host) {
        auto control = open_rx83154_host_control(backend, locks, kSimPath, mode, clock);
        // The streamed part is evaluated only when the check fails, which is why error() may be
        // called here.
        EXPECT_TRUE(control) << control.error().diagnostic();
        return control ? std::move(*control) : nullptr;
    }
    std::uint8_t mode() const { return simulator.function_info().at(31); }
    // Reads the whole block, changes byte 31 and puts it back, so the other settings stay. This
    // goes straight to the simulator and does not show up among the counted requests.
    void set_mode(std::uint8_t mode) {
        auto block = simulator.function_info();
        block[31] = mode;
        simulator.set_function_info(block);
    }
    // Counts from the start of the rig or from the last clear_requests().
    int count(std::uint8_t command) const {
        int n = 0;
        for (const auto& r : simulator.requests()) n += r.command == command ? 1 : 0;
        return n;
    }
    std::vector<std::uint8_t> commands() const {
        std::vector<std::uint8_t> out;
        for (const auto& r : simulator.requests()) out.push_back(r.command);
        return out;
    }
};

// The old mode belongs to the keyboard, not to one control: the first open saves and replaces it,
// later opens only join, and the last one to go restores it. Both modes other than host are tried,
// so restoring a fixed value would fail.
TEST(HostControl, SwitchesTheMicrophoneToHostAndGivesTheOldModeBackWhenTheLastHolderGoes) {
    for (std::uint8_t before : {kMicModeDisabled, kMicModeKeyboard}) {
        SCOPED_TRACE(int(before));
        HostRig rig;
        rig.set_mode(before);
        auto first = rig.open();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->mode_label(), "updated");
        EXPECT_EQ(rig.mode(), kMicModeHost);
        EXPECT_EQ(rig.count(0x15), 2);  // one 64-byte write, in two chunks

        auto second = rig.open();  // another subscription of the same keyboard
        ASSERT_TRUE(second);
        EXPECT_EQ(second->mode_label(), "unchanged");
        // The control that made the switch goes first, which shows that restoring waits for the
        // last holder and not for the one that wrote.
        first.reset();
        EXPECT_EQ(rig.mode(), kMicModeHost);  // still held by the second
        second.reset();
        EXPECT_EQ(rig.mode(), before);
        // Two chunks for the switch and two for giving the mode back; the second open and the
        // first release added none.
        EXPECT_EQ(rig.count(0x15), 4);
    }
}

TEST(HostControl, AKeyboardAlreadyInHostModeIsNeitherWrittenNorChangedBack) {
    LogCapture capture(log::Level::debug);
    HostRig rig;
    rig.set_mode(kMicModeHost);
    auto control = rig.open();
    ASSERT_TRUE(control);
    EXPECT_EQ(rig.count(0x15), 0);
    EXPECT_EQ(LogCapture::starting_with("RX83154 host control prepared mode=unchanged startup_lease=released").size(),
              1u);
    // The whole line is compared, so a change to its wording or to the simulator's default
    // settings shows up here. The number in brackets is the raw byte, 2 for host.
    EXPECT_EQ(LogCapture::starting_with("RX83154 firmware state phase="),
              (std::vector<std::string>{"RX83154 firmware state phase=connection_prepared light_mode=custom(17) "
                                        "light_enabled=true light_level=80 ble_off_led_time_s=300 "
                                        "microphone_mode=host(2)"}));
    // Nothing was changed on opening, so nothing is owed on closing and the keyboard stays in host
    // mode.
    control.reset();
    EXPECT_EQ(rig.count(0x15), 0);
    EXPECT_EQ(rig.mode(), kMicModeHost);

    // A fresh rig starts in keyboard mode. With preserve the open leaves that as it is, so the
    // label differs from the "unchanged" of a keyboard already in host mode.
    HostRig preserving;
    auto kept = preserving.open(HostMicrophoneMode::preserve);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->mode_label(), "preserved_for_interactive_selection");
    kept.reset();
    EXPECT_EQ(preserving.count(0x15), 0);
    EXPECT_EQ(preserving.mode(), kMicModeKeyboard);
}

TEST(HostControl, RefusesABlankPathAndAModeThatDoesNotStick) {
    HostRig rig;
    auto blank = open_rx83154_host_control(rig.backend, rig.locks, "  \t", HostMicrophoneMode::set_host, rig.clock);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().failure()->message, "RX83154 host-control HID path must not be empty");
    EXPECT_EQ(blank.error().failure()->kind, Rx83154FailureKind::InvalidConfiguration);
    // The path is checked before any traffic, and one made only of spaces and tabs counts as
    // empty.
    EXPECT_TRUE(rig.simulator.requests().empty());

    // The keyboard now confirms writes without storing them. An acknowledgement is therefore not
    // enough: the open reads the mode back and finds 1 where it wrote 2.
    rig.simulator.acknowledge_without_keeping(true);
    auto unverified =
        open_rx83154_host_control(rig.backend, rig.locks, kSimPath, HostMicrophoneMode::set_host, rig.clock);
    ASSERT_FALSE(unverified);
    EXPECT_EQ(unverified.error().failure()->message,
              "configure RX83154 host-control mode: RX83154 microphone host-control mode verification failed: "
              "expected=2 actual=1");
    // A mode that does not hold is laid to the device, whereas the blank path above is laid to the
    // configuration.
    EXPECT_EQ(unverified.error().failure()->kind, Rx83154FailureKind::DeviceUnavailable);
}

TEST(HostControl, AnOpenTurnsTheForbiddenLightingEffectIntoCustom) {
    HostRig rig;
    auto block = rig.simulator.function_info();
    // Byte 1 holds the lighting effect. Opening changes 18 to 17 and leaves the caller nothing to
    // do about it.
    block[1] = 18;
    rig.simulator.set_function_info(block);
    auto control = rig.open();
    ASSERT_TRUE(control);
    EXPECT_EQ(rig.simulator.function_info().at(1), 17);
}

// The lease records that a stop is owed. start_microphone() sets it and a successful stop clears
// it; without it stop_direct() and stop_after_media_stall() succeed and send nothing.
TEST(HostControl, StartOwesAStopAndEachStopSettlesTheLease) {
    HostRig rig;
    auto control = rig.open();
    ASSERT_TRUE(control);
    ASSERT_TRUE(control->stop_direct());  // nothing owed: nothing sent
    ASSERT_TRUE(control->stop_after_media_stall());
    EXPECT_EQ(rig.count(0x46), 0);

    // Forgets the requests made by the open, so that the list below begins with those of the
    // start.
    rig.simulator.clear_requests();
    auto started = control->start_microphone();
    ASSERT_TRUE(started) << started.error().diagnostic();
    // The firmware state is read first, then 0x45.
    EXPECT_EQ(rig.commands(), (std::vector<std::uint8_t>{0x14, 0x14, 0x45}));
    EXPECT_TRUE(control->lease_held());
    EXPECT_EQ(control->runtime().kind, Rx83154MicrophoneRuntime::Kind::working);

    // From here the keyboard refuses the stop with result 0x01, which must leave the lease in
    // place: the microphone may still be running, and a later stop has to send 0x46 again.
    rig.simulator.answer_command_with(0x46, 0x01);
    {
        LogCapture capture(log::Level::warn);
        auto refused = control->stop_direct();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().failure()->message,
                  "stop RX83154 microphone: send 0x46: RX83154 command 0x46 failed: response_result=0x01");
        EXPECT_EQ(refused.error().failure()->recovery, Rx83154RecoveryAction::ReleaseSubscription);
        EXPECT_TRUE(control->lease_held());
        EXPECT_EQ(LogCapture::starting_with("RX83154 host control retains the microphone lease").size(), 1u);
    }
    // Back to the normal answer. The retry goes through the other stop, which shows that both
    // settle the same lease.
    rig.simulator.answer_command_with(0x46, std::nullopt);
    ASSERT_TRUE(control->stop_after_media_stall());
    EXPECT_FALSE(control->lease_held());
    EXPECT_EQ(control->runtime().kind, Rx83154MicrophoneRuntime::Kind::idle);

    rig.simulator.clear_requests();
    // Reconciliation sends its stop without asking the lease, unlike the two calls at the top of
    // this test.
    ASSERT_TRUE(control->stop_for_lease_reconciliation(std::chrono::milliseconds(500)));  // sent although not owed
    EXPECT_EQ(rig.count(0x46), 1);
}

// A missing answer does not prove that the keyboard ignored 0x45, so the lease is taken even
// though the start fails, and the next stop really sends 0x46.
TEST(HostControl, AStartThatGetsNoAnswerStillOwesTheStop) {
    HostRig rig;
    auto control = rig.open();
    ASSERT_TRUE(control);
    rig.simulator.ignore_command(0x45, true);
    auto started = control->start_microphone();
    ASSERT_FALSE(started);
    // Finding the text at position 0 makes this a prefix check; the rest of the timeout message is
    // left open.
    EXPECT_EQ(started.error().failure()->message.rfind("start RX83154 microphone: send 0x45: timeout waiting for", 0),
              0u);
    EXPECT_TRUE(control->lease_held());
    ASSERT_TRUE(control->stop_direct());
    EXPECT_EQ(rig.count(0x46), 1);
}

TEST(HostControl, ABoundedStopGivesUpOnAHeldApLockAfterOneSecond) {
    HostRig rig;
    auto control = rig.open();
    ASSERT_TRUE(control);
    ASSERT_TRUE(control->start_microphone());
    // A second handle on the same path and the same lock table shares the AP lock with the
    // control, so holding it here blocks the control's transactions.
    auto other = open_rx83154_hid_path(rig.backend, rig.locks, kSimPath);
    ASSERT_TRUE(other);
    auto held = other->handle().ap_lock.lock();
    ASSERT_TRUE(held);
    const auto before = rig.clock.now();
    // The wait runs on the fake clock, whose sleeps only move its time forward, so the full second
    // is measured without being spent.
    auto stopped = control->stop_after_media_stall();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().failure()->message,
              "stop RX83154 microphone after media stall within 500ms: send recovery 0x46: timeout after 1000ms "
              "waiting for the RX83154 AP transaction handle");
    EXPECT_GE(rig.clock.now() - before, kMicApLockWait);
    // Nothing was sent, so the stop is still owed and a later attempt can make it good.
    EXPECT_TRUE(control->lease_held());
    EXPECT_EQ(rig.count(0x46), 0);
}

TEST(HostControl, RuntimeStatusTexts) {
    struct Case {
        std::array<std::uint8_t, 4> status;
        std::uint8_t mode_byte;
        Rx83154MicrophoneRuntime::Kind kind;
        std::string text;
    };
    // The last raw byte is the control mode from byte 31, not the fourth status value: {5, 1, 3,
    // 0} with mode 2 prints as 05 01 03 02. Mode 3 is unknown, so the third case gives the
    // unavailable text although its status bytes equal those of the idle case.
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, 2, Rx83154MicrophoneRuntime::Kind::idle, "0x47 runtime=idle"},
        {{5, 1, 3, 0},
         2,
         Rx83154MicrophoneRuntime::Kind::text,
         "0x47 runtime=other(5) last_error=1 trigger_index=3 control_mode=host raw_0x47_data=05 01 03 02"},
        {{0, 0, 0, 0},
         3,
         Rx83154MicrophoneRuntime::Kind::text,
         "0x47 status unavailable: unknown RX83154 microphone control mode: 3; raw_0x47_data=00 00 00 03"},
    };
    for (const auto& c : cases) {
        HostRig rig;
        // Opened in host mode so that the open has nothing to switch; the status and the mode
        // under test are set only afterwards.
        rig.set_mode(kMicModeHost);
        auto control = rig.open();
        ASSERT_TRUE(control);
        rig.simulator.set_microphone_status(c.status);
        rig.set_mode(c.mode_byte);
        const auto runtime = control->runtime();
        EXPECT_EQ(runtime.kind, c.kind);
        EXPECT_EQ(runtime.to_text(), c.text);
        // For idle only the short text of runtime() is pinned; in the text cases status_text()
        // must give the same words.
        if (c.kind == Rx83154MicrophoneRuntime::Kind::text) {
            EXPECT_EQ(control->status_text(), c.text);
        }
        // The control is still alive here, so it goes with byte 31 at the value it found on
        // opening.
        rig.set_mode(kMicModeHost);
    }
}

}  // namespace
}  // namespace orvane::keyboard
