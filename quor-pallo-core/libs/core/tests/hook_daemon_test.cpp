#include "quor_pallo_core/hook_daemon.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace {
using namespace quor::core;
namespace asio = boost::asio;

// The intake and resolution driven directly on one io_context, with a clock the test moves.
class Intake : public ::testing::Test {
  protected:
    Intake()
        : envelopes_(16),
          loop_rx_(envelopes_.subscribe()),
          server_(std::make_shared<HookSocketServer>("unused", envelopes_, std::nullopt,
                                                     [this] { return now_; })) {}

    BridgeEnvelope request(std::string command, std::string session = "s") {
        BridgeEnvelope e;
        e.id = *Uuid::new_v4();
        e.provider = AgentProvider::Kind::claude_code;
        e.session_id = std::move(session);
        e.event_type = HookEventType::pre_tool_use;
        e.tool_name = "Bash";
        e.tool_input = Json{{"command", std::move(command)}};
        e.expects_response = true;
        return e;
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
                result = co_await server_->resolve_approval(id, decision, std::string("r"),
                                                            std::nullopt);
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
    EXPECT_EQ(resolve(a.id, BridgeDecision::deny).error().message(),
              "no pending approval for " + a.id.to_string());
}

TEST_F(Intake, AskIsNotRemembered) {
    auto a = request("x");
    auto slot = start(a);
    ASSERT_TRUE(resolve(a.id, BridgeDecision::ask).has_value());
    EXPECT_FALSE(start(request("x"))->has_value());
}

TEST(EnvelopeFrame, DecodeErrors) {
    EXPECT_EQ(decode_envelope_frame(std::string("\x01\x00", 2)).error().message(),
              "read len: early eof");
    EXPECT_EQ(decode_envelope_frame(frame_length_prefix(kMaxFrameBody + 1)).error().message(),
              "envelope too large: 1048577 bytes");
    EXPECT_TRUE(decode_envelope_frame(frame_length_prefix(0))
                    .error()
                    .message()
                    .starts_with("parse envelope: "));
    EXPECT_TRUE(decode_envelope_frame(frame_length_prefix(10) + "{}")
                    .error()
                    .message()
                    .starts_with("read payload: "));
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
          tracker_(events_, std::make_unique<DefaultToolApprovalPolicy>()),
          server_(std::make_shared<HookSocketServer>("unused", envelopes_, std::nullopt)) {}

    std::vector<Kind> process(HookEventType type, Json context,
                              std::optional<std::string> tool = std::nullopt) {
        BridgeEnvelope e;
        e.id = *Uuid::new_v4();
        e.provider = AgentProvider::Kind::claude_code;
        e.session_id = "s";
        e.event_type = type;
        e.tool_name = std::move(tool);
        e.context = std::move(context);
        asio::co_spawn(io_, process_hook_envelope(e, tracker_, *server_, std::nullopt),
                       asio::detached);
        io_.restart();
        io_.run();
        std::vector<Kind> kinds;
        while (auto event = rx_.try_recv()) {
            kinds.push_back(event->kind);
            last_ = *event;
        }
        return kinds;
    }

    HookSessionStatus status() {
        std::optional<HookSessionStatus> result;
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
                auto table = co_await tracker_.sessions().lock();
                result = (*table)->at("claude:s").status;
            },
            asio::detached);
        io_.restart();
        io_.run();
        return *result;
    }

    asio::io_context io_;
    orvane::async::BroadcastSender<HookSessionEvent> events_;
    orvane::async::BroadcastReceiver<HookSessionEvent> rx_;
    orvane::async::BroadcastSender<BridgeEnvelope> envelopes_;
    HookSessionTracker tracker_;
    std::shared_ptr<HookSocketServer> server_;
    HookSessionEvent last_;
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
    EXPECT_EQ(process(HookEventType::session_end, Json::object()),
              (std::vector<Kind>{Kind::activity, Kind::ended}));
    EXPECT_EQ(status(), HookSessionStatus::ended);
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
