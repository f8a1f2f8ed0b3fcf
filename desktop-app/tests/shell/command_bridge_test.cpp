/*
 * Plays the page's side against a CommandBridge: calls go in as JSON arguments with a window label
 * and page address, and answers come back as JSON text holding "ok" with a "value" or an "error".
 * Fakes behind the bridge record what reached the windows, the URL opener and the pages, so a test
 * can check both the answer and that a refused call had no effect. Work posted to the main thread
 * waits in a manual loop until run_pending, which lets tests look at the state before and after a
 * late answer. Tests that read log lines install a process-wide sink and take it out again.
 */
#include "shell/command_bridge.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.hpp"
#include "platform/testing/manual_main_thread.hpp"
#include "shell/page_origin.hpp"

namespace {
using namespace orvane::shell;

// Notes an operation as "label:op", so one list shows both what ran and on which window. The two
// labels are fixed and serve as the bridge's answer to get_all_windows.
struct FakeWindows final : WindowHost {
    std::vector<std::string> calls;
    CommandResult window_op(std::string_view label, std::string_view op, const Json&) override {
        calls.push_back(std::string(label) + ":" + std::string(op));
        if (op == "is_maximized") return Json(false);
        return Json(nullptr);
    }
    std::vector<std::string> window_labels() const override { return {"main", "companion"}; }
};

struct FakeOpener final : UrlOpener {
    std::vector<std::string> opened;
    CommandResult open_url(std::string_view url) override {
        opened.emplace_back(url);
        return Json(nullptr);
    }
};

// Parses a message as it arrives, so one that is not valid JSON throws in the test instead of
// being stored.
struct FakeEvents final : EventSink {
    std::vector<std::pair<std::string, Json>> delivered;
    void deliver(std::string_view label, const std::string& message) override {
        delivered.emplace_back(std::string(label), Json::parse(message));
    }
};

class BridgeTest : public ::testing::Test {
protected:
    // "probe" echoes its arguments and the caller's label, so its reply shows what the handler was
    // given. "fails" covers the error side of a command's result.
    BridgeTest() : bridge(PermissionTable::builtin(), windows, opener, events, loop) {
        bridge.add_program_command("probe", [](const PageCall& call) -> CommandResult {
            return Json{{"got", *call.args}, {"window", call.window_label}};
        });
        bridge.add_program_command("fails",
                                   [](const PageCall&) -> CommandResult { return std::unexpected(Json("it failed")); });
    }

    // The defaults describe a call from the main window on the program's own page, so a test names
    // only what differs. PageCall holds a pointer to args, which is valid here because handle
    // returns its answer before args goes away.
    Json call(std::string command, Json args = Json::object(), std::string label = "main",
              std::string uri = std::string(kPageOrigin) + "/index.html") {
        PageCall page_call{std::move(label), std::move(uri), std::move(command), &args};
        return Json::parse(bridge.handle(page_call));
    }

