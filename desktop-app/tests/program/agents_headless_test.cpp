// The coding agents in the real `orvane --headless` with a temporary home, driven over `curl`:
// switching Codex on writes its hooks (the user's own kept) and starts the real offline
// `codex app-server`, switching it off removes them and stops the server with nothing left; the
// real hook bridge reports a Claude Code session, which the observed list shows; the quota
// overview answers both agents, Codex's with the real server's refusal without an account.
// Claude Code's switch writes its hooks and status line into the user's own settings and gives
// them back; the installed status line feeds its quota; a Claude session the real bridge starts is
// in the unified list beside a thread the real offline `codex app-server` started and lists.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>
#include <signal.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "agent_integration/claude_hooks.hpp"
#include "agent_integration/integration_forms.hpp"
#include "agent_integration/integration_settings.hpp"
#include "base/error.hpp"
#include "base/json/tree_text.hpp"
#include "headless_program.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "quor_agent_codex/client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvane;
using orvane::testing_headless::log_of;

constexpr const char* kCodexPeerBin = CODEX_PEER_DIR;
constexpr const char* kClaudePeerBin = CLAUDE_PEER_BIN;

// POST <base>/rpc/<domain>/<name> with {"json": input, "meta": []}, as curl sends it; the answer's
// "json" member.
nlohmann::json call_over_curl(std::uint16_t port, const std::string& procedure, const std::string& input) {
    std::string path = procedure;
    std::replace(path.begin(), path.end(), '.', '/');
    auto outcome =
        platform::make_process_spawner()->run({.program = "curl",
                                               .args = {"-s", "-X", "POST", "-H", "content-type: application/json",
                                                        "--data", R"({"json":)" + input + R"(,"meta":[]})",
                                                        "http://127.0.0.1:" + std::to_string(port) + "/rpc/" + path},
                                               .deadline = 120s});
    EXPECT_TRUE(outcome && outcome->succeeded()) << procedure;
    if (!outcome) return nullptr;
    auto body = json::parse_tree(outcome->stdout_text);
    return body.is_object() && body.contains("json") ? body.at("json") : nlohmann::json(outcome->stdout_text);
}

std::vector<std::string> app_server_pids(const std::string& listen_url) {
    auto outcome = platform::make_process_spawner()->run(
        {.program = "pgrep", .args = {"-f", "app-server --listen " + listen_url}});
    std::vector<std::string> pids;
    std::istringstream lines(outcome ? outcome->stdout_text : "");
    for (std::string line; std::getline(lines, line);) pids.push_back(line);
    return pids;
}

constexpr const char* kUsersCodexHooks =
    R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"notify-send done"}]}]}})";

// The files of the program's own beside an agent's file: its lock or backup, any name that starts
// with the file's and is not the file.
std::vector<std::string> program_files_beside(const std::filesystem::path& file) {
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name != file.filename().string() && name.starts_with(file.filename().string())) found.push_back(name);
    }
    return found;
}

class AgentsHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::string(kCodexPeerBin) + "/codex")) GTEST_SKIP() << "no Codex peer";
        env_ = testing_headless::headless_home_environment(home_.path());
        // A port of this test's own rather than Codex's default, which another copy of the program
        // on this machine may hold (its server would then be reused, and not be ours).
        env_["ORVANE_CODEX_APP_SERVER"] = "ws://127.0.0.1:" + std::to_string(testing_headless::unused_loopback_port());
        const char* path = std::getenv("PATH");
        env_["PATH"] = std::string(kCodexPeerBin) + ":" + (path ? path : "/usr/bin:/bin");
        env_["CODEX_HOME"] = (home_.path() / "codex-home").string();
        env_["USERNAME"] = "agents-headless";
        env_["QUOR_PALLO_HOOK_REPORT"] = "0";
        std::filesystem::create_directories(home_.path() / "codex-home");
        std::ofstream(home_.path() / "codex-home" / "hooks.json") << kUsersCodexHooks;
        // Claude Code switched on in the stored settings (its connector is not in this build, so its
        // switch cannot be turned from here): its sessions are listed once its hooks report them.
        auto config = agent_integration::default_agent_provider_integration_config();
        for (auto& surface : config.surfaces)
            if (surface.provider == "claude-code" && surface.surface == "cli") surface.enabled = true;
        config = agent_integration::normalize_agent_provider_integration_config(config);
        std::filesystem::create_directories(home_.path() / "config" / "com.quor.orvane");
        std::ofstream(home_.path() / "config" / "com.quor.orvane" / "settings.json")
            << R"({"agent_provider_integration_config":)"
            << agent_integration::write_agent_provider_integration_config(config) << "}";
    }

    platform::fakes::TempDir home_;
    std::map<std::string, std::string> env_;
};

