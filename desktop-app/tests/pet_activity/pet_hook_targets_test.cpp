#include "pet_activity/pet_hook_targets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/detached.hpp>
#include <csignal>
#include <condition_variable>
#include <fstream>
#include <future>

#include "../database/test_runtime.hpp"
#include "../settings_store/log_capture.hpp"
#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "quor_pallo_core/hook_daemon.hpp"

// The approval road from the real hook bridge through the daemon and the forwarder to the pet's
// companion feed and back: the pet's own targets and activity tracker, with the page's side played
// by the test (it says it listens or went away, and sends the user's decisions as the page does).

namespace orvane::pet_activity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::fakes::TempDir;
using testing_support::DbFixtureRuntime;

constexpr const char* kUser = "pet-targets-test";

// What the tracker sends the pages: the last feed and every pet state, as they arrive.
class PageEvents {
public:
    void heard(std::string_view name, const std::string& payload) {
        std::lock_guard lock(mutex_);
        auto value = json::parse(payload);
        if (name == kFeedChangedEvent) feed_ = value["items"];
        if (name == kActivityChangedEvent) states_.push_back(value["state"]);
        changed_.notify_all();
    }
    // The feed once `until` holds for it.
    std::optional<json> feed_when(const std::function<bool(const json&)>& until) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 60s, [&] { return until(feed_); })) return std::nullopt;
        return feed_;
    }
    std::vector<std::string> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    json feed_ = json::array();
    std::vector<std::string> states_;
};

// The feed as a page that (re)loads reads it ("pet.companion_feed"): the tracker's own entries.
json reloaded_feed(const PetActivityTracker& tracker) {
    return json::parse(orvane::json::to_text(config::CompanionFeed{tracker.companion_feed_snapshot()}))["items"];
}

// The entry of a request in `status`, when the feed holds one.
std::optional<json> request_entry(const json& feed, std::string_view status) {
    for (const auto& item : feed)
        if (item.contains("request") && item["status"] == status) return item;
    return std::nullopt;
}