    FakeWindows windows;
    FakeOpener opener;
    FakeEvents events;
    orvane::platform::fakes::ManualMainThread loop;
    // Declared last so that it is built after the fakes and the loop passed to its constructor,
    // and destroyed before them.
    CommandBridge bridge;
};

TEST_F(BridgeTest, AProgramCommandAnswersItsValueOrItsError) {
    EXPECT_EQ(call("probe", {{"text", "ping"}}),
              (Json{{"ok", true}, {"value", {{"got", {{"text", "ping"}}}, {"window", "main"}}}}));
    EXPECT_EQ(call("fails"), (Json{{"ok", false}, {"error", "it failed"}}));
    EXPECT_EQ(call("nope"), (Json{{"ok", false}, {"error", "Command nope not found"}}));
}

TEST_F(BridgeTest, ProgramCommandsReachEveryWindowLabelOfTheProgramsOwnPages) {
    // For a program command the page's origin decides and the label does not matter. Window
    // operations also depend on the label, so the same unknown window is refused "hide".
    EXPECT_EQ(call("probe", Json::object(), "some-new-window")["ok"], true);
    EXPECT_EQ(call("plugin:window|hide", Json::object(), "some-new-window"),
              (Json{{"ok", false}, {"error", "Command plugin:window|hide not allowed by ACL"}}));
}

TEST_F(BridgeTest, PagesTheProgramDoesNotServeReachNothing) {
    // One address begins with the program's whole origin and continues as a longer host name, so a
    // bare prefix comparison would let it in. The empty address must be refused too.
    for (const char* uri : {"http://127.0.0.1:8080/", "https://example.com/index.html",
                            "orvane-app://localhost.evil.com/index.html", "orvane-app://other/", "", "about:blank"}) {
        for (const char* command : {"probe", "plugin:window|hide", "plugin:event|emit"}) {
            // The arguments carry an event name, so the refusal of "emit" cannot come from a
            // missing argument.
            EXPECT_EQ(call(command, {{"event", "x"}}, "main", uri),
                      (Json{{"ok", false}, {"error", std::string("Command ") + command + " not allowed by ACL"}}))
                << uri << " " << command;
        }
    }
    EXPECT_TRUE(windows.calls.empty());
    EXPECT_TRUE(events.delivered.empty());
}

TEST_F(BridgeTest, WindowOperationsRunOnTheCallersWindowAndRefusedOnesDoNot) {
    EXPECT_EQ(call("plugin:window|start_dragging")["ok"], true);
    EXPECT_EQ(call("plugin:window|is_maximized", Json::object(), "companion"), (Json{{"ok", true}, {"value", false}}));
    EXPECT_EQ(call("plugin:window|get_all_windows")["value"], (Json{"main", "companion"}));
    EXPECT_EQ(call("plugin:window|set_size")["error"], "Command plugin:window|set_size not allowed by ACL");
    // get_all_windows leaves no entry because it is answered from window_labels and not through
    // window_op. The refused set_size leaves none because it never got to the host.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"main:start_dragging", "companion:is_maximized"}));
}

TEST_F(BridgeTest, OpenUrlStaysInsideItsScope) {
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.com"}})["ok"], true);
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}})["ok"], false);
    // A url that is a number gets an error reply like an address outside the scope, and the opener
    // sees neither.
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", 5}})["ok"], false);
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com"});
}

TEST_F(BridgeTest, EventsReachOnlyTheWindowsThatListenUntilTheyUnlisten) {
    EXPECT_EQ(call("plugin:event|listen", {{"event", "tick"}, {"handler", 1}})["ok"], true);
    // Without a handler id the bridge picks one and returns it as the value; it is kept for the
    // unlisten further down.
    const Json companion_id = call("plugin:event|listen", {{"event", "tick"}}, "companion")["value"];
    bridge.emit("tick", Json{{"n", 1}});
    bridge.emit("other", Json{{"n", 2}});
    // Two windows listen to "tick", which makes two messages; "other" has no listener and adds
    // none.
    ASSERT_EQ(events.delivered.size(), 2u);
    EXPECT_EQ(events.delivered[0].second["payload"], (Json{{"n", 1}}));
    EXPECT_EQ(events.delivered[0].second["event"], "tick");

    events.delivered.clear();
    // The main window sends this and listens to "tick" itself, yet only the named target receives
    // it.
    call("plugin:event|emit_to", {{"target", "companion"}, {"event", "tick"}, {"payload", "hi"}});
    ASSERT_EQ(events.delivered.size(), 1u);
    EXPECT_EQ(events.delivered[0].first, "companion");
    EXPECT_EQ(events.delivered[0].second["payload"], "hi");

    events.delivered.clear();
    call("plugin:event|unlisten", {{"event", "tick"}, {"eventId", companion_id}}, "companion");
    // This drops the main window's listeners without an unlisten call from its page. With the
    // companion's gone as well, the next "tick" has nobody to go to.
    bridge.forget_listeners("main");
    bridge.emit("tick", nullptr);
    EXPECT_TRUE(events.delivered.empty());
    EXPECT_EQ(call("plugin:event|listen", Json::object())["ok"], false);

    // A page unlistens by the handler id it listened with; its other handler stays.
    call("plugin:event|listen", {{"event", "tock"}, {"handler", 5}});
    // Both handlers belong to the same window and event, so removing 5 must not silence the window
    // while 6 remains.
    call("plugin:event|listen", {{"event", "tock"}, {"handler", 6}});
    call("plugin:event|unlisten", {{"event", "tock"}, {"eventId", 5}});
    bridge.emit("tock", 1);
    EXPECT_EQ(events.delivered.size(), 1u);
    call("plugin:event|unlisten", {{"event", "tock"}, {"eventId", 6}});
    bridge.emit("tock", 2);
    // The list is not cleared in between, so a size still at 1 means the second "tock" was
    // delivered to nobody.
    EXPECT_EQ(events.delivered.size(), 1u);
}

