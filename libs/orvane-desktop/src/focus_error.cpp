#include "orvane_desktop/focus_error.hpp"

namespace orvane::desktop {
namespace {

struct Text {
    std::string operator()(const UnsupportedPlatform& e) const {
        return "Desktop app focus is unsupported on " + e.platform;
    }
    std::string operator()(const UnsupportedTarget& e) const { return "Unsupported desktop app target: " + e.text; }
    std::string operator()(const MissingIdentity& e) const {
        return "Desktop app target " + e.label + " has no " + e.platform + " identity";
    }
    std::string operator()(const NotInstalled& e) const { return e.label + " is not installed (" + e.detail + ")"; }
    std::string operator()(const NotRunning& e) const { return e.label + " is not running (" + e.detail + ")"; }
    std::string operator()(const NoActivatableWindow& e) const { return "No activatable window for " + e.label; }
    std::string operator()(const ActivationFailed& e) const {
        return "Failed to activate " + e.label + ": " + e.reason;
    }
    std::string operator()(const FrontmostMismatch& e) const {
        return "Frontmost app mismatch: expected " + e.expected + ", got " + e.actual;
    }
    std::string operator()(const FrontmostUnavailable&) const { return "Current frontmost app is unavailable"; }
    std::string operator()(const SelectedTextUnavailable& e) const {
        return "Selected text is unavailable: " + e.message;
    }
    std::string operator()(const NoSelectedText&) const { return "No selected text was captured"; }
};

}  // namespace

std::string DesktopAppFocusError::display_text() const { return std::visit(Text{}, value_); }

}  // namespace orvane::desktop