class PetHookTargetsTest : public ::testing::Test {
protected:
    PetHookTargetsTest() {
        fs::create_directories(run_dir());
        fs::permissions(run_dir(), fs::perms::owner_all);
        registry.manage_new<quor::core::HookDaemonSlot>();
        session_store::register_hook_forwarding(registry);
        tracker = std::make_shared<PetActivityTracker>(ActivityOutlets{
            .emit = [this](std::string_view name, const std::string& payload) { page.heard(name, payload); },
            .now_ms = [] { return std::uint64_t{1}; }});
        targets = std::make_shared<PetHookForwardTargets>(tracker, [this] { return pet_on.load(); });
        registry.manage<session_store::HookForwardTargets>(targets);
    }
    ~PetHookTargetsTest() override {
        auto daemon = rt.wait([](std::shared_ptr<quor::core::HookDaemonSlot> slot)
                                  -> asio::awaitable<std::shared_ptr<quor::core::HookDaemon>> {
            auto held = co_await slot->daemon->lock();
            co_return held ? **held : nullptr;
        }(registry.get<quor::core::HookDaemonSlot>()));
        if (daemon) rt.wait(daemon->stop());
    }
    fs::path run_dir() const { return home.path() / "run"; }
    void start() {
        quor::core::HookDaemonConfig config;
        config.endpoint = run_dir() / (std::string("quor-hooks-") + kUser);
        session_store::HookDaemonStartOptions options{
            .config = config,
            .refresh_bridge = []() -> asio::awaitable<Result<fs::path>> { co_return fail("no bridge in tests"); }};
        asio::co_spawn(rt.runtime.executor(), session_store::start_hook_daemon(registry, rt.runtime, options),
                       asio::detached);
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < limit && !fs::exists(config.endpoint))
            std::this_thread::sleep_for(10ms);
        // The daemon is in the slot once the socket serves; the consumer is registered by then.
        std::this_thread::sleep_for(50ms);
    }
    // The real bridge as Claude Code runs it for a permission request, to its end.
    std::future<Result<platform::ProcessOutcome>> ask(std::string session, json tool_input,
                                                      std::chrono::milliseconds deadline = 120s) {
        return hook("claude", "permission-request",
                    {{"session_id", session}, {"tool_name", "Read"}, {"tool_input", tool_input}}, deadline);
    }
    // The real bridge as the agent runs it for one hook, to its end. With `agent_args`, under an agent
    // of its own started with them, which writes the hook's input to the bridge as agents do.
    // `hook_timeout`: the agent's own limit for the hook, after which it kills it (as Claude Code's
    // "timeout" does).
    std::future<Result<platform::ProcessOutcome>> hook(std::string provider, std::string event, const json& input,
                                                       std::chrono::milliseconds deadline = 120s,
                                                       std::vector<std::string> agent_args = {},
                                                       std::optional<std::chrono::seconds> hook_timeout = {}) {
        platform::ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                                         .args = {"--provider", provider, "--event", event},
                                         .env_overrides = {{"HOME", home.path().string()},
                                                           {"XDG_RUNTIME_DIR", run_dir().string()},
                                                           {"USERNAME", kUser},
                                                           {"QUOR_PALLO_HOOK_REPORT", "0"}},
                                         .stdin_text = input.dump(),
                                         .deadline = deadline};
        if (!agent_args.empty()) {
            const fs::path agent = home.path() / "agent.sh";
            const std::string limit =
                hook_timeout ? "timeout -s KILL " + std::to_string(hook_timeout->count()) + " " : std::string();
            std::ofstream(agent) << "printf '%s' \"$HOOK_INPUT\" | " << limit << "\"$QUOR_BRIDGE\" --provider "
                                 << provider << " --event " << event << "\n";
            request.env_overrides["HOOK_INPUT"] = input.dump();
            request.env_overrides["QUOR_BRIDGE"] = QUOR_HOOK_BRIDGE_EXE;
            request.program = "/bin/sh";
            request.args = {agent.string()};
            request.args.insert(request.args.end(), agent_args.begin(), agent_args.end());
        }
        return std::async(std::launch::async, [request] { return platform::make_process_spawner()->run(request); });
    }
    // The session's transcript, as the agent wrote it just before it cancelled the hook at its own
    // timeout: it ends with the call asked about (the question went back to its terminal).
    void end_transcript_with_call(json& call, const std::string& tool_use_id) {
        const auto transcript = home.path() / (call["session_id"].get<std::string>() + ".jsonl");
        std::ofstream(transcript) << json{{"type", "assistant"},
                                          {"message",
                                           {{"role", "assistant"},
                                            {"content", json::array({{{"type", "tool_use"},
                                                                      {"id", tool_use_id},
                                                                      {"name", call["tool_name"]},
                                                                      {"input", call["tool_input"]}}})}}}}
                                         .dump()
                                  << "\n";
        call["transcript_path"] = transcript.string();
    }
    // The page's choice for the waiting entry.
    Result<json> choose(const json& entry, std::string decision) {
        const json params = {{"provider", entry["provider"]},
                             {"sessionId", entry["sessionId"]},
                             {"requestId", entry["request"]["requestId"]},
                             {"decision", decision}};
        auto answered = rt.wait(session_store::resolve_hook_approval(registry, rt.runtime, params));
        if (!answered) return fail(answered.error());
        return *answered;
    }

    TempDir home;
    StateRegistry registry;
    DbFixtureRuntime rt;
    PageEvents page;
    std::atomic<bool> pet_on{true};
    std::shared_ptr<PetActivityTracker> tracker;
    std::shared_ptr<PetHookForwardTargets> targets;
};

// Nothing that could show the request, or the pet off: the agent is handed the call back at once
// (a bridge that prints nothing: the agent asks in its own terminal), and nothing is approved.
TEST_F(PetHookTargetsTest, WithoutAListeningPetTheRequestGoesBackAtOnce) {
    const struct {
        const char* name;
        bool pages, listening, pet;
    } cases[] = {
        {"headless: no pages at all", false, false, true},
        {"the companion page not listening", true, false, true},
        {"the pet disabled", true, true, false},
    };
    bool started = false;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pages) targets->serve_pages();
        targets->set_page_listening(c.listening);
        pet_on = c.pet;
        if (!started) start();
        started = true;
        auto outcome = ask("quiet" + std::to_string(index++), {{"file_path", "/etc/hostname"}}).get();
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_FALSE(outcome->timed_out);
        EXPECT_EQ(outcome->exit_code, 0);
        EXPECT_EQ(outcome->stdout_text, "");
        for (const auto& item : tracker->companion_feed_snapshot()) EXPECT_FALSE(item.request.has_value());
    }
}

