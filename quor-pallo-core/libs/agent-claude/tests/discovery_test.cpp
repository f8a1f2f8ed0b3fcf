/*
 * Runs discovery against throwaway shell scripts named `claude` in temporary folders and checks
 * the targets, surfaces and ids it reports. `put_script` plants the executable, `env_of` stands in
 * for the process environment, and `discovery_over` joins the two with a fixed search path. Tests
 * that exercise the known folders or an explicit path fill in the options themselves. Scripts are
 * really executed, so their output, exit status and running time decide whether a target is
 * accepted and which version it carries. The last test does the same with a real installation and
 * is skipped where there is none.
 */
#include "quor_agent_claude/discovery.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>

#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"

namespace quor::claude {
namespace {

namespace fs = std::filesystem;
using Capability = core::AgentCapability;
using orvane::platform::fakes::TempDir;

// The stream is a temporary, so the file is flushed and closed before its permissions change. That
// matters because Linux refuses to execute a file that is still open for writing. Missing parent
// folders are created, and an existing script is overwritten.
void put_script(const fs::path& file, std::string_view body) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
}

// The returned lookup owns the map, so it stays valid after the caller's arguments are gone. A
// name missing from the map gives nullopt and doesn't fall through to the real environment, which
// keeps the developer's own HOME and PATH out of the results.
core::EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// HOME is left out of the environment, so no folder under a home directory can contribute a
// target. PATH still names the system folders.
ClaudeDiscovery discovery_over(std::vector<fs::path> dirs,
                               std::chrono::milliseconds deadline = kClaudeVersionDeadline) {
    ClaudeDiscoveryOptions options;
    options.search_path = std::move(dirs);
    options.env = env_of({{"PATH", "/usr/bin:/bin"}});
    options.version_deadline = deadline;
    return ClaudeDiscovery(std::move(options));
}

TEST(ClaudeDiscovery, NothingInstalled) {
    TempDir dir;
    auto surfaces = discovery_over({dir.path()}).surfaces();
    ASSERT_EQ(surfaces.size(), 2u);
    const ClaudeSurface& cli = surfaces[0];
    EXPECT_EQ(cli.display_name, "Claude Code CLI");
    EXPECT_FALSE(cli.installed);
    EXPECT_TRUE(cli.targets.empty());
    ASSERT_EQ(cli.capability_statuses.size(), 5u);
    // The reason is checked on each status, so a capability can't be reported as unavailable
    // without saying why.
    for (const auto& status : cli.capability_statuses) {
        EXPECT_FALSE(status.available);
        EXPECT_EQ(status.unavailable_reason, "not_installed");
    }
    const ClaudeSurface& desktop = surfaces[1];
    EXPECT_EQ(desktop.display_name, "Claude Desktop");
    EXPECT_FALSE(desktop.installed);
    ASSERT_EQ(desktop.capability_statuses.size(), 7u);
    // Configuring hooks is the one capability expected to touch both surfaces; the others must
    // list no affected surface, even though nothing is installed.
    for (const ClaudeSurface* surface : {&cli, &desktop}) {
        for (const auto& status : surface->capability_statuses) {
            const bool hooks = status.capability == Capability(Capability::Kind::configure_hooks);
            EXPECT_EQ(status.affected_surfaces.size(), hooks ? 2u : 0u);
        }
    }
}

TEST(ClaudeDiscovery, VersionAnswersTable) {
    struct Case {
        const char* name;
        const char* script;
        bool accepted;
        std::optional<std::string> version;
    };
    // The version is the first output line with surrounding blanks and the carriage return
    // removed, so ` 1.2.3 (Claude Code) ` followed by `second` gives `1.2.3 (Claude Code)`.
    // Standard error is used when standard output is empty. Silence with exit status 0 still
    // counts as installed, but without a version. A non-zero exit rejects the candidate even
    // though it printed `1.0`.
    const Case cases[] = {
        {"stdout line", "echo ' 1.2.3 (Claude Code) '; echo second", true, "1.2.3 (Claude Code)"},
        {"crlf", "printf '2.0.0\\r\\n'", true, "2.0.0"},
        {"silent", "exit 0", true, std::nullopt},
        {"stderr only", "echo 'v9 (Claude Code)' >&2", true, "v9 (Claude Code)"},
        {"fails", "echo 1.0; exit 1", false, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        put_script(dir.path() / "claude", c.script);
        orvane::testing_support::LogCapture log;
        auto targets = discovery_over({dir.path()}).find_cli_installations();
        // This has to stop the test on a mismatch, because `targets[0]` is read below.
        ASSERT_EQ(targets.size(), c.accepted ? 1u : 0u) << c.name;
        if (!c.accepted) {
            bool logged = false;
            for (const auto& record : log.all()) {
                logged = logged || (record.target == "quor_agent_claude::discovery" &&
                                    record.message.ends_with("status=exit code: 1"));
            }
            EXPECT_TRUE(logged) << c.name;
            continue;
        }
        EXPECT_EQ(targets[0].version, c.version) << c.name;
        EXPECT_EQ(targets[0].provenance, "search_path");
        // The id is built from the canonical path, so the expectation holds even if the temporary
        // folder is itself reached through a symlink.
        EXPECT_EQ(targets[0].id, claude_agent_target_id("cli", fs::canonical(dir.path() / "claude").string()));
        EXPECT_TRUE(targets[0].id.starts_with("claude:cli:"));
    }
}

// A probe that hangs is killed with what it started at the deadline, and skipped.
TEST(ClaudeDiscovery, HangingProbeIsKilledWithItsProcessGroup) {
    TempDir dir;
    const fs::path pid_file = dir.path() / "grandchild.pid";
    // The shell starts a background sleep, records its process id through `$!`, then blocks in a
    // second sleep. Both outlast the 500 ms deadline, so killing the shell alone would leave the
    // 30 second sleep running.
    put_script(dir.path() / "claude", "sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 10");
    orvane::testing_support::LogCapture log;
    auto discovery = discovery_over({dir.path()}, std::chrono::milliseconds(500));
    EXPECT_TRUE(discovery.find_cli_installations().empty());
    bool warned = false;
    for (const auto& record : log.all()) {
        warned = warned || (record.level == orvane::log::Level::warn && record.message.ends_with("timeout_ms=500"));
    }
    EXPECT_TRUE(warned);
    std::ifstream in(pid_file);
    int grandchild = 0;
    in >> grandchild;
    // An unreadable file leaves 0 here. `kill(0, 0)` addresses the caller's own process group and
    // would succeed, so the id must be positive before it is used.
    ASSERT_GT(grandchild, 0);
    // Signal 0 only tests whether the process exists. A killed process stays visible as a zombie
    // until its parent reaps it, so state `Z` also counts as dead. The third field of `stat` is
    // the state, and reading by blanks works because the name `(sleep)` contains none.
    EXPECT_TRUE(orvane::testing_support::eventually([&] {
        return ::kill(grandchild, 0) != 0 || !fs::exists("/proc/" + std::to_string(grandchild) + "/cmdline") || [&] {
            std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
            std::string pid, name, state;
            stat >> pid >> name >> state;
            return state == "Z";
        }();
    }));
}

TEST(ClaudeDiscovery, OneTargetPerRealPathAndKnownFolders) {
    TempDir home;
    put_script(home.path() / ".local" / "bin" / "claude", "echo 3.0.0");
    fs::create_directories(home.path() / "alias");
    // The alias and the known folder lead to the same file, so they must yield one target. The
    // known folder's entry wins, leaving `3.0.0` from there and `4.0.0` from PATH.
    fs::create_symlink(home.path() / ".local" / "bin" / "claude", home.path() / "alias" / "claude");
    put_script(home.path() / "onpath" / "claude", "echo 4.0.0");
    ClaudeDiscoveryOptions options;
    options.env = env_of({{"HOME", home.path().string()},
                          {"PATH", (home.path() / "alias").string() + ":" + (home.path() / "onpath").string()}});
    ClaudeDiscovery discovery(options);
    auto targets = discovery.find_cli_installations();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].version, "3.0.0");
    EXPECT_EQ(targets[0].provenance, "known_location");
    EXPECT_EQ(targets[1].version, "4.0.0");
    EXPECT_EQ(targets[1].provenance, "search_path");

