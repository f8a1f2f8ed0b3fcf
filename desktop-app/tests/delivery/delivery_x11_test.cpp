// The lease and the locked-target check against real windows: a private X display with openbox,
// two xterms and one other application; and a failed delivery's text read back with xclip.

#include <gtest/gtest.h>

#include <filesystem>

#include "delivery/delivery_state.hpp"
#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/desktop_backends.hpp"
#include "x11_fixture.hpp"
#include "neighbours_doubles.hpp"

namespace orvane::delivery {
namespace {

using desktop::testing::eventually;

// The windows, launcher and clipboard are the real X11 and GIO backends; the delivery surface,
// voice process, result layers and agent generations are in-memory doubles. A failure here
// therefore points at window lookup, focus comparison or the clipboard.
class DeliveryOnX11 : public desktop::testing::X11Session {
protected:
    // Construction follows the dependencies: primitives need windows and launcher, the source
    // needs primitives, the probe needs the source, and the state needs probe and clipboard. The
    // first step is wrapped because a fatal assertion inside start_display returns from that
    // function alone, and the rest would go on without a display.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_display());
        windows_ = platform::make_x11_desktop_windows(display_);
        launcher_ = platform::make_gio_app_launcher();
        clipboard_ = platform::make_x11_clipboard(display_);
        primitives_ = std::make_unique<desktop::DesktopPrimitives>(*windows_, *launcher_);
        source_ = std::make_unique<DesktopFrontmostAppSource>(*primitives_);
        focus_ = std::make_unique<FocusProbe>(*source_);
        state_ = std::make_unique<DeliveryState>(
            DeliveryServices{surface_, voice_process_, layers_, agents_, *clipboard_, *focus_, no_activity_, nullptr});
    }

    // The connections go before the display does.
    void TearDown() override {
        // The order is the reverse of SetUp, so no object outlives one it was built on.
        state_.reset();
        focus_.reset();
        source_.reset();
        primitives_.reset();
        clipboard_.reset();
        launcher_.reset();
        windows_.reset();
        X11Session::TearDown();
    }

    // xdotool sends the request without waiting for the window manager to carry it out, so the
    // helper polls until the backend under test reports the window itself. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE, since its assertion ends only this helper.
    void activate(std::uint64_t window) {
        run("xdotool", {"windowactivate", std::to_string(window)});
        ASSERT_TRUE(eventually([&] {
            // Two layers must be present before the ids can be compared: the answer, and the
            // window inside it. While either is empty the poll goes on.
            auto active = windows_->active_window();
            return active && *active && **active == window;
        }));
    }

    // Asks xdotool, so the expected pid doesn't come from the code being tested. Empty output
    // makes stoul throw, which fails the test.
    std::uint32_t pid_of(std::uint64_t window) {
        return static_cast<std::uint32_t>(std::stoul(run("xdotool", {"getwindowpid", std::to_string(window)})));
    }

