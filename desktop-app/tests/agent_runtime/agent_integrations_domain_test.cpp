// The "agentIntegrations" procedures over a real settings file in a temporary home, with a hook
// installer double that writes real hook files there and a discovery double.
#include "agent_runtime/agent_integrations_domain.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "agent_integration/surface_status.hpp"
#include "agent_runtime/agent_runtime_facade.hpp"
#include "agent_runtime/agent_switches.hpp"
#include "agent_runtime/codex_connector.hpp"
#include "codex_runtime/codex_runtime_manager.hpp"
#include "quor_agent_codex/discovery.hpp"
#include "agent_runtime/agent_quota_domain.hpp"
#include "domain_test_support.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::agent_runtime {
namespace {

using namespace std::chrono_literals;
using agent_integration::AgentSurfaceStatus;
using surfaces::testing::CallAnswer;

// Each provider's hooks as one file under <home>/hooks; a pause before each change gives another
// switch the chance to interleave, as real installs (file edits, a bridge copy) do.
class FileHookInstaller final : public agent_integration::AgentHookInstaller {
public:
    explicit FileHookInstaller(std::filesystem::path dir) : dir_(std::move(dir)) {
        // An ofstream does not create missing folders, so the folder has to exist before the first
        // install.
        std::filesystem::create_directories(dir_);
    }
    asio::awaitable<Result<void>> install_agent_hooks(std::string provider, bool enabled) override {
        asio::steady_timer pause(co_await asio::this_coro::executor, 30ms);
        co_await pause.async_wait(asio::use_awaitable);
        // Noted after the pause and before the file changes, so the list holds the calls in the
        // order in which they take effect, undo calls included.
        calls.push_back(provider + (enabled ? " on" : " off"));
        const auto file = dir_ / (provider + "-hooks.json");
        if (enabled) {
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the caller goes on to save the settings.
            std::ofstream(file) << R"({"hooks":[{"command":"quor-hook-bridge )" << provider << R"("}]})";
        } else {
            // Removing a file that is not there is no error for std::filesystem::remove, so
            // switching off twice does no harm.
            std::filesystem::remove(file);
        }
        co_return Result<void>{};
    }
    std::filesystem::path dir_;
    std::vector<std::string> calls;
};

class ScriptedDiscovery final : public agent_integration::AgentSurfaceDiscovery {
public:
    asio::awaitable<Result<std::vector<AgentSurfaceStatus>>> discover_agent_surfaces(bool force) override {
        // The flag is noted before the scripted failure is looked at, so a failing discovery
        // counts as a call too.
        forces.push_back(force);
        // The failure stays in force for each later call until the test resets it.
        if (failure) co_return fail(*failure);
        co_return surfaces;
    }
    asio::awaitable<void> clear_surface_cache() override {
        ++cleared;
        co_return;
    }
    std::vector<AgentSurfaceStatus> surfaces;
    std::optional<std::string> failure;
    std::vector<bool> forces;
    int cleared = 0;
};

// Reads the saved settings with a JSON parser other than the program's own, so a mistake shared by
// its writer and reader cannot hide. The expression sees the integration section as c, and the
// answer is Python's own print form, such as "[True, False]". The expression stands inside double
// quotes in a shell command, so it must use single quotes only; the path stands in single quotes
// and must hold none. Python's error text is sent to the same pipe and so shows up in the failed
// comparison.
std::string python_json(const std::filesystem::path& file, const std::string& expression) {
    const std::string command =
        "/usr/bin/python3 -c \"import json,sys; c=json.load(open(sys.argv[1]))"
        "['agent_provider_integration_config']; print(" +
        expression + ")\" '" + file.string() + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // A line longer than 511 characters arrives in pieces, which the loop joins again.
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A folder nobody may add to or remove from: immutable for root, read-only for anyone else.
class FrozenFolder {
public:
    // Root is not held back by permission bits, so for root the immutable attribute is used
    // instead. Setting it can fail, on a file system without such attributes for instance, and
    // then frozen() is false and the test has to skip.
    explicit FrozenFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
        if (::geteuid() == 0) {
            frozen_ = std::system(("chattr +i '" + dir_.string() + "' 2>/dev/null").c_str()) == 0;
        } else {
            // Read and search rights stay, so files already in the folder can still be opened.
            // Without the write right no entry can be created, renamed or removed there, which is
            // what makes a save fail.
            std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            frozen_ = true;
        }
    }
    // Has to run before the temporary home is deleted, since a frozen folder cannot be emptied.
    // The tests therefore keep the object in an inner block, which also ends it when they skip or
    // fail half way.
    ~FrozenFolder() {
        if (::geteuid() == 0)
            (void)std::system(("chattr -i '" + dir_.string() + "' 2>/dev/null").c_str());
        else
            std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    }
    bool frozen() const { return frozen_; }

private:
    std::filesystem::path dir_;
    bool frozen_ = false;
};

// Wires the procedures to the doubles and counts what they report through the callbacks. Each test
// gets a new fixture, so counters, settings file and hook files start empty.
class AgentIntegrationsDomain : public ::testing::Test {
protected:
    void SetUp() override {
        router_.provide("agentIntegrations",
                        agent_integration_procedures(
                            runtime_, {.settings = settings_,
                                       .hooks = hooks_,
                                       .discovery = discovery_,
                                       .set_codex_runtime_enabled = [this](bool on) -> asio::awaitable<void> {
                                           // Keeps each value passed on, so a test can tell a
                                           // single call from a repeated one and see that a switch
                                           // of another provider made none.
                                           codex_runtime_.push_back(on);
                                           co_return;
                                       },
                                       .invalidate_quota = [this] { ++quota_cleared_; },
                                       .changed = [this] { ++told_; }}));
    }
    // Runs a procedure through the router on the runtime's executor and returns its answer as
    // text, a refusal included. The input is JSON text; the default "null" is for a procedure
    // called without arguments.
    CallAnswer call(const std::string& name, const std::string& input = "null") {
        return surfaces::testing::call_on(runtime_.executor(), router_, "agentIntegrations." + name, input);
    }
    std::filesystem::path settings_file() { return home_.path() / "config" / "settings.json"; }
    std::string hook_bytes(const std::string& provider) {
        const auto file = hooks_->dir_ / (provider + "-hooks.json");
        // A marker no hook file contains, so a missing file is told apart from an empty one when
        // two states are compared.
        return std::filesystem::exists(file) ? testing_support::read_file_bytes(file) : "<absent>";
    }