    auto surfaces = discovery.surfaces();
    EXPECT_TRUE(surfaces[0].installed);
    for (const auto& status : surfaces[0].capability_statuses) {
        EXPECT_TRUE(status.available);
        EXPECT_EQ(status.preferred_target_id, targets[0].id);
    }
    auto resolved = discovery.resolve_target(targets[0].id, Capability::Kind::query_quota);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->version, "3.0.0");
    // The id is still valid, but a CLI target can't serve desktop navigation, and that mismatch is
    // reported as a stale target too.
    auto stale = discovery.resolve_target(targets[0].id, Capability::Kind::desktop_navigation);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().display(), "stale Claude target " + targets[0].id);

    const auto known = claude_known_cli_directories(env_of({{"HOME", "/h"}}));
    EXPECT_EQ(known, (std::vector<fs::path>{"/h/.local/bin", "/h/.claude/local", "/h/.bun/bin", "/h/.volta/bin",
                                            "/h/.npm-global/bin", "/usr/local/bin"}));
    // The executable's own folder comes first, then the known folders, then what PATH adds. `/x`
    // is already present, so `/usr/bin:/x` contributes only `/usr/bin`.
    EXPECT_EQ(claude_verification_path_value("/x/claude", env_of({{"HOME", "/h"}, {"PATH", "/usr/bin:/x"}})),
              "/x:/h/.local/bin:/h/.claude/local:/h/.bun/bin:/h/.volta/bin:/h/.npm-global/bin:/usr/local/bin:/usr/bin");
}

