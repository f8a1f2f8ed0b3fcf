#pragma once

// The last stretch of a delivery into the application in front: bring the captured application
// back, paste with proof, and send the confirmation key once the voice-result keyboard layer can
// no longer catch it. Blocking: each call runs inside one delivery job on the blocking pool; the
// keys go out on the main thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "delivery/delivery_state.hpp"
#include "delivery/neighbours.hpp"
#include "delivery/paste_text.hpp"
#include "orvane_desktop/app_focus.hpp"
#include "orvane_desktop/identity.hpp"

namespace orvane::delivery {

inline constexpr std::string_view kLayerOwnershipChanged = "voice-result keyboard fallback ownership changed";
inline constexpr std::chrono::milliseconds kAfterActivationWait{220};
inline constexpr std::chrono::milliseconds kAfterLayerReleaseWait{120};
// How long a raised window has to come to the front, and how often that is checked.
inline constexpr std::chrono::milliseconds kRaiseWindowBound{1500};
inline constexpr std::chrono::milliseconds kRaiseWindowPoll{30};

struct FocusedDeliveryFailure {
    std::optional<std::uint64_t> revision;
    std::string message;
    bool cancelled = false;
    bool operator==(const FocusedDeliveryFailure&) const = default;
};

// The voice-result keyboard layer of the shortcut registry, as a delivery sees it.
class VoiceResultLayerGuard {
public:
    virtual ~VoiceResultLayerGuard() = default;
    // The registry is still at `revision` and holds no voice-result layer.
    virtual bool absent_at_revision(std::uint64_t revision) = 0;
    virtual LayerRelease release_voice_result_layer(std::uint64_t expected_revision) = 0;
    // Runs on the main thread just before Return: the registry is still at `revision` without the
    // layer and no fallback key is still registered; errors are the registry's texts.
    virtual Result<void> check_before_enter(std::uint64_t revision) = 0;
};

// The captured application to bring back, as the delivery state describes it.
struct ReactivationTarget {
    std::optional<std::string> platform_identity;
    std::optional<std::string> executable_path;
    // What the desktop layer can activate; absent when the target has nothing usable.
    std::optional<desktop::DesktopAppIdentity> activation;
};

// Brings an application to the front; answers the identity text that matched.
using ActivateApp = std::function<Result<std::string>(const desktop::DesktopAppIdentity&)>;

class FocusedDeliverySteps {
public:
    FocusedDeliverySteps(FocusedPaste& paste, VoiceResultLayerGuard& layer, ActivateApp activate,
                         desktop::FocusClock& clock)
        : paste_(paste), layer_(layer), activate_(std::move(activate)), clock_(clock) {}

    // Never fails outward; waits 220 ms only after a successful activation.
    void reactivate_focused_delivery_target(const std::optional<ReactivationTarget>& target);

    // Brings the window the turn began in back to the front by its id and waits until the window
    // system says it is in front. Fails, with nothing sent, when the window is gone or does not
    // come to the front.
    Result<void> raise_locked_window(std::uint64_t window);

    // The optional revision is present only when the confirmation key was sent.
    std::expected<std::optional<std::uint64_t>, FocusedDeliveryFailure> paste_text_into_focused_app(
        const std::string& text, const PasteTarget& target, std::uint64_t& revision, bool press_enter);

    std::expected<std::uint64_t, FocusedDeliveryFailure> send_focused_input_confirmation(std::string_view key,
                                                                                         std::uint64_t& revision);

private:
    FocusedPaste& paste_;
    VoiceResultLayerGuard& layer_;
    ActivateApp activate_;
    desktop::FocusClock& clock_;
};

}  // namespace orvane::delivery
