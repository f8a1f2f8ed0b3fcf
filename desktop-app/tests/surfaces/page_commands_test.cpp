/*
 * Checks the table of page commands and the dispatcher that puts its rows on a bridge. Most
 * dispatch tests follow one path: build a dispatcher, provide bodies for some rows, install it on
 * the fixture's bridge, call a command by name and compare the whole JSON answer. Bodies are
 * provided before the install. The spawner handed to the dispatcher decides when task work runs:
 * at once in most tests, or from a queue where the timing itself is under test.
 */
#include "surfaces/page_commands.hpp"

#include <gtest/gtest.h>

#include <set>

#include "bridge_fixture.hpp"

namespace orvane::commands {

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::find_page_command;
using surfaces::invalid_args_text;
using surfaces::Json;
using surfaces::page_command_table;
using surfaces::PageCommandDispatcher;
using surfaces::Presence;
using surfaces::ReplyFn;
using surfaces::RunMode;
namespace {

using testing::BridgeFixture;

// Task rows run their spawned work at once, so every answer is there when the call returns.
PageCommandDispatcher inline_dispatcher() {
    return PageCommandDispatcher([](std::function<void()> work) { work(); });
}

// Both helpers build the complete envelope, so a comparison also catches a stray or missing field;
// succeeded(nullptr) is {"ok": true, "value": null}, which still differs from a failure.
Json failed(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }
Json succeeded(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }

TEST(PageCommandTable, HoldsTheHundredAndTwoCommandsOnceEach) {
    const auto table = page_command_table();
    ASSERT_EQ(table.size(), 102u);
    std::size_t now = 0;
    std::set<std::string_view> names;
    // Starts as an empty view, which sorts before any non-empty name, so the first row passes the
    // strict comparison below. Being strict, that comparison rejects a repeated name as well as
    // one out of order.
    std::string_view previous;
    for (const auto& row : table) {
        EXPECT_LT(previous, row.name) << "sorted and unique";
        previous = row.name;
        names.insert(row.name);
        if (row.run == RunMode::now) ++now;
        EXPECT_GE(row.name.size(), 8u);
        EXPECT_LE(row.name.size(), 42u);
        // Name lengths are held to 8 through 42 with these values left out, so a new command can
        // fail here though it is sorted and unique: `rpc_call` (8) and `frontend_log` (12) pass, a
        // name of 13 characters would not.
        for (std::size_t length : {9u, 10u, 11u, 13u, 15u, 33u, 39u}) EXPECT_NE(row.name.size(), length) << row.name;
    }
    // The legacy session's migration is a task: it reads and writes the secret store and the
    // settings file, which never happens on the window thread. resolve_session_location_target
    // runs tmux, so it is a task on the blocking pool too, not a call that holds the dispatch.
    EXPECT_EQ(now, 49u);
    // Rows that are not `now` are counted by subtraction, 102 - 49 = 53. A new row changes the
    // total and one of the two counts; moving a row between modes changes both counts.
    EXPECT_EQ(table.size() - now, 53u);
    EXPECT_EQ(find_page_command("resolve_session_location_target")->run, RunMode::task);
    // The lookup is exact: a different case, a hyphen for the underscore or a trailing space each
    // finds no row.
    EXPECT_EQ(find_page_command("Frontend_log"), nullptr);
    EXPECT_EQ(find_page_command("frontend-log"), nullptr);
    EXPECT_EQ(find_page_command("frontend_log "), nullptr);
}

// Every row without its owner's body, called with no arguments: the first required argument is
// missing, or, with none, the command is not available yet. Never a success.
TEST(PageCommandDispatch, EveryRowAnswersItsMissingArgumentOrThatItIsNotAvailableYet) {
    BridgeFixture page;
    auto dispatcher = inline_dispatcher();
    // Installed with no body provided, so each call below can end only in an argument error or in
    // the "not available yet" answer.
    dispatcher.install(page.bridge);
    for (const auto& row : page_command_table()) {
        const std::string name(row.name);
        std::optional<std::string_view> first_required;
        for (const auto& arg : row.args) {
            if (arg.presence == Presence::required) {
                first_required = arg.key;
                break;
            }
        }
        // For `touch_ipc_client`, whose first required key is `clientId`, this gives "invalid args
        // `clientId` for command `touch_ipc_client`: command touch_ipc_client missing required key
        // clientId".
        const Json expected =
            first_required
                ? failed(invalid_args_text(*first_required, name,
                                           "command " + name + " missing required key " + std::string(*first_required)))
                : failed(name + " is not available yet");
        EXPECT_EQ(page.call(name), expected) << name;
    }
}

TEST(PageCommandDispatch, ArgumentsAreReadInOrderByTheirExactKeys) {
    BridgeFixture page;
    auto dispatcher = inline_dispatcher();
    std::vector<std::string> ran;
    // Records each call that reaches the body, so the test can tell a refused call from one that
    // ran.
    dispatcher.provide_now("touch_ipc_client", [&](const CommandInvocation& call) -> CommandResult {
        ran.push_back(call.args.at("clientId").get<std::string>());
        return Json(true);
    });
    // Echoes `params`, so a null answer shows that the null argument was accepted and passed
    // through.
    dispatcher.provide_task("rpc_call", [&](CommandInvocation call, ReplyFn reply) { reply(call.args.at("params")); });
    dispatcher.install(page.bridge);

    struct Case {
        std::string command;
        Json args;
        Json answer;
    };
    // `frontend_log` and `cancel_pending_floater_result` have no body here. Their argument errors
    // therefore show that arguments are checked before the missing body is reported.
    const Case cases[] = {
        // snake_case is never read for a camelCase key
        {"touch_ipc_client",
         {{"client_id", "a"}},
         failed("invalid args `clientId` for command `touch_ipc_client`: command touch_ipc_client missing "
                "required key clientId")},
        {"touch_ipc_client", {{"clientId", "a"}, {"extra", 1}}, succeeded(true)},
        // the first failing argument decides; later ones are not read
        {"frontend_log",
         {{"level", 3}},
         failed("invalid args `level` for command `frontend_log`: invalid type: integer `3`, expected a string")},
        {"frontend_log",
         {{"message", "m"}},
         failed("invalid args `level` for command `frontend_log`: command frontend_log missing required key level")},
        // null is no value for a required text, but is one for a JSON value
        {"touch_ipc_client",
         {{"clientId", nullptr}},
         failed("invalid args `clientId` for command `touch_ipc_client`: invalid type: null, expected a string")},
        {"rpc_call", {{"method", "x"}, {"params", nullptr}}, succeeded(nullptr)},
        {"rpc_call",
         {{"method", 1}, {"params", 1}},
         failed("invalid args `method` for command `rpc_call`: invalid type: integer `1`, expected a string")},
        // an optional argument given as null is absent
        {"cancel_pending_floater_result",
         {{"expectedSurfaceGeneration", nullptr}},
         failed("cancel_pending_floater_result is not available yet")},
        {"cancel_pending_floater_result",
         {{"expectedSurfaceGeneration", 7}},
         failed("invalid args `expectedSurfaceGeneration` for command `cancel_pending_floater_result`: invalid type: "
                "integer `7`, expected a string")},
        {"set_pet_message_box_escape_dismissible",
         {{"expectedSessionRevision", -1}, {"expectedPresentationRevision", 1}, {"dismissible", true}},
         failed("invalid args `expectedSessionRevision` for command `set_pet_message_box_escape_dismissible`: "
                "invalid value: integer `-1`, expected u64")},
        // names are exact; an unknown one is the bridge's own answer
        {"Frontend_log", {}, failed("Command Frontend_log not found")},
    };
    for (const auto& c : cases) EXPECT_EQ(page.call(c.command, c.args), c.answer) << c.command << " " << c.args;
    // Three cases call `touch_ipc_client`, but those with `client_id` and with a null `clientId`
    // are refused before the body, leaving the single "a".
    EXPECT_EQ(ran, std::vector<std::string>{"a"});
}

TEST(PageCommandDispatch, ATaskAnswersFromItsOwnWorkAfterTheDispatcherReturned) {
    BridgeFixture page;
    std::vector<std::function<void()>> queued;
    // Keeps the work instead of running it, which lets the test look at the state between dispatch
    // and completion.
    PageCommandDispatcher dispatcher([&](std::function<void()> work) { queued.push_back(std::move(work)); });
    dispatcher.provide_task("init_voice_engine", [](CommandInvocation, ReplyFn reply) { reply(Json(nullptr)); });
    dispatcher.install(page.bridge);
    std::optional<std::string> reply;
    Json args = Json::object();
    surfaces::PageCall call{"main", std::string(shell::kPageOrigin) + "/index.html", "init_voice_engine", &args};
    page.bridge.handle_async(call, [&](std::string text) { reply = std::move(text); });
    // The loop is run before the check, so a reply already posted to it would show up here as a
    // failure.
    page.loop.run_pending();
    EXPECT_FALSE(reply);
    ASSERT_EQ(queued.size(), 1u);
    // Runs the held work by hand; the loop then gets another turn before the reply is read.
    queued[0]();
    page.loop.run_pending();
    ASSERT_TRUE(reply);
    // Parsed before comparing, so key order and spacing in the reply text do not matter.
    EXPECT_EQ(Json::parse(*reply), succeeded(nullptr));
}

using PageCommandDeathTest = ::testing::Test;

// Each EXPECT_DEATH statement runs in a child process and its message is matched against that
// child's stderr, so every block builds its own objects and the test goes on after each abort.
TEST(PageCommandDeathTest, ANameIsNeverRegisteredTwice) {
    // The name is taken on the bridge first, so the clash appears when the dispatcher installs its
    // own row of that name.
    EXPECT_DEATH(
        {
            BridgeFixture page;
            page.bridge.add_program_command(
                "get_llm_config", [](const surfaces::PageCall&) -> surfaces::CommandResult { return Json(nullptr); });
            inline_dispatcher().install(page.bridge);
        },
        "page command get_llm_config is registered twice");
    // No bridge or install is needed here: the second body for the same row is refused as it is
    // provided.
    EXPECT_DEATH(
        {
            auto dispatcher = inline_dispatcher();
            dispatcher.provide_now("get_llm_config", [](const CommandInvocation&) -> CommandResult { return Json(1); });
            dispatcher.provide_now("get_llm_config", [](const CommandInvocation&) -> CommandResult { return Json(2); });
        },
        "page command get_llm_config is provided twice");
    EXPECT_DEATH(inline_dispatcher().provide_now("no_such_command",
                                                 [](const CommandInvocation&) -> CommandResult { return Json(1); }),
                 "not in the command table");
    // `rpc_call` is a task row, provided through provide_task above, so offering it a body that
    // answers immediately is fatal.
    EXPECT_DEATH(
        inline_dispatcher().provide_now("rpc_call", [](const CommandInvocation&) -> CommandResult { return Json(1); }),
        "wrong run mode");
}

}  // namespace
}  // namespace orvane::commands
