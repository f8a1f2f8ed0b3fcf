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
    EXPECT_EQ(scheme_handler_entry("/opt/Orvane/orvane", "orvane", "Orvane"),
              "[Desktop Entry]\nType=Application\nName=Orvane\nExec=\"/opt/Orvane/orvane\" %u\n"
              "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/orvane;\n");
    // Reserved characters of the Exec line cannot end the quoted path or add field codes.
    const std::string entry = scheme_handler_entry("/home/a \"b\"/$x`y`/100%/c\\d", "orvane", "Orvane");
    EXPECT_NE(entry.find(R"(Exec="/home/a \\"b\\"/\\$x\\`y\\`/100%%/c\\\\d" %u)"), std::string::npos)
        << entry;
}

TEST(DeepLink, TheApplicationsDirectoryFollowsXdgDataHome) {
    EXPECT_EQ(*user_applications_dir("/data", "/home/u"), fs::path("/data/applications"));
    EXPECT_EQ(*user_applications_dir("relative", "/home/u"), fs::path("/home/u/.local/share/applications"));
    EXPECT_EQ(*user_applications_dir(std::nullopt, "/home/u"), fs::path("/home/u/.local/share/applications"));
    EXPECT_FALSE(user_applications_dir(std::nullopt, std::nullopt));
}

TEST(DeepLink, RegistrationWritesTheEntryOnceAndMakesItTheDefault) {
    orvane::platform::fakes::TempDir temp;
    orvane::platform::fakes::FakeProcessSpawner spawner;
    const fs::path dir = temp.path() / "share/applications";
    spawner.script(orvane::platform::ProcessOutcome{.exit_code = 0});
    auto first = register_url_scheme(dir, "/usr/bin/orvane", "orvane", "Orvane", spawner);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(*first);
    EXPECT_EQ(read_file_bytes(dir / "orvane-url-handler.desktop"),
              scheme_handler_entry("/usr/bin/orvane", "orvane", "Orvane"));
    ASSERT_EQ(spawner.requests().size(), 1u);
    EXPECT_EQ(spawner.requests()[0].program, "xdg-mime");
    EXPECT_EQ(spawner.requests()[0].args,
              (std::vector<std::string>{"default", "orvane-url-handler.desktop", "x-scheme-handler/orvane"}));

    // Unchanged: nothing is written or run again.
    EXPECT_FALSE(*register_url_scheme(dir, "/usr/bin/orvane", "orvane", "Orvane", spawner));
    EXPECT_EQ(spawner.requests().size(), 1u);

    // The program moved: the entry follows it; a failing xdg-mime is reported.
    spawner.script(orvane::platform::ProcessOutcome{.exit_code = 1, .stderr_text = "no"});
    auto moved = register_url_scheme(dir, "/opt/orvane", "orvane", "Orvane", spawner);
    EXPECT_FALSE(moved);
    EXPECT_NE(read_file_bytes(dir / "orvane-url-handler.desktop").find("Exec=\"/opt/orvane\""), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no temporary file is left";
}

TEST(DeepLink, OnlyArgumentsOfTheSchemeAreLinks) {
    EXPECT_EQ(links_in_arguments({"--flag", "orvane://open?x=1", "ORVANE:settings", "orvanex://no",
                                  "https://orvane.app", "orvane", "orvane:"},
                                 "orvane"),
              (std::vector<std::string>{"orvane://open?x=1", "ORVANE:settings"}));
}

}  // namespace
