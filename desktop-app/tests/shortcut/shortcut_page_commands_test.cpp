// The pages' shortcut commands through the real command bridge and dispatcher, on the real shortcut
// service. Capture runs on a private X display with the program's grabs, a page's grab through
// the window's shortcut plug-in and the software remap's runtime: what another client may grab
// shows what the program holds.

#include "shortcut/shortcut_page_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "../commands/bridge_fixture.hpp"
#include "base/runtime.hpp"
#include "program/capture_neighbours.hpp"
#include "app_core/serial_thread_poster.hpp"
#include "platform/process.hpp"
#include "platform/testing/xvfb.hpp"
#include "shell/framework_ops.hpp"
#include "flows_doubles.hpp"
#include "x11_helpers.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::shortcut {
namespace {

using namespace std::chrono_literals;
using surfaces::Json;
namespace mod = platform::hotkey_mod;

Json ok(Json value) { return {{"ok", true}, {"value", std::move(value)}}; }
Json err(std::string message) { return {{"ok", false}, {"error", std::move(message)}}; }

class ShortcutPageCommands : public ::testing::Test {
protected:
    // The service on `backend` (no display: every grab refused), its commands on the bridge.
    void start(ShortcutService::BackendFactory backend, std::vector<PlannedAction> actions = {}) {
        remap_ = std::make_shared<voice_keyboard::SoftwareRemapControl>(voice_keyboard::SoftwareRemapControlNeeds{
            .state = remap_state_,
            .open_hook = voice_keyboard::desktop_key_remap_hook_opener(remap_display_),
            .post_apply = voice_keyboard::serial_apply_poster(tasks_.blocking_executor())});
        pending_->on_gesture([this](const std::string& gesture) { gestures_.add(gesture); });
        service_ = std::make_shared<ShortcutService>(with_test_doubles(
            ShortcutService::Options{
                .make_backend = std::move(backend),
                .executor = tasks_.executor(),
                .flows = nullptr,
                .pending = pending_,
                .surface = nullptr,
                .agent_delivery = nullptr,
                .capture_neighbours =
                    std::make_shared<app::ProgramCaptureNeighbours>(remap_, [this] { return page_shortcuts_; }),
                .emit_app_event = nullptr,
                .system_input = std::nullopt,
            },
            {.main_thread = main_thread_, .actions = [actions] { return actions; }}));
        install_shortcut_page_commands(*dispatcher_, service_, [this] { return configured_; });
        dispatcher_->install(page_->bridge);
    }
    // The bridge and the dispatcher hold the service too: all go while the display is still up.
    void TearDown() override {
        page_.reset();
        dispatcher_.reset();
        service_.reset();
        remap_.reset();
        tasks_.stop();
    }

    // Runs `work` on the service's main thread and waits for it.
    template <class F>
    auto on_main(F work) {
        std::promise<decltype(work(*service_))> done;
        service_->on_main_thread([&](ShortcutService& s) {
            if constexpr (std::is_void_v<decltype(work(s))>) {
                work(s);
                done.set_value();
            } else {
                done.set_value(work(s));
            }
        });
        auto future = done.get_future();
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }

