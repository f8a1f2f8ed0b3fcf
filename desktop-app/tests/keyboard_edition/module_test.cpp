/*
 * Runs the keyboard edition's module and the program's own page commands together, as the page
 * would call them, and checks the JSON each command answers. The fixture registers both command
 * sets on one dispatcher, puts that dispatcher on a bridge, and gives both the same temporary home
 * folder, so a profile exported by one side can be imported by the other. Settings, sessions and
 * the application listing are held by the fixture, so a test changes them between two commands and
 * the next command works from the new state. Registration has to be finished before the dispatcher
 * is installed on the bridge.
 */
#include "keyboard_edition/module.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "agent_runtime/agent_sessions_domain.hpp"
#include "base/runtime.hpp"
#include "bridge_fixture.hpp"
#include "commands/own_commands.hpp"
#include "config/desktop_apps.hpp"
#include "edition_support.hpp"
#include "platform/testing/fakes.hpp"
#include "settings_store/settings_store.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"
#include "voice_input/state.hpp"

namespace orvane::keyboard_edition {
namespace {

namespace fs = std::filesystem;
using surfaces::Json;
using testing::edition_profile_json;

// Hands back whatever the test last put in `sessions`. The member is copied on each refresh, not
// moved out, so several commands in a row see the same list until the test changes it.
class ListedSessions final : public agent_runtime::UnifiedAgentSessionSource {
public:
    std::vector<agent_runtime::UnifiedAgentSession> sessions;
    boost::asio::awaitable<std::vector<agent_runtime::UnifiedAgentSession>> unified_agent_sessions_refresh() override {
        co_return sessions;
    }
};

// The title is built from the field because `id` has already been moved from: "s-1" gives "Session
// s-1". `active` is what the options test later sees as an option's `current`.
agent_runtime::UnifiedAgentSession listed_session(std::string provider, std::string id, std::string client,
                                                  std::int64_t updated, bool active = false) {
    agent_runtime::UnifiedAgentSession session;
    session.provider = std::move(provider);
    session.session_id = std::move(id);
    session.client_kind = std::move(client);
    session.updated_at_unix_seconds = updated;
    session.title = "Session " + session.session_id;
    session.active = active;
    return session;
}

// The display name is copied from `app.label`, since the `label` parameter is already moved from
// at that point. Only a common application gets a logo.
config::KeyflowDesktopApp listed_app(std::string id, std::string label, bool available, bool common) {
    config::KeyflowDesktopApp app;
    app.id = std::move(id);
    app.label = std::move(label);
    app.app.display_name = app.label;
    app.available = available;
    app.common = common;
    if (common) app.logo_id = "logo";
    return app;
}

// The edition's module and the program's own export over one real command bridge.
struct KeyboardEditionCommands : ::testing::Test {
    KeyboardEditionCommands() {
        fs::create_directories(home);
        registry.manage_new<voice_input::VoiceInputAudioCaptureState>();
        surfaces::Surfaces tables{page_commands, rpc, router, setup, exit_tasks};
        module.install(tables);
        // The home folder given here is the one the module's store uses, which is how the exported
        // hand-off reaches the module.
        commands::install_own_page_commands(
            page_commands, registry,
            {.home_dir = [this]() -> std::expected<fs::path, std::string> { return home; },
             .profile_validation = std::make_shared<EditionProfileValidation>()});
        page_commands.install(page.bridge);
    }
    // Returns the whole envelope, either `ok` with `value` or `ok` false with `error`, so tests
    // compare refusals in the same way as results.
    Json answer(const std::string& command, Json args = Json::object()) {
        return page.call_until_answered(command, std::move(args));
    }

