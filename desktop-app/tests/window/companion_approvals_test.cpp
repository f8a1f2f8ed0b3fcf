// A coding agent's permission request in the real window program on a private X display: the real
// hook bridge asks as Claude Code does, the collapsed pet says that something waits without taking
// the focus, a click on it opens the agent panel with the request, and the user's click answers
// the agent (Allow, Deny, Ask in terminal), while the simulated voice keyboard's status lights show
// the session Pending. A request still waiting when the program ends, or when the page's web
// process dies, goes back to the agent at once. A question's typed answer is typed in the pet,
// which takes the focus only for it. With ORVANE_TEST_SCREENSHOT_DIR set, the pet is photographed
// there.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "platform/hid.hpp"
#include "platform/testing/held_ports.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "program_window.hpp"
#include "voice_coding_settings.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::platform;
using orvane::testing_support::eventually;
using orvane::testing_support::read_file_bytes;

// Where the agent panel's choices of the one waiting request sit (the panel is 404 x 248, the
// request first under the panel's head).
constexpr int kChoicesY = 115;
constexpr int kAllowX = 40, kDenyX = 95, kAskX = 170;
// Printed by the bridge when the user's Allow reached the agent.
constexpr std::string_view kAllowed = "\"allow\"";

class CompanionApprovals : public orvane::testing_window::ProgramWindow {
protected:
    std::string log() const { return program_log(env_); }
    void start_until_companion_ready(const std::map<std::string, std::string>& extra = {}) {
        env_ = app_env(home_.path());
        for (const auto& [name, value] : extra) env_[name] = value;
        env_["ORVANE_AUTH_BASE_URL"] = "http://127.0.0.1:9";
        env_["ORVANE_VOICE_HTTP_BASE_URL"] = "http://127.0.0.1:9";
        env_["ORVANE_VOICE_WS_BASE_URL"] = "ws://127.0.0.1:9";
        // A watcher in the companion page reports the words it shows.
        env_["ORVANE_SHELL_PROBE"] = report_.string();
        env_["ORVANE_SHELL_PROBE_SCRIPT"] = "companion";
        ASSERT_TRUE(ProgramWindow::start_until_companion_ready(env_));
        std::vector<std::string> pets;
        ASSERT_TRUE(eventually([&] { return !(pets = visible_windows("Orvane Companion")).empty(); }, 60s));
        pet_ = pets.front();
        fs::create_directories(home_.path() / "project");
    }
    // The real bridge as Claude Code runs it for a permission request, to its end.
    std::future<Result<ProcessOutcome>> ask(const std::string& session, const std::string& file) {
        return ask_claude(session, "Read", {{"file_path", file}});
    }
    std::future<Result<ProcessOutcome>> ask_claude(const std::string& session, const std::string& tool,
                                                   const nlohmann::json& tool_input) {
        const nlohmann::json input = {{"session_id", session},
                                      {"cwd", (home_.path() / "project").string()},
                                      {"tool_name", tool},
                                      {"tool_input", tool_input}};
        return run_bridge("claude", input);
    }
    // The real bridge as the agent `provider` runs it for a permission request, in the project's
    // folder (where the agent works), to its end.
    std::future<Result<ProcessOutcome>> run_bridge(const std::string& provider, const nlohmann::json& input,
                                                   std::chrono::seconds deadline = 120s) {
        ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                               .args = {"--provider", provider, "--event", "permission-request"},
                               .env_overrides = env_,
                               .stdin_text = input.dump(),
                               .deadline = deadline};
        request.env_overrides["QUOR_PALLO_HOOK_REPORT"] = "0";
        request.working_dir = input.value("cwd", (home_.path() / "project").string());
        return std::async(std::launch::async, [request] { return make_process_spawner()->run(request); });
    }
    // The real bridge as Claude Code (or `provider`) runs it for `event` (a hook that waits for
    // nothing), to its end, in `folder` (the project's unless told) with the terminal's variables
    // `terminal`; whether it ended well.
    bool run_hook(const std::string& event, const nlohmann::json& input,
                  const std::map<std::string, std::string>& terminal = {}, std::optional<fs::path> folder = {},
                  const std::string& provider = "claude") {
        ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                               .args = {"--provider", provider, "--event", event},
                               .env_overrides = env_,
                               .stdin_text = input.dump(),
                               .deadline = 60s};
        request.env_overrides["QUOR_PALLO_HOOK_REPORT"] = "0";
        for (const auto& [name, value] : terminal) request.env_overrides[name] = value;
        request.working_dir = folder.value_or(home_.path() / "project");
        auto done = spawner_->run(request);
        return done && done->succeeded();
    }
    std::size_t pending_entries(std::string_view kind = "Approval") const {
        std::size_t n = 0;
        const std::string text = log();
        const std::string mark = "kind=" + std::string(kind) + " status=Pending";
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++n;
        return n;
    }
    // What the companion page shows now, as its watcher last reported it (an empty object before
    // the first report): its words ("text") and the agent panel's heading.
    nlohmann::json companion() const {
        const auto report = nlohmann::json::parse(read_file_bytes(report_), nullptr, false);
        return report.is_object() && report.contains("companion") ? report["companion"] : nlohmann::json::object();
    }
    // Waits until the companion page shows `words`; what it shows then.
    nlohmann::json companion_showing(const std::string& words) {
        nlohmann::json seen;
        EXPECT_TRUE(eventually(
            [&] {
                seen = companion();
                return seen.value("text", "").find(words) != std::string::npos;
            },
            60s))
            << "the companion never showed " << words << ": " << seen.dump() << "\n"
            << log();
        return seen;
    }
    // With ORVANE_TEST_SHOTS=<folder>, the pet saved there as <name>.png for a person to look at.
    void save_pet(const std::string& name) {
        const char* dir = std::getenv("ORVANE_TEST_SHOTS");
        if (dir && *dir) photograph_into(dir, name);
    }
    void photograph(const std::string& name) {
        const char* dir = std::getenv("ORVANE_TEST_SCREENSHOT_DIR");
        if (dir && *dir) photograph_into(dir, name);
    }
    void photograph_into(const std::string& dir, const std::string& name) {
        fs::create_directories(dir);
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
    // A click on the collapsed pet's mark (there only while something waits) opens the agent panel.
    void open_agent_panel() {
        ASSERT_NO_FATAL_FAILURE(click_in_pet(36, 8));
        Geometry g;
        ASSERT_TRUE(eventually([&] { return (g = geometry(pet_)).width == 404 && g.height == 248; }, 30s))
            << g.width << "x" << g.height << "\n"
            << log();
        std::this_thread::sleep_for(500ms);  // the page draws the panel
    }
    // A click at (dx, dy) inside the pet's window.
    void click_in_pet(int dx, int dy) {
        const Geometry g = geometry(pet_);
        ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", std::to_string(g.x + dx), std::to_string(g.y + dy)}));
        ASSERT_NO_FATAL_FAILURE(xdotool({"click", "1"}));
    }

    // A procedure of the local API the Pet section stores its configuration through, on the port
    // the program was started with; its answer's value.
    nlohmann::json local_api(const std::string& procedure, const nlohmann::json& input) {
        std::vector<std::string> args = {"-sS", "-X", "POST", "-H", "content-type: application/json"};
        if (!input.is_null()) {
            args.push_back("--data");
            args.push_back(nlohmann::json{{"json", input}}.dump());
        }
        std::string path = procedure;
        std::replace(path.begin(), path.end(), '.', '/');
        args.push_back("http://127.0.0.1:" + std::to_string(api_port_) + "/rpc/" + path);
        auto done = spawner_->run({.program = "/usr/bin/curl", .args = args, .deadline = 30s});
        EXPECT_TRUE(done && done->succeeded()) << procedure;
        if (!done || !done->succeeded()) return nullptr;
        const auto answer = nlohmann::json::parse(done->stdout_text, nullptr, false);
        EXPECT_TRUE(answer.is_object() && answer.contains("json")) << procedure << ": " << done->stdout_text;
        return answer.is_object() ? answer.value("json", nlohmann::json()) : nlohmann::json();
    }
    // The page's language stored before the program starts.
    void store_locale(const std::string& locale) {
        const fs::path settings = home_.path() / "config" / "com.quor.orvane" / "settings.json";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << nlohmann::json{{"locale", locale}}.dump();
    }
    // Starts the program with its local API on a free port.
    void start_with_local_api() {
        {
            orvane::testing_ports::HeldLoopbackPorts free_port;
            ASSERT_TRUE(free_port.hold(1));
            api_port_ = free_port.first();
        }
        ASSERT_NO_FATAL_FAILURE(start_until_companion_ready({{"ORVANE_LOCAL_API_PORT", std::to_string(api_port_)}}));
    }
    std::size_t count_in_log(std::string_view mark) const {
        std::size_t n = 0;
        const std::string text = log();
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++n;
        return n;
    }
    // Clicks the choice at `x` (Allow unless told) of the request on top of the panel: where the
    // row of choices sits, else below that, where the row is drawn when it took the place of one
    // just answered there. True once `answered`.
    bool choose_top_request(const std::function<bool()>& answered, int x = kAllowX) {
        // Where the page says the top request's choice is drawn, once the panel shows one; the
        // rows a choice has stood at before, while it does not say.
        const char* choice = x == kDenyX ? "deny" : x == kAskX ? "ask" : "allow";
        for (const int dy : {0, 28, 36, 44, 20, 52, 60}) {
            std::this_thread::sleep_for(450ms);  // past the moment the new top refuses a click
            const auto seen = companion();
            const bool drawn = seen.contains("requests") && seen["requests"].is_array() && !seen["requests"].empty() &&
                               seen["requests"][0].value(choice, nlohmann::json()).is_object();
            if (drawn) {
                const auto& at = seen["requests"][0][choice];
                click_in_pet(at["x"].get<int>(), at["y"].get<int>());
            } else {
                click_in_pet(x, kChoicesY + dy);
            }
            if (eventually(answered, 1500ms)) return true;
        }
        return false;
    }
    // The request `waiting` ended with the user's Allow reaching its agent.
    static void expect_allowed(std::future<Result<ProcessOutcome>>& waiting) {
        ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready) << "the request still waits";
        auto outcome = waiting.get();
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_NE(outcome->stdout_text.find(kAllowed), std::string::npos) << outcome->stdout_text;
    }
    bool choose_top_request(std::future<Result<ProcessOutcome>>& waiting, int x = kAllowX) {
        return choose_top_request([&] { return waiting.wait_for(0ms) == std::future_status::ready; }, x);
    }

    orvane::platform::fakes::TempDir home_;
    fs::path report_ = home_.path() / "companion-report.json";
    std::map<std::string, std::string> env_;
    std::string pet_;
    std::uint16_t api_port_ = 0;
};

