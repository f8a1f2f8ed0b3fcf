#include "quor_pallo_core/hook_daemon.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "platform/local_socket.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/threads.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"

namespace {
using namespace quor::core;
namespace asio = boost::asio;

// A Claude pre-tool-use call that waits for its answer.
BridgeEnvelope tool_request(std::string tool, std::optional<Json> input, std::string session) {
    BridgeEnvelope e;
    e.id = *Uuid::new_v4();
    e.provider = AgentProvider::Kind::claude_code;
    e.session_id = std::move(session);
    e.event_type = HookEventType::pre_tool_use;
    e.tool_name = std::move(tool);
    e.tool_input = std::move(input);
    e.expects_response = true;
    return e;
}

// The intake and resolution driven directly on one io_context, with a clock the test moves.
class Intake : public ::testing::Test {
protected:
    Intake()
        : envelopes_(16),
          loop_rx_(envelopes_.subscribe()),
          server_(std::make_shared<HookSocketServer>("unused", envelopes_, std::nullopt, [this] { return now_; })) {}

    BridgeEnvelope request(std::string command, std::string session = "s") {
        return tool_request("Bash", Json{{"command", std::move(command)}}, std::move(session));
    }

    // Starts the intake of `e`; its outcome lands in the returned slot when the loop runs.
    std::shared_ptr<std::optional<HookConnectionOutcome>> start(BridgeEnvelope e) {
        auto slot = std::make_shared<std::optional<HookConnectionOutcome>>();
        asio::co_spawn(
            io_,
            [server = server_, e, slot]() -> asio::awaitable<void> {
                *slot = co_await server->accept_envelope(e, std::nullopt);
            },
            asio::detached);
        drain();
        return slot;
    }

    Result<void> resolve(const Uuid& id, BridgeDecision decision) {
        std::optional<Result<void>> result;
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
                result = co_await server_->resolve_approval(id, decision, std::string("r"), std::nullopt);
            },
            asio::detached);
        drain();
        return *result;
    }

    void drain() {
        for (int i = 0; i < 100; ++i) {
            io_.restart();
            if (io_.poll() == 0 && i > 3) return;
        }
    }

    asio::io_context io_;
    std::chrono::steady_clock::time_point now_{std::chrono::seconds(100)};
    orvane::async::BroadcastSender<BridgeEnvelope> envelopes_;
    orvane::async::BroadcastReceiver<BridgeEnvelope> loop_rx_;
    std::shared_ptr<HookSocketServer> server_;
};

TEST_F(Intake, RememberedDecisionOnlyForTheIdenticalInteraction) {
    auto first = request("ls");
    auto waiting = start(first);
    EXPECT_FALSE(waiting->has_value());
    ASSERT_TRUE(resolve(first.id, BridgeDecision::allow).has_value());
    drain();
    ASSERT_TRUE(waiting->has_value());
    EXPECT_EQ((*waiting)->reply->decision, BridgeDecision::allow);

    // The same call again (as a permission request) is answered at once from memory.
    auto again = request("ls");
    again.event_type = HookEventType::permission_request;
    auto repeated = start(again);
    ASSERT_TRUE(repeated->has_value());
    EXPECT_EQ((*repeated)->origin, ResponseOrigin::recent);
    EXPECT_EQ((*repeated)->reply->id, again.id);

    // A different command under the same tool must be decided on its own.
    auto other = start(request("rm -rf /"));
    EXPECT_FALSE(other->has_value());

    // After three seconds the memory is gone.
    now_ += std::chrono::seconds(3);
    EXPECT_FALSE(start(request("ls"))->has_value());
}

