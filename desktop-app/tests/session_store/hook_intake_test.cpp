/*
 * Table-driven tests fix how an agent's hook events turn into what the user sees and what the
 * agent gets back: the route of a tool call, the questions and stated reason read from it, and how
 * a shown request ends. The classification made first carries a route that promotion may change in
 * place, and its questions are copied into a pending request and written out as JSON. Most tests
 * work on values in memory, while the Codex log test lays out real files and links in a temporary
 * folder. The adoption tests pass one mutable state through successive events, so their call order
 * matters.
 */
#include "session_store/hook_intake.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../settings_store/log_capture.hpp"
#include "base/json/tree_text.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::session_store {
namespace {

using nlohmann::json;
using quor::core::HookEventType;
using R = HookApprovalRoute;

// Route, title and question count are checked together for each row, because one classification
// yields all three. The Bash rows mostly differ in where a permission setting sits, which shows
// that its place decides as much as its value.
TEST(ClassifyHookApproval, Routes) {
    struct Case {
        std::string tool;
        json input;
        R route;
        std::string title;
        // How many questions survive parsing, not how many elements were given. The first row
        // lists an object, a string and the number 3, and expects 2 because the number is dropped.
        // A Bash input with a "description" counts as one question, while one with just a
        // "command" counts as none.
        std::size_t questions;
        // Rows that leave this out run with an empty context, so whatever route they get comes
        // from the tool name and input alone.
        json context = json::object();
    };
    // Mode values belong to their keys: "never" allows under "approval_policy" but not under
    // "permission_mode". A "permission_mode" of "default" does not stop a later "approval_mode" of
    // "bypass". Within the context, "metadata" is searched too, but a nested "tool_input" is not,
    // or the model's own arguments could grant permission. A tool name of blanks gets
    // DelegateUnknown and a generic title.
    const Case cases[] = {
        {"AskUserQuestion",
         {{"questions", {{{"question", "Which?"}}, "Other?", 3}}},
         R::PetUserQuestion,
         "AskUserQuestion needs input",
         2},
        {"item/tool/requestUserInput", json::object(), R::PetUserQuestion, "item/tool/requestUserInput needs input", 0},
        {"request_user_input", {{"input", {{"prompt", "Name?"}}}}, R::PetUserQuestion, "Name?", 1},
        {"mcpServer/elicitation/request", json::object(), R::PetUserQuestion,
         "mcpServer/elicitation/request needs input", 0},
        {"ask_followup_question", json::object(), R::PetUserQuestion, "ask_followup_question needs input", 0},
        {"Bash",
         {{"command", "ls"}, {"description", "List files"}},
         R::DelegateOrdinaryTool,
         "Bash requires approval",
         1},
        {"   ", json::object(), R::DelegateUnknown, "Agent requested tool permission", 0},
        {"codex/requestApproval", json::object(), R::PetApproval, "codex/requestApproval requires approval", 0},
        {"Bash", {{"sandbox_permissions", "require_escalated"}}, R::PetApproval, "Bash requires approval", 0},
        // The agent's mode comes from the hook's context, never from the tool input the model wrote.
        {"Bash", json::object(), R::AutoAllow, "Bash requires approval", 0, {{"permission_mode", "bypassPermissions"}}},
        {"Bash", json::object(), R::AutoAllow, "Bash requires approval", 0, {{"approval_policy", "never"}}},
        {"Bash", json::object(), R::DelegateOrdinaryTool, "Bash requires approval", 0, {{"permission_mode", "never"}}},
        {"Bash",
         json::object(),
         R::AutoAllow,
         "Bash requires approval",
         0,
         {{"permission_mode", "default"}, {"approval_mode", "bypass"}}},
        {"Bash",
         json::object(),
         R::AutoAllow,
         "Bash requires approval",
         0,
         {{"metadata", {{"approvalMode", "bypass"}}}}},
        {"Bash",
         {{"command", "ls"}},
         R::DelegateOrdinaryTool,
         "Bash requires approval",
         0,
         {{"tool_input", {{"permission_mode", "bypassPermissions"}}}}},
        {"Bash", {{"permission_mode", "bypassPermissions"}}, R::DelegateOrdinaryTool, "Bash requires approval", 0},
        {"Bash", {{"approval_policy", "never"}}, R::DelegateOrdinaryTool, "Bash requires approval", 0},
        {"Bash", {{"approvalMode", "autoApprove"}}, R::DelegateOrdinaryTool, "Bash requires approval", 0},
        {"Bash",
         {{"input", {{"permissionMode", "auto-approve"}}}},
         R::DelegateOrdinaryTool,
         "Bash requires approval",
         0},
        {"Bash", {{"metadata", {{"approval_policy", "never"}}}}, R::DelegateOrdinaryTool, "Bash requires approval", 0},
    };
    for (const auto& c : cases) {
        auto got = classify_hook_approval(c.tool, c.input, c.context);
        // Many rows share the tool name Bash, so the input and context are printed to tell which
        // one failed.
        EXPECT_EQ(got.route, c.route) << c.tool << " " << c.input.dump() << " " << c.context.dump();
        EXPECT_EQ(got.title, c.title) << c.tool;
        EXPECT_EQ(got.questions.size(), c.questions) << c.tool;
    }
}

// Promotion turns a delegated ordinary tool into a request shown in the pet. The codex row needs
// no permission_request for that, the Claude rows do, and a DelegateUnknown route stays as it was
// even for codex.
TEST(PromoteProviderNativeApproval, CodexAlwaysClaudeOnlyForItsPermissionPrompt) {
    struct Case {
        std::string provider;
        HookEventType type;
        R before, after;
    };
    // Both "claude-code" and "Claude" must be recognised as the same agent. The hermes row shows
    // that a permission_request is not enough by itself: the provider has to be one that is
    // promoted.
    const Case cases[] = {
        {"codex", HookEventType::pre_tool_use, R::DelegateOrdinaryTool, R::PetApproval},
        {"claude-code", HookEventType::permission_request, R::DelegateOrdinaryTool, R::PetApproval},
        {"Claude", HookEventType::permission_request, R::DelegateOrdinaryTool, R::PetApproval},
        {"claude-code", HookEventType::pre_tool_use, R::DelegateOrdinaryTool, R::DelegateOrdinaryTool},
        {"codex", HookEventType::pre_tool_use, R::DelegateUnknown, R::DelegateUnknown},
        {"hermes", HookEventType::permission_request, R::DelegateOrdinaryTool, R::DelegateOrdinaryTool},
    };
    for (const auto& c : cases) {
        // Built anew for each row because the call below changes the route in place; a shared
        // object would carry one row's promotion into the next.
        HookApprovalClassification classification{"t", {}, c.before};
        // The return value must be true exactly when the route changed. For codex,
        // DelegateOrdinaryTool to PetApproval gives true, while DelegateUnknown staying
        // DelegateUnknown gives false.
        EXPECT_EQ(promote_provider_native_approval(c.provider, c.type, classification), c.before != c.after);
        EXPECT_EQ(classification.route, c.after) << c.provider;
    }
}

// Whether a waiting request is put to the user in the pet or answered at once, and with what.
TEST(RouteHookApproval, ShownOrAnsweredAtOnce) {
    using quor::core::BridgeDecision;
    // A request is shown only if there is a pet to ask and a known provider, and even then an
    // ordinary PreToolUse from Claude is handed back. A question from the same PreToolUse event is
    // shown, so the tool name matters as well as the event type.
    struct Case {
        const char* name;
        std::optional<std::string> provider;
        HookEventType type;
        std::string tool;
        json context;
        bool pet_asks;
        bool shown;
        // Compared only in rows that are not shown. In the shown rows the value is a filler, since
        // the user's decision is still to come.
        BridgeDecision answer;
    };
    const json plain = json::object();
    const json bypass = {{"permission_mode", "bypassPermissions"}};
    const Case cases[] = {
        {"Claude's permission prompt", "claude-code", HookEventType::permission_request, "Bash", plain, true, true,
         BridgeDecision::ask},
        {"Claude's PreToolUse of a tool", "claude-code", HookEventType::pre_tool_use, "Bash", plain, true, false,
         BridgeDecision::ask},
        {"Claude's question", "claude-code", HookEventType::pre_tool_use, "AskUserQuestion", plain, true, true,
         BridgeDecision::ask},
        {"Codex's request", "codex", HookEventType::permission_request, "Bash", plain, true, true, BridgeDecision::ask},
        {"no pet to ask", "claude-code", HookEventType::permission_request, "Bash", plain, false, false,
         BridgeDecision::ask},
        {"no provider known", std::nullopt, HookEventType::permission_request, "Bash", plain, true, false,
         BridgeDecision::ask},
        {"the agent's own automatic mode", "claude-code", HookEventType::pre_tool_use, "Bash", bypass, true, false,
         BridgeDecision::allow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookSessionEvent event;
        event.event_type = c.type;
        event.tool_name = c.tool;
        // The same input in every row, so the differing outcomes must come from the event type,
        // provider, tool name, context or pet flag.
        event.tool_input = {{"command", "make"}};
        event.context = c.context;
        const auto routing = route_hook_approval(event, c.provider, c.pet_asks);
        EXPECT_EQ(routing.ask_the_user, c.shown);
        // A shown request has no immediate answer or reason to check, so the two expectations
        // below apply to requests settled at once.
        if (c.shown) continue;
        EXPECT_EQ(routing.answer, c.answer);
        // The reason follows from the answer: allow carries the automatic-mode reason, and ask
        // means the agent gets the request back to handle itself. A new kind of immediate answer
        // would need its own branch here.
        EXPECT_EQ(routing.reason, c.answer == BridgeDecision::allow ? kAutoAllowReason : quor::core::kHandedBackReason);
    }
}

// How a shown request that left without an answer on its card ends: as the request of its call
// that was answered, as the agent went on without the pet, or undecided (expired at the bridge's
// wait, else left by its agent).
TEST(ShownRequestEnding, AsTheDaemonToldItsEnd) {
    using Left = quor::core::RequestLeft;
    using Told = ShownRequestEnding::Told;
    using namespace std::chrono_literals;
    // The table pairs what the daemon reported with two results: who settled the request, and the
    // exact ending text. Three different ways of going on without the pet share one Told value, so
    // the ending is what keeps them apart.
    struct Case {
        // Set only in the answered_together row, where the decision made for the same call picks
        // the ending: deny gives kApprovalDenied.
        std::optional<quor::core::BridgeDecision> answered_with;
        Left left;
        // Decides the ending for agent_left: after 119s of a 120s wait it counts as expired, after
        // 5s as withdrawn. An explicit expired needs no such guess and gives kApprovalExpired even
        // at 5s.
        std::chrono::seconds shown_for;
        Told told;
        std::string_view ending;
    };
    const Case cases[] = {
        {quor::core::BridgeDecision::deny, Left::answered_together, 5s, Told::answered_with_its_call, kApprovalDenied},
        {std::nullopt, Left::answered_in_terminal, 5s, Told::without_the_pet, kApprovalAnsweredInTerminal},
        {std::nullopt, Left::agent_gone, 5s, Told::without_the_pet, kApprovalAgentGone},
        {std::nullopt, Left::handed_back, 5s, Told::without_the_pet, kApprovalHandedBack},
        {std::nullopt, Left::expired, 5s, Told::before_a_decision, kApprovalExpired},
        {std::nullopt, Left::agent_left, 119s, Told::before_a_decision, kApprovalExpired},
        {std::nullopt, Left::agent_left, 5s, Told::before_a_decision, kApprovalWithdrawn},
    };
    for (const Case& c : cases) {
        HookSessionEvent withdrawal;
        withdrawal.kind = HookSessionEvent::Kind::approval_withdrawn;
        withdrawal.answered_with = c.answered_with;
        withdrawal.left = c.left;
        // The last argument is the full wait that the shown time is measured against. Since 119s
        // already counts as expired, the comparison leaves some slack below 120s; changing either
        // number can move the agent_left rows to the other ending.
        const auto end = shown_request_ending(withdrawal, c.shown_for, 120s);
        EXPECT_EQ(end.told, c.told) << c.ending;
        EXPECT_EQ(end.ending, c.ending);
    }
}

// The tool inputs as the real Codex's hooks give them for a command the model asked to run with a
// justification: its PreToolUse only the command, its PermissionRequest the reason as "description".
TEST(StatedApprovalReason, ReadWhereEachAgentPutsIt) {
    struct Case {
        const char* name;
        std::string provider;
        HookEventType type;
        json input;
        std::optional<std::string> reason;
    };
    // Used for both a permission_request and a pre_tool_use row, so the event type is the one
    // thing that differs when the description counts in the first and not in the second.
    const json codex_asks =
        json::parse(R"({"command":"touch ../outside.txt","description":"the test's file outside the workspace"})");
    // For a Codex permission request the description comes before a justification; elsewhere it is
    // ignored, as Claude's describes the command. A blank justification falls through to "reason",
    // and the text found is trimmed. A non-string such as 5, or an input that is no object at all,
    // yields no reason instead of an exception.
    const Case cases[] = {
        {"Codex's permission request", "codex", HookEventType::permission_request, codex_asks,
         "the test's file outside the workspace"},
        {"Codex's PreToolUse gives none", "codex", HookEventType::pre_tool_use,
         json::parse(R"({"command":"touch ../outside.txt"})"), std::nullopt},
        {"a description elsewhere is no reason", "codex", HookEventType::pre_tool_use, codex_asks, std::nullopt},
        {"Claude Code's command description is no reason", "claude-code", HookEventType::permission_request,
         json{{"command", "ls"}, {"description", "List files"}}, std::nullopt},
        {"a justification", "claude-code", HookEventType::permission_request,
         json{{"command", "ls"}, {"justification", " needs the list "}}, "needs the list"},
        {"a reason when no justification", "codex", HookEventType::pre_tool_use,
         json{{"justification", " "}, {"reason", "r"}}, "r"},
        {"Codex's description before a justification", "codex", HookEventType::permission_request,
         json{{"description", "d"}, {"justification", "j"}}, "d"},
        {"blank description", "codex", HookEventType::permission_request, json{{"description", "  "}, {"reason", 5}},
         std::nullopt},
        {"no object", "codex", HookEventType::permission_request, json("why"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stated_approval_reason(c.provider, c.type, c.input), c.reason) << c.name;
    }
    // Without a reason the key is left out of the JSON altogether, not written as null or as an
    // empty string, so readers can test for its presence.
    PendingHookApproval pending;
    EXPECT_FALSE(pending_hook_approval_json(pending).contains("reason"));
    pending.reason = "why";
    EXPECT_EQ(pending_hook_approval_json(pending).at("reason"), "why");
}

// The session log as the real Codex has written it when its PreToolUse hook runs: the model's call
// is in it, with the arguments it gave (long records shortened).
constexpr std::string_view kCodexSessionId = "01a2c851-60b7-7d12-8759-74874c6b74de";
// One JSON record per line, ending in a newline so that text appended after it starts a new
// record. The "arguments" value is itself JSON held in a string, so the justification is reached
// only by a second parse. call_1 states a reason and call_2 does not, and the tests below rely on
// that difference. The session id in the first line must stay equal to kCodexSessionId.
constexpr std::string_view kCodexLog =
    R"({"timestamp":"2026-12-30T18:58:26.778Z","ordinal":0,"type":"session_meta","payload":{"session_id":"01a2c851-60b7-7d12-8759-74874c6b74de","id":"01a2c851-60b7-7d12-8759-74874c6b74de","cwd":"/w","originator":"codex-tui","cli_version":"0.177.3","source":"vscode"}}
{"timestamp":"2026-12-30T18:58:26.911Z","ordinal":7,"type":"response_item","payload":{"type":"message","id":"msg_1","role":"user","content":[{"type":"input_text","text":"make the file outside"}]}}
{"timestamp":"2026-12-30T18:58:26.940Z","ordinal":9,"type":"response_item","payload":{"type":"function_call","id":"fc_1","name":"exec_command","arguments":"{\"cmd\": \"touch ../outside.txt\", \"sandbox_permissions\": \"require_escalated\", \"justification\": \"the test's file outside the workspace\"}","call_id":"call_1","internal_chat_message_metadata_passthrough":{"turn_id":"01a2c851-6357-7d01-a30e-017e6b67b0c3"}},"metadata":{"history_sequence":4,"sampled_through_sequence":3,"client_authored":false,"user_input_order":1}}
{"timestamp":"2026-12-30T18:58:26.940Z","ordinal":10,"type":"response_item","payload":{"type":"function_call","id":"fc_2","name":"exec_command","arguments":"{\"cmd\": \"ls\"}","call_id":"call_2"}}
)";

// A line names the call only when its "call_id" is the call id itself: the id as a part of
// another value, or anywhere else in the line, does not count.
TEST(CodexLoggedCallReason, ALineNamesTheCallOnlyByItsExactCallId) {
    // The near misses each break a different shortcut. "call" is a prefix of "call_1", "call_1" is
    // a prefix of "call_12", the escaped "call_id" inside "arguments" belongs to other text, and
    // "type":"call" has the right value under the wrong key. Blanks around the colon are still
    // accepted.
    const struct {
        std::string_view line, call;
        bool names;
    } cases[] = {
        {R"({"payload":{"type":"function_call","call_id":"call_1"}})", "call_1", true},
        {R"({"payload":{"call_id" : "call_1","x":1}})", "call_1", true},
        {R"({"payload":{"type":"function_call","call_id":"call_1"}})", "call", false},
        {R"({"payload":{"type":"function_call","call_id":"call_12"}})", "call_1", false},
        {R"({"payload":{"arguments":"{\"call_id\":\"call_1\"}","call_id":"call_2"}})", "call_1", false},
        {R"({"payload":{"type":"call","name":"call"}})", "call", false},
        {R"({"payload":{"call_id":"a\"b"}})", "a\"b", true},
    };
    // The id is passed as JSON text, with its quotes and escapes, so it can be compared with the
    // raw line. An id of a"b becomes "a\"b" in both, and the closing quote keeps "call" from
    // matching "call_1".
    for (const auto& c : cases)
        EXPECT_EQ(codex_log_line_names_call(c.line, orvane::json::dump_tree(json(std::string(c.call)))), c.names)
            << c.line << " / " << c.call;
}