TEST_F(CompanionApprovals, TheUsersClickInThePetAnswersTheAgentAndQuittingHandsTheRestBack) {
    if (!hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    orvane::testing_support::Rx83154Simulator keyboard;
    const std::string socket = (home_.path() / "rx83154.sock").string();
    ASSERT_TRUE(keyboard.listen(socket));
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready(
        {{"ORVANE_HID_SIMULATOR_SOCKET", socket},
         {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home_.path() / "no-system-bus").string()}}));

    // The request waits; the collapsed pet says so and stays where it is, 44 x 44.
    auto first = ask("pet-e2e", "/etc/hostname");
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    EXPECT_EQ(first.wait_for(500ms), std::future_status::timeout) << "the agent waits for the user";
    // The simulated keyboard's status lights show that the session waits: read back from the
    // keyboard's lighting memory (4 bytes a key, the colour after a byte of the keyboard's own),
    // the third status key in the Pending colour and the other two off.
    auto status_rgb = [&](std::size_t key) {
        const auto window = keyboard.lighting();
        return std::array<std::uint8_t, 3>{window[key * 4 + 1], window[key * 4 + 2], window[key * 4 + 3]};
    };
    using Rgb = std::array<std::uint8_t, 3>;
    EXPECT_TRUE(eventually(
        [&] {
            return status_rgb(2) == Rgb{0xcc, 0x00, 0x00} && status_rgb(0) == Rgb{} && status_rgb(1) == Rgb{};
        },
        60s))
        << log();
    Geometry g = geometry(pet_);
    EXPECT_EQ(g.width, 44);
    std::this_thread::sleep_for(500ms);  // the page draws the mark
    photograph("h105-pet-waiting-collapsed");

    ASSERT_NO_FATAL_FAILURE(open_agent_panel());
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
        // A request that comes right after an answer is drawn away from that click.
        ASSERT_TRUE(choose_top_request(waiting, c.x)) << "the click did not answer\n" << log();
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

// A click on the pet's body is no drag: the pet stays where it rests, and a click on the mark
// after it opens the agent panel from there, each time (the panel closed again in between).
TEST_F(CompanionApprovals, AClickOnThePetsBodyMovesNothingAndTheMarkStillOpensThePanel) {
    store_locale("en");
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready());
    auto waiting = ask("pet-click", "/etc/hostname");
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    std::this_thread::sleep_for(500ms);  // the page draws the mark
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        Geometry g;
        ASSERT_TRUE(eventually([&] { return (g = geometry(pet_)).width == 44; }, 30s));
        const Geometry rested = g;
        ASSERT_NO_FATAL_FAILURE(click_in_pet(14, 32));
        std::this_thread::sleep_for(1s);
        g = geometry(pet_);
        EXPECT_EQ(std::pair(g.x, g.y), std::pair(rested.x, rested.y)) << "a click on the body moved the pet";
        ASSERT_NO_FATAL_FAILURE(open_agent_panel());
        g = geometry(pet_);
        EXPECT_EQ(g.x + g.width, rested.x + rested.width) << "the panel opened away from the pet";
        EXPECT_EQ(g.y + g.height, rested.y + rested.height) << "the panel opened away from the pet";
        photograph("pet-mark-opens-panel-" + std::to_string(pass));
        // The panel's Close, at the right of its head.
        for (const int x : {380, 370, 360, 390, 350}) {
            if (geometry(pet_).width == 44) break;
            ASSERT_NO_FATAL_FAILURE(click_in_pet(x, 20));
            std::this_thread::sleep_for(1s);
        }
        ASSERT_EQ(geometry(pet_).width, 44) << "the panel did not close\n" << log();
    }
    EXPECT_EQ(log().find("[OrvanePet] dragged pet snapped"), std::string::npos) << "a click was taken as a drag";
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout) << "a click answered the request";
}

// Where the answer field of a waiting question sits in the agent panel.
constexpr int kAnswerX = 80, kAnswerY = 150;

// A question with a typed answer: the pet's window takes the focus only while the user works in
// the answer field, so the words typed there reach the agent, and the user's window has the focus
// again once the answer went.
TEST_F(CompanionApprovals, ATypedAnswerIsTypedInThePetWhichThenGivesTheFocusBack) {
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready());
    std::string focused;
    auto holder = start_focus_holder(focused);
    ASSERT_FALSE(::testing::Test::HasFailure());

    const nlohmann::json questions =
        nlohmann::json::array({{{"question", "Which colour?"},
                                {"header", "Colour"},
                                {"multiSelect", false},
                                {"options", nlohmann::json::array({{{"label", "Red"}}, {{"label", "Blue"}}})}}});
    auto asked = ask_claude("pet-typed", "AskUserQuestion", {{"questions", questions}});
    ASSERT_TRUE(eventually([&] { return pending_entries("UserQuestion") == 1; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());
    photograph("h105-pet-waiting-question");
    EXPECT_EQ(active_window(), focused) << "opening the panel took the focus";

    ASSERT_NO_FATAL_FAILURE(click_in_pet(kAnswerX, kAnswerY));
    ASSERT_TRUE(eventually([&] { return active_window() == pet_; }, 20s)) << "the answer field has no focus";
    ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "40", "green"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Return"}));
    ASSERT_EQ(asked.wait_for(30s), std::future_status::ready) << "the answer did not go\n" << log();
    auto outcome = asked.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_NE(outcome->stdout_text.find(R"("answers":{"Which colour?":"green"})"), std::string::npos)
        << outcome->stdout_text;
    EXPECT_TRUE(eventually([&] { return active_window() == focused; }, 20s))
        << "the focus did not go back to the user's window";
    holder->kill();
}

// The companion page's web process dies while a request waits: nobody can see it any more, so it
// goes back to the agent at once (which asks in its own terminal), and nothing is approved.
TEST_F(CompanionApprovals, ARequestWaitingWhenThePagesProcessDiesGoesBackToTheAgent) {
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready());
    auto waiting = ask("pet-crash", "/etc/hostname");
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout) << "the agent waits for the user";
    int web_process = 0;
    ASSERT_EQ(web_processes_of(app_->pid(), &web_process), 1);
    ASSERT_EQ(::kill(web_process, SIGKILL), 0);

    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready) << "the request still waits\n" << log();
    auto outcome = waiting.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_FALSE(outcome->timed_out);
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_EQ(outcome->stdout_text, "") << "handed back: the agent asks in its own terminal";
    const std::string text = log();
    EXPECT_NE(text.find("page process ended label=companion"), std::string::npos) << text;
    EXPECT_NE(text.find("hook approval handed back undecided session_id=claude:pet-crash"), std::string::npos) << text;
}