    // Declared first because the settings store and the hook installer below are built from its
    // path. Members are destroyed in reverse order, so the folder goes last, after all that writes
    // into it.
    platform::fakes::TempDir home_;
    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
    std::shared_ptr<settings_store::SettingsStore> settings_ = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(home_.path()));
    std::shared_ptr<FileHookInstaller> hooks_ = std::make_shared<FileHookInstaller>(home_.path() / "hooks");
    std::shared_ptr<ScriptedDiscovery> discovery_ = std::make_shared<ScriptedDiscovery>();
    std::vector<bool> codex_runtime_;
    int quota_cleared_ = 0;
    int told_ = 0;  // switches told to the pages
    surfaces::ProcedureRouter router_;
};

TEST_F(AgentIntegrationsDomain, AFreshProfileAnswersTheCatalogueAllOff) {
    auto config = call("getConfig");
    ASSERT_TRUE(config.ok) << config.text;
    const auto value = json::parse_tree(config.text);
    // The sizes are asserted before the indexed reads below, which rely on these entries being
    // there.
    ASSERT_EQ(value.at("providers").size(), 2u);
    ASSERT_EQ(value.at("surfaces").size(), 4u);
    ASSERT_EQ(value.at("terminalIntegrations").size(), 4u);
    EXPECT_EQ(value.at("providers")[0].at("provider"), "claude-code");
    EXPECT_EQ(value.at("surfaces")[3].at("displayName"), "Codex Desktop");
    EXPECT_EQ(value.at("terminalIntegrations")[2].at("integrationId"), "iterm2");
    // The search relies on the answer being written without spaces; one match anywhere would mean
    // that a provider, surface or terminal starts switched on.
    EXPECT_EQ(config.text.find("\"enabled\":true"), std::string::npos);
    // Lookups by name cannot show the order of the members, so the first 28 characters of the raw
    // text are compared: "providers" must come first, and "provider" first within it.
    EXPECT_EQ(config.text.substr(0, 28), R"({"providers":[{"provider":"c)");
}

