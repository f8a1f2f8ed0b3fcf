/*
 * Runs the built bridge program as a child process and checks what it prints, its exit code and
 * the quota cache it leaves behind. Most tests go through one helper that feeds arguments and
 * standard input and returns the finished run. They cover the options answered before any hook
 * work, command lines that must end silently, and the status-line mode. The last test ties two
 * sides together: the bridge writes its cache under a temporary home, and the core library's quota
 * probe reads it back. No hook daemon is started here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/process.hpp"
#include "quor_pallo_core/claude_quota.hpp"
#include "platform/testing/fakes.hpp"

namespace {

// Runs the program to its end and returns its output. A run that could not be started fails the
// test here and yields an empty outcome, so the caller's own checks still execute. Another program
// path can be given to run a copy of the bridge.
orvane::platform::ProcessOutcome run_bridge(std::vector<std::string> args, std::string input = {},
                                            std::string program = QUOR_HOOK_BRIDGE_EXE) {
    auto spawner = orvane::platform::make_process_spawner();
    orvane::platform::ProcessRequest request{.program = std::move(program), .args = std::move(args)};
    request.stdin_text = std::move(input);
    request.env_overrides["QUOR_PALLO_HOOK_REPORT"] = "0";
    auto outcome = spawner->run(request);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
    return outcome.value_or(orvane::platform::ProcessOutcome{});
}

// Counts line feeds, not lines: a last line without its line feed is not counted, so the expected
// numbers also check that the output ends with one.
std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The order of the options does not matter: help wins over version, and version over info. So
// "--info -h" and "-V --help" both print the help.
TEST(HookBridgeCli, EarlyOptionsPrecedence) {
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
        std::size_t lines;
    } cases[] = {
        {{"-V"}, "quor-hook-bridge 0.1.0", 1},
        {{"--version", "--info"}, "quor-hook-bridge 0.1.0", 1},
        {{"--info", "-h"}, "Forwards agent hook events to the Quor Pallo hook daemon.", 26},
        {{"-V", "--help"}, "Forwards agent hook events to the Quor Pallo hook daemon.", 26},
        {{"--info"}, "name=quor-hook-bridge", 5},
    };
    for (const auto& c : cases) {
        auto outcome = run_bridge(c.args);
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.stdout_text.substr(0, outcome.stdout_text.find('\n')), c.first_line);
        EXPECT_EQ(line_count(outcome.stdout_text), c.lines) << outcome.stdout_text;
    }
    EXPECT_EQ(run_bridge({"-V"}).stdout_text, "quor-hook-bridge 0.1.0\n");
    auto info = run_bridge({"--info"}).stdout_text;
    // The executable's path depends on where the build put it, so only the text up to it is
    // compared.
    EXPECT_TRUE(info.starts_with("name=quor-hook-bridge\nversion=0.1.0\nexecutable=")) << info;
}

TEST(HookBridgeCli, ANonUtf8ExecutablePathKeepsItsValidParts) {
    orvane::platform::fakes::TempDir dir;
    // Invalid bytes in two places: each sequence becomes one U+FFFD, the rest stays as it was.
    const auto folder = dir.path() / "bridge-\xFF-copy\xE4\xBD";
    std::filesystem::create_directories(folder);
    const auto copy = folder / "quor_hook_bridge";
    std::filesystem::copy_file(QUOR_HOOK_BRIDGE_EXE, copy);
    // The temporary directory is made canonical in case it is reached through a link. The folder's
    // name is spelled out because the expected text differs from the real bytes: the lone \xFF and
    // the cut-off \xE4\xBD each show as \xEF\xBF\xBD.
    const std::string shown =
        std::filesystem::canonical(dir.path()).string() + "/bridge-\xEF\xBF\xBD-copy\xEF\xBF\xBD/quor_hook_bridge";

    auto info = run_bridge({"--info"}, {}, copy.string());
    // The line feeds on both sides make this match a whole line, so extra text after the path
    // would fail too.
    EXPECT_NE(info.stdout_text.find("\nexecutable=" + shown + "\n"), std::string::npos) << info.stdout_text;
    auto help = run_bridge({"--help"}, {}, copy.string());
    EXPECT_NE(help.stdout_text.find("\n  path: " + shown + "\n"), std::string::npos) << help.stdout_text;
}

TEST(HookBridgeCli, NonOptionsEndQuietly) {
    // The first entry names its type because the list's element type is deduced from it; the bare
    // braces after it could not supply one.
    for (std::vector<std::string> args : {std::vector<std::string>{},
                                          {"-help"},
                                          {"--HELP"},
                                          {"--provider"},
                                          {"--provider=claude", "--event", "stop"},
                                          {"--provider", "codex", "--status-line"}}) {
        auto outcome = run_bridge(args);
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.stdout_text, "");
        EXPECT_EQ(outcome.stderr_text, "");
    }
}

TEST(HookBridgeCli, StatusLineWritesCacheAndPrintsRemainingQuota) {
    orvane::platform::fakes::TempDir dir;
    // The "nested" folder does not exist yet, so the cache can only appear if the bridge creates
    // the folder as well.
    const auto cache = dir.path() / "nested" / "quota.json";
    auto mock =
        run_bridge({"--provider", "claude-code", "--statusline", "--mock", "--status-line-cache", cache.string()});
    EXPECT_EQ(mock.stdout_text, "Pallo quota: 5h 80% left | 7d 60% left\n");
    EXPECT_TRUE(std::filesystem::exists(cache));

    // The line shows 100 minus the used share, with halves going to the even number: 37.5 used
    // leaves 62.5, shown as 62, and 36.5 leaves 63.5, shown as 64. Use above 100 shows as 0% left.
    // A null "five_hour" hides the "fiveHour" beside it, and a number given as a string is not
    // accepted.
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {R"({"rateLimits":{"sevenDay":{"usedPercent":25}}})", "Pallo quota: 7d 75% left\n"},
        {R"({"rate_limits":{"five_hour":{"used_percentage":37.5}}})", "Pallo quota: 5h 62% left\n"},
        {R"({"rate_limits":{"five_hour":{"used_percentage":36.5}}})", "Pallo quota: 5h 64% left\n"},
        {R"({"rate_limits":{"five_hour":{"used_percentage":150}}})", "Pallo quota: 5h 0% left\n"},
        {R"({"rate_limits":{"five_hour":null,"fiveHour":{"usedPercent":5}}})", "Pallo quota: unavailable\n"},
        {R"({"rate_limits":{"five_hour":{"used_percentage":"20"}}})", "Pallo quota: unavailable\n"},
        {"", "Pallo quota: unavailable\n"},
        {"[]", "Pallo quota: unavailable\n"},
    };
    // All cases share one cache file, so the unavailable ones run after good readings were offered
    // to it: the line must not fall back to an earlier reading.
    for (const auto& c : cases) {
        auto outcome = run_bridge(
            {"--provider", "claude", "--status-line", "--status-line-cache=" + (dir.path() / "q.json").string()},
            c.input);
        EXPECT_EQ(outcome.stdout_text, c.expected) << c.input;
    }
    // Another option stands where the cache path belongs, and the run prints nothing, not even
    // "unavailable".
    auto missing = run_bridge({"--provider", "claude", "--status-line", "--status-line-cache", "--mock"});
    EXPECT_EQ(missing.stdout_text, "");
}

// A payload led by a byte-order mark is not JSON: the cache keeps what it held, and the line says
// the quota is unavailable.
TEST(HookBridgeCli, StatusLineRefusesAPayloadLedByAByteOrderMark) {
    orvane::platform::fakes::TempDir dir;
    const auto cache = dir.path() / "quota.json";
    const std::vector<std::string> args = {"--provider", "claude", "--status-line", "--status-line-cache",
                                           cache.string()};
    // Reads the raw bytes; a file that cannot be opened gives an empty string.
    auto read_cache = [&] {
        std::ifstream in(cache, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto first = run_bridge(args, R"({"rate_limits":{"five_hour":{"used_percentage":20}}})");
    EXPECT_EQ(first.stdout_text, "Pallo quota: 5h 80% left\n");
    const std::string recorded = read_cache();
    // Without this, a cache that was never written would compare equal to itself below and the
    // test would prove nothing.
    ASSERT_FALSE(recorded.empty());
    // The mark is in an ordinary literal of its own because a raw string would keep the escapes as
    // plain characters. The payload says 50 where the first said 20, so a cache that took it would
    // differ.
    auto marked = run_bridge(args,
                             "\xEF\xBB\xBF"
                             R"({"rate_limits":{"five_hour":{"used_percentage":50}}})");
    EXPECT_EQ(marked.stdout_text, "Pallo quota: unavailable\n");
    EXPECT_EQ(read_cache(), recorded);
}

}  // namespace

namespace {

// The cache as the bridge writes it from Claude's status-line input, read back by the quota probe
// the overview uses: both windows unchanged, whatever their age.
TEST(HookBridgeCli, StatusLineCacheReadsBackThroughTheClaudeQuotaProbe) {
    // No cache option is passed in this test, so the bridge and the probe must each arrive at the
    // same file from HOME alone.
    orvane::platform::fakes::TempDir home;
    auto spawner = orvane::platform::make_process_spawner();
    orvane::platform::ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                                             .args = {"--provider", "claude", "--status-line"}};
    request.stdin_text =
        R"({"session_id":"s","model":{"id":"claude-opus","display_name":"Opus"},"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":1700000000},"seven_day":{"used_percentage":10,"resets_at":1700500000}}})";
    request.env_overrides = {{"HOME", home.path().string()}, {"QUOR_PALLO_HOOK_REPORT", "0"}};
    auto outcome = spawner->run(request);
    ASSERT_TRUE(outcome && outcome->succeeded()) << (outcome ? outcome->stderr_text : outcome.error().message());

    // The probe's lookup knows HOME and nothing else, so the variables of the machine running the
    // test cannot change where it looks.
    auto probe = quor::core::claude_quota_probe([&home](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return home.path().string();
        return std::nullopt;
    });
    ASSERT_TRUE(probe);
    auto snapshot = quor::core::claude_quota_snapshot(*probe);
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    EXPECT_EQ(snapshot->source, "status_line");
    // Stops the test here unless both windows are present, since the lines below index them.
    ASSERT_EQ(snapshot->windows.size(), 2u);
    EXPECT_EQ(snapshot->windows[0].id, "5h");
    EXPECT_EQ(snapshot->windows[0].used_percent, 42.0);
    EXPECT_EQ(snapshot->windows[1].id, "weekly");
    EXPECT_TRUE(snapshot->updated_at_unix_seconds.has_value());

    // With the file gone the same probe must report an error, which shows that the snapshot is
    // read from disk on each call.
    std::filesystem::remove(probe->status_line_cache_path);
    auto missing = quor::core::claude_quota_snapshot(*probe);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("read Claude status line quota cache: "));
}

}  // namespace