// The Pet section changes the pet's corner while a request waits in the open panel, and then
// another configuration is set: the panel stays whole (404 x 248) where the new corner puts it,
// and its Allow answers the agent.
TEST_F(CompanionApprovals, APlacementChangeAndASetConfigLeaveTheWaitingPanelWholeAndAnswering) {
    store_locale("en");
    ASSERT_NO_FATAL_FAILURE(start_with_local_api());
    auto waiting = ask("pet-place", "/etc/hostname");
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());

    nlohmann::json config = local_api("pet.getConfig", nullptr);
    ASSERT_TRUE(config.is_object());
    config["position"] = "top_left";
    ASSERT_TRUE(local_api("pet.setConfig", config).is_object());
    Geometry g;
    EXPECT_TRUE(eventually(
        [&] {
            g = geometry(pet_);
            return g.x == 0 && g.y == 0;
        },
        30s))
        << "the corner did not change: " << g.x << "," << g.y;
    std::this_thread::sleep_for(500ms);  // any later resize request lands meanwhile
    g = geometry(pet_);
    EXPECT_EQ(g.width, 404);
    EXPECT_EQ(g.height, 248);
    photograph("h116-panel-after-placement-change");

    config["pixelCompanion"] = "fox";
    ASSERT_TRUE(local_api("pet.setConfig", config).is_object());
    ASSERT_TRUE(eventually([&] { return count_in_log("[OrvanePet] broadcasting Pet config") >= 2; }, 30s)) << log();
    std::this_thread::sleep_for(500ms);
    g = geometry(pet_);
    EXPECT_EQ(g.width, 404);
    EXPECT_EQ(g.height, 248);
    EXPECT_EQ(g.x, 0);
    photograph("h116-panel-after-set-config");

    ASSERT_NO_FATAL_FAILURE(click_in_pet(kAllowX, kChoicesY));
    ASSERT_NO_FATAL_FAILURE(expect_allowed(waiting)) << "Allow is out of reach\n" << log();
}

// Two requests wait; a double click on the first's Allow answers the first only: the next one,
// which takes its place, refuses a click for a moment and is not drawn under the pointer. Its own
// click, where it is drawn, answers it.
TEST_F(CompanionApprovals, TheClickThatAnsweredOneRequestDoesNotAnswerTheNext) {
    store_locale("en");
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready());
    auto first = ask("pet-guard", "/etc/hostname");
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    auto second = ask("pet-guard", "/etc/hosts");
    ASSERT_TRUE(eventually([&] { return pending_entries() == 2; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());
    photograph("h116-two-waiting");

    const Geometry g = geometry(pet_);
    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", std::to_string(g.x + kAllowX), std::to_string(g.y + kChoicesY)}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"click", "--repeat", "2", "--delay", "150", "1"}));
    ASSERT_NO_FATAL_FAILURE(expect_allowed(first)) << log();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(second.wait_for(0ms), std::future_status::timeout) << "the second click answered the next request unread";
    photograph("h116-next-after-answer");

    ASSERT_TRUE(choose_top_request(second)) << "the next request's Allow is out of reach\n" << log();
    ASSERT_NO_FATAL_FAILURE(expect_allowed(second));
    // Nothing waits any more: the open panel is headed with the name of the section it opens.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(companion_showing("Agents").value("heading", ""), "Agents") << companion().dump();
    save_pet("item9-pet-panel-heading-en");
}

// Sixty requests at once: as many as the panel shows wait there, the rest go back to their agent
// at once (which asks in its own terminal); every one that waits is answered from the panel.
TEST_F(CompanionApprovals, SixtyWaitingRequestsAreEachShownOrHandedBack) {
    store_locale("en");
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready());
    constexpr std::size_t kAsked = 60, kShown = 50;
    std::vector<std::future<Result<ProcessOutcome>>> asked;
    for (std::size_t i = 0; i < kAsked; ++i) asked.push_back(ask("pet-many", "/etc/many-" + std::to_string(i)));
    auto ended = [&] {
        std::size_t n = 0;
        for (auto& a : asked) n += !a.valid() || a.wait_for(0ms) == std::future_status::ready ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return pending_entries() == kShown && ended() == kAsked - kShown; }, 60s))
        << pending_entries() << " shown, " << ended() << " ended\n"
        << log();
    EXPECT_EQ(count_in_log("why=too_many_waiting"), kAsked - kShown);
    std::vector<std::size_t> waiting;
    for (std::size_t i = 0; i < kAsked; ++i) {
        if (asked[i].wait_for(0ms) != std::future_status::ready) {
            waiting.push_back(i);
            continue;
        }
        auto back = asked[i].get();
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->stdout_text, "") << "handed back: the agent asks in its own terminal";
    }
    ASSERT_EQ(waiting.size(), kShown);
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());
    photograph("h116-fifty-waiting");

    // The panel shows the oldest on top: each is answered there in turn.
    for (std::size_t allowed = 0; allowed < kShown; ++allowed) {
        const std::size_t before = ended();
        ASSERT_TRUE(choose_top_request([&] { return ended() > before; }))
            << allowed << " answered; the next one is out of reach\n"
            << log();
    }
    for (auto i : waiting) ASSERT_NO_FATAL_FAILURE(expect_allowed(asked[i]));
}