TEST_F(BridgeTest, EventsThatPagesEmitReachNativeListenersToo) {
    std::vector<std::pair<Json, std::string>> heard;
    bridge.listen_native("page-ready", [&](const Json& payload, std::string_view label) {
        heard.emplace_back(payload, std::string(label));
    });
    // The native listener gets the payload together with the label of the window that sent it,
    // here "companion" and not the default "main".
    call("plugin:event|emit", {{"event", "page-ready"}, {"payload", {{"v", 1}}}}, "companion");
    call("plugin:event|emit", {{"event", "other"}});
    bridge.emit("page-ready", 2);  // native emits go to pages only
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, (Json{{"v", 1}}));
    EXPECT_EQ(heard[0].second, "companion");
}

TEST_F(BridgeTest, GrantedOperationsWithoutALinuxFormAnswerAnErrorNotTheAclText) {
    const Json reply = call("plugin:menu|new");
    EXPECT_EQ(reply["ok"], false);
    // The operation passes the permission check and fails later, so its error must not read like a
    // refusal.
    EXPECT_EQ(reply["error"].get<std::string>().find("not allowed by ACL"), std::string::npos);
    EXPECT_EQ(call("plugin:app|version"), (Json{{"ok", true}, {"value", "0.1.8"}}));
    EXPECT_EQ(call("plugin:app|identifier")["value"], "com.quor.orvane");
}

TEST_F(BridgeTest, ATaskCommandAnswersLaterOnTheMainThreadExactlyOnce) {
    // The handler moves its reply out to this variable, so the answer can be given long after the
    // handler has returned.
    ReplyFn pending;
    bridge.add_task_command("slow", [&](const PageCall& call, ReplyFn reply) {
        EXPECT_EQ((*call.args)["n"], 7);
        pending = std::move(reply);
    });
    std::vector<Json> replies;
    auto collect = [&](std::string text) { replies.push_back(Json::parse(text)); };
    // The call carries a pointer to args, so args is a named variable that outlives the calls
    // below.
    Json args{{"n", 7}};
    const std::string page = std::string(kPageOrigin) + "/index.html";
    bridge.handle_async({"main", page, "slow", &args}, collect);
    EXPECT_TRUE(replies.empty());
    // Answering from another thread only queues the reply, and the join makes sure both attempts
    // are over before the check. The second attempt, "again", must be dropped: after run_pending
    // there is one reply, "done".
    std::thread([&] {
        pending(Json("done"));
        pending(Json("again"));
    }).join();
    EXPECT_TRUE(replies.empty()) << "replies reach the page only from the main loop";
    loop.run_pending();
    EXPECT_EQ(replies, (std::vector<Json>{Json{{"ok", true}, {"value", "done"}}}));

    // Immediate commands and refusals answer at once; outside pages never reach a task command.
    replies.clear();
    bridge.handle_async({"main", page, "probe", &args}, collect);
    bridge.handle_async({"main", "https://example.com/", "slow", &args}, collect);
    // Both replies are there without run_pending: the value of "probe" first, then the refusal.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["error"], "Command slow not allowed by ACL");
}

// The log sink is a plain function pointer and cannot capture a local, so the lines live in a
// static list. It outlasts the test, which is why the test clears it first.
std::vector<std::string>& bridge_warn_lines() {
    static std::vector<std::string> lines;
    return lines;
}

