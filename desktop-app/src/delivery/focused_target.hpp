#pragma once

// Which application has the focus now, whether it is still the one locked when the voice shortcut
// started, and whether the target's delivery profile asks for a delivery plan.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "delivery/profiles.hpp"
#include "delivery/records.hpp"

namespace orvane::desktop {
class DesktopPrimitives;
}

namespace orvane::delivery {

// Where the frontmost application other than this program comes from.
class FrontmostAppSource {
public:
    virtual ~FrontmostAppSource() = default;
    // The identity, or the display text of why there is none.
    virtual std::expected<FocusedAppIdentity, std::string> frontmost_app_excluding_self() = 0;
    // The platform's name in the "unsupported" texts ("Linux").
    virtual std::string_view platform_name() const = 0;
};

// The desktop layer's windows (on Linux the EWMH active window, its _NET_WM_PID and executable).
class DesktopFrontmostAppSource final : public FrontmostAppSource {
public:
    explicit DesktopFrontmostAppSource(desktop::DesktopPrimitives& primitives) : primitives_(primitives) {}
    std::expected<FocusedAppIdentity, std::string> frontmost_app_excluding_self() override;
    std::string_view platform_name() const override;

private:
    desktop::DesktopPrimitives& primitives_;
};

inline constexpr std::string_view kNoFocusedTextInput = "No focused text input";
inline constexpr std::string_view kFocusedTargetChanged = "Focused text input changed since voice shortcut started";
// The window the turn began in cannot take the text; each keeps the text for copy.
inline constexpr std::string_view kLockedWindowGone =
    "Focused text input changed since voice shortcut started: its window is gone";
inline constexpr std::string_view kLockedWindowNotRaised =
    "Focused text input changed since voice shortcut started: its window could not be brought to the front";

class FocusProbe {
public:
    explicit FocusProbe(FrontmostAppSource& frontmost) : frontmost_(frontmost) {}

    // The focused text input only. No platform here has that probe: always nothing.
    std::optional<FocusedTarget> probe_focused_text_input();
    // The focused text input, else the frontmost application other than this program.
    std::optional<FocusedTarget> probe_text_input_focus();
    std::optional<FocusedTarget> frontmost_focused_target();

private:
    void log_text_input_probe_unavailable() const;

    FrontmostAppSource& frontmost_;
};

// The current target is the locked one when their process ids agree, else their trimmed platform
// identities, else their trimmed executable paths (never the display names). Fails with
// "No focused text input" or "Focused text input changed since voice shortcut started".
Result<void> verify_locked_focused_target(const FocusedAppIdentity& locked,
                                          const std::optional<FocusedTarget>& current);

// The plan the target's profile asks for; nothing for a plain profile or none at all.
std::optional<DeliveryPlanSelection> select_delivery_plan(FocusProbe& probe, UserDeliveryProfiles* user_profiles,
                                                          const std::optional<ResolvedDeliveryProfile>& profile,
                                                          const std::optional<FocusedAppIdentity>& locked,
                                                          std::string_view text);

enum class StepPreview : std::uint8_t { Shown, Hidden };
// "InsertText(chars=N, preview=P)", "PressEnter", "ApplyAppleNotesParagraphFormat(Title)", ...;
// with the preview hidden a text step is only "InsertText(chars=N)".
std::string delivery_plan_step_label(const DeliveryPlanStep& step, StepPreview preview = StepPreview::Shown);

}  // namespace orvane::delivery