// A request of each agent names it (Claude Code, Codex) with its project, the tool in words, the
// path and that the path lies outside the project, and Codex's reason (which its permission request
// gives as the tool input's "description").
TEST_F(CompanionApprovals, EachAgentsEntryNamesTheAgentThePathAndOutsideTheProject) {
    store_locale("en");
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready());
    auto codex = run_bridge("codex", {{"session_id", "pet-codex"},
                                      {"cwd", (home_.path() / "project").string()},
                                      {"tool_name", "Bash"},
                                      {"tool_input",
                                       {{"command", "touch marker"},
                                        {"workdir", "/tmp"},
                                        {"description", "Leave a marker outside the workspace"}}}});
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());
    photograph("h116-entry-codex");
    auto claude = ask("pet-claude", "/etc/hostname");
    ASSERT_TRUE(eventually([&] { return pending_entries() == 2; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(click_in_pet(kDenyX, kChoicesY + 35));  // two lines more: its command and reason
    ASSERT_EQ(codex.wait_for(30s), std::future_status::ready) << log();
    std::this_thread::sleep_for(1s);
    photograph("h116-entry-claude");
    EXPECT_EQ(claude.wait_for(0ms), std::future_status::timeout);
    ASSERT_TRUE(choose_top_request(claude)) << log();
}

// Each card says enough to decide, and names its session apart: an MCP tool's card shows its
// arguments, a patch card marks the file outside the project it changes, and two Codex sessions
// of one project started within a minute (their ids begin with their time) are named by the ends
// of their ids, which differ; in either language.
TEST_F(CompanionApprovals, CodexCardsSayEnoughAndNameSessionsStartedTogetherApart) {
    store_locale("en");
    ASSERT_NO_FATAL_FAILURE(start_with_local_api());
    const std::string cwd = (home_.path() / "project").string();
    auto tool = run_bridge("codex", {{"session_id", "01a2d1c6-0f3a-7b20-91ee-d79f31a992b9"},
                                     {"cwd", cwd},
                                     {"tool_name", "mcp__lab__write_note"},
                                     {"tool_input", {{"text", "hello"}}}});
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    auto patch = run_bridge(
        "codex",
        {{"session_id", "01a2d1c6-5e71-7c42-8a10-0c5be4d07e13"},
         {"cwd", cwd},
         {"tool_name", "apply_patch"},
         {"tool_input", {{"command", "*** Begin Patch\n*** Update File: ../notes.txt\n@@\n-a\n+b\n*** End Patch"}}}});
    ASSERT_TRUE(eventually([&] { return pending_entries() == 2; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());
    auto shown = companion_showing("Session 31a992b9");
    for (const char* words : {"Session e4d07e13", "text: hello", "outside the project", "../notes.txt"})
        EXPECT_NE(shown.value("text", "").find(words), std::string::npos) << words << ": " << shown.dump();
    EXPECT_EQ(shown.value("text", "").find("01a2d1c6"), std::string::npos) << shown.dump();
    std::this_thread::sleep_for(500ms);
    save_pet("pet-codex-cards-say-enough-window-en");
    ASSERT_TRUE(local_api("appSettings.setLocale", {{"locale", "zh-CN"}}).is_string());
    shown = companion_showing("会话 31a992b9");
    EXPECT_NE(shown.value("text", "").find("会话 e4d07e13"), std::string::npos) << shown.dump();
    std::this_thread::sleep_for(500ms);
    save_pet("pet-codex-cards-say-enough-window-zh");
    ASSERT_TRUE(choose_top_request(tool)) << log();
    ASSERT_TRUE(choose_top_request(patch)) << log();
}

// A request nobody answers: the bridge stops waiting after its two minutes and the agent asks in
// its own terminal; the pet's feed says so in the page's words, and again in English once the
// language is changed from outside. (The bridge's wait is its own and fixed: the test waits it.)
TEST_F(CompanionApprovals, ARequestNobodyAnswersIsToldAskedInTheTerminalInEitherLanguage) {
    store_locale("zh-CN");
    ASSERT_NO_FATAL_FAILURE(start_with_local_api());
    auto waiting = run_bridge("claude",
                              {{"session_id", "pet-expired"},
                               {"cwd", (home_.path() / "project").string()},
                               {"tool_name", "Read"},
                               {"tool_input", {{"file_path", "/etc/hostname"}}}},
                              200s);
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());
    ASSERT_EQ(waiting.wait_for(150s), std::future_status::ready) << "the bridge still waits\n" << log();
    auto outcome = waiting.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->stdout_text, "") << "nothing decided: the agent asks in its own terminal";
    companion_showing("2 分钟内未回答：已改在终端中询问");
    std::this_thread::sleep_for(500ms);
    save_pet("pet-request-expired-window-zh");

    ASSERT_TRUE(local_api("appSettings.setLocale", {{"locale", "en"}}).is_string());
    const auto seen = companion_showing("Not answered within 2 minutes: asked in the terminal now");
    EXPECT_EQ(seen.value("text", "").find("2 分钟内未回答"), std::string::npos) << seen.dump();
    std::this_thread::sleep_for(500ms);
    save_pet("pet-request-expired-window-en");
}

// The pet's feed on the Chinese page: the user's prompt, the question and the request waiting
// under each other, each in the page's words (no "You:", no raw tool ids), the second card's
// choices in view, the line of the answered question under the card that took its place, and a
// double click in the panel selecting nothing (the display's PRIMARY selection stays unowned).
TEST_F(CompanionApprovals, ThePetsFeedSpeaksTheChinesePageAndKeepsTheCardsInReach) {
    store_locale("zh-CN");
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready());
    const std::string cwd = (home_.path() / "project").string();
    run_hook("session-start", {{"session_id", "pet-zh"}, {"cwd", cwd}, {"hook_event_name", "SessionStart"}});
    run_hook(
        "user-prompt-submit",
        {{"session_id", "pet-zh"}, {"cwd", cwd}, {"hook_event_name", "UserPromptSubmit"}, {"prompt", "读一下笔记"}});
    const nlohmann::json questions =
        nlohmann::json::array({{{"question", "Which colour?"},
                                {"header", "Colour"},
                                {"multiSelect", false},
                                {"options", nlohmann::json::array({{{"label", "Red"}}, {{"label", "Blue"}}})}}});
    auto asked = ask_claude("pet-zh", "AskUserQuestion", {{"questions", questions}});
    ASSERT_TRUE(eventually([&] { return pending_entries("UserQuestion") == 1; }, 60s)) << log();
    auto waiting = ask("pet-zh", "/etc/hostname");
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());
    photograph("h-pet-feed-zh-two-cards");

    // A double click on the panel's head selects none of its words.
    ASSERT_NO_FATAL_FAILURE(
        xdotool({"mousemove", std::to_string(geometry(pet_).x + 60), std::to_string(geometry(pet_).y + 22)}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(run_text("xclip", {"-o", "-selection", "primary"}), "") << "a double click selected text";

    // The request below the question is read before its choices: its line is in view above them,
    // and the wheel brings the request whole to the top of the list, where a click on its Allow
    // answers it. The question alone is left, the feed's newest lines under it.
    nlohmann::json seen;
    ASSERT_TRUE(eventually(
        [&] {
            seen = companion();
            return seen.contains("requests") && seen["requests"].size() == 2;
        },
        30s))
        << seen.dump();
    EXPECT_LE(seen["requests"][1]["what"]["bottom"].get<int>(), seen["waitingView"]["bottom"].get<int>())
        << seen.dump();
    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", std::to_string(geometry(pet_).x + 200),
                                     std::to_string(geometry(pet_).y + seen["waitingView"]["top"].get<int>() + 30)}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"click", "5"}));
    ASSERT_TRUE(eventually(
        [&] {
            seen = companion();
            return seen["requests"].size() == 2 && seen["requests"][1]["allow"].is_object() &&
                   seen["requests"][1]["what"]["top"].get<int>() >= seen["waitingView"]["top"].get<int>() &&
                   seen["requests"][1]["choices"]["bottom"].get<int>() <= seen["waitingView"]["bottom"].get<int>();
        },
        30s))
        << "the wheel never brought the second request whole into view: " << seen.dump();
    std::this_thread::sleep_for(800ms);  // the scroll settles
    seen = companion();
    ASSERT_NO_FATAL_FAILURE(
        click_in_pet(seen["requests"][1]["allow"]["x"].get<int>(), seen["requests"][1]["allow"]["y"].get<int>()));
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the second request's Allow did not answer\n"
                                                                << log();
    ASSERT_NO_FATAL_FAILURE(expect_allowed(waiting));
    EXPECT_EQ(asked.wait_for(0ms), std::future_status::timeout) << "the click answered the question";
    std::this_thread::sleep_for(1s);
    photograph("h-pet-feed-zh-one-card-and-lines");

    ASSERT_NO_FATAL_FAILURE(click_in_pet(kAnswerX, kAnswerY));
    ASSERT_TRUE(eventually([&] { return active_window() == pet_; }, 20s)) << "the answer field has no focus";
    ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "40", "green"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Return"}));
    ASSERT_EQ(asked.wait_for(30s), std::future_status::ready) << "the answer did not go\n" << log();
    std::this_thread::sleep_for(1s);
    photograph("h-pet-feed-zh-lines");
    // Nothing waits any more: the open panel is headed with the name of the section it opens.
    EXPECT_EQ(companion_showing("编程助手").value("heading", ""), "编程助手") << companion().dump();
    save_pet("item9-pet-panel-heading-zh");
}

// Where the second waiting request's Deny sits when the first is a request to read a file (its
// agent and project, then what it asks, on the lines above its choices); the Chinese lines are taller.
struct SecondRequestCase {
    const char* locale;
    int choices_y;
};

// Two requests wait, the second from a project with a long name: the second's agent and project
// are shown whole on their own line (no tooltip of theirs over its choices), and the first click
// on its Deny answers it, in each language.
class CompanionSecondRequest : public CompanionApprovals, public ::testing::WithParamInterface<SecondRequestCase> {};

