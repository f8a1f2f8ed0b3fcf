// The remap's state and commands over a hook double, a real settings file and the real managed
// list of shortcut actions: what is saved, what is refused, what the status says while the runtime
// starts, runs, rests during a capture and stops.

#include "keyboard/software_remap.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/runtime.hpp"
#include "config/config.hpp"
#include "keyboard/software_remap_commands.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/key_remap_fakes.hpp"
#include "settings_store/settings_store.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::voice_keyboard {
namespace {

using surfaces::Json;

// Builds a rule in the stored form, with all fields but the macro spelled out, so it serves both
// as input and as the expected answer.
Json state_rule(std::string id, std::string source, std::string target, bool enabled = true) {
    return {{"id", std::move(id)},
            {"enabled", enabled},
            {"sourceKey", std::move(source)},
            {"targetShortcut", std::move(target)}};
}
Json state_config(std::vector<Json> rules) { return {{"rules", std::move(rules)}}; }

// Only the id and the shortcut are filled in; they are the two values that the collision messages
// quote.
shortcut::ShortcutAction state_action(std::string id, std::string shortcut) {
    shortcut::ShortcutAction action;
    action.id = std::move(id);
    action.shortcut = std::move(shortcut);
    return action;
}

// Each test gets its own settings folder, desk and state. Commands go through needs_, while hook
// behaviour is set up and observed on the desk.
class SoftwareRemapState : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so the control can already take the
    // state, the desk and the executor from them.
    SoftwareRemapState() { make_control(); }
    ~SoftwareRemapState() override {
        control_.reset();
        // The executor is stopped while the desk, the state and the settings still exist, because
        // an apply posted to it uses them.
        tasks_.stop();
    }

    // Builds a control on whatever state_ holds at the moment and points needs_ at it, so a test
    // can replace the state and call this again to act out a new launch.
    void make_control() {
        control_ = std::make_shared<SoftwareRemapControl>(SoftwareRemapControlNeeds{
            .state = state_,
            .open_hook = [this](std::vector<VirtualKey> sources,
                                std::vector<VirtualKey>) -> Result<std::unique_ptr<platform::KeyRemapHook>> {
                std::lock_guard lock(desk_->mutex);
                if (desk_->unavailable) return fail(*desk_->unavailable);
                // A hook opened without sources is neither recorded nor remembered, so hook_ keeps
                // pointing at one that really has keys to take.
                if (!sources.empty()) desk_->opened_sources.push_back(sources);
                auto hook = std::make_unique<platform::fakes::FakeKeyRemapHook>(desk_);
                if (!sources.empty()) hook_ = hook.get();
                return hook;
            },
            .post_apply = serial_apply_poster(tasks_.blocking_executor())});
        needs_ = {
            .remap = control_, .settings = settings_, .shortcut_actions = actions_, .reconcile_shortcuts = [this] {
                // Counts the requests only; no shortcuts are registered in these tests.
                ++reconciled_;
            }};
    }

    // The command's answer (its value or its error text), and the status once the apply ran.
    Json set(Json config) {
        auto answer =
            set_software_remap_config({.command = "set_software_remap_config", .args = {{"config", config}}}, needs_);
        // The answer was formed before this wait, so its status may still say "starting" while
        // status() gives the settled phase. The wait also lets a test count the runtimes right
        // after a save.
        control_->wait_for_applies_for_test();
        // A refusal comes back as a plain JSON string and a success as an object, which is how
        // callers tell them apart.
        return answer ? *answer : answer.error();
    }
    Json status() {
        control_->wait_for_applies_for_test();
        return software_remap_state_json(control_->snapshot())["status"];
    }
    // Unlike status(), this does not wait for applies; the tests call it after set() or status()
    // has done so.
    Json stored_config() { return software_remap_state_json(control_->snapshot())["config"]; }
    int runtimes_running() {
        std::lock_guard lock(desk_->mutex);
        return desk_->running;
    }
    // Writes the file directly and not through a command, since a command would normalise the
    // remap or refuse it, and the start-up test needs both kinds of raw content.
    void write_settings(const Json& settings) {
        const auto path = home_.path() / "config" / "settings.json";
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // anything reads it.
        std::ofstream(path) << settings.dump();
    }

