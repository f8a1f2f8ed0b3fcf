#include "platform/testing/files.hpp"
#include "shell/deep_link.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

#include "icon_traps.hpp"
#include "platform/files.hpp"
#include "platform/testing/fakes.hpp"

namespace {
using namespace orvane::shell;
namespace fs = std::filesystem;

using orvane::testing_support::read_file_bytes;

TEST(DeepLink, TheEntryHandsTheSchemeToTheExecutableWithItsPathQuoted) {
    EXPECT_EQ(scheme_handler_entry("/opt/Orvane/orvane", "orvane", "Orvane", "com.quor.orvane"),
              "[Desktop Entry]\nType=Application\nName=Orvane\nExec=\"/opt/Orvane/orvane\" %u\n"
              "Icon=com.quor.orvane\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/orvane;\n");
    // Reserved characters of the Exec line cannot end the quoted path or add field codes.
    const std::string entry = scheme_handler_entry("/home/a \"b\"/$x`y`/100%/c\\d", "orvane", "Orvane", "orvane");
    EXPECT_NE(entry.find(R"(Exec="/home/a \\"b\\"/\\$x\\`y\\`/100%%/c\\\\d" %u)"), std::string::npos) << entry;
}

TEST(DeepLink, TheApplicationsDirectoryFollowsXdgDataHome) {
    EXPECT_EQ(*user_applications_dir("/data", "/home/u"), fs::path("/data/applications"));
    EXPECT_EQ(*user_applications_dir("relative", "/home/u"), fs::path("/home/u/.local/share/applications"));
    EXPECT_EQ(*user_applications_dir(std::nullopt, "/home/u"), fs::path("/home/u/.local/share/applications"));
    EXPECT_FALSE(user_applications_dir(std::nullopt, std::nullopt));
    EXPECT_EQ(*user_mimeapps_list("/cfg", "/home/u"), fs::path("/cfg/mimeapps.list"));
    EXPECT_EQ(*user_mimeapps_list("relative", "/home/u"), fs::path("/home/u/.config/mimeapps.list"));
    EXPECT_FALSE(user_mimeapps_list(std::nullopt, std::nullopt));
}

TEST(DeepLink, RegistrationWritesTheEntryOnceAndMakesItTheDefault) {
    orvane::platform::fakes::TempDir temp;
    const fs::path dir = temp.path() / "share/applications";
    const fs::path list = temp.path() / "config/mimeapps.list";
    auto first = register_url_scheme(dir, list, "/usr/bin/orvane", "orvane", "Orvane", "com.quor.orvane");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(*first);
    EXPECT_EQ(read_file_bytes(dir / "orvane-url-handler.desktop"),
              scheme_handler_entry("/usr/bin/orvane", "orvane", "Orvane", "com.quor.orvane"));
    EXPECT_EQ(read_file_bytes(list), "[Default Applications]\nx-scheme-handler/orvane=orvane-url-handler.desktop;\n");

    // Unchanged: nothing is written again.
    const auto written = fs::last_write_time(list);
    EXPECT_FALSE(*register_url_scheme(dir, list, "/usr/bin/orvane", "orvane", "Orvane", "com.quor.orvane"));
    EXPECT_EQ(fs::last_write_time(list), written);

    // The program moved: the entry follows it; a list that cannot be written is reported.
    fs::remove(list);
    fs::create_directories(list);
    auto moved = register_url_scheme(dir, list, "/opt/orvane", "orvane", "Orvane", "com.quor.orvane");
    EXPECT_FALSE(moved);
    EXPECT_NE(read_file_bytes(dir / "orvane-url-handler.desktop").find("Exec=\"/opt/orvane\""), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file is left";
}

// The user's mimeapps.list is theirs: a link stays a link (its target is edited), the mode stays,
// and every other line, comments included, stays as it was.
TEST(DeepLink, TheDefaultIsSetInTheUsersOwnListKeepingLinkModeAndLines) {
    orvane::platform::fakes::TempDir temp;
    const std::string theirs =
        "# my defaults, kept in my dotfiles\n"
        "[Added Associations]\n"
        "text/plain=vim.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "# browsers\n"
        "x-scheme-handler/https=firefox.desktop;\n"
        "x-scheme-handler/orvane=old-handler.desktop;\n"
        "\n"
        "[Removed Associations]\n"
        "image/png=gimp.desktop;\n";
    const std::string expected =
        "# my defaults, kept in my dotfiles\n"
        "[Added Associations]\n"
        "text/plain=vim.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "# browsers\n"
        "x-scheme-handler/https=firefox.desktop;\n"
        "x-scheme-handler/orvane=orvane-url-handler.desktop;\n"
        "\n"
        "[Removed Associations]\n"
        "image/png=gimp.desktop;\n";
    const std::string without_section = "# nothing here yet\n[Added Associations]\ntext/plain=vim.desktop;\n";
    struct Case {
        const char* name;
        std::string content;
        bool linked;
        fs::perms mode;
        std::string after;
    } cases[] = {
        {"plain", theirs, false, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, expected},
        {"linked", theirs, true, fs::perms::owner_read | fs::perms::owner_write, expected},
        {"no section", without_section, true,
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
         without_section + "\n[Default Applications]\nx-scheme-handler/orvane=orvane-url-handler.desktop;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = temp.path() / c.name;
        const fs::path list = home / ".config/mimeapps.list";
        const fs::path file = c.linked ? home / "dotfiles/mimeapps.list" : list;
        fs::create_directories(list.parent_path());
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << c.content;
        fs::permissions(file, c.mode);
        if (c.linked) fs::create_symlink("../dotfiles/mimeapps.list", list);

        auto changed = set_default_scheme_handler(list, "orvane-url-handler.desktop", "orvane");
        ASSERT_TRUE(changed) << changed.error().message();
        EXPECT_TRUE(*changed);
        EXPECT_EQ(fs::is_symlink(list), c.linked);
        EXPECT_EQ(read_file_bytes(list), c.after);
        EXPECT_EQ(fs::status(file).permissions(), c.mode);
        EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
            << "no temporary file is left";
        EXPECT_FALSE(*set_default_scheme_handler(list, "orvane-url-handler.desktop", "orvane"));
    }
}

// The bytes this process has read so far, from every file.
std::uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// The text of a plain file, read without following a link or waiting; a mark when it is none.
std::string plain_file_text(const fs::path& file) {
    return orvane::platform::read_regular_file(file, 1 << 20).value_or("(not a plain file)");
}

// What a registration run in a child process came to.
struct ChildRegistration {
    bool ended = false;            // it returned within the limit
    std::string fate;              // else what became of it
    bool registered = false;       // and succeeded
    std::string error;             // else why not
    std::uint64_t bytes_read = 0;  // what it read, all files together
};

// Runs the registration in a child process with its memory capped, so that one that waits for
// ever is ended after `limit` and one that swells is stopped, instead of holding the test.
ChildRegistration register_in_child(const fs::path& dir, const fs::path& list, std::chrono::seconds limit) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::uint64_t mapped_kb = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmSize:")) mapped_kb = std::stoull(line.substr(7));
        const rlimit cap{mapped_kb * 1024 + (std::uint64_t{512} << 20), mapped_kb * 1024 + (std::uint64_t{512} << 20)};
        ::setrlimit(RLIMIT_AS, &cap);
        // The child never returns into the test program, whatever the registration throws.
        try {
            const std::uint64_t before = bytes_read_so_far();
            auto registered = register_url_scheme(dir, list, "/usr/bin/orvane", "orvane", "Orvane", "com.quor.orvane");
            const std::string out = std::to_string(bytes_read_so_far() - before) + "\n" +
                                    (registered ? std::string("registered") : registered.error().message());
            (void)!::write(report[1], out.data(), out.size());
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    ChildRegistration outcome;
    if (child < 0) {
        ::close(report[0]);
        return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            outcome.fate = "it was still running when its time was up";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    const std::size_t newline = text.find('\n');
    outcome.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0 && newline != std::string::npos;
    if (!outcome.ended) {
        if (outcome.fate.empty()) outcome.fate = "it ended on an exception or a signal (its memory cap, say)";
        return outcome;
    }
    outcome.bytes_read = std::stoull(text.substr(0, newline));
    outcome.error = text.substr(newline + 1);
    outcome.registered = outcome.error == "registered";
    return outcome;
}

// The link handler's files are treated as the icons are. Under the entry's name, its temporary
// name and the user's mimeapps.list stand in turn a FIFO, a link to /dev/zero, a link to a 700 MB
// sparse file and a link to a file of the user's elsewhere: every registration ends at once and
// reads a bounded size, the entry ends up a plain file of its own, and no file behind a link is
// changed, except a linked mimeapps.list of a list's size, which is the user's list and is edited
// where it lies. A mimeapps.list that is no regular file, or larger than a list, is left as it is
// and the registration says why.
TEST(DeepLink, WhatStandsWhereTheHandlersFilesGoIsNeitherWaitedOnNorWrittenThrough) {
    using orvane::testing_shell::IconTrap;
    enum class Place { entry, temporary, list };
    constexpr std::uintmax_t kLargeBytes = std::uintmax_t{700} << 20;
    const std::string wanted = scheme_handler_entry("/usr/bin/orvane", "orvane", "Orvane", "com.quor.orvane");
    const std::string handler_line = "x-scheme-handler/orvane=orvane-url-handler.desktop;\n";
    for (const auto& [place, place_name] :
         {std::pair{Place::entry, "the entry"}, std::pair{Place::temporary, "the entry's temporary name"},
          std::pair{Place::list, "mimeapps.list"}}) {
        for (const IconTrap trap : {IconTrap::fifo, IconTrap::link_to_endless_device, IconTrap::link_to_large_file,
                                    IconTrap::link_to_users_file}) {
            SCOPED_TRACE(std::string(place_name) + " is " + orvane::testing_shell::icon_trap_name(trap));
            orvane::platform::fakes::TempDir temp;
            const fs::path dir = temp.path() / "share/applications";
            const fs::path list = temp.path() / "config/mimeapps.list";
            const fs::path entry = dir / "orvane-url-handler.desktop";
            const fs::path at = place == Place::entry       ? entry
                                : place == Place::temporary ? dir / ".orvane-url-handler.desktop.tmp"
                                                            : list;
            const auto behind =
                orvane::testing_shell::plant_icon_trap(at, trap, temp.path() / "elsewhere", kLargeBytes);
            ASSERT_TRUE(behind);
            const bool behind_is_file = trap == IconTrap::link_to_large_file || trap == IconTrap::link_to_users_file;
            const auto behind_written = behind_is_file ? fs::last_write_time(*behind) : fs::file_time_type();

            const ChildRegistration outcome = register_in_child(dir, list, std::chrono::seconds(10));
            if (!outcome.ended) {
                ADD_FAILURE() << "the registration did not end: " << outcome.fate;
                continue;
            }
            EXPECT_LT(outcome.bytes_read, 2 * kMaxMimeappsListBytes);

            EXPECT_EQ(plain_file_text(entry), wanted);
            if (place != Place::entry) {
                EXPECT_EQ(fs::symlink_status(at).type(),
                          trap == IconTrap::fifo ? fs::file_type::fifo : fs::file_type::symlink)
                    << "what stood there was replaced";
            }
            const bool users_list = place == Place::list && trap == IconTrap::link_to_users_file;
            if (trap == IconTrap::link_to_large_file) {
                EXPECT_EQ(fs::file_size(*behind), kLargeBytes);
            }
            if (behind_is_file && !users_list) {
                EXPECT_EQ(fs::last_write_time(*behind), behind_written) << "the file behind the link was written";
                if (trap == IconTrap::link_to_users_file) {
                    EXPECT_EQ(plain_file_text(*behind), orvane::testing_shell::kUsersFileText);
                }
            }
            if (place == Place::list && !users_list) {
                EXPECT_FALSE(outcome.registered);
                EXPECT_NE(outcome.error.find(" is left as it is: it is "), std::string::npos) << outcome.error;
                EXPECT_NE(
                    outcome.error.find(trap == IconTrap::link_to_large_file ? "larger than" : "not a regular file"),
                    std::string::npos)
                    << outcome.error;
                continue;
            }
            EXPECT_TRUE(outcome.registered) << outcome.error;
            EXPECT_EQ(plain_file_text(users_list ? *behind : list),
                      users_list ? std::string(orvane::testing_shell::kUsersFileText) + handler_line
                                 : "[Default Applications]\n" + handler_line);
            // Nothing of the registration's own is left beside the entry.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
                      place == Place::temporary ? 2 : 1);
        }
    }
}

// A list near its bound: the handler's line goes in only while the list stays within the bound
// this program reads, so the program's own change never makes the list unreadable to its later
// starts; a list the line would take past it is left as it is, and each start says why.
TEST(DeepLink, TheHandlersLineNeverTakesTheListPastWhatIsRead) {
    const std::string handler_line = "x-scheme-handler/orvane=orvane-url-handler.desktop;\n";
    const std::string head = "[Default Applications]\n#";
    struct Row {
        const char* name;
        std::size_t over;  // bytes past the bound were the list written with the line
        bool set;
    };
    const Row rows[] = {
        {"the line fits exactly", 0, true},
        {"one byte too many", 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        orvane::platform::fakes::TempDir temp;
        const fs::path dir = temp.path() / "share/applications";
        const fs::path list = temp.path() / "config/mimeapps.list";
        fs::create_directories(list.parent_path());
        const std::size_t size = kMaxMimeappsListBytes - handler_line.size() + row.over;
        const std::string before = head + std::string(size - head.size() - 1, 'x') + "\n";
        ASSERT_EQ(before.size(), size);
        std::ofstream(list, std::ios::binary) << before;
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start == 0 ? "first start" : "next start");
            auto registered = register_url_scheme(dir, list, "/usr/bin/orvane", "orvane", "Orvane", "com.quor.orvane");
            if (row.set) {
                ASSERT_TRUE(registered) << registered.error().message();
                EXPECT_EQ(read_file_bytes(list), "[Default Applications]\n" + handler_line + before.substr(23));
                EXPECT_EQ(fs::file_size(list), kMaxMimeappsListBytes);
                continue;
            }
            ASSERT_FALSE(registered);
            EXPECT_EQ(registered.error().message(),
                      list.string() + " is left as it is: the handler's line would make it larger than 262144 bytes");
            EXPECT_EQ(read_file_bytes(list), before);
        }
    }
}

TEST(DeepLink, OnlyArgumentsOfTheSchemeAreLinks) {
    EXPECT_EQ(links_in_arguments({"--flag", "orvane://open?x=1", "ORVANE:settings", "orvanex://no",
                                  "https://orvane.app", "orvane", "orvane:"},
                                 "orvane"),
              (std::vector<std::string>{"orvane://open?x=1", "ORVANE:settings"}));
}

TEST(DeepLink, HandedOverLinksAreTheSchemesOwnAndShort) {
    const std::string longest = "orvane://auth/callback?code=" + std::string(kMaxHandedOverLinkBytes - 28, 'c');
    ASSERT_EQ(longest.size(), kMaxHandedOverLinkBytes);
    EXPECT_EQ(handed_over_links({"orvane://auth/callback?code=c&state=s", "https://evil.example/x", longest,
                                 longest + "c", "orvane:"},
                                "orvane"),
              (std::vector<std::string>{"orvane://auth/callback?code=c&state=s", longest}));
}

}  // namespace