TEST_P(CompanionSecondRequest, ShowsItsWholeProjectAndTheFirstClickOnItsDenyAnswersIt) {
    const std::string locale = GetParam().locale;
    const int choices_y = GetParam().choices_y;
    store_locale(locale);
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready());
    const fs::path long_project = home_.path() / "orvane-desktop-companion";
    fs::create_directories(long_project);
    auto first = ask("pet-first", "/etc/hostname");
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    auto second = run_bridge("claude", {{"session_id", "pet-second"},
                                        {"cwd", long_project.string()},
                                        {"tool_name", "Bash"},
                                        {"tool_input", {{"command", "cargo test --workspace"}}}});
    ASSERT_TRUE(eventually([&] { return pending_entries() == 2; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());
    nlohmann::json seen;
    ASSERT_TRUE(eventually(
        [&] {
            seen = companion();
            return seen.contains("requests") && seen["requests"].size() == 2 && seen["requests"][1]["deny"].is_object();
        },
        30s))
        << seen.dump();
    const auto& deny = seen["requests"][1]["deny"];
    // Both requests whole in view, the second's line above its choices, which sit where they did.
    EXPECT_LE(seen["requests"][1]["what"]["bottom"].get<int>(), seen["requests"][1]["choices"]["top"].get<int>());
    EXPECT_LE(seen["requests"][1]["choices"]["bottom"].get<int>(), seen["waitingView"]["bottom"].get<int>())
        << seen.dump();
    EXPECT_NEAR(deny["y"].get<int>(), choices_y, 6) << seen.dump();
    // The pointer rests on the second's agent and project, as a user reading them does.
    ASSERT_NO_FATAL_FAILURE(
        xdotool({"mousemove", std::to_string(geometry(pet_).x + 60),
                 std::to_string(geometry(pet_).y + seen["requests"][1]["what"]["top"].get<int>() - 8)}));
    std::this_thread::sleep_for(1500ms);
    photograph(std::string("pet-second-request-long-project-") + (locale == "en" ? "en" : "zh"));

    ASSERT_NO_FATAL_FAILURE(click_in_pet(deny["x"].get<int>(), deny["y"].get<int>()));
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready) << "the first click on Deny did not answer\n" << log();
    auto denied = second.get();
    ASSERT_TRUE(denied.has_value()) << denied.error().message();
    EXPECT_NE(denied->stdout_text.find("\"deny\""), std::string::npos) << denied->stdout_text;
    EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout) << "the click answered the first request";
    ASSERT_TRUE(choose_top_request(first)) << log();
    ASSERT_NO_FATAL_FAILURE(expect_allowed(first));
}

