/*
 * Checks the links that open a new conversation in an agent's desktop app with the user's text
 * filled in. One group builds links through validate_agent_desktop_navigation and has Python
 * decode them, so the escaping is judged by a second implementation. Another hands altered
 * navigations to check_agent_desktop_navigation and expects the error text of the check that
 * refuses. The rest cover open_client_link, first against a fake launcher for the scheme rules,
 * then through GIO with a handler script registered for the codex scheme.
 */
#include "delivery/target_deep_link.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop_backends.hpp"
#include "platform/process.hpp"
#include "platform/testing/desktop_fakes.hpp"

namespace orvane::delivery {
namespace {

namespace fs = std::filesystem;
using quor::core::AgentNavigation;
using quor::core::NavigationStability;

// What Python's form decoder reads from each link's query, as "key\tvalue\n" lines a link (one
// interpreter for all of them: its start-up is most of the cost).
std::vector<std::string> python_query_pairs(const std::vector<std::string>& links) {
    // The links go to the interpreter as separate arguments, with no shell between, so quotes and
    // $( ) in them arrive as they are.
    auto spawner = platform::make_process_spawner();
    platform::ProcessRequest request;
    request.program = "/usr/bin/python3";
    request.args = {"-c",
                    "import sys, urllib.parse\n"
                    "for link in sys.argv[1:]:\n"
                    "    q = urllib.parse.urlsplit(link).query\n"
                    "    sys.stdout.buffer.write(b''.join(k.encode() + b'\\t' + v.encode() + b'\\n'"
                    " for k, v in urllib.parse.parse_qsl(q, keep_blank_values=True)) + b'\\0')"};
    // Must follow the script text: with -c, what comes after it becomes sys.argv[1:].
    request.args.insert(request.args.end(), links.begin(), links.end());
    request.deadline = std::chrono::seconds(60);
    auto done = spawner->run(request);
    // Does not stop the test; when the run gave no result the list comes back empty and the
    // caller's size check fails.
    EXPECT_TRUE(done && done->succeeded());
    std::vector<std::string> pairs;
    if (!done) return pairs;
    // A view into done's output, so done has to outlive the loop; the pairs are copied out of it.
    std::string_view out = done->stdout_text;
    // Every link ends in a NUL byte, which keeps a newline inside a text from splitting an entry.
    // "prompt\thello\n\0q\thi\n\0" gives the entries "prompt\thello\n" and "q\thi\n". A link
    // without a query still gives one empty entry, so the list stays in step with the links.
    for (auto end = out.find('\0'); end != std::string_view::npos; end = out.find('\0')) {
        pairs.emplace_back(out.substr(0, end));
        out.remove_prefix(end + 1);
    }
    return pairs;
}

TEST(AgentDesktopNavigationTest, TheLibraryLinkPassesAndCarriesTheTextAsItsOnlyParameter) {
    // Texts that break a link when escaping is missed: a bare & would start a second pair, + would
    // be read as a space, %41 would turn into A, and # would cut the query short.
    const std::string texts[] = {"hello",      "a b&c=d+e",     "semi;colon $(rm -rf /) 'quoted' \"double\"",
                                 "中文 输入",  "-leading dash", "percent %41 and #hash",
                                 "line\nbreak"};
    // Filled side by side, one entry per provider and text: 4 providers times 7 texts make 28
    // links for a single Python run after the loops.
    std::vector<std::string> cases, links, expected;
    for (const char* provider : {"codex", "claude", "claude-code", "claudecode"}) {
        for (const auto& text : texts) {
            SCOPED_TRACE(std::string(provider) + ": " + text);
            auto validated = validate_agent_desktop_navigation(provider, text);
            ASSERT_TRUE(validated) << validated.error();
            EXPECT_EQ(validated->text, text);
            const bool codex = std::string_view(provider) == "codex";
            // The three claude spellings share one client id and the key q; codex has its own id
            // and the key prompt.
            EXPECT_EQ(validated->provider_app.client_id, codex ? "codex_desktop" : "claude_desktop_code");
            cases.push_back(std::string(provider) + ": " + text);
            links.push_back(validated->navigation.deep_link);
            expected.push_back(std::string(codex ? "prompt" : "q") + "\t" + text + "\n");
        }
    }
    const auto decoded = python_query_pairs(links);
    // Has to hold before the loop indexes decoded by the positions of links.
    ASSERT_EQ(decoded.size(), links.size());
    for (std::size_t i = 0; i < links.size(); ++i) EXPECT_EQ(decoded[i], expected[i]) << cases[i];
}

TEST(AgentDesktopNavigationTest, EachCheckRefusesWithItsText) {
    // Makes a navigation that is stable and belongs to the codex client unless a row says
    // otherwise, so a row spells out only what it changes.
    auto nav = [](std::string link, std::string client = "codex_desktop",
                  NavigationStability stability = NavigationStability::stable) {
        return std::optional<AgentNavigation>(AgentNavigation{std::move(client), std::move(link), stability});
    };
    const struct {
        const char* name;
        std::string provider;
        std::optional<AgentNavigation> navigation;
        std::string text;
        std::string error;
    } cases[] = {
        {"blank text", "codex", nav("codex://threads/new?prompt=x"), " \t\n", "conversation text cannot be empty"},
        {"no navigation", "codex", std::nullopt, "x", "provider does not support a Desktop conversation"},
        {"unstable", "codex", nav("codex://threads/new?prompt=x", "codex_desktop", NavigationStability::best_effort),
         "x", "Pallo returned an unstable Agent Desktop navigation"},
        {"other provider", "hermes", nav("codex://threads/new?prompt=x"), "x",
         "Agent provider does not support a Desktop conversation"},
        {"client of the other provider", "codex", nav("codex://threads/new?prompt=x", "claude_desktop_code"), "x",
         "Pallo returned a mismatched Agent Desktop client id"},
        {"not a URL", "codex", nav("threads new"), "x", "Pallo returned an invalid Agent Desktop Deep Link"},
        {"user", "codex", nav("codex://me@threads/new?prompt=x"), "x",
         "Pallo returned an unsupported Agent Desktop Deep Link"},
        {"password", "codex", nav("codex://me:pw@threads/new?prompt=x"), "x",
         "Pallo returned an unsupported Agent Desktop Deep Link"},
        {"port", "codex", nav("codex://threads:80/new?prompt=x"), "x",
         "Pallo returned an unsupported Agent Desktop Deep Link"},
        {"fragment", "codex", nav("codex://threads/new?prompt=x#f"), "x",
         "Pallo returned an unsupported Agent Desktop Deep Link"},
        {"scheme", "codex", nav("file://threads/new?prompt=x"), "x",
         "Pallo returned an unsupported Agent Desktop Deep Link"},
        {"host", "codex", nav("codex://thread/new?prompt=x"), "x",
         "Pallo returned an unsupported Agent Desktop Deep Link"},
        {"no host", "codex", nav("codex:/new?prompt=x"), "x", "Pallo returned an unsupported Agent Desktop Deep Link"},
        {"path", "codex", nav("codex://threads/new/?prompt=x"), "x",
         "Pallo returned an unsupported Agent Desktop Deep Link"},
        {"claude host", "claude", nav("claude://evil.example/new?q=x", "claude_desktop_code"), "x",
         "Pallo returned an unsupported Agent Desktop Deep Link"},
        {"no query", "codex", nav("codex://threads/new"), "x",
         "Pallo returned an invalid Agent Desktop composer query"},
        {"two pairs", "codex", nav("codex://threads/new?prompt=x&cwd=/etc"), "x",
         "Pallo returned an invalid Agent Desktop composer query"},
        {"other key", "codex", nav("codex://threads/new?q=x"), "x",
         "Pallo returned an invalid Agent Desktop composer query"},
        {"other value", "codex", nav("codex://threads/new?prompt=y"), "x",
         "Pallo returned an invalid Agent Desktop composer query"},
        {"trimmed value", "codex", nav("codex://threads/new?prompt=x"), " x ",
         "Pallo returned an invalid Agent Desktop composer query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_agent_desktop_navigation(c.provider, c.navigation, c.text);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.error);
    }
    // The full path for a provider without a desktop link: the error is the one given for a
    // missing navigation, not the "Agent provider" text of an unrecognised provider.
    EXPECT_EQ(validate_agent_desktop_navigation("opencode", "x").error(),
              "provider does not support a Desktop conversation");
}

TEST(AgentDesktopNavigationTest, LinksOpenOnlyWithTheSchemesOfTheirClient) {
    platform::fakes::FakeAppLauncher launcher;
    EXPECT_TRUE(open_client_link(launcher, "codex_desktop", "codex://threads/new?prompt=x"));
    // A valid link of another client is still refused, because the allowed schemes depend on the
    // client id and not on the link alone.
    EXPECT_FALSE(open_client_link(launcher, "codex_desktop", "claude://claude.ai/new?q=x"));
    EXPECT_FALSE(open_client_link(launcher, "codex_desktop", "file:///etc/passwd"));
    // An unknown client has no schemes, so even a codex link does not open for it.
    EXPECT_FALSE(open_client_link(launcher, "unknown_client", "codex://threads/new"));
    EXPECT_EQ(deep_link_schemes_for_client("claude_desktop_code"), std::set<std::string>{"claude"});
}

// GIO reads the data directories once per process (each test runs in its own): the handler lives
// in a throw-away data home made before the first launch.
TEST(AgentDesktopNavigationTest, TheLauncherHandsTheLinkToTheHandlerOfItsScheme) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    const fs::path home = fs::temp_directory_path() / ("orvane-target-link-" + std::to_string(::getpid()));
    fs::create_directories(home / "applications");
    fs::create_directories(home / "config");
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // Written by the handler and polled for below; its presence is the sign that the link arrived.
    const fs::path received = home / "received";
    {
        // The block closes the script before it is launched; Linux refuses to execute a file that
        // is still open for writing.
        std::ofstream script(home / "handler.sh");
        // Writes the first argument with no newline added, then renames the finished file into
        // place. Without the rename the poll could see the file while it is still empty.
        script << "#!/bin/sh\nprintf '%s' \"$1\" > " << received.string() << ".tmp && mv " << received.string()
               << ".tmp " << received.string() << "\n";
    }
    fs::permissions(home / "handler.sh", fs::perms::owner_all);
    {
        std::ofstream entry(home / "applications" / "orvane-codex-test.desktop");
        // %u makes the launcher pass the one link as an argument, which the script reads as $1.
        entry << "[Desktop Entry]\nType=Application\nName=Codex test\nMimeType=x-scheme-handler/codex;\nExec="
              << (home / "handler.sh").string() << " %u\n";
        // Names the entry above as the default for the scheme, so the choice does not depend on
        // other installed handlers.
        std::ofstream associations(home / "config" / "mimeapps.list");
        associations << "[Default Applications]\nx-scheme-handler/codex=orvane-codex-test.desktop\n";
    }
    // The semicolon and $( ) would change the text if any step on the way ran it through a shell.
    auto validated = validate_agent_desktop_navigation("codex", "fix the build; then $(say hi)");
    ASSERT_TRUE(validated);
    auto launcher = platform::make_gio_app_launcher();
    auto opened = open_client_link(*launcher, validated->navigation.client_id, validated->navigation.deep_link);
    ASSERT_TRUE(opened) << opened.error().message();
    // The launch returns without waiting for the handler, so the test polls every 50 ms for up to
    // 60 seconds and goes on as soon as the file exists.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(received) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // If the handler never ran, the file cannot be opened, the link reads as empty and the
    // comparison below fails.
    std::ifstream in(received);
    std::string link((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(link, validated->navigation.deep_link);
    EXPECT_EQ(python_query_pairs({link}), std::vector<std::string>{"prompt\tfix the build; then $(say hi)\n"});
    // With an error code remove_all reports a failed clean-up instead of throwing, so leftovers do
    // not fail the test.
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace orvane::delivery
