#pragma once

// The one error of everything about the voice keyboard's microphone. Besides its diagnostic text a
// failure carries a kind and a recovery action, so that callers decide without reading text whether
// to retry, to prepare the same keyboard again or to give the subscription up; the user sees only
// the fixed sentence of its kind.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvane::keyboard {

enum class Rx83154FailureKind : std::uint8_t {
    InvalidConfiguration,
    DeviceUnavailable,
    MicrophoneBusy,
    Busy,
    MediaUnavailable,
    IncompatibleMedia,
    StreamInterrupted,
    Internal,
};

enum class Rx83154RecoveryAction : std::uint8_t {
    None,
    ReprepareSameDevice,
    ReleaseSubscription,
};

// "invalid_configuration", ... and "none", ...: the names the logs and other parts use.
std::string_view failure_kind_name(Rx83154FailureKind kind) noexcept;
std::string_view recovery_action_name(Rx83154RecoveryAction action) noexcept;
// "InvalidConfiguration", ... and "None", ...: the diagnostic form.
std::string_view failure_kind_debug_name(Rx83154FailureKind kind) noexcept;
std::string_view recovery_action_debug_name(Rx83154RecoveryAction action) noexcept;

// Whether an error text says the device or its link went away: a stale subscription to prepare
// again rather than a fault of the request.
bool is_disconnect_error(std::string_view text);
// The same rule under the name the host-control side uses: one phrase list for both.
inline bool is_disconnected_error_text(std::string_view text) { return is_disconnect_error(text); }

class Rx83154AudioError {
public:
    struct NotReady {};
    struct ActivationCancelled {};
    struct ActivationFailed {};
    struct Failure {
        std::string message;
        bool retryable = false;
        Rx83154RecoveryAction recovery = Rx83154RecoveryAction::None;
        Rx83154FailureKind kind = Rx83154FailureKind::Internal;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    using Form = std::variant<NotReady, ActivationCancelled, ActivationFailed, Failure>;

    static Rx83154AudioError not_ready() { return Rx83154AudioError(NotReady{}); }
    static Rx83154AudioError activation_cancelled() { return Rx83154AudioError(ActivationCancelled{}); }
    static Rx83154AudioError activation_failed() { return Rx83154AudioError(ActivationFailed{}); }

    // A failure with the message taken over unchanged. Logged at debug level when built.
    static Rx83154AudioError with_text(Rx83154FailureKind kind, Rx83154RecoveryAction recovery, bool retryable,
                                       std::string message);
    // Not retryable; the recovery becomes ReprepareSameDevice when the message reads as a
    // disconnect, else it is the given one.
    static Rx83154AudioError device_unavailable(std::string message, Rx83154RecoveryAction recovery);
    // The same rule for a failure of the keyboard's host control.
    static Rx83154AudioError host_control_failure(std::string message, Rx83154RecoveryAction recovery);
    // Not retryable; ReprepareSameDevice for a disconnect, else ReleaseSubscription.
    static Rx83154AudioError stream_interrupted(std::string message);

    const Form& form() const noexcept { return form_; }
    // The failure form's fields; null for the three activation forms.
    const Failure* failure() const noexcept { return std::get_if<Failure>(&form_); }

    // The sentence shown to the user: never the diagnostic message.
    std::string_view user_message() const noexcept;
    static std::string_view kind_message(Rx83154FailureKind kind) noexcept;
    // The diagnostic text: a failure's message, else the user sentence.
    std::string_view diagnostic() const noexcept;

    friend bool operator==(const Rx83154AudioError& a, const Rx83154AudioError& b) {
        if (a.form_.index() != b.form_.index()) return false;
        const auto* fa = a.failure();
        return !fa || *fa == *b.failure();
    }

private:
    explicit Rx83154AudioError(Form form) : form_(std::move(form)) {}
    Form form_;
};

}  // namespace orvane::keyboard
