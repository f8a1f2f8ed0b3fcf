// A coding agent's permission request in the real window program on a private X display: the real
// hook bridge asks as Claude Code does, the collapsed pet says that something waits without taking
// the focus, a click on it opens the agent panel with the request, and the user's click answers
// the agent (Allow, Deny, Ask in terminal), while the simulated voice keyboard's status lights show
// the session Pending. A request still waiting when the program ends goes back to the agent at once. With
// ORVANE_TEST_SCREENSHOT_DIR set, the pet is photographed there.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>

#include "platform/hid.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "program_window.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::platform;
using orvane::testing_support::eventually;
using orvane::testing_support::read_file_bytes;

class CompanionApprovals : public orvane::testing_window::ProgramWindow {
protected:
    struct Geometry {
        int x = -1, y = -1, width = 0, height = 0;
    };
    Geometry geometry(const std::string& id) {
        Geometry g;
        auto done = spawner_->run({.program = "xdotool",
                                   .args = {"getwindowgeometry", "--shell", id},
                                   .env_overrides = {{"DISPLAY", display_}},
                                   .deadline = 10s});
        if (!done) return g;
        std::istringstream lines(done->stdout_text);
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") g.x = value;
            if (key == "Y") g.y = value;
            if (key == "WIDTH") g.width = value;
            if (key == "HEIGHT") g.height = value;
        }
        return g;
    }
    std::string log() const {
        return read_file_bytes(home_.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
    }
    void start_until_companion_ready(const std::map<std::string, std::string>& extra = {}) {
        env_ = app_env(home_.path());
        for (const auto& [name, value] : extra) env_[name] = value;
        env_["ORVANE_AUTH_BASE_URL"] = "http://127.0.0.1:9";
        env_["ORVANE_VOICE_HTTP_BASE_URL"] = "http://127.0.0.1:9";
        env_["ORVANE_VOICE_WS_BASE_URL"] = "ws://127.0.0.1:9";
        auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env_, .deadline = 600s});
        ASSERT_TRUE(app) << app.error().message();
        app_ = std::move(*app);
        ASSERT_TRUE(eventually(
            [&] {
                return log().find("id=floater status=Ready message=Companion listeners ready") != std::string::npos;
            },
            120s))
            << log();
        std::vector<std::string> pets;
        ASSERT_TRUE(eventually([&] { return !(pets = visible_windows("Orvane Companion")).empty(); }, 60s));
        pet_ = pets.front();
    }
    // The real bridge as Claude Code runs it for a permission request, to its end.
    std::future<Result<ProcessOutcome>> ask(const std::string& session, const std::string& file) {
        const std::string input = R"({"session_id":")" + session + R"(","cwd":")" +
                                  (home_.path() / "project").string() +
                                  R"(","tool_name":"Read","tool_input":{"file_path":")" + file + R"("}})";
        ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                               .args = {"--provider", "claude", "--event", "permission-request"},
                               .env_overrides = env_,
                               .stdin_text = input,
                               .deadline = 120s};
        request.env_overrides["QUOR_PALLO_HOOK_REPORT"] = "0";
        return std::async(std::launch::async, [request] { return make_process_spawner()->run(request); });
    }
    std::size_t pending_entries() const {
        std::size_t n = 0;
        const std::string text = log();
        for (auto at = text.find("kind=Approval status=Pending"); at != std::string::npos;
             at = text.find("kind=Approval status=Pending", at + 1))
            ++n;
        return n;
    }
    void photograph(const std::string& name) {
        const char* dir = std::getenv("ORVANE_TEST_SCREENSHOT_DIR");
        if (!dir || !*dir) return;
        const Geometry g = geometry(pet_);
        // The pet with a margin of the desktop around it.
        const int margin = 40;
        const std::string crop = std::to_string(g.width + 2 * margin) + "x" + std::to_string(g.height + 2 * margin) +
                                 "+" + std::to_string(std::max(0, g.x - margin)) + "+" +
                                 std::to_string(std::max(0, g.y - margin));
        (void)spawner_->run({.program = "import",
                             .args = {"-window", "root", "-crop", crop, (fs::path(dir) / (name + ".png")).string()},
                             .env_overrides = {{"DISPLAY", display_}},
                             .deadline = 30s});
    }
    // A click at (dx, dy) inside the pet's window.
    void click_in_pet(int dx, int dy) {
        const Geometry g = geometry(pet_);
        ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", std::to_string(g.x + dx), std::to_string(g.y + dy)}));
        ASSERT_NO_FATAL_FAILURE(xdotool({"click", "1"}));
    }

    orvane::platform::fakes::TempDir home_;
    std::map<std::string, std::string> env_;
    std::string pet_;
};