// The pet on and its page listening: the request waits in the feed, the pet shows Pending, and
// only the user's choice answers the agent; the entry follows the choice.
TEST_F(PetHookTargetsTest, AShownRequestWaitsForTheChoiceAndTheEntryFollowsIt) {
    testing_support::LogCapture log;
    targets->serve_pages();
    targets->set_page_listening(true);
    start();
    const struct {
        const char* decision;
        const char* printed;  // in the bridge's answer to the agent
        const char* status;
        const char* ending;  // kept on the entry, for a page that reloads
        std::vector<std::string> agent_args;
    } cases[] = {{"allow", "\"allow\"", "resolved", "allowed", {}},
                 {"deny", "\"deny\"", "failed", "denied", {}},
                 {"ask", "", "resolved", "asked_in_terminal", {}},
                 // An agent with no terminal to ask in (Claude Code's print mode) refuses it there.
                 {"ask", "", "failed", "declined_no_terminal", {"-p", "tidy the notes"}}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        const std::string session = "shown" + std::to_string(index++);
        auto child = hook(
            "claude", "permission-request",
            {{"session_id", session}, {"tool_name", "Read"}, {"tool_input", {{"file_path", "/outside/notes.txt"}}}},
            120s, c.agent_args);
        auto feed = page.feed_when([](const json& f) { return request_entry(f, "pending").has_value(); });
        ASSERT_TRUE(feed) << ::testing::PrintToString(log.messages());
        const json entry = *request_entry(*feed, "pending");
        EXPECT_EQ(entry["kind"], "approval");
        EXPECT_EQ(entry["provider"], "claude-code");
        EXPECT_EQ(entry["sessionId"], "claude:" + session);
        EXPECT_EQ(entry["request"]["toolName"], "Read");
        EXPECT_EQ(entry["request"]["approvalRequest"]["toolInput"], (json{{"file_path", "/outside/notes.txt"}}));
        EXPECT_EQ(entry["id"], "claude-code:claude:" + session + ":hook:request-" +
                                   entry["request"]["requestId"].get<std::string>());
        EXPECT_EQ(page.states().back(), "pending");
        EXPECT_EQ(child.wait_for(200ms), std::future_status::timeout) << "the agent waits for the user";

        auto answered = choose(entry, c.decision);
        ASSERT_TRUE(answered) << answered.error().message();
        auto outcome = child.get();
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_EQ(outcome->exit_code, 0);
        if (*c.printed) {
            EXPECT_NE(outcome->stdout_text.find(c.printed), std::string::npos) << outcome->stdout_text;
        } else {
            EXPECT_EQ(outcome->stdout_text, "");
        }
        auto after = page.feed_when([](const json& f) { return !request_entry(f, "pending"); });
        ASSERT_TRUE(after);
        EXPECT_EQ(after->back()["status"], c.status);
        EXPECT_EQ(after->back()["ending"], c.ending);
        const json reloaded = reloaded_feed(*tracker);
        EXPECT_EQ(reloaded.back()["id"], entry["id"]);
        EXPECT_EQ(reloaded.back().value("ending", ""), c.ending) << "a page that reloads says how it ended";
    }
}