// A request answered in Claude Code's own terminal (its call's PostToolUse came) leaves the pet at
// once, saying so in the page's language; the same call asked twice is one card, two sessions of
// one project each name their session, and a prompt Claude sends itself is no line of the user's;
// the Agents listing follows the session's requests: no longer waiting once the request's bridge
// is killed, working once it is allowed in the pet, waiting in its terminal once sent there.
TEST_F(CompanionApprovals, ARequestEndsWhereItWasAnsweredAndTheSessionFollowsItsRequests) {
    store_locale("zh-CN");
    ASSERT_NO_FATAL_FAILURE(start_with_local_api());
    // The Agents section lists the sessions of the agents switched on.
    local_api("agentIntegrations.setProviderEnabled", {{"provider", "claude"}, {"enabled", true}});
    const std::string cwd = (home_.path() / "project").string();
    auto phase_of = [&](const std::string& session) {
        const auto listed = local_api("agentSessions.listUnified", {{"forceRefresh", false}});
        if (listed.is_array())
            for (const auto& s : listed)
                if (s.value("sessionId", "").ends_with(session)) return s.value("phase", "");
        return std::string();
    };
    const auto listed_active = [&](const std::string& session) {
        const auto listed = local_api("agentSessions.listUnified", {{"forceRefresh", false}});
        if (listed.is_array())
            for (const auto& s : listed)
                if (s.value("sessionId", "").ends_with(session)) return s.value("active", false);
        return false;
    };
    auto call = [&](const std::string& session, const std::string& file, const char* call_id = nullptr) {
        nlohmann::json input = {
            {"session_id", session}, {"cwd", cwd}, {"tool_name", "Read"}, {"tool_input", {{"file_path", file}}}};
        if (call_id) input["tool_use_id"] = call_id;
        return input;
    };

    // Answered in the terminal.
    run_hook("user-prompt-submit", {{"session_id", "pet-terminal"}, {"cwd", cwd}, {"prompt", "读一下主机名"}});
    const auto read = call("pet-terminal", "/etc/hostname");
    auto waiting = run_bridge("claude", read);
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());
    EXPECT_EQ(phase_of("pet-terminal"), "waiting_approval");
    run_hook("post-tool-use", read);
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready) << "the bridge still waits\n" << log();
    auto released = waiting.get();
    ASSERT_TRUE(released.has_value());
    EXPECT_EQ(released->stdout_text, "") << "released without an answer";
    companion_showing("已在终端中回答");
    EXPECT_EQ(phase_of("pet-terminal"), "processing");
    std::this_thread::sleep_for(500ms);
    save_pet("pet-request-answered-in-terminal-window-zh");
    ASSERT_TRUE(local_api("appSettings.setLocale", {{"locale", "en"}}).is_string());
    companion_showing("Answered in the terminal");
    std::this_thread::sleep_for(500ms);
    save_pet("pet-request-answered-in-terminal-window-en");

    // The agent killed while its request is shown: a shell that runs the bridge, killed alone.
    const fs::path killed_call = home_.path() / "killed-call.json";
    std::ofstream(killed_call) << call("pet-killed", "/etc/hostname").dump();
    ProcessRequest agent_run{.program = "/bin/sh",
                             .args = {"-c", "\"$0\" --provider claude --event permission-request < \"$1\"; sleep 60",
                                      QUOR_HOOK_BRIDGE_EXE, killed_call.string()},
                             .env_overrides = env_};
    agent_run.env_overrides["QUOR_PALLO_HOOK_REPORT"] = "0";
    agent_run.working_dir = home_.path() / "project";
    auto agent = spawner_->start(agent_run);
    ASSERT_TRUE(agent.has_value()) << agent.error().message();
    ASSERT_TRUE(eventually([&] { return pending_entries() == 2; }, 60s)) << log();
    EXPECT_TRUE(listed_active("pet-killed"));
    ASSERT_EQ(::kill((*agent)->pid(), SIGKILL), 0);
    companion_showing("Ended: the agent is no longer running");
    EXPECT_TRUE(eventually([&] { return !listed_active("pet-killed"); }, 10s))
        << "a session whose agent is gone is listed active";
    std::this_thread::sleep_for(500ms);
    save_pet("pet-request-agent-gone-window-en");
    ASSERT_TRUE(local_api("appSettings.setLocale", {{"locale", "zh-CN"}}).is_string());
    companion_showing("已结束：代理已不在运行");
    std::this_thread::sleep_for(500ms);
    save_pet("pet-request-agent-gone-window-zh");

    // Two sessions of one project; the first asks about one call twice.
    const std::string first_session = "a1b2c3d4-0000-4000-8000-000000000001";
    const std::string second_session = "e5f6a7b8-0000-4000-8000-000000000002";
    run_hook("user-prompt-submit",
             {{"session_id", first_session}, {"cwd", cwd}, {"prompt", "<task-notification>\n<task-id>a0f</task-id>"}});
    run_hook("user-prompt-submit", {{"session_id", first_session}, {"cwd", cwd}, {"prompt", "Tidy the notes"}});
    const std::size_t before = pending_entries();
    auto asked = run_bridge("claude", call(first_session, "/etc/hostname", "toolu_twice"));
    ASSERT_TRUE(eventually([&] { return pending_entries() == before + 1; }, 60s)) << log();
    auto asked_again = run_bridge("claude", call(first_session, "/etc/hostname", "toolu_twice"));
    ASSERT_TRUE(eventually([&] { return count_in_log("joins the shown request of its call") == 1; }, 60s)) << log();
    auto other = run_bridge("claude", call(second_session, "/etc/hosts"));
    ASSERT_TRUE(eventually([&] { return pending_entries() == before + 2; }, 60s)) << log();
    auto shown = companion_showing("会话 e5f6a7b8");
    EXPECT_NE(shown.value("text", "").find("会话 a1b2c3d4"), std::string::npos) << shown.dump();
    EXPECT_EQ(shown.value("text", "").find("task-notification"), std::string::npos) << shown.dump();
    std::this_thread::sleep_for(500ms);
    save_pet("pet-two-sessions-one-project-window-zh");
    ASSERT_TRUE(local_api("appSettings.setLocale", {{"locale", "en"}}).is_string());
    shown = companion_showing("Session e5f6a7b8");
    EXPECT_NE(shown.value("text", "").find("Session a1b2c3d4"), std::string::npos) << shown.dump();
    std::this_thread::sleep_for(500ms);
    save_pet("pet-two-sessions-one-project-window-en");
    EXPECT_EQ(pending_entries(), before + 2) << "the call asked again has no card of its own";
    ASSERT_TRUE(choose_top_request(asked)) << log();
    ASSERT_NO_FATAL_FAILURE(expect_allowed(asked));
    ASSERT_NO_FATAL_FAILURE(expect_allowed(asked_again));
    ASSERT_TRUE(choose_top_request(other)) << log();
    ASSERT_NO_FATAL_FAILURE(expect_allowed(other));
    // The feed's lines: the user's prompt, not the one Claude sent itself, nor the task Codex gave
    // a helper agent it spawned, which is the helper's line.
    const std::string codex_session = "01a2d2e6-57f2-7482-a8ab-a42f66adf973";
    ASSERT_TRUE(run_hook("user-prompt-submit", {{"session_id", codex_session}, {"cwd", cwd}, {"prompt", "Split it up"}},
                         {}, {}, "codex"));
    ASSERT_TRUE(run_hook("user-prompt-submit",
                         {{"session_id", codex_session},
                          {"cwd", cwd},
                          {"prompt", "count the notes"},
                          {"agent_id", "01a2d2e6-5b04-7292-a63e-39ce4c6c557a"},
                          {"agent_type", "default"}},
                         {}, {}, "codex"));
    shown = companion_showing("Helper agent's task: count the notes");
    EXPECT_NE(shown.value("text", "").find("You: Split it up"), std::string::npos) << shown.dump();
    EXPECT_EQ(shown.value("text", "").find("You: count the notes"), std::string::npos) << shown.dump();
    shown = companion_showing("You: Tidy the notes");
    EXPECT_EQ(shown.value("text", "").find("task-notification"), std::string::npos) << shown.dump();
    std::this_thread::sleep_for(1s);
    save_pet("pet-feed-lines-own-words-window-en");
    ASSERT_TRUE(local_api("appSettings.setLocale", {{"locale", "zh-CN"}}).is_string());
    companion_showing("你: Tidy the notes");
    companion_showing("子代理的任务: count the notes");
    std::this_thread::sleep_for(500ms);
    save_pet("pet-feed-lines-own-words-window-zh");

    // The state follows the request: its bridge killed, the session no longer waits; allowed in
    // the pet, it works.
    run_hook("user-prompt-submit", {{"session_id", "pet-state"}, {"cwd", cwd}, {"prompt", "go"}});
    auto killed = run_bridge("claude", call("pet-state", "/etc/hostname"), 8s);
    ASSERT_TRUE(eventually([&] { return phase_of("pet-state") == "waiting_approval"; }, 60s)) << log();
    ASSERT_EQ(killed.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(eventually([&] { return phase_of("pet-state") == "processing"; }, 3s))
        << "still waiting: " << phase_of("pet-state");
    auto allowed = run_bridge("claude", call("pet-state", "/etc/hosts"));
    ASSERT_TRUE(eventually([&] { return phase_of("pet-state") == "waiting_approval"; }, 60s)) << log();
    ASSERT_TRUE(choose_top_request(allowed)) << log();
    ASSERT_NO_FATAL_FAILURE(expect_allowed(allowed));
    EXPECT_TRUE(eventually([&] { return phase_of("pet-state") == "processing"; }, 10s))
        << "allowed: " << phase_of("pet-state");

    // Sent to its terminal from the pet: the session still waits, in its terminal, as the listing
    // says (and only then: not while its request waits in the pet).
    const auto waits_in_terminal = [&](const std::string& session) {
        const auto listed = local_api("agentSessions.listUnified", {{"forceRefresh", false}});
        if (listed.is_array())
            for (const auto& s : listed)
                if (s.value("sessionId", "").ends_with(session))
                    return s.value("phase", "") == "waiting_approval" && s.value("waitingInTerminal", false);
        return false;
    };
    auto sent = run_bridge("claude", call("pet-state", "/etc/passwd"));
    ASSERT_TRUE(eventually([&] { return phase_of("pet-state") == "waiting_approval"; }, 60s)) << log();
    EXPECT_FALSE(waits_in_terminal("pet-state")) << "its request waits in the pet";
    ASSERT_TRUE(choose_top_request(sent, kAskX)) << log();
    EXPECT_TRUE(eventually([&] { return waits_in_terminal("pet-state"); }, 10s))
        << "sent to its terminal: " << phase_of("pet-state");
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, CompanionSecondRequest,
                         ::testing::Values(SecondRequestCase{"en", 191}, SecondRequestCase{"zh-CN", 217}),
                         [](const auto& info) { return std::string(info.param.locale) == "en" ? "en" : "zh"; });

// Claude Code in plan mode asks to start on its plan (ExitPlanMode, the plan's text in its input, as
// Claude fills it from its plan file). The card names it in the page's words and shows the plan
// above its choices; the user's Allow reaches Claude with the plan beside it, the one allow Claude
// takes for its plan (a bare one leaves it asking in its terminal). In each language.
class CompanionPlanRequest : public CompanionApprovals, public ::testing::WithParamInterface<const char*> {};

