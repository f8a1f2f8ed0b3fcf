// An agent's switch beyond its stored settings: the bridge prepared before any hook is written
// (a failed preparation writes nothing), Claude Code's hooks through its connector (a double here),
// Codex's through the real hooks writer in a temporary Codex home, and the managed Codex app server
// (a stand-in `codex`) started and stopped with the switch.

#include "agent_runtime/agent_switches.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "agent_runtime/agent_runtime_facade.hpp"
#include "agent_runtime/codex_connector.hpp"
#include "agent_runtime_doubles.hpp"
#include "base/json/tree_text.hpp"
#include "codex_runtime/codex_runtime_manager.hpp"
#include "platform/testing/files.hpp"
#include "quor_agent_codex/discovery.hpp"

namespace orvane::agent_runtime {
namespace {

using testing::capability;
using testing::ScriptedConnector;
using testing::surface;

// CODEX_HOME pointed at a temporary folder for one test.
class ScopedCodexHome {
public:
    // Point the variable at dir before building a connector or installing hooks. The folder need
    // not exist: only the variable is set here.
    explicit ScopedCodexHome(const std::filesystem::path& dir) {
        // The old value is copied into a string first, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* was = std::getenv("CODEX_HOME")) previous_ = was;
        ::setenv("CODEX_HOME", dir.c_str(), 1);
    }
    // A variable that was absent is removed again rather than set to an empty string, so later
    // tests see the same environment as before.
    ~ScopedCodexHome() {
        if (previous_)
            ::setenv("CODEX_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("CODEX_HOME");
    }

private:
    // Empty when CODEX_HOME was not set at all, which differs from being set to "".
    std::optional<std::string> previous_;
};

class AgentSwitchesTest : public ::testing::Test {
protected:
    // Drives a coroutine to its end on the fixture's runtime and returns its result, so test
    // bodies stay plain sequential code.
    template <class T>
    T run(asio::awaitable<T> work) {
        return testing_support::run_awaitable_on(runtime_.executor(), std::move(work));
    }
    // Builds a new facade around the Claude double and the given Codex connector, and keeps it in
    // facade_ for tests that call the facade directly. The bridge callback reads bridge_failure_
    // when it runs, so a test may set or clear the failure after the installer exists. The
    // callback captures this, so the installer must not be used after the fixture is gone.
    std::shared_ptr<agent_integration::AgentHookInstaller> installer_with(std::shared_ptr<AgentConnector> codex) {
        facade_ = std::make_shared<AgentRuntimeFacade>(
            runtime_, AgentRuntimeParts{.settings = settings_.settings, .claude = claude_, .codex = std::move(codex)});
        return make_agent_hook_installer(facade_, [this]() -> asio::awaitable<Result<std::filesystem::path>> {
            // Counted before the failure check, so a failed preparation counts too.
            ++preparations_;
            if (bridge_failure_) co_return fail(*bridge_failure_);
            co_return settings_.home.path() / "quor-hook-bridge";
        });
    }
    // Passes on the manager held at the time of the call; a test that replaces manager_ must do so
    // first.
    std::shared_ptr<AgentConnector> real_codex_connector() {
        return make_codex_agent_connector(runtime_, std::make_shared<quor::codex::CodexDiscovery>(), manager_);
    }

