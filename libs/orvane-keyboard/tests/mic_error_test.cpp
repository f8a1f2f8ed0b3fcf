// The keyboard microphone's error: kinds, recoveries, user texts and the disconnect rule.
#include "orvane_keyboard/mic_error.hpp"

#include <gtest/gtest.h>

#include "platform/testing/log_capture.hpp"

namespace orvane::keyboard {
namespace {

using MicKind = Rx83154FailureKind;
using MicRecovery = Rx83154RecoveryAction;

// Pins three texts for each kind: the snake-case name, the debug name and the sentence shown to
// the user. The user's sentence depends on the kind alone, while the text given at construction
// comes back only through diagnostic().
TEST(MicError, EachKindHasItsNamesAndUserText) {
    struct Row {
        MicKind kind;
        std::string_view name, debug_name, user_text;
    };
    // Busy and MicrophoneBusy are separate kinds with different sentences: the second one says
    // that the previous recording still holds the microphone.
    const Row rows[] = {
        {MicKind::InvalidConfiguration, "invalid_configuration", "InvalidConfiguration",
         "keyboard microphone configuration is invalid"},
        {MicKind::DeviceUnavailable, "device_unavailable", "DeviceUnavailable", "keyboard microphone is unavailable"},
        {MicKind::MicrophoneBusy, "microphone_busy", "MicrophoneBusy",
         "keyboard microphone is still held by the previous recording"},
        {MicKind::Busy, "busy", "Busy", "keyboard microphone is already in use"},
        {MicKind::MediaUnavailable, "media_unavailable", "MediaUnavailable",
         "keyboard microphone produced no usable audio"},
        {MicKind::IncompatibleMedia, "incompatible_media", "IncompatibleMedia",
         "keyboard microphone audio is incompatible"},
        {MicKind::StreamInterrupted, "stream_interrupted", "StreamInterrupted",
         "keyboard microphone input was interrupted"},
        {MicKind::Internal, "internal", "Internal", "keyboard microphone failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failure_kind_name(row.kind), row.name);
        EXPECT_EQ(failure_kind_debug_name(row.kind), row.debug_name);
        // The number 42 is a marker that occurs in none of the user texts, so finding it in
        // user_message() would mean that the diagnostic had leaked into it.
        const auto error = Rx83154AudioError::with_text(row.kind, MicRecovery::None, false, "secret diagnostic 42");
        EXPECT_EQ(error.user_message(), row.user_text);
        EXPECT_EQ(error.user_message().find("42"), std::string_view::npos);
        EXPECT_EQ(error.diagnostic(), "secret diagnostic 42");
    }
    EXPECT_EQ(recovery_action_name(MicRecovery::None), "none");
    EXPECT_EQ(recovery_action_name(MicRecovery::ReprepareSameDevice), "reprepare_same_device");
    EXPECT_EQ(recovery_action_name(MicRecovery::ReleaseSubscription), "release_subscription");
    EXPECT_EQ(recovery_action_debug_name(MicRecovery::ReprepareSameDevice), "ReprepareSameDevice");
}

// These three errors are made without a kind or a diagnostic, and each has a sentence of its own.
TEST(MicError, ActivationFormsHaveTheirOwnTexts) {
    EXPECT_EQ(Rx83154AudioError::not_ready().user_message(), "keyboard microphone is not ready");
    EXPECT_EQ(Rx83154AudioError::activation_cancelled().user_message(), "keyboard microphone activation cancelled");
    EXPECT_EQ(Rx83154AudioError::activation_failed().user_message(), "keyboard microphone activation failed");
    // An error of this form has no failure record, so code that reads kind or recovery must first
    // check the pointer for null.
    EXPECT_EQ(Rx83154AudioError::not_ready().failure(), nullptr);
    EXPECT_NE(Rx83154AudioError::not_ready(), Rx83154AudioError::activation_failed());
}

// The rule looks for known phrases anywhere in the text and ignores case: "write failed: Device
// Disconnected" matches despite its prefix and its capitals. Errors are passed on as text, so a
// reworded message can change the outcome.
TEST(MicError, DisconnectRuleCoversBothPhraseLists) {
    struct Row {
        std::string_view text;
        bool disconnect;
    };
    // The last five rows mark the limits of the rule. "GATT connection lost" matches but "the
    // connection was lost" does not, because the words must stand together; a bare "hid_open_path
    // failed" is not enough, and an empty text is no disconnect.
    const Row rows[] = {
        // The HID and host-control side's phrases.
        {"write failed: Device Disconnected", true},
        {"Bluetooth peripheral disconnected", true},
        {"DEVICE NOT FOUND", true},
        {"ioctl: No such device", true},
        {"keyboard is not connected", true},
        {"not connected to the RX83154", true},
        {"hid_open_path: device path not found", true},
        // The Bluetooth stream's and the report calls' phrases.
        {"GATT connection lost", true},
        {"IOHIDDeviceSetReport failed: 0xe00002c0", true},
        {"IOHIDDeviceGetReport failed", true},
        // Near misses.
        {"hid_open_path failed", false},
        {"the connection was lost", false},
        {"RX83154 PCM subscription ended unexpectedly", false},
        {"RX83154 BlueZ Bluetooth connection was lost while subscribed", false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_disconnect_error(row.text), row.disconnect) << row.text;
}

// A disconnect phrase in the message overrides the recovery that the caller asked for. "open:
// DeViCe DiScOnNeCtEd" passed with None gives ReprepareSameDevice, while "open: busy" keeps None.
TEST(MicError, ConstructorsChooseRecoveryByTheDisconnectRule) {
    struct Row {
        Rx83154AudioError error;
        MicKind kind;
        MicRecovery recovery;
    };
    // host_control_failure gives the kind DeviceUnavailable whether or not the text names a
    // disconnect; only the recovery differs. stream_interrupted takes no recovery from the caller
    // and falls back to ReleaseSubscription.
    const Row rows[] = {
        {Rx83154AudioError::device_unavailable("open: DeViCe DiScOnNeCtEd", MicRecovery::None),
         MicKind::DeviceUnavailable, MicRecovery::ReprepareSameDevice},
        {Rx83154AudioError::device_unavailable("open: busy", MicRecovery::None), MicKind::DeviceUnavailable,
         MicRecovery::None},
        {Rx83154AudioError::host_control_failure("send 0x45: no such device", MicRecovery::ReleaseSubscription),
         MicKind::DeviceUnavailable, MicRecovery::ReprepareSameDevice},
        {Rx83154AudioError::host_control_failure("send 0x45: timeout", MicRecovery::ReleaseSubscription),
         MicKind::DeviceUnavailable, MicRecovery::ReleaseSubscription},
        {Rx83154AudioError::stream_interrupted("RX83154 PCM subscription ended unexpectedly"),
         MicKind::StreamInterrupted, MicRecovery::ReleaseSubscription},
        {Rx83154AudioError::stream_interrupted("GATT connection lost"), MicKind::StreamInterrupted,
         MicRecovery::ReprepareSameDevice},
    };
    for (const auto& row : rows) {
        const auto* failure = row.error.failure();
        // Has to stop the test here, since the lines below read through the pointer.
        ASSERT_NE(failure, nullptr);
        SCOPED_TRACE(failure->message);
        EXPECT_EQ(failure->kind, row.kind);
        EXPECT_EQ(failure->recovery, row.recovery);
        // None of these constructors marks its error as retryable, not even when the recovery is
        // to prepare the same device again.
        EXPECT_FALSE(failure->retryable);
    }
}

// The error is built and thrown away at once, so the record can only come from the construction
// itself. Code that builds an error just to compare it will therefore log as well.
TEST(MicError, ConstructionIsLoggedAtDebugLevel) {
    testing_support::LogCapture capture(log::Level::debug);
    (void)Rx83154AudioError::with_text(MicKind::MediaUnavailable, MicRecovery::ReprepareSameDevice, true, "no packet");
    const auto records = testing_support::LogCapture::all();
    // Exactly one record for one error; the assertion also guards the indexing below.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "orvane_keyboard::rx83154::audio::error");
    // The log line uses the snake-case names and the full diagnostic, not the user's sentence. The
    // retryable flag was true here and does not appear in it.
    EXPECT_EQ(records[0].message,
              "RX83154 failure kind=media_unavailable recovery=reprepare_same_device diagnostic=no packet");
}

}  // namespace
}  // namespace orvane::keyboard
