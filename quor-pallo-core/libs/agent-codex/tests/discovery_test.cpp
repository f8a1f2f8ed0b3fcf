/*
 * Tests how Codex is found on the machine, how its quota is read, and how the result is reported
 * as surface status. Discovery and the quota probe run real child processes: small shell scripts
 * written into a temporary directory stand for Codex, and some hang, fail or answer wrongly on
 * purpose. The scripts record their process ids so that the tests can check that no child
 * survives. Version parsing, quota parsing and the status JSON are checked directly on literal
 * values. The probe counter of CodexDiscovery shows which answers came from the cache and which
 * needed a new process.
 */
#include "quor_agent_codex/discovery.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/json/tree_text.hpp"
#include "platform/testing/fakes.hpp"
#include "quor_agent_codex/quota.hpp"
#include "quor_agent_codex/surface_status.hpp"

namespace quor::codex {
namespace {

namespace fs = std::filesystem;

void write_script(const fs::path& file, const std::string& body) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is written and closed when this statement ends. That
    // matters because Linux refuses to execute a file that is still open for writing.
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
}

// The returned function owns its map, so it may outlive the caller's values. A name that is not
// listed reads as unset and never falls through to the real environment.
core::EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(CodexVersionLine, AcceptsOnlyACodexVersion) {
    struct Case {
        std::string out, err;
        std::optional<std::string> line;
    };
    // The version has to be on the first line, and stderr counts just when stdout is empty:
    // "warming up" on stdout hides a good version on stderr. A leading blank line, a missing
    // number, a word in place of the number and the joined name "codexcli" are refused. The line
    // end is cut off, including a carriage return.
    const std::vector<Case> cases = {
        {"codex-cli 0.46.0\n", "", "codex-cli 0.46.0"}, {"Codex 1.2\r\nmore", "", "Codex 1.2"},
        {"", "codex-cli 0.1.0\n", "codex-cli 0.1.0"},   {"warming up\n", "codex-cli 0.1.0\n", std::nullopt},
        {"\ncodex-cli 0.1.0\n", "", std::nullopt},      {"codex\n", "", std::nullopt},
        {"codex-cli dev\n", "", std::nullopt},          {"codexcli 1.0\n", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(codex_version_line(c.out, c.err), c.line) << c.out << "|" << c.err;
}

TEST(CodexVersionCompare, OrdersReleasesAndPreReleases) {
    // Dereferences without a check, so it may be used just for texts that are known to parse.
    auto v = [](std::string_view text) { return *parse_codex_version(text); };
    auto parsed = parse_codex_version("codex-cli 0.47.0-alpha.3+build5");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->minor, 47u);
    // The pre-release is split at its dots, and the build part after the plus sign is not included
    // in it.
    EXPECT_EQ(parsed->pre_release, (std::vector<std::string>{"alpha", "3"}));
    EXPECT_FALSE(parse_codex_version("codex-cli 0.1 0.2.0"));  // a later piece is never tried
    // Three numbers are needed for comparing, although "Codex 1.2" passes as a version line above.
    EXPECT_FALSE(parse_codex_version("codex 1.2"));
    // The parts compare as numbers: 10 is above 9, while a text comparison would put "0.10.0"
    // below "0.9.9".
    EXPECT_GT(compare_codex_versions(v("0.10.0"), v("0.9.9")), 0);
    // A release ranks above its own pre-releases.
    EXPECT_GT(compare_codex_versions(v("1.0.0"), v("1.0.0-rc.1")), 0);
    EXPECT_GT(compare_codex_versions(v("1.0.0-rc.2"), v("1.0.0-rc.1")), 0);
    EXPECT_GT(compare_codex_versions(v("1.0.0-rc"), v("1.0.0-1")), 0);  // a number is lower than a text
    // With equal leading pieces, the longer pre-release is the higher one. Build parts have no
    // influence, as the next check shows.
    EXPECT_GT(compare_codex_versions(v("1.0.0-rc.1.1"), v("1.0.0-rc.1")), 0);
    EXPECT_EQ(compare_codex_versions(v("1.0.0+a"), v("1.0.0+b")), 0);
    CodexTarget a{.version = "codex-cli 0.9.0", .path = "/b"};
    CodexTarget b{.version = "codex-cli 0.10.0", .path = "/a"};
    // Without a version this target goes last, although its path "/0" would sort first as text.
    // The newest version comes first.
    CodexTarget none{.path = "/0"};
    EXPECT_TRUE(codex_target_before(b, a));
    EXPECT_TRUE(codex_target_before(a, none));
    // An id is the prefix with the surface, followed by 16 characters that depend on the path. The
    // surface takes part as well, so the same path gives different ids for cli and desktop.
    EXPECT_EQ(codex_target_id("cli", "/usr/bin/codex").size(), std::string("codex:cli:").size() + 16);
    EXPECT_NE(codex_target_id("cli", "/a"), codex_target_id("desktop", "/a"));
}

TEST(CodexDiscovery, FindsLaunchersByRealPathCachesAnswersAndKillsHangs) {
    orvane::platform::fakes::TempDir home;
    const fs::path real = home.path() / "lib" / "node_modules" / "@openai" / "codex" / "bin" / "codex.js";
    write_script(real, "echo 'codex-cli 0.169.0'");
    fs::create_directories(home.path() / ".npm-global" / "bin");
    // Both links lead to the one real script. Discovery has to see through them and report a
    // single target.
    fs::create_symlink(real, home.path() / ".npm-global" / "bin" / "codex");
    fs::create_directories(home.path() / ".local" / "bin");
    fs::create_symlink(real, home.path() / ".local" / "bin" / "codex");  // the same program twice
    const fs::path pid_file = home.path() / "hang.pid";
    // The shell writes its own process id and then replaces itself with sleep by exec, so the
    // recorded id is that of the process that hangs. Without exec, sleep would be a child with
    // another id.
    write_script(home.path() / "hang" / "codex", "echo $$ > " + pid_file.string() + "\nexec /bin/sleep 30");
    write_script(home.path() / "wrong" / "codex", "echo 'something else 1.0'");

    CodexDiscovery discovery(
        {.env = env_of({{"HOME", home.path().string()},
                        {"PATH", (home.path() / "hang").string() + ":" + (home.path() / "wrong").string()}}),
         .version_deadline = std::chrono::milliseconds(500)});
    auto targets = discovery.cli_targets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].version, "codex-cli 0.169.0");
    EXPECT_EQ(targets[0].provenance, "known_location");
    // The path shown is the link through which the program was found, whereas the id is made from
    // the resolved file. The id therefore stays the same whichever link is found first.
    EXPECT_EQ(targets[0].path, home.path() / ".local" / "bin" / "codex");
    EXPECT_EQ(targets[0].id, codex_target_id("cli", fs::canonical(real).string()));
    // The hanging one was killed at its deadline.
    std::ifstream pid_in(pid_file);
    pid_t pid = 0;
    pid_in >> pid;
    // Guards the kill below: an id of 0 would address the test's own process group and make the
    // check meaningless.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and just tests whether the process exists. A killed child that has
    // not been waited for still exists as a zombie, so a failure here means that it was reaped
    // too.
    EXPECT_NE(::kill(pid, 0), 0);