    // Without a message the field is still there and holds null, so the comparison fails if the
    // status leaves it out.
    static Json status_of(const char* phase, Json message = nullptr) {
        return {{"supported", true}, {"phase", phase}, {"message", std::move(message)}};
    }

    // Declared first and so destroyed last among these members.
    Runtime tasks_{{.workers = 1, .blocking_threads = 1}};
    // Must stand before settings_, whose initialiser takes this folder's path.
    platform::fakes::TempDir home_;
    std::shared_ptr<settings_store::SettingsStore> settings_ = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(home_.path()));
    std::shared_ptr<config::ShortcutActionsState> actions_ = std::make_shared<config::ShortcutActionsState>();
    std::shared_ptr<platform::fakes::KeyRemapDesk> desk_ = std::make_shared<platform::fakes::KeyRemapDesk>();
    std::shared_ptr<SoftwareRemapRuntimeState> state_ = std::make_shared<SoftwareRemapRuntimeState>();
    std::shared_ptr<SoftwareRemapControl> control_;
    platform::fakes::FakeKeyRemapHook* hook_ = nullptr;  // the running runtime's
    SoftwareRemapCommandNeeds needs_;
    int reconciled_ = 0;
};

// The command is called directly here because set() would wait for the apply, and this test wants
// to see the answer before that.
TEST_F(SoftwareRemapState, ASaveAnswersStartingThenRunsOneRuntimeAndReconcilesTheShortcuts) {
    auto answer =
        set_software_remap_config({.command = "set_software_remap_config",
                                   .args = {{"config", state_config({state_rule(" r1 ", "keya", "shift + b")})}}},
                                  needs_);
    ASSERT_TRUE(answer) << answer.error().dump();
    // The command only posts the apply, so a save with an enabled rule answers "starting" with the
    // configuration already normalised: " r1 " is trimmed, "keya" is A and "shift + b" is Shift+B.
    EXPECT_EQ((*answer)["status"]["phase"], "starting");
    EXPECT_EQ((*answer)["config"], state_config({state_rule("r1", "A", "Shift+B")}));
    EXPECT_EQ(status(), status_of("active"));
    EXPECT_EQ(reconciled_, 1);
    // What the file holds is the normalised form.
    EXPECT_EQ(settings_->read_setting<SoftwareRemapConfig>("software_remap"),
              json::from_value<SoftwareRemapConfig>(state_config({state_rule("r1", "A", "Shift+B")})).value());
    // The same again: the first runtime stopped before the second started.
    set(state_config({state_rule("r1", "A", "Shift+B")}));
    EXPECT_EQ(status(), status_of("active"));
    EXPECT_EQ(runtimes_running(), 1);
    // Only a disabled rule: saved, inactive, no runtime.
    EXPECT_EQ(set(state_config({state_rule("r1", "A", "Shift+B", false)}))["status"], status_of("inactive"));
    EXPECT_EQ(runtimes_running(), 0);
}