TEST_F(AgentsHeadless, CodexSwitchHooksAppServerAndTheObservedList) {
    auto child = testing_headless::start_headless(home_.path(), env_);
    ASSERT_TRUE(child);
    const auto port = testing_headless::local_api_port_in(log_of(home_.path()));
    ASSERT_TRUE(port) << log_of(home_.path());

    // On: hooks written beside the user's own, and the app server started.
    auto switched =
        call_over_curl(*port, "agentIntegrations.setProviderEnabled", R"({"provider":"codex","enabled":true})");
    ASSERT_TRUE(switched.is_object()) << switched.dump();
    ASSERT_TRUE(switched.contains("providers")) << switched.dump();
    const std::string hooks = testing_support::read_file_bytes(home_.path() / "codex-home" / "hooks.json");
    EXPECT_NE(hooks.find("notify-send done"), std::string::npos);
    EXPECT_NE(hooks.find("quor-hook-bridge"), std::string::npos);
    std::smatch ready;
    const std::regex ready_line(R"(\[CodexRuntime\] managed app-server ready listen_url=(ws://127\.0\.0\.1:\d+))");
    const std::string after_on = log_of(home_.path());
    ASSERT_TRUE(std::regex_search(after_on, ready, ready_line)) << after_on;
    const std::string listen_url = ready[1];
    EXPECT_FALSE(app_server_pids(listen_url).empty());

    // A Claude Code session the real hook bridge reports.
    auto bridge = platform::make_process_spawner()->run(
        {.program = QUOR_HOOK_BRIDGE_EXE,
         .args = {"--provider", "claude", "--event", "session-start"},
         .env_overrides = env_,
         .stdin_text = R"({"session_id":"claude-e2e","cwd":")" + home_.path().string() + R"(/app","source":"startup"})",
         .deadline = 60s});
    ASSERT_TRUE(bridge) << bridge.error().message();
    EXPECT_EQ(bridge->exit_code, 0);
    nlohmann::json observed;
    EXPECT_TRUE(testing_support::eventually([&] {
        observed = call_over_curl(*port, "agentSessions.listObserved", R"({"forceRefresh":false})");
        return observed.is_array() && !observed.empty();
    })) << observed.dump();
    ASSERT_TRUE(observed.is_array() && !observed.empty());
    EXPECT_EQ(observed[0].at("provider"), "claude-code");
    // As the hooks reported it: the daemon's key carries the agent's prefix.
    EXPECT_EQ(observed[0].at("sessionId"), "claude:claude-e2e");
    EXPECT_EQ(observed[0].at("source"), "hook");
    EXPECT_EQ(observed[0].at("active"), true);

    auto quota = call_over_curl(*port, "agentIntegrations.getQuotaOverview", R"({"forceRefresh":true})");
    ASSERT_TRUE(quota.is_object()) << quota.dump();
    ASSERT_EQ(quota.at("providers").size(), 2u) << quota.dump();
    EXPECT_EQ(quota.at("providers")[0].at("provider"), "codex");
    // The real server without an account would refuse the rate limits: the overview says that no
    // Codex account is signed in, for the page to say so.
    EXPECT_EQ(quota.at("providers")[0].at("status"), "unavailable") << quota.dump();
    EXPECT_EQ(quota.at("providers")[0].at("unavailableReason"), "unsupported_authentication") << quota.dump();
    EXPECT_EQ(quota.at("providers")[0].at("message"),
              "quota unavailable: no Codex account is signed in; sign in to Codex to see its quota")
        << quota.dump();

    // Off: the user's hooks file is what it was (in the written form), with nothing of the
    // program's beside it, and the server is stopped with nothing left.
    call_over_curl(*port, "agentIntegrations.setProviderEnabled", R"({"provider":"codex","enabled":false})");
    const std::string removed = testing_support::read_file_bytes(home_.path() / "codex-home" / "hooks.json");
    EXPECT_EQ(json::parse_tree(removed), json::parse_tree(kUsersCodexHooks)) << removed;
    EXPECT_EQ(program_files_beside(home_.path() / "codex-home" / "hooks.json"), std::vector<std::string>{});
    EXPECT_TRUE(testing_support::eventually([&] { return app_server_pids(listen_url).empty(); }))
        << "the app server still runs";
    auto config = call_over_curl(*port, "agentIntegrations.getConfig", "null");
    ASSERT_TRUE(config.is_object() && config.contains("providers")) << config.dump();
    for (const auto& entry : config.at("providers")) {
        if (entry.at("provider") == "codex") {
            EXPECT_EQ(entry.at("enabled"), false);
        }
    }

    testing_headless::stop_headless(*child);
}

