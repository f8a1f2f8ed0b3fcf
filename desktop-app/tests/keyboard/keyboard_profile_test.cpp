/*
 * Tests the keyboard profile from stored JSON to lights on the device. A profile is read, brought
 * to its normal form, saved, and turned into managed shortcuts, keymap writes and status lighting.
 * Most tests use a scripted keyboard, a manual clock and an `io_context` that runs only when told
 * to, so several posts can be queued before one acts. The page command tests add a bridge on top,
 * and the last group replaces the script with the device operations over a simulated keyboard,
 * running on real threads and therefore polling for results.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/utf8.hpp"
#include "bridge_fixture.hpp"
#include "keyboard/agent_bindings.hpp"
#include "keyboard/audio_discovery.hpp"
#include "keyboard/device_operations.hpp"
#include "keyboard/profile_commands.hpp"
#include "keyboard/profile_config.hpp"
#include "keyboard/profile_keyboard.hpp"
#include "keyboard/profile_runtime.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "settings_store/settings_store.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::voice_keyboard {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;
using testing_support::LogCapture;

// ---- doubles

// Time that moves only when a test or a sleep moves it; every sleep is recorded.
class ProfileTestClock final : public PresenceClock {
public:
    time_point now() const override { return now_; }
    // Finishes without waiting, after moving the clock by the full duration, so a retry schedule
    // of seconds runs instantly. The cancellation token is not looked at.
    asio::awaitable<void> sleep_for(duration d, const async::CancellationToken&) override {
        slept.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
        now_ += d;
        co_return;
    }
    void advance(duration d) { now_ += d; }
    std::vector<std::chrono::milliseconds> slept;

private:
    // Begins at the clock's epoch; only differences between readings matter to the tests.
    time_point now_{};
};

// The keyboard's operations as a script: what each call answers, and every call kept. The agent
// binding view keeps the last slot state per session key, as the keyboard's registry does.
class ScriptedProfileKeyboard final : public ProfileKeyboardOperations {
public:
    asio::awaitable<Result<keyboard::OrvaneKeyboardKeymap>> write_profile_keymap(
        keyboard::OrvaneKeyboardProfileKeymapWriteRequest request) override {
        // Kept before the failure check, so attempts that fail are counted in `writes` too.
        writes.push_back(request);
        if (failing_writes > 0) {
            --failing_writes;
            co_return fail("keyboard not found");
        }
        // Echoes the request back as the resulting keymap, which lets a command test recognise its
        // own device id in the reply.
        keyboard::OrvaneKeyboardKeymap keymap;
        keymap.device_id = request.device_id;
        keymap.key_bindings = request.key_bindings;
        co_return keymap;
    }
    asio::awaitable<Result<StatusLightingOutcome>> apply_status_runtime_lighting(std::string source,
                                                                                 OrvaneDeviceConfig request,
                                                                                 config::WorkModeStatusBacklightPattern,
                                                                                 AgentActivityState) override {
        // Keeps the source label and the device record; the pattern and the agent state are
        // ignored, as the colours in the record already show the outcome.
        lightings.emplace_back(std::move(source), std::move(request));
        co_return lighting_outcome;
    }
    asio::awaitable<Result<IdleTimeoutOutcome>> apply_native_idle_backlight_timeout(std::string source,
                                                                                    std::uint16_t seconds) override {
        // Accepts each time-out it is given, so a test judges the list of calls rather than the
        // result.
        timeouts.emplace_back(std::move(source), seconds);
        co_return IdleTimeoutOutcome::applied;
    }
    std::string agent_binding_key(std::string_view provider, std::string_view session_id) override {
        // Folds the provider's spellings into one: "Claude" is lowered to "claude" and becomes
        // "claude-code". A provider outside the two known ones gets an empty key.
        std::string p = utf8::ascii_lowered(provider);
        if (p == "claude" || p == "claudecode") p = "claude-code";
        if (p != "codex" && p != "claude-code") return {};
        std::string id = utf8::trimmed(session_id);
        // Callers may give the id with its provider in front. With provider "codex", "codex:c1"
        // loses six characters and becomes "c1", so both spellings reach the same entry.
        if (id.starts_with(p + ":")) id.erase(0, p.size() + 1);
        if (id.empty()) return {};
        // The NUL between the parts keeps provider and id apart, so two different pairs cannot run
        // together into the same key.
        return p + '\0' + id;
    }
    std::array<KeySlotState, 3> compute_agent_binding_slots(const config::WorkModesConfig& config,
                                                            std::string_view provider, std::string_view session_id,
                                                            AgentActivityState state) override {
        // Everything that is neither idle nor pending counts as busy, so listening lights like
        // busy.
        const KeySlotState event = state == AgentActivityState::idle      ? KeySlotState::idle
                                   : state == AgentActivityState::pending ? KeySlotState::pending
                                                                          : KeySlotState::busy;
        // Stored before the slots are worked out, so a key bound to this very session already
        // shows the new state.
        remembered[agent_binding_key(provider, session_id)] = event;
        std::array<KeySlotState, 3> slots{KeySlotState::off, KeySlotState::off, KeySlotState::off};
        // Indexes three actions without checking the length; the profile passed in must have been
        // brought to its normal form, which has exactly three.
        for (std::size_t i = 0; i < 3; ++i) {
            const auto* select = std::get_if<config::WorkModeSelectAgent>(&config.classic_actions[i].value);
            // Keys of other kinds, and agent keys without a target, stay off.
            if (!select || !select->agent_target) continue;
            auto it =
                remembered.find(agent_binding_key(select->agent_target->provider, select->agent_target->session_id));
            // A bound session that has not been heard of yet shows as idle, not off, so the user
            // can see that the key is bound.
            slots[i] = it == remembered.end() ? KeySlotState::idle : it->second;
        }
        return slots;
    }
    void clear_agent_binding_registry() override {
        remembered.clear();
        ++clears;
    }

    // Counts down with each failed write; 2 makes the first two attempts fail and the third
    // succeed.
    int failing_writes = 0;
    // What each lighting call answers; a test sets it to an error or to another outcome to follow
    // the path after the call.
    Result<StatusLightingOutcome> lighting_outcome = StatusLightingOutcome::applied;
    std::vector<keyboard::OrvaneKeyboardProfileKeymapWriteRequest> writes;
    std::vector<std::pair<std::string, OrvaneDeviceConfig>> lightings;
    std::vector<std::pair<std::string, std::uint16_t>> timeouts;
    // Open to the tests, which put entries in by hand to see that a save removes them.
    std::map<std::string, KeySlotState> remembered;
    int clears = 0;
};

// One profile runtime over a settings file in a temporary home, the shared list of shortcut
// actions, the scripted keyboard and a test clock; its tasks run when the test runs `io`.
struct KeyboardProfileFixture : ::testing::Test {
    // Must agree with where the settings store writes under the fake directories, as the tests
    // read and write this file behind the store's back.
    std::filesystem::path settings_path() const { return home.path() / "config" / "settings.json"; }
    Json file() const {
        std::ifstream in(settings_path());
        // No file gives a null value, which differs from an empty object and does not fail the
        // test by itself.
        if (!in) return Json();
        std::stringstream text;
        text << in.rdbuf();
        return Json::parse(text.str());
    }
    // Replaces the whole file, so any other setting stored before is gone. A test that needs both
    // a profile and a device record stores the profile first.
    void write_file(const Json& value) {
        std::filesystem::create_directories(settings_path().parent_path());
        std::ofstream(settings_path()) << value.dump();
    }
    void store_profile(const Json& profile) { write_file({{"work_modes_config", profile}}); }
    std::vector<std::string> logged_containing(std::string_view text) const {
        std::vector<std::string> out;
        // Reads what the active capture has collected, so a test that asks must have a
        // `LogCapture` alive.
        for (const auto& m : LogCapture::messages())
            if (m.find(text) != std::string::npos) out.push_back(m);
        return out;
    }

    // Declared first: the settings store takes its path, and the directory must outlast everything
    // that writes into it.
    platform::fakes::TempDir home;
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(home.path()));
    std::shared_ptr<config::ShortcutActionsState> shortcut_actions = std::make_shared<config::ShortcutActionsState>();
    std::shared_ptr<ScriptedProfileKeyboard> keyboard = std::make_shared<ScriptedProfileKeyboard>();
    ProfileTestClock clock;
    // Posted work waits here until a test calls `run()`. When the work runs out the context is
    // stopped, and `restart()` is needed before the next `run()` does anything.
    asio::io_context io;
    // Counts how often the runtime asked for the global shortcuts to be registered again.
    int reconciles = 0;
    // Shares the settings, the action list and the keyboard with the fixture, so a test can change
    // them under a living runtime.
    std::shared_ptr<KeyboardProfileRuntime> runtime = std::make_shared<KeyboardProfileRuntime>(
        KeyboardProfileRuntimeNeeds{.executor = io.get_executor(),
                                    .settings = settings,
                                    .shortcut_actions = shortcut_actions,
                                    .reconcile_global_shortcuts = [this] { ++reconciles; },
                                    .keyboard = keyboard,
                                    .clock = clock});
};

Json default_action_json() {
    return {{"type", "voice_action"}, {"scenario", "dictation"}, {"activationTarget", {{"type", "focused_input"}}}};
}
Json default_key_json() {
    return {{"target", "unassigned"},
            {"voiceTrigger", "hold"},
            {"confirmBeforeSend", true},
            {"fallbackFocusedInput", true}};
}
// The stored form of the default profile, with all its members written out. It doubles as the
// expected result wherever input falls back to the default; the normal form test ties it to
// `default_work_modes_config()`.
Json normal_profile_json() {
    return {{"mode", "classic"},
            {"statusBacklightPattern", "steady"},
            {"statusBacklightMode", "combined"},
            {"statusBacklightEffect", 17},
            {"statusBacklightKeyColors", {"#00ff00", "#ffd700", "#cc0000"}},
            {"statusBacklightTimeoutSeconds", 120},
            {"classicActions", {default_action_json(), default_action_json(), default_action_json()}},
            {"classicKeys", {default_key_json(), default_key_json(), default_key_json()}}};
}

config::WorkModesConfig profile_from(const Json& value) {
    auto read = config::read_work_modes_config(value, profile_work_mode_defaults());
    EXPECT_TRUE(read) << read.error().message();
    // The expectation above does not stop the test, so a default value is returned instead of
    // touching the value of a failed read.
    return read.value_or(config::WorkModesConfig{});
}

config::WorkModeKeyAction action_from(const Json& value) {
    auto read = json::from_value<config::WorkModeKeyAction>(value);
    EXPECT_TRUE(read) << value.dump() << ": " << read.error().message();
    // As with profiles, a failed read is reported and the test goes on with a default action.
    return read.value_or(config::WorkModeKeyAction{});
}

// ---- the actions of the keys

TEST(KeyboardProfileActions, NineKindsBindOrLeaveTheirKeyAndDescribeThemselves) {
    struct Row {
        Json action;
        bool binds;
        std::string description;
    };
    // Three kinds do not bind: `software_remap`, `software_macro` and `send_key`. The rest do,
    // even a `select_agent` without a target. The descriptions end up in log lines, so their exact
    // text counts, including blanks left as given.
    const Row rows[] = {
        {{{"type", "voice_action"}, {"scenario", "vibe_coding"}}, true, "voice_action(scenario=VibeCoding)"},
        {{{"type", "voice_input"}}, true, "legacy_voice_input(template_id=-)"},
        {{{"type", "voice_input"}, {"templateId", "translate"}}, true, "legacy_voice_input(template_id=translate)"},
        {{{"type", "activate"}, {"activationTarget", {{"type", "focused_input"}}}}, true, "activate"},
        {{{"type", "select_agent"}}, true, "select_agent(unassigned)"},
        {{{"type", "select_agent"}, {"agentTarget", {{"provider", "codex"}, {"sessionId", "s1"}}}},
         true,
         "select_agent(provider=codex, session_id=s1)"},
        {{{"type", "software_remap"}, {"targetShortcut", "Ctrl+C"}}, false, "software_remap(Ctrl+C)"},
        {{{"type", "software_macro"}, {"steps", Json::array({{{"shortcut", "A"}, {"delayAfterMs", 0}}})}},
         false,
         "software_macro(steps=1)"},
        {{{"type", "send_key"}, {"shortcut", "Enter"}}, false, "send_key(Enter)"},
        {{{"type", "keyflow"}, {"keyflowId", "  "}}, true, "keyflow(  )"},
        {{{"screenshot", 1}, {"type", "screenshot"}}, true, "screenshot"},
    };
    for (const Row& row : rows) {
        const auto action = action_from(row.action);
        // Binding is judged by kind alone: the keyflow with a blank id binds here, although
        // building the managed actions later gives it none.
        EXPECT_EQ(binds_managed_shortcut(action), row.binds) << row.action.dump();
        EXPECT_EQ(describe_work_mode_key_action(action), row.description);
    }
}

// Each pair is an action and its form after a single pass. One pass is not always the end: a
// `voice_input` for translation gains a focused-input target here, while a `voice_action` for
// translation that already has that target loses it, so the first needs a second pass to settle.
TEST(KeyboardProfileActions, NormalFormOfEachKind) {
    const std::pair<Json, Json> rows[] = {
        // vibe coding becomes dictation, its keyflow trimmed, into the focused input
        {{{"type", "voice_action"}, {"scenario", "vibe_coding"}, {"targetKeyflowId", " kf "}, {"targetLanguage", "en"}},
         {{"type", "voice_action"},
          {"scenario", "dictation"},
          {"targetKeyflowId", "kf"},
          {"activationTarget", {{"type", "focused_input"}}}}},
        // a provider compared case-sensitively loses its target; the legacy app takes its place
        {{{"type", "voice_action"},
          {"scenario", "dictation"},
          {"targetApp", {{"displayName", " Editor "}}},
          {"activationTarget", {{"type", "agent_session"}, {"provider", "Claude"}, {"sessionId", "s"}}}},
         {{"type", "voice_action"},
          {"scenario", "dictation"},
          {"activationTarget", {{"type", "application"}, {"app", {{"displayName", "Editor"}}}}}}},
        {{{"type", "voice_action"},
          {"scenario", "translate"},
          {"targetLanguage", "  "},
          {"activationTarget", {{"type", "focused_input"}}}},
         {{"type", "voice_action"}, {"scenario", "translate"}}},
        {{{"type", "voice_input"}, {"templateId", " translate "}},
         {{"type", "voice_action"}, {"scenario", "translate"}, {"activationTarget", {{"type", "focused_input"}}}}},
        {{{"type", "voice_input"}, {"templateId", "voice_input_cleanup"}}, default_action_json()},
        {{{"type", "activate"}, {"activationTarget", {{"type", "application"}, {"app", {{"windowsExe", " "}}}}}},
         {{"type", "activate"}, {"activationTarget", {{"type", "focused_input"}}}}},
        {{{"type", "select_agent"}, {"agentTarget", {{"provider", " claude "}, {"sessionId", " s9 "}}}},
         {{"type", "select_agent"}, {"agentTarget", {{"provider", "claude-code"}, {"sessionId", "s9"}}}}},
        {{{"type", "select_agent"}, {"agentTarget", {{"provider", "codex"}, {"sessionId", "  "}}}},
         {{"type", "select_agent"}}},
        {{{"type", "software_remap"}, {"targetShortcut", "  "}}, {{"type", "software_remap"}, {"targetShortcut", ""}}},
        {{{"type", "software_macro"}, {"steps", Json::array({{{"shortcut", " A "}, {"delayAfterMs", 7}}})}},
         {{"type", "software_macro"}, {"steps", Json::array({{{"shortcut", "A"}, {"delayAfterMs", 7}}})}}},
    };
    for (const auto& [given, normal] : rows) {
        // Compared as JSON, so a member that should have been dropped makes the row fail just as a
        // wrong value does.
        EXPECT_EQ(json::to_value(normalize_classic_action(action_from(given))), normal) << given.dump();
    }
}

// ---- the normal form of the profile

TEST(KeyboardProfileNormalForm, ColoursEffectTimeoutsAndListLengths) {
    Json stored = normal_profile_json();
    stored["statusBacklightEffect"] = 0;
    // Four entries for three keys. " AABBCC" is trimmed, lowered and given its '#'; "#12345" has
    // five digits and yields to the default of its place, "#ffd700"; "#FfEeDd" is lowered; the
    // fourth is cut off.
    stored["statusBacklightKeyColors"] = {" AABBCC", "#12345", "#FfEeDd", "#000000"};
    // 45 is not one of the accepted time-outs, so it becomes 120 rather than the nearest choice.
    stored["statusBacklightTimeoutSeconds"] = 45;
    // One action where three are needed: the first is kept and the other two places are filled
    // with the default.
    stored["classicActions"] = Json::array({{{"type", "screenshot"}}});
    // Four keys where three are needed, each showing something different: blanks around a target,
    // a binding target, and a target in the wrong case.
    stored["classicKeys"] = Json::array({{{"target", " focused_input "},
                                          {"voiceTrigger", "toggle"},
                                          {"confirmBeforeSend", false},
                                          {"fallbackFocusedInput", false}},
                                         {{"target", "binding:codex"},
                                          {"voiceTrigger", "hold"},
                                          {"confirmBeforeSend", true},
                                          {"fallbackFocusedInput", true}},
                                         {{"target", "FOCUSED_INPUT"},
                                          {"voiceTrigger", "hold"},
                                          {"confirmBeforeSend", true},
                                          {"fallbackFocusedInput", true}},
                                         default_key_json()});
    const auto normal = normalize_work_modes_config(profile_from(stored));
    EXPECT_EQ(normal.status_backlight_key_colors, (std::vector<std::string>{"#aabbcc", "#ffd700", "#ffeedd"}));
    EXPECT_EQ(normal.status_backlight_timeout_seconds, 120);
    ASSERT_EQ(normal.classic_actions.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<config::WorkModeScreenshot>(normal.classic_actions[0].value));
    EXPECT_EQ(normal.classic_actions[1], default_classic_action());
    ASSERT_EQ(normal.classic_keys.size(), 3u);
    EXPECT_EQ(normal.classic_keys[0].target.text, "focused_input");
    // The stored trigger was "toggle"; the normal form holds the key to "hold".
    EXPECT_EQ(normal.classic_keys[0].voice_trigger, config::WorkModeVoiceTrigger::hold);
    // The user's own choice of not confirming survives, so normalising is not a reset of the whole
    // key.
    EXPECT_FALSE(normal.classic_keys[0].confirm_before_send);
    EXPECT_EQ(normal.classic_keys[1].target.text, "unassigned");
    // Targets are compared by case: "FOCUSED_INPUT" is not "focused_input" and falls back to
    // unassigned.
    EXPECT_EQ(normal.classic_keys[2].target.text, "unassigned");

    // Effect 19 and up become 17, whose colours are always the defaults; 18 keeps what step one gave.
    const std::vector<std::tuple<int, std::vector<std::string>, int>> effects = {
        {25, {"#00ff00", "#ffd700", "#cc0000"}, 17},
        {255, {"#00ff00", "#ffd700", "#cc0000"}, 17},
        {17, {"#00ff00", "#ffd700", "#cc0000"}, 17},
        {18, {"#111111", "#ffd700", "#cc0000"}, 18},
    };
    for (const auto& [effect, colors, expected_effect] : effects) {
        Json p = normal_profile_json();
        p["statusBacklightEffect"] = effect;
        // Two entries only: one readable without its '#', one not a colour. With effect 18 this
        // gives "#111111" and then the defaults for the second and third place.
        p["statusBacklightKeyColors"] = {"111111", "nope"};
        const auto n = normalize_work_modes_config(profile_from(p));
        EXPECT_EQ(n.status_backlight_effect, expected_effect) << effect;
        EXPECT_EQ(n.status_backlight_key_colors, colors) << effect;
    }
    // Zero is accepted as a value of its own and is not replaced; 1 and 65535 lie below and above
    // the accepted choices and both become 120.
    for (int timeout : {0, 5, 30, 60, 120, 240, 1, 65535}) {
        Json p = normal_profile_json();
        p["statusBacklightTimeoutSeconds"] = timeout;
        const int expected = (timeout == 1 || timeout == 65535) ? 120 : timeout;
        EXPECT_EQ(normalize_work_modes_config(profile_from(p)).status_backlight_timeout_seconds, expected) << timeout;
    }
    // The default must already be in normal form. Otherwise a stored default would be rewritten on
    // being read.
    EXPECT_EQ(normalize_work_modes_config(default_work_modes_config()), default_work_modes_config());
    EXPECT_EQ(config::work_modes_config_to_json(default_work_modes_config()), normal_profile_json());
}

TEST(KeyboardProfileQueries, HandledKeysIdsColoursAndSummaries) {
    Json p = normal_profile_json();
    p["classicActions"][0] = {{"type", "select_agent"}, {"agentTarget", {{"provider", "codex"}, {"sessionId", "s1"}}}};
    p["classicActions"][1] = {{"type", "send_key"}, {"shortcut", "Enter"}};
    p["classicActions"][2] = {{"type", "select_agent"}};
    const auto config = profile_from(p);
    // Key one is F20, key two F19 and key three F18, counting downwards. `send_key` leaves F19
    // alone, while the agent key without a target still claims F18. Names are compared by case, so
    // "f20" is not the first key.
    EXPECT_TRUE(profile_handles_key(config, "F20"));
    EXPECT_FALSE(profile_handles_key(config, "F19"));
    EXPECT_TRUE(profile_handles_key(config, "F18"));
    EXPECT_FALSE(profile_handles_key(config, "f20"));
    EXPECT_FALSE(profile_handles_key(config, "F21"));
    EXPECT_EQ(format_agent_slot_summary(config), "[k1=codex/s1,k2=-,k3=unassigned_agent]");
    EXPECT_EQ(format_slot_states({KeySlotState::off, KeySlotState::busy, KeySlotState::standby}),
              "[k1=off,k2=busy,k3=standby]");
    // Ids of the older single and multi layouts and of the older prefix are recognised too, so
    // that entries left by them can be found and removed from the shortcut list.
    for (std::string_view id : {"work-mode-classic-key-3", "work-mode-single-key-1", "keyboard-profile-multi-key-2",
                                "keyboard-profile-single-key-1"}) {
        EXPECT_TRUE(is_profile_key_action_id(id)) << id;
    }
    // There is no fourth key, and the prefix is compared by case.
    for (std::string_view id : {"keyboard-profile-classic-key-4", "Keyboard-profile-classic-key-1", "voice-input"}) {
        EXPECT_FALSE(is_profile_key_action_id(id)) << id;
    }
    // The list holds the colours for idle, busy and pending in that order. With two entries
    // pending has none and takes its default, "#cc0000"; standby is dark whatever the list holds.
    const std::vector<std::string> two = {"#010101", "#020202"};
    EXPECT_EQ(status_color_for_slot_state(KeySlotState::idle, two), "#010101");
    EXPECT_EQ(status_color_for_slot_state(KeySlotState::busy, two), "#020202");
    EXPECT_EQ(status_color_for_slot_state(KeySlotState::pending, two), "#cc0000");
    EXPECT_EQ(status_color_for_slot_state(KeySlotState::standby, two), "#000000");
    // An empty list is allowed and gives the default colour, not an index past the end.
    EXPECT_EQ(status_color_for_slot_state(KeySlotState::idle, {}), "#00ff00");
}

// ---- the stored profile

TEST_F(KeyboardProfileFixture, NoStoredProfileAnswersTheDefaultAndWritesNothing) {
    const Json reply = keyboard_profile_runtime_config_response(runtime->store());
    EXPECT_EQ(reply, (Json{{"config", normal_profile_json()}, {"hasSavedConfig", false}}));
    // Reading must not create the settings file, or the next answer could no longer say that
    // nothing was saved.
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(KeyboardProfileFixture, ALegacyMultiProfileIsRewrittenOnceIntoTheClassicForm) {
    LogCapture logs;
    // Starts from a full classic profile, so apart from the mode and the two old lists everything
    // has a value that must be carried over; the time-out of 60 proves that it is.
    Json legacy = normal_profile_json();
    legacy["mode"] = "multi";
    legacy["multiTargets"] = {"a", "b"};
    legacy["multiActions"] = Json::array();
    legacy["statusBacklightTimeoutSeconds"] = 60;
    store_profile(legacy);
    Json expected = normal_profile_json();
    expected["statusBacklightTimeoutSeconds"] = 60;

    // The read itself performs the rewrite: no save is called, yet the file below holds the
    // classic form.
    const Json reply = keyboard_profile_runtime_config_response(runtime->store());
    EXPECT_EQ(reply, (Json{{"config", expected}, {"hasSavedConfig", true}}));
    EXPECT_EQ(file()["work_modes_config"], expected);
    EXPECT_EQ(logged_containing("migrating removed single/multi profile config to classic").size(), 1u);
    // Read again: already in normal form, nothing written and nothing logged.
    const auto written = std::filesystem::last_write_time(settings_path());
    (void)runtime->store().load();
    // An equal write time shows that the second read did not touch the file, not merely that it
    // would have written the same text.
    EXPECT_EQ(std::filesystem::last_write_time(settings_path()), written);
    EXPECT_EQ(logged_containing("migrating").size(), 1u);
}

TEST_F(KeyboardProfileFixture, ALegacySingleProfileOfOnlyItsOwnMembersTakesTheDefaults) {
    // None of these members exists in the classic form. The old `confirmBeforeSend` of false is
    // not carried into the keys, which all get the default of true.
    store_profile({{"mode", "single"},
                   {"singleTarget", "focused_input"},
                   {"singleActions", Json::array()},
                   {"confirmBeforeSend", false}});
    EXPECT_EQ(runtime->store().effective(), default_work_modes_config());
    EXPECT_EQ(file()["work_modes_config"], normal_profile_json());
}

TEST_F(KeyboardProfileFixture, AnUnreadableProfileIsAnsweredAsTheDefaultAndLeftAlone) {
    // One member gone from one key record is enough to make the whole profile unreadable; the
    // other keys are not rescued.
    Json key_without_member = normal_profile_json();
    key_without_member["classicKeys"][1].erase("fallbackFocusedInput");
    Json unknown_mode = normal_profile_json();
    unknown_mode["mode"] = "chorded";
    // Three kinds of damage: a record lacking a member, a mode that is not known, and a value that
    // is not an object at all.
    for (const Json& stored : {key_without_member, unknown_mode, Json("text")}) {
        store_profile(stored);
        const Json reply = keyboard_profile_runtime_config_response(runtime->store());
        // `hasSavedConfig` stays true although the default is answered, which sets this apart from
        // a file with no profile.
        EXPECT_EQ(reply, (Json{{"config", normal_profile_json()}, {"hasSavedConfig", true}})) << stored.dump();
        EXPECT_EQ(file()["work_modes_config"], stored) << "never written over by a read";
    }
}

// A member given twice, of the profile or of a key record, makes the stored profile unreadable: it
// is answered as the default and left as it is, never read as its last copy and rewritten.
TEST_F(KeyboardProfileFixture, AStoredProfileThatGivesAMemberTwiceIsAnsweredAsTheDefaultAndLeftAlone) {
    // The default's value first, another as the last copy: read as its last copy, the profile
    // would not be the default.
    Json later_timeout = normal_profile_json();
    later_timeout["statusBacklightTimeoutSeconds"] = 60;
    Json later_confirm = normal_profile_json();
    later_confirm["classicKeys"][0]["confirmBeforeSend"] = false;
    // A `Json` object cannot hold the same member twice, so the repeat is put into the dumped
    // text. It goes before the first match, which makes the changed value the later copy.
    const auto with_before = [](const Json& profile, std::string_view at, std::string_view repeat) {
        std::string out = profile.dump();
        out.insert(out.find(at), repeat);
        return out;
    };
    const std::string cases[] = {
        with_before(later_timeout, "\"statusBacklightTimeoutSeconds\"", "\"statusBacklightTimeoutSeconds\":120,"),
        with_before(later_confirm, "\"confirmBeforeSend\"", "\"confirmBeforeSend\":true,"),
    };
    for (const auto& stored : cases) {
        std::filesystem::create_directories(settings_path().parent_path());
        // Written as raw text instead of through `write_file`, which would need a parsed value and
        // lose the repeated member.
        const std::string file_text = "{\"work_modes_config\":" + stored + "}";
        std::ofstream(settings_path()) << file_text;
        const Json reply = keyboard_profile_runtime_config_response(runtime->store());
        EXPECT_EQ(reply, (Json{{"config", normal_profile_json()}, {"hasSavedConfig", true}})) << stored;
        std::ifstream in(settings_path());
        std::stringstream now;
        now << in.rdbuf();
        // The bytes are compared because parsing the file back would hide the repeat.
        EXPECT_EQ(now.str(), file_text) << "never written over by a read";
    }
}

TEST_F(KeyboardProfileFixture, ALegacyVoiceInputKeySettlesAfterTwoRewrites) {
    Json stored = normal_profile_json();
    // The other two keys are default actions already in normal form, so any rewrite comes from
    // this one.
    stored["classicActions"][0] = {{"type", "voice_input"}, {"templateId", "translate"}};
    store_profile(stored);
    (void)runtime->store().load();
    // After the first read the old kind has become a `voice_action` with a focused-input target.
    EXPECT_EQ(
        file()["work_modes_config"]["classicActions"][0],
        (Json{{"type", "voice_action"}, {"scenario", "translate"}, {"activationTarget", {{"type", "focused_input"}}}}));
    (void)runtime->store().load();
    const Json settled = file()["work_modes_config"];
    // The second read drops that target, as the normal form of a translation leaves out the
    // focused input.
    EXPECT_EQ(settled["classicActions"][0], (Json{{"type", "voice_action"}, {"scenario", "translate"}}));
    (void)runtime->store().load();
    // A third read changes nothing, so the rewriting ends instead of going on at each read.
    EXPECT_EQ(file()["work_modes_config"], settled);
}

// ---- managed shortcuts

shortcut::ShortcutAction user_action(std::string id, std::string key) {
    // Makes an action as a user might have defined it: a short press that sends Enter. Tests tell
    // it from the profile's own actions by its id.
    shortcut::ShortcutAction action;
    action.id = std::move(id);
    action.shortcut = std::move(key);
    action.activation_mode = shortcut::VoiceShortcutActivationMode::short_press;
    action.target = {shortcut::SendKey{"Enter"}};
    // The steps are derived from the target by the same helper that the expected profile actions
    // use below, so both parts describe the same work.
    action.steps = {shortcut::workflow_step_from_target(action.target)};
    return action;
}

TEST_F(KeyboardProfileFixture, TheDefaultProfileBindsThreeDictationKeys) {
    ASSERT_TRUE(runtime->refresh_managed_profile_shortcuts(default_work_modes_config()));
    const auto actions = shortcut_actions->get().actions;
    ASSERT_EQ(actions.size(), 3u);
    const std::string keys[] = {"F20", "F19", "F18"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(actions[i].id, "keyboard-profile-classic-key-" + std::to_string(i + 1));
        EXPECT_EQ(actions[i].shortcut, keys[i]);
        // Dictation keys are held while speaking, hence the long press; keys that merely activate
        // something get a short press.
        EXPECT_EQ(actions[i].activation_mode, shortcut::VoiceShortcutActivationMode::long_press);
        const shortcut::ShortcutActionTarget target{shortcut::SystemVoiceAction{}};
        EXPECT_EQ(actions[i].target, target);
        EXPECT_EQ(actions[i].steps,
                  std::vector<shortcut::ShortcutWorkflowStep>{shortcut::workflow_step_from_target(target)});
    }
    // One registration for the whole refresh, not one for each of the three keys.
    EXPECT_EQ(reconciles, 1);
    // The list is stored as well as kept in memory, so both must show the new actions.
    EXPECT_EQ(file()["shortcut_actions"].size(), 3u);
}

TEST_F(KeyboardProfileFixture, UserActionsOnTheFunctionKeysStayOnlyWhereTheProfileLeavesThem) {
    // The third action has an id of the older managed form. It is removed because of that id,
    // although its shortcut, Ctrl+K, has nothing to do with the function keys.
    shortcut_actions->set({{user_action("mine-f19", "F19"), user_action("mine-f20", "f20"),
                            user_action("work-mode-multi-key-2", "Ctrl+K")},
                           {}});
    Json p = normal_profile_json();
    p["classicActions"][1] = {{"type", "send_key"}, {"shortcut", "Enter"}};
    ASSERT_TRUE(runtime->refresh_managed_profile_shortcuts(profile_from(p)));
    std::vector<std::string> ids;
    for (const auto& a : shortcut_actions->get().actions) ids.push_back(a.id);
    // The user's F19 stays because the second key is a `send_key`. The one on "f20" stays too, as
    // the lower-case name does not match F20. The profile's actions come after the user's.
    EXPECT_EQ(ids, (std::vector<std::string>{"mine-f19", "mine-f20", "keyboard-profile-classic-key-1",
                                             "keyboard-profile-classic-key-3"}));

    // A select_agent without a target takes F19 from the user and binds nothing in its place.
    p["classicActions"][1] = {{"type", "select_agent"}};
    ASSERT_TRUE(runtime->refresh_managed_profile_shortcuts(profile_from(p)));
    ids.clear();
    for (const auto& a : shortcut_actions->get().actions) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"mine-f20", "keyboard-profile-classic-key-1",
                                             "keyboard-profile-classic-key-3"}));

    // The same profile again: the log line, no registration, no write.
    LogCapture logs;
    const int before = reconciles;
    const auto written = std::filesystem::last_write_time(settings_path());
    // Returns success even though there is nothing to do; the list is compared before anything is
    // registered or stored.
    ASSERT_TRUE(runtime->refresh_managed_profile_shortcuts(profile_from(p)));
    EXPECT_EQ(reconciles, before);
    EXPECT_EQ(std::filesystem::last_write_time(settings_path()), written);
    EXPECT_EQ(logged_containing("refresh managed shortcuts mode=Classic action_1=voice_action(scenario=Dictation) "
                                "current_count=3 next_count=3")
                  .size(),
              1u);
}

TEST_F(KeyboardProfileFixture, EachKindOfKeyGivesItsTargetAndSteps) {
    Json p = normal_profile_json();
    p["classicActions"][0] = {{"type", "voice_action"},
                              {"scenario", "dictation"},
                              {"targetKeyflowId", " kf-1 "},
                              {"activationTarget", {{"type", "application"}, {"app", {{"displayName", "Editor"}}}}}};
    p["classicActions"][1] = {{"type", "activate"},
                              {"activationTarget", {{"type", "application"}, {"app", {{"windowsExe", "code.exe"}}}}}};
    p["classicActions"][2] = {{"type", "voice_action"}, {"scenario", "translate"}, {"targetLanguage", " "}};
    // Gives one optional action per key, in key order; an empty one means that the key needs no
    // global shortcut.
    const auto managed = build_managed_profile_actions(profile_from(p));
    ASSERT_TRUE(managed[0] && managed[1] && managed[2]);
    const auto steps_json = [](const shortcut::ShortcutAction& a) { return json::to_value(a.steps); };
    // The keyflow has to run before the voice action starts, and its id is trimmed from " kf-1 ".
    // The order of the steps is the order of the work.
    EXPECT_EQ(
        steps_json(*managed[0]),
        Json::parse(
            R"([{"type":"run_keyflow","keyflowId":"kf-1"},{"type":"system_voice_action","scenario":"dictation"}])"));
    // An application is woken and then checked to be in front before the activation, so that the
    // activation does not go to whichever window happened to have the focus.
    EXPECT_EQ(steps_json(*managed[1]),
              Json::parse(
                  R"([{"type":"wake_app","app":{"windowsExe":"code.exe"},"timeoutMs":5000,"waitMs":250},)"
                  R"({"type":"verify_frontmost","app":{"windowsExe":"code.exe"},"titleKeywords":[],"timeoutMs":1500},)"
                  R"({"type":"activate"}])"));
    EXPECT_EQ(managed[1]->activation_mode, shortcut::VoiceShortcutActivationMode::short_press);
    // The blank target language is replaced by "zh-CN", so a translation always has a language to
    // go to.
    const shortcut::ShortcutActionTarget translate{shortcut::SystemVoiceAction{
        shortcut::SystemVoiceActionScenario::translate, "zh-CN", {shortcut::FocusedInput{}}}};
    EXPECT_EQ(managed[2]->target, translate);

    // Three more edge cases: a keyflow without an id, an application without a usable name, and an
    // agent with a target.
    p["classicActions"][0] = {{"type", "keyflow"}, {"keyflowId", "   "}};
    p["classicActions"][1] = {{"type", "voice_action"},
                              {"scenario", "dictation"},
                              {"activationTarget", {{"type", "application"}, {"app", {{"displayName", "  "}}}}}};
    p["classicActions"][2] = {{"type", "select_agent"}, {"agentTarget", {{"provider", "codex"}, {"sessionId", "s"}}}};
    const auto next = build_managed_profile_actions(profile_from(p));
    // A blank keyflow id leaves nothing to run, so the key gets no action at all.
    EXPECT_FALSE(next[0]);
    ASSERT_TRUE(next[1]);
    // The application has a blank name only, so there is nothing to wake or verify; the voice
    // action alone remains.
    EXPECT_EQ(next[1]->steps.size(), 1u);
    ASSERT_TRUE(next[2]);
    const shortcut::ShortcutActionTarget activate{shortcut::Activate{{shortcut::AgentConversation{"codex", "s"}}}};
    EXPECT_EQ(next[2]->target, activate);
}

TEST_F(KeyboardProfileFixture, ARefreshRacingAShortcutsSaveKeepsBothEdits) {
    shortcut_actions->set({{user_action("mine", "Ctrl+K")}, {}});
    std::thread refresh;
    {
        // The Shortcuts section's save in the middle of its read-change-write.
        auto changing = shortcut_actions->lock_for_change();
        // Started while this scope still holds `changing`. The refresh has to wait for it before
        // reading the list; if it read earlier, it could write back a list without "mine-too", or
        // have its own three actions overwritten.
        refresh = std::thread(
            [this] { ASSERT_TRUE(runtime->refresh_managed_profile_shortcuts(default_work_modes_config())); });
        auto list = shortcut_actions->get();
        list.actions.push_back(user_action("mine-too", "Ctrl+L"));
        // The changed list is set before the scope ends, so the refresh finds it there once it
        // gets its turn.
        shortcut_actions->set(list);
    }
    refresh.join();
    std::vector<std::string> ids;
    for (const auto& a : shortcut_actions->get().actions) ids.push_back(a.id);
    // Both user actions and all three managed ones: neither side's edit is lost, whichever thread
    // gets further first.
    EXPECT_EQ(ids, (std::vector<std::string>{"mine", "mine-too", "keyboard-profile-classic-key-1",
                                             "keyboard-profile-classic-key-2", "keyboard-profile-classic-key-3"}));
}

// ---- saving

TEST_F(KeyboardProfileFixture, SavingStoresTheNormalFormClearsTheRegistryAndRefreshes) {
    Json given = normal_profile_json();
    // Two values outside the normal form, effect 30 and the "toggle" trigger, become 17 and
    // "hold". The result is then exactly the default profile.
    given["statusBacklightEffect"] = 30;
    given["classicKeys"][0]["voiceTrigger"] = "toggle";
    // An entry put in by hand stands for a session remembered under the previous bindings.
    keyboard->remembered["x"] = KeySlotState::busy;
    auto saved = runtime->set_config(profile_from(given));
    ASSERT_TRUE(saved) << saved.error().message();
    // The caller gets back what was stored, not what it sent.
    EXPECT_EQ(config::work_modes_config_to_json(*saved), normal_profile_json());
    EXPECT_EQ(file()["work_modes_config"], normal_profile_json());
    EXPECT_TRUE(keyboard->remembered.empty());
    // The save refreshes the managed shortcuts itself; no separate refresh call is made here.
    EXPECT_EQ(shortcut_actions->get().actions.size(), 3u);
}

// ---- keymap restore

keyboard::OrvaneKeyBinding binding(std::uint8_t key) { return {key, keyboard::KeyActionDisabled{}}; }

TEST_F(KeyboardProfileFixture, TheKeymapRestoreTriesThreeTimesAfter0And500And1500Ms) {
    LogCapture logs;
    // The restore depends on a stored profile; without one it writes nothing, as the next test
    // shows.
    store_profile(normal_profile_json());
    OrvaneDeviceConfig device = default_orvane_device_config();
    device.enabled = true;
    device.selected_device_id = "  kb-1 ";
    // Four bindings, of which the one for key 5 is not among the three profile keys and must be
    // left out of the write.
    device.key_bindings = {binding(0), binding(1), binding(2), binding(5)};
    ASSERT_TRUE(save_orvane_device_config_setting(*settings, device));
    keyboard->failing_writes = 2;
    // The coroutine is only queued here; it starts with `io.run()`, which returns when the last
    // attempt is done, as the clock's sleeps take no real time.
    asio::co_spawn(io, runtime->restore_device_keymap(), asio::detached);
    io.run();
    // Two failures and one success. The first attempt comes without a pause, so three attempts
    // leave two sleeps.
    ASSERT_EQ(keyboard->writes.size(), 3u);
    // The id was stored with blanks around it and is trimmed before it goes to the keyboard.
    EXPECT_EQ(keyboard->writes[2].device_id, "kb-1");
    EXPECT_EQ(keyboard->writes[2].layer, 0);
    EXPECT_EQ(keyboard->writes[2].key_bindings.size(), 3u);
    EXPECT_EQ(clock.slept, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                                   std::chrono::milliseconds(1500)}));
    EXPECT_EQ(logged_containing("device keymap restore retry attempt=1 error=keyboard not found").size(), 1u);
    EXPECT_EQ(logged_containing("device keymap restore retry attempt=2 error=keyboard not found").size(), 1u);
    EXPECT_EQ(logged_containing("restored device keymap device_id=kb-1 layer=0 bindings=3 attempt=3").size(), 1u);
}

TEST_F(KeyboardProfileFixture, TheKeymapRestoreWritesNothingWithoutAProfileOrThreeBindings) {
    OrvaneDeviceConfig device = default_orvane_device_config();
    device.enabled = true;
    device.selected_device_id = "kb-1";
    // The device record is complete, so the absent profile is the only thing that holds the
    // restore back.
    device.key_bindings = {binding(0), binding(1), binding(2)};
    ASSERT_TRUE(save_orvane_device_config_setting(*settings, device));
    asio::co_spawn(io, runtime->restore_device_keymap(), asio::detached);  // no profile stored
    io.run();
    EXPECT_TRUE(keyboard->writes.empty());

    // Four entries, but key 2 is there twice, so the three keys are not covered unambiguously and
    // no request is built.
    device.key_bindings = {binding(0), binding(1), binding(2), binding(2)};
    EXPECT_EQ(build_keymap_restore_request(device), std::nullopt);
    // Back to three good bindings. From here each check spoils one condition and the next one
    // repairs it first, so that each refusal has a single cause: the key mode, the blank id, then
    // the disabled record.
    device.key_bindings = {binding(0), binding(1), binding(2)};
    device.key_mode = keyboard::OrvaneKeyMode::control_pad;
    EXPECT_EQ(build_keymap_restore_request(device), std::nullopt);
    device.key_mode = keyboard::OrvaneKeyMode::keymap;
    device.selected_device_id = "  ";
    EXPECT_EQ(build_keymap_restore_request(device), std::nullopt);
    device.selected_device_id = "kb";
    device.enabled = false;
    EXPECT_EQ(build_keymap_restore_request(device), std::nullopt);
}

// ---- status lights

std::vector<std::string> key_colors(const OrvaneDeviceConfig& request) {
    std::vector<std::string> colors;
    // A key without a fixed colour shows up as "?", so the comparison fails visibly instead of
    // reading an absent value.
    for (const auto& key : request.lighting.key_colors) colors.push_back(key.static_color.value_or("?"));
    return colors;
}

TEST_F(KeyboardProfileFixture, IdenticalAgentEventsWithinOnePointFiveSecondsLightOnce) {
    store_profile(normal_profile_json());
    using std::chrono::milliseconds;
    runtime->post_agent_status_light_event("codex", "s1", AgentActivityState::busy);
    io.run();
    // The first run used up its work and stopped the context, so it has to be made ready for the
    // next post.
    io.restart();
    // The waits add up: 1200, then 1500, then 1501 ms after the first event. The count stays at 1
    // twice and then becomes 2. The duplicates do not extend the window; if they did, the last
    // event would come just 1 ms after its predecessor and be skipped.
    const std::pair<milliseconds, std::size_t> steps[] = {
        {milliseconds(1200), 1}, {milliseconds(300), 1}, {milliseconds(1), 2}};
    // 1.2 s and then 1.5 s after the event let through are duplicates; 1.501 s is not.
    for (const auto& [after, lightings] : steps) {
        clock.advance(after);
        runtime->post_agent_status_light_event("codex", "s1", AgentActivityState::busy);
        io.run();
        io.restart();
        EXPECT_EQ(keyboard->lightings.size(), lightings) << after.count();
    }
    // Another state is news at once.
    runtime->post_agent_status_light_event("codex", "s1", AgentActivityState::pending);
    io.run();
    EXPECT_EQ(keyboard->lightings.size(), 3u);
}

// After a local-data reset the lights remember nothing: the same event and the same surface
// revision are news again at once.
TEST_F(KeyboardProfileFixture, AResetStatusLightMemoryTakesRepeatsAsNews) {
    store_profile(normal_profile_json());
    // Posts an agent event and then a voice flow revision, each run to its end, so the second does
    // not overtake the first.
    auto post_both = [&] {
        runtime->post_agent_status_light_event("codex", "s1", AgentActivityState::busy);
        io.run();
        io.restart();
        runtime->post_keyboard_status_light_update(7);
        io.run();
        io.restart();
    };
    // The first round lights once and sets two time-outs; the clock is never moved, so the later
    // rounds fall within the window for duplicates.
    post_both();
    ASSERT_EQ(keyboard->lightings.size(), 1u);
    const std::size_t timeouts = keyboard->timeouts.size();
    post_both();
    EXPECT_EQ(keyboard->lightings.size(), 1u) << "a repeat is skipped";
    EXPECT_EQ(keyboard->timeouts.size(), timeouts);
    runtime->reset_status_light_memory();
    post_both();
    EXPECT_EQ(keyboard->lightings.size(), 2u);
    // Each of the two posts sets a time-out again, which shows that both memories were cleared,
    // the agent's and the revision's.
    EXPECT_EQ(keyboard->timeouts.size(), timeouts + 2) << "the agent's hold and the voice flow's exit";
}

TEST_F(KeyboardProfileFixture, OnlyTheNewestNewsActsAndActiveAgentsHoldTheBacklight) {
    store_profile(normal_profile_json());
    // Both events are queued before anything runs. The idle one has been overtaken when its task
    // starts, so just the listening one lights.
    runtime->post_agent_status_light_event("codex", "s1", AgentActivityState::idle);
    runtime->post_agent_status_light_event("codex", "s1", AgentActivityState::listening);
    io.run();
    io.restart();
    ASSERT_EQ(keyboard->lightings.size(), 1u);
    EXPECT_EQ(keyboard->lightings[0].first, "keyboard-profile-runtime-status-lights.combined");
    // In the combined mode each state has its own key: idle the first, busy the second, pending
    // the third. Listening counts as busy, so the middle key is lit and the others are dark.
    EXPECT_EQ(key_colors(keyboard->lightings[0].second), (std::vector<std::string>{"#000000", "#ffd700", "#000000"}));
    EXPECT_EQ(keyboard->lightings[0].second.lighting.effect, 17);
    EXPECT_TRUE(keyboard->lightings[0].second.enabled);
    ASSERT_EQ(keyboard->timeouts.size(), 1u);
    // While an agent works the time-out is raised to 65535, the largest value of its 16 bits,
    // instead of the configured 120.
    EXPECT_EQ(keyboard->timeouts[0],
              (std::pair<std::string, std::uint16_t>{"keyboard-profile-runtime-pallo-native-idle-timeout", 65535}));

    // The voice flow's exit gives the configured time-out back; the same revision twice is one task.
    runtime->post_keyboard_status_light_update(7);
    runtime->post_keyboard_status_light_update(7);
    io.run();
    io.restart();
    // One new entry for two posts: the second revision 7 equals the last one seen and is dropped.
    ASSERT_EQ(keyboard->timeouts.size(), 2u);
    EXPECT_EQ(keyboard->timeouts[1], (std::pair<std::string, std::uint16_t>{
                                         "keyboard-profile-runtime-voice-flow-exit-native-idle-timeout", 120}));
    // 8 then 7 again: both are news, and the last one posted wins.
    runtime->post_keyboard_status_light_update(8);
    runtime->post_keyboard_status_light_update(7);
    io.run();
    // Revision 7 counts as news again because only the latest revision is compared, and that was
    // 8. The task for 8 is overtaken, so the two posts add one time-out, not two.
    EXPECT_EQ(keyboard->timeouts.size(), 3u);
}

TEST_F(KeyboardProfileFixture, AnIdleAgentSetsTheConfiguredTimeoutAndOtherEffectsKeepTheirColours) {
    Json p = normal_profile_json();
    // Differs from the default of 120, so the expected 60 must come from the stored profile.
    p["statusBacklightTimeoutSeconds"] = 60;
    store_profile(p);
    runtime->post_agent_status_light_event("codex", "s1", AgentActivityState::idle);
    io.run();
    io.restart();
    ASSERT_EQ(keyboard->lightings.size(), 1u);
    // Idle lights the first key in its colour and leaves the other two dark.
    EXPECT_EQ(key_colors(keyboard->lightings[0].second), (std::vector<std::string>{"#00ff00", "#000000", "#000000"}));
    EXPECT_EQ(keyboard->timeouts.back().second, 60);

    p["statusBacklightEffect"] = 5;
    p["statusBacklightKeyColors"] = {"#111111", "#222222", "#333333"};
    // Changes the file directly, without a save through the runtime; the next event must pick up
    // the new profile, so it is read again for each event.
    store_profile(p);
    runtime->post_agent_status_light_event("codex", "s1", AgentActivityState::pending);
    io.run();
    ASSERT_EQ(keyboard->lightings.size(), 2u);
    EXPECT_EQ(keyboard->lightings[1].second.lighting.effect, 5);
    // Although the state is pending, effect 5 keeps all three configured colours; it is effect 17
    // that shows the state through the choice of key.
    EXPECT_EQ(key_colors(keyboard->lightings[1].second), (std::vector<std::string>{"#111111", "#222222", "#333333"}));
}

TEST_F(KeyboardProfileFixture, PerAgentKeysShowTheirOwnSessions) {
    LogCapture logs;
    Json p = normal_profile_json();
    p["statusBacklightMode"] = "per_agent";
    p["classicActions"][0] = {{"type", "select_agent"}, {"agentTarget", {{"provider", "codex"}, {"sessionId", "c1"}}}};
    p["classicActions"][1] = {{"type", "send_key"}, {"shortcut", "Enter"}};
    p["classicActions"][2] = {{"type", "select_agent"},
                              {"agentTarget", {{"provider", "claude-code"}, {"sessionId", "k1"}}}};
    store_profile(p);
    // The id carries its provider in front while the binding says "c1"; both lead to the same key
    // of the registry.
    runtime->post_agent_status_light_event("codex", "codex:c1", AgentActivityState::busy);
    io.run();
    io.restart();
    ASSERT_EQ(keyboard->lightings.size(), 1u);
    EXPECT_EQ(keyboard->lightings[0].first, "keyboard-profile-runtime-status-lights.per-agent");
    // The first key is busy, the second is a `send_key` and stays dark, and the third is bound to
    // a session not yet heard of and shows idle.
    EXPECT_EQ(key_colors(keyboard->lightings[0].second), (std::vector<std::string>{"#ffd700", "#000000", "#00ff00"}));
    // The short provider name matches the binding for "claude-code". The first key keeps its busy
    // colour from the event before.
    runtime->post_agent_status_light_event("claude", "k1", AgentActivityState::pending);
    io.run();
    io.restart();
    ASSERT_EQ(keyboard->lightings.size(), 2u);
    EXPECT_EQ(key_colors(keyboard->lightings[1].second), (std::vector<std::string>{"#ffd700", "#000000", "#cc0000"}));
    // No key is bound to this provider, even though the session id "c1" equals a bound one. The
    // event is logged and the keyboard is not lit again.
    runtime->post_agent_status_light_event("openclaw", "c1", AgentActivityState::busy);
    io.run();
    EXPECT_EQ(keyboard->lightings.size(), 2u);
    EXPECT_EQ(logged_containing("reason=no_matching_agent_binding").size(), 1u);
}

TEST_F(KeyboardProfileFixture, DisabledLightsSkipEventsAndASaveThatDisablesThemStopsWaitingTasks) {
    LogCapture logs;
    store_profile(normal_profile_json());
    // Posted but not run, so the save below finds the task still waiting.
    runtime->post_agent_status_light_event("codex", "s1", AgentActivityState::busy);
    Json off = normal_profile_json();
    // Effect 18 is the one that turns the status lights off; it survives the normal form, unlike
    // 19 and above.
    off["statusBacklightEffect"] = 18;
    ASSERT_TRUE(runtime->set_config(profile_from(off)));  // the task above still waits
    io.run();
    io.restart();
    EXPECT_TRUE(keyboard->lightings.empty());
    EXPECT_TRUE(logged_containing("status lights event skipped").empty()) << "superseded tasks end silently";

    // A new session, so the event cannot be mistaken for a repeat of the one before.
    runtime->post_agent_status_light_event("codex", "s2", AgentActivityState::busy);
    runtime->post_keyboard_status_light_update(3);
    io.run();
    EXPECT_TRUE(keyboard->lightings.empty());
    // With the lights disabled the native time-out is left alone as well, both by the agent event
    // and by the voice flow.
    EXPECT_TRUE(keyboard->timeouts.empty());

    // A lighting failure is logged and nothing more happens: no time-out, nothing to the poster.
    keyboard->lighting_outcome = fail("hid write failed");
    // Saving the default profile switches the lights on again, so the next event reaches the
    // keyboard and its failure.
    ASSERT_TRUE(runtime->set_config(profile_from(normal_profile_json())));
    io.restart();
    runtime->post_agent_status_light_event("codex", "s3", AgentActivityState::busy);
    io.run();
    // The script records the attempt before answering with the error, so a failed call is counted
    // too.
    EXPECT_EQ(keyboard->lightings.size(), 1u);
    // The time-out follows only after successful lighting, so a failure leaves the list empty.
    EXPECT_TRUE(keyboard->timeouts.empty());
    EXPECT_EQ(logged_containing("status lights apply failed status_mode=combined provider=codex session_id=s3 "
                                "state=Busy slots=[k1=off,k2=busy,k3=off] error=hid write failed")
                  .size(),
              1u);

    // No keyboard to light, at every agent change: no fault, a debug line for the log file.
    keyboard->lighting_outcome = StatusLightingOutcome::no_supported_device;
    runtime->post_agent_status_light_event("codex", "s4", AgentActivityState::busy);
    io.restart();
    io.run();
    // Levels are collected rather than lines counted, so the check covers both that the line
    // appears once and how loud it is.
    std::vector<log::Level> levels;
    for (const auto& record : LogCapture::all())
        if (record.message.find("status lights not applied status_mode=combined reason=no_supported_device "
                                "provider=codex session_id=s4") != std::string::npos)
            levels.push_back(record.level);
    EXPECT_EQ(levels, std::vector<log::Level>{log::Level::debug});
}

// ---- page commands

struct KeyboardProfileCommands : KeyboardProfileFixture {
    // The commands go into the dispatcher first and the dispatcher then goes onto the bridge,
    // which is how a call by name finds its way to the runtime.
    KeyboardProfileCommands() {
        install_keyboard_profile_page_commands(dispatcher, runtime);
        dispatcher.install(page.bridge);
    }
    // Plays one page call from start to reply. The command may suspend on `io`, and its reply
    // comes back through the page's loop, so `io` runs first and the loop after it; the other way
    // round the loop could be empty when it is looked at.
    Json answered(const std::string& command, Json args = Json::object()) {
        std::optional<std::string> reply;
        Json call_args = std::move(args);
        // The call holds a pointer to the arguments, so `call_args` is a local that lives until
        // the reply has been collected.
        surfaces::PageCall page_call{"main", std::string(shell::kPageOrigin) + "/index.html", command, &call_args};
        page.bridge.handle_async(page_call, [&reply](std::string text) { reply = std::move(text); });
        io.run();
        io.restart();
        page.loop.run_pending();
        // A call that was never answered gives a plain string instead of an object, which no
        // expected reply equals.
        return reply ? Json::parse(*reply) : Json("no reply");
    }

    surfaces::PageCommandDispatcher dispatcher{[](std::function<void()> work) { work(); }};
    commands::testing::BridgeFixture page;
};

TEST_F(KeyboardProfileCommands, GetSetAndRefresh) {
    EXPECT_EQ(answered("get_keyboard_profile_runtime_config")["value"],
              (Json{{"config", normal_profile_json()}, {"hasSavedConfig", false}}));
    Json given = normal_profile_json();
    // 7 is not an accepted time-out. The save succeeds all the same and answers the normal form
    // with 120.
    given["statusBacklightTimeoutSeconds"] = 7;
    const Json saved = answered("set_keyboard_profile_runtime_config", {{"config", given}});
    EXPECT_EQ(saved["value"], normal_profile_json()) << saved.dump();
    EXPECT_EQ(answered("get_keyboard_profile_runtime_config")["value"]["hasSavedConfig"], true);
    EXPECT_EQ(answered("refresh_keyboard_profile_runtime_shortcuts")["value"], Json(nullptr));
    // An unknown mode is refused while the arguments are read. This is stricter than reading a
    // stored profile, where the same mode is answered with the default.
    const Json refused = answered("set_keyboard_profile_runtime_config", {{"config", {{"mode", "chorded"}}}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused.dump().find("invalid args `config` for command `set_keyboard_profile_runtime_config`"),
              std::string::npos)
        << refused.dump();
}

// A macro key's steps are records: a step that does not read refuses the whole save (nothing is
// stored), and one that reads is answered in its own form, its unknown members dropped.
TEST_F(KeyboardProfileCommands, AMacroKeysStepsAreRecordsAndAStepThatDoesNotReadRefusesTheSave) {
    // Puts the steps into the second key of an otherwise good profile, so a refusal can come from
    // the steps alone.
    const auto with_steps = [](Json steps) {
        Json config = normal_profile_json();
        config["classicActions"][1] = {{"type", "software_macro"}, {"steps", std::move(steps)}};
        return config;
    };
    // Pairs a broken step with a piece of text that the refusal must contain: an absent member, a
    // negative or fractional delay, a shortcut that is a number, and a step that is not an object.
    const std::pair<Json, std::string> refusals[] = {
        {Json::array({{{"shortcut", "Ctrl+A"}}}), "missing field `delayAfterMs`"},
        {Json::array({{{"delayAfterMs", 5}}}), "missing field `shortcut`"},
        {Json::array({{{"shortcut", "Ctrl+A"}, {"delayAfterMs", -5}}}), "-5"},
        {Json::array({{{"shortcut", "Ctrl+A"}, {"delayAfterMs", 2.5}}}), "2.5"},
        {Json::array({{{"shortcut", 7}, {"delayAfterMs", 5}}}), "invalid type"},
        {Json::array({"Ctrl+A"}), "invalid type"},
    };
    for (const auto& [steps, reason] : refusals) {
        const Json refused = answered("set_keyboard_profile_runtime_config", {{"config", with_steps(steps)}});
        EXPECT_EQ(refused["ok"], false) << steps.dump() << ": " << refused.dump();
        EXPECT_NE(refused.dump().find(reason), std::string::npos) << steps.dump() << ": " << refused.dump();
        // Asked after each refusal: even though the rest of the profile was good, no part of it
        // may have been stored.
        EXPECT_EQ(answered("get_keyboard_profile_runtime_config")["value"]["hasSavedConfig"], false) << steps.dump();
    }
    const Json saved = answered(
        "set_keyboard_profile_runtime_config",
        {{"config", with_steps(Json::array({{{"delayAfterMs", 40}, {"shortcut", " Ctrl+A "}, {"note", "x"}}}))}});
    // The shortcut is trimmed, "note" is gone and the delay is kept as it was.
    EXPECT_EQ(
        saved["value"]["classicActions"][1],
        (Json{{"type", "software_macro"}, {"steps", Json::array({{{"shortcut", "Ctrl+A"}, {"delayAfterMs", 40}}})}}))
        << saved.dump();
}

TEST_F(KeyboardProfileCommands, TheKeymapWriteTakesItsRequestAsAnObjectOrAnArray) {
    const Json bindings = Json::array({{{"keyIndex", 0}, {"action", {{"type", "disabled"}}}}});
    const Json as_object = answered("write_keyboard_profile_keymap_bindings",
                                    {{"request", {{"deviceId", "kb-1"}, {"layer", 0}, {"keyBindings", bindings}}}});
    EXPECT_EQ(as_object["ok"], true) << as_object.dump();
    EXPECT_EQ(as_object["value"]["deviceId"], "kb-1");
    // In the array form the members go by position: device id, layer, bindings.
    const Json as_array = answered("write_keyboard_profile_keymap_bindings", {{"request", {"kb-2", 1, bindings}}});
    EXPECT_EQ(as_array["ok"], true) << as_array.dump();
    ASSERT_EQ(keyboard->writes.size(), 2u);
    EXPECT_EQ(keyboard->writes[1].device_id, "kb-2");
    EXPECT_EQ(keyboard->writes[1].layer, 1);

    // No request at all, a request that is a string, and an array that lacks its third element.
    for (const Json& args : {Json::object(), Json{{"request", "kb-1"}}, Json{{"request", {"kb-1", 0}}}}) {
        const Json refused = answered("write_keyboard_profile_keymap_bindings", args);
        EXPECT_EQ(refused["ok"], false) << args.dump();
        EXPECT_NE(refused.dump().find("invalid args `request`"), std::string::npos) << refused.dump();
    }
    // Still the two writes from above: a request that does not read must be refused before the
    // keyboard is asked.
    EXPECT_EQ(keyboard->writes.size(), 2u);
    // Here the request is good and the keyboard fails, so the reply carries the keyboard's own
    // message and not one about the arguments.
    keyboard->failing_writes = 1;
    const Json failed = answered("write_keyboard_profile_keymap_bindings", {{"request", {"kb-3", 0, bindings}}});
    EXPECT_EQ(failed.dump().find("keyboard not found") != std::string::npos, true) << failed.dump();
}

// ---- over the simulated RX83154, through the keyboard's own operations and binding registry

// The profile runtime on the program's runtime, lighting and writing the simulated RX83154 on USB
// through the keyboard's device operations.
struct ProfileOnSimulatedKeyboard : KeyboardProfileFixture {
    ProfileOnSimulatedKeyboard() {
        // The keyboard is found by a scan as in the running program, so its id is the one the scan
        // gives it and not one made up by the test.
        auto candidates = scan_hid_candidates(hid_lock, scan);
        listed = build_device_list(*candidates);
        // Uses `at`, so an empty list throws here instead of leaving the tests with a blank
        // device.
        rx = listed.at(0);
        // Drops what the scan itself sent, so that it does not mix with the requests of the test.
        keyboard.clear_requests();
    }
    // The tasks still lighting end before the keyboard and its operations go.
    ~ProfileOnSimulatedKeyboard() override { tasks.stop(); }
    // Each key takes four bytes of the lighting window, so key 1 is at bytes 4 to 7. The last
    // three are red, green and blue.
    std::array<std::uint8_t, 4> key_slot(std::size_t key) const {
        const auto window = keyboard.lighting();
        return {window[key * 4], window[key * 4 + 1], window[key * 4 + 2], window[key * 4 + 3]};
    }
    // The timer is stored with its low byte first: 120 is 0x78 then 0x00, and 65535 is 0xff twice.
    std::uint16_t idle_timer() const {
        const auto info = keyboard.function_info();
        return static_cast<std::uint16_t>(info[15] | (info[16] << 8));
    }

    Runtime tasks{{.workers = 1, .blocking_threads = 2}};
    // Hides the scripted `keyboard` of the base fixture; in these tests the name means the
    // simulated device.
    testing_support::Rx83154Simulator keyboard;
    testing_support::SimulatedHidBackend hid{keyboard};
    orvane::keyboard::KeyboardDrivers drivers{hid};
    DriverCandidateScan scan{drivers};
    HidEnumerationLock hid_lock;
    std::vector<OrvaneKeyboardDevice> listed;
    OrvaneKeyboardDevice rx;
    KeyboardDeviceOperations operations{
        {.runtime = tasks,
         .drivers = drivers,
         .hid_lock = hid_lock,
         .scan = scan,
         .settings = settings,
         .cached_devices = [this]() -> asio::awaitable<Result<std::vector<OrvaneKeyboardDevice>>> {
             // Answers the list from the constructor's scan, so the operations get a device
             // without scanning again.
             co_return listed;
         }}};
    AgentBindingRegistry bindings;
    // A second runtime beside the inherited one, on the same settings and action list. Tests here
    // must post to this one, as `runtime` still talks to the scripted keyboard.
    std::shared_ptr<KeyboardProfileRuntime> on_device = std::make_shared<KeyboardProfileRuntime>(
        KeyboardProfileRuntimeNeeds{.executor = tasks.executor(),
                                    .settings = settings,
                                    .shortcut_actions = shortcut_actions,
                                    .reconcile_global_shortcuts = [] {},
                                    .keyboard = make_device_profile_keyboard(operations, bindings),
                                    .clock = clock});
};

TEST_F(ProfileOnSimulatedKeyboard, AnActiveAgentLightsItsKeyAndHoldsTheBacklightUntilTheVoiceFlowEnds) {
    store_profile(normal_profile_json());
    // The work runs on another thread as soon as it is posted, which is why the results are polled
    // for.
    on_device->post_agent_status_light_event("codex", "s1", AgentActivityState::busy);
    using Slot = std::array<std::uint8_t, 4>;
    // Waits for the time-out because it is written after the colours; once it is there, the three
    // slots can be read without further waiting.
    ASSERT_TRUE(testing_support::eventually([&] { return idle_timer() == 65535; }))
        << "the idle time-out while an agent works";
    EXPECT_EQ(key_slot(0), (Slot{0, 0x00, 0x00, 0x00}));
    EXPECT_EQ(key_slot(1), (Slot{0, 0xff, 0xd7, 0x00}));
    EXPECT_EQ(key_slot(2), (Slot{0, 0x00, 0x00, 0x00}));
    on_device->post_keyboard_status_light_update(1);
    EXPECT_TRUE(testing_support::eventually([&] { return idle_timer() == 120; }))
        << "the configured time-out after the voice flow";
    // The state differs from the last event of this session, so it is no duplicate even though the
    // test clock has not moved.
    on_device->post_agent_status_light_event("codex", "s1", AgentActivityState::idle);
    EXPECT_TRUE(testing_support::eventually([&] { return key_slot(0) == Slot{0, 0x00, 0xff, 0x00}; }));
}

// The status lights read the stored device record in its normal form: a keyboard id with blanks
// around it names that keyboard, and a blank one names none, so the first keyboard is lit.
TEST_F(ProfileOnSimulatedKeyboard, TheStatusLightsReadTheStoredKeyboardIdTrimmedAndABlankOneAsNone) {
    store_profile(normal_profile_json());
    using Slot = std::array<std::uint8_t, 4>;
    struct Case {
        std::string stored_id;
        AgentActivityState state;
        std::size_t key;
        Slot lit;
    };
    // The two cases use different states, and so different keys and colours. A light left over
    // from the first cannot satisfy the second, and the second event is not dropped as a repeat.
    const Case cases[] = {
        {"  " + rx.id + " ", AgentActivityState::busy, 1, Slot{0, 0xff, 0xd7, 0x00}},
        {" \t", AgentActivityState::idle, 0, Slot{0, 0x00, 0xff, 0x00}},
    };
    for (const auto& c : cases) {
        // Only the id is set; the rest of the record keeps its defaults.
        OrvaneDeviceConfig device = default_orvane_device_config();
        device.selected_device_id = c.stored_id;
        ASSERT_TRUE(save_orvane_device_config_setting(*settings, device));
        on_device->post_agent_status_light_event("codex", "s1", c.state);
        EXPECT_TRUE(testing_support::eventually([&] { return key_slot(c.key) == c.lit; })) << "[" << c.stored_id << "]";
    }
}

TEST_F(ProfileOnSimulatedKeyboard, PerAgentKeysRememberTheirSessionsInTheKeyboardsRegistry) {
    Json p = normal_profile_json();
    // Gives each agent key the state of its own session instead of one state spread over three
    // keys.
    p["statusBacklightMode"] = "per_agent";
    p["classicActions"][0] = {{"type", "select_agent"}, {"agentTarget", {{"provider", "codex"}, {"sessionId", "c1"}}}};
    p["classicActions"][2] = {{"type", "select_agent"},
                              {"agentTarget", {{"provider", "claude-code"}, {"sessionId", "k1"}}}};
    store_profile(p);
    using Slot = std::array<std::uint8_t, 4>;
    // The second key keeps its default voice action and is not bound to an agent, so the test
    // looks at the first and third key only.
    on_device->post_agent_status_light_event("codex", "c1", AgentActivityState::busy);
    ASSERT_TRUE(testing_support::eventually([&] { return key_slot(0) == Slot{0, 0xff, 0xd7, 0x00}; }));
    EXPECT_EQ(key_slot(2), (Slot{0, 0x00, 0xff, 0x00})) << "bound, not heard of yet: idle";
    on_device->post_agent_status_light_event("claude", "k1", AgentActivityState::pending);
    ASSERT_TRUE(testing_support::eventually([&] { return key_slot(2) == Slot{0, 0xcc, 0x00, 0x00}; }));
    EXPECT_EQ(key_slot(0), (Slot{0, 0xff, 0xd7, 0x00})) << "remembered";
    // One entry per session: "claude" and "claude-code" have not been stored as two.
    EXPECT_EQ(bindings.size(), 2u);
    // A save forgets the sessions: the next event shows the other bound key idle again.
    ASSERT_TRUE(on_device->set_config(profile_from(p)));
    // The save goes through the same keyboard view that fills the registry, so this registry,
    // owned by the test, is the one emptied.
    EXPECT_EQ(bindings.size(), 0u);
}

TEST_F(ProfileOnSimulatedKeyboard, TheStartUpRestoreWritesTheThreeBindingsToTheKeyboard) {
    store_profile(normal_profile_json());
    OrvaneDeviceConfig device = default_orvane_device_config();
    device.enabled = true;
    device.selected_device_id = rx.id;
    // F18 to F20 are assigned in rising order here, so key 0 gets F18; it is the stored device
    // record that decides what is written, not the profile's key order.
    device.key_bindings = {{0, orvane::keyboard::KeyActionKey{"F18"}},
                           {1, orvane::keyboard::KeyActionKey{"F19"}},
                           {2, orvane::keyboard::KeyActionKey{"F20"}}};
    ASSERT_TRUE(save_orvane_device_config_setting(*settings, device));
    LogCapture logs;
    // Runs the coroutine on the program's executor and comes back when it has finished, so no
    // polling is needed afterwards.
    testing_support::run_awaitable_on(tasks.executor(), on_device->restore_device_keymap());
    // 0x6d is the HID usage of F18, counting up from F13 at 0x68. Reading it from the simulated
    // keymap shows that the write arrived at the device, not just that it was reported as done.
    EXPECT_EQ(keyboard.keymap()[2], 0x6d) << "F18 in key 0";
    EXPECT_EQ(logged_containing("restored device keymap device_id=" + rx.id + " layer=0").size(), 1u)
        << testing::PrintToString(LogCapture::messages());
}

}  // namespace
}  // namespace orvane::voice_keyboard