// Codex sends its pre-tool-use hook before every command, before its own rules decide, and then,
// for a command it would ask its user about, a permission request without the call's id. Only that
// request is shown: the pre-tool-use hook is answered at once with nothing printed and no entry,
// and the user's answer to the request (Allow, or Ask: the agent asks in its terminal) reaches
// Codex. Anything else is shown on its own.
TEST_F(PetHookTargetsTest, CodexIsAskedOnlyThroughItsPermissionRequest) {
    targets->serve_pages();
    targets->set_page_listening(true);
    start();
    const std::string thread = "019b0000-0000-7000-8000-000000000001";
    auto requests_in_feed = [&] {
        int n = 0;
        for (const auto& item : tracker->companion_feed_snapshot()) n += item.request.has_value();
        return n;
    };
    auto permission_request = [&](const std::string& session, const std::string& command) {
        return hook("codex", "permission-request",
                    {{"session_id", session},
                     {"tool_name", "Bash"},
                     {"tool_input", {{"command", command}, {"description", "the file outside"}}}});
    };
    const struct {
        const char* decision;
        const char* command;
        const char* printed;  // "" for none: the agent asks in its terminal
    } answered[] = {{"ask", "touch /outside/asked.txt", ""},
                    {"allow", "touch /outside/codex.txt", R"("behavior":"allow")"}};
    for (const auto& c : answered) {
        SCOPED_TRACE(c.decision);
        const int before = requests_in_feed();
        auto pre = hook("codex", "pre-tool-use",
                        {{"session_id", thread},
                         {"tool_name", "Bash"},
                         {"tool_input", {{"command", c.command}}},
                         {"tool_use_id", std::string("call-") + c.decision}});
        auto left = pre.get();
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(left->stdout_text, "") << "Codex's own rules decide";
        EXPECT_EQ(requests_in_feed(), before) << "nothing shown for the pre-tool-use hook";

        auto asked = permission_request(thread, c.command);
        auto feed = page.feed_when([](const json& f) { return request_entry(f, "pending").has_value(); });
        ASSERT_TRUE(feed);
        const json entry = *request_entry(*feed, "pending");
        EXPECT_EQ(entry["provider"], "codex");
        EXPECT_EQ(entry["request"]["toolName"], "Bash");
        ASSERT_TRUE(choose(entry, c.decision));
        auto outcome = asked.get();
        ASSERT_TRUE(outcome.has_value());
        if (*c.printed) {
            EXPECT_NE(outcome->stdout_text.find(c.printed), std::string::npos) << outcome->stdout_text;
        } else {
            EXPECT_EQ(outcome->stdout_text, "");
        }
        EXPECT_EQ(requests_in_feed(), before + 1) << "one entry for the command";
    }

    // Right after the Allow: what the user did not see is asked on its own.
    const struct {
        const char* name;
        std::string session, command;
    } unseen[] = {
        {"another command", thread, "rm -rf /outside"},
        {"the same command in another thread", "019b0000-0000-7000-8000-000000000002", "touch /outside/codex.txt"}};
    for (const auto& c : unseen) {
        SCOPED_TRACE(c.name);
        auto follow_up = permission_request(c.session, c.command);
        auto feed = page.feed_when([](const json& f) { return request_entry(f, "pending").has_value(); });
        ASSERT_TRUE(feed);
        const json asked = *request_entry(*feed, "pending");
        EXPECT_EQ(asked["request"]["approvalRequest"]["toolInput"]["command"], c.command);
        ASSERT_TRUE(choose(asked, "deny"));
        auto outcome = follow_up.get();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_NE(outcome->stdout_text.find(R"("behavior":"deny")"), std::string::npos) << outcome->stdout_text;
    }
}

