/*
 * Checks how a speech recording's file is named and which folders it may be written to. The name
 * joins a UTC timestamp with a host part and a session part, both cleaned for use in a path, and
 * the target folder must be the capture root or lie below it.
 */
#include "voice_input/audio_capture.hpp"

#include <gtest/gtest.h>

#include "platform/testing/fakes.hpp"

namespace {
using namespace orvane::voice_input;
namespace fs = std::filesystem;

TEST(TranscriptionCapture, FileNamePartsAreMadeSafe) {
    const struct {
        const char* name;
        std::string text, part;
    } cases[] = {
        {"200 characters keep 96", std::string(200, 'a'), std::string(96, 'a')},
        {"one underscore for each character", "a/b\\c:d é", "a_b_c_d__"},
        {"nothing left", "", "unknown"},
        {"letters, digits and hyphens stay", "Ab-09", "Ab-09"},
    };
    for (const auto& c : cases) EXPECT_EQ(capture_file_name_part(c.text), c.part) << c.name;
    // 96 characters, not bytes.
    std::string mixed(50, 'a');
    for (int i = 0; i < 60; ++i) mixed += "é";
    // 110 characters go in and 96 come out: 50 letters and 46 underscores. A cut at 96 bytes would
    // keep only 23 of the two-byte é and give 73.
    EXPECT_EQ(capture_file_name_part(mixed), std::string(50, 'a') + std::string(46, '_'));
}

TEST(TranscriptionCapture, TheFileIsNamedForItsTimeHostAndSession) {
    using namespace std::chrono;
    const auto at = sys_days{2026y / December / 16} + 11h + 44min + 18s + 123ms;
    EXPECT_EQ(capture_timestamp(at), "20261216T114418123Z");
    orvane::platform::fakes::TempDir dir;
    const fs::path root = dir.path() / std::string(kCaptureFolderName);
    auto path = transcription_capture_path(root / "today", root, "", "s-1", at);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, root / "today" / "20261216T114418123Z_unknown_s-1.wav");
    EXPECT_TRUE(transcription_capture_path(root, root, "system", "s-1", at));
}

// A folder given from outside never decides where recorded speech goes.
TEST(TranscriptionCapture, AFolderOutsideTheCaptureFolderIsRefused) {
    orvane::platform::fakes::TempDir dir;
    const fs::path root = dir.path() / std::string(kCaptureFolderName);
    fs::create_directories(root);
    fs::create_symlink(dir.path(), root / "escape");
    const auto at = std::chrono::system_clock::now();
    // Comparing path text is not enough here: the link resolves to the root's parent, and the
    // sibling's name merely begins with the root's.
    for (const fs::path& outside : {dir.path(), fs::path("/tmp"), root / ".." / "elsewhere", root / "escape",
                                    fs::path(root.string() + "-sibling")}) {
        EXPECT_FALSE(transcription_capture_path(outside, root, "system", "s-1", at)) << outside;
    }
    // Without a root there is nothing to check against, so even the capture folder itself is
    // refused.
    EXPECT_FALSE(transcription_capture_path(root, std::nullopt, "system", "s-1", at));
}

}  // namespace