// A log is accepted by its name, which must end in the session id, or by lying in Codex's folder
// with a matching session_meta line. When a folder is given, the real location must be inside it,
// whatever the name says. Each refused row breaks one of these conditions and expects no reason,
// not an error.
TEST(CodexLoggedCallReason, ReadFromTheSessionsOwnLogOnly) {
    namespace fs = std::filesystem;
    platform::fakes::TempDir dir;
    // This folder is the root that the rows pass. Its sibling "elsewhere" lies in the same
    // temporary folder but outside the root.
    const fs::path sessions = dir.path() / "codex-home" / "sessions";
    const fs::path day = sessions / "2026" / "12" / "30";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(day);
    fs::create_directories(elsewhere);
    const std::string own_name = "rollout-2026-12-30T18-58-26-" + std::string(kCodexSessionId) + ".jsonl";
    // The stream is a temporary, so it is closed and flushed before the path is returned. Binary
    // mode keeps the newlines as written, which matters because lengths are compared with the tail
    // size.
    auto write = [](const fs::path& path, std::string_view text) {
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    const fs::path own = write(day / own_name, kCodexLog);
    const fs::path unnamed = write(day / "log.jsonl", kCodexLog);
    const fs::path outside_own = write(elsewhere / own_name, kCodexLog);
    const fs::path outside_unnamed = write(elsewhere / "log.jsonl", kCodexLog);
    // The call at the start of a log longer than what is read of it; the same call at its end.
    const std::string filler = std::string(R"({"type":"event_msg","payload":{"type":"x"}})") + "\n";
    // Grows until it is longer than the part of a log that is read. Whatever stands before it is
    // then outside that part, and whatever follows it is near the end. Whole lines are added, so
    // no record is cut by the padding itself.
    std::string padding;
    while (padding.size() <= kCodexLogTailBytes) padding += filler;
    const fs::path long_early = write(day / "early.jsonl", std::string(kCodexLog) + padding);
    // Cut just after the first newline, so the copied session_meta record keeps its line end and
    // the padding starts on a line of its own.
    const std::string_view meta_line = kCodexLog.substr(0, kCodexLog.find('\n') + 1);
    // Starts with the session_meta line like a real log, since this file's name does not carry the
    // session id. The call itself comes after the padding, within the part that is read.
    const fs::path long_late = write(day / "late.jsonl", std::string(meta_line) + padding + std::string(kCodexLog));
    // Logs of another session in Codex's own folder: named for it, or its session_meta line says so.
    std::string other_meta(kCodexLog);
    // Replaces the id in both fields of the session_meta line. Searching again from the start ends
    // because the replacement does not contain the id it replaces.
    for (auto at = other_meta.find(kCodexSessionId); at != std::string::npos; at = other_meta.find(kCodexSessionId))
        other_meta.replace(at, kCodexSessionId.size(), "01a2c851-0000-7000-8000-000000000000");
    const fs::path other_unnamed = write(day / "other.jsonl", other_meta);
    // Here the content is this session's own and only the name points to another session, the
    // reverse of other.jsonl. Either mismatch must be enough to refuse the log.
    const fs::path other_named =
        write(day / "rollout-2026-12-30T18-58-26-01a2c851-0000-7000-8000-000000000000.jsonl", kCodexLog);
    // The session's own log, but another user's file.
    const fs::path foreign = write(day / ("rollout-foreign-" + std::string(kCodexSessionId) + ".jsonl"), kCodexLog);
    // Giving a file to another owner needs root, so the user id is tested first and chown is not
    // tried otherwise. If it is false, the ownership check further down is skipped rather than
    // failed.
    const bool can_give_away = ::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0;
    // Carries the right session id in its name and leads to the right log, so being a link is what
    // makes it refused.
    fs::create_symlink(own, elsewhere / ("rollout-x-" + std::string(kCodexSessionId) + ".jsonl"));
    // Makes paths that begin with the sessions folder yet lead out of it. A comparison of path
    // text alone would accept them.
    fs::create_directory_symlink(elsewhere, sessions / "linked");
    fs::create_symlink(outside_unnamed, day / "linked.jsonl");

    struct Case {
        const char* name;
        std::string path;
        // Without a root, only the file name can tie a log to the session. That is why the same
        // unnamed log gives its reason with the sessions folder and none without it.
        std::optional<fs::path> root;
        std::optional<std::string> reason;
        // The defaults describe the call that states a reason in the right session; rows override
        // them to ask for another call or from another session.
        std::string call = "call_1";
        std::string session = std::string(kCodexSessionId);
    };
    const std::optional<std::string> stated = "the test's file outside the workspace";
    // The two rows with ".." differ in where they end. Five steps up from the day folder leave 12,
    // 2026, sessions and codex-home behind and reach "elsewhere", so that path is refused even
    // with the session's own file name. The other returns to 2026 and stays inside, so it is
    // accepted.
    const Case cases[] = {
        {"the session's own log", own.string(), std::nullopt, stated},
        {"the session's own log anywhere", outside_own.string(), std::nullopt, stated},
        {"a log in Codex's folder", unnamed.string(), sessions, stated},
        {"a log named otherwise outside it", outside_unnamed.string(), sessions, std::nullopt},
        {"a log named otherwise without a Codex folder", unnamed.string(), std::nullopt, std::nullopt},
        {"another session's log", own.string(), std::nullopt, std::nullopt, "call_1", "other"},
        {"a call without a reason", own.string(), std::nullopt, std::nullopt, "call_2"},
        {"a call not in the log", own.string(), std::nullopt, std::nullopt, "call_9"},
        {"a link named for the session",
         (elsewhere / ("rollout-x-" + std::string(kCodexSessionId) + ".jsonl")).string(), std::nullopt, std::nullopt},
        {"a folder link out of Codex's folder", (sessions / "linked" / "log.jsonl").string(), sessions, std::nullopt},
        {"a file link out of Codex's folder", (day / "linked.jsonl").string(), sessions, std::nullopt},
        {"a missing log", (day / ("rollout-y-" + std::string(kCodexSessionId) + ".jsonl")).string(), sessions,
         std::nullopt},
        {"a relative path", "sessions/" + own_name, std::nullopt, std::nullopt},
        {"a call before the part that is read", long_early.string(), sessions, std::nullopt},
        {"a call at the end of a long log", long_late.string(), sessions, stated},
        {"the session's own log through a folder link", (sessions / "linked" / own_name).string(), sessions,
         std::nullopt},
        {"the session's own log by a walk up and out",
         (day / ".." / ".." / ".." / ".." / ".." / "elsewhere" / own_name).string(), sessions, std::nullopt},
        {"a walk that stays in Codex's folder",
         (sessions / "2026" / ".." / "2026" / "12" / "30" / "log.jsonl").string(), sessions, stated},
        {"another session's log in Codex's folder", other_unnamed.string(), sessions, std::nullopt},
        {"a log named for another session in Codex's folder", other_named.string(), sessions, std::nullopt},
        {"a part of the call id", own.string(), std::nullopt, std::nullopt, "call"},
    };
    for (const auto& c : cases) {
        // Shaped like a full PreToolUse context. The smaller contexts further down show that the
        // session id, the log path and the call id are enough to find the reason.
        const json context = {{"session_id", c.session},
                              {"transcript_path", c.path},
                              {"hook_event_name", "PreToolUse"},
                              {"tool_name", "Bash"},
                              {"tool_input", {{"command", "touch ../outside.txt"}}},
                              {"tool_use_id", c.call}};
        EXPECT_EQ(codex_logged_call_reason(context, c.root), c.reason) << c.name;
    }
    if (can_give_away) {
        const json context = {
            {"session_id", kCodexSessionId}, {"transcript_path", foreign.string()}, {"tool_use_id", "call_1"}};
        // The name, place and content would all be accepted, so the file's owner is the one ground
        // for refusing it.
        EXPECT_EQ(codex_logged_call_reason(context, sessions), std::nullopt) << "another user's file";
    }
    // The long log's call is found within the usual time, and a search out of its time gives none.
    const json late = {
        {"session_id", kCodexSessionId}, {"transcript_path", long_late.string()}, {"tool_use_id", "call_1"}};
    EXPECT_EQ(codex_logged_call_reason(late, sessions), stated);
    // Same input as the line above with no time allowed, so the time limit alone turns a found
    // reason into none. Running out of time is treated like finding nothing, and the hook can go
    // on.
    EXPECT_EQ(codex_logged_call_reason(late, sessions, std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_EQ(codex_logged_call_reason(json::object(), sessions), std::nullopt);
    // A session and a call without a log path give nothing; the log is not looked for in the
    // sessions folder.
    EXPECT_EQ(codex_logged_call_reason(json{{"session_id", kCodexSessionId}, {"tool_use_id", "call_1"}}, sessions),
              std::nullopt);
}

// The key goes into both the event and its snapshot, so it is copied rather than moved.
// Canonicalizing has to rename the snapshot's key as well, which the adoption test checks.
HookSessionEvent created(std::string key, AgentProvider provider) {
    HookSessionEvent e;
    e.kind = HookSessionEvent::Kind::started;
    e.key = key;
    e.snapshot = HookSessionSnapshot{key, std::nullopt, std::nullopt, provider, {}};
    return e;
}

// Builds an event without a snapshot, as for activity, prompts and endings, so its key is the only
// link to a session.
HookSessionEvent keyed(HookSessionEvent::Kind kind, std::string key, std::string text = "") {
    HookSessionEvent e;
    e.kind = kind;
    e.key = std::move(key);
    e.text = std::move(text);
    return e;
}

TEST(HookAdoption, ARecordedSessionAdoptsItsHookSession) {
    quor::core::SessionRecord stored;
    stored.id = "claude:X1";
    stored.provider = AgentProvider::Kind::claude_code;
    // Seeded with a session already recorded under "claude:X1", which the hook then reports under
    // the longer prefix "claude-code:X1". Both share the id after the colon and the same provider
    // kind.
    auto state = new_hook_adoption_state({stored}, {});
    // The started event has to come first: it records the adoption that the later events, which
    // bring only a key, are renamed by.
    auto event = canonicalize_hook_session_event(state, created("claude-code:X1", AgentProvider::Kind::claude_code));
    EXPECT_EQ(event.snapshot->key, "claude:X1");
    ASSERT_EQ(state.adoptions.size(), 1u);
    EXPECT_EQ(state.adoptions[0].provider, "claude-code");
    EXPECT_EQ(state.adoptions[0].from_id, "claude-code:X1");
    EXPECT_EQ(state.adoptions[0].to_id, "claude:X1");
    EXPECT_EQ(canonicalize_hook_session_event(state, keyed(HookSessionEvent::Kind::activity, "claude-code:X1")).key,
              "claude:X1");
    EXPECT_EQ(canonicalize_hook_session_event(state, keyed(HookSessionEvent::Kind::ended, "claude-code:X1")).key,
              "claude:X1");
    (void)canonicalize_hook_session_event(state, created("claude-code:X1", AgentProvider::Kind::claude_code));
    // Starting the same session again after it ended must not record a second adoption.
    EXPECT_EQ(state.adoptions.size(), 1u);
    // Asked with the adopted key, the name is still the hook's "claude-code" and not the "claude"
    // that the key begins with.
    EXPECT_EQ(hook_event_provider_name(state, keyed(HookSessionEvent::Kind::ended, "claude:X1")), "claude-code");
}

TEST(HookAdoption, AliasChainsAndCycles) {
    HookAdoptionState state;
    // Aliases are followed to the end: A leads to B and B to C, so A resolves to C in one call.
    state.aliases = {{"A", "B"}, {"B", "C"}};
    EXPECT_EQ(resolve_session_alias(state, "A"), "C");
    // In a cycle the id that was asked for comes back unchanged. Following the links without
    // noticing the loop would never end.
    state.aliases = {{"A", "B"}, {"B", "A"}};
    EXPECT_EQ(resolve_session_alias(state, "A"), "A");
    EXPECT_EQ(resolve_session_alias(state, "B"), "B");
}

TEST(HookAdoption, CodexTitleSessionsAreHidden) {
    auto state = new_hook_adoption_state({}, {});
    // Mixes upper and lower case, since the phrases are matched regardless of case.
    const std::string prompt = "Generate a concise UI title... RETURN ONLY THE TITLE, a Short Title";
    (void)canonicalize_hook_session_event(state, keyed(HookSessionEvent::Kind::prompt_submitted, "codex:t", prompt));
    EXPECT_TRUE(state.hidden_sessions.contains("codex:t"));
    (void)canonicalize_hook_session_event(state, keyed(HookSessionEvent::Kind::prompt_submitted, "claude:t", prompt));
    (void)canonicalize_hook_session_event(
        state, keyed(HookSessionEvent::Kind::prompt_submitted, "codex:u", "generate a concise ui title, short title"));
    // Still one hidden session: the Claude session had the same prompt but another provider, and
    // "codex:u" lacks the phrase about returning only the title. Hiding on fewer signs could make
    // a user's real session disappear.
    EXPECT_EQ(state.hidden_sessions.size(), 1u);
}

TEST(HookLog, PromptsAreCountedNotWritten) {
    testing_support::LogCapture log;
    // The prompt is three characters but nine bytes in UTF-8, so the expected 3 shows that
    // characters are counted. An ASCII prompt could not tell the two apart.
    log_hook_session_event(keyed(HookSessionEvent::Kind::prompt_submitted, "s", "密码是"), std::string("codex"));
    auto records = log.take();
    ASSERT_EQ(records.size(), 2u);
    // A dash stands for a field the event does not have, which keeps the line's shape the same for
    // every event.
    EXPECT_EQ(records[0].message, "[HookBridge] event=userPrompt:3 session_id=s provider=codex state=- tool=-");
    EXPECT_EQ(records[1].level, log::Level::debug);
    EXPECT_EQ(records[1].message, "[HookBridge:verbose] event=userPrompt session_id=s provider=codex prompt_chars=3");
}

TEST(SessionDisplayTitle, ProjectDirectoryOrShortId) {
    quor::core::SessionRecord r;
    // The trailing separator must not give an empty name. On POSIX, std::filesystem does not split
    // at backslashes, so a Windows path has to be split by the code itself.
    r.working_dir = "C:\\work\\proj\\";
    EXPECT_EQ(session_display_title(r, "x"), "proj");
    r.project_name = "  Named ";
    // A project name wins over the working directory that is still set on the record, and is
    // trimmed.
    EXPECT_EQ(session_display_title(r, "x"), "Named");
    // With no record the title comes from the id: trimmed, then cut to eight characters. A shorter
    // id such as "ab" is used whole.
    EXPECT_EQ(session_display_title(std::nullopt, "  abcdefghij"), "Session abcdefgh");
    EXPECT_EQ(session_display_title(std::nullopt, "ab"), "Session ab");
    // Codex's ids begin with their time: two sessions started within a minute are told apart by
    // their random ends.
    EXPECT_EQ(session_display_title(std::nullopt, "01a2d1c6-0f3a-7b20-91ee-d79f31a992b9"), "Session 31a992b9");
    // Begins with the same eight characters as the id above, so a title made from the start would
    // be identical for both.
    EXPECT_EQ(session_display_title(std::nullopt, "01a2d1c6-5e71-7c42-8a10-0c5be4d07e13"), "Session e4d07e13");
    // The third group starts with 4, which marks a random UUID, so its first eight characters
    // already tell sessions apart. The ids above have 7 there, which marks a time-ordered one.
    EXPECT_EQ(session_display_title(std::nullopt, "9f2c1e04-5b6a-4c3d-8e7f-0a1b2c3d4e5f"), "Session 9f2c1e04");
    // As the hook daemon keys them, with their agent first.
    EXPECT_EQ(session_display_title(std::nullopt, "codex:01a2d1c6-0f3a-7b20-91ee-d79f31a992b9"), "Session 31a992b9");
    EXPECT_EQ(session_display_title(std::nullopt, "claude:9f2c1e04-5b6a-4c3d-8e7f-0a1b2c3d4e5f"), "Session 9f2c1e04");
    EXPECT_EQ(session_display_title(std::nullopt, "claude-code:abcdefghij"), "Session abcdefgh");
}

}  // namespace
}  // namespace orvane::session_store

namespace orvane::session_store {
namespace {

using AgentOption = ParsedAgentQuestionOption;

TEST(ParseAgentQuestion, OptionsFromTextsAndObjects) {
    struct Case {
        nlohmann::json element;
        std::optional<AgentOption> option;
    };
    // A plain string serves as both label and value. An object's label may come from "label",
    // "text" or "value", but not from "id" alone, and a blank label falls through to the next.
    // When an object gives no value it stays unset, as in the "fallback" row. "value" goes before
    // "key" and "description" before "hint".
    const Case cases[] = {
        {"Yes", AgentOption{"Yes", "Yes", std::nullopt}},
        {"  No ", AgentOption{"No", "No", std::nullopt}},
        {" ", std::nullopt},
        {{{"value", "a"}}, AgentOption{"a", "a", std::nullopt}},
        {{{"text", "T"}, {"id", "t1"}, {"hint", "h"}}, AgentOption{"T", "t1", "h"}},
        {{{"label", "L"}, {"value", "v"}, {"key", "k"}, {"description", " d "}, {"hint", "h"}},
         AgentOption{"L", "v", "d"}},
        {{{"label", "  "}, {"text", "fallback"}}, AgentOption{"fallback", std::nullopt, std::nullopt}},
        {{{"id", "only"}}, std::nullopt},
        {42, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_agent_question_option(c.element), c.option) << c.element.dump();
}

TEST(ParseAgentQuestion, KeyAlternativesAndFlags) {
    using nlohmann::json;
    struct Case {
        json object;
        std::optional<ParsedAgentQuestion> question;
    };
    // The expected fields after the options are id, header, multi_select and required, the last
    // being true by default. A key of the wrong type is handled in two ways. An "options" that is
    // no list still blocks "choices", while a "multi_select" of "yes" gives way to "multiSelect".
    // A real false in "multi_select" is kept over a later true. A "header" alone is not a
    // question.
    const Case cases[] = {
        {{{"question", "Pick"}, {"options", {"Yes", " ", "No"}}},
         ParsedAgentQuestion{"Pick", {{"Yes", "Yes", std::nullopt}, {"No", "No", std::nullopt}}}},
        {{{"message", " Go? "}, {"choices", {{{"value", "a"}}}}, {"name", "q1"}, {"title", "T"}},
         ParsedAgentQuestion{"Go?", {{"a", "a", std::nullopt}}, "q1", "T"}},
        {{{"prompt", "P"}, {"options", "not a list"}, {"choices", {"ignored"}}}, ParsedAgentQuestion{"P"}},
        {{{"label", "L"}, {"multiSelect", true}}, ParsedAgentQuestion{"L", {}, std::nullopt, std::nullopt, true}},
        {{{"label", "L"}, {"multi_select", "yes"}, {"multiSelect", true}},
         ParsedAgentQuestion{"L", {}, std::nullopt, std::nullopt, true}},
        {{{"label", "L"}, {"multi_select", false}, {"multiSelect", true}}, ParsedAgentQuestion{"L"}},
        {{{"label", "L"}, {"required", false}}, ParsedAgentQuestion{"L", {}, std::nullopt, std::nullopt, false, false}},
        {{{"label", "L"}, {"required", "no"}}, ParsedAgentQuestion{"L"}},
        {{{"question", "Q"}, {"header", "H"}, {"title", "T"}, {"id", "i"}, {"key", "k"}},
         ParsedAgentQuestion{"Q", {}, "i", "H"}},
        // The text may sit in the tool's own input.
        {{{"tool_input", {{"question", "nested"}}}}, ParsedAgentQuestion{"nested"}},
        {{{"header", "H"}, {"options", {"a"}}}, std::nullopt},
        {{{"question", "  "}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_agent_question(c.object), c.question) << c.object.dump();
}

TEST(ParseAgentQuestion, ApprovalsReadTheirQuestionsThroughIt) {
    // Four elements, three questions: the one with just a header has no text and is dropped, and
    // the rest keep their order.
    const nlohmann::json input = {
        {"questions", {{{"message", "First?"}}, "  Second? ", {{"header", "no text"}}, {{"prompt", " Third "}}}}};
    auto classified = classify_hook_approval("AskUserQuestion", input, json::object());
    std::vector<std::string> texts;
    for (const auto& q : classified.questions) texts.push_back(q.question);
    EXPECT_EQ(texts, (std::vector<std::string>{"First?", "Second?", "Third"}));
}

// What the agent gave of a question (its options, id and header) stays with the pending request.
TEST(ParseAgentQuestion, ThePendingRequestKeepsTheQuestionsOptionsIdAndHeader) {
    const nlohmann::json input = {{"questions",
                                   {{{"question", "Deploy?"},
                                     {"id", "q1"},
                                     {"header", "Release"},
                                     {"multiSelect", true},
                                     {"options", {"Yes", {{"label", "No"}, {"description", "keep it"}}}}}}}};
    auto classified = classify_hook_approval("AskUserQuestion", input, json::object());
    // An ASSERT, because front() on an empty vector below would be undefined behaviour.
    ASSERT_EQ(classified.questions.size(), 1u);
    const auto& question = classified.questions.front();
    EXPECT_EQ(question.id, "q1");
    EXPECT_EQ(question.header, "Release");
    EXPECT_TRUE(question.multi_select);
    EXPECT_EQ(question.options,
              (std::vector<ParsedAgentQuestionOption>{{"Yes", "Yes", std::nullopt}, {"No", std::nullopt, "keep it"}}));
    PendingHookApproval pending;
    pending.questions = classified.questions;
    // Fields that were not given are left out: "Yes" has no description and "No" no value.
    // "required" is written although the input lacks it, from its default of true. Both sides are
    // compared as parsed JSON, so key order does not matter.
    EXPECT_EQ(pending_hook_approval_json(pending).at("questions"),
              nlohmann::json::parse(R"([{"question":"Deploy?","id":"q1","header":"Release","multi_select":true,
                  "required":true,"options":[{"label":"Yes","value":"Yes"},{"label":"No","description":"keep it"}]}])"));
}

}  // namespace
}  // namespace orvane::session_store