// The page goes away, or the agent stops waiting: the request goes back undecided and the entry
// says which; no later choice can approve it.
TEST_F(PetHookTargetsTest, ARequestNobodyDecidesEndsWithoutADecision) {
    targets->serve_pages();
    targets->set_page_listening(true);
    start();

    auto left = ask("left", {{"file_path", "/outside/a.txt"}});
    auto feed = page.feed_when([](const json& f) { return request_entry(f, "pending").has_value(); });
    ASSERT_TRUE(feed);
    const json entry = *request_entry(*feed, "pending");
    targets->set_page_listening(false);
    EXPECT_EQ(rt.wait(session_store::hand_back_shown_approvals(registry, "test")), 1u);
    auto outcome = left.get();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->timed_out);
    EXPECT_EQ(outcome->stdout_text, "") << "handed back: the agent asks in its terminal";
    auto after = page.feed_when([](const json& f) { return !request_entry(f, "pending"); });
    ASSERT_TRUE(after);
    EXPECT_EQ(after->back()["status"], "failed");
    EXPECT_EQ(after->back()["summary"], kHandedBackNote);
    EXPECT_EQ(reloaded_feed(*tracker).back().value("ending", ""), "handed_back");
    EXPECT_FALSE(choose(entry, "allow"));

    // The agent stops waiting: before the bridge's own wait is up (the agent was interrupted),
    // at the hook's own deadline, shorter than the bridge's wait (its transcript still ends with
    // the call it asked about: the question went back to its terminal), or once the bridge's wait
    // is up (the bridge, shortened here, gave up and the agent asks in its terminal).
    targets->set_page_listening(true);
    const auto shown = registry.get<session_store::ShownApprovals>();
    const struct {
        const char* name;
        std::chrono::milliseconds bridge_limit;
        bool transcript_asks;
        const char* ending;
        std::string_view summary;
    } left_cases[] = {{"the agent left early", 120s, false, "withdrawn", kWithdrawnNote},
                      {"the hook's own deadline ran out", 120s, true, "handed_back", kHandedBackNote},
                      {"the bridge's wait ran out", 2s, false, "expired", kExpiredNote}};
    int index = 0;
    for (const auto& c : left_cases) {
        SCOPED_TRACE(c.name);
        shown->set_bridge_limit_for_test(c.bridge_limit);
        const std::string session = "gave-up" + std::to_string(index++);
        json call = {{"session_id", session}, {"tool_name", "Read"}, {"tool_input", {{"file_path", "/outside/b.txt"}}}};
        if (c.transcript_asks) end_transcript_with_call(call, "toolu_r");
        auto gave_up = hook("claude", "permission-request", call, 4s);
        feed = page.feed_when([](const json& f) { return request_entry(f, "pending").has_value(); });
        ASSERT_TRUE(feed);
        outcome = gave_up.get();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->timed_out);
        after = page.feed_when([](const json& f) { return !request_entry(f, "pending"); });
        ASSERT_TRUE(after);
        EXPECT_EQ(after->back()["status"], "failed");
        EXPECT_EQ(after->back()["summary"], c.summary);
        EXPECT_EQ(after->back()["ending"], c.ending);
        EXPECT_EQ(reloaded_feed(*tracker).back().value("ending", ""), c.ending);
    }
}

// An agent with no terminal to ask in (Claude Code's print mode) refuses whatever goes back there:
// its request handed back as the page goes away, at the agent's own hook deadline, or once the
// bridge's wait is up ends declined, not as asked in a terminal.
TEST_F(PetHookTargetsTest, ARequestOfAnAgentWithNoTerminalEndsDeclinedHoweverItGoesBack) {
    targets->serve_pages();
    targets->set_page_listening(true);
    start();
    const auto shown = registry.get<session_store::ShownApprovals>();
    const std::vector<std::string> print_mode = {"-p", "tidy the notes"};
    const struct {
        const char* name;
        bool page_goes;
        std::chrono::milliseconds bridge_limit;
        bool transcript_asks;
    } cases[] = {{"the page went away", true, 120s, false},
                 {"the hook's own deadline ran out", false, 120s, true},
                 {"the bridge's wait ran out", false, 2s, false}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown->set_bridge_limit_for_test(c.bridge_limit);
        const std::string session = "no-terminal" + std::to_string(index++);
        json call = {{"session_id", session}, {"tool_name", "Read"}, {"tool_input", {{"file_path", "/outside/c.txt"}}}};
        if (c.transcript_asks) end_transcript_with_call(call, "toolu_p");
        auto agent = hook("claude", "permission-request", call, 60s, print_mode,
                          c.page_goes ? std::nullopt : std::optional<std::chrono::seconds>(3s));
        auto feed = page.feed_when([](const json& f) { return request_entry(f, "pending").has_value(); });
        ASSERT_TRUE(feed);
        if (c.page_goes) {
            EXPECT_EQ(rt.wait(session_store::hand_back_shown_approvals(registry, "test")), 1u);
        }
        auto outcome = agent.get();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->timed_out);
        auto after = page.feed_when([](const json& f) { return !request_entry(f, "pending"); });
        ASSERT_TRUE(after);
        EXPECT_EQ(after->back()["status"], "failed");
        EXPECT_EQ(after->back()["summary"], kDeclinedNoTerminalNote);
        EXPECT_EQ(after->back()["ending"], "declined_no_terminal");
        EXPECT_EQ(reloaded_feed(*tracker).back().value("ending", ""), "declined_no_terminal");
    }
}