    std::shared_ptr<platform::MainThreadPoster> main_thread_ = app::make_serial_thread_poster("test-main");
    Runtime tasks_{{.workers = 2, .blocking_threads = 1}};
    std::shared_ptr<RecordingPendingResultControl> pending_ = std::make_shared<RecordingPendingResultControl>();
    std::shared_ptr<voice_keyboard::SoftwareRemapRuntimeState> remap_state_ =
        std::make_shared<voice_keyboard::SoftwareRemapRuntimeState>();
    // Where the remap takes its keys: nowhere unless a test has a display.
    std::string remap_display_ = "unix:/nonexistent-display:99";
    std::shared_ptr<voice_keyboard::SoftwareRemapControl> remap_;
    std::shared_ptr<shell::GlobalShortcuts> page_shortcuts_;
    Seen gestures_;
    std::vector<ShortcutAction> configured_;
    std::optional<commands::testing::BridgeFixture> page_{std::in_place};
    std::optional<surfaces::PageCommandDispatcher> dispatcher_{std::in_place,
                                                               [](std::function<void()> work) { work(); }};
    std::shared_ptr<ShortcutService> service_;
};

ShortcutService::BackendFactory no_display() {
    return [](platform::GlobalHotkeys::Handler) -> Result<std::unique_ptr<platform::GlobalHotkeys>> {
        return fail("no display");
    };
}

TEST_F(ShortcutPageCommands, VoiceTargetsAreSetForTheCallingWindowAndRemoved) {
    start(no_display());
    const Json target = {{"targetId", "composer"}, {"sourceWindow", "main"}, {"priority", 5}, {"active", true}};
    EXPECT_EQ(page_->call("set_voice_shortcut_target", target, "pet"), ok(nullptr));
    const auto chosen = service_->targets().select_voice_shortcut_target();
    EXPECT_EQ(chosen.id, "composer");
    EXPECT_EQ(chosen.window, "pet");
    EXPECT_EQ(chosen.source_window, "main");
    EXPECT_EQ(chosen.priority, 5);

    struct Case {
        Json args;
        Json reply;
    };
    const Case refused[] = {
        {{{"targetId", "  "}, {"sourceWindow", "main"}, {"priority", 1}, {"active", true}},
         err("Voice shortcut target id cannot be empty")},
        {{{"targetId", "x"}, {"sourceWindow", "\t"}, {"priority", 1}, {"active", true}},
         err("Voice shortcut target source_window cannot be empty")},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(page_->call("set_voice_shortcut_target", c.args, "pet"), c.reply) << c.args.dump();
    }
    // An argument missing or of the wrong kind is refused before the body runs.
    EXPECT_EQ(page_->call("set_voice_shortcut_target", {{"targetId", "x"}, {"sourceWindow", "main"}}, "pet")["ok"],
              false);
    EXPECT_EQ(service_->targets().select_voice_shortcut_target().id, "composer");

    EXPECT_EQ(page_->call("remove_voice_shortcut_target", {{"targetId", "composer"}}, "pet"), ok(nullptr));
    EXPECT_EQ(service_->targets().select_voice_shortcut_target(), default_voice_shortcut_target());
    EXPECT_EQ(page_->call("remove_voice_shortcut_target", {{"targetId", "composer"}}, "pet"), ok(nullptr))
        << "removing what is gone is no error";
}

// A page that reloads or goes away takes the voice targets it set with it; another window's stay.
TEST_F(ShortcutPageCommands, VoiceTargetsGoWithTheirPage) {
    start(no_display());
    ASSERT_EQ(
        page_->call("set_voice_shortcut_target",
                    {{"targetId", "composer"}, {"sourceWindow", "main"}, {"priority", 5}, {"active", true}}, "pet"),
        ok(nullptr));
    ASSERT_EQ(page_->call("set_voice_shortcut_target",
                          {{"targetId", "notes"}, {"sourceWindow", "main"}, {"priority", 1}, {"active", true}}, "main"),
              ok(nullptr));
    EXPECT_EQ(service_->targets().select_voice_shortcut_target().id, "composer");
    service_->post_window_forgotten("pet");
    on_main([](ShortcutService&) {});
    EXPECT_EQ(service_->targets().select_voice_shortcut_target().id, "notes");
    service_->post_window_forgotten("main");
    on_main([](ShortcutService&) {});
    EXPECT_EQ(service_->targets().select_voice_shortcut_target(), default_voice_shortcut_target());
}

TEST_F(ShortcutPageCommands, ACaptureThatCannotGiveUpTheGrabsFailsAndLeavesTheRemapRunning) {
    start(no_display(), {planned_shortcut_action(ShortcutAction{.id = "a", .shortcut = "F9"})});
    EXPECT_EQ(page_->call("begin_shortcut_capture", Json::object(), "settings"),
              err("Failed to suspend shortcuts for capture: global shortcuts are not available"));
    EXPECT_FALSE(on_main([](ShortcutService& s) { return s.registry().capture_active(); }));
    EXPECT_FALSE(remap_state_->suspended_for_capture());
    // Ending what never began still takes stock of the grabs.
    EXPECT_EQ(page_->call("end_shortcut_capture", Json::object(), "settings"), ok(nullptr));
    EXPECT_EQ(on_main([](ShortcutService& s) { return s.registry().failed().size(); }), 1u);
}

class ShortcutPageCommandsOnX : public ShortcutPageCommands {
protected:
    void SetUp() override {
        spawner_ = platform::make_process_spawner();
        auto xvfb = testing_x::start_xvfb(*spawner_, "640x480x24");
        ASSERT_TRUE(xvfb) << "Xvfb did not start";
        xvfb_ = std::move(*xvfb);
        remap_display_ = xvfb_.display;
        auto probe = platform::make_global_hotkeys({}, xvfb_.display);
        ASSERT_TRUE(probe) << probe.error().message();
        probe_ = std::move(*probe);
        // The window's plug-in, on its own connection as in the program.
        auto page_backend = platform::make_global_hotkeys(
            [this](const platform::Hotkey& hotkey, platform::HotkeyState state) {
                if (state == platform::HotkeyState::Pressed) page_presses_.add(hotkey.key);
            },
            xvfb_.display);
        ASSERT_TRUE(page_backend);
        page_backend_ = std::move(*page_backend);
        page_shortcuts_ = std::make_shared<shell::GlobalShortcuts>(page_backend_.get());
    }
    void TearDown() override {
        ShortcutPageCommands::TearDown();
        page_shortcuts_.reset();
        page_backend_.reset();
        probe_.reset();
    }