TEST(ClaudeDiscovery, ExplicitPathAndTargetIds) {
    TempDir dir;
    put_script(dir.path() / "not-claude", "exit 0");
    ClaudeDiscoveryOptions options;
    options.explicit_cli_path = dir.path() / "not-claude";
    // An empty list differs from an unset one: it searches no folders, whereas an unset path falls
    // back to PATH from the environment.
    options.search_path = std::vector<fs::path>{};
    options.env = env_of({{"PATH", "/usr/bin:/bin"}});
    auto targets = ClaudeDiscovery(options).find_cli_installations();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].provenance, "explicit");
    // FNV-1a 64 of "claude\0cli\0/p", worked out by hand from the offset basis and prime.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The length 13 keeps the embedded zero bytes (6 + 1 + 3 + 1 + 2); without it the string would
    // end after `claude`. Unsigned arithmetic wraps modulo 2^64, as the hash requires.
    for (unsigned char c : std::string("claude\0cli\0/p", 13)) hash = (hash ^ c) * 0x100000001b3ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    EXPECT_EQ(claude_agent_target_id("cli", "/p"), std::string("claude:cli:") + hex);
}

// The real Claude Code from the project's npm peer folder, reached through a known folder.
TEST(ClaudeDiscovery, FindsTheRealClaudeCodeAndItsVersion) {
    const fs::path peer = CLAUDE_PEER_BIN;
    if (!fs::exists(peer)) GTEST_SKIP() << "the Claude Code peer is not installed (scripts/setup)";
    TempDir home;
    fs::create_directories(home.path() / ".local" / "bin");
    fs::create_symlink(peer, home.path() / ".local" / "bin" / "claude");
    ClaudeDiscoveryOptions options;
    options.env = env_of({{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}});
    auto targets = ClaudeDiscovery(options).find_cli_installations();
    // More than one is allowed because `/usr/local/bin` is a known folder whatever HOME says, and
    // the machine may have its own copy there. The folder under HOME is listed earlier, so the
    // linked peer is still first.
    ASSERT_GE(targets.size(), 1u);
    EXPECT_EQ(targets[0].provenance, "known_location");
    ASSERT_TRUE(targets[0].version.has_value());
    // The version is pinned exactly, so it has to change together with the installed peer.
    EXPECT_EQ(*targets[0].version, "2.1.351 (Claude Code)");
    EXPECT_EQ(targets[0].id, claude_agent_target_id("cli", fs::canonical(peer).string()));
}

}  // namespace
}  // namespace quor::claude