// Codex names the call in its pre-tool-use hook and not in the permission request that follows
// for the same command: the decision reaches the follow-up only for that session and that exact
// command.
TEST_F(Intake, AFollowUpWithoutTheCallIdIsAnsweredOnlyForTheSameCommand) {
    const struct {
        const char* name;
        const char* session;
        const char* command;
        bool remembered;
    } cases[] = {{"the same command, asked again", "s", "touch /outside", true},
                 {"another command of the session", "s", "rm -rf ~", false},
                 {"the same command in another session", "other", "touch /outside", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = request("touch /outside");
        first.provider = AgentProvider::Kind::codex;
        first.context = Json{{"tool_use_id", "call_1"}};
        auto waiting = start(first);
        ASSERT_TRUE(resolve(first.id, BridgeDecision::allow).has_value());
        drain();
        ASSERT_TRUE(waiting->has_value());

        auto follow_up = request(c.command, c.session);
        follow_up.provider = AgentProvider::Kind::codex;
        follow_up.event_type = HookEventType::permission_request;
        follow_up.tool_input = Json{{"command", c.command}, {"description", "why the agent asks"}};
        auto answered = start(follow_up);
        EXPECT_EQ(answered->has_value(), c.remembered);
        if (c.remembered) {
            EXPECT_EQ((*answered)->origin, ResponseOrigin::recent);
            EXPECT_EQ((*answered)->reply->id, follow_up.id);
            EXPECT_EQ((*answered)->reply->decision, BridgeDecision::allow);
        } else {
            ASSERT_TRUE(resolve(follow_up.id, BridgeDecision::deny).has_value());
        }
        now_ += std::chrono::seconds(3);
    }
}

TEST_F(Intake, OneResolutionAnswersEveryWaiterOfTheSameInteraction) {
    auto a = request("make");
    auto b = request("make");
    auto first = start(a);
    auto second = start(b);
    ASSERT_TRUE(resolve(a.id, BridgeDecision::deny).has_value());
    drain();
    ASSERT_TRUE(first->has_value() && second->has_value());
    EXPECT_EQ((*first)->reply->id, a.id);
    EXPECT_EQ((*second)->reply->id, b.id);
    EXPECT_EQ(resolve(a.id, BridgeDecision::deny).error().message(), "no pending approval for " + a.id.to_string());
}

TEST_F(Intake, AnIdInTheToolInputDoesNotCarryADecisionToAnotherCommand) {
    auto first = request("ls");
    first.tool_input = Json{{"tool_use_id", "t1"}, {"command", "ls"}};
    auto waiting = start(first);
    ASSERT_TRUE(resolve(first.id, BridgeDecision::allow).has_value());
    drain();
    ASSERT_TRUE(waiting->has_value());

    // Within the memory's three seconds, the model reuses the id for another command.
    auto second = request("rm -rf ~");
    second.tool_input = Json{{"tool_use_id", "t1"}, {"command", "rm -rf ~"}};
    EXPECT_FALSE(start(second)->has_value()) << "a different command must be asked on its own";
}

TEST_F(Intake, CallsWithoutAKeyAreAnsweredAloneAndNeverRemembered) {
    auto a = request("rm \xff");
    a.tool_input = Json{{"command", "rm \xff"}};
    auto b = request("rm \xfe");
    b.tool_input = Json{{"command", "rm \xfe"}};
    auto first = start(a);
    auto second = start(b);
    ASSERT_TRUE(resolve(a.id, BridgeDecision::allow).has_value());
    drain();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->reply->decision, BridgeDecision::allow);
    EXPECT_FALSE(second->has_value()) << "another unwritable call waits for its own answer";
    auto again = a;
    again.id = *Uuid::new_v4();
    EXPECT_FALSE(start(again)->has_value()) << "nor is the same one answered from memory";
}

TEST_F(Intake, AskIsNotRemembered) {
    auto a = request("x");
    auto slot = start(a);
    ASSERT_TRUE(resolve(a.id, BridgeDecision::ask).has_value());
    EXPECT_FALSE(start(request("x"))->has_value());
}

TEST(EnvelopeFrame, DecodeErrors) {
    EXPECT_EQ(decode_envelope_frame(std::string("\x01\x00", 2)).error().message(), "read len: early eof");
    EXPECT_EQ(decode_envelope_frame(frame_length_prefix(kMaxFrameBody + 1)).error().message(),
              "envelope too large: 1048577 bytes");
    EXPECT_TRUE(decode_envelope_frame(frame_length_prefix(0)).error().message().starts_with("parse envelope: "));
    EXPECT_TRUE(decode_envelope_frame(frame_length_prefix(10) + "{}").error().message().starts_with("read payload: "));
    // Exactly 1 MiB is accepted as a length (it then fails only as JSON).
    std::string big(kMaxFrameBody, ' ');
    EXPECT_TRUE(decode_envelope_frame(frame_length_prefix(kMaxFrameBody) + big)
                    .error()
                    .message()
                    .starts_with("parse envelope: "));
}

}  // namespace

namespace {
using Kind = HookSessionEvent::Kind;

class SessionLoop : public ::testing::Test {
protected:
    SessionLoop()
        : events_(64),
          rx_(events_.subscribe()),
          envelopes_(16),
          tracker_(events_, std::make_unique<DefaultToolApprovalPolicy>(), [this] { return now_; }),
          server_(std::make_shared<HookSocketServer>("unused", envelopes_, std::nullopt)),
          codex_(std::nullopt, io_.get_executor()),
          consumer_(tracker_.approval_consumers().add()) {}

    static BridgeEnvelope envelope(HookEventType type, Json context, std::optional<std::string> tool = std::nullopt) {
        BridgeEnvelope e;
        e.id = *Uuid::new_v4();
        e.provider = AgentProvider::Kind::claude_code;
        e.session_id = "s";
        e.event_type = type;
        e.tool_name = std::move(tool);
        e.context = std::move(context);
        return e;
    }

    // As the bridge sends it: a tool call waits for its answer, its responder parked first.
    std::vector<Kind> process(HookEventType type, Json context, std::optional<std::string> tool = std::nullopt) {
        return process_as_sent(envelope(type, std::move(context), std::move(tool)));
    }

    std::vector<Kind> process_as_sent(BridgeEnvelope e) {
        if (e.event_type == HookEventType::pre_tool_use || e.event_type == HookEventType::permission_request) {
            e.expects_response = true;
            auto park = [server = server_, e]() -> asio::awaitable<void> {
                (void)co_await server->accept_envelope(e, std::nullopt);
            };
            asio::co_spawn(io_, std::move(park), asio::detached);
        }
        return process(e);
    }

