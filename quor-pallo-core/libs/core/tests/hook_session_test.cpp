/*
 * Exercises the rules that decide what happens to an agent's tool call: approved without asking,
 * left to the agent's own prompt, or kept as a question for the user. The tests build envelopes by
 * hand and pass them to the decision functions, and the ones that consult Codex's state file run a
 * coroutine on a local io_context until it finishes. Later tests feed request and run envelopes
 * through one pairing object, and register a session twice while reading the events it broadcasts.
 * State lives inside each test, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>

#include "platform/testing/fakes.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "quor_pallo_core/interaction.hpp"

namespace {
using namespace quor::core;
namespace asio = boost::asio;

// Every envelope gets session "codex:thread-1", Claude Code's included. The state file test relies
// on that id: its "thread-1" entry is what approves the call there. The tool name is set even when
// it is an empty string, so a test that needs it absent has to reset it afterwards.
BridgeEnvelope tool_call(AgentProvider provider, HookEventType event, std::string tool, Json context,
                         std::optional<Json> input = std::nullopt) {
    BridgeEnvelope e;
    e.provider = provider;
    e.event_type = event;
    e.session_id = "codex:thread-1";
    e.tool_name = std::move(tool);
    e.context = std::move(context);
    e.tool_input = std::move(input);
    return e;
}

// The decision, with `home` read on the same context that runs the check.
std::optional<BridgeDecision> codex_auto_approval(const BridgeEnvelope& e, std::optional<std::filesystem::path> home) {
    asio::io_context io;
    CodexGlobalState global(std::move(home), io.get_executor());
    std::optional<BridgeDecision> decision;
    // The lambda holds references to locals, which is sound because io.run() below returns only
    // once the coroutine is done. The qualified name picks the library's function over this helper
    // of the same name.
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { decision = co_await quor::core::codex_auto_approval(e, global); },
        asio::detached);
    io.run();
    return decision;
}

TEST(ApprovalPolicy, CodexAutoApprovalFromHookContext) {
    const AgentProvider codex = AgentProvider::Kind::codex;
    // Places are tried in turn, the context itself, then "metadata", then "config", and an empty
    // string moves the search on to the next place. Within one place an empty "approval_policy"
    // still hides "approvalPolicy", so the third case is not approved although "never" stands
    // beside it. A value that is not a string, such as 5, hides nothing. Case and surrounding
    // blanks are ignored: " Never " counts as "never".
    struct Case {
        Json context;
        bool allowed;
    } cases[] = {
        {Json{{"approvalPolicy", " Never "}}, true},
        {Json{{"approval_policy", ""}, {"metadata", {{"approval_policy", "never"}}}}, true},
        {Json{{"metadata", {{"approval_policy", ""}, {"approvalPolicy", "never"}}}}, false},
        {Json{{"metadata", {{"approval_policy", ""}}}, {"config", {{"approvalPolicy", "never"}}}}, true},
        {Json{{"approval_policy", 5}, {"approvalPolicy", "never"}}, true},
        {Json{{"permission_mode", "danger-full-access"}}, true},
        {Json{{"approval_policy", "on-request"}}, false},
    };
    for (const auto& c : cases) {
        auto e = tool_call(codex, HookEventType::permission_request, "Bash", c.context);
        // With no home given, the context alone has to account for the result.
        EXPECT_EQ(codex_auto_approval(e, std::nullopt).has_value(), c.allowed) << c.context.dump();
    }
    // Questions for the user are never answered automatically.
    auto question =
        tool_call(codex, HookEventType::pre_tool_use, "AskUserQuestion", Json{{"approval_policy", "never"}});
    EXPECT_FALSE(codex_auto_approval(question, std::nullopt));
    // Only Codex tool approvals are considered.
    auto claude = tool_call(AgentProvider::Kind::claude_code, HookEventType::pre_tool_use, "Bash",
                            Json{{"approval_policy", "never"}});
    EXPECT_FALSE(codex_auto_approval(claude, std::nullopt));
}

// The context is empty and no home is given, so an approval here could only have come from the
// tool input, at its top level or under its "metadata".
TEST(ApprovalPolicy, ToolInputCannotGrantItselfApproval) {
    // The model writes the tool input; a policy setting in it must not approve the call.
    auto e = tool_call(AgentProvider::Kind::codex, HookEventType::pre_tool_use, "Bash", Json::object(),
                       Json{{"command", "rm -rf ~"},
                            {"approval_policy", "never"},
                            {"metadata", {{"permission_mode", "bypassPermissions"}}}});
    EXPECT_FALSE(codex_auto_approval(e, std::nullopt));
}

TEST(ApprovalPolicy, CodexGlobalStateFile) {
    orvane::platform::fakes::TempDir home;
    // An ofstream does not create missing directories, so without this the write below would
    // silently produce no file.
    std::filesystem::create_directories(home.path() / ".codex");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // first check reads the file.
    std::ofstream(home.path() / ".codex" / ".codex-global-state.json")
        << R"({"electron-persisted-atom-state":{"heartbeat-thread-permissions-by-id":)"
           R"({"thread-1":{"approvalPolicy":"never"},"thread-2":{"approvalPolicy":"on-request"}}}})";
    const AgentProvider codex = AgentProvider::Kind::codex;
    // An empty context leaves the state file as the only source of a policy.
    auto e = tool_call(codex, HookEventType::pre_tool_use, "Bash", Json::object());
    EXPECT_EQ(codex_auto_approval(e, home.path()), BridgeDecision::allow);
    // The id is accepted with or without its "codex:" prefix; both forms lead to the entry
    // "thread-1".
    e.session_id = "thread-1";
    EXPECT_EQ(codex_auto_approval(e, home.path()), BridgeDecision::allow);
    // The prefix is matched by exact case, so "Codex:thread-1" is not shortened and finds no
    // entry.
    e.session_id = "Codex:thread-1";
    EXPECT_FALSE(codex_auto_approval(e, home.path()));
    e.session_id = "codex:thread-2";
    EXPECT_FALSE(codex_auto_approval(e, home.path()));
    EXPECT_FALSE(codex_auto_approval(e, home.path() / "missing"));
}

TEST(ApprovalPolicy, CodexGlobalStateIsParsedAgainOnlyWhenItChanges) {
    orvane::platform::fakes::TempDir home;
    std::filesystem::create_directories(home.path() / ".codex");
    const auto file = home.path() / ".codex" / ".codex-global-state.json";
    auto write = [&](std::string_view policy) {
        std::ofstream(file, std::ios::trunc)
            << R"({"electron-persisted-atom-state":{"heartbeat-thread-permissions-by-id":)"
            << R"({"t":{"approvalPolicy":")" << policy << R"("}}}})";
    };
    asio::io_context io;
    // One object serves every read in this test, since the parsed content it keeps is what is
    // being tested. The helper above builds a new one per call and would hide any reuse.
    CodexGlobalState global(home.path(), io.get_executor());
    auto policy_of_t = [&]() -> std::optional<std::string> {
        std::optional<Json> entry;
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { entry = co_await global.thread_entry("t"); }, asio::detached);
        // A context whose run() has ended stays stopped, and a further run() would return at once
        // with the coroutine not executed. Hence the restart before each run.
        io.restart();
        io.run();
        // Keeps a missing entry (nullopt) apart from an entry without a policy (empty string).
        if (!entry) return std::nullopt;
        return entry->value("approvalPolicy", "");
    };
    write("never");
    EXPECT_EQ(policy_of_t(), "never");
    // Same size and the same modification time: the parsed content is kept.
    const auto stamp = std::filesystem::last_write_time(file);
    // "nevex" is as long as "never", so the file size stays equal and only the text differs. The
    // stamp is restored after the write because writing moves the modification time.
    write("nevex");
    std::filesystem::last_write_time(file, stamp);
    EXPECT_EQ(policy_of_t(), "never");
    // Another size is another file.
    write("on-request");
    std::filesystem::last_write_time(file, stamp);
    EXPECT_EQ(policy_of_t(), "on-request");
    // Another modification time too.
    write("on-fail-xx");
    // "on-fail-xx" and "on-request" both have ten characters, so the second added to the time is
    // the only sign of change.
    std::filesystem::last_write_time(file, stamp + std::chrono::seconds(1));
    EXPECT_EQ(policy_of_t(), "on-fail-xx");
    std::filesystem::remove(file);
    // A removed file drops the kept content too; the last policy does not linger.
    EXPECT_EQ(policy_of_t(), std::nullopt);
}

// The fall-through needs three things together: the pre-tool-use event, the bypass mode in the
// context, and a tool that is neither a plan nor a question. Each negative check below breaks one
// of them and keeps the other two.
TEST(ApprovalPolicy, ClaudeBypassFallThrough) {
    const AgentProvider claude = AgentProvider::Kind::claude_code;
    const Json bypass{{"permission_mode", "bypassPermissions"}};
    EXPECT_TRUE(
        claude_bypass_fallthrough(tool_call(claude, HookEventType::pre_tool_use, "Bash", bypass), BridgeDecision::ask));
    for (const char* tool : {"ExitPlanMode", "AskUserQuestion"}) {
        EXPECT_FALSE(claude_bypass_fallthrough(tool_call(claude, HookEventType::pre_tool_use, tool, bypass),
                                               BridgeDecision::ask));
    }
    EXPECT_FALSE(claude_bypass_fallthrough(tool_call(claude, HookEventType::permission_request, "Bash", bypass),
                                           BridgeDecision::ask));
    EXPECT_FALSE(claude_bypass_fallthrough(
        tool_call(claude, HookEventType::pre_tool_use, "Bash", Json{{"permission_mode", "default"}}),
        BridgeDecision::ask));
    auto no_tool = tool_call(claude, HookEventType::pre_tool_use, "", bypass);
    // An absent tool name is not taken for a question, so the call still falls through.
    no_tool.tool_name.reset();
    EXPECT_TRUE(claude_bypass_fallthrough(no_tool, BridgeDecision::ask));
}

// Codex's pre-tool-use hook comes before its own rules decide: every call but a question is left
// to them, and only the ask of the policy, never a decision the program reached.
TEST(ApprovalPolicy, CodexPreToolUseIsLeftToCodexUnlessItIsAQuestion) {
    const AgentProvider codex = AgentProvider::Kind::codex;
    const AgentProvider claude = AgentProvider::Kind::claude_code;
    const auto pre = HookEventType::pre_tool_use;
    const struct {
        // Used only to label a failed check.
        const char* name;
        BridgeEnvelope call;
        // The decision already made when the function is asked; of these rows, only those with ask
        // are left to Codex, and an allow stands.
        BridgeDecision decided;
        bool left_to_codex;
    } cases[] = {
        {"a command", tool_call(codex, pre, "Bash", Json::object(), Json{{"command", "ls"}}), BridgeDecision::ask,
         true},
        {"an edit", tool_call(codex, pre, "apply_patch", Json::object()), BridgeDecision::ask, true},
        {"an MCP tool", tool_call(codex, pre, "mcp__files__read", Json::object()), BridgeDecision::ask, true},
        {"its question", tool_call(codex, pre, "request_user_input", Json::object()), BridgeDecision::ask, false},
        {"an MCP server's question", tool_call(codex, pre, "mcp__helper__request_user_input", Json::object()),
         BridgeDecision::ask, false},
        {"its permission request", tool_call(codex, HookEventType::permission_request, "Bash", Json::object()),
         BridgeDecision::ask, false},
        {"an allow already reached", tool_call(codex, pre, "Bash", Json::object()), BridgeDecision::allow, false},
        {"Claude Code's call", tool_call(claude, pre, "Bash", Json::object()), BridgeDecision::ask, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codex_own_approval_fallthrough(c.call, c.decided), c.left_to_codex) << c.name;
    }
    auto no_tool = tool_call(codex, pre, "", Json::object());
    // As with Claude Code, a call without a tool name does not count as a question.
    no_tool.tool_name.reset();
    EXPECT_TRUE(codex_own_approval_fallthrough(no_tool, BridgeDecision::ask));
}

// One rule for what a question is, in the daemon, the pages' intake and the rollout reader: a
// tool an MCP server offers is known by its own name after the server's.
TEST(ApprovalPolicy, AQuestionToolIsKnownByItsOwnNameWhateverServerOffersIt) {
    // For an MCP tool the part after the server's name is compared:
    // "mcp__my_server__AskUserQuestion" gives "AskUserQuestion", the single underscore in the
    // server's name notwithstanding. The comparison covers the whole name, so
    // "request_user_input_later" does not match by its beginning.
    const struct {
        const char* tool;
        bool question;
    } cases[] = {
        {"AskUserQuestion", true},
        {"request_user_input", true},
        {"mcp__helper__request_user_input", true},
        {"mcp__my_server__AskUserQuestion", true},
        {"item/tool/requestUserInput", true},
        {"mcpServer/elicitation/request", true},
        {"PalloInteraction", true},
        {"mcp__helper__write_note", false},
        {"mcp__request_user_input", false},  // a server of that name, no tool
        {"request_user_input_later", false},
        {"Bash", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_user_question_tool(c.tool), c.question) << c.tool;
}

// A tool whose input the agent fills in on the way (a plan, the user's answers) is asked with one
// input and runs with another: its run ends its request by session, agent and tool. What counts as
// such a tool is what counts as a question everywhere, a server's namespace included; any other
// tool's run ends a request of the same input only.
TEST(CallPairing, ARunEndsTheRequestOfAToolTheAgentFillsInWhateverItsInput) {
    const struct {
        const char* tool;
        bool filled_in;
    } cases[] = {
        {"ExitPlanMode", true},
        {"AskUserQuestion", true},
        {"request_user_input", true},
        {"mcp__helper__request_user_input", true},
        {"mcp__helper__write_note", false},
        {"Bash", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        // A new pairing per tool, so a request left open by one case cannot be ended by the next.
        CallPairing pairing;
        auto envelope = [&](HookEventType type, Json input, Json context) {
            BridgeEnvelope e;
            // Each envelope needs its own id, because ended requests are reported by id.
            e.id = *Uuid::new_v4();
            e.provider = AgentProvider::Kind::claude_code;
            e.session_id = "filled";
            e.event_type = type;
            e.tool_name = c.tool;
            e.tool_input = std::move(input);
            e.context = std::move(context);
            e.expects_response = type == HookEventType::permission_request;
            return e;
        };
        const BridgeEnvelope asked =
            envelope(HookEventType::permission_request, Json{{"plan", "tidy"}}, Json{{"session_id", "filled"}});
        // Passing the request in records it as open. It ends nothing itself, as nothing came
        // before it.
        const auto first = pairing.requests_ended_by(asked);
        EXPECT_TRUE(first.held.empty() && first.answered_in_terminal.empty() && first.agent_quit.empty());
        // The run has an empty input where the request had a plan, and carries a tool_use_id the
        // request lacked. That leaves session, agent and tool to match on: enough for
        // "ExitPlanMode", whose request is returned, but not for "Bash", whose list stays empty.
        const auto ended = pairing.requests_ended_by(envelope(HookEventType::post_tool_use, Json::object(),
                                                              Json{{"session_id", "filled"}, {"tool_use_id", "t1"}}));
        EXPECT_EQ(ended.answered_in_terminal, c.filled_in ? std::vector<Uuid>{asked.id} : std::vector<Uuid>{});
    }
}

TEST(SessionTracker, RegistersOnceAndAnnounces) {
    orvane::async::BroadcastSender<HookSessionEvent> events(16);
    // Subscribed ahead of the first registration, so that its events are there to be read.
    auto rx = events.subscribe();
    HookSessionTracker tracker(events, std::make_unique<DefaultToolApprovalPolicy>());
    SessionTable table;
    BridgeEnvelope e;
    tracker.register_session(table, "claude:s", e, HookSessionStatus::waiting_approval, true);
    // The same key again with another status: the entry keeps waiting_approval and does not become
    // idle.
    tracker.register_session(table, "claude:s", e, HookSessionStatus::idle, true);
    EXPECT_EQ(table.at("claude:s").status, HookSessionStatus::waiting_approval);
    // Events are read in the order they were sent, started before activity. The two registrations
    // yield these two events in total, which the empty third read confirms.
    EXPECT_EQ(rx.try_recv()->kind, HookSessionEvent::Kind::started);
    auto activity = rx.try_recv();
    EXPECT_EQ(activity->kind, HookSessionEvent::Kind::activity);
    EXPECT_EQ(activity->activity, 3);
    EXPECT_FALSE(rx.try_recv().has_value());
}

}  // namespace
