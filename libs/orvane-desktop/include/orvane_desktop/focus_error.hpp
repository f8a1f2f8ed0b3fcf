/*
 * A closed set of small structs, one per way an operation can fail, is held in one variant, so a
 * failure keeps its own details until a caller asks for them. Code returns one of the structs
 * through FocusResult, and the caller either tests the kind with is or takes the whole text from
 * display_text.
 */
#pragma once

// The error of the desktop layer's window, focus, clipboard and selected-text operations.

#include <expected>
#include <string>
#include <variant>

namespace orvane::desktop {

struct UnsupportedPlatform {
    std::string platform;
};
struct UnsupportedTarget {
    std::string text;
};
struct MissingIdentity {
    std::string platform;
    std::string label;
};
struct NotInstalled {
    std::string label;
    std::string detail;
};
struct NotRunning {
    std::string label;
    std::string detail;
};
struct NoActivatableWindow {
    std::string label;
};
struct ActivationFailed {
    std::string label;
    std::string reason;
};
struct FrontmostMismatch {
    std::string expected;
    std::string actual;
};
struct FrontmostUnavailable {};
struct SelectedTextUnavailable {
    std::string message;
};
struct NoSelectedText {};

class DesktopAppFocusError {
public:
    using Value = std::variant<UnsupportedPlatform, UnsupportedTarget, MissingIdentity, NotInstalled, NotRunning,
                               NoActivatableWindow, ActivationFailed, FrontmostMismatch, FrontmostUnavailable,
                               SelectedTextUnavailable, NoSelectedText>;

    // Implicit on purpose: a function can return any one of the structs as its error without
    // naming this class. A type outside Value does not compile.
    template <class T>
    DesktopAppFocusError(T value) : value_(std::move(value)) {}  // NOLINT: each variant converts

    const Value& value() const { return value_; }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }
    // The text shown and logged.
    std::string display_text() const;

private:
    Value value_;
};

template <class T>
using FocusResult = std::expected<T, DesktopAppFocusError>;

}  // namespace orvane::desktop