    // Members are built in this order and destroyed in reverse. The folder comes first because
    // `home` and `settings` take their paths from it, and it is removed only after everything that
    // uses it is gone.
    platform::fakes::TempDir root;
    fs::path home = root.path() / "home";
    Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    // Work handed to this function runs at once on the calling thread.
    surfaces::PageCommandDispatcher page_commands{[](std::function<void()> work) { work(); }};
    surfaces::RpcDispatcher rpc{{.before = [](std::string_view, const Json&) { return std::nullopt; },
                                 .after = [](std::string_view, const Json&, const Json&) {}}};
    surfaces::ProcedureRouter router;
    surfaces::SetupOwners setup;
    surfaces::ExitTasks exit_tasks;
    StateRegistry registry;
    commands::testing::BridgeFixture page;
    // Shared with the module's store, so a test can read the saved setting directly and need not
    // trust the command's answer.
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(root.path() / "app"));
    std::shared_ptr<testing::MemoryEditionKeyflows> library = std::make_shared<testing::MemoryEditionKeyflows>();
    std::shared_ptr<ListedSessions> sessions = std::make_shared<ListedSessions>();
    // A Result and not a plain list, so a test can assign either applications or a failure.
    Result<std::vector<config::KeyflowDesktopApp>> apps = std::vector<config::KeyflowDesktopApp>{};
    bool listing_throws = false;
    // Declared last because its parts use the members above, and so destroyed first. The lambdas
    // capture `this` and read `home`, `apps` and `listing_throws` when called, which lets a test
    // change them after the module is installed.
    KeyboardEditionModule module{{.runtime = runtime,
                                  .store = std::make_shared<KeyboardEditionStore>(EditionStoreParts{
                                      .settings = settings,
                                      .home_dir = [this]() -> std::expected<fs::path, std::string> { return home; },
                                      .keyflows = library}),
                                  .desktop_apps =
                                      [this] {
                                          // Checked before `apps`, so a throw wins over whatever
                                          // result is stored there.
                                          if (listing_throws) throw std::runtime_error("scan crashed");
                                          return apps;
                                      },
                                  .sessions = sessions}};
};

TEST_F(KeyboardEditionCommands, AnExportedProfileIsImportedOnTheNextOpenAndSavedInSnakeCase) {
    const Json remap = {{"type", "software_remap"}, {"target_shortcut", "Ctrl+K"}};
    // The page's export, in the reverse of the canonical order.
    Json profile = edition_profile_json({{"k2", remap}});
    // Only the order changes, so the later comparison with an unreversed profile proves that the
    // slots were put back in order.
    std::reverse(profile["slots"].begin(), profile["slots"].end());
    // The value tells whether a hand-off was written: true here, and false for the same call after
    // the import.
    EXPECT_EQ(answer("export_keyboard_edition_legacy_migration", {{"migration", {{"profile", profile}}}}),
              (Json{{"ok", true}, {"value", true}}));
    // The hand-off holds the profile in canonical order and no keyflows.
    const auto exported = answer("get_keyboard_edition_profile");
    EXPECT_EQ(exported, (Json{{"ok", true}, {"value", edition_profile_json({{"k2", remap}})}}));
    EXPECT_TRUE(fs::exists(home / ".orvane/keyboard-migrations/dudor-v1.completed"));
    // Once imported, no second export is written.
    EXPECT_EQ(answer("export_keyboard_edition_legacy_migration", {{"migration", {{"profile", profile}}}}),
              (Json{{"ok", true}, {"value", false}}));

    // The session must be listed before the save, because a slot that selects an agent is checked
    // against this list.
    sessions->sessions = {listed_session("codex", "s-1", "cli", 10)};
    const Json agent = {{"type", "select_agent"}, {"provider", "codex"}, {"session_id", "s-1"}};
    const Json saved = answer("set_keyboard_edition_profile", {{"profile", edition_profile_json({{"m1", agent}})}});
    EXPECT_EQ(saved, (Json{{"ok", true}, {"value", edition_profile_json({{"m1", agent}})}}));
    EXPECT_EQ(settings->read_setting<Json>("standalone_keyboard_profile"), edition_profile_json({{"m1", agent}}));
    // The page's camelCase spelling is not an edition action.
    Json camel = edition_profile_json({{"k1", {{"type", "software_remap"}, {"targetShortcut", "Ctrl+K"}}}});
    const Json refused = answer("set_keyboard_edition_profile", {{"profile", camel}});
    EXPECT_EQ(refused["ok"], false);
    // The refused save left the earlier profile with `m1` in place.
    EXPECT_EQ(settings->read_setting<Json>("standalone_keyboard_profile"), edition_profile_json({{"m1", agent}}));
    EXPECT_EQ(answer("set_keyboard_edition_profile", {{"profile", edition_profile_json({{"m2", agent}})}}),
              (Json{{"ok", true}, {"value", edition_profile_json({{"m2", agent}})}}));
    sessions->sessions.clear();
    // The same profile was accepted one call earlier. With the list empty it is refused, so the
    // sessions are looked up on each save, and the error names the slot.
    EXPECT_EQ(answer("set_keyboard_edition_profile", {{"profile", edition_profile_json({{"m2", agent}})}}),
              (Json{{"ok", false}, {"error", "m2 no longer references an enabled local Agent session"}}));
}

TEST_F(KeyboardEditionCommands, VoiceActivationOptionsComeInSixGroups) {
    apps = std::vector<config::KeyflowDesktopApp>{listed_app("common:wechat", "微信", true, true),
                                                  listed_app("common:gmail", "Gmail", false, true),
                                                  listed_app("common:codex", "Codex Desktop", true, true),
                                                  listed_app("common:claude", "Claude Desktop", true, true),
                                                  listed_app("org.gnome.Editor.desktop", "Editor", true, false)};
    // Two more sessions than the ten the group is expected to offer.
    for (int i = 0; i < 12; ++i)
        sessions->sessions.push_back(listed_session("codex", "d" + std::to_string(i), "desktop", 100 + i));
    sessions->sessions.push_back(listed_session("claude-code", "c1", "cli", 5, true));
    const Json options = answer("list_keyboard_voice_activation_options");
    ASSERT_EQ(options["ok"], true) << options;
    const Json& groups = options["value"]["groups"];
    ASSERT_EQ(groups.size(), 6u);
    std::vector<std::string> ids;
    for (const auto& group : groups) ids.push_back(group["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"current_input", "applications", "codex_desktop", "codex_cli",
                                             "claude_desktop", "claude_cli"}));
    EXPECT_EQ(groups[0]["options"][0]["id"], "focused-input");
    EXPECT_EQ(groups[0]["options"][0]["current"], true);
    std::vector<std::string> applications;
    for (const auto& option : groups[1]["options"]) applications.push_back(option["id"]);
    // Of five applications two remain: the unavailable one is dropped, and so are the two whose
    // sessions have groups of their own.
    EXPECT_EQ(applications,
              (std::vector<std::string>{"application:common:wechat", "application:org.gnome.Editor.desktop"}));
    EXPECT_EQ(groups[2]["options"].size(), 10u);
    // A group without sessions is still sent, with an empty list, so the page can count on six
    // groups.
    EXPECT_TRUE(groups[3]["options"].empty());
    EXPECT_EQ(groups[5]["options"][0]["current"], true);
    // The target spells `sessionId` in camelCase, unlike the `session_id` of a saved profile
    // action.
    EXPECT_EQ(groups[5]["options"][0]["target"],
              (Json{{"type", "agent_session"}, {"provider", "claude-code"}, {"sessionId", "c1"}}));

    apps = fail("XDG data folders unreadable");
    EXPECT_EQ(answer("list_keyboard_voice_activation_options"),
              (Json{{"ok", false}, {"error", "Desktop application discovery failed: XDG data folders unreadable"}}));
    // A listing job that throws still answers the page, naming the task that failed.
    listing_throws = true;
    // `apps` still holds the failure from before, but the throw comes first. The text carries two
    // prefixes, one for the discovery and one for the task that crashed.
    EXPECT_EQ(
        answer("list_keyboard_voice_activation_options"),
        (Json{{"ok", false},
              {"error", "Desktop application discovery failed: Desktop app discovery task failed: scan crashed"}}));
}

}  // namespace
}  // namespace orvane::keyboard_edition