// Where the agent panel's choices of the one waiting request sit (the panel is 404 x 248, the
// request first under the panel's head).
constexpr int kChoicesY = 115;
constexpr int kAllowX = 40, kDenyX = 95, kAskX = 170;

TEST_F(CompanionApprovals, TheUsersClickInThePetAnswersTheAgentAndQuittingHandsTheRestBack) {
    if (!hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    orvane::testing_support::Rx83154Simulator keyboard;
    const std::string socket = (home_.path() / "rx83154.sock").string();
    ASSERT_TRUE(keyboard.listen(socket));
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready(
        {{"ORVANE_HID_SIMULATOR_SOCKET", socket},
         {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home_.path() / "no-system-bus").string()}}));
    fs::create_directories(home_.path() / "project");

    // The request waits; the collapsed pet says so and stays where it is, 44 x 44.
    auto first = ask("pet-e2e", "/etc/hostname");
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    EXPECT_EQ(first.wait_for(500ms), std::future_status::timeout) << "the agent waits for the user";
    // The simulated keyboard's status lights show that the session waits.
    EXPECT_TRUE(eventually(
        [&] {
            return log().find(
                       "status lights applied status_mode=combined provider=claude-code "
                       "session_id=claude:pet-e2e state=Pending") != std::string::npos;
        },
        60s))
        << log();
    Geometry g = geometry(pet_);
    EXPECT_EQ(g.width, 44);
    std::this_thread::sleep_for(500ms);  // the page draws the mark
    photograph("h105-pet-waiting-collapsed");

    // A click on the pet's mark (there only while something waits) opens the agent panel.
    ASSERT_NO_FATAL_FAILURE(click_in_pet(36, 8));
    ASSERT_TRUE(eventually([&] { return (g = geometry(pet_)).width == 404 && g.height == 248; }, 30s))
        << g.width << "x" << g.height << "\n"
        << log();
    std::this_thread::sleep_for(500ms);
    photograph("h105-pet-waiting-approval");

    const struct {
        const char* name;
        int x;
        const char* printed;  // in the bridge's answer to the agent; "" for none
    } choices[] = {{"allow", kAllowX, "\"allow\""}, {"deny", kDenyX, "\"deny\""}, {"ask", kAskX, ""}};
    std::future<Result<ProcessOutcome>> waiting = std::move(first);
    std::size_t shown = 1;
    for (const auto& c : choices) {
        SCOPED_TRACE(c.name);
        if (shown > 1) {
            waiting = ask("pet-e2e", "/etc/hostname-" + std::string(c.name));
            ASSERT_TRUE(eventually([&] { return pending_entries() == shown; }, 60s)) << log();
            std::this_thread::sleep_for(500ms);
        }
        ASSERT_NO_FATAL_FAILURE(click_in_pet(c.x, kChoicesY));
        ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready) << "the click did not answer\n" << log();
        auto outcome = waiting.get();
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_EQ(outcome->exit_code, 0);
        if (*c.printed) {
            EXPECT_NE(outcome->stdout_text.find(c.printed), std::string::npos) << outcome->stdout_text;
        } else {
            EXPECT_EQ(outcome->stdout_text, "") << "Ask: the agent asks in its own terminal";
        }
        ++shown;
    }

    // One left waiting when the program ends goes back to the agent at once.
    auto last = ask("pet-e2e", "/etc/hostname-left");
    ASSERT_TRUE(eventually([&] { return pending_entries() == shown; }, 60s)) << log();
    ::kill(app_->pid(), SIGTERM);
    ASSERT_EQ(last.wait_for(30s), std::future_status::ready) << log();
    auto outcome = last.get();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->stdout_text, "");
    EXPECT_TRUE(eventually([&] { return log().find("hook approval handed back undecided") != std::string::npos; }, 30s))
        << log();
}

}  // namespace
