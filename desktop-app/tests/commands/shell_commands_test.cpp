/*
 * Tests how the page's shortcut list is replaced and listed, how its log messages are written, and
 * how supported apps are found on PATH. Replacing a list follows an order: check the request, put
 * the new list into the shared state, register it, save it, then announce the voice shortcut. When
 * registering or saving fails, the earlier list goes back into the state and is registered again.
 * The fake port reads that same state at the time of a call, so its records show the order of the
 * steps.
 */
#include "commands/shell_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../settings_store/log_capture.hpp"
#include "app_core/app_events.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::commands {

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::Json;
namespace {

namespace fs = std::filesystem;

// Holds a reference to the test's state, which must therefore be declared before the port. What it
// records is the list in force at the call, not one passed in: a command that registered before
// updating the state would leave the old list here.
class FakeShortcutPort final : public ShortcutActionsPort {
public:
    explicit FakeShortcutPort(const config::ShortcutActionsState& state) : state_(state) {}
    Result<void> check_software_remap_conflicts(const std::vector<shortcut::ShortcutAction>&) override { return {}; }
    void reconcile_global_shortcuts() override { reconciled.push_back(state_.get().actions); }
    // Another program holds the combinations in `taken`.
    std::vector<std::pair<std::string, std::string>> register_global_shortcuts_now() override {
        // Registering also counts as a reconcile, so one successful change leaves one entry. Two
        // entries mean the new list was tried and the old one registered again.
        reconcile_global_shortcuts();
        std::vector<std::pair<std::string, std::string>> refused;
        for (const auto& action : state_.get().actions) {
            if (std::find(taken.begin(), taken.end(), action.shortcut) != taken.end())
                refused.emplace_back(action.id, "the key combination is taken by another program");
        }
        return refused;
    }
    std::vector<std::string> taken;
    Result<void> save_shortcut_actions(const config::StoredShortcutActions& actions) override {
        // A failing save returns before it records anything, so saved holds successful saves
        // alone.
        if (save_error) return fail(*save_error);
        saved.push_back(actions.actions);
        return {};
    }
    std::optional<std::string> save_error;
    std::vector<std::vector<shortcut::ShortcutAction>> reconciled, saved;

private:
    const config::ShortcutActionsState& state_;
};

class Events final : public AppEventSink {
public:
    Result<void> emit(std::string_view event, const Json& payload, std::optional<std::string_view>) override {
        sent.emplace_back(std::string(event), payload);
        return {};
    }
    std::vector<std::pair<std::string, Json>> sent;
};

// Two actions: the voice shortcut at index 0 and the polish action for template "formal" at index
// 1. The tests below rely on this order.
std::vector<shortcut::ShortcutAction> defaults() {
    return shortcut::default_shortcut_actions("Ctrl+Shift+Space", shortcut::VoiceShortcutActivationMode::long_press,
                                              "Ctrl+Shift+P", "formal");
}

CommandInvocation set_call(const std::vector<shortcut::ShortcutAction>& actions) {
    // Starts as an array and not as a default Json, so that an empty list is sent as [] and not as
    // null.
    Json list = Json::array();
    for (const auto& action : actions) list.push_back(shortcut::shortcut_action_to_value(action));
    return {"set_shortcut_actions", "main", Json{{"actions", list}}};
}

TEST(SetShortcutActions, ReplacesRegistersSavesAndAnnouncesThePlainVoiceShortcut) {
    config::ShortcutActionsState state;
    FakeShortcutPort port(state);
    Events events;
    const auto actions = defaults();
    ASSERT_EQ(set_shortcut_actions(set_call(actions), state, port, &events), CommandResult(Json(nullptr)));
    EXPECT_EQ(state.get().actions, actions);
    ASSERT_EQ(port.reconciled.size(), 1u);
    ASSERT_EQ(port.saved.size(), 1u);
    ASSERT_EQ(events.sent.size(), 1u);
    EXPECT_EQ(events.sent[0], (std::pair<std::string, Json>{"shortcut-changed", "Ctrl+Shift+Space"}));
    EXPECT_EQ(get_shortcut_actions(state)->size(), actions.size());

    // An empty list is a list like any other: saved, registered, announced with "".
    ASSERT_TRUE(set_shortcut_actions(set_call({}), state, port, &events));
    EXPECT_EQ(events.sent.back().second, "");
}

// Where the layout prints another character on a shortcut's key, the listing says which, for the
// Shortcuts section to show; a key it prints as named carries nothing.
TEST(GetShortcutActions, NamesWhatTheLayoutPrintsOnAShortcutsKeyWhereItDiffers) {
    config::ShortcutActionsState state;
    state.set({defaults(), {}});
    std::vector<std::string> asked;
    // The label function is asked for the main key without its modifiers: "Ctrl+Shift+P" asks for
    // "P". Answering nothing leaves keyLabel out of that row.
    const KeyLabel russian = [&](const std::string& key) -> std::optional<std::string> {
        asked.push_back(key);
        if (key == "P") return "З";
        return std::nullopt;
    };
    const Json listed = *get_shortcut_actions(state, russian);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_FALSE(listed[0].contains("keyLabel")) << listed[0].dump();
    EXPECT_EQ(listed[1]["keyLabel"], "З") << listed[1].dump();
    EXPECT_EQ(asked, (std::vector<std::string>{"Space", "P"}));
    EXPECT_FALSE((*get_shortcut_actions(state))[1].contains("keyLabel"));
}

TEST(SetShortcutActions, AFailedSaveRestoresAndRegistersThePreviousList) {
    config::ShortcutActionsState state;
    const auto previous = defaults();
    state.set({previous, {}});
    FakeShortcutPort port(state);
    Events events;
    // The save comes after the state change and the registration, so both have to be undone. The
    // page gets the save's message unchanged, and no event goes out because the change did not
    // last.
    port.save_error = "write settings.json: disk full";
    auto changed = defaults();
    changed.pop_back();
    EXPECT_EQ(set_shortcut_actions(set_call(changed), state, port, &events),
              CommandResult(std::unexpected(Json("write settings.json: disk full"))));
    EXPECT_EQ(state.get().actions, previous);
    ASSERT_EQ(port.reconciled.size(), 2u);
    EXPECT_EQ(port.reconciled[0], changed);
    EXPECT_EQ(port.reconciled[1], previous) << "the old list is registered again";
    EXPECT_TRUE(events.sent.empty());
}

TEST(SetShortcutActions, ANewCombinationAnotherProgramHoldsIsRefusedAndThePreviousListStays) {
    config::ShortcutActionsState state;
    const auto previous = defaults();
    state.set({previous, {}});
    FakeShortcutPort port(state);
    port.taken = {"Ctrl+Alt+B"};
    Events events;
    auto changed = defaults();
    changed[0].shortcut = "Ctrl+Alt+B";
    // The message joins the refused combination, as the page spelled it, with the reason given by
    // the port.
    EXPECT_EQ(set_shortcut_actions(set_call(changed), state, port, &events),
              CommandResult(std::unexpected(
                  Json("The shortcut Ctrl+Alt+B cannot be used: the key combination is taken by another program"))));
    EXPECT_EQ(state.get().actions, previous);
    ASSERT_EQ(port.reconciled.size(), 2u);
    EXPECT_EQ(port.reconciled[1], previous) << "the old list is registered again";
    EXPECT_TRUE(port.saved.empty()) << "the file keeps the old list";
    EXPECT_TRUE(events.sent.empty());
}

TEST(SetShortcutActions, ACombinationRefusedAlreadyBeforeDoesNotStopOtherChanges) {
    config::ShortcutActionsState state;
    state.set({defaults(), {}});
    FakeShortcutPort port(state);
    // Held elsewhere since the start, written in another spelling this time.
    port.taken = {"Ctrl+Shift+Space", "ctrl+shift+space"};
    auto changed = defaults();
    changed[0].shortcut = "ctrl+shift+space";
    changed[1].shortcut = "Ctrl+Alt+P";
    ASSERT_EQ(set_shortcut_actions(set_call(changed), state, port, nullptr), CommandResult(Json(nullptr)));
    ASSERT_EQ(port.saved.size(), 1u);
    EXPECT_EQ(port.saved[0][1].shortcut, "Ctrl+Alt+P");
}

// A saved action the page cannot mend (two delivery steps; the page edits only keys and
// triggers) no longer blocks its saves: the other changes land, it stays in its place as it was
// and the listing shows why it does not register.
TEST(SetShortcutActions, AnInvalidSavedActionStaysInPlaceAndTheRestIsSaved) {
    config::ShortcutActionsState state;
    auto stored = defaults();
    // Doubling the first step gives action 1 two delivery steps, which makes it invalid while it
    // still can be listed.
    stored[1].steps.push_back(stored[1].steps.front());
    state.set({stored, {}});
    FakeShortcutPort port(state);
    const Json listed = *get_shortcut_actions(state);
    ASSERT_EQ(listed.size(), stored.size());
    EXPECT_FALSE(listed[0].contains("error"));
    EXPECT_EQ(listed[1]["error"], "Shortcut workflow must include exactly one delivery step, found 2");

    // The page sends back what it listed (the error member with it), one combination changed.
    Json sent = listed;
    sent[0]["shortcut"] = "Ctrl+Alt+Space";
    // The new mode of the invalid action is taken over too, while its steps stay as stored.
    sent[1]["activationMode"] = "short_press";
    ASSERT_EQ(set_shortcut_actions({"set_shortcut_actions", "main", Json{{"actions", sent}}}, state, port, nullptr),
              CommandResult(Json(nullptr)));
    ASSERT_EQ(port.saved.size(), 1u);
    EXPECT_EQ(port.saved[0][0].shortcut, "Ctrl+Alt+Space");
    EXPECT_EQ(port.saved[0][1].steps, stored[1].steps);
    EXPECT_EQ(port.saved[0][1].activation_mode, shortcut::VoiceShortcutActivationMode::short_press);

    // An action made invalid by the call itself is still refused, and nothing changes.
    auto broken = port.saved[0];
    broken[0].steps.push_back(broken[0].steps.front());
    const auto refused = set_shortcut_actions(set_call(broken), state, port, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Shortcut workflow must include exactly one delivery step, found 2");
    EXPECT_EQ(port.saved.size(), 1u);
}

TEST(SetShortcutActions, ARepeatedAcceleratorChangesNothing) {
    config::ShortcutActionsState state;
    FakeShortcutPort port(state);
    auto actions = defaults();
    // Duplicates are found after trimming and without regard to case. The message shows the second
    // spelling, trimmed but still in lower case.
    actions[1].shortcut = " ctrl+shift+space ";
    const auto answer = set_shortcut_actions(set_call(actions), state, port, nullptr);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Duplicate shortcut: ctrl+shift+space");
    EXPECT_TRUE(state.get().actions.empty());
    // The duplicate is found before anything is touched, so unlike a failed save there is no
    // second registration to restore the list.
    EXPECT_TRUE(port.reconciled.empty());
}

TEST(FrontendLog, LinesCarryTheWindowAndCannotForgeOrFloodTheLog) {
    const Json context{{"k", 1}};
    EXPECT_EQ(frontend_log_line("main", "x", nullptr), "[Frontend:main] x context=None");
    EXPECT_EQ(frontend_log_line("main", "x", &context), R"([Frontend:main] x context={"k":1})");
    // Control characters come out as visible escapes, so a message with a line break stays one log
    // line and cannot imitate a second one.
    EXPECT_EQ(frontend_log_line("main", "a\r\nb\x1b", nullptr), "[Frontend:main] a\\r\\nb\\x1b context=None");
    const std::string flood(20000, 'z');
    EXPECT_EQ(frontend_log_line("main", flood, nullptr).size(), kFrontendLogLineCap);
    // The prefix "[Frontend:main] " takes 16 bytes, so with cap - 17 letters the text reaches cap
    // - 1 bytes. The next character needs three bytes and one would fit; it is dropped whole,
    // which leaves cap - 1 bytes ending in 'a'.
    const std::string wide = std::string(kFrontendLogLineCap - 17, 'a') + "\xe4\xbd\xa0\xe5\xa5\xbd";
    const std::string cut = frontend_log_line("main", wide, nullptr);
    EXPECT_EQ(cut.size(), kFrontendLogLineCap - 1) << "the character cut in half is left out whole";
    EXPECT_EQ(cut.back(), 'a');

    testing_support::LogCapture log;
    EXPECT_EQ(frontend_log({"frontend_log", "companion", Json{{"level", "WARN"}, {"message", "hi"}}}),
              CommandResult(Json(nullptr)));
    const auto records = log.take();
    ASSERT_FALSE(records.empty());
    // The page sent WARN, and the record is still expected at info.
    EXPECT_EQ(records.back().level, log::Level::info);
    EXPECT_EQ(records.back().message, "[Frontend:companion] hi context=None");
}

TEST(SupportedShortcutApps, EightRowsInOrderAvailableByExecutableOnPath) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("apps-" + std::to_string(::getpid()));
    fs::create_directories(dir / "google-chrome");  // a folder does not count
    // An empty plain file is enough to count as a program.
    std::ofstream(dir / "cursor") << "";
    // The first entry does not exist and must be passed over without ending the search.
    const std::optional<std::string> path = "/nonexistent:" + dir.string();
    const Json apps =
        list_supported_shortcut_apps([&](std::string_view name) { return is_program_on_path(name, path); });
    ASSERT_EQ(apps.size(), 8u);
    const char* ids[] = {"cursor", "codex", "claude", "wechat", "feishu", "lark", "chrome", "safari"};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(apps[i]["id"], ids[i]);
    EXPECT_TRUE(apps[0]["available"]);
    EXPECT_FALSE(apps[6]["available"]);
    EXPECT_FALSE(apps[7]["available"]);
    EXPECT_EQ(apps[3]["label"], "\u5fae\u4fe1");
    EXPECT_EQ(apps[7]["app"]["windowsExe"], "");
    // An app without this id has no such key at all, whereas an empty windowsExe stays in the row
    // as "".
    EXPECT_FALSE(apps[0]["app"].contains("windowsAppUserModelId"));
    EXPECT_FALSE(is_program_on_path("cursor", std::nullopt));
    // Names are trimmed before the search, so a blank one is empty and finds nothing, while "
    // cursor " is found. A name with a slash is not looked up in the PATH folders.
    EXPECT_FALSE(is_program_on_path(" ", path));
    EXPECT_FALSE(is_program_on_path("bin/cursor", path));
    EXPECT_TRUE(is_program_on_path(" cursor ", path));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::commands
