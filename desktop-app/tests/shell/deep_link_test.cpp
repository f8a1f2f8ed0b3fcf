#include "platform/testing/files.hpp"
#include "shell/deep_link.hpp"

#include <gtest/gtest.h>

#include <fstream>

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