    // What would answer the same again is cached; the hang is tried again, once more only.
    const std::size_t probes = discovery.probes_run();
    EXPECT_EQ(discovery.cli_targets().size(), 1u);
    // Of the programs found, the hanging one alone is run again. The good answer and the wrong
    // answer are both kept.
    EXPECT_EQ(discovery.probes_run(), probes + 1);
    // With the hanging script gone nothing is left to retry, so the next lookup starts no process.
    fs::remove(home.path() / "hang" / "codex");
    EXPECT_EQ(discovery.cli_targets().size(), 1u);
    EXPECT_EQ(discovery.probes_run(), probes + 1);
    // Changing the program behind the links makes the cached answer invalid. The count grows by
    // one, not two, because both links lead to the same file: one retry of the hang plus this run
    // make probes + 2.
    write_script(real, "echo 'codex-cli 0.170.0 rebuilt'");
    EXPECT_EQ(discovery.cli_targets()[0].version, "codex-cli 0.170.0 rebuilt");
    EXPECT_EQ(discovery.probes_run(), probes + 2);

    auto path = discovery.find_command_target(core::AgentCapability::Kind::app_server);
    ASSERT_TRUE(path);
    // The capability is known but no target offers it, so the answer is an error that names the
    // capability, not an empty path.
    auto missing = discovery.find_command_target(core::AgentCapability::Kind::desktop_navigation);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Codex capability DesktopNavigation has no verified command target");
    // A configured path is trimmed and returned as written, with its upper-case letter. The word
    // "auto", also trimmed, hands the choice to discovery instead.
    EXPECT_EQ(*codex_resolve_executable("  /opt/Codex  ", core::AgentCapability::Kind::app_server, discovery),
              "/opt/Codex");
    EXPECT_EQ(*codex_resolve_executable(" auto ", core::AgentCapability::Kind::app_server, discovery), path->string());