    std::vector<Kind> process(const BridgeEnvelope& e) { return process(e, codex_); }

    std::vector<Kind> process(const BridgeEnvelope& e, CodexGlobalState& codex) {
        asio::co_spawn(io_, process_hook_envelope(e, tracker_, *server_, codex), asio::detached);
        drain();
        return received();
    }

    // Runs what is ready; parked calls stay parked.
    void drain() {
        for (int i = 0; i < 100; ++i) {
            io_.restart();
            if (io_.poll() == 0 && i > 3) return;
        }
    }

    std::vector<Kind> received() {
        std::vector<Kind> kinds;
        while (auto event = rx_.try_recv()) {
            kinds.push_back(event->kind);
            if (event->kind == Kind::tool_decided) decided_ = event->decision;
            last_ = *event;
        }
        return kinds;
    }

    // The tracked sessions by key, with their status.
    std::map<std::string, HookSessionStatus> table() {
        std::map<std::string, HookSessionStatus> result;
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
                auto table = co_await tracker_.sessions().lock();
                for (const auto& [key, session] : **table) result.emplace(key, session.status);
            },
            asio::detached);
        drain();
        return result;
    }
    std::optional<HookSessionStatus> status(const std::string& key = "claude:s") {
        auto sessions = table();
        auto it = sessions.find(key);
        if (it == sessions.end()) return std::nullopt;
        return it->second;
    }
    std::vector<Kind> process_in(const std::string& session, HookEventType type,
                                 std::optional<std::string> tool = std::nullopt) {
        auto e = envelope(type, Json::object(), std::move(tool));
        e.session_id = session;
        return process_as_sent(e);
    }

    asio::io_context io_;
    orvane::async::BroadcastSender<HookSessionEvent> events_;
    orvane::async::BroadcastReceiver<HookSessionEvent> rx_;
    orvane::async::BroadcastSender<BridgeEnvelope> envelopes_;
    HookSessionTracker tracker_;
    std::shared_ptr<HookSocketServer> server_;
    CodexGlobalState codex_;
    // Something that can show an approval, as the pages will be.
    ApprovalConsumers::Registration consumer_;
    HookSessionEvent last_;
    std::optional<BridgeDecision> decided_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

TEST_F(SessionLoop, EventKindsDriveTheSession) {
    EXPECT_TRUE(process(HookEventType::post_tool_use, Json::object()).empty())
        << "an unknown session is not created by post_tool_use";
    EXPECT_EQ(process(HookEventType::stop, Json{{"last_assistant_message", "  "}}),
              (std::vector<Kind>{Kind::started, Kind::updated, Kind::activity}));
    EXPECT_EQ(process(HookEventType::user_prompt_submit, Json{{"prompt", "hi"}}),
              (std::vector<Kind>{Kind::updated, Kind::prompt_submitted, Kind::activity}));
    EXPECT_EQ(status(), HookSessionStatus::processing);
    EXPECT_EQ(process(HookEventType::pre_tool_use, Json::object(), "Bash"),
              (std::vector<Kind>{Kind::tool_approval_pending, Kind::activity}));
    EXPECT_EQ(last_.activity, 3);
    EXPECT_EQ(status(), HookSessionStatus::waiting_approval);
    EXPECT_EQ(process(HookEventType::session_start, Json::object()),
              (std::vector<Kind>{Kind::started, Kind::activity}));
    EXPECT_EQ(status(), HookSessionStatus::idle);
    EXPECT_EQ(process(HookEventType::session_end, Json::object()), (std::vector<Kind>{Kind::activity, Kind::ended}));
    ASSERT_TRUE(last_.snapshot) << "the end carries the session as it ended";
    EXPECT_EQ(last_.event_type, HookEventType::session_end);
    EXPECT_EQ(status(), HookSessionStatus::ended) << "an ended session stays, as ended";
    EXPECT_EQ(process(HookEventType::stop, Json::object()), (std::vector<Kind>{Kind::updated, Kind::activity}))
        << "and is the same session when it speaks again";
    EXPECT_EQ(process(HookEventType::notification, Json::object()), std::vector<Kind>{Kind::updated});
    EXPECT_EQ(last_.event_type, HookEventType::notification) << "an update names the hook event behind it";
    EXPECT_EQ(status(), HookSessionStatus::idle);
}