// The request ends without the pet, and the entry says how: the user answered Claude Code's own
// prompt in its terminal (the call's PostToolUse came), or the agent was killed (its bridge, left
// behind, sees its parent gone). The card and the mark go, the bridge ends, and a click after it
// decides nothing.
TEST_F(PetHookTargetsTest, ARequestEndedWithoutThePetSaysHowAndNoLaterClickDecidesIt) {
    targets->serve_pages();
    targets->set_page_listening(true);
    start();
    const struct {
        const char* name;
        bool agent_killed;  // else the call's PostToolUse comes
        const char* status;
        const char* ending;
        std::string_view summary;
    } cases[] = {{"answered in the terminal", false, "resolved", "answered_in_terminal", kAnsweredInTerminalNote},
                 {"the agent killed", true, "failed", "agent_gone", kAgentGoneNote}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string session = "elsewhere" + std::to_string(index++);
        const json call = {
            {"session_id", session}, {"tool_name", "Read"}, {"tool_input", {{"file_path", "/outside/n"}}}};
        std::future<Result<platform::ProcessOutcome>> bridge;
        std::unique_ptr<platform::ChildProcess> agent;
        if (c.agent_killed) {
            // The agent: a shell that runs the bridge for its request, killed on its own.
            std::ofstream(home.path() / "call.json") << call.dump();
            platform::ProcessRequest request{
                .program = "/bin/sh",
                .args = {"-c", "\"$0\" --provider claude --event permission-request < \"$1\"; sleep 60",
                         QUOR_HOOK_BRIDGE_EXE, (home.path() / "call.json").string()},
                .env_overrides = {{"HOME", home.path().string()},
                                  {"XDG_RUNTIME_DIR", run_dir().string()},
                                  {"USERNAME", kUser},
                                  {"QUOR_PALLO_HOOK_REPORT", "0"}}};
            auto started = platform::make_process_spawner()->start(request);
            ASSERT_TRUE(started.has_value());
            agent = std::move(*started);
        } else {
            bridge = hook("claude", "permission-request", call);
        }
        auto feed = page.feed_when([](const json& f) { return request_entry(f, "pending").has_value(); });
        ASSERT_TRUE(feed);
        const json entry = *request_entry(*feed, "pending");
        EXPECT_EQ(page.states().back(), "pending");
        if (c.agent_killed) {
            ASSERT_EQ(::kill(agent->pid(), SIGKILL), 0);
        } else {
            auto ran = hook("claude", "post-tool-use", call).get();
            ASSERT_TRUE(ran.has_value());
        }
        auto after = page.feed_when([](const json& f) { return !request_entry(f, "pending"); });
        ASSERT_TRUE(after) << "the card goes";
        EXPECT_EQ(after->back()["id"], entry["id"]);
        EXPECT_EQ(after->back()["status"], c.status);
        EXPECT_EQ(after->back()["ending"], c.ending);
        EXPECT_EQ(after->back()["summary"], c.summary);
        if (!c.agent_killed) {
            auto outcome = bridge.get();
            ASSERT_TRUE(outcome.has_value());
            EXPECT_FALSE(outcome->timed_out);
            EXPECT_EQ(outcome->stdout_text, "") << "released without an answer";
        }
        EXPECT_TRUE(testing_support::eventually([&] { return page.states().back() != "pending"; }, 20s))
            << "the mark goes: " << ::testing::PrintToString(page.states());
        EXPECT_FALSE(choose(entry, "deny")) << "a click after it decides nothing";
        const json reloaded = reloaded_feed(*tracker);
        EXPECT_EQ(reloaded.back().value("ending", ""), c.ending);
        EXPECT_EQ(reloaded.back()["status"], c.status);
    }
}