    // Two surfaces are listed even though one is not installed. The missing one still reports its
    // capabilities, with a reason, so a caller can show why they are unavailable.
    auto surfaces = discovery.surfaces();
    ASSERT_EQ(surfaces.size(), 2u);
    EXPECT_TRUE(surfaces[0].installed);
    EXPECT_EQ(surfaces[0].capability_statuses.size(), 6u);
    EXPECT_EQ(surfaces[0].capability_statuses[0].preferred_target_id, targets[0].id);
    EXPECT_FALSE(surfaces[1].installed);
    ASSERT_EQ(surfaces[1].capability_statuses.size(), 7u);
    for (const auto& status : surfaces[1].capability_statuses) EXPECT_EQ(status.unavailable_reason, "not_installed");

    // A chosen target is looked up afresh: present with the capability, or stale.
    const std::string id = targets[0].id;
    auto resolved = discovery.resolve_target(id, core::AgentCapability::Kind::query_quota);
    ASSERT_TRUE(resolved) << resolved.error().display();
    EXPECT_EQ(resolved->path, targets[0].path);
    EXPECT_EQ(resolved->version, "codex-cli 0.170.0 rebuilt");
    // One worker and one blocking thread are enough here, because the test thread waits on the
    // future outside the pool. Waiting on the worker itself would block the thread that has to run
    // the coroutine.
    orvane::Runtime pool(orvane::Runtime::Options{.workers = 1, .blocking_threads = 1});
    auto pooled = boost::asio::co_spawn(pool.executor(),
                                        discovery.resolve_target(pool, id, core::AgentCapability::Kind::app_server),
                                        boost::asio::use_future);
    auto on_pool = pooled.get();
    ASSERT_TRUE(on_pool) << on_pool.error().display();
    EXPECT_EQ(on_pool->id, id);
    const fs::path other = home.path() / "other" / "codex";
    // A working Codex program, but in a directory that discovery does not search. Its id is well
    // formed and still counts as stale, since ids are matched against what discovery finds and are
    // not traced back to a path.
    write_script(other, "echo 'codex-cli 1.0.0'");
    const struct {
        const char* name;
        std::string id;
        core::AgentCapability capability;
    } stale_cases[] = {
        {"a capability the target lacks", id, core::AgentCapability::Kind::desktop_navigation},
        {"an id never found", codex_target_id("cli", other.string()), core::AgentCapability::Kind::app_server},
    };
    for (const auto& c : stale_cases) {
        auto stale = discovery.resolve_target(c.id, c.capability);
        ASSERT_FALSE(stale) << c.name;
        EXPECT_EQ(stale.error().kind(), core::ConnectorError::Kind::other) << c.name;
        EXPECT_EQ(stale.error().display(), "stale Codex target " + c.id) << c.name;
    }
    // The links remain but now lead nowhere. An answer taken from the cache would still offer the
    // target, so this also checks that resolving looks at the disk again.
    fs::remove(real);  // the program is gone: its target with it
    auto gone = discovery.resolve_target(id, core::AgentCapability::Kind::app_server);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "stale Codex target " + id);
}

