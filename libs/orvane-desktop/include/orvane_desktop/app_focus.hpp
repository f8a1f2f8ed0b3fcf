#pragma once

// Bringing a named application to the front and confirming it, with failures as plain texts and
// bounded retries of the confirmation. Blocking: waits sleep on the injected clock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orvane_desktop/desktop_primitives.hpp"

namespace orvane::desktop {

// An identity from the five optional texts of a stored application target (the keyflow and key
// records' `ShortcutAppTarget`): each text trimmed into a one-element list, blank ones left out;
// the display name is the first of display name, macOS name, executable and bundle id, else
// "Target app".
DesktopAppIdentity identity_from_target_texts(const std::optional<std::string>& macos_bundle_id,
                                              const std::optional<std::string>& macos_app_name,
                                              const std::optional<std::string>& windows_exe,
                                              const std::optional<std::string>& windows_app_user_model_id,
                                              const std::optional<std::string>& display_name);

template <class Target>
DesktopAppIdentity desktop_app_identity_from_target(const Target& target) {
    return identity_from_target_texts(target.macos_bundle_id, target.macos_app_name, target.windows_exe,
                                      target.windows_app_user_model_id, target.display_name);
}

// An error text that retrying cannot change (not installed, not running, unsupported, no identity).
bool is_final_focus_error(std::string_view text);

// Fixed error texts of session identities of a macOS-only terminal: every valid one ends in the
// "only supported on macOS" text here.
Result<void> parse_iterm2_session_identity(std::string_view identity);

class FocusClock {
public:
    virtual ~FocusClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real monotonic clock.
FocusClock& steady_focus_clock();

class AppFocus {
public:
    AppFocus(DesktopPrimitives& primitives, FocusClock& clock) : primitives_(primitives), clock_(clock) {}

    // Errors are the display texts of DesktopAppFocusError or the fixed texts of this layer.
    Result<void> activate_desktop_app_checked(const DesktopAppIdentity& identity);
    // The application in front is the identity's, and (with keywords) its window title contains one
    // of them, compared in Unicode lower case.
    Result<void> verify_frontmost_app_checked(const DesktopAppIdentity& identity,
                                              const std::vector<std::string>& keywords);
    // Up to 10 verifications, 100 ms apart, stopping at success or a final error.
    Result<void> verify_terminal_window(const DesktopAppIdentity& identity, const std::vector<std::string>& keywords);
    // Verifications until `timeout` has passed, at most 10, at most 100 ms apart.
    Result<void> wait_for_frontmost_app(const DesktopAppIdentity& identity, const std::vector<std::string>& keywords,
                                        std::uint64_t timeout_ms);

private:
    DesktopPrimitives& primitives_;
    FocusClock& clock_;
};

}  // namespace orvane::desktop
