#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "headless_home.hpp"
#include "headless_program.hpp"
#include "platform/process.hpp"
#include "platform/secret_store.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/silent_peer.hpp"

namespace {
using namespace orvane::platform;
using namespace std::chrono_literals;

TEST(Headless, RunsUntilSigtermThenExitsZeroAndLogsToItsFile) {
    fakes::TempDir home;
    const auto log_path = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
    auto read_log = [&] {
        std::ifstream log(log_path);
        return std::string((std::istreambuf_iterator<char>(log)), {});
    };
    auto spawner = make_process_spawner();
    auto child = spawner->start({.program = ORVANE_EXE,
                                 .args = {"--headless"},
                                 .env_overrides = {{"HOME", home.path().string()},
                                                   {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                   {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                   {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                                                   {"XDG_RUNTIME_DIR", home.path().string()},
                                                   {"ORVANE_LOG_LEVEL", "info"}},
                                 .deadline = 120s});
    ASSERT_TRUE(child) << child.error().message();
    // Signal only once it is up: a loaded machine may take a while to start it.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (read_log().find("running headless") == std::string::npos && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(::kill((*child)->pid(), SIGTERM), 0);
    auto outcome = (*child)->wait_for(30s);  // generous: stopping must not hang
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 0);

    const std::string contents = read_log();
    EXPECT_NE(contents.find("[INFO][app_lib] [App] Orvane 0.1.8 running headless"), std::string::npos) << contents;
    EXPECT_NE(contents.find("[App] signal 15 received; stopping"), std::string::npos);
}

// A hang-up (the terminal closed, the session ended) stops the program as SIGTERM does: through
// its exit tasks, which take the hook daemon's socket away, and with exit code 0.
TEST(Headless, AHangupStopsThroughTheExitTasks) {
    fakes::TempDir home;
    auto child = orvane::testing_headless::start_headless(
        home.path(), orvane::testing_headless::headless_home_environment(home.path()));
    ASSERT_TRUE(child);
    const auto hook_socket_in_run = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(home.path() / "run"))
            if (entry.path().filename().string().starts_with("quor-hooks-")) return true;
        return false;
    };
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!hook_socket_in_run() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(hook_socket_in_run()) << orvane::testing_headless::log_of(home.path());

    ASSERT_EQ(::kill(child->pid(), SIGHUP), 0);
    auto outcome = child->wait_for(30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_EQ(outcome->term_signal.value_or(0), 0);
    EXPECT_NE(orvane::testing_headless::log_of(home.path()).find("[App] signal 1 received; stopping"),
              std::string::npos);
    EXPECT_FALSE(hook_socket_in_run());
}

// A session bus (and system bus) that accepts and never answers, as a hung bus or a keyring waiting
// on an unlock prompt nobody answers: start-up goes on without the keys after the keyring's bound,
// the local API answers and the hook socket is there, and SIGTERM ends the program, whether it comes
// once the program is up or while start-up still waits on the bus.
TEST(Headless, ABusThatNeverAnswersHoldsNeitherTheStartNorTheStop) {
    enum class StopAt { running, starting };
    for (const StopAt stop_at : {StopAt::running, StopAt::starting}) {
        SCOPED_TRACE(stop_at == StopAt::running ? "stopped once up" : "stopped while start-up waits");
        fakes::SilentPeer bus;
        ASSERT_TRUE(bus.ok());
        fakes::TempDir home;
        auto env = orvane::testing_headless::headless_home_environment(home.path());
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.bus_address();
        env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.bus_address();
        const auto log = [&] { return orvane::testing_headless::log_of(home.path()); };
        if (stop_at == StopAt::starting) {
            auto child = make_process_spawner()->start(
                {.program = ORVANE_EXE, .args = {"--headless"}, .env_overrides = env, .deadline = 120s});
            ASSERT_TRUE(child) << child.error().message();
            // It waits on the bus once it has joined it.
            const auto limit = std::chrono::steady_clock::now() + 60s;
            while (bus.accepted() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
            ASSERT_EQ(::kill((*child)->pid(), SIGTERM), 0);
            auto outcome = (*child)->wait_for(30s);
            ASSERT_TRUE(outcome);
            EXPECT_EQ(outcome->exit_code, 0);
            EXPECT_EQ(log().find("running headless"), std::string::npos) << log();
            EXPECT_NE(log().find("[App] signal 15 came during start-up; the process ends without it"),
                      std::string::npos)
                << log();
            continue;
        }
        auto child = orvane::testing_headless::start_headless(home.path(), env);
        ASSERT_TRUE(child);
        EXPECT_NE(log().find("[OrvaneAccount] Secure credential hydration failed: secret store not available: the "
                             "keyring did not answer within 5 s"),
                  std::string::npos)
            << log();
        // Said once, by the account's read, with what a start without the store leaves out.
        EXPECT_NE(log().find("a sign-in is neither restored nor kept, and the cloud voice keys are not read"),
                  std::string::npos)
            << log();
        EXPECT_EQ(log().find("[OrvaneAccount] Cloud voice keys could not be read: secret store not available"),
                  std::string::npos);
        const auto port = orvane::testing_headless::local_api_port_in(log());
        ASSERT_TRUE(port) << log();
        auto answered =
            make_process_spawner()->run({.program = "curl",
                                         .args = {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                                  "http://127.0.0.1:" + std::to_string(*port) + "/openapi.json"}});
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->stdout_text, "200");
        bool hook_socket = false;
        for (const auto& entry : std::filesystem::directory_iterator(home.path() / "run"))
            hook_socket = hook_socket || entry.path().filename().string().starts_with("quor-hooks-");
        EXPECT_TRUE(hook_socket);
        orvane::testing_headless::stop_headless(*child);
    }
}

// A while after it is up, the idle program hands back the pages its start-up left resident, and
// still stops as it should afterwards.
TEST(Headless, GivesBackStartUpPagesOnceItIsUp) {
    fakes::TempDir home;
    const auto log_path = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
    auto read_log = [&] {
        std::ifstream log(log_path);
        return std::string((std::istreambuf_iterator<char>(log)), {});
    };
    auto child =
        make_process_spawner()->start({.program = ORVANE_EXE,
                                       .args = {"--headless"},
                                       .env_overrides = {{"HOME", home.path().string()},
                                                         {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                         {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                         {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                                                         {"XDG_RUNTIME_DIR", home.path().string()},
                                                         {"ORVANE_LOG_LEVEL", "info"}},
                                       .deadline = 120s});
    ASSERT_TRUE(child) << child.error().message();
    constexpr std::string_view kGivenBack = "[App] start-up pages given back: ";
    const auto limit = std::chrono::steady_clock::now() + 90s;
    while (read_log().find(kGivenBack) == std::string::npos && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(50ms);
    }
    const std::string contents = read_log();
    ASSERT_EQ(::kill((*child)->pid(), SIGTERM), 0);
    auto outcome = (*child)->wait_for(30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 0);

    const auto at = contents.find(kGivenBack);
    ASSERT_NE(at, std::string::npos) << contents;
    EXPECT_LT(contents.find("running headless"), at) << "given back before the program was up";
    // "<freed> of <resident> KiB resident in <n> mappings": the program's own file and its
    // libraries are among them.
    const std::string line = contents.substr(at, contents.find('\n', at) - at);
    const auto in = line.find(" KiB resident in ");
    ASSERT_NE(in, std::string::npos) << line;
    EXPECT_GT(std::stol(line.substr(in + std::string_view(" KiB resident in ").size())), 0) << line;
}

TEST(Headless, BadWorkerCountAndLevelFallBackToDefaults) {
    fakes::TempDir home;
    const auto& dir = home.path();
    std::filesystem::create_directories(dir / "run");  // its own: one instance per runtime directory
    const auto stderr_file = dir / "stderr";
    auto running = orvane::testing_headless::start_headless(dir,
                                                            {{"HOME", dir.string()},
                                                             {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                             {"XDG_DATA_HOME", (dir / "data").string()},
                                                             {"XDG_CACHE_HOME", (dir / "cache").string()},
                                                             {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                                             {"ORVANE_ASYNC_WORKER_THREADS", "lots"},
                                                             {"ORVANE_LOG_LEVEL", "loud"}},
                                                            stderr_file);
    ASSERT_TRUE(running);
    ASSERT_EQ(::kill(running->pid(), SIGTERM), 0);
    auto outcome = running->wait_for(30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 0);
    const std::string stderr_text = orvane::testing_support::read_file_bytes(stderr_file);
    EXPECT_EQ(stderr_text.rfind("[Orvane] Invalid ORVANE_LOG_LEVEL=loud;", 0), 0u) << stderr_text;
}

// `scripts/run` without a display starts headless with the terminal at warnings. What headless
// never has there (global shortcuts, the watch of Enter and Escape) is said once in the log at
// info, each piece of it a debug line of the log file; the terminal is told none of it.
TEST(Headless, WithoutADisplayWhatItLeavesOutIsSaidOnceAndTheTerminalIsNotWarned) {
    fakes::TempDir home;
    const auto& dir = home.path();
    // All the terminal shows: the log's lines go to standard output.
    const auto terminal_file = dir / "terminal";
    auto env = orvane::testing_headless::headless_home_environment(dir);
    env["ORVANE_LOG_LEVEL"] = "debug";
    env["ORVANE_TERMINAL_LOG_LEVEL"] = "warn";
    env["DISPLAY"] = "";
    auto running = orvane::testing_headless::start_headless(dir, env, terminal_file, std::nullopt,
                                                            orvane::testing_headless::Captured::terminal);
    ASSERT_TRUE(running);
    const auto log_path = dir / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (orvane::testing_support::read_file_bytes(log_path).find("running headless") == std::string::npos &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::kill(running->pid(), SIGTERM), 0);
    auto outcome = running->wait_for(30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 0);

    const std::string terminal = orvane::testing_support::read_file_bytes(terminal_file);
    // The terminal is told what a warning is: the check below sees the terminal's lines.
    EXPECT_NE(terminal.find("[WARN]"), std::string::npos) << terminal;
    const std::string log = orvane::testing_support::read_file_bytes(log_path);
    const auto count = [](const std::string& text, std::string_view part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    for (const std::string_view left_out :
         {"a waiting result holds Enter and Escape until answered",
          "global shortcuts are not available: ", "Shortcut action registration failed"}) {
        SCOPED_TRACE(left_out);
        EXPECT_EQ(count(terminal, left_out), 0u) << terminal;
        EXPECT_GT(count(log, left_out), 0u) << "each is still in the log file";
        for (auto at = log.find(left_out); at != std::string::npos; at = log.find(left_out, at + 1)) {
            const auto line_start = log.rfind('\n', at) + 1;
            const std::string line = log.substr(line_start, at - line_start);
            EXPECT_NE(line.find("[DEBUG]"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(count(log,
                    "[INFO][app_lib] [App] no X display: global shortcuts and the watch of Enter and Escape "
                    "for a waiting result are left out"),
              1u)
        << log;
}

// Without a session bus at all (no DBUS_SESSION_BUS_ADDRESS, no display to start one for), the
// terminal is told once that the secret store cannot be reached and what that leaves out, in words
// of the program's own, not D-Bus's.
TEST(Headless, WithoutASessionBusTheTerminalIsToldOnceThatTheSecretStoreIsOutOfReach) {
    fakes::TempDir home;
    const auto& dir = home.path();
    const auto terminal_file = dir / "terminal";
    auto env = orvane::testing_headless::headless_home_environment(dir);
    env["ORVANE_TERMINAL_LOG_LEVEL"] = "warn";
    auto running = make_process_spawner()->start(
        {.program = "sh",
         .args = {"-c", R"(exec "$0" --headless >"$1" 2>&1)", ORVANE_EXE, terminal_file.string()},
         .env_overrides = env,
         .deadline = 300s,
         .env_removed = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"}});
    ASSERT_TRUE(running) << running.error().message();
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (orvane::testing_headless::log_of(dir).find("running headless") == std::string::npos &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::kill((*running)->pid(), SIGTERM), 0);
    ASSERT_TRUE((*running)->wait_for(30s));
    const std::string terminal = orvane::testing_support::read_file_bytes(terminal_file);
    std::size_t told = 0;
    for (auto at = terminal.find("secret store"); at != std::string::npos; at = terminal.find("secret store", at + 1))
        ++told;
    EXPECT_EQ(told, 1u) << terminal;
    EXPECT_NE(terminal.find(std::string(kSecretStoreUnavailable) + std::string(kSecretStoreNoBus)), std::string::npos)
        << terminal;
    EXPECT_NE(terminal.find("a sign-in is neither restored nor kept, and the cloud voice keys are not read"),
              std::string::npos)
        << terminal;
    EXPECT_EQ(terminal.find("autolaunch"), std::string::npos) << terminal;
}

// The ".env" of the configuration folder sets the cloud's addresses, below what the environment
// already says; one in the directory the program is started in (or above it) is not read. None of
// the file's values reaches the log but the addresses the start-up line names.
TEST(Headless, TheConfigurationFoldersEnvFileSetsWhatTheEnvironmentLeavesOpen) {
    fakes::TempDir home;
    const auto project = home.path() / "project" / "sub";
    std::filesystem::create_directories(project);
    const auto config = home.path() / "config" / "com.quor.orvane";
    std::filesystem::create_directories(config);
    std::ofstream(config / ".env") << "ORVANE_AUTH_BASE_URL=https://auth.from-file.test/\n"
                                      "ORVANE_VOICE_WS_BASE_URL=wss://voice.from-file.test\n"
                                      "ORVANE_TEST_SECRET_KEY=sk-dotenv-secret-value\n";
    for (const auto& folder : {project, project.parent_path()})
        std::ofstream(folder / ".env") << "ORVANE_VOICE_HTTP_BASE_URL=https://voice.from-project.test\n";
    auto env = orvane::testing_headless::headless_home_environment(home.path());
    env["ORVANE_VOICE_WS_BASE_URL"] = "wss://voice.from-env.test";
    auto running = orvane::testing_headless::start_headless(home.path(), env, std::nullopt, project);
    ASSERT_TRUE(running);
    orvane::testing_headless::stop_headless(*running);
    const std::string log = orvane::testing_headless::log_of(home.path());
    EXPECT_NE(log.find("[OrvaneServer] auth_base=https://auth.from-file.test voice_http_base="), std::string::npos)
        << log;
    EXPECT_NE(log.find("voice_ws_base=wss://voice.from-env.test"), std::string::npos) << log;
    EXPECT_EQ(log.find("voice.from-project.test"), std::string::npos) << log;
    EXPECT_EQ(log.find("sk-dotenv-secret-value"), std::string::npos);
}

}  // namespace