TEST_F(AgentIntegrationsDomain, SwitchesFollowTheirRules) {
    // " Claude " is trimmed, case-folded and taken as claude-code. Switching the provider on also
    // switches on both its surfaces, which stand at indexes 0 and 1 of the catalogue.
    auto on = call("setProviderEnabled", R"({"provider":" Claude ","enabled":true})");
    ASSERT_TRUE(on.ok) << on.text;
    auto value = json::parse_tree(on.text);
    EXPECT_TRUE(value.at("providers")[0].at("enabled"));
    EXPECT_TRUE(value.at("surfaces")[0].at("enabled"));
    EXPECT_TRUE(value.at("surfaces")[1].at("enabled"));
    // Two surfaces went on, but the hooks belong to the provider and are installed once, under its
    // full id.
    EXPECT_EQ(hooks_->calls, std::vector<std::string>{"claude-code on"});
    EXPECT_EQ(quota_cleared_, 1);
    EXPECT_EQ(told_, 1);

    // One of two surfaces off keeps the provider on; the last one off takes it and its hooks off.
    auto one_off = call("setSurfaceEnabled", R"({"provider":"claude-code","surface":"CLI","enabled":false})");
    ASSERT_TRUE(one_off.ok) << one_off.text;
    EXPECT_TRUE(json::parse_tree(one_off.text).at("providers")[0].at("enabled"));
    // "claudecode" is one more accepted spelling of the same provider. The CLI is off by now, so
    // this is its last surface.
    auto last_off = call("setSurfaceEnabled", R"({"provider":"claudecode","surface":"desktop","enabled":false})");
    ASSERT_TRUE(last_off.ok) << last_off.text;
    EXPECT_FALSE(json::parse_tree(last_off.text).at("providers")[0].at("enabled"));
    EXPECT_EQ(hooks_->calls.back(), "claude-code off");
    EXPECT_EQ(hook_bytes("claude-code"), "<absent>");
    // Three switches have been made so far and the cache was cleared twice, so a switch does not
    // always clear it.
    EXPECT_EQ(discovery_->cleared, 2);

    // The array form gives the arguments by position: provider, then enabled.
    auto codex = call("setProviderEnabled", R"(["codex",true])");
    ASSERT_TRUE(codex.ok) << codex.text;
    // Exactly one entry: the three Claude Code switches before did not touch the Codex runtime.
    EXPECT_EQ(codex_runtime_, std::vector<bool>{true});

    auto terminal = call("setTerminalEnabled", R"({"integrationId":"iTerm2","enabled":true})");
    ASSERT_TRUE(terminal.ok) << terminal.text;
    // The saved list keeps the order of the catalogue, where iterm2 is at index 2, so only the
    // third value turns True.
    EXPECT_EQ(python_json(settings_file(), "[t['enabled'] for t in c['terminalIntegrations']]"),
              "[False, False, True, False]");
    // Each saved switch is told to the pages, the terminal's as the agents'.
    EXPECT_EQ(told_, 5);

    struct Refusal {
        const char* procedure;
        const char* input;
        const char* answer;
    };
    // Refusals quote the input as it was sent, not its trimmed form. That is why " web " leaves
    // two spaces after the colon and one at the end.
    const Refusal refusals[] = {
        {"setProviderEnabled", R"({"provider":"opencode","enabled":true})",
         "BAD_REQUEST Unsupported agent provider integration: opencode"},
        {"setSurfaceEnabled", R"({"provider":"codex","surface":" web ","enabled":true})",
         "BAD_REQUEST Unsupported agent surface integration:  web "},
        {"setTerminalEnabled", R"({"integrationId":"kitty","enabled":true})",
         "BAD_REQUEST Unsupported terminal API integration: kitty"},
    };
    // Taken after the accepted switches, so the file exists and has content that a refused switch
    // could spoil.
    const std::string before = testing_support::read_file_bytes(settings_file());
    for (const auto& r : refusals) {
        auto answer = call(r.procedure, r.input);
        EXPECT_EQ(answer.text, r.answer);
        EXPECT_EQ(answer.status, 400);
    }
    EXPECT_EQ(testing_support::read_file_bytes(settings_file()), before);
    // A refused switch changed nothing to tell.
    EXPECT_EQ(told_, 5);
}

