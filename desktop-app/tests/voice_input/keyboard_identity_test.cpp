/*
 * Checks that two keyboard microphone identities match when their UUIDs are equal apart from ASCII
 * case, whatever the device id; a trailing space, a different digit or the case of a non-ASCII
 * letter still tells them apart.
 */
#include <gtest/gtest.h>

#include "voice_input/seams.hpp"

namespace orvane::voice_input {
namespace {

TEST(KeyboardMicrophoneIdentity, SameMicrophoneByItsUuidsIgnoringAsciiCase) {
    struct Row {
        KeyboardMicrophoneIdentity a, b;
        bool same;
    };
    const Row rows[] = {
        {{"dev-1", "ab-cd", "FE01"}, {"dev-2", "AB-CD", "fe01"}, true},  // another device id after a reconnect
        {{"dev-1", "ab-cd", "fe01"}, {"dev-1", "ab-cd ", "fe01"}, false},
        {{"dev-1", "ab-cd", "fe01"}, {"dev-1", "ab-cd", "fe02"}, false},
        {{"d", "\xc3\x89", "s"}, {"d", "\xc3\xa9", "s"}, false},  // only ASCII letters fold
    };
    for (const auto& row : rows) {
        EXPECT_EQ(keyboard_microphone_identity_eq(row.a, row.b), row.same)
            << row.a.peripheral_uuid << " / " << row.b.peripheral_uuid;
    }
}

}  // namespace
}  // namespace orvane::voice_input