// A cold start that outlasts the bound, or a program that could not start, is no answer: the next
// look asks again and finds Codex, as a forced detection would.
TEST(CodexDiscovery, AProbeThatTimedOutOrFailedToStartIsTriedAgain) {
    orvane::platform::fakes::TempDir home;
    const fs::path first_run = home.path() / "warmed-up";
    const fs::path slow = home.path() / "slow" / "codex";
    // The first run leaves a marker file and then sleeps past the deadline; later runs see the
    // marker and answer at once. This imitates a slow first start that succeeds on the second try.
    write_script(slow, "if [ ! -e " + first_run.string() + " ]; then : > " + first_run.string() +
                           "; exec /bin/sleep 30; fi\necho 'codex-cli 0.171.0'");
    // A program the system cannot start (its interpreter is missing) until it is put right.
    const fs::path broken = home.path() / "broken" / "codex";
    fs::create_directories(broken.parent_path());
    // The interpreter named in the first line does not exist yet, so the system refuses to start
    // the script even though the file itself is executable.
    std::ofstream(broken) << "#!" << (home.path() / "no-such-shell").string() << "\necho 'codex-cli 0.172.0'\n";
    fs::permissions(broken, fs::perms::owner_all);
    // Remembers the file's time, to prove later that the retry was not caused by a change to the
    // file.
    struct stat before {};
    ASSERT_EQ(::stat(broken.c_str(), &before), 0);

    // Given search directories limit the lookup to these two programs, which makes the probe
    // counts below exact.
    CodexDiscovery discovery({.search_dirs = std::vector<fs::path>{slow.parent_path(), broken.parent_path()},
                              .version_deadline = std::chrono::milliseconds(500)});
    EXPECT_TRUE(discovery.cli_targets().empty());
    // Two probes ran, one stopped at its deadline and one that could not start. Neither outcome is
    // kept as an answer, or the second lookup would find nothing.
    EXPECT_EQ(discovery.probes_run(), 2u);
    fs::create_symlink("/bin/sh", home.path() / "no-such-shell");  // the file itself is unchanged
    struct stat after {};
    ASSERT_EQ(::stat(broken.c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    auto targets = discovery.cli_targets();
    ASSERT_EQ(targets.size(), 2u);
    // The order follows the search directories, not the versions: 0.171.0 from the first directory
    // stands before 0.172.0 from the second.
    EXPECT_EQ(targets[0].version, "codex-cli 0.171.0");
    EXPECT_EQ(targets[1].version, "codex-cli 0.172.0");
    EXPECT_EQ(discovery.probes_run(), 4u);
    auto found = discovery.find_command_target(core::AgentCapability::Kind::query_quota);
    ASSERT_TRUE(found) << found.error().display();
    // The first target in that same order is chosen, although the other one is newer.
    EXPECT_EQ(*found, slow);
    EXPECT_EQ(discovery.probes_run(), 4u);  // found ones are kept
}

TEST(CodexQuotaResults, WindowsCreditsIdentityAndAuthentication) {
    // The document includes spellings in both camel case and snake case, and the parser has to
    // read either.
    auto parse = [](std::string_view text) { return orvane::json::parse_tree(text); };
    auto snapshot = codex_rate_limits_from_result(
        parse(
            R"({"rateLimits":{"planType":"plus","primary":{"usedPercent":150,"windowDurationMins":300,"resetsAt":1700000000},
                "secondary":{"used_percent":37.5,"window_duration_mins":10080,"reset_at":5,"resetsAt":6}},
                "rateLimitResetCredits":{"availableCount":2}})"),
        parse(R"({"account":{"email":" a@b.c ","type":"chatgpt"}})"));
    EXPECT_EQ(snapshot.source, "local_cli");
    ASSERT_EQ(snapshot.windows.size(), 2u);
    // Windows are named by their length: 300 minutes is "5h", and 10080 minutes, which is 7 times
    // 24 times 60, is "weekly".
    EXPECT_EQ(snapshot.windows[0].id, "5h");
    // The given 150 is limited to 100, so the remaining share is 0 and does not turn negative. In
    // the second window 100 minus 37.5 leaves 62.5.
    EXPECT_EQ(snapshot.windows[0].used_percent, 100.0);
    EXPECT_EQ(snapshot.windows[0].remaining_percent, 0.0);
    EXPECT_EQ(snapshot.windows[0].resets_at_unix_seconds, 1700000000);
    EXPECT_EQ(snapshot.windows[1].id, "weekly");
    EXPECT_EQ(snapshot.windows[1].remaining_percent, 62.5);
    // Both spellings of the reset time are present with different values, and reset_at with 5 wins
    // over resetsAt with 6.
    EXPECT_EQ(snapshot.windows[1].resets_at_unix_seconds, 5);
    EXPECT_EQ(snapshot.identity->email, "a@b.c");
    EXPECT_EQ(snapshot.identity->plan, "plus");
    ASSERT_TRUE(snapshot.credits);
    // The count of available resets is enough to create the credits entry, while has_credits stays
    // false because nothing said that there are credits.
    EXPECT_EQ(snapshot.credits->rate_limit_resets_available, 2u);
    EXPECT_FALSE(snapshot.credits->has_credits);

    // The windows may also stand at the top level, without a rateLimits member. The primary one
    // gives its share as text, not as a number, and is left out.
    auto other = codex_rate_limits_from_result(
        parse(R"({"primary":{"usedPercent":"42"},"secondary":{"usedPercent":10,"windowDurationMins":60}})"),
        std::nullopt);
    ASSERT_EQ(other.windows.size(), 1u);
    // 60 minutes is not a length with its own name, so the id and the title fall back to the
    // member's name.
    EXPECT_EQ(other.windows[0].id, "secondary");
    EXPECT_EQ(other.windows[0].title, "Secondary limit");
    EXPECT_EQ(other.windows[0].window_minutes, 60u);
    EXPECT_FALSE(other.credits);
    EXPECT_FALSE(other.identity);
    // A length written as 300.0 is not an integer in JSON terms and is ignored, so the window
    // keeps the name it was given instead of becoming "5h".
    const Json fraction_window = parse(R"({"usedPercent":1,"windowDurationMins":300.0})");
    auto fraction = codex_rate_limit_window("primary", &fraction_window);
    EXPECT_EQ(fraction->id, "primary");
    EXPECT_FALSE(fraction->window_minutes);

    // The function returns an error or nothing. Without an account answer there is no ground to
    // refuse, so the quota is still asked for.
    EXPECT_FALSE(check_codex_quota_auth(std::nullopt));
    // The spellings API_KEY, api-key and apikey all count as an API key: letter case and
    // separators do not matter. A type of "chatgpt" next to such a mode does not outweigh it.
    EXPECT_TRUE(check_codex_quota_auth(parse(R"({"account":{"authMode":"API_KEY"}})")));
    EXPECT_TRUE(check_codex_quota_auth(parse(R"({"account":{"type":"chatgpt","auth_mode":"api-key"}})")));
    // No sign-in at all (a model provider of Codex's own configuration) is told apart from an API key.
    EXPECT_EQ(check_codex_quota_auth(parse(R"({"account":null,"requiresOpenaiAuth":false})"))->display(),
              "quota unavailable: no account is signed in; the model provider Codex uses reports no quota");
    // No sign-in where Codex needs one: told as such, not as a quota that could not be read.
    EXPECT_EQ(check_codex_quota_auth(parse(R"({"account":null,"requiresOpenaiAuth":true})"))->display(),
              "quota unavailable: no Codex account is signed in; sign in to Codex to see its quota");
    // When the server does not say whether a sign-in is needed, it is taken as needed.
    EXPECT_EQ(check_codex_quota_auth(parse(R"({"account":null})"))->display(),
              "quota unavailable: no Codex account is signed in; sign in to Codex to see its quota");
    // The mode is also read from the top level when there is no account member.
    EXPECT_EQ(check_codex_quota_auth(parse(R"({"authMode":"apikey"})"))->display(),
              "quota unavailable: the current authentication mode does not expose quota data");
}