    // Whether some client holds `hotkey`: another grab of it is refused.
    bool held(const platform::Hotkey& hotkey) {
        if (!probe_->grab(hotkey)) return true;
        probe_->release(hotkey);
        return false;
    }

    void xdotool(std::vector<std::string> args) { run_xdotool(*spawner_, xvfb_.display, std::move(args)); }

    std::unique_ptr<platform::ProcessSpawner> spawner_;
    testing_x::XvfbServer xvfb_;
    std::unique_ptr<platform::GlobalHotkeys> probe_;
    std::unique_ptr<platform::GlobalHotkeys> page_backend_;
    Seen page_presses_;
};

TEST_F(ShortcutPageCommandsOnX, CaptureFreesTheProgramsAndThePagesGrabsAndTakesThemBackWhenItEnds) {
    ShortcutAction action{.id = "dictate", .shortcut = "F9"};
    action.activation_mode = VoiceShortcutActivationMode::short_press;
    action.steps = {ShortcutWorkflowStep{VoiceInput{}}};
    action.target = ShortcutActionTarget{VoiceInput{}};
    start(
        [display = xvfb_.display](platform::GlobalHotkeys::Handler handler) {
            return platform::make_global_hotkeys(std::move(handler), display);
        },
        {planned_shortcut_action(action)});
    const platform::Hotkey f9{0, "F9"}, alt_k{mod::kAlt, "K"};
    on_main([](ShortcutService& s) { s.runtime().reconcile(); });
    on_main(
        [this, alt_k](ShortcutService&) { ASSERT_TRUE(page_shortcuts_->add(alt_k, [](platform::HotkeyState) {})); });
    ASSERT_TRUE(held(f9));
    ASSERT_TRUE(held(alt_k));
    // The remap runs a rule on A: its grab of A is the remap's.
    const platform::Hotkey a{0, "A"};
    auto rules = voice_keyboard::parse_software_remap_rules(
        {{{.id = "a-to-b", .enabled = true, .source_key = "A", .target_shortcut = "Shift+B"}}});
    ASSERT_TRUE(rules) << rules.error().message();
    remap_->apply(std::move(*rules));
    remap_->wait_for_applies_for_test();
    ASSERT_EQ(remap_->snapshot().status.phase, voice_keyboard::SoftwareRemapPhase::active);
    ASSERT_TRUE(held(a));

    // The settings page records a combination: nothing is held, the remap says why it rests.
    ASSERT_EQ(page_->call("begin_shortcut_capture", Json::object(), "settings"), ok(nullptr));
    EXPECT_FALSE(held(f9));
    EXPECT_FALSE(held(alt_k));
    EXPECT_FALSE(held(a));
    EXPECT_EQ(remap_->snapshot().status.message, "Temporarily suspended for keyboard capture");
    EXPECT_EQ(remap_->snapshot().status.phase, voice_keyboard::SoftwareRemapPhase::inactive);

    // The page ends it: all are held again and their keys arrive as before; the remap starts anew.
    ASSERT_EQ(page_->call("end_shortcut_capture", Json::object(), "settings"), ok(nullptr));
    remap_->wait_for_applies_for_test();
    EXPECT_TRUE(held(f9));
    EXPECT_TRUE(held(alt_k));
    EXPECT_TRUE(held(a));
    EXPECT_EQ(remap_->snapshot().status.phase, voice_keyboard::SoftwareRemapPhase::active);
    EXPECT_FALSE(remap_->snapshot().status.message);
    xdotool({"key", "F9", "alt+k"});
    const auto gestures = gestures_.take(1);
    ASSERT_EQ(gestures.size(), 1u);
    EXPECT_NE(gestures[0].find("dictate tap"), std::string::npos) << gestures[0];
    EXPECT_EQ(page_presses_.take(1), std::vector<std::string>{"K"});

    // A capture whose page goes away (a reload) ends with it; another window's going changes nothing.
    ASSERT_EQ(page_->call("begin_shortcut_capture", Json::object(), "settings"), ok(nullptr));
    service_->post_window_forgotten("main");
    on_main([](ShortcutService&) {});
    EXPECT_FALSE(held(f9));
    service_->post_window_forgotten("settings");
    on_main([](ShortcutService&) {});
    EXPECT_TRUE(held(f9));
    EXPECT_TRUE(held(alt_k));
    EXPECT_FALSE(remap_state_->suspended_for_capture());
}

// A launcher button is a tap on a transient short-press action, decided like a shortcut's tap: the
// stand-in voice process starts on the first and stops on the second.
TEST_F(ShortcutPageCommands, LauncherButtonsTapTheirTransientActionThroughTheGestureDecision) {
    configured_ = {shortcut_action_from_steps("t", "F8", VoiceShortcutActivationMode::long_press,
                                              {{SystemVoiceAction{SystemVoiceActionScenario::translate, " en ", {}}}})
                       .value()};
    start(no_display());
    EXPECT_EQ(page_->call("activate_launcher_voice_action", {{"action", "ask_claude"}}, "main"),
              ok({{"accepted", true}}));
    EXPECT_EQ(page_->call("activate_launcher_voice_action", {{"action", {{"ask_claude", nullptr}}}}, "main"),
              ok({{"accepted", false}}))
        << "the same action's second tap stops it";
    EXPECT_EQ(pending_->take_calls(),
              (std::vector<std::string>{"gesture launcher-ask-claude tap", "gesture launcher-ask-claude tap"}));

    const Json refused = page_->call("activate_launcher_voice_action", {{"action", "ask_gemini"}}, "main");
    ASSERT_EQ(refused["ok"], false);
    EXPECT_NE(refused["error"].get<std::string>().find(
                  "unknown variant `ask_gemini`, expected one of `voice_input`, `translate`, `smart_assistant`, "
                  "`ask_codex`, `ask_claude`"),
              std::string::npos)
        << refused.dump();
    EXPECT_TRUE(pending_->take_calls().empty()) << "a refused name decides nothing";
}

}  // namespace
}  // namespace orvane::shortcut