// An agent killed while none of its requests waits sends nothing more: once its process is gone,
// its session is no longer listed running, while another agent's, alive, still is. Each agent is a
// real process that starts its hook command as Claude Code does, through "sh -c", which ends with
// the hook.
TEST_F(AgentsHeadless, ASessionWhoseAgentIsKilledIsNoLongerListedActive) {
    auto child = testing_headless::start_headless(home_.path(), env_);
    ASSERT_TRUE(child);
    const auto port = testing_headless::local_api_port_in(log_of(home_.path()));
    ASSERT_TRUE(port) << log_of(home_.path());
    const std::string command = std::string("'") + QUOR_HOOK_BRIDGE_EXE + "' --provider claude --event session-start";
    auto start_agent = [&](const std::string& session) {
        const std::string input =
            R"({"session_id":")" + session + R"(","cwd":")" + home_.path().string() + R"(/app","source":"startup"})";
        auto agent = platform::make_process_spawner()->start(
            {.program = "/usr/bin/python3",
             .args = {"-c",
                      "import subprocess, sys, time\n"
                      "subprocess.run(sys.argv[1], shell=True, input=sys.argv[2].encode(), check=True)\n"
                      "time.sleep(300)\n",
                      command, input},
             .env_overrides = env_,
             .deadline = 300s});
        EXPECT_TRUE(agent) << agent.error().message();
        return agent ? std::move(*agent) : nullptr;
    };
    const auto active_of = [&](const std::string& session) -> std::optional<bool> {
        const auto unified = call_over_curl(*port, "agentSessions.listUnified", R"({"forceRefresh":false})");
        if (unified.is_array())
            for (const auto& entry : unified)
                if (entry.value("sessionId", "").ends_with(session)) return entry.value("active", false);
        return std::nullopt;
    };
    auto killed = start_agent("agent-killed");
    auto alive = start_agent("agent-alive");
    ASSERT_TRUE(killed && alive);
    ASSERT_TRUE(testing_support::eventually(
        [&] { return active_of("agent-killed") == true && active_of("agent-alive") == true; }, 60s))
        << log_of(home_.path());
    // Listed again and again while both run: neither is taken for gone.
    EXPECT_EQ(active_of("agent-killed"), true);

    ASSERT_EQ(::kill(killed->pid(), SIGKILL), 0);
    EXPECT_TRUE(testing_support::eventually([&] { return active_of("agent-killed") != true; }, 20s))
        << "a session whose agent was killed is listed active\n"
        << log_of(home_.path());
    EXPECT_EQ(active_of("agent-alive"), true) << "the session of an agent still running is no longer listed active";
    // The session ended with its agent: the hooks' own list says so too.
    EXPECT_TRUE(testing_support::eventually([&] {
        const auto observed = call_over_curl(*port, "agentSessions.listObserved", R"({"forceRefresh":false})");
        for (const auto& entry : observed)
            if (entry.value("sessionId", "").ends_with("agent-killed")) return entry.value("active", true) == false;
        return false;
    })) << "the observed list holds it running";
    alive->kill();
    testing_headless::stop_headless(*child);
}