TEST_F(AgentIntegrationsDomain, TwoSwitchesAtOnceBothLand) {
    // Both switches are started before either is waited for, and the runtime has two workers. Each
    // changes a different entry of the same saved section. If both read the settings before either
    // saved, the later save would drop the earlier surface; the installer's pause makes that
    // overlap likely enough to show.
    auto first = asio::co_spawn(
        runtime_.executor(),
        surfaces::call_procedure(*router_.find("agentIntegrations.setSurfaceEnabled"), {},
                                 json::parse_tree(R"({"provider":"claude","surface":"cli","enabled":true})")),
        asio::use_future);
    auto second = asio::co_spawn(
        runtime_.executor(),
        surfaces::call_procedure(*router_.find("agentIntegrations.setSurfaceEnabled"), {},
                                 json::parse_tree(R"({"provider":"codex","surface":"desktop","enabled":true})")),
        asio::use_future);
    // get() alone would wait without limit, so a deadlock between the two switches is turned into
    // a failed assertion here.
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // The rows come in the order of the saved list, so the expected text does not depend on which
    // switch finished first.
    EXPECT_EQ(python_json(settings_file(), "[(s['provider'], s['surface']) for s in c['surfaces'] if s['enabled']]"),
              "[('claude-code', 'cli'), ('codex', 'desktop')]");
    // One surface is enough to switch its provider on, so both providers are on although neither
    // was switched directly.
    EXPECT_EQ(python_json(settings_file(), "[p['enabled'] for p in c['providers']]"), "[True, True]");
}

TEST_F(AgentIntegrationsDomain, AFailedSaveLeavesTheHookFilesAsTheyWere) {
    // Has to succeed before the folder is frozen: it creates the settings file and the Claude Code
    // hook file that the failed switches must leave alone.
    ASSERT_TRUE(call("setProviderEnabled", R"({"provider":"claude-code","enabled":true})").ok);
    const std::string claude_hooks = hook_bytes("claude-code");
    // Codex was never switched on, so this is "<absent>". The undo must therefore remove the file
    // again and not leave an empty one.
    const std::string codex_hooks = hook_bytes("codex");
    const std::string stored = testing_support::read_file_bytes(settings_file());
    ASSERT_NE(claude_hooks, "<absent>");
    {
        FrozenFolder frozen(settings_file().parent_path());
        // The skip returns from the test body, and the destructor of frozen still runs on the way
        // out.
        if (!frozen.frozen()) GTEST_SKIP() << "this file system cannot make a folder immutable";
        auto off = call("setProviderEnabled", R"({"provider":"claude-code","enabled":false})");
        EXPECT_FALSE(off.ok);
        // rfind with position 0 tests for a prefix. What follows the prefix is left open and only
        // printed on failure.
        EXPECT_EQ(off.text.rfind("INTERNAL_SERVER_ERROR Failed to write config: ", 0), 0u) << off.text;
        // The opposite direction: a surface going on would switch Codex on, so here the undo has
        // to take hooks out instead of putting them back.
        auto on = call("setSurfaceEnabled", R"({"provider":"codex","surface":"cli","enabled":true})");
        EXPECT_FALSE(on.ok);
    }
    EXPECT_EQ(hook_bytes("claude-code"), claude_hooks);
    EXPECT_EQ(hook_bytes("codex"), codex_hooks);
    EXPECT_EQ(testing_support::read_file_bytes(settings_file()), stored);
    // Hooks are changed before the save and changed back when it fails. After the first successful
    // "on", the failed switch-off gives "off" and then "on", and the failed Codex switch gives
    // "on" and then "off": five calls in all.
    EXPECT_EQ(hooks_->calls, (std::vector<std::string>{"claude-code on", "claude-code off", "claude-code on",
                                                       "codex on", "codex off"}));
}

