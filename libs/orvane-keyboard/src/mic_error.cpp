#include "orvane_keyboard/mic_error.hpp"

#include <array>

#include "mic_log.hpp"

namespace orvane::keyboard {

namespace {

constexpr std::string_view kMicErrorLog = "orvane_keyboard::rx83154::audio::error";

struct MicKindRow {
    std::string_view name, debug_name, user_text;
};
constexpr std::array<MicKindRow, 8> kMicKindRows = {{
    {"invalid_configuration", "InvalidConfiguration", "keyboard microphone configuration is invalid"},
    {"device_unavailable", "DeviceUnavailable", "keyboard microphone is unavailable"},
    {"microphone_busy", "MicrophoneBusy", "keyboard microphone is still held by the previous recording"},
    {"busy", "Busy", "keyboard microphone is already in use"},
    {"media_unavailable", "MediaUnavailable", "keyboard microphone produced no usable audio"},
    {"incompatible_media", "IncompatibleMedia", "keyboard microphone audio is incompatible"},
    {"stream_interrupted", "StreamInterrupted", "keyboard microphone input was interrupted"},
    {"internal", "Internal", "keyboard microphone failed"},
}};

constexpr std::array<std::string_view, 3> kMicRecoveryNames = {"none", "reprepare_same_device", "release_subscription"};
constexpr std::array<std::string_view, 3> kMicRecoveryDebugNames = {"None", "ReprepareSameDevice",
                                                                    "ReleaseSubscription"};

// Both lists of disconnect phrases the system uses: the HID and host-control side's and the
// Bluetooth stream's ("connection lost", the macOS report calls).
constexpr std::array<std::string_view, 9> kMicDisconnectPhrases = {
    "device disconnected",
    "bluetooth peripheral disconnected",
    "device not found",
    "no such device",
    "is not connected",
    "not connected to the rx83154",
    "connection lost",
    "iohiddevicesetreport failed",
    "iohiddevicegetreport failed",
};

}  // namespace

std::string_view failure_kind_name(Rx83154FailureKind kind) noexcept {
    return kMicKindRows[static_cast<std::size_t>(kind)].name;
}
std::string_view failure_kind_debug_name(Rx83154FailureKind kind) noexcept {
    return kMicKindRows[static_cast<std::size_t>(kind)].debug_name;
}
std::string_view recovery_action_name(Rx83154RecoveryAction action) noexcept {
    return kMicRecoveryNames[static_cast<std::size_t>(action)];
}
std::string_view recovery_action_debug_name(Rx83154RecoveryAction action) noexcept {
    return kMicRecoveryDebugNames[static_cast<std::size_t>(action)];
}

bool is_disconnect_error(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("hid_open_path") != std::string::npos && lower.find("not found") != std::string::npos) return true;
    for (auto phrase : kMicDisconnectPhrases)
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

Rx83154AudioError Rx83154AudioError::with_text(Rx83154FailureKind kind, Rx83154RecoveryAction recovery, bool retryable,
                                               std::string message) {
    mic_log(log::Level::debug, kMicErrorLog, "RX83154 failure kind={} recovery={} diagnostic={}",
            failure_kind_name(kind), recovery_action_name(recovery), message);
    return Rx83154AudioError(Failure{std::move(message), retryable, recovery, kind});
}

Rx83154AudioError Rx83154AudioError::device_unavailable(std::string message, Rx83154RecoveryAction recovery) {
    if (is_disconnect_error(message)) recovery = Rx83154RecoveryAction::ReprepareSameDevice;
    return with_text(Rx83154FailureKind::DeviceUnavailable, recovery, false, std::move(message));
}

Rx83154AudioError Rx83154AudioError::host_control_failure(std::string message, Rx83154RecoveryAction recovery) {
    return device_unavailable(std::move(message), recovery);
}

Rx83154AudioError Rx83154AudioError::stream_interrupted(std::string message) {
    const auto recovery = is_disconnect_error(message) ? Rx83154RecoveryAction::ReprepareSameDevice
                                                       : Rx83154RecoveryAction::ReleaseSubscription;
    return with_text(Rx83154FailureKind::StreamInterrupted, recovery, false, std::move(message));
}

std::string_view Rx83154AudioError::kind_message(Rx83154FailureKind kind) noexcept {
    return kMicKindRows[static_cast<std::size_t>(kind)].user_text;
}

std::string_view Rx83154AudioError::user_message() const noexcept {
    switch (form_.index()) {
        case 0: return "keyboard microphone is not ready";
        case 1: return "keyboard microphone activation cancelled";
        case 2: return "keyboard microphone activation failed";
        default: return kind_message(std::get<Failure>(form_).kind);
    }
}

std::string_view Rx83154AudioError::diagnostic() const noexcept {
    if (const auto* f = failure()) return f->message;
    return user_message();
}

}  // namespace orvane::keyboard