// Only what the user typed is the user's line: a prompt Claude Code sends itself when a background
// task ends is not shown as "You", nor the task Codex's main agent gives a helper agent it spawned
// (whose hooks name the parent's session and the helper's "agent_id"), which is the agent's line.
TEST_F(PetHookTargetsTest, APromptTheAgentSendsItselfIsNoLineOfTheUsers) {
    targets->serve_pages();
    targets->set_page_listening(true);
    start();
    auto lines_of = [&](const std::string& session, const char* kind) {
        std::vector<std::string> lines;
        for (const auto& item : reloaded_feed(*tracker))
            if (item["kind"] == kind && item.value("sessionId", "").ends_with(session))
                lines.push_back(item["summary"]);
        return lines;
    };
    struct Row {
        const char* provider;
        const char* session;
        json agents_prompt;
        std::vector<std::string> agents_lines;  // the lines the feed shows as the agent's task
    };
    const Row rows[] = {
        {"claude",
         "notices",
         {{"prompt", "<task-notification>\n<task-id>a0f</task-id>\n<status>completed</status>"}},
         {}},
        {"codex",
         "01a2d2e6-57f2-7482-a8ab-a42f66adf973",
         {{"prompt", "count the files"},
          {"agent_id", "01a2d2e6-5b04-7292-a63e-39ce4c6c557a"},
          {"agent_type", "default"}},
         {"count the files"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.provider);
        ASSERT_TRUE(hook(row.provider, "session-start", {{"session_id", row.session}}).get());
        ASSERT_TRUE(
            hook(row.provider, "user-prompt-submit", {{"session_id", row.session}, {"prompt", "Tidy the notes"}})
                .get());
        json agents = row.agents_prompt;
        agents["session_id"] = row.session;
        ASSERT_TRUE(hook(row.provider, "user-prompt-submit", agents).get());
        ASSERT_TRUE(
            hook(row.provider, "user-prompt-submit", {{"session_id", row.session}, {"prompt", "And the list"}}).get());
        ASSERT_TRUE(testing_support::eventually([&] { return lines_of(row.session, "user_prompt").size() == 2; }, 20s));
        EXPECT_EQ(lines_of(row.session, "user_prompt"), (std::vector<std::string>{"Tidy the notes", "And the list"}));
        EXPECT_EQ(lines_of(row.session, "helper_task"), row.agents_lines);
    }
}

// The same call asked twice (same session and call id) shows one card, whose answer reaches both
// requests; should the first stop waiting, the second shows on its own.
TEST_F(PetHookTargetsTest, TheSameCallAskedTwiceShowsOneCard) {
    targets->serve_pages();
    targets->set_page_listening(true);
    start();
    const auto shown = registry.get<session_store::ShownApprovals>();
    auto pending_cards = [&] {
        std::vector<json> cards;
        for (const auto& item : reloaded_feed(*tracker))
            if (item.contains("request") && item["status"] == "pending") cards.push_back(item);
        return cards;
    };
    const json call = {{"session_id", "twice"},
                       {"tool_name", "Read"},
                       {"tool_input", {{"file_path", "/outside/twice.txt"}}},
                       {"tool_use_id", "toolu_twice"}};
    auto first = hook("claude", "permission-request", call);
    ASSERT_TRUE(testing_support::eventually([&] { return pending_cards().size() == 1; }, 20s));
    auto second = hook("claude", "permission-request", call);
    ASSERT_TRUE(testing_support::eventually([&] { return shown->size() == 2; }, 20s)) << "both requests wait";
    std::this_thread::sleep_for(300ms);
    const auto cards = pending_cards();
    ASSERT_EQ(cards.size(), 1u) << "one card, not two waiting";
    ASSERT_TRUE(choose(cards.front(), "allow"));
    for (auto* bridge : {&first, &second}) {
        auto outcome = bridge->get();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_NE(outcome->stdout_text.find("\"allow\""), std::string::npos) << outcome->stdout_text;
    }

    // The first stops waiting (its agent's own deadline): the second shows and is answered alone.
    const json again = {{"session_id", "twice"},
                        {"tool_name", "Read"},
                        {"tool_input", {{"file_path", "/outside/again.txt"}}},
                        {"tool_use_id", "toolu_again"}};
    auto left = hook("claude", "permission-request", again, 3s);
    ASSERT_TRUE(testing_support::eventually([&] { return pending_cards().size() == 1; }, 20s));
    const std::string left_id = pending_cards().front()["request"]["requestId"];
    auto stays = hook("claude", "permission-request", again);
    ASSERT_TRUE(testing_support::eventually([&] { return shown->size() == 2; }, 20s));
    ASSERT_TRUE(left.get().has_value());
    ASSERT_TRUE(testing_support::eventually(
        [&] {
            const auto now = pending_cards();
            return now.size() == 1 && now.front()["request"]["requestId"] != left_id;
        },
        20s))
        << "the second request shows on its own";
    ASSERT_TRUE(choose(pending_cards().front(), "deny"));
    auto outcome = stays.get();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_NE(outcome->stdout_text.find("\"deny\""), std::string::npos) << outcome->stdout_text;
}

}  // namespace
}  // namespace orvane::pet_activity