// An ended session stays in the table until the idle time has passed since its end, however many
// sweeps come meanwhile; past the bound it is the first to go, before any live one.
TEST_F(SessionLoop, AnEndedSessionStaysUntilItsIdleTimeOrTheBound) {
    using std::chrono::minutes;
    process_in("ended", HookEventType::session_start);
    process_in("ended", HookEventType::session_end);
    for (int i = 0; i < 3; ++i) {
        now_ += minutes(5);
        process_in("other", HookEventType::user_prompt_submit);
    }
    EXPECT_EQ(status("claude:ended"), HookSessionStatus::ended) << "the sweeps since its end left it";
    now_ += kHookSessionIdleTime - minutes(15);
    process_in("other", HookEventType::user_prompt_submit);
    EXPECT_EQ(status("claude:ended"), std::nullopt) << "gone once idle for the idle time";

    process_in("ended-late", HookEventType::session_start);
    now_ += std::chrono::milliseconds(1);
    process_in("ended-late", HookEventType::session_end);
    for (std::size_t i = 0; table().size() < kMaxHookSessions; ++i) {
        now_ += std::chrono::milliseconds(1);
        process_in("s" + std::to_string(i), HookEventType::session_start);
    }
    now_ += std::chrono::milliseconds(1);
    process_in("one-more", HookEventType::session_start);
    auto sessions = table();
    EXPECT_EQ(sessions.size(), kMaxHookSessions);
    EXPECT_EQ(sessions.count("claude:ended-late"), 0u) << "the ended session went first";
    EXPECT_EQ(sessions.count("claude:other"), 1u) << "the one heard from longest ago stays";
}

TEST_F(SessionLoop, SessionsIdleForTheIdleTimeAreForgotten) {
    using std::chrono::minutes;
    process_in("old", HookEventType::session_start);
    now_ += minutes(10);
    process_in("busy", HookEventType::user_prompt_submit);
    now_ += kHookSessionIdleTime - minutes(10) - minutes(1);
    process_in("busy", HookEventType::user_prompt_submit);
    EXPECT_EQ(table().size(), 2u) << "nobody has been idle for the whole time yet";
    now_ += minutes(1);
    process_in("new", HookEventType::session_start);
    EXPECT_EQ(table(), (std::map<std::string, HookSessionStatus>{{"claude:busy", HookSessionStatus::processing},
                                                                 {"claude:new", HookSessionStatus::idle}}));
    now_ += kHookSessionIdleTime;
    process_in("new", HookEventType::stop);
    EXPECT_EQ(table(), (std::map<std::string, HookSessionStatus>{{"claude:new", HookSessionStatus::idle}}));
}

TEST_F(SessionLoop, PastTheBoundTheSessionHeardFromLongestAgoGoesFirst) {
    // The oldest of all waits for the user: it stays while others can go.
    process_in("waiting", HookEventType::pre_tool_use, "Bash");
    for (std::size_t i = 0; i + 1 < kMaxHookSessions; ++i) {
        now_ += std::chrono::milliseconds(1);
        process_in("s" + std::to_string(i), HookEventType::session_start);
    }
    EXPECT_EQ(table().size(), kMaxHookSessions);
    now_ += std::chrono::milliseconds(1);
    process_in("s0", HookEventType::user_prompt_submit);  // heard from again: now the newest
    now_ += std::chrono::milliseconds(1);
    process_in("one-more", HookEventType::session_start);
    auto sessions = table();
    EXPECT_EQ(sessions.size(), kMaxHookSessions);
    EXPECT_EQ(sessions.count("claude:waiting"), 1u);
    EXPECT_EQ(sessions.count("claude:s0"), 1u);
    EXPECT_EQ(sessions.count("claude:s1"), 0u) << "the oldest idle session went";
    EXPECT_EQ(sessions.count("claude:one-more"), 1u);
}

// A tool call whose sender waits for no answer (another program of the user may send one) is not
// put to the user: nothing could answer it, and it takes none of the places of those that wait.
TEST_F(SessionLoop, ACallThatWaitsForNoAnswerIsNeverPutToTheUser) {
    auto unread = tracker_.subscribe_approvals();
    for (const HookEventType type : {HookEventType::pre_tool_use, HookEventType::permission_request}) {
        SCOPED_TRACE(hook_event_debug_name(type));
        auto note = envelope(type, Json::object(), "Bash");
        note.session_id = "noted";
        note.tool_input = Json{{"command", "make"}};
        ASSERT_FALSE(note.expects_response);
        const auto kinds = process(note);
        EXPECT_EQ(std::find(kinds.begin(), kinds.end(), Kind::tool_approval_pending), kinds.end());
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), Kind::tool_decided), kinds.end());
        EXPECT_EQ(decided_, BridgeDecision::ask);
        EXPECT_EQ(status("claude:noted"), HookSessionStatus::processing);
        EXPECT_EQ(unread.unread_requests(), 0u);
    }
    // The same call as the bridge sends it still waits for the user.
    process_in("noted", HookEventType::permission_request, "Bash");
    EXPECT_EQ(status("claude:noted"), HookSessionStatus::waiting_approval);
    EXPECT_EQ(unread.unread_requests(), 1u);
}