TEST_P(CompanionPlanRequest, ShowsThePlanAndItsAllowCarriesThePlanToClaude) {
    const std::string locale = GetParam();
    const bool en = locale == "en";
    store_locale(locale);
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready());
    const std::string plan = "# Greeting\n\n1. Write hello.txt\n2. Read it back\n";
    const nlohmann::json input = {
        {"session_id", "pet-plan"},
        {"cwd", (home_.path() / "project").string()},
        {"permission_mode", "plan"},
        {"hook_event_name", "PermissionRequest"},
        {"tool_name", "ExitPlanMode"},
        {"tool_input", {{"plan", plan}, {"planFilePath", (home_.path() / ".claude/plans/greeting.md").string()}}}};
    auto waiting = run_bridge("claude", input);
    ASSERT_TRUE(eventually([&] { return pending_entries() == 1; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());
    const auto seen = companion_showing("2. Read it back");
    EXPECT_NE(seen.value("text", "").find(en ? "Start on its plan" : "按计划开始"), std::string::npos) << seen.dump();
    EXPECT_NE(seen.value("text", "").find("1. Write hello.txt"), std::string::npos) << seen.dump();
    save_pet(std::string("pet-plan-mode-request-") + (en ? "en" : "zh"));

    // The choices stand below the plan: tried down the card until the request is answered.
    bool answered = false;
    for (int y = kChoicesY; y <= 230 && !answered; y += 8) {
        ASSERT_NO_FATAL_FAILURE(click_in_pet(kAllowX, y));
        answered = waiting.wait_for(700ms) == std::future_status::ready;
    }
    ASSERT_TRUE(answered) << "the plan's Allow is out of reach\n" << log();
    auto outcome = waiting.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    const auto reply = nlohmann::json::parse(outcome->stdout_text, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << outcome->stdout_text;
    const auto& decision = reply["hookSpecificOutput"]["decision"];
    EXPECT_EQ(decision.value("behavior", ""), "allow") << outcome->stdout_text;
    EXPECT_EQ(decision["updatedInput"], input["tool_input"]) << outcome->stdout_text;

    // The next plan approved in Claude's own terminal instead: its run (the call's PostToolUse,
    // with nothing of the plan in its input) ends the card at once, and its bridge goes without an
    // answer, so no later click decides it.
    nlohmann::json again = input;
    again["session_id"] = "pet-plan-terminal";
    auto approved_there = run_bridge("claude", again);
    ASSERT_TRUE(eventually([&] { return pending_entries() == 2; }, 60s)) << log();
    companion_showing("2. Read it back");
    ASSERT_TRUE(run_hook("post-tool-use", {{"session_id", "pet-plan-terminal"},
                                           {"cwd", (home_.path() / "project").string()},
                                           {"hook_event_name", "PostToolUse"},
                                           {"tool_name", "ExitPlanMode"},
                                           {"tool_input", nlohmann::json::object()},
                                           {"tool_use_id", "toolu_plan"}}));
    ASSERT_EQ(approved_there.wait_for(20s), std::future_status::ready) << "the plan's bridge still waits\n" << log();
    auto released = approved_there.get();
    ASSERT_TRUE(released.has_value());
    EXPECT_EQ(released->stdout_text, "") << "released without an answer";
    companion_showing(en ? "Answered in the terminal" : "已在终端中回答");
    std::this_thread::sleep_for(500ms);
    save_pet(std::string("pet-plan-approved-in-terminal-") + (en ? "en" : "zh"));
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, CompanionPlanRequest, ::testing::Values("en", "zh-CN"),
                         [](const auto& info) { return std::string(info.param) == "en" ? "en" : "zh"; });
// Three or five requests wait, each from a project with a long name. Wherever the list of
// requests is scrolled, no request's choices are in view without the line above them that says
// what it asks; the wheel scrolls whole requests, each coming to the top of the list with that
// line, and at the end the last one is whole in view, where its Deny answers it.
struct ManyRequestsCase {
    const char* locale;
    int count;
};

class CompanionManyRequests : public CompanionApprovals, public ::testing::WithParamInterface<ManyRequestsCase> {
protected:
    // What the page shows of the requests that breaks the rule: a request whose choices are (even
    // in part) in view while its what-it-asks line is not whole in view; "" when none does.
    static std::string unread_choices(const nlohmann::json& seen) {
        const auto& view = seen["waitingView"];
        if (!view.is_object()) return "no list of requests";
        const int top = std::max(0, view["top"].get<int>());
        const int bottom = std::min(seen.value("height", 0), view["bottom"].get<int>());
        std::string broken;
        for (const auto& request : seen["requests"]) {
            const auto& choices = request["choices"];
            const auto& what = request["what"];
            if (!choices.is_object() || !what.is_object()) return "a request without its line or choices";
            const bool choices_seen = choices["bottom"].get<int>() > top && choices["top"].get<int>() < bottom;
            const bool what_whole = what["top"].get<int>() >= top && what["bottom"].get<int>() <= bottom;
            if (choices_seen && !what_whole) broken += request.dump() + " ";
        }
        return broken;
    }
};

TEST_P(CompanionManyRequests, NoRequestsChoicesAreInViewWithoutWhatItAsks) {
    const std::string locale = GetParam().locale;
    const int count = GetParam().count;
    const std::string language = locale == "en" ? "en" : "zh";
    store_locale(locale);
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready());
    std::vector<std::future<Result<ProcessOutcome>>> asked;
    for (int i = 0; i < count; ++i) {
        const fs::path project = home_.path() / ("orvane-desktop-companion-" + std::to_string(i + 1));
        fs::create_directories(project);
        const bool read = i % 2 == 1;
        asked.push_back(run_bridge(
            "claude",
            {{"session_id", "pet-many-" + std::to_string(i + 1)},
             {"cwd", project.string()},
             {"tool_name", read ? "Read" : "Bash"},
             {"tool_input", read ? nlohmann::json{{"file_path", "/etc/file-" + std::to_string(i + 1)}}
                                 : nlohmann::json{{"command", "cargo test --workspace " + std::to_string(i + 1)}}}}));
        ASSERT_TRUE(eventually([&] { return pending_entries() == static_cast<std::size_t>(i + 1); }, 60s)) << log();
    }
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());

    nlohmann::json seen;
    std::vector<int> tops;  // the list's scroll, by the first request's line, at each look
    for (int step = 0; step <= count; ++step) {
        std::this_thread::sleep_for(800ms);  // the wheel's scroll settles on a request
        ASSERT_TRUE(eventually(
            [&] {
                seen = companion();
                return seen.contains("requests") && seen["requests"].size() == static_cast<std::size_t>(count);
            },
            30s))
            << seen.dump();
        EXPECT_EQ(unread_choices(seen), "") << "step " << step << ": " << seen.dump();
        tops.push_back(seen["requests"][0]["what"]["top"].get<int>());
        save_pet("pet-" + std::to_string(count) + "-requests-" + language + "-" + std::to_string(step));
        const int wheel_y = seen["waitingView"]["top"].get<int>() + 30;
        ASSERT_NO_FATAL_FAILURE(
            xdotool({"mousemove", std::to_string(geometry(pet_).x + 200), std::to_string(geometry(pet_).y + wheel_y)}));
        ASSERT_NO_FATAL_FAILURE(xdotool({"click", "5"}));
    }
    EXPECT_LT(tops.back(), tops.front()) << "the wheel never scrolled the requests";

    // Scrolled to its end: the last request is whole in view and its Deny answers it.
    const auto last = seen["requests"].back();
    ASSERT_TRUE(last["deny"].is_object()) << seen.dump();
    EXPECT_GE(last["what"]["top"].get<int>(), seen["waitingView"]["top"].get<int>()) << seen.dump();
    EXPECT_LE(last["choices"]["bottom"].get<int>(), seen["waitingView"]["bottom"].get<int>()) << seen.dump();
    ASSERT_NO_FATAL_FAILURE(click_in_pet(last["deny"]["x"].get<int>(), last["deny"]["y"].get<int>()));
    auto& denied_wait = asked.back();
    ASSERT_EQ(denied_wait.wait_for(10s), std::future_status::ready) << "the last request's Deny did not answer\n"
                                                                    << log();
    auto denied = denied_wait.get();
    ASSERT_TRUE(denied.has_value()) << denied.error().message();
    EXPECT_NE(denied->stdout_text.find("\"deny\""), std::string::npos) << denied->stdout_text;
    for (int i = 0; i + 1 < count; ++i)
        EXPECT_EQ(asked[i].wait_for(0ms), std::future_status::timeout) << "the click answered request " << i;
    // The program ends: the requests left go back to their agents at once.
    app_->kill();
    for (int i = 0; i + 1 < count; ++i) EXPECT_EQ(asked[i].wait_for(30s), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, CompanionManyRequests,
                         ::testing::Values(ManyRequestsCase{"en", 3}, ManyRequestsCase{"en", 5},
                                           ManyRequestsCase{"zh-CN", 3}, ManyRequestsCase{"zh-CN", 5}),
                         [](const auto& info) {
                             return std::string(std::string(info.param.locale) == "en" ? "en" : "zh") +
                                    std::to_string(info.param.count);
                         });

// The agent panel is open on a finished turn of Claude Code in a tmux pane (the real hook bridge
// tells it), offering the voice reply. The tmux integration switched off over the local API
// changes its line at once to what a hold does then, with the integration's settings; switched on
// again, the offer is back. A second session's turn in the feed makes the offer name the session a
// hold answers.
struct FollowCase {
    const char* locale;
    const char* offered;
    const char* switched_off;
    // The offer naming a session: its words before and after the session's label.
    const char* named_head;
    const char* named_tail;
};

class CompanionFollowsTheHold : public CompanionApprovals, public ::testing::WithParamInterface<FollowCase> {
protected:
    void TearDown() override {
        if (!socket_.empty()) (void)run_text("tmux", {"-S", socket_, "kill-server"});
        CompanionApprovals::TearDown();
    }
    // Claude Code's `session` in `project` starts and finishes a turn in the tmux pane.
    void finish_turn(const std::string& session, const fs::path& project) {
        fs::create_directories(project);
        for (const auto& [event, input] : std::vector<std::pair<std::string, nlohmann::json>>{
                 {"session-start",
                  {{"session_id", session}, {"cwd", project.string()}, {"hook_event_name", "SessionStart"}}},
                 {"stop",
                  {{"session_id", session},
                   {"cwd", project.string()},
                   {"hook_event_name", "Stop"},
                   {"last_assistant_message", "The notes are read."}}}}) {
            ASSERT_TRUE(run_hook(event, input, in_tmux_, project)) << event;
        }
    }
    std::string socket_;
    std::map<std::string, std::string> in_tmux_;
};

TEST_P(CompanionFollowsTheHold, TheOfferFollowsTheIntegrationSwitchedElsewhereAndNamesTheSession) {
    const FollowCase c = GetParam();
    const std::string language = std::string(c.locale) == "en" ? "en" : "zh";
    {
        const fs::path settings = home_.path() / "config" / "com.quor.orvane" / "settings.json";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << orvane::testing::voice_coding_settings_with_tmux(c.locale);
    }
    ASSERT_NO_FATAL_FAILURE(start_with_local_api());
    // The tmux pane Claude Code runs in.
    socket_ = (home_.path() / "tmux.sock").string();
    (void)run_text(
        "tmux", {"-S", socket_, "-f", "/dev/null", "new-session", "-d", "-s", "agent", "-x", "80", "-y", "20", "cat"});
    std::string tmux = run_text(
        "tmux", {"-S", socket_, "display-message", "-p", "-t", "agent", "#{socket_path},#{pid},#{session_id}"});
    std::string pane = run_text("tmux", {"-S", socket_, "display-message", "-p", "-t", "agent", "#{pane_id}"});
    std::erase(tmux, '\n');
    std::erase(tmux, '$');
    std::erase(pane, '\n');
    ASSERT_FALSE(tmux.empty() || pane.empty()) << "tmux did not start";
    in_tmux_ = {{"TMUX", tmux}, {"TMUX_PANE", pane}, {"TERM_PROGRAM", "tmux"}};

    ASSERT_NO_FATAL_FAILURE(finish_turn("follow-1", home_.path() / "notes-app"));
    companion_showing(c.offered);
    std::this_thread::sleep_for(500ms);
    save_pet("continuation-offer-" + language);

    ASSERT_TRUE(
        local_api("agentIntegrations.setTerminalEnabled", {{"integrationId", "tmux"}, {"enabled", false}}).is_object());
    auto seen = companion_showing(c.switched_off);
    EXPECT_EQ(seen.value("text", "").find(c.offered), std::string::npos) << seen.dump();
    std::this_thread::sleep_for(500ms);
    save_pet("continuation-integration-off-" + language);

    ASSERT_TRUE(
        local_api("agentIntegrations.setTerminalEnabled", {{"integrationId", "tmux"}, {"enabled", true}}).is_object());
    seen = companion_showing(c.offered);
    EXPECT_EQ(seen.value("text", "").find(c.switched_off), std::string::npos) << seen.dump();

    // A second session's turn: the offer names the session a hold answers (by the label the feed
    // gives it, its project's folder once the program knows it).
    ASSERT_NO_FATAL_FAILURE(finish_turn("follow-2", home_.path() / "shop-site"));
    seen = companion_showing(c.named_head);
    EXPECT_NE(seen.value("text", "").find(c.named_tail), std::string::npos) << seen.dump();
    std::this_thread::sleep_for(500ms);
    save_pet("continuation-names-the-session-" + language);
}

INSTANTIATE_TEST_SUITE_P(
    BothLanguages, CompanionFollowsTheHold,
    ::testing::Values(
        FollowCase{"en", "Hold the Voice coding shortcut to answer by voice",
                   "tmux is switched off: a hold of the Voice coding shortcut records nothing for this agent",
                   "Hold the Voice coding shortcut to answer Claude Code in ", " by voice"},
        FollowCase{"zh-CN", "按住语音编程快捷键，用语音回复", "tmux 已关闭：按住语音编程快捷键不会为此代理录音",
                   "按住语音编程快捷键，用语音回复 ", " 项目中的 Claude Code"}),
    [](const auto& info) { return std::string(std::string(info.param.locale) == "en" ? "en" : "zh"); });

}  // namespace