    std::unique_ptr<platform::DesktopWindows> windows_;
    std::unique_ptr<platform::AppLauncher> launcher_;
    std::unique_ptr<platform::Clipboard> clipboard_;
    std::unique_ptr<desktop::DesktopPrimitives> primitives_;
    std::unique_ptr<DesktopFrontmostAppSource> source_;
    std::unique_ptr<FocusProbe> focus_;
    NoUserActivity no_activity_;
    InMemoryDeliverySurface surface_;
    InMemoryDeliveryVoiceProcess voice_process_;
    InMemoryVoiceResultLayers layers_;
    NoAgentDeliveryGenerations agents_;
    // Declared after the doubles it works on, so member destruction would also take it down before
    // them.
    std::unique_ptr<DeliveryState> state_;
};

TEST_F(DeliveryOnX11, LockedTargetIsVerifiedAgainstTheWindowInFront) {
    const auto first = start_xterm("first");
    const auto second = start_xterm("second");
    // Another application: a terminal program under another executable name.
    const auto dir = std::filesystem::temp_directory_path() / ("delivery-x11-" + std::to_string(::getpid()));
    // The test's own pid in the name keeps parallel runs apart, and overwrite_existing accepts a
    // copy left by a run that had the same pid.
    std::filesystem::create_directories(dir);
    const auto other_program = dir / "otherterm";
    std::filesystem::copy_file("/usr/bin/xterm", other_program, std::filesystem::copy_options::overwrite_existing);
    start_child(other_program.string(), {"-T", "other", "-geometry", "40x5", "-e", "sleep", "3600"});
    std::uint64_t other = 0;
    ASSERT_TRUE(eventually([&] {
        // The anchors keep the search to the exact title. Output stays empty until the window
        // exists, which simply means another round.
        const std::string found = run("xdotool", {"search", "--name", "^other$"});
        if (found.empty()) return false;
        other = std::stoull(found);
        // The window manager has to list the window before it can be activated, so finding it by
        // title is not enough.
        return run("xprop", {"-root", "_NET_CLIENT_LIST"}).find(hex(other)) != std::string::npos;
    }));

    ASSERT_NO_FATAL_FAILURE(activate(first));
    // Captured while the first xterm is in front; each later check compares against this one
    // stored target.
    const ActiveTargetLease lease = state_->capture_active_target_lease(false);
    ASSERT_TRUE(lease.target);
    EXPECT_EQ(lease.target->process_id, pid_of(first));
    EXPECT_EQ(lease.target->platform_identity, "xterm");
    EXPECT_EQ(lease.mode, TargetLeaseMode::FrontmostExcludingOrvane);

    // Another application in front: the delivery is blocked.
    ASSERT_NO_FATAL_FAILURE(activate(other));
    // Kept in a variable so that the failure message describes the same reading that was compared.
    const auto in_front = focus_->frontmost_focused_target();
    auto changed = verify_locked_focused_target(*lease.target, in_front);
    ASSERT_FALSE(changed) << describe_focused_target(in_front ? std::optional(in_front->app) : std::nullopt);
    EXPECT_EQ(changed.error().message(), kFocusedTargetChanged);

    // Another window of the same application is another target: text never goes to its sibling.
    ASSERT_NO_FATAL_FAILURE(activate(second));
    // Both xterms have the same identity, so a comparison by program would let this through. The
    // window id is what refuses it.
    auto sibling = verify_locked_focused_target(*lease.target, focus_->frontmost_focused_target());
    ASSERT_FALSE(sibling);
    EXPECT_EQ(sibling.error().message(), kFocusedTargetChanged);
    EXPECT_EQ(lease.target->window_id, std::optional<std::uint64_t>(first));
    // Going back to the first window makes the same lease pass again: a refusal leaves no mark on
    // it.
    ASSERT_NO_FATAL_FAILURE(activate(first));
    EXPECT_TRUE(verify_locked_focused_target(*lease.target, focus_->frontmost_focused_target()));
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing and failing the test.
    std::filesystem::remove_all(dir, ignored);
}

TEST_F(DeliveryOnX11, AFailedDeliveryLeavesTheTextOnTheClipboard) {
    surface_.show(3);
    voice_process_.set_active(8);
    // The 8 and the 3 repeat what the voice process and surface were given just above. The lease
    // itself may be empty, because this test never checks a target.
    auto gate = state_->hand_target_lease_to_voice_surface(ActiveTargetLease{}, {8, std::nullopt, 3});
    ASSERT_TRUE(gate);
    StagedResult result;
    result.original_text = result.text = "dictated 文字 to keep";
    result.source_window = "floater";
    // With ClipboardCopy::Skip staging leaves the clipboard alone, so the text read at the end can
    // only come from the failed delivery.
    ASSERT_EQ(state_->stage_pending_voice_result(std::move(result), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                                 PendingResultStatus::AwaitingConfirmation, *gate),
              StagingOutcome::Staged);
    auto claimed = state_->claim_pending_result_for_confirmation(3);
    ASSERT_TRUE(std::holds_alternative<claim::Claimed>(claimed));
    // The failure is reported under the revision of the claimed record, so the claim has to come
    // first.
    ASSERT_TRUE(state_->fail_pending_delivery(std::get<claim::Claimed>(claimed).record.revision,
                                              "No locked focused text input", std::nullopt));
    // An X11 selection is served by its owner on request, so the clipboard object must still be
    // alive and answering here. The two non-ASCII characters show that the text survives as UTF-8.
    EXPECT_EQ(run("xclip", {"-o", "-selection", "clipboard"}), "dictated 文字 to keep");
}

}  // namespace
}  // namespace orvane::delivery
