/*
 * Carries out the steps of a delivery that touch the focused application: bringing it or its
 * window to the front, pasting, and pressing the confirmation key. The caller brings the target
 * forward first and then pastes; pasting goes on to the confirmation key when asked. The registry
 * revision is passed by reference through these steps, because releasing the voice-result layer
 * changes it and the check before the key needs the new value. Failures that mean lost ownership
 * are marked as cancelled, the others carry a message.
 */
#include "delivery/target_focused.hpp"

#include "base/logging.hpp"

namespace orvane::delivery {
namespace {

constexpr std::string_view kTargetFocusedLog = "app_lib::shortcut::polish_confirmation::delivery_plan";

std::string or_dash(const std::optional<std::string>& value) { return value ? *value : "-"; }

}  // namespace

void FocusedDeliverySteps::reactivate_focused_delivery_target(const std::optional<ReactivationTarget>& target) {
    if (!target) {
        ORVANE_LOG_DEBUG(kTargetFocusedLog, "[VoiceDelivery] no captured focused app for locked delivery");
        return;
    }
    if (!target->activation) {
        ORVANE_LOG_WARN(kTargetFocusedLog,
                        "[VoiceDelivery] cannot reactivate focused delivery target identity={} executable={}",
                        or_dash(target->platform_identity), or_dash(target->executable_path));
        return;
    }
    // The activation talks to the window system and launchers; whatever it throws ends only this
    // step, as a failed job would, and the paste goes on.
    Result<std::string> activated = fail("not activated");
    try {
        activated = activate_(*target->activation);
    } catch (const std::exception& e) {
        ORVANE_LOG_WARN(kTargetFocusedLog, "[VoiceDelivery] focused delivery target activation task failed: {}",
                        e.what());
        return;
    } catch (...) {
        ORVANE_LOG_WARN(kTargetFocusedLog,
                        "[VoiceDelivery] focused delivery target activation task failed: unknown exception");
        return;
    }
    if (!activated) {
        ORVANE_LOG_WARN(kTargetFocusedLog, "[VoiceDelivery] focused delivery target activation failed: {}",
                        activated.error().message());
        return;
    }
    ORVANE_LOG_INFO(kTargetFocusedLog, "[VoiceDelivery] activated focused delivery target identity={}", *activated);
    // Gives the activated application time to take the focus before the caller goes on. The early
    // returns skip the wait, as no activation succeeded there.
    clock_.sleep_for(kAfterActivationWait);
}

Result<void> FocusedDeliverySteps::raise_locked_window(std::uint64_t window) {
    const auto& windows = paste_.environment().windows;
    if (!windows) return fail(std::string(kLockedWindowNotRaised) + ": no window system");
    // Usually the window is still in front: the one question then says both that it is there and
    // that nothing needs raising.
    const auto front = windows->front_window(window);
    const bool in_front_now = front && front->id == window;
    // The second lookup is skipped when the first answer already came with the window's facts. A
    // window reported in front without facts still has to be found by describe, or it counts as
    // gone.
    if (!(in_front_now && front->facts) && !windows->describe(window)) {
        ORVANE_LOG_WARN(kTargetFocusedLog, "[VoiceDelivery] locked window is gone window={}", window);
        return fail(std::string(kLockedWindowGone));
    }
    if (in_front_now) return {};
    // A failed query and an answer without an active window both count as not in front, so polling
    // simply goes on.
    auto in_front = [&] {
        auto active = windows->active_window();
        return active && *active && **active == window;
    };
    // Success here only means the request was accepted; the loop below waits until the window
    // system reports the window as active.
    if (auto activated = windows->activate(window); !activated) {
        ORVANE_LOG_WARN(kTargetFocusedLog, "[VoiceDelivery] locked window activation failed window={}: {}", window,
                        activated.error().message());
        return fail(std::string(kLockedWindowNotRaised) + ": " + activated.error().message());
    }
    // Sleeps before each check, so there are 1500 / 30 = 50 checks, the first after 30 ms. Only
    // the sleeps are counted, so slow queries can stretch the real time beyond the bound.
    for (auto waited = std::chrono::milliseconds{0}; waited < kRaiseWindowBound; waited += kRaiseWindowPoll) {
        clock_.sleep_for(kRaiseWindowPoll);
        if (in_front()) {
            ORVANE_LOG_INFO(kTargetFocusedLog, "[VoiceDelivery] locked window raised window={}", window);
            return {};
        }
    }
    ORVANE_LOG_WARN(kTargetFocusedLog, "[VoiceDelivery] locked window did not come to the front window={}", window);
    return fail(std::string(kLockedWindowNotRaised));
}

std::expected<std::optional<std::uint64_t>, FocusedDeliveryFailure> FocusedDeliverySteps::paste_text_into_focused_app(
    const std::string& text, const PasteTarget& target, std::uint64_t& revision, bool press_enter) {
    if (auto pasted = paste_.paste_text_via_clipboard(text, target); !pasted) {
        // No revision is reported, as a failed paste ends before the layer is touched.
        return std::unexpected(FocusedDeliveryFailure{std::nullopt, pasted.error().message(), false});
    }
    if (!press_enter) return std::optional<std::uint64_t>{};
    auto key = send_focused_input_confirmation("enter", revision);
    if (!key) return std::unexpected(std::move(key.error()));
    // This is the revision after a possible layer release, not necessarily the one passed in.
    return std::optional<std::uint64_t>{revision};
}

std::expected<std::uint64_t, FocusedDeliveryFailure> FocusedDeliverySteps::send_focused_input_confirmation(
    std::string_view key_name, std::uint64_t& revision) {
    auto key = parse_focused_delivery_key(key_name);
    if (!key) return std::unexpected(FocusedDeliveryFailure{std::nullopt, key.error().message(), false});
    ORVANE_LOG_INFO(kTargetFocusedLog, "[VoiceDelivery] focused input confirmation requested key={}", *key);
    // Without a layer at this revision there is nothing to release, and both the release and its
    // wait are skipped.
    if (!layer_.absent_at_revision(revision)) {
        ORVANE_LOG_INFO(
            kTargetFocusedLog,
            "[VoiceDelivery] focused input confirmation conditionally releasing voice-result shortcut layer key={}",
            *key);
        const LayerRelease release = layer_.release_voice_result_layer(revision);
        switch (release.kind) {
            // The release moved the registry on; check_before_enter below has to compare with the
            // new revision.
            case LayerRelease::Kind::Released: revision = release.revision; break;
            case LayerRelease::Kind::NotReleased:
                // The layer was not ours to release at this revision, so the delivery ends as
                // cancelled and no key is sent.
                return std::unexpected(FocusedDeliveryFailure{std::nullopt, std::string(kLayerOwnershipChanged), true});
            case LayerRelease::Kind::Failed:
                // The caller's revision is updated on failure too, and the same number goes into
                // the error.
                revision = release.revision;
                return std::unexpected(FocusedDeliveryFailure{release.revision, release.error, false});
        }
        clock_.sleep_for(kAfterLayerReleaseWait);
    }
    // A fixed copy keeps the check, the error and the return value on the same revision.
    const std::uint64_t used = revision;
    auto sent = paste_.confirm_focused_input([this, used] { return layer_.check_before_enter(used); });
    if (!sent) {
        // The message text is the only thing that tells lost ownership from other errors. The
        // registry's wording must keep the phrase "ownership changed", or a cancellation would be
        // reported as a failed step.
        if (sent.error().message().find("ownership changed") != std::string::npos) {
            return std::unexpected(FocusedDeliveryFailure{std::nullopt, std::string(kLayerOwnershipChanged), true});
        }
        return std::unexpected(FocusedDeliveryFailure{used, sent.error().message(), false});
    }
    ORVANE_LOG_INFO(kTargetFocusedLog, "[VoiceDelivery] focused input confirmation sent key={}", *key);
    return used;
}

}  // namespace orvane::delivery