// Every check must come before the first change: after a refusal the F1 rule is still stored and
// its runtime still active.
TEST_F(SoftwareRemapState, RefusedSavesLeaveEverythingAsItWas) {
    set(state_config({state_rule("r1", "F1", "Ctrl+C")}));
    actions_->set({{state_action("dictate", "Ctrl+Shift+A")}, {}});
    struct Row {
        Json config;
        std::string text;
    };
    // The first row collides although the action is Ctrl+Shift+A: only the shortcut's key counts,
    // and the source "a" is normalised to the same A.
    const Row rows[] = {
        {state_config({state_rule("r2", "a", "Ctrl+V")}),
         "Source key A is already used by shortcut action dictate (Ctrl+Shift+A)"},
        {state_config({state_rule("r2", "Enter", "Return")}), "Software remap ENTER must change the source key"},
        {state_config({state_rule("r2", "B", "")}), "Shortcut cannot be empty"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(set(row.config), Json(row.text));
        EXPECT_EQ(stored_config(), state_config({state_rule("r1", "F1", "Ctrl+C")}));
        EXPECT_EQ(status(), status_of("active"));
    }
    // A disabled rule on A takes nothing from the action.
    EXPECT_EQ(set(state_config({state_rule("r2", "A", "Ctrl+V", false)}))["status"], status_of("inactive"));
}

// Only enabled rules own their source, so A is taken while Ctrl+B passes although a disabled rule
// names B.
TEST_F(SoftwareRemapState, ShortcutActionsOnAKeyTheRemapOwnsAreRefusedAndLeftUnregistered) {
    set(state_config({state_rule("r1", "A", "Ctrl+V"), state_rule("r2", "B", "Ctrl+C", false)}));
    const std::vector<shortcut::ShortcutAction> owned = {state_action("x", "Ctrl+B"),
                                                         state_action("dictate", "Ctrl+A")};
    auto refused = control_->check_shortcut_actions(owned);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Source key A is already used by shortcut action dictate (Ctrl+A)");
    EXPECT_TRUE(control_->check_shortcut_actions({state_action("x", "Ctrl+B")}));
    // The check above refuses the whole list because of one action, whereas this filter drops the
    // colliding action and keeps the rest.
    const auto registered = shortcut::filter_actions_conflicting_with_software_remap(*control_, owned);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].id, "x");
}

// Suspension is a state and not a count: after two begins a single end starts the remap again.
TEST_F(SoftwareRemapState, ACaptureRestsTheRemapAndItsEndStartsItAgain) {
    set(state_config({state_rule("r1", "A", "Shift+B")}));
    control_->suspend_for_capture();
    // The phase is the same as for a remap with nothing enabled; only the message tells the two
    // apart.
    EXPECT_EQ(status(), status_of("inactive", "Temporarily suspended for keyboard capture"));
    EXPECT_EQ(runtimes_running(), 0);
    control_->suspend_for_capture();  // a second begin changes nothing
    EXPECT_EQ(status(), status_of("inactive", "Temporarily suspended for keyboard capture"));
    control_->resume_after_capture();
    EXPECT_EQ(status(), status_of("active"));
    EXPECT_EQ(runtimes_running(), 1);
    control_->resume_after_capture();  // an end without a begin neither
    EXPECT_EQ(status(), status_of("active"));
    // The count shows that the spare end did not start a second runtime beside the first.
    EXPECT_EQ(runtimes_running(), 1);
}

// A stored remap that cannot be applied is reported and not thrown away, so the user can still see
// and correct it. How it is kept depends on how far it got: text that fails to parse stays as
// read, while a collision is found only after parsing, so "f9" is already F9 there.
TEST_F(SoftwareRemapState, StartUpAppliesTheStoredRemapOrKeepsItWithTheReason) {
    struct Row {
        const char* name;
        Json stored;
        Json status;
        Json config;  // as reported
    };
    const Json invalid = state_config({state_rule("r1", "Ctrl", "B")});
    const Row rows[] = {
        {"a valid remap runs", state_config({state_rule("r1", " a ", "Shift+B")}), status_of("active"),
         state_config({state_rule("r1", "A", "Shift+B")})},
        {"one that no longer parses is kept as read",
         invalid,
         {{"supported", true}, {"phase", "error"}, {"message", "Modifier-only source keys are not supported: Ctrl"}},
         invalid},
        {"one that collides with an action is kept, normalised",
         state_config({state_rule("r1", "f9", "Shift+B")}),
         {{"supported", true},
          {"phase", "error"},
          {"message", "Source key F9 is already used by shortcut action dictate (F9)"}},
         state_config({state_rule("r1", "F9", "Shift+B")})},
    };
    for (const Row& row : rows) {
        control_.reset();
        // Each row begins with an empty state and a new control, so nothing from the previous row
        // can pass for a restored value.
        state_ = std::make_shared<SoftwareRemapRuntimeState>();
        make_control();
        actions_->set({{state_action("dictate", "F9")}, {}});
        // The actions and the file have to be in place before the restore, which reads the remap
        // and checks it against the actions.
        write_settings({{"software_remap", row.stored}});
        restore_software_remap_config(needs_);
        EXPECT_EQ(status(), row.status) << row.name;
        EXPECT_EQ(stored_config(), row.config) << row.name;
    }
    // The counter runs on across the rows, so zero here covers all of them.
    EXPECT_EQ(reconciled_, 0);  // the setup step registers nothing itself
}