// Claude Code's side in the same program: its switch writes the hooks and the status line into the
// user's own "~/.claude/settings.json" and gives them back; the status line the installed command
// runs feeds the quota overview; a Claude session the real bridge starts is in the unified list
// beside a thread the real offline Codex app server started and lists.
class ClaudeAgentsHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::string(kCodexPeerBin) + "/codex")) GTEST_SKIP() << "no Codex peer";
        if (!std::filesystem::exists(kClaudePeerBin)) GTEST_SKIP() << "no Claude Code peer";
        env_ = testing_headless::headless_home_environment(home_.path());
        env_["ORVANE_CODEX_APP_SERVER"] = "ws://127.0.0.1:" + std::to_string(testing_headless::unused_loopback_port());
        const char* path = std::getenv("PATH");
        env_["PATH"] = std::string(kCodexPeerBin) + ":" + (path ? path : "/usr/bin:/bin");
        env_["CODEX_HOME"] = (home_.path() / "codex-home").string();
        env_["USERNAME"] = "claude-agents-headless";
        env_["QUOR_PALLO_HOOK_REPORT"] = "0";
        std::filesystem::create_directories(home_.path() / "codex-home");
        std::filesystem::create_directories(home_.path() / "work");
        // Claude Code where its installer puts it.
        std::filesystem::create_directories(home_.path() / ".local" / "bin");
        std::filesystem::create_symlink(kClaudePeerBin, home_.path() / ".local" / "bin" / "claude");
        std::filesystem::create_directories(home_.path() / ".claude");
        std::ofstream(home_.path() / ".claude" / "settings.json") << user_settings_.dump(2);
    }
    void TearDown() override {
        // A test that failed half-way may leave the program killed and its app server running
        // (busy with the thread's turn): end whatever still runs with this test's home.
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
            std::ifstream in(entry.path() / "environ", std::ios::binary);
            std::stringstream environment;
            environment << in.rdbuf();
            if (environment.str().find("HOME=" + home_.path().string() + '\0') != std::string::npos)
                ::kill(std::stoi(name), SIGKILL);
        }
    }

    nlohmann::json settings() const {
        return json::parse_tree(testing_support::read_file_bytes(home_.path() / ".claude" / "settings.json"));
    }

    platform::fakes::TempDir home_;
    std::map<std::string, std::string> env_;
    const nlohmann::json user_settings_ = json::parse_tree(R"({
        "model": "claude-test-model",
        "env": {"KEEP": "1"},
        "statusLine": {"type": "command", "command": "echo my-status"},
        "hooks": {"Stop": [{"matcher": "*", "hooks": [{"type": "command", "command": "true"}]}]}})");
};

// What Claude Code hands its status-line command (its documented fields), with both limits.
constexpr std::string_view kStatusLinePayload = R"({
  "hook_event_name": "Status",
  "session_id": "claude-e2e",
  "transcript_path": "/tmp/claude-e2e.jsonl",
  "cwd": "/tmp",
  "model": {"id": "claude-opus-4-1", "display_name": "Opus"},
  "workspace": {"current_dir": "/tmp", "project_dir": "/tmp"},
  "version": "2.1.351",
  "output_style": {"name": "default"},
  "cost": {"total_cost_usd": 0.01, "total_duration_ms": 1000, "total_api_duration_ms": 500,
           "total_lines_added": 0, "total_lines_removed": 0},
  "rate_limits": {"five_hour": {"used_percentage": 42, "resets_at": 1700000000},
                  "seven_day": {"used_percentage": 10, "resets_at": 1700500000}}
})";

// A thread started by a client of its own on the managed app server, as another program would,
// with its first turn: the server writes a thread's rollout only once its first turn begins, and
// its "thread/list" leaves out a thread without one. Without an account the turn cannot reach a
// model; the prompt it recorded is enough to list the thread.
boost::asio::awaitable<quor::codex::ConnectorResult<std::string>> start_codex_thread(std::string url,
                                                                                     std::filesystem::path cwd) {
    quor::codex::CodexClientParams params;
    params.listen_url = std::move(url);
    quor::codex::SessionEventSender events(16);
    orvane::async::CancellationToken stop;
    ORVANE_CO_TRY(auto client, co_await quor::codex::CodexAppServerClient::connect(params, stop, events));
    quor::codex::CodexTurnRequest request{"hello from the headless test", std::move(cwd), std::nullopt};
    auto thread = co_await client->start_thread(std::move(request));
    co_await client->shutdown(2s);
    co_return thread;
}