// With a page open, Codex's pre-tool-use hook of a command is answered at once, undecided, and the
// session goes on working; the permission request Codex sends when it would ask its user waits, as
// does its question.
TEST_F(SessionLoop, CodexPreToolUseIsLeftToCodexAndItsPermissionRequestWaits) {
    auto as_codex = [](BridgeEnvelope e) {
        e.provider = AgentProvider::Kind::codex;
        e.session_id = "thread-1";
        e.tool_input = Json{{"command", "ls"}};
        return e;
    };
    decided_.reset();
    EXPECT_EQ(process_as_sent(as_codex(envelope(HookEventType::pre_tool_use, Json::object(), "Bash"))),
              (std::vector<Kind>{Kind::started, Kind::activity, Kind::tool_decided, Kind::activity}));
    EXPECT_EQ(decided_, BridgeDecision::ask);
    EXPECT_EQ(status("codex:thread-1"), HookSessionStatus::processing);
    EXPECT_EQ(process_as_sent(as_codex(envelope(HookEventType::permission_request, Json::object(), "Bash"))),
              (std::vector<Kind>{Kind::tool_approval_pending, Kind::activity}));
    EXPECT_EQ(status("codex:thread-1"), HookSessionStatus::waiting_approval);
    EXPECT_EQ(process_as_sent(as_codex(envelope(HookEventType::pre_tool_use, Json::object(), "request_user_input"))),
              (std::vector<Kind>{Kind::tool_approval_pending, Kind::activity}));
}

TEST_F(SessionLoop, BypassModeHandsPreToolUseBackButHoldsPermissionRequests) {
    const Json bypass{{"permission_mode", "bypassPermissions"}};
    auto decided = process(HookEventType::pre_tool_use, bypass, "Bash");
    EXPECT_EQ(decided.at(decided.size() - 2), Kind::tool_decided);
    EXPECT_EQ(status(), HookSessionStatus::processing);
    EXPECT_EQ(process(HookEventType::permission_request, bypass, "Bash"),
              (std::vector<Kind>{Kind::tool_approval_pending, Kind::activity}));
}

}  // namespace

namespace {

TEST_F(SessionLoop, WithNoApprovalConsumerAnAskIsAnsweredAtOnce) {
    consumer_.reset();
    auto call = envelope(HookEventType::pre_tool_use, Json::object(), "Bash");
    call.tool_input = Json{{"command", "make"}};
    call.expects_response = true;
    std::optional<HookConnectionOutcome> outcome;
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { outcome = co_await server_->accept_envelope(call, std::nullopt); },
        asio::detached);
    EXPECT_EQ(process(call), (std::vector<Kind>{Kind::started, Kind::activity, Kind::tool_decided, Kind::activity}));
    EXPECT_EQ(decided_, BridgeDecision::ask);
    EXPECT_EQ(status(), HookSessionStatus::processing);
    ASSERT_TRUE(outcome && outcome->reply) << "the waiting bridge is answered, not parked";
    EXPECT_EQ(outcome->reply->decision, BridgeDecision::ask);
    EXPECT_EQ(outcome->reply->reason, std::nullopt);

    // Once a consumer registers, the same call waits for the user; when it leaves, no longer.
    auto registration = tracker_.approval_consumers().add();
    EXPECT_EQ(process(HookEventType::pre_tool_use, Json::object(), "Bash"),
              (std::vector<Kind>{Kind::tool_approval_pending, Kind::activity}));
    registration.reset();
    EXPECT_EQ(process(HookEventType::pre_tool_use, Json::object(), "Bash"),
              (std::vector<Kind>{Kind::tool_decided, Kind::activity}));
    EXPECT_EQ(decided_, BridgeDecision::ask);
}