// A scripted app server: answers by the lines of `script` (one per request it reads).
fs::path quota_server_script(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path file = dir / name;
    write_script(file, body);
    return file;
}

TEST(CodexQuotaProbe, ExchangesLinesAndEndsTheChildOnEveryPath) {
    orvane::platform::fakes::TempDir dir;
    auto spawner = orvane::platform::make_process_spawner();
    // Puts a plain log line and a notification in front of the reply to request 1. The probe must
    // skip both and keep waiting for the matching id.
    const std::string reply_init = R"(read l; echo 'log line'; echo '{"method":"note"}'; echo '{"id":1,"result":{}}')";
    struct Case {
        std::string name;
        std::string body;
        std::string error;  // empty: success
    };
    // The probe numbers its requests: 1 for initialize, 2 for the account and 3 for the rate
    // limits. An id must match as a number, so the text "3" is passed over, and with no other
    // reply the request times out. In the late account case the one-second sleep outlasts the 500
    // ms account wait; the probe goes on to the rate limits, skips the late reply 2 and takes
    // reply 3.
    const std::vector<Case> cases = {
        {"ok with noise and CRLF", reply_init + R"(
read l; printf '{"id":2,"result":{"account":{"email":"e@x"}}}\r\n'
read l; echo '{"id":"3","result":{}}'; echo '{"id":3,"result":{"primary":{"usedPercent":5,"windowDurationMins":300}}}'
sleep 30)",
         ""},
        {"late account answer", reply_init + R"(
read l; sleep 1
read l; echo '{"id":2,"result":{"account":{"email":"late"}}}'; echo '{"id":3,"result":{"primary":{"usedPercent":5}}}'
sleep 30)",
         ""},
        {"error on initialize", R"(read l; echo '{"id":1,"error":{"code":-32600,"message":"no"}}'; sleep 30)",
         R"(codex rpc error: {"code":-32600,"message":"no"})"},
        {"api key", reply_init + R"(
read l; echo '{"id":2,"result":{"account":{"type":"apiKey"}}}'; sleep 30)",
         "quota unavailable: the current authentication mode does not expose quota data"},
        {"no windows", reply_init + R"(
read l; echo '{"id":2,"result":{}}'
read l; echo '{"id":3,"result":{"credits":{"hasCredits":true}}}'; sleep 30)",
         "codex app-server returned no quota windows"},
        {"string id never matches", reply_init + R"(
read l; echo '{"id":2,"result":{}}'
read l; echo '{"id":"3","result":{"primary":{"usedPercent":5}}}'; sleep 30)",
         "codex rpc request 3 timed out"},
        {"exits at once", "exit 0", "(write fails or output closed)"},
        // What the real app server (0.177.3) answered without an account, replayed: its account
        // answer says so, before its refusal of the rate limits ("codex account authentication
        // required to read rate limits").
        {"real transcript without an account",
         "read l; sed -n 1,2p " CODEX_QUOTA_TRANSCRIPT "\nread l; sed -n 3p " CODEX_QUOTA_TRANSCRIPT
         "\nread l; sed -n 4p " CODEX_QUOTA_TRANSCRIPT "\nsleep 30",
         "quota unavailable: no Codex account is signed in; sign in to Codex to see its quota"},
    };
    for (const Case& c : cases) {
        // Names the case in the failure output, because the assertions below are the same for the
        // whole table.
        SCOPED_TRACE(c.name);
        const fs::path pid_file = dir.path() / (std::to_string(&c - cases.data()) + ".pid");
        // The index in the table makes the script and pid file names unique, so one case cannot
        // read the process id left by another.
        const fs::path server = quota_server_script(dir.path(), "server" + std::to_string(&c - cases.data()),
                                                    "echo $$ > " + pid_file.string() + "\n" + c.body);
        // The account wait is shorter than the sleep in the late case, and the rate limits wait is
        // long enough for what is left of it: about 500 ms of 1500. Changing one of these times
        // means checking the scripts as well.
        CodexQuotaProbeOptions options{.command = server.string(),
                                       .initialize_wait = std::chrono::milliseconds(2000),
                                       .account_wait = std::chrono::milliseconds(500),
                                       .rate_limits_wait = std::chrono::milliseconds(1500)};
        auto result = run_codex_quota_probe(*spawner, options);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error().display();
            EXPECT_FALSE(result->windows.empty());
        } else {
            ASSERT_FALSE(result);
            const std::string shown = result.error().display();
            // A child that exits at once may be gone before the first write or just after it.
            // Which of the two errors appears depends on timing, so either is accepted.
            if (c.error == "(write fails or output closed)") {
                EXPECT_TRUE(shown.starts_with("write codex rpc: ") || shown == "codex rpc closed stdout") << shown;
            } else {
                // Compares the beginning of the text, which leaves room for more detail after it.
                EXPECT_TRUE(shown.starts_with(c.error)) << shown;
            }
        }
        // Checked after success and failure alike: the scripts would sleep on for 30 seconds, so
        // the process can be gone this early just because the probe ended it.
        std::ifstream pid_in(pid_file);
        pid_t pid = 0;
        pid_in >> pid;
        ASSERT_GT(pid, 0);
        EXPECT_NE(::kill(pid, 0), 0) << "the server still runs";
    }

    // A cancelled caller: the probe ends within its polling slice and the child is gone.
    const fs::path pid_file = dir.path() / "cancel.pid";
    // This server reads nothing and never answers, so the probe is still waiting for its first
    // reply when the flag is set.
    const fs::path server =
        quota_server_script(dir.path(), "hang", "echo $$ > " + pid_file.string() + "\nexec sleep 30");
    std::atomic<bool> cancelled{false};
    std::thread canceller([&cancelled] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = true;
    });
    auto result = run_codex_quota_probe(*spawner, {.command = server.string()}, &cancelled);
    // Joined before the first assertion, because an ASSERT that returns early would destroy a
    // thread that is still joinable and terminate the whole test program.
    canceller.join();
    ASSERT_FALSE(result);
    std::ifstream pid_in(pid_file);
    pid_t pid = 0;
    pid_in >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0);

    // A program that cannot be started fails in the spawn step, with its own text, instead of
    // looking like a server that closed its output.
    auto missing = run_codex_quota_probe(*spawner, {.command = (dir.path() / "nothing-here").string()});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("session spawn failed: spawn codex app-server: "));
}