TEST_F(SoftwareRemapState, AStopAtExitLetsGoOfTheRuntimeAndKeepsTheConfiguration) {
    set(state_config({state_rule("r1", "A", "Shift+B")}));
    ASSERT_EQ(runtimes_running(), 1);
    // This ends the runtime but saves nothing, so the rule is still enabled in the configuration
    // while the phase is plainly inactive.
    control_->stop_software_remap_runtime();
    EXPECT_EQ(runtimes_running(), 0);
    EXPECT_EQ(status(), status_of("inactive"));
    EXPECT_EQ(stored_config(), state_config({state_rule("r1", "A", "Shift+B")}));
}

TEST_F(SoftwareRemapState, AHookThatFailsWhileRunningIsReportedAndNotTakenForActive) {
    set(state_config({state_rule("r1", "A", "Shift+B")}));
    ASSERT_EQ(status(), status_of("active"));
    // hook_ is valid here because the rule is enabled and its runtime is active.
    hook_->fail_running("the X display connection was lost");
    // The failure comes from the running hook and not from a posted apply, so waiting for applies
    // is not enough and the status is polled.
    ASSERT_TRUE(testing_support::eventually([&] { return status()["phase"] == "error"; }));
    EXPECT_EQ(runtimes_running(), 0);
    EXPECT_EQ(status(),
              (Json{{"supported", true}, {"phase", "error"}, {"message", "the X display connection was lost"}}));
    // The next save starts afresh.
    set(state_config({state_rule("r1", "A", "Shift+C")}));
    EXPECT_EQ(status(), status_of("active"));
}

// A missing hook is a matter for the status and not a reason to refuse the save: the rule is
// stored, and its key counts as owned.
TEST_F(SoftwareRemapState, WithoutADesktopToHookASaveIsStoredAndTheStatusSaysWhy) {
    {
        std::lock_guard lock(desk_->mutex);
        desk_->unavailable = platform::kSoftwareRemapUnavailable;
    }
    const Json config = state_config({state_rule("r1", "A", "Shift+B")});
    const Json answer = set(config);
    // An object means that the save was accepted; a refusal would be a string, and the field
    // lookups below would make no sense on it.
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_EQ(answer["config"], config);
    // `supported` stays true even here; the phase and the message alone carry the reason.
    EXPECT_EQ(status(), (Json{{"supported", true},
                              {"phase", "error"},
                              {"message", "Software remap is not available on this platform"}}));
    EXPECT_EQ(stored_config(), config);
    EXPECT_EQ(settings_->read_setting<SoftwareRemapConfig>("software_remap"),
              json::from_value<SoftwareRemapConfig>(config).value());
    EXPECT_EQ(reconciled_, 1) << "the remap owns A even while its hook is missing";
    EXPECT_EQ(runtimes_running(), 0);
    // With nothing enabled there is nothing to hook.
    EXPECT_EQ(set(state_config({state_rule("r1", "A", "Shift+B", false)}))["status"], status_of("inactive"));
}

}  // namespace
}  // namespace orvane::voice_keyboard