// A question waits above a long feed: its card keeps its whole height (its answer row never runs
// under the feed's lines below it), and the lines, kept at their newest, show only whole rows (none
// half hidden under the line above them), in each language.
class CompanionCardOverLines : public CompanionApprovals, public ::testing::WithParamInterface<const char*> {};

TEST_P(CompanionCardOverLines, TheQuestionCardIsWholeAndTheLinesBelowItShowWholeRows) {
    const bool en = std::string(GetParam()) == "en";
    store_locale(GetParam());
    ASSERT_NO_FATAL_FAILURE(start_until_companion_ready());
    const std::string cwd = (home_.path() / "project").string();
    run_hook("session-start", {{"session_id", "pet-lines"}, {"cwd", cwd}, {"hook_event_name", "SessionStart"}});
    for (int i = 1; i <= 12; ++i)
        run_hook("user-prompt-submit",
                 {{"session_id", "pet-lines"},
                  {"cwd", cwd},
                  {"hook_event_name", "UserPromptSubmit"},
                  {"prompt", (en ? "Step " : "第 ") + std::to_string(i) + (en ? " of the notes" : " 步笔记")}});
    const nlohmann::json questions = nlohmann::json::array(
        {{{"question", "Which colour?"},
          {"header", "Colour"},
          {"multiSelect", false},
          {"options", nlohmann::json::array({{{"label", "Red"}, {"description", "The warm one"}},
                                             {{"label", "Blue"}, {"description", "The cool one"}}})}}});
    auto asked = ask_claude("pet-lines", "AskUserQuestion", {{"questions", questions}});
    ASSERT_TRUE(eventually([&] { return pending_entries("UserQuestion") == 1; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(open_agent_panel());
    nlohmann::json seen;
    ASSERT_TRUE(eventually(
        [&] {
            seen = companion();
            return seen.contains("requests") && seen["requests"].size() == 1 &&
                   seen["requests"][0]["answer"].is_object() && seen.contains("rows") && seen["rows"].size() >= 12 &&
                   seen["lines"].is_object();
        },
        30s))
        << seen.dump();
    std::this_thread::sleep_for(800ms);  // the lines settle at their newest
    seen = companion();
    save_pet(std::string("pet-question-card-over-lines-") + (en ? "en" : "zh"));
    // The card holds its answer row; the feed's lines start below the card's list.
    EXPECT_LE(seen["requests"][0]["answer"]["bottom"].get<int>(), seen["cards"][0]["bottom"].get<int>()) << seen.dump();
    EXPECT_LE(seen["waitingView"]["bottom"].get<int>(), seen["lines"]["top"].get<int>()) << seen.dump();
    // Every row in view is whole, and the newest is among them.
    const auto& lines = seen["lines"];
    int shown = 0;
    for (const auto& row : seen["rows"]) {
        if (row["bottom"].get<int>() <= lines["top"].get<int>() || row["top"].get<int>() >= lines["bottom"].get<int>())
            continue;
        ++shown;
        EXPECT_GE(row["top"].get<int>(), lines["top"].get<int>()) << "a row half hidden: " << seen.dump();
        EXPECT_LE(row["bottom"].get<int>(), lines["bottom"].get<int>()) << seen.dump();
    }
    EXPECT_GE(shown, 1) << seen.dump();
    EXPECT_LE(seen["rows"].back()["bottom"].get<int>(), lines["bottom"].get<int>()) << "the newest line is not in view";

    // The answer typed into the card's field goes to the agent.
    const auto& field = seen["requests"][0]["answer"];
    ASSERT_NO_FATAL_FAILURE(click_in_pet(60, field["y"].get<int>()));
    ASSERT_TRUE(eventually([&] { return active_window() == pet_; }, 20s)) << "the answer field has no focus";
    ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "40", "green"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Return"}));
    ASSERT_EQ(asked.wait_for(30s), std::future_status::ready) << "the answer did not go\n" << log();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, CompanionCardOverLines, ::testing::Values("en", "zh-CN"),
                         [](const auto& info) { return std::string(info.param) == "en" ? "en" : "zh"; });
