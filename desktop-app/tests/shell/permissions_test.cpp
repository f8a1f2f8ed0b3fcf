/*
 * Pins down the built-in permission table and the small matchers beside it. The first test counts
 * what the table grants, by area and by window, so that an added or dropped operation shows up.
 * The second asks the table for decisions by command, window label and page origin. The others
 * cover the URLs the opener accepts and the glob rules.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {
using namespace orvane::shell;

TEST(Permissions, TheTableHolds114OperationsForTheFiveWindowsWithThreeGrantedTwice) {
    const auto& table = PermissionTable::builtin();
    ASSERT_EQ(table.allowed().size(), 114u);
    std::map<std::string, int> per_area;
    int doubled = 0;
    for (const auto& command : table.allowed()) {
        const std::string id(command.identifier);
        // "plugin:" is 7 characters long, so the area runs from index 7 up to the bar. In
        // "plugin:window|start_dragging" the bar is at 13, and 13 - 7 = 6 characters give
        // "window".
        per_area[id.substr(7, id.find('|') - 7)]++;
        if (command.grants.size() == 2) ++doubled;
        for (const auto& grant : command.grants) {
            EXPECT_EQ(grant.windows.size(), 5u);
            EXPECT_TRUE(grant.webviews.empty());
            EXPECT_EQ(grant.origin, PageOrigin::Local);
        }
    }
    EXPECT_EQ(doubled, 3);
    // These counts add up to the 114 checked above, so an operation moved from one area to another
    // fails here even though the total holds.
    const std::map<std::string, int> expected{
        {"app", 8},    {"event", 4},     {"window", 38},         {"webview", 4}, {"path", 8},
        {"image", 5},  {"resources", 1}, {"menu", 22},           {"tray", 12},   {"deep-link", 1},
        {"dialog", 3}, {"fs", 2},        {"global-shortcut", 3}, {"opener", 2},  {"process", 1}};
    EXPECT_EQ(per_area, expected);
}

TEST(Permissions, GrantsGoByWindowLabelAndLocalOrigin) {
    const auto& table = PermissionTable::builtin();
    struct Case {
        const char* command;
        const char* label;
        PageOrigin origin;
        bool allowed;
    };
    // The allowed rows use five different window labels. The refused start_dragging rows each
    // change one thing from the first row: the label, the origin, or a trailing space in the name,
    // which shows that names are not trimmed. The remaining rows name commands that stay refused
    // even for a local page in "main".
    for (const Case& c : {
             Case{"plugin:window|start_dragging", "main", PageOrigin::Local, true},
             Case{"plugin:window|is_maximized", "pet", PageOrigin::Local, true},
             Case{"plugin:event|listen", "companion", PageOrigin::Local, true},
             Case{"plugin:opener|open_url", "dev-lab", PageOrigin::Local, true},
             Case{"plugin:global-shortcut|register", "settings", PageOrigin::Local, true},
             Case{"plugin:window|start_dragging", "other", PageOrigin::Local, false},
             Case{"plugin:window|start_dragging", "main", PageOrigin::Remote, false},
             Case{"plugin:window|create", "main", PageOrigin::Local, false},
             Case{"plugin:window|set_size", "main", PageOrigin::Local, false},
             Case{"plugin:window|set_title", "main", PageOrigin::Local, false},
             Case{"plugin:fs|read_file", "main", PageOrigin::Local, false},
             Case{"plugin:global-shortcut|register_all", "main", PageOrigin::Local, false},
             Case{"plugin:global-shortcut|unregister_all", "main", PageOrigin::Local, false},
             Case{"plugin:deep-link|register", "main", PageOrigin::Local, false},
             Case{"plugin:opener|open_path", "main", PageOrigin::Local, false},
             Case{"plugin:log|log", "main", PageOrigin::Local, false},
             Case{"plugin:webview|create_webview_window", "main", PageOrigin::Local, false},
             Case{"plugin:window|start_dragging ", "main", PageOrigin::Local, false},
         }) {
        EXPECT_EQ(table.allows(c.command, c.label, c.origin), c.allowed) << c.command << " " << c.label;
    }
    EXPECT_EQ(not_allowed_text("plugin:log|log"), "Command plugin:log|log not allowed by ACL");
}

TEST(Permissions, OpenerTakesOnlyMailTelephoneAndWebUrls) {
    for (const char* url : {"mailto:a@b.c", "tel:+123", "http://example.com/x", "https://example.com"}) {
        EXPECT_TRUE(opener_allows_url(url)) << url;
    }
    // "HTTPS:/x" has a single slash after its colon, and the empty string has no scheme at all;
    // both are refused like the foreign schemes.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "smb://host/share", "HTTPS:/x", "",
                            "orvane-app://localhost/index.html"}) {
        EXPECT_FALSE(opener_allows_url(url)) << url;
    }
}

TEST(Permissions, GlobMatchesLikeTheFramework) {
    // A pattern has to cover the whole text: "main" leaves the 2 of "main2" over, and "a*b"
    // reaches the b of "acbx" but not the x. A star may also stand for nothing.
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_TRUE(glob_match("pet-*", "pet-1"));
    EXPECT_TRUE(glob_match("a?c", "abc"));
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_FALSE(glob_match("a*b", "acbx"));
}

}  // namespace