TEST(AgentSurfaceStatus, ReportsTheFirstTargetAndDefaultNames) {
    SurfaceInventory claude;
    claude.provider = core::AgentProvider::Kind::claude_code;
    claude.surface.kind = core::AgentSurfaceKind::Kind::cli;
    claude.installed = true;
    claude.targets = {CodexTarget{.id = "claude:cli:1", .version = "2.0", .provenance = "known_location"},
                      CodexTarget{.id = "claude:cli:2"}};
    claude.capability_statuses = {{core::AgentCapability::Kind::configure_hooks,
                                   false,
                                   std::nullopt,
                                   "not_installed",
                                   {core::AgentSurfaceKind{core::AgentSurfaceKind::Kind::cli}}}};
    // The inventory holds two targets, and the first supplies the id, version and provenance of
    // the status.
    const AgentSurfaceStatus status = agent_surface_status(claude);
    // The provider code and the display name are formed separately: "claude-code" is the code,
    // while the default name joins "claude" with the surface kind.
    EXPECT_EQ(status.provider, "claude-code");
    EXPECT_EQ(status.display_name, "claude cli");
    EXPECT_EQ(status.target_id, "claude:cli:1");
    EXPECT_FALSE(status.enabled);
    const Json json = agent_surface_status_json(status);
    EXPECT_EQ(json["provenance"], "known_location");
    EXPECT_EQ(json["capabilities"][0]["capability"], "configure_hooks");
    EXPECT_EQ(json["capabilities"][0]["affectedSurfaces"], Json::array({"cli"}));

    SurfaceInventory other;
    other.provider = core::AgentProvider::Kind::open_code;
    other.surface.kind = core::AgentSurfaceKind::Kind::desktop;
    const AgentSurfaceStatus none = agent_surface_status(other);
    // This provider has no code of its own in the status and becomes "unknown", but its default
    // display name still says which one it is.
    EXPECT_EQ(none.provider, "unknown");
    EXPECT_EQ(none.display_name, "opencode desktop");
    // Without targets there is no id, and the version is written as null in the JSON.
    EXPECT_FALSE(none.target_id);
    EXPECT_TRUE(agent_surface_status_json(none)["version"].is_null());
}

