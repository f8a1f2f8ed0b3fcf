// `orvane --headless` on a private X display with one saved voice shortcut: a hold of the key,
// made by xdotool, goes through the program's real grabs, routing, voice process and flows into
// the program's voice core, whose engine the program initialised at start. Nobody is signed in,
// so the turn cannot start: the failure is reported, the process freed, and the next hold starts
// afresh.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/xvfb.hpp"

namespace {
namespace fs = std::filesystem;
using namespace orvane::platform;
using namespace std::chrono_literals;

class VoiceShortcutInTheProgram : public ::testing::Test {
protected:
    void SetUp() override {
        spawner_ = make_process_spawner();
        auto xvfb = orvane::testing_x::start_xvfb(*spawner_, "800x600x24");
        ASSERT_TRUE(xvfb) << "Xvfb did not start";
        xvfb_ = std::move(*xvfb);
        const fs::path config = home_.path() / "config" / "com.quor.orvane";
        fs::create_directories(config);
        fs::create_directories(home_.path() / "run");
        std::ofstream(config / "settings.json")
            << R"({"shortcut_actions":[{"id":"dictate","shortcut":"F9","activationMode":"long_press",)"
               R"("steps":[{"type":"voice_input"}]}]})";
        auto child = spawner_->start({.program = ORVANE_EXE,
                                      .args = {"--headless"},
                                      .env_overrides = {{"DISPLAY", xvfb_.display},
                                                        {"HOME", home_.path().string()},
                                                        {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                                                        {"XDG_DATA_HOME", (home_.path() / "data").string()},
                                                        {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
                                                        {"XDG_RUNTIME_DIR", (home_.path() / "run").string()},
                                                        {"ORVANE_LOG_LEVEL", "info"}},
                                      .deadline = 600s});
        ASSERT_TRUE(child) << child.error().message();
        program_ = std::move(*child);
    }

    void TearDown() override {
        if (program_) {
            ::kill(program_->pid(), SIGTERM);
            if (!program_->wait_for(30s)) program_->kill();
        }
        xvfb_.stop();
    }

    std::string log() const {
        std::ifstream in(home_.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    static std::size_t count(const std::string& text, const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
    // Polls the log until `needle` appears `times` times; the bound only catches a hang.
    bool logged(const std::string& needle, std::size_t times = 1, std::chrono::seconds bound = 60s) const {
        const auto limit = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < limit) {
            if (count(log(), needle) >= times) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void xdotool(std::vector<std::string> args) {
        auto done = spawner_->run({.program = "xdotool",
                                   .args = std::move(args),
                                   .env_overrides = {{"DISPLAY", xvfb_.display}},
                                   .deadline = 20s});
        ASSERT_TRUE(done && done->succeeded()) << (done ? done->stderr_text : done.error().message());
    }

    // The grab follows its log line by a moment: a press that came first reached nobody, so the
    // key is pressed again until the program has seen a hold.
    bool hold_f9_until_started(std::size_t starts) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            xdotool({"keydown", "F9"});
            if (logged("gesture=hold decision=start", starts, 10s)) return true;
            xdotool({"keyup", "F9"});
        }
        return false;
    }

    std::unique_ptr<ProcessSpawner> spawner_;
    orvane::testing_x::XvfbServer xvfb_;
    orvane::platform::fakes::TempDir home_;
    std::unique_ptr<ChildProcess> program_;
};

TEST_F(VoiceShortcutInTheProgram, AHoldWhileSignedOutFailsItsStartAndFreesTheVoiceProcess) {
    ASSERT_TRUE(logged("[Dorvik] Registering shortcut action id=dictate shortcut=F9")) << log();
    ASSERT_TRUE(logged("[StartupService] id=voice_engine status=Ready")) << log();

    ASSERT_TRUE(hold_f9_until_started(1)) << log();
    ASSERT_TRUE(logged("[Dorvik] Failed to start voice input: Failed to build ASR config: \u8bf7\u5148\u767b\u5f55"))
        << log();
    xdotool({"keyup", "F9"});

    // The failed turn left nothing behind: the next hold is decided as a new start.
    ASSERT_TRUE(hold_f9_until_started(2)) << log();
    ASSERT_TRUE(logged("[Dorvik] Failed to start voice input", 2)) << log();
    xdotool({"keyup", "F9"});
}

}  // namespace
