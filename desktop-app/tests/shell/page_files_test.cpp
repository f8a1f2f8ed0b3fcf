/*
 * Checks that open_checked_page_file opens a plain file within the size limit and refuses whatever
 * else may lie at the path by then. The refusals share one parameterised test: each row's make
 * function prepares a fresh directory and returns the path to ask for, and the test body then
 * tries to open it.
 */
#include "shell/linux/page_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/fakes.hpp"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

// Reads from the descriptor's current offset until read returns 0 or an error, so a full match
// also shows that the file was handed over positioned at its start.
std::string read_all(int fd) {
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

TEST(PageFiles, ACheckedRegularFileOpensWithItsSize) {
    platform::fakes::TempDir dir;
    // The temporary directory may itself be reached through a link. Since a link on the way is a
    // reason for refusal, the path is resolved first.
    const fs::path file = fs::canonical(dir.path()) / "sheet.png";
    std::ofstream(file, std::ios::binary) << "PNGDATA";
    // The limit equals the file's 7 bytes, so it is inclusive; the row with 1025 bytes against
    // 1024 covers the other side.
    auto opened = open_checked_page_file(file.string(), 7);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->size(), 7u);
    EXPECT_EQ(read_all(opened->fd()), "PNGDATA");
}

// Each row: what lies at the checked path by the time the shell opens it.
struct NotOpened {
    const char* name;
    std::function<fs::path(const fs::path& dir)> make;  // the path the owner checked
};

class PageFileRefused : public ::testing::TestWithParam<NotOpened> {};

TEST_P(PageFileRefused, IsNotOpened) {
    platform::fakes::TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    // Written before make runs, because the first row links to it.
    std::ofstream(base / "secret.txt", std::ios::binary) << "private";
    const fs::path asked = GetParam().make(base);
    auto opened = open_checked_page_file(asked.string(), 1024);
    EXPECT_FALSE(opened) << "opened " << asked;
}

INSTANTIATE_TEST_SUITE_P(Cases, PageFileRefused,
                         ::testing::Values(
                             // The image was replaced by a link after the check.
                             NotOpened{"link_at_the_last_step",
                                       [](const fs::path& d) {
                                           // The target exists, is readable and is far below the
                                           // limit, so only the link itself can cause the refusal.
                                           fs::create_symlink(d / "secret.txt", d / "sheet.png");
                                           return d / "sheet.png";
                                       }},
                             // A folder on the way was replaced by a link to another one holding a file of that name.
                             NotOpened{"link_on_the_way",
                                       [](const fs::path& d) {
                                           fs::create_directories(d / "elsewhere");
                                           std::ofstream(d / "elsewhere" / "sheet.png") << "not the pack's";
                                           // Here the last component is a regular file and only
                                           // the folder before it is a link. Refusing links at the
                                           // final step alone, as O_NOFOLLOW does, would let this
                                           // one through.
                                           fs::create_symlink(d / "elsewhere", d / "pack");
                                           return d / "pack" / "sheet.png";
                                       }},
                             NotOpened{"a_folder",
                                       [](const fs::path& d) {
                                           fs::create_directories(d / "sheet.png");
                                           return d / "sheet.png";
                                       }},
                             NotOpened{"a_fifo",
                                       [](const fs::path& d) {
                                           ::mkfifo((d / "sheet.png").c_str(), 0600);
                                           // Nothing ever opens the other end, so a plain blocking
                                           // open for reading would hang the test here instead of
                                           // failing it.
                                           return d / "sheet.png";
                                       }},
                             NotOpened{"larger_than_the_limit",
                                       [](const fs::path& d) {
                                           std::ofstream(d / "sheet.png") << std::string(1025, 'x');
                                           return d / "sheet.png";
                                       }},
                             NotOpened{"gone", [](const fs::path& d) { return d / "sheet.png"; }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::shell