// Nothing the agents ask about is approved by the program itself: with nobody at the window the
// bridge is handed an ask (it prints no decision and the agent asks its own way), and with a page
// open the call waits for the user, but for Codex's pre-tool-use hook, which is left to Codex's own
// rules. Read-only looking names, an MCP tool and look-alikes included.
TEST_F(SessionLoop, NoToolOfEitherAgentIsApprovedWithoutTheUser) {
    const Json file_outside{{"file_path", "/home/someone/private/notes.txt"}};
    const std::vector<std::string> tools = {
        "Read",     "Glob",       "Grep", "LS",       "NotebookRead",          "read_file",
        "list_dir", "grep_files", "Bash", "WebFetch", "mcp__files__read_file", "Read ",
        "read",     "ReadFile",   ""};
    for (const AgentProvider& provider :
         {AgentProvider(AgentProvider::Kind::claude_code), AgentProvider(AgentProvider::Kind::codex)}) {
        for (const HookEventType type : {HookEventType::pre_tool_use, HookEventType::permission_request}) {
            for (const std::string& tool : tools) {
                const std::string where =
                    std::string(provider.as_str()) + " " + std::string(hook_event_debug_name(type)) + " [" + tool + "]";
                auto call = envelope(type, Json::object(), tool);
                call.provider = provider;
                call.tool_input = file_outside;
                call.expects_response = true;

                consumer_.reset();
                std::optional<HookConnectionOutcome> outcome;
                asio::co_spawn(
                    io_,
                    [&]() -> asio::awaitable<void> { outcome = co_await server_->accept_envelope(call, std::nullopt); },
                    asio::detached);
                decided_.reset();
                process(call);
                EXPECT_EQ(decided_, BridgeDecision::ask) << where;
                ASSERT_TRUE(outcome && outcome->reply) << where;
                EXPECT_EQ(outcome->reply->decision, BridgeDecision::ask) << where;

                auto registration = tracker_.approval_consumers().add();
                call.id = *Uuid::new_v4();
                if (provider.kind() == AgentProvider::Kind::codex && type == HookEventType::pre_tool_use) {
                    // Codex's own rules come after this hook: the call is left to them at once,
                    // undecided, and what Codex asks its user comes as its permission request.
                    std::optional<HookConnectionOutcome> left;
                    asio::co_spawn(
                        io_,
                        [&]() -> asio::awaitable<void> {
                            left = co_await server_->accept_envelope(call, std::nullopt);
                        },
                        asio::detached);
                    decided_.reset();
                    const auto kinds = process(call);
                    EXPECT_EQ(decided_, BridgeDecision::ask) << where;
                    ASSERT_TRUE(left && left->reply) << where;
                    EXPECT_EQ(left->reply->decision, BridgeDecision::ask) << where;
                    EXPECT_EQ(std::find(kinds.begin(), kinds.end(), Kind::tool_approval_pending), kinds.end()) << where;
                    continue;
                }
                // Its bridge waits; the user's answer (sent to the terminal, which nothing
                // remembers for the next call) ends the wait once the request was shown.
                std::optional<HookConnectionOutcome> waiting;
                asio::co_spawn(
                    io_,
                    [&]() -> asio::awaitable<void> { waiting = co_await server_->accept_envelope(call, std::nullopt); },
                    asio::detached);
                asio::co_spawn(
                    io_,
                    [&]() -> asio::awaitable<void> {
                        co_await process_hook_envelope(call, tracker_, *server_, codex_);
                        (void)co_await server_->resolve_approval(call.id, BridgeDecision::ask, std::nullopt,
                                                                 std::nullopt);
                    },
                    asio::detached);
                io_.restart();
                io_.run();
                const auto kinds = received();
                ASSERT_TRUE(waiting && waiting->reply) << where;
                EXPECT_EQ(waiting->reply->decision, BridgeDecision::ask) << where;
                EXPECT_NE(std::find(kinds.begin(), kinds.end(), Kind::tool_approval_pending), kinds.end()) << where;
                EXPECT_EQ(std::find(kinds.begin(), kinds.end(), Kind::tool_decided), kinds.end()) << where;
            }
        }
    }
}

TEST_F(SessionLoop, CodexStateIsReadOnTheBlockingPoolOutsideTheSessionLock) {
    orvane::platform::fakes::TempDir home;
    std::filesystem::create_directories(home.path() / ".codex");
    const auto file = home.path() / ".codex" / ".codex-global-state.json";
    std::ofstream(file) << R"({"electron-persisted-atom-state":{"heartbeat-thread-permissions-by-id":)"
                           R"({"thread-1":{"approvalPolicy":"never"}}}})";
    asio::io_context blocking;
    CodexGlobalState codex(home.path(), blocking.get_executor());

    // The test holds the session table, as another hook event would.
    std::optional<orvane::async::AsyncLocked<SessionTable>::Guard> held;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await tracker_.sessions().lock();
            if (guard) held.emplace(std::move(*guard));
        },
        asio::detached);
    io_.restart();
    io_.run();
    ASSERT_TRUE(held);

    auto call = envelope(HookEventType::pre_tool_use, Json::object(), "Bash");
    call.provider = AgentProvider::Kind::codex;
    call.session_id = "codex:thread-1";
    asio::co_spawn(io_, process_hook_envelope(call, tracker_, *server_, codex), asio::detached);
    io_.restart();
    io_.poll();
    // The read is waiting on the blocking side, not behind the lock, and runs there now.
    EXPECT_GT(blocking.poll(), 0u);
    std::filesystem::remove(file);
    io_.restart();
    io_.poll();
    EXPECT_TRUE(received().empty()) << "the session change itself still waits for the lock";

    held.reset();
    io_.restart();
    io_.run();
    const auto kinds = received();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), Kind::tool_decided), kinds.end());
    EXPECT_EQ(decided_, BridgeDecision::allow) << "decided from what was read under the lock";
}

// ---- the daemon on a real socket -----------------------------------------------------------------

using orvane::platform::IoStatus;
using orvane::platform::LocalStreamConnection;

std::chrono::steady_clock::time_point soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

// Keeps the log records written while it lives.
class LogRecords : public orvane::testing_support::LogCapture {
public:
    std::size_t count(orvane::log::Level level, std::string_view text) const {
        const auto lines = all();
        return std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.level == level && line.message.find(text) != std::string::npos;
        });
    }
    // Waits, with a generous limit, until a record like this has been written.
    bool wait_for(orvane::log::Level level, std::string_view text) const {
        return orvane::testing_support::eventually([&] { return count(level, text) > 0; }, std::chrono::seconds(20),
                                                   std::chrono::milliseconds(10));
    }
};