const nlohmann::json* entry_for(const nlohmann::json& list, std::string_view provider) {
    if (!list.is_array()) return nullptr;
    for (const auto& entry : list)
        if (entry.is_object() && entry.value("provider", "") == provider) return &entry;
    return nullptr;
}

TEST_F(ClaudeAgentsHeadless, SwitchStatusLineQuotaAndTheUnifiedList) {
    auto child = testing_headless::start_headless(home_.path(), env_);
    ASSERT_TRUE(child);
    const auto port = testing_headless::local_api_port_in(log_of(home_.path()));
    ASSERT_TRUE(port) << log_of(home_.path());

    // On: every hook event and the status line start the bridge, beside what the user had.
    auto switched =
        call_over_curl(*port, "agentIntegrations.setProviderEnabled", R"({"provider":"claude","enabled":true})");
    ASSERT_TRUE(switched.is_object() && switched.contains("providers")) << switched.dump();
    const nlohmann::json installed = settings();
    ASSERT_TRUE(installed.is_object()) << installed.dump();
    EXPECT_EQ(installed.at("model"), "claude-test-model");
    EXPECT_EQ(installed.at("env"), user_settings_.at("env"));
    for (const auto& event : agent_integration::claude_hook_events()) {
        const auto& groups = installed.at("hooks").at(std::string(event.name));
        ASSERT_TRUE(groups.is_array()) << event.name;
        std::size_t managed = 0;
        for (const auto& group : groups) {
            for (const auto& hook : group.at("hooks")) {
                const std::string command = hook.value("command", "");
                if (command.find("quor-hook-bridge") == std::string::npos) continue;
                ++managed;
                EXPECT_EQ(hook.at("type"), "command");
                EXPECT_NE(command.find("--provider claude --event " + std::string(event.bridge_arg)), std::string::npos)
                    << command;
            }
        }
        EXPECT_EQ(managed, 1u) << event.name;
    }
    const auto& stop_groups = installed.at("hooks").at("Stop");
    EXPECT_NE(std::find(stop_groups.begin(), stop_groups.end(), user_settings_.at("hooks").at("Stop")[0]),
              stop_groups.end())
        << installed.dump(2);
    const std::string status_command = installed.at("statusLine").value("command", "");
    EXPECT_NE(status_command.find("--provider claude --status-line"), std::string::npos) << status_command;
    // The bridge the commands name is the one prepared beside the program.
    const auto bridge_word = agent_integration::split_command_program(status_command);
    ASSERT_TRUE(bridge_word);
    EXPECT_TRUE(std::filesystem::is_regular_file(bridge_word->program)) << bridge_word->program;

    // The status line as Claude Code runs it: the installed command through the shell.
    auto status = platform::make_process_spawner()->run({.program = "/bin/sh",
                                                         .args = {"-c", status_command},
                                                         .env_overrides = env_,
                                                         .stdin_text = std::string(kStatusLinePayload),
                                                         .deadline = 60s});
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->exit_code, 0) << status->stderr_text;

    auto quota = call_over_curl(*port, "agentIntegrations.getQuotaOverview", R"({"forceRefresh":true})");
    ASSERT_TRUE(quota.is_object() && quota.contains("providers")) << quota.dump();
    const nlohmann::json* claude = entry_for(quota.at("providers"), "claude-code");
    ASSERT_TRUE(claude) << quota.dump();
    EXPECT_EQ(claude->at("status"), "ready") << quota.dump();
    ASSERT_EQ(claude->at("windows").size(), 2u) << quota.dump();
    EXPECT_EQ(claude->at("windows")[0].at("id"), "5h");
    EXPECT_EQ(claude->at("windows")[0].at("remainingPercent"), 58.0);
    EXPECT_EQ(claude->at("windows")[1].at("id"), "weekly");
    EXPECT_EQ(claude->at("windows")[1].at("remainingPercent"), 90.0);
    EXPECT_EQ(claude->at("windows")[1].at("resetsAtUnixSeconds"), 1'700'500'000);

    // Codex on, and a thread its real app server starts without an account.
    call_over_curl(*port, "agentIntegrations.setProviderEnabled", R"({"provider":"codex","enabled":true})");
    std::smatch ready;
    const std::regex ready_line(R"(\[CodexRuntime\] managed app-server ready listen_url=(ws://127\.0\.0\.1:\d+))");
    const std::string after_on = log_of(home_.path());
    ASSERT_TRUE(std::regex_search(after_on, ready, ready_line)) << after_on;
    const std::string listen_url = ready[1];
    boost::asio::io_context context;
    auto guard = boost::asio::make_work_guard(context);
    std::thread loop([&context] { context.run(); });
    auto started = testing_support::run_awaitable_on(context.get_executor(),
                                                     start_codex_thread(listen_url, home_.path() / "work"));
    guard.reset();
    loop.join();
    ASSERT_TRUE(started) << started.error().display();

    // A Claude Code session the real bridge reports.
    auto bridge = platform::make_process_spawner()->run(
        {.program = QUOR_HOOK_BRIDGE_EXE,
         .args = {"--provider", "claude", "--event", "session-start"},
         .env_overrides = env_,
         .stdin_text = R"({"session_id":"claude-e2e","cwd":")" + home_.path().string() +
                       R"(/app","source":"startup","hook_event_name":"SessionStart"})",
         .deadline = 60s});
    ASSERT_TRUE(bridge) << bridge.error().message();
    EXPECT_EQ(bridge->exit_code, 0);

    // Both in the one list: the hook-reported Claude session, active, and the Codex thread the app
    // server lists. The thread was started by an app-server client, which Codex records as
    // "vscode", so it is kept as a desktop session although no hook reported it.
    nlohmann::json unified;
    const nlohmann::json* claude_entry = nullptr;
    const nlohmann::json* codex_entry = nullptr;
    const auto lists_both = [&] {
        unified = call_over_curl(*port, "agentSessions.listUnified", R"({"forceRefresh":true})");
        claude_entry = codex_entry = nullptr;
        if (!unified.is_array()) return false;
        // The entries are kept by address: the loop walks the answer itself, never a copy.
        for (const auto& entry : unified) {
            if (entry.value("provider", "") == "claude-code" && entry.value("sessionId", "").ends_with("claude-e2e"))
                claude_entry = &entry;
            if (entry.value("provider", "") == "codex" && entry.value("sessionId", "") == *started)
                codex_entry = &entry;
        }
        return claude_entry && codex_entry;
    };
    EXPECT_TRUE(testing_support::eventually(lists_both, 60s)) << *started << "\n" << unified.dump(2);
    if (claude_entry) {
        EXPECT_EQ(claude_entry->at("active"), true) << unified.dump(2);
    }
    if (codex_entry) {
        EXPECT_EQ(codex_entry->at("active"), false) << unified.dump(2);
        EXPECT_EQ(codex_entry->at("clientKind"), "desktop") << unified.dump(2);
        EXPECT_EQ(codex_entry->at("workingDir"), (home_.path() / "work").string()) << unified.dump(2);
    }

    // Off: the user's settings come back as they were (in the written form), with no list the
    // install added; the status-line backup, the settings' backup and any lock are gone.
    call_over_curl(*port, "agentIntegrations.setProviderEnabled", R"({"provider":"claude","enabled":false})");
    const nlohmann::json restored = settings();
    EXPECT_EQ(restored, user_settings_) << restored.dump(2);
    EXPECT_FALSE(std::filesystem::exists(home_.path() / ".claude" /
                                         std::string(agent_integration::kClaudeStatusLineBackupName)));
    EXPECT_EQ(program_files_beside(home_.path() / ".claude" / "settings.json"), std::vector<std::string>{});

    // Codex, whose folder held no hooks file: switched off, none is left, nor anything beside it.
    call_over_curl(*port, "agentIntegrations.setProviderEnabled", R"({"provider":"codex","enabled":false})");
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "codex-home" / "hooks.json"));
    EXPECT_EQ(program_files_beside(home_.path() / "codex-home" / "hooks.json"), std::vector<std::string>{});
    testing_headless::stop_headless(*child);
}

}  // namespace
