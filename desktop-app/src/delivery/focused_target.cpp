/*
 * Finds the application that has the focus, checks it against the one locked earlier, and turns a
 * delivery profile into a plan of steps. `FocusProbe` asks its frontmost source and wraps the
 * answer as a `FocusedTarget`, which `verify_locked_focused_target` compares with the locked
 * identity and `select_delivery_plan` uses when no identity was locked. Lookup failures become
 * absent targets with the reason kept in the debug log, while a failed verification returns an
 * error text.
 */
#include "delivery/focused_target.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "delivery/text.hpp"
#include "orvane_desktop/desktop_primitives.hpp"

namespace orvane::delivery {

namespace {

constexpr std::string_view kFocusedTargetLog = "app_lib::shortcut::polish_confirmation::focused_target";

// An absent or blank field is no evidence, so two applications that both lack it do not count as
// the same. The comparison respects letter case.
bool same_trimmed(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return false;
    const auto ta = utf8::trim_white_space(*a);
    return !ta.empty() && ta == utf8::trim_white_space(*b);
}

// Goes from the strongest evidence to the weakest. Window ids 5 and 7 give false at once, even
// under one process id. With a window id missing on either side, process ids 10 and 12 do not
// settle it, and an equal platform identity or executable path still makes a match.
bool same_target(const FocusedAppIdentity& locked, const FocusedAppIdentity& current) {
    // Windows decide when both are known: another window of the same program is another target.
    if (locked.window_id && current.window_id) return *locked.window_id == *current.window_id;
    if (locked.process_id && current.process_id) {
        // Equal ids decide; unequal ones still leave the identities and paths to compare.
        if (*locked.process_id == *current.process_id) return true;
    }
    return same_trimmed(locked.platform_identity, current.platform_identity) ||
           same_trimmed(locked.executable_path, current.executable_path);
}

}  // namespace

std::expected<FocusedAppIdentity, std::string> DesktopFrontmostAppSource::frontmost_app_excluding_self() {
    auto app = primitives_.frontmost_app_excluding_self();
    if (!app) return std::unexpected(app.error().display_text());
    // The fields are filled by position, so their order here must follow that of
    // `FocusedAppIdentity`.
    return FocusedAppIdentity{app->platform_identity, app->display_name, app->executable_path, app->process_id,
                              app->window_id};
}

std::string_view DesktopFrontmostAppSource::platform_name() const { return primitives_.windows().platform_name(); }

void FocusProbe::log_text_input_probe_unavailable() const {
    // The level is tested first so that the error text is built only when it will be written.
    if (!log::enabled(log::Level::debug)) return;
    // The desktop layer's unsupported-platform text, with the probe as the operation.
    const std::string error =
        desktop::DesktopAppFocusError(
            desktop::UnsupportedPlatform{std::string(frontmost_.platform_name()) + " text input focus probe"})
            .display_text();
    log::write(log::Level::debug, kFocusedTargetLog, "[VoiceDelivery] Text input focus probe unavailable: " + error);
}

// Gives nothing whatever has the focus; the call's only effect is the debug line.
std::optional<FocusedTarget> FocusProbe::probe_focused_text_input() {
    log_text_input_probe_unavailable();
    return std::nullopt;
}

// Falls back to the frontmost application, so a result here names an application and does not
// prove that a text input has the focus.
std::optional<FocusedTarget> FocusProbe::probe_text_input_focus() {
    log_text_input_probe_unavailable();
    return frontmost_focused_target();
}

std::optional<FocusedTarget> FocusProbe::frontmost_focused_target() {
    auto app = frontmost_.frontmost_app_excluding_self();
    if (!app) {
        if (log::enabled(log::Level::debug))
            log::write(log::Level::debug, kFocusedTargetLog,
                       "[VoiceDelivery] External focused app unavailable: " + app.error());
        return std::nullopt;
    }
    // The mode records that this target came from the frontmost lookup; verification later prints
    // it as the source.
    return FocusedTarget{std::move(*app), std::nullopt, std::nullopt, TargetLeaseMode::FrontmostExcludingOrvane};
}

// Absence is handled before comparison, so the two failures stay distinct: no current target gives
// `kNoFocusedTextInput`, a different one gives `kFocusedTargetChanged`. Each outcome is logged,
// success at info and both failures at warn.
Result<void> verify_locked_focused_target(const FocusedAppIdentity& locked,
                                          const std::optional<FocusedTarget>& current) {
    if (!current) {
        if (log::enabled(log::Level::warn))
            log::write(log::Level::warn, kFocusedTargetLog,
                       "[VoiceDelivery] delivery blocked: locked focused target unavailable locked_app=" +
                           describe_focused_target(locked));
        return fail(std::string(kNoFocusedTextInput));
    }
    // Dereferences `current`, so it must stay below the check for absence. As a lambda it builds
    // the text only inside the level checks that call it.
    const auto describe_pair = [&] {
        return describe_focused_target(locked) + " current_app=" + describe_focused_target(current->app) +
               " source=" + std::string(target_lease_mode_name(current->source));
    };
    if (same_target(locked, current->app)) {
        if (log::enabled(log::Level::info))
            log::write(log::Level::info, kFocusedTargetLog,
                       "[VoiceDelivery] locked focused target verified locked_app=" + describe_pair());
        return {};
    }
    if (log::enabled(log::Level::warn))
        log::write(log::Level::warn, kFocusedTargetLog,
                   "[VoiceDelivery] delivery blocked: focused target changed locked_app=" + describe_pair());
    return fail(std::string(kFocusedTargetChanged));
}

// The visitor has one overload for each kind of step; a new alternative in `DeliveryPlanStep`
// needs its own overload here or `std::visit` will not compile. For the text "Hi" with the preview
// hidden, the label is "InsertText(chars=2)".
std::string delivery_plan_step_label(const DeliveryPlanStep& step, StepPreview preview) {
    struct Label {
        StepPreview preview;
        std::string text_label(std::string_view name, const std::string& text) const {
            std::string out = std::string(name) + "(chars=" + std::to_string(char_count(text));
            if (preview == StepPreview::Shown) out += ", preview=" + delivery_text_preview(text);
            return out + ")";
        }
        std::string operator()(const InsertTextStep& s) const { return text_label("InsertText", s.text); }
        std::string operator()(const InsertTextAndEnterStep& s) const {
            return text_label("InsertTextAndEnter", s.text);
        }
        std::string operator()(const PressEnterStep&) const { return "PressEnter"; }
        std::string operator()(const ApplyAppleNotesParagraphFormatStep& s) const {
            return "ApplyAppleNotesParagraphFormat(" + std::string(paragraph_format_name(s.format)) + ")";
        }
        std::string operator()(const MarkAppleNotesChecklistItemStep&) const { return "MarkAppleNotesChecklistItem"; }
    };
    return std::visit(Label{preview}, step);
}

// Settles the target first, then the profile, then the plan, because each may depend on the one
// before. A result is returned only when the profile's kind calls for more than plain delivery.
std::optional<DeliveryPlanSelection> select_delivery_plan(FocusProbe& probe, UserDeliveryProfiles* user_profiles,
                                                          const std::optional<ResolvedDeliveryProfile>& profile,
                                                          const std::optional<FocusedAppIdentity>& locked,
                                                          std::string_view text) {
    // A locked identity wins and skips the probe, so a change of focus since then does not alter
    // the choice. The target may still be absent after the probe, and profile resolution is then
    // given none.
    std::optional<FocusedAppIdentity> target = locked;
    if (!target) {
        if (auto found = probe.probe_text_input_focus()) target = std::move(found->app);
    }
    // A profile passed in is used as it is; the target then has no part in the choice and is only
    // carried into the result.
    std::optional<ResolvedDeliveryProfile> chosen = profile;
    if (!chosen) chosen = resolve_voice_delivery_profile(user_profiles, target);
    if (!chosen) return std::nullopt;

    DeliveryPlan plan = plain_delivery_plan(text);
    plan.profile_id = chosen->id;
    switch (chosen->plan_kind) {
        case DeliveryProfilePlanKind::Plain: return std::nullopt;
        case DeliveryProfilePlanKind::SystemSmartKey: break;
        // One Apple Notes step anywhere in the plan is enough to keep it; a plan without any is
        // dropped.
        case DeliveryProfilePlanKind::AppleNotesNative: {
            bool native = false;
            for (const auto& step : plan.steps)
                native = native || std::holds_alternative<ApplyAppleNotesParagraphFormatStep>(step) ||
                         std::holds_alternative<MarkAppleNotesChecklistItemStep>(step);
            if (!native) return std::nullopt;
            break;
        }
    }
    if (log::enabled(log::Level::info)) {
        // Text previews are dictated text: shown only when Debug lines are written too.
        const StepPreview preview = log::enabled(log::Level::debug) ? StepPreview::Shown : StepPreview::Hidden;
        std::string steps;
        for (const auto& step : plan.steps) {
            if (!steps.empty()) steps += ", ";
            steps += delivery_plan_step_label(step, preview);
        }
        log::write(log::Level::info, kFocusedTargetLog,
                   "[VoiceDelivery] plan selected profile=" + chosen->id +
                       " kind=" + std::string(plan_kind_display_name(chosen->plan_kind)) +
                       " smart_key=" + chosen->system_smart_key_id.value_or("-") + " steps=[" + steps + "]");
    }
    // The moves come last because the log above still reads the plan and the profile. The plan
    // already holds its own copy of the profile id.
    return DeliveryPlanSelection{std::move(plan), std::move(*chosen), std::move(target)};
}

}  // namespace orvane::delivery