    // Members are destroyed in reverse order, so the fixture lets go of facade_ before the runtime
    // and settings it was built from.
    testing::AgentSettingsHome settings_;
    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
    std::shared_ptr<ScriptedConnector> claude_ = std::make_shared<ScriptedConnector>(AgentProvider::Kind::claude_code);
    std::shared_ptr<codex_runtime::CodexRuntimeManager> manager_ =
        std::make_shared<codex_runtime::CodexRuntimeManager>();
    // Null until installer_with runs.
    std::shared_ptr<AgentRuntimeFacade> facade_;
    // When set, bridge preparation fails with this text; when empty, it succeeds.
    std::optional<std::string> bridge_failure_;
    int preparations_ = 0;
};

TEST_F(AgentSwitchesTest, AFailedBridgePreparationWritesNoHook) {
    const auto codex_home = settings_.home.path() / "codex-home";
    // In place before the real connector is built, so the hooks writer works in the temporary
    // folder and not in the developer's own Codex home.
    ScopedCodexHome scoped(codex_home);
    auto installer = installer_with(real_codex_connector());
    bridge_failure_ = "quor-hook-bridge not found next to the app executable.";
    // One provider reaches the double and the other the real writer, so both paths must stop at
    // the failed bridge and pass its message on unchanged.
    for (const std::string provider : {"claude-code", "codex"}) {
        auto switched = run(installer->install_agent_hooks(provider, true));
        ASSERT_FALSE(switched) << provider;
        EXPECT_EQ(switched.error().message(), *bridge_failure_);
    }
    EXPECT_TRUE(claude_->hook_switches.empty());
    EXPECT_FALSE(std::filesystem::exists(codex_home / "hooks.json"));
}

TEST_F(AgentSwitchesTest, SwitchingOffLeavesTheBridgeAlone) {
    auto installer = installer_with(std::make_shared<ScriptedConnector>(AgentProvider::Kind::codex));
    // Left failing on purpose: if switching off asked for the bridge, the next call would return
    // this error.
    bridge_failure_ = "no bridge";
    ASSERT_TRUE(run(installer->install_agent_hooks("claude-code", false)));
    EXPECT_EQ(preparations_, 0);
    EXPECT_EQ(claude_->hook_switches, std::vector<bool>{false});
    // Switching on does need the bridge, so the failure is cleared first.
    bridge_failure_.reset();
    ASSERT_TRUE(run(installer->install_agent_hooks("claude-code", true)));
    EXPECT_EQ(preparations_, 1);
    EXPECT_EQ(claude_->hook_switches, (std::vector<bool>{false, true}));
    auto other = run(installer->install_agent_hooks("opencode", true));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "Unsupported hook provider: opencode");
    claude_->hook_failure = "write failed: disk full";
    // The double's own error comes back, which shows that " Claude ", with its spaces and capital,
    // resolves to the same connector as "claude-code".
    EXPECT_EQ(run(installer->install_agent_hooks(" Claude ", true)).error().message(), "write failed: disk full");
}

// The real writer: the user's own group stays, and switching off gives the user's file back.
TEST_F(AgentSwitchesTest, CodexHooksComeAndGoAroundTheUsersOwn) {
    const auto codex_home = settings_.home.path() / "codex-home";
    std::filesystem::create_directories(codex_home);
    const std::string users =
        R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"notify-send done"}]}]},"theme":"dark"})";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // installer reads it.
    std::ofstream(codex_home / "hooks.json") << users;
    ScopedCodexHome scoped(codex_home);
    auto installer = installer_with(real_codex_connector());

    ASSERT_TRUE(run(installer->install_agent_hooks("codex", true)));
    const auto installed = json::parse_tree(testing_support::read_file_bytes(codex_home / "hooks.json"));
    EXPECT_EQ(installed.at("theme"), "dark");
    // Both flags gather over every event and group, so the test does not depend on which events
    // the install adds or in what order.
    bool users_kept = false, managed = false;
    for (const auto& [event, groups] : installed.at("hooks").items()) {
        for (const auto& group : groups) {
            for (const auto& entry : group.at("hooks")) {
                const std::string command = entry.value("command", "");
                users_kept |= command == "notify-send done";
                // Matched by substring, because the command may hold the full bridge path and
                // arguments around the name.
                managed |= command.find("quor-hook-bridge") != std::string::npos;
            }
        }
    }
    EXPECT_TRUE(users_kept);
    EXPECT_TRUE(managed);

    // Off: the user's group and members are back as they were; the event lists the install added
    // stay, empty (Codex reads an empty list as no hooks).
    ASSERT_TRUE(run(installer->install_agent_hooks("codex", false)));
    auto removed = json::parse_tree(testing_support::read_file_bytes(codex_home / "hooks.json"));
    // Drops the empty lists from the parsed copy only; the file is not touched. erase returns the
    // next element, since an erased iterator must not be advanced.
    for (auto it = removed.at("hooks").begin(); it != removed.at("hooks").end();) {
        if (it.value().empty())
            it = removed.at("hooks").erase(it);
        else
            ++it;
    }
    // Parsed trees are compared, so a change in whitespace does not matter.
    EXPECT_EQ(removed, json::parse_tree(users));
}

// The managed app server follows the switch: one server for two switches on, none once off, and
// none while no enabled surface can serve one.
TEST_F(AgentSwitchesTest, TheManagedAppServerFollowsTheSwitch) {
    // Replaces the fixture's manager before anything has taken a copy of it.
    manager_ = std::make_shared<codex_runtime::CodexRuntimeManager>([this] {
        quor::codex::CodexAppServerConfig config;
        config.executable = FAKE_CODEX_APP_SERVER;
        // A free port is picked each time the callback runs, so no fixed port has to be available.
        config.listen_url = "ws://127.0.0.1:" + std::to_string(quor::codex::free_loopback_port().value());
        config.mode = quor::codex::CodexAppServerMode::always_spawn;
        config.connect_retry_delay = std::chrono::milliseconds(100);
        // Handed to the server through its config, so this process's own CODEX_HOME stays as it
        // is.
        config.environment = {{"CODEX_HOME", (settings_.home.path() / "codex-home").string()}};
        return config;
    });
    auto codex = std::make_shared<ScriptedConnector>(AgentProvider::Kind::codex);
    codex->found = {surface("codex", "cli", {capability("app_server", true)})};
    // Called for its side effect of filling facade_; the returned installer is not needed.
    installer_with(codex);
    settings_.enable_surfaces({{"codex", "cli"}});

    run(set_codex_runtime_enabled(*facade_, *manager_, true));
    run(set_codex_runtime_enabled(*facade_, *manager_, true));
    EXPECT_EQ(manager_->owned_servers().size(), 1u);
    EXPECT_EQ(codex->discoveries, 2) << "each switch on asks for a fresh discovery";
    run(set_codex_runtime_enabled(*facade_, *manager_, false));
    EXPECT_TRUE(manager_->owned_servers().empty());

    run(set_codex_runtime_enabled(*facade_, *manager_, true));
    ASSERT_EQ(manager_->owned_servers().size(), 1u);
    // The surface loses the capability while a server is running, so the same request to switch on
    // must now end with none.
    codex->found = {surface("codex", "cli", {capability("app_server", false)})};
    run(set_codex_runtime_enabled(*facade_, *manager_, true));
    EXPECT_TRUE(manager_->owned_servers().empty()) << "on, but nothing can serve: stopped";
    run(manager_->shutdown());
}

}  // namespace
}  // namespace orvane::agent_runtime