// A page that floods the bridge with calls answered later: at the bound the next is refused at
// once with a log line (one per run of refusals), and a place comes back when a call is answered or
// when its handler drops the reply unanswered.
TEST_F(BridgeTest, CallsWaitingForAnAnswerAreBoundedAndTheOneOverIsRefused) {
    bridge_warn_lines().clear();
    orvane::log::install(
        +[](orvane::log::Level level, std::string_view, std::string_view message) {
            if (level == orvane::log::Level::warn) bridge_warn_lines().emplace_back(message);
        },
        orvane::log::Level::debug);
    // Keeping a ReplyFn here keeps its call waiting, and so keeps its place taken.
    std::vector<ReplyFn> held;
    bridge.add_task_command("hold", [&](const PageCall&, ReplyFn reply) { held.push_back(std::move(reply)); });
    bridge.add_task_command("drop", [](const PageCall&, ReplyFn) {});
    std::vector<Json> replies;
    auto collect = [&](std::string text) { replies.push_back(Json::parse(text)); };
    Json args = Json::object();
    const std::string page = std::string(kPageOrigin) + "/index.html";
    // Handlers that let go of their replies unanswered give their places back.
    for (std::size_t i = 0; i < 2 * kMostWaitingPageCalls; ++i)
        bridge.handle_async({"main", page, "drop", &args}, collect);
    // With the bound at 256, 512 dropped calls went through. Had they kept their places, the 257th
    // would have been refused and left a reply here.
    EXPECT_TRUE(replies.empty());

    for (std::size_t i = 0; i < kMostWaitingPageCalls; ++i) bridge.handle_async({"main", page, "hold", &args}, collect);
    EXPECT_EQ(held.size(), kMostWaitingPageCalls);
    EXPECT_TRUE(replies.empty());
    const Json refused{{"ok", false}, {"error", "Too many page calls wait for an answer (at most 256); try again"}};
    // The refusals come back at once, without a turn of the loop.
    for (int i = 0; i < 3; ++i) bridge.handle_async({"main", page, "hold", &args}, collect);
    EXPECT_EQ(held.size(), kMostWaitingPageCalls) << "the one over never reached its handler";
    EXPECT_EQ(replies, (std::vector<Json>(3, refused)));
    // Calls answered at once take no place.
    bridge.handle_async({"main", page, "probe", &args}, collect);
    EXPECT_EQ(replies.back()["ok"], true);

    // One answer frees one place. The used reply stays in the list, so the place comes back
    // through the answer and not through the reply's destruction, and the next accepted call
    // brings the list to 256 + 1 = 257.
    held.front()(Json("done"));
    loop.run_pending();
    replies.clear();
    bridge.handle_async({"main", page, "hold", &args}, collect);
    EXPECT_EQ(held.size(), kMostWaitingPageCalls + 1);
    EXPECT_TRUE(replies.empty());
    orvane::log::install(nullptr, orvane::log::Level::off);
    // Three refusals in a row make one warning when the run starts and one line with their count
    // when calls are accepted again.
    EXPECT_EQ(bridge_warn_lines(),
              (std::vector<std::string>{"[Bridge] refused page command hold: 256 page calls already wait for an answer",
                                        "[Bridge] page calls accepted again after 3 were refused"}));
}

TEST(PageOrigin, OnlyThePageOriginCounts) {
    EXPECT_TRUE(is_page_origin_uri("orvane-app://localhost/index.html"));
    // The origin may end the address or be followed by a path or a query. A port or further
    // letters in the host make it a different origin.
    EXPECT_TRUE(is_page_origin_uri("orvane-app://localhost"));
    EXPECT_TRUE(is_page_origin_uri("orvane-app://localhost?x=1"));
    EXPECT_FALSE(is_page_origin_uri("orvane-app://localhost:80/"));
    EXPECT_FALSE(is_page_origin_uri("orvane-app://localhostx/"));
    EXPECT_FALSE(is_page_origin_uri("http://localhost/"));
    // The path comes back without its query and fragment.
    EXPECT_EQ(page_path_of("orvane-app://localhost/identify.html?number=2#x"), "/identify.html");
}

// A handler that throws (a mistyped read deep in it, a broken container access) answers the page
// with an error and leaves one log line; the program goes on.
std::vector<std::string>& bridge_error_lines() {
    static std::vector<std::string> lines;
    return lines;
}