// The same over the program's own installer and the real Codex hooks writer: a switch on whose
// save fails leaves no managed entry in Codex's hooks file, and the user's own entry stays.
TEST(AgentIntegrationsOverTheRealInstaller, AFailedSaveTakesTheCodexHooksBackOut) {
    platform::fakes::TempDir home;
    const auto codex_home = home.path() / "codex-home";
    std::filesystem::create_directories(codex_home);
    // The user's own entry, under the Stop event. It has to survive both the adding and the taking
    // out of the managed entries.
    std::ofstream(codex_home / "hooks.json")
        << R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"notify-send done"}]}]}})";
    // Points Codex's configuration folder at the temporary home for the length of this test. The
    // destructor puts the old value back even when the test skips or an assertion ends it early.
    struct CodexHomeForThisTest {
        explicit CodexHomeForThisTest(const std::filesystem::path& dir) {
            // Copied into a string first, because setenv may invalidate the pointer that getenv
            // returned.
            if (const char* was = std::getenv("CODEX_HOME")) previous = was;
            ::setenv("CODEX_HOME", dir.c_str(), 1);
        }
        ~CodexHomeForThisTest() {
            if (previous)
                ::setenv("CODEX_HOME", previous->c_str(), 1);
            else
                ::unsetenv("CODEX_HOME");
        }
        std::optional<std::string> previous;
    } scoped(codex_home);

    Runtime runtime{{.workers = 2, .blocking_threads = 2}};
    auto settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(home.path()));
    // Creates the settings file and its folder. FrozenFolder needs an existing folder, and the
    // switch must fail on its save and not on a missing file.
    ASSERT_TRUE(settings->write_setting("theme", nlohmann::json("dark")));
    // Only the Codex connector is real and Claude Code has none, which is enough as the test
    // switches Codex alone. The facade serves the installer and is also passed as the discovery.
    auto facade = std::make_shared<agent_runtime::AgentRuntimeFacade>(
        runtime, agent_runtime::AgentRuntimeParts{.settings = settings,
                                                  .claude = nullptr,
                                                  .codex = agent_runtime::make_codex_agent_connector(
                                                      runtime, std::make_shared<quor::codex::CodexDiscovery>(),
                                                      std::make_shared<codex_runtime::CodexRuntimeManager>())});
    // The lambda only names a path inside the home and copies no bridge there. It holds home by
    // reference, which is declared first and so outlives the installer.
    auto installer = agent_runtime::make_agent_hook_installer(
        facade, [&home]() -> asio::awaitable<Result<std::filesystem::path>> { co_return home.path() / "bridge"; });
    surfaces::ProcedureRouter router;
    // The callbacks for the Codex runtime, the quota and the change notice are left empty here.
    router.provide("agentIntegrations", agent_integration_procedures(
                                            runtime, {.settings = settings, .hooks = installer, .discovery = facade}));
    {
        // Only the folder of the settings is frozen. The Codex home lies beside it and stays
        // writable, so hooks can be put in and taken out again while the save fails.
        FrozenFolder frozen(settings->settings_file_path()->parent_path());
        if (!frozen.frozen()) GTEST_SKIP() << "this file system cannot make a folder immutable";
        auto on = surfaces::testing::call_on(runtime.executor(), router, "agentIntegrations.setProviderEnabled",
                                             R"({"provider":"codex","enabled":true})");
        EXPECT_FALSE(on.ok);
        EXPECT_EQ(on.text.rfind("INTERNAL_SERVER_ERROR Failed to write config: ", 0), 0u) << on.text;
    }
    const std::string hooks = testing_support::read_file_bytes(codex_home / "hooks.json");
    // The managed entries are recognised by the name of the bridge in their command. The whole
    // file is printed on failure, since either check could fail for several reasons.
    EXPECT_EQ(hooks.find("quor-hook-bridge"), std::string::npos) << hooks;
    EXPECT_NE(hooks.find("notify-send done"), std::string::npos) << hooks;
}