// Each capability entry of a surface, in order, as the surface listing writes it.
TEST(AgentSurfaceStatus, CapabilityEntriesKeepTheirOrderAndTextForms) {
    using Surface = core::AgentSurfaceKind;
    struct Case {
        const char* name;
        AgentCapabilityStatus given;
        // A brace list of pairs that start with a text becomes a JSON object, so the comparison
        // covers the member names and values but not the order of the members.
        Json written;
    };
    // Together the cases show that a missing target id or reason is written as null, that no
    // surfaces give an empty array, that surfaces keep the order given (desktop before cli), and
    // that custom capabilities and surfaces appear under their own text.
    const std::vector<Case> cases = {
        {"no reason and no affected surfaces",
         {core::AgentCapability::Kind::headless_process, true, "codex:cli:1", std::nullopt, {}},
         {{"capability", "headless_process"},
          {"available", true},
          {"preferredTargetId", "codex:cli:1"},
          {"unavailableReason", nullptr},
          {"affectedSurfaces", Json::array()}}},
        {"unavailable, surfaces in their order",
         {core::AgentCapability::Kind::query_quota,
          false,
          std::nullopt,
          "not_installed",
          {Surface{Surface::Kind::desktop, {}}, Surface{Surface::Kind::cli, {}}}},
         {{"capability", "query_quota"},
          {"available", false},
          {"preferredTargetId", nullptr},
          {"unavailableReason", "not_installed"},
          {"affectedSurfaces", Json::array({"desktop", "cli"})}}},
        {"custom capability and surface texts",
         {core::AgentCapability::custom("watch_logs"),
          false,
          std::nullopt,
          "unsupported",
          {Surface{Surface::Kind::custom, "web"}}},
         {{"capability", "watch_logs"},
          {"available", false},
          {"preferredTargetId", nullptr},
          {"unavailableReason", "unsupported"},
          {"affectedSurfaces", Json::array({"web"})}}},
    };
    SurfaceInventory inventory;
    inventory.provider = core::AgentProvider::Kind::codex;
    Json expected = Json::array();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceInventory one;
        one.provider = core::AgentProvider::Kind::codex;
        one.capability_statuses = {c.given};
        // Checked alone first, so that a wrong entry shows up under its case name. The same
        // entries are then collected and compared as one list, where their order matters.
        EXPECT_EQ(agent_surface_status_json(agent_surface_status(one))["capabilities"], Json::array({c.written}));
        inventory.capability_statuses.push_back(c.given);
        expected.push_back(c.written);
    }
    EXPECT_EQ(agent_surface_status_json(agent_surface_status(inventory))["capabilities"], expected);
    inventory.capability_statuses.clear();
    // An inventory without capabilities still writes an array, so a reader can loop over it
    // without a test for null.
    EXPECT_EQ(agent_surface_status_json(agent_surface_status(inventory))["capabilities"], Json::array());
}

}  // namespace
}  // namespace quor::codex