class LiveDaemon : public ::testing::Test {
protected:
    LiveDaemon() : runtime_(orvane::Runtime::Options{.workers = 2, .blocking_threads = 1}) {
        HookDaemonConfig config;
        config.endpoint = socket_path();
        // Long enough that nothing in these tests is cut off by it.
        config.read_deadline = std::chrono::minutes(10);
        auto daemon = HookDaemon::start_with(
            config, runtime_.executor(), runtime_.blocking_executor(), std::make_unique<DefaultToolApprovalPolicy>(),
            std::nullopt,
            [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds_.load())); });
        EXPECT_TRUE(daemon.has_value()) << daemon.error().message();
        daemon_ = *daemon;
    }
    ~LiveDaemon() override { runtime_.stop(); }

    std::filesystem::path socket_path() const { return dir_.path() / "quor-hooks-test"; }

    LocalStreamConnection connect() {
        auto client = LocalStreamConnection::connect(socket_path());
        EXPECT_TRUE(client.has_value()) << client.error().message();
        return client ? std::move(*client) : LocalStreamConnection();
    }

    bool wait_for_open(std::size_t count) {
        for (int i = 0; i < 2000; ++i) {
            if (daemon_->open_connections_for_test() == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static constexpr auto warn = orvane::log::Level::warn;
    static constexpr auto debug = orvane::log::Level::debug;

    LogRecords logs_;
    orvane::platform::fakes::TempDir dir_;
    std::atomic<std::int64_t> seconds_{1000};
    orvane::Runtime runtime_;
    std::shared_ptr<HookDaemon> daemon_;
};

TEST_F(LiveDaemon, ConnectionsBeyondTheCapAreClosedOnAcceptAndLoggedOnceAMinute) {
    EXPECT_EQ(HookDaemonConfig{}.max_connections, 256u);
    std::vector<LocalStreamConnection> idle;
    for (std::size_t i = 0; i < kMaxHookConnections; ++i) idle.push_back(connect());
    ASSERT_TRUE(wait_for_open(kMaxHookConnections));

    auto refused = [&] {
        auto client = connect();
        char byte;
        return client.read_exact(&byte, 1, soon()).status == IoStatus::eof;
    };
    const std::string_view line = "connection limit reached";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(refused());
    EXPECT_EQ(logs_.count(warn, line), 1u);
    seconds_ += 59;
    EXPECT_TRUE(refused());
    EXPECT_EQ(logs_.count(warn, line), 1u);
    seconds_ += 1;
    EXPECT_TRUE(refused());
    EXPECT_EQ(logs_.count(warn, line), 2u);
    EXPECT_EQ(daemon_->open_connections_for_test(), kMaxHookConnections) << "the connections already open are kept";

    // A place that frees up is taken again: a tool call is answered (with nobody to ask, it is
    // handed back to the agent).
    idle.pop_back();
    ASSERT_TRUE(wait_for_open(kMaxHookConnections - 1));
    const std::string body = write_bridge_envelope(tool_request("Read", std::nullopt, "after-cap"));
    auto client = connect();
    ASSERT_TRUE(client.write_all(frame_length_prefix(body.size()) + body, soon()).ok());
    char header[4];
    ASSERT_TRUE(client.read_exact(header, 4, soon()).ok());
    std::string reply(decode_frame_length(header), '\0');
    ASSERT_TRUE(client.read_exact(reply.data(), reply.size(), soon()).ok());
    EXPECT_EQ(parse_bridge_response(reply)->decision, BridgeDecision::ask);
}

TEST_F(LiveDaemon, AClientThatSendsNothingIsADebugLineAndAPartialFrameAWarning) {
    connect().close();
    ASSERT_TRUE(logs_.wait_for(debug, "client closed without sending a frame"));
    EXPECT_EQ(logs_.count(warn, "client error"), 0u);

    auto partial = connect();
    ASSERT_TRUE(partial.write_all(std::string("\x05\x00", 2), soon()).ok());
    partial.close();
    EXPECT_TRUE(logs_.wait_for(warn, "client error: read len: early eof"));
}

// The daemon takes at once what a client already sent and waits for the rest: a frame that comes
// in pieces is answered as one written whole, wherever it is cut; one cut short is an error.
TEST_F(LiveDaemon, AFrameInPiecesIsAnsweredAndOneCutShortIsAnError) {
    const std::string body = write_bridge_envelope(tool_request("Read", std::nullopt, "in-pieces"));
    const std::string frame = frame_length_prefix(body.size()) + body;
    for (const std::size_t cut : {std::size_t{2}, std::size_t{4}, std::size_t{4 + body.size() / 2}}) {
        SCOPED_TRACE(cut);
        auto client = connect();
        ASSERT_TRUE(client.write_all(frame.substr(0, cut), soon()).ok());
        // Long enough for the daemon to have taken the first piece and to wait for the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(client.write_all(frame.substr(cut), soon()).ok());
        char header[4];
        ASSERT_TRUE(client.read_exact(header, 4, soon()).ok());
        std::string reply(decode_frame_length(header), '\0');
        ASSERT_TRUE(client.read_exact(reply.data(), reply.size(), soon()).ok());
        auto parsed = parse_bridge_response(reply);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->decision, BridgeDecision::ask);
    }
    auto cut_short = connect();
    ASSERT_TRUE(cut_short.write_all(frame.substr(0, 4 + body.size() / 2), soon()).ok());
    cut_short.close();
    EXPECT_TRUE(logs_.wait_for(warn, "client error: read payload: early eof"));
}

// A client sends one frame and then only waits: anything more counts as its hang-up, whether it
// came in the same write as the frame (and was read with it) or later. A call waiting for the user
// is then withdrawn and the connection ends without a reply.
TEST_F(LiveDaemon, BytesAfterTheFrameEndACallWaitingForTheUser) {
    auto registration = daemon_->register_approval_consumer();
    auto pending = [&] {
        return asio::co_spawn(runtime_.executor(), daemon_->pending_count_for_test(), asio::use_future).get();
    };
    for (const bool with_the_frame : {true, false}) {
        SCOPED_TRACE(with_the_frame ? "in the frame's write" : "after the call was parked");
        const std::string body = write_bridge_envelope(tool_request("Bash", Json{{"command", "make"}}, "more"));
        auto client = connect();
        const std::string frame = frame_length_prefix(body.size()) + body;
        ASSERT_TRUE(client.write_all(with_the_frame ? frame + "x" : frame, soon()).ok());
        if (!with_the_frame) {
            ASSERT_TRUE(orvane::testing_support::eventually([&] { return pending() == 1; }, std::chrono::seconds(20),
                                                            std::chrono::milliseconds(10)));
            ASSERT_TRUE(client.write_all("x", soon()).ok());
        }
        // Its end (a reset when the daemon closes with the byte still unread), and no reply.
        char byte;
        const auto read = client.read_exact(&byte, 1, soon()).status;
        EXPECT_TRUE(read == IoStatus::eof || read == IoStatus::error) << static_cast<int>(read);
        EXPECT_TRUE(orvane::testing_support::eventually([&] { return pending() == 0; }, std::chrono::seconds(20),
                                                        std::chrono::milliseconds(10)));
    }
}

using orvane::testing_support::threads_named;

// The socket is served by one thread the daemon owns: stopping the daemon joins it, and so does
// dropping a daemon nobody stopped.
TEST_F(LiveDaemon, ItsOwnNamedThreadIsJoinedByStopOrWhenTheDaemonGoes) {
    auto named = [](std::size_t count) {
        return orvane::testing_support::eventually([&] { return threads_named("hook-socket") == count; },
                                                   std::chrono::seconds(20), std::chrono::milliseconds(10));
    };
    ASSERT_TRUE(named(1));

    HookDaemonConfig config;
    config.endpoint = dir_.path() / "quor-hooks-second";
    auto second = HookDaemon::start(config, runtime_.executor(), runtime_.blocking_executor());
    ASSERT_TRUE(second.has_value()) << second.error().message();
    ASSERT_TRUE(named(2));
    second->reset();
    EXPECT_EQ(threads_named("hook-socket"), 1u) << "joined when the daemon went";

    asio::co_spawn(runtime_.executor(), daemon_->stop(), asio::use_future).get();
    EXPECT_EQ(threads_named("hook-socket"), 0u) << "joined by stop";
}

// Nothing is served after stop, so nothing is left hanging on it: a call waiting for the user and
// a client inside its frame both see their stream end, and stop returns once the thread is joined.
TEST_F(LiveDaemon, StopEndsTheConnectionsStillOpen) {
    auto registration = daemon_->register_approval_consumer();
    const std::string body = write_bridge_envelope(tool_request("Bash", Json{{"command", "make"}}, "stop"));
    auto waiting = connect();
    ASSERT_TRUE(waiting.write_all(frame_length_prefix(body.size()) + body, soon()).ok());
    ASSERT_TRUE(orvane::testing_support::eventually(
        [&] {
            return asio::co_spawn(runtime_.executor(), daemon_->pending_count_for_test(), asio::use_future).get() == 1;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(10)));
    auto partial = connect();
    ASSERT_TRUE(partial.write_all(std::string("\x05\x00", 2), soon()).ok());
    ASSERT_TRUE(wait_for_open(2));

    asio::co_spawn(runtime_.executor(), daemon_->stop(), asio::use_future).get();
    char byte;
    EXPECT_EQ(waiting.read_exact(&byte, 1, soon()).status, IoStatus::eof);
    EXPECT_EQ(partial.read_exact(&byte, 1, soon()).status, IoStatus::eof);
    EXPECT_EQ(daemon_->open_connections_for_test(), 0u);
    EXPECT_EQ(asio::co_spawn(runtime_.executor(), daemon_->pending_count_for_test(), asio::use_future).get(), 0u)
        << "the waiting call was withdrawn, not left parked";
}

TEST_F(LiveDaemon, StopRemovesItsOwnSocketFile) {
    ASSERT_TRUE(std::filesystem::exists(socket_path()));
    asio::co_spawn(runtime_.executor(), daemon_->stop(), asio::use_future).get();
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
    EXPECT_FALSE(LocalStreamConnection::connect(socket_path()).has_value());
    // Stopping twice is harmless.
    asio::co_spawn(runtime_.executor(), daemon_->stop(), asio::use_future).get();
}

}  // namespace