TEST_F(AgentIntegrationsDomain, DetectionAndDiscovery) {
    // The desktop row comes first and has a version of its own, so a detection that took the first
    // Claude row would answer 1.0. The rows also name the provider in two ways, "claude" and
    // "claude-code".
    discovery_->surfaces = {
        AgentSurfaceStatus{"claude", "desktop", "Claude Desktop", true, false, "app-1", "1.0", "desktop_bundle", {}},
        AgentSurfaceStatus{"claude-code",
                           "cli",
                           "Claude Code CLI",
                           true,
                           false,
                           std::nullopt,
                           "2.1.3",
                           "search_path",
                           {{"configure_hooks", true, std::nullopt, std::nullopt, {"cli"}}}},
    };
    EXPECT_EQ(call("detectClaudeCode", "{}").text, R"({"installed":true,"path":null,"version":"2.1.3"})");
    // No row names Codex, and that is an answer, not an error: not installed, with the other
    // members null.
    EXPECT_EQ(call("detectCodex", "[]").text, R"({"installed":false,"path":null,"version":null})");
    EXPECT_EQ(call("detectProvider", R"(["CLAUDECODE",true])").text,
              R"({"installed":true,"path":null,"version":"2.1.3"})");
    // One entry for each of the three detections: "{}" and "[]" leave force at false, and the
    // second array element of the last call sets it.
    EXPECT_EQ(discovery_->forces, (std::vector<bool>{false, false, true}));

    auto unsupported = call("detectProvider", R"({"provider":"opencode"})");
    EXPECT_EQ(unsupported.status, 400);
    EXPECT_EQ(unsupported.text, "BAD_REQUEST Unsupported hook provider: opencode");
    // The same failure is reported in two ways: detectProvider answers BAD_REQUEST with status
    // 400, while detectCodex answers INTERNAL_SERVER_ERROR.
    discovery_->failure = "codex connector: spawn failed";
    auto failed = call("detectProvider", R"({"provider":"codex"})");
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.text, "BAD_REQUEST codex connector: spawn failed");
    EXPECT_EQ(call("detectCodex", "{}").text, "INTERNAL_SERVER_ERROR codex connector: spawn failed");
    // Without this reset the discovery below would fail too.
    discovery_->failure.reset();

    // Both scripted rows say enabled is false, so the true expected below can only come from the
    // saved switch. The row named "claude" is matched to the switch saved for claude-code.
    ASSERT_TRUE(call("setSurfaceEnabled", R"({"provider":"claude","surface":"desktop","enabled":true})").ok);
    auto listed = call("discoverSurfaces", R"({"force":true})");
    ASSERT_TRUE(listed.ok) << listed.text;
    const auto surfaces = json::parse_tree(listed.text);
    ASSERT_EQ(surfaces.size(), 2u);
    EXPECT_TRUE(surfaces[0].at("enabled"));
    EXPECT_FALSE(surfaces[1].at("enabled"));
    EXPECT_EQ(surfaces[0].at("capabilities"), nlohmann::json::array());
    // dump() writes the members in alphabetical order, not in the order of the answer, so this
    // string checks names and values only. The unset members must be present as null.
    EXPECT_EQ(
        surfaces[1].at("capabilities")[0].dump(),
        R"({"affectedSurfaces":["cli"],"available":true,"capability":"configure_hooks","preferredTargetId":null,"unavailableReason":null})");
    // The raw text shows the order of the members, and that the row keeps the provider's name as
    // discovered, "claude", although its switch was found under claude-code.
    EXPECT_EQ(listed.text.substr(0, 60), R"([{"provider":"claude","surface":"desktop","displayName":"Cla)");
}

