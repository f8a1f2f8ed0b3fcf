// The coding agents in the real `orvane --headless` with a temporary home, driven over `curl`:
// switching Codex on writes its hooks (the user's own kept) and starts the real offline
// `codex app-server`, switching it off removes them and stops the server with nothing left; the
// real hook bridge reports a Claude Code session, which the observed list shows; the quota
// overview answers both agents, Codex's with the real server's refusal without an account.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "agent_integration/integration_forms.hpp"
#include "agent_integration/integration_settings.hpp"
#include "base/json/tree_text.hpp"
#include "headless_program.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvane;
using orvane::testing_headless::log_of;

constexpr const char* kCodexPeerBin = CODEX_PEER_DIR;

bool something_listens_on(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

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

class AgentsHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::string(kCodexPeerBin) + "/codex")) GTEST_SKIP() << "no Codex peer";
        // The managed server is reused when one already listens on its address: then it is not ours.
        if (something_listens_on(15731)) GTEST_SKIP() << "another Codex app server listens on 15731";
        env_ = testing_headless::headless_home_environment(home_.path());
        const char* path = std::getenv("PATH");
        env_["PATH"] = std::string(kCodexPeerBin) + ":" + (path ? path : "/usr/bin:/bin");
        env_["CODEX_HOME"] = (home_.path() / "codex-home").string();
        env_["USERNAME"] = "agents-headless";
        env_["QUOR_PALLO_HOOK_REPORT"] = "0";
        std::filesystem::create_directories(home_.path() / "codex-home");
        std::ofstream(home_.path() / "codex-home" / "hooks.json")
            << R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"notify-send done"}]}]}})";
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
    // The real server without an account refuses the rate limits.
    EXPECT_EQ(quota.at("providers")[0].at("status"), "unavailable") << quota.dump();
    EXPECT_EQ(quota.at("providers")[0].at("unavailableReason"), "probe_failed") << quota.dump();

    // Off: the hooks go, the user's entry stays, and the server is stopped with nothing left.
    call_over_curl(*port, "agentIntegrations.setProviderEnabled", R"({"provider":"codex","enabled":false})");
    const std::string removed = testing_support::read_file_bytes(home_.path() / "codex-home" / "hooks.json");
    EXPECT_NE(removed.find("notify-send done"), std::string::npos);
    EXPECT_EQ(removed.find("quor-hook-bridge"), std::string::npos);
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

}  // namespace