// Covers three places where foreign code can throw under the bridge: a command answered at once, a
// task command, and a native listener run by a page's emit.
TEST_F(BridgeTest, AHandlerThatThrowsAnswersAnErrorAndALogLine) {
    bridge_error_lines().clear();
    orvane::log::install(
        +[](orvane::log::Level level, std::string_view, std::string_view message) {
            if (level == orvane::log::Level::error) bridge_error_lines().emplace_back(message);
        },
        orvane::log::Level::debug);
    bridge.add_program_command("throws", [](const PageCall& call) -> CommandResult {
        return Json(call.args->value("flag", false));  // a string where a boolean was expected
    });
    // Throws before using its reply, yet the page must still get exactly one answer.
    bridge.add_task_command("task_throws", [](const PageCall&, ReplyFn) { throw std::out_of_range("no such item"); });
    // The payload sent below holds only "n", so at("missing") throws.
    bridge.listen_native("native-throws", [](const Json& payload, std::string_view) { (void)payload.at("missing"); });

    const Json thrown = call("throws", {{"flag", "yes"}});
    EXPECT_EQ(thrown["ok"], false) << thrown;
    EXPECT_NE(thrown["error"].get<std::string>().find("command throws failed:"), std::string::npos) << thrown;

    std::vector<std::string> replies;
    Json args = Json::object();
    PageCall task_call{"main", std::string(kPageOrigin) + "/index.html", "task_throws", &args};
    bridge.handle_async(task_call, [&](std::string text) { replies.push_back(std::move(text)); });
    loop.run_pending();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Json::parse(replies[0]), (Json{{"ok", false}, {"error", "command task_throws failed: no such item"}}));

    const Json emitted = call("plugin:event|emit", {{"event", "native-throws"}, {"payload", {{"n", 1}}}});
    // The listener's exception turns the page's own emit into an error reply.
    EXPECT_EQ(emitted["ok"], false) << emitted;
    orvane::log::install(nullptr, orvane::log::Level::off);

    // One error line for each of the three throws, in the order of the calls, so index 1 is the
    // task command's.
    ASSERT_EQ(bridge_error_lines().size(), 3u) << ::testing::PrintToString(bridge_error_lines());
    EXPECT_EQ(bridge_error_lines()[1], "[Bridge] command task_throws failed: no such item");
    // The bridge still answers.
    EXPECT_EQ(call("probe")["ok"], true);
}

TEST_F(BridgeTest, MistypedEventArgumentsAnswerErrors) {
    // A string is neither converted to an id nor treated as if the handler were absent.
    EXPECT_EQ(call("plugin:event|listen", {{"event", "e"}, {"handler", "one"}}),
              (Json{{"ok", false}, {"error", "argument `handler` must be an integer"}}));
    EXPECT_EQ(call("plugin:event|unlisten", {{"event", "e"}, {"eventId", "one"}}),
              (Json{{"ok", false}, {"error", "argument `eventId` must be an integer"}}));
    // Null is as good as absent.
    EXPECT_EQ(call("plugin:event|listen", {{"event", "e"}, {"handler", nullptr}})["ok"], true);
}

}  // namespace

namespace {

// The page's Quit: answered first, then the program ends with the code asked for; a page the
// program does not serve cannot quit it.
TEST_F(BridgeTest, ProcessExitAnswersThenEndsTheProgramWithItsCode) {
    std::vector<int> exits;
    bridge.set_app_exit([&](int code) { exits.push_back(code); });
    EXPECT_EQ(call("plugin:process|exit", {{"code", 0}}), (Json{{"ok", true}, {"value", nullptr}}));
    // The exit is posted to the loop while the answer is returned directly, which keeps the two in
    // order.
    EXPECT_TRUE(exits.empty()) << "quit before the page had its answer";
    loop.run_pending();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(call("plugin:process|exit")["ok"], true);
    EXPECT_EQ(call("plugin:process|exit", {{"code", "one"}})["ok"], false);
    EXPECT_EQ(call("plugin:process|exit", Json::object(), "main", "https://example.com/")["ok"], false);
    loop.run_pending();
    // The second 0 comes from the call without a code, which counts as 0. The mistyped code and
    // the outside page add nothing, even after the loop has run.
    EXPECT_EQ(exits, (std::vector<int>{0, 0}));
}

}  // namespace