TEST_F(AgentIntegrationsDomain, InputFormsAndTheirErrors) {
    struct Case {
        const char* procedure;
        const char* input;
        const char* answer;  // empty: accepted
    };
    // An optional member may be left out but not given as null: "{}" passes for detectCodex and a
    // null force does not. Arrays follow the same rule by position: ["codex"] passes without its
    // force, while ["codex","cli"] lacks the required third element. With several members missing,
    // the first is named, so an input with only enabled reports provider.
    const Case cases[] = {
        {"detectCodex", "{}", ""},
        {"detectCodex", "[]", ""},
        {"detectCodex", R"({"force":null})", "Bad request: invalid type: null, expected a boolean"},
        {"detectCodex", "[true,1]", "Bad request: invalid length 2, expected fewer elements in array"},
        {"detectProvider", R"(["codex"])", ""},
        {"detectProvider", "[]", "Bad request: invalid length 0, expected struct DetectProviderInput with 2 elements"},
        {"detectProvider", R"({"force":true})", "Bad request: missing field `provider`"},
        {"setSurfaceEnabled", R"({"enabled":true})", "Bad request: missing field `provider`"},
        {"setSurfaceEnabled", R"(["codex","cli"])",
         "Bad request: invalid length 2, expected struct SetSurfaceEnabledInput with 3 elements"},
        {"setProviderEnabled", R"({"provider":"codex","enabled":null})",
         "Bad request: invalid type: null, expected a boolean"},
        {"setProviderEnabled", R"({"provider":1,"enabled":true})",
         "Bad request: invalid type: integer `1`, expected a string"},
        {"setProviderEnabled", "7", "Bad request: invalid type: integer `7`, expected struct SetProviderEnabledInput"},
        {"setTerminalEnabled", R"({"integrationId":"tmux"})", "Bad request: missing field `enabled`"},
        {"setTerminalEnabled", R"(["tmux"])",
         "Bad request: invalid length 1, expected struct SetTerminalEnabledInput with 2 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.procedure) + " " + c.input);
        const auto* entry = router_.find(std::string("agentIntegrations.") + c.procedure);
        ASSERT_NE(entry, nullptr);
        // Checks the form of the input alone and does not run the procedure, so no hooks or
        // settings change here.
        auto checked = entry->check_input(json::parse_tree(c.input));
        if (std::string(c.answer).empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            // Asserted, because error() may only be read from a result that failed.
            ASSERT_FALSE(checked);
            // The check returns the bare message, so the prefix used in the table is added here.
            EXPECT_EQ("Bad request: " + checked.error(), c.answer);
        }
    }
}

// Answers with fixed entries and keeps the force flags, so the written form can be compared
// exactly without any probe.
class ScriptedQuota final : public AgentQuotaOverviewSource {
public:
    asio::awaitable<Result<std::vector<agent_integration::AgentQuotaProvider>>> quota_overview(bool force) override {
        forces.push_back(force);
        co_return entries;
    }
    std::vector<agent_integration::AgentQuotaProvider> entries;
    std::vector<bool> forces;
};

TEST(AgentQuotaOverview, EveryMemberWrittenAndTheInputForm) {
    auto quota = std::make_shared<ScriptedQuota>();
    using namespace agent_integration;
    auto off = new_agent_quota_provider_entry("codex", false, AgentQuotaStatus::disabled, std::nullopt,
                                              std::string("Agent provider is disabled"));
    auto ready =
        new_agent_quota_provider_entry("claude-code", true, AgentQuotaStatus::ready, std::nullopt, std::nullopt);
    // A window with nothing known about its usage: both percentages and the model are empty and
    // usageKnown is false. They must be written as null, not as 0 or left out. The 300 minutes are
    // the five hours of the title.
    ready.windows.push_back(AgentQuotaWindow{"five_hour", "5h", "session", std::nullopt, std::nullopt, 300u, 1766138400,
                                             std::nullopt, false});
    // The answer must keep this order, with the ready entry first.
    quota->entries = {ready, off};
    surfaces::ProcedureRouter router;
    router.provide("agentIntegrations", {agent_quota_overview_procedure(quota)});
    Runtime runtime({.workers = 1, .blocking_threads = 1});
    auto answer =
        surfaces::testing::call_on(runtime.executor(), router, "agentIntegrations.getQuotaOverview", "[true]");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text,
              R"({"providers":[{"provider":"claude-code","displayName":"Claude Code","enabled":true,"status":"ready",)"
              R"("unavailableReason":null,"message":null,"source":null,"updatedAtUnixSeconds":null,"identity":null,)"
              R"("credits":null,"windows":[{"id":"five_hour","title":"5h","kind":"session","usedPercent":null,)"
              R"("remainingPercent":null,"windowMinutes":300,"resetsAtUnixSeconds":1766138400,"model":null,)"
              R"("usageKnown":false}]},{"provider":"codex","displayName":"Codex","enabled":false,"status":"disabled",)"
              R"("unavailableReason":null,"message":"Agent provider is disabled","source":null,)"
              R"("updatedAtUnixSeconds":null,"identity":null,"credits":null,"windows":[]}]})");
    EXPECT_TRUE(surfaces::testing::call_on(runtime.executor(), router, "agentIntegrations.getQuotaOverview", "{}").ok);
    // "[true]" sets the flag by position and "{}" leaves it at false, in the order of the two
    // calls above.
    EXPECT_EQ(quota->forces, (std::vector<bool>{true, false}));
    // Through a full call the message carries both the error code and its own prefix, unlike the
    // bare check of the input.
    EXPECT_EQ(surfaces::testing::call_on(runtime.executor(), router, "agentIntegrations.getQuotaOverview",
                                         R"({"forceRefresh":null})")
                  .text,
              "BAD_REQUEST Bad request: invalid type: null, expected a boolean");
    // A bare null does not stand for "no arguments" here; the empty object does.
    EXPECT_EQ(surfaces::testing::call_on(runtime.executor(), router, "agentIntegrations.getQuotaOverview", "null").text,
              "BAD_REQUEST Bad request: invalid type: null, expected struct GetQuotaOverviewInput");
    EXPECT_EQ(
        surfaces::testing::call_on(runtime.executor(), router, "agentIntegrations.getQuotaOverview", "[true,false]")
            .text,
        "BAD_REQUEST Bad request: invalid length 2, expected fewer elements in array");
}

}  // namespace
}  // namespace orvane::agent_runtime
