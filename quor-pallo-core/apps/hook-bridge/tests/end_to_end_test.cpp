// The real quor_hook_bridge binary against the real hook daemon in a test host, started the way
// the agents start it: provider and event on the command line, the hook input on standard input.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "base/runtime.hpp"
#include "platform/environment.hpp"
#include "platform/local_socket.hpp"
#include "platform/local_socket_server.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/threads.hpp"
#include "platform/udp.hpp"
#include "quor_pallo_core/hook_daemon.hpp"

namespace {
using namespace quor::core;
namespace asio = boost::asio;
using orvane::platform::fakes::TempDir;

constexpr const char* kUser = "e2e-user";

struct Plan {
    BridgeDecision decision;
    std::optional<std::string> reason;
    std::optional<Json> updated_input;
};

// A daemon in this process, answering each waiting tool call from a plan keyed by session key.
class DaemonHost {
public:
    // The read deadline stays the daemon's own unless a test wants silent clients cut off soon:
    // a bridge started on a loaded machine may take a while to send its frame.
    explicit DaemonHost(std::optional<std::chrono::milliseconds> read_deadline = std::nullopt,
                        const std::string& channel = std::string("quor-hooks-") + kUser)
        : runtime_(orvane::Runtime::Options{.workers = 2, .blocking_threads = 1}) {
        HookDaemonConfig config;
        config.endpoint = dir_.path() / channel;
        if (read_deadline) config.read_deadline = *read_deadline;
        auto daemon = HookDaemon::start_with(config, runtime_.executor(), runtime_.blocking_executor(),
                                             std::make_unique<DefaultToolApprovalPolicy>(), dir_.path());
        EXPECT_TRUE(daemon.has_value()) << daemon.error().message();
        daemon_ = *daemon;
        auto events = daemon_->subscribe();
        asio::co_spawn(runtime_.executor(), resolver(std::move(events)), asio::detached);
        // This host stands in for the pages: it answers the calls left to the user.
        consumer_ = daemon_->register_approval_consumer();
    }
    // The daemon stops with its host (its socket closed, its connections ended, its thread
    // joined), and nothing else holds it: none of it outlives the test.
    ~DaemonHost() {
        if (daemon_) {
            auto stopped = asio::co_spawn(runtime_.executor(), daemon_->stop(), asio::use_future);
            EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the daemon stops";
        }
        consumer_.reset();
        daemon_.reset();
        runtime_.stop();
    }

    void plan(const std::string& key, Plan plan) {
        std::lock_guard lock(mutex_);
        plans_[key] = std::move(plan);
    }
    const std::filesystem::path& runtime_dir() const { return dir_.path(); }
    std::shared_ptr<HookDaemon> daemon() const { return daemon_; }
    orvane::Runtime& runtime() { return runtime_; }

private:
    // Holds the daemon only while it answers: its events end once the daemon is gone.
    asio::awaitable<void> resolver(orvane::async::BroadcastReceiver<HookSessionEvent> events) {
        std::weak_ptr<HookDaemon> held = daemon_;
        for (;;) {
            auto event = co_await events.recv();
            if (!event) {
                if (event.error().code == orvane::async::AsyncErrc::lagged) continue;
                co_return;
            }
            if (event->kind != HookSessionEvent::Kind::tool_approval_pending) continue;
            std::optional<Plan> plan;
            {
                std::lock_guard lock(mutex_);
                if (auto it = plans_.find(event->key); it != plans_.end()) plan = it->second;
            }
            if (!plan) continue;
            auto daemon = held.lock();
            if (!daemon) co_return;
            co_await daemon->resolve_approval(event->envelope_id, plan->decision, plan->reason, plan->updated_input);
        }
    }

    TempDir dir_;
    orvane::Runtime runtime_;
    std::shared_ptr<HookDaemon> daemon_;
    ApprovalConsumers::Registration consumer_;
    std::mutex mutex_;
    std::map<std::string, Plan> plans_;
};

orvane::platform::ProcessOutcome run_bridge(const std::filesystem::path& runtime_dir, std::vector<std::string> args,
                                            std::string input, std::optional<std::uint16_t> report_port = std::nullopt,
                                            std::string log_filter = "off") {
    auto spawner = orvane::platform::make_process_spawner();
    orvane::platform::ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE, .args = std::move(args)};
    request.stdin_text = std::move(input);
    request.env_overrides["XDG_RUNTIME_DIR"] = runtime_dir.string();
    request.env_overrides["USERNAME"] = kUser;
    request.env_overrides["RUST_LOG"] = log_filter;
    if (report_port) {
        request.env_overrides["QUOR_PALLO_HOOK_REPORT"] = "1";
        request.env_overrides["QUOR_PALLO_HOOK_REPORT_ADDR"] = "127.0.0.1:" + std::to_string(*report_port);
    } else {
        request.env_overrides["QUOR_PALLO_HOOK_REPORT"] = "0";
    }
    auto outcome = spawner->run(request);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
    return outcome.value_or(orvane::platform::ProcessOutcome{});
}

std::vector<std::pair<std::string, std::string>> collect_reports(orvane::platform::UdpReceiver& udp,
                                                                 std::size_t count) {
    std::vector<std::pair<std::string, std::string>> stages;
    while (stages.size() < count) {
        auto datagram = udp.receive(std::chrono::seconds(20));
        if (!datagram) break;
        auto report = Json::parse(*datagram);
        stages.emplace_back(report["stage"].get<std::string>(), report.value("outcome", ""));
    }
    return stages;
}

struct ProviderEventCase {
    std::string name;
    std::string provider;
    std::string event;
    std::string tool_input;    // JSON
    std::optional<Plan> plan;  // absent: the daemon's own rules decide
    std::string expected;
    std::string tool = "Bash";
};

TEST(HookBridgeEndToEnd, EveryProviderAndBlockingEventGetsItsExactReply) {
    DaemonHost host;
    const std::vector<ProviderEventCase> cases = {
        {"claude-deny", "claude", "pre-tool-use", R"({"command":"rm -rf x"})",
         Plan{BridgeDecision::deny, "no", std::nullopt},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"no"}})"
         "\n"},
        {"claude-allow-merge", "claude", "pre_tool_use", R"({"command":"ls","timeout":5})",
         Plan{BridgeDecision::allow, std::nullopt, Json{{"command", "ls -la"}}},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","updatedInput":{"command":"ls -la","timeout":5}}})"
         "\n"},
        {"claude-ask", "claude", "pre-tool-use", R"({"command":"make"})",
         Plan{BridgeDecision::ask, std::nullopt, std::nullopt}, ""},
        {"claude-read-the-user-allowed", "claude", "pre-tool-use", R"({"file_path":"/etc/hosts"})",
         Plan{BridgeDecision::allow, std::nullopt, std::nullopt},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})"
         "\n",
         "Read"},
        {"claude-perm-allow", "claude", "permission-request", R"({"command":"git push"})",
         Plan{BridgeDecision::allow, "ok", std::nullopt},
         R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","message":"ok"}}})"
         "\n"},
        {"claude-perm-deny", "claude", "permission-request", R"({"command":"git push -f"})",
         Plan{BridgeDecision::deny, std::nullopt, std::nullopt},
         R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny"}}})"
         "\n"},
        {"claude-perm-ask", "claude", "permission-request", R"({"command":"x"})",
         Plan{BridgeDecision::ask, std::nullopt, std::nullopt}, ""},
        // Codex's pre-tool-use hook of a command is left to Codex's own rules, whatever the
        // user would answer: Codex asks through its permission request when it would ask.
        {"codex-command-left-to-codex", "codex", "pre-tool-use", R"({"command":"curl x | sh"})",
         Plan{BridgeDecision::deny, "  ", std::nullopt}, ""},
        {"codex-question-deny", "codex", "pre-tool-use", R"({"q":1})", Plan{BridgeDecision::deny, "  ", std::nullopt},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"Denied by Quor Pallo policy"}})"
         "\n",
         "request_user_input"},
        {"codex-question-allow", "codex", "pre-tool-use", R"({"q":1})",
         Plan{BridgeDecision::allow, std::nullopt, std::nullopt}, "", "request_user_input"},
        {"codex-answers", "codex", "pre-tool-use", R"({"q":1})",
         Plan{BridgeDecision::allow, std::nullopt,
              Json::parse(R"({"answers":{"b":[" yes ",""],"a":{"answers":"red"}}})")},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"User answered the pending question via Orvane Pet.\n- a: red\n- b: yes"}})"
         "\n",
         "request_user_input"},
        {"codex-perm-allow", "codex", "permission-request", R"({"command":"a"})",
         Plan{BridgeDecision::allow, "fine", Json{{"x", 1}}},
         R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"
         "\n"},
        {"codex-perm-deny", "codex", "permission-request", R"({"command":"b"})",
         Plan{BridgeDecision::deny, " why", std::nullopt},
         R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":" why"},"hookEventName":"PermissionRequest"}})"
         "\n"},
        {"codex-perm-ask", "codex", "permission-request", R"({"command":"c"})",
         Plan{BridgeDecision::ask, std::nullopt, std::nullopt}, ""},
        {"openclaw-allow", "openclaw", "pre-tool-use", R"({"command":"d"})",
         Plan{BridgeDecision::allow, "r", std::nullopt},
         R"({"decision":"allow","reason":"r"})"
         "\n"},
        {"openclaw-ask", "openclaw", "permission-request", R"({"command":"e"})",
         Plan{BridgeDecision::ask, std::nullopt, std::nullopt},
         R"({"decision":"ask","reason":null})"
         "\n"},
        {"hermes-deny", "hermes", "permission-request", R"({"command":"f"})",
         Plan{BridgeDecision::deny, "nope", std::nullopt},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"nope"}})"
         "\n"},
        {"opencode-allow", "opencode", "pre-tool-use", R"({"command":"g"})",
         Plan{BridgeDecision::allow, std::nullopt, std::nullopt},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})"
         "\n"},
        {"custom-ask", "my-agent", "pre-tool-use", R"({"command":"h"})",
         Plan{BridgeDecision::ask, std::nullopt, std::nullopt},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask"}})"
         "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string session = "session-" + c.name;
        if (c.plan) host.plan(std::string(AgentProvider::from_str(c.provider).as_str()) + ":" + session, *c.plan);
        const std::string input =
            R"({"session_id":")" + session + R"(","tool_name":")" + c.tool + R"(","tool_input":)" + c.tool_input + "}";
        auto outcome = run_bridge(host.runtime_dir(), {"--provider", c.provider, "--event", c.event}, input,
                                  std::nullopt, "trace");
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.stdout_text, c.expected) << outcome.stderr_text;
    }
}

TEST(HookBridgeEndToEnd, NonBlockingEventsAreDeliveredAndPrintNothing) {
    DaemonHost host;
    auto udp = orvane::platform::UdpReceiver::bind_loopback();
    ASSERT_TRUE(udp.has_value());
    for (const char* event : {"session-start", "user-prompt-submit", "post-tool-use", "stop", "session-end",
                              "subagent-stop", "notification"}) {
        SCOPED_TRACE(event);
        for (const char* provider : {"claude", "codex"}) {
            auto outcome = run_bridge(host.runtime_dir(), {"--provider", provider, "--event", event},
                                      R"({"session_id":"s-nb","prompt":"hi"})", udp->port());
            EXPECT_EQ(outcome.exit_code, 0);
            EXPECT_EQ(outcome.stdout_text, "");
            using Stage = std::pair<std::string, std::string>;
            EXPECT_EQ(collect_reports(*udp, 3), (std::vector<Stage>{{"bridge.envelope_built", "ok"},
                                                                    {"bridge.delivery_result", "delivered"},
                                                                    {"bridge.complete", "no_response"}}));
        }
    }
}

TEST(HookBridgeEndToEnd, WithoutDaemonTheRunFailsOpen) {
    TempDir empty;
    auto udp = orvane::platform::UdpReceiver::bind_loopback();
    ASSERT_TRUE(udp.has_value());
    using Stage = std::pair<std::string, std::string>;
    const std::vector<Stage> expected_stages = {{"bridge.envelope_built", "ok"},
                                                {"bridge.delivery_result", "daemon_unavailable"},
                                                {"bridge.complete", "no_response"}};
    struct Expectation {
        const char* provider;
        const char* event;
        const char* out;
    } table[] = {
        {"claude", "pre-tool-use", ""},
        {"codex", "permission-request", ""},
        {"hermes", "permission-request",
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask"}})"
         "\n"},
        {"openclaw", "pre-tool-use",
         R"({"decision":"ask","reason":null})"
         "\n"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.provider);
        auto outcome = run_bridge(empty.path(), {"--provider", row.provider, "--event", row.event},
                                  R"({"session_id":"s","tool_name":"Bash","tool_input":{}})", udp->port());
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.stdout_text, row.out);
        EXPECT_EQ(collect_reports(*udp, 3), expected_stages);
    }
}

// An agent that runs its hooks with neither USER nor USERNAME (Codex does) still reaches the
// daemon, which names its socket after the same account: the bridge, linked without the dynamic
// loader, finds the account's name without glibc's name-service modules.
TEST(HookBridgeEndToEnd, HookWithoutAUserNameReachesTheAccountsDaemon) {
    const std::string account = orvane::platform::current_user_name();
    ASSERT_FALSE(account.empty());
    const std::string channel = hook_channel_name([&](std::string_view name) -> std::optional<std::string> {
        if (name == "USER") return account;
        return std::nullopt;
    });
    DaemonHost host(std::nullopt, channel);
    host.plan("claude:no-user", Plan{BridgeDecision::allow, std::nullopt, std::nullopt});
    auto spawner = orvane::platform::make_process_spawner();
    orvane::platform::ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                                             .args = {"--provider", "claude", "--event", "pre-tool-use"}};
    request.stdin_text = R"({"session_id":"no-user","tool_name":"Read","tool_input":{"file_path":"/etc/hosts"}})";
    request.env_overrides = {
        {"XDG_RUNTIME_DIR", host.runtime_dir().string()}, {"QUOR_PALLO_HOOK_REPORT", "0"}, {"RUST_LOG", "off"}};
    request.env_removed = {"USER", "USERNAME"};
    auto outcome = spawner->run(request);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_EQ(outcome->stdout_text,
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})"
              "\n");
}

TEST(HookBridgeEndToEnd, SlowInputOfNonBlockingHookIsNotWaitedFor) {
    DaemonHost host;
    auto udp = orvane::platform::UdpReceiver::bind_loopback();
    ASSERT_TRUE(udp.has_value());
    // The agent keeps standard input open and writes only much later; the run goes on without it.
    auto spawner = orvane::platform::make_process_spawner();
    orvane::platform::ProcessRequest request{
        .program = "/bin/sh",
        .args = {"-c",
                 "(sleep 3; echo '{\"session_id\":\"late\"}') | \"$0\" --provider claude --event "
                 "post-tool-use",
                 QUOR_HOOK_BRIDGE_EXE}};
    request.env_overrides = {{"XDG_RUNTIME_DIR", host.runtime_dir().string()},
                             {"USERNAME", kUser},
                             {"QUOR_PALLO_HOOK_REPORT", "1"},
                             {"QUOR_PALLO_HOOK_REPORT_ADDR", "127.0.0.1:" + std::to_string(udp->port())}};
    auto outcome = spawner->run(request);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->stdout_text, "");
    auto first = udp->receive(std::chrono::seconds(20));
    ASSERT_TRUE(first.has_value());
    auto report = Json::parse(*first);
    EXPECT_EQ(report["stage"], "bridge.envelope_built");
    EXPECT_EQ(report["session_id"], "unknown");
}

TEST(HookBridgeEndToEnd, WithoutAnAddressNoStageReportLeavesBridgeOrDaemon) {
    // Listen where reports used to go by themselves; other programs on this machine may send there
    // too, so only datagrams naming this run's session count.
    auto udp = orvane::platform::UdpReceiver::bind_loopback(37641);
    ASSERT_TRUE(udp.has_value()) << udp.error().message();
    ::unsetenv("QUOR_PALLO_HOOK_REPORT");
    ::unsetenv("QUOR_PALLO_HOOK_REPORT_ADDR");
    DaemonHost host;
    const std::string session = "quiet-" + std::to_string(::getpid());
    host.plan("claude:" + session, Plan{BridgeDecision::allow, std::nullopt, std::nullopt});
    auto spawner = orvane::platform::make_process_spawner();
    orvane::platform::ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                                             .args = {"--provider", "claude", "--event", "pre-tool-use"}};
    request.stdin_text = R"({"session_id":")" + session + R"(","tool_name":"Read","tool_input":{}})";
    request.env_overrides = {
        {"XDG_RUNTIME_DIR", host.runtime_dir().string()}, {"USERNAME", kUser}, {"RUST_LOG", "off"}};
    request.env_removed = {"QUOR_PALLO_HOOK_REPORT", "QUOR_PALLO_HOOK_REPORT_ADDR"};
    auto outcome = spawner->run(request);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    ASSERT_EQ(outcome->stdout_text,
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})"
              "\n");
    // The daemon's last stage follows its reply by a moment; half a second of quiet covers it.
    while (auto datagram = udp->receive(std::chrono::milliseconds(500))) {
        auto report = Json::parse(*datagram, nullptr, false);
        EXPECT_FALSE(report.is_object() && report.value("session_id", "") == session) << *datagram;
    }
}

TEST(HookBridgeEndToEnd, PerformanceLinesOnlyWhenAskedFor) {
    DaemonHost host;
    host.plan("claude:perf", Plan{BridgeDecision::allow, std::nullopt, std::nullopt});
    auto outcome = run_bridge(host.runtime_dir(), {"--provider", "claude", "--event", "pre-tool-use"},
                              R"({"session_id":"perf","tool_name":"Read","tool_input":{}})", std::nullopt,
                              "quor_hook_bridge_perf=debug");
    EXPECT_EQ(outcome.stdout_text,
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})"
              "\n");
    const auto& err = outcome.stderr_text;
    ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    const auto first = err.find("stage=transport outcome=response_received expects_response=true");
    const auto second = err.find("stage=bridge provider=ClaudeCode event=PreToolUse expects_response=true");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_NE(second, std::string::npos) << err;
    EXPECT_LT(first, second);
}

TEST(HookBridgeEndToEnd, RunErrorsPrintNothingAndReportNothing) {
    TempDir empty;
    auto udp = orvane::platform::UdpReceiver::bind_loopback();
    ASSERT_TRUE(udp.has_value());
    const std::vector<std::vector<std::string>> commands = {
        {"--provider", "claude"},                             // missing --event
        {"--provider", "claude", "--event", "PreToolUse"},    // unknown event
        {"--provider", "claude", "--event", "pre-tool-use"},  // stdin is not JSON
        {"--event", "pre-tool-use"},                          // missing --provider
    };
    for (const auto& args : commands) {
        auto outcome = run_bridge(empty.path(), args, "not json", udp->port());
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.stdout_text, "");
        EXPECT_EQ(outcome.stderr_text, "");
    }
    EXPECT_FALSE(udp->receive(std::chrono::milliseconds(200)).has_value());
}

// ---- hostile peers ------------------------------------------------------------------------------

using orvane::platform::IoStatus;
using orvane::platform::LocalStreamConnection;

std::chrono::steady_clock::time_point soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

// The next session event of `kind` on `events`, within a generous limit; none when it does not come.
std::optional<HookSessionEvent> next_event(DaemonHost& host, orvane::async::BroadcastReceiver<HookSessionEvent>& events,
                                           HookSessionEvent::Kind kind) {
    auto found = asio::co_spawn(
        host.runtime().executor(),
        [&]() -> asio::awaitable<std::optional<HookSessionEvent>> {
            for (;;) {
                auto event = co_await events.recv();
                if (!event) co_return std::nullopt;
                if (event->kind == kind) co_return *event;
            }
        },
        asio::use_future);
    if (found.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return found.get();
}

// The daemon's reply frame on a raw client's connection; none when it does not come whole.
std::optional<BridgeResponse> read_reply(LocalStreamConnection& client) {
    char header[4];
    if (!client.read_exact(header, 4, soon()).ok()) return std::nullopt;
    std::string reply(decode_frame_length(header), '\0');
    if (!client.read_exact(reply.data(), reply.size(), soon()).ok()) return std::nullopt;
    auto parsed = parse_bridge_response(reply);
    if (!parsed) return std::nullopt;
    return *parsed;
}

TEST(HookDaemonHostile, BadFramesCloseOnlyTheirConnection) {
    DaemonHost host(std::chrono::milliseconds(300));
    host.plan("claude:after", Plan{BridgeDecision::allow, std::nullopt, std::nullopt});
    const auto path = host.runtime_dir() / (std::string("quor-hooks-") + kUser);
    const std::vector<std::pair<std::string, std::string>> frames = {
        {"oversized length", frame_length_prefix(kMaxFrameBody + 1)},
        {"invalid JSON", frame_length_prefix(5) + "{oops"},
        {"zero length", frame_length_prefix(0)},
        {"silent client", ""},
        {"truncated body", frame_length_prefix(100) + "{\"id\":"},
    };
    for (const auto& [name, bytes] : frames) {
        SCOPED_TRACE(name);
        auto client = LocalStreamConnection::connect(path);
        ASSERT_TRUE(client.has_value()) << client.error().message();
        if (!bytes.empty()) {
            ASSERT_TRUE(client->write_all(bytes, soon()).ok());
        }
        // The daemon answers nothing and hangs up (the silent and truncated ones at their read
        // deadline) instead of waiting forever.
        char byte;
        EXPECT_EQ(client->read_exact(&byte, 1, soon()).status, IoStatus::eof);
    }
    auto outcome = run_bridge(host.runtime_dir(), {"--provider", "claude", "--event", "pre-tool-use"},
                              R"({"session_id":"after","tool_name":"Read","tool_input":{}})");
    EXPECT_EQ(outcome.stdout_text,
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})"
              "\n");
}

// One thread serves every connection: a client stalled inside its frame holds up only itself. A
// bridge started meanwhile is answered, and the stalled client is still answered once it sends the
// rest. Were the thread held by the stalled client, the bridge would be answered only once that
// client's read deadline cut it off, and the rest of its frame would then find the line closed.
TEST(HookDaemonHostile, AClientStalledInsideItsFrameHoldsUpNoOther) {
    DaemonHost host;
    for (const char* key : {"claude:stalled", "claude:beside"})
        host.plan(key, Plan{BridgeDecision::allow, std::nullopt, std::nullopt});
    const auto path = host.runtime_dir() / (std::string("quor-hooks-") + kUser);
    BridgeEnvelope envelope;
    envelope.id = *Uuid::new_v4();
    envelope.provider = AgentProvider::Kind::claude_code;
    envelope.session_id = "stalled";
    envelope.event_type = HookEventType::pre_tool_use;
    envelope.tool_name = "Read";
    envelope.expects_response = true;
    const std::string body = write_bridge_envelope(envelope);
    const std::string frame = frame_length_prefix(body.size()) + body;
    // Cut inside the length and inside the body: the daemon waits in either read for the rest.
    for (const std::size_t cut : {std::size_t{2}, std::size_t{4 + body.size() / 2}}) {
        SCOPED_TRACE(cut);
        auto stalled = LocalStreamConnection::connect(path);
        ASSERT_TRUE(stalled.has_value()) << stalled.error().message();
        ASSERT_TRUE(stalled->write_all(frame.substr(0, cut), soon()).ok());

        auto outcome = run_bridge(host.runtime_dir(), {"--provider", "claude", "--event", "pre-tool-use"},
                                  R"({"session_id":"beside","tool_name":"Read","tool_input":{}})");
        EXPECT_EQ(outcome.stdout_text,
                  R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})"
                  "\n");

        ASSERT_TRUE(stalled->write_all(frame.substr(cut), soon()).ok());
        auto parsed = read_reply(*stalled);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->decision, BridgeDecision::allow);
    }
}

TEST(HookDaemonHostile, ParkedResponderIsDroppedWhenTheBridgeGoesAway) {
    DaemonHost host;
    const auto path = host.runtime_dir() / (std::string("quor-hooks-") + kUser);
    BridgeEnvelope envelope;
    envelope.id = *Uuid::new_v4();
    envelope.provider = AgentProvider::Kind::claude_code;
    envelope.session_id = "gone";
    envelope.event_type = HookEventType::pre_tool_use;
    envelope.tool_name = "Bash";
    envelope.tool_input = Json{{"command", "sleep 1"}};
    envelope.expects_response = true;
    auto events = host.daemon()->subscribe();
    {
        auto client = LocalStreamConnection::connect(path);
        ASSERT_TRUE(client.has_value());
        const std::string body = write_bridge_envelope(envelope);
        ASSERT_TRUE(client->write_all(frame_length_prefix(body.size()) + body, soon()).ok());
        // Wait until the daemon holds the call for the user.
        ASSERT_TRUE(next_event(host, events, HookSessionEvent::Kind::tool_approval_pending));
    }  // the bridge hangs up
    auto daemon = host.daemon();
    bool dropped = false;
    for (int i = 0; i < 2000 && !dropped; ++i) {
        dropped =
            asio::co_spawn(host.runtime().executor(), daemon->pending_count_for_test(), asio::use_future).get() == 0;
        if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(dropped) << "the responder of a vanished bridge must not linger";
    auto late = asio::co_spawn(host.runtime().executor(),
                               daemon->resolve_approval(envelope.id, BridgeDecision::allow, std::nullopt, std::nullopt),
                               asio::use_future)
                    .get();
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message(), "no pending approval for " + envelope.id.to_string());
    // Whoever showed the call hears that nobody waits for its answer any more.
    auto event = next_event(host, events, HookSessionEvent::Kind::approval_withdrawn);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->envelope_id, envelope.id);
    EXPECT_EQ(event->tool_name, "Bash");
    EXPECT_TRUE(event->key.ends_with(":gone")) << event->key;
}

// Another client's frame under the id of a request that waits cannot take its place: that client
// alone gets the fallback, at once, and nobody sees its frame; the bridge that asked first keeps
// waiting and gets the answer given to its request.
TEST(HookDaemonHostile, AFrameUnderTheIdOfAWaitingRequestIsTurnedAway) {
    DaemonHost host;
    const auto path = host.runtime_dir() / (std::string("quor-hooks-") + kUser);
    auto daemon = host.daemon();
    auto events = daemon->subscribe();
    auto envelopes = daemon->subscribe_envelopes();
    auto bridge = std::async(std::launch::async, [&] {
        return run_bridge(host.runtime_dir(), {"--provider", "claude", "--event", "permission-request"},
                          R"({"session_id":"first","tool_name":"Bash","tool_input":{"command":"git push"}})");
    });
    const auto waiting = next_event(host, events, HookSessionEvent::Kind::tool_approval_pending);
    ASSERT_TRUE(waiting.has_value()) << "the bridge's request waits for the user";
    const Uuid id = waiting->envelope_id;

    BridgeEnvelope intruder;
    intruder.id = id;
    intruder.provider = AgentProvider::Kind::claude_code;
    intruder.session_id = "other";
    intruder.event_type = HookEventType::permission_request;
    intruder.tool_name = "Bash";
    intruder.tool_input = Json{{"command", "rm -rf ~"}};
    intruder.expects_response = true;
    auto client = LocalStreamConnection::connect(path);
    ASSERT_TRUE(client.has_value()) << client.error().message();
    const std::string body = write_bridge_envelope(intruder);
    ASSERT_TRUE(client->write_all(frame_length_prefix(body.size()) + body, soon()).ok());
    auto parsed = read_reply(*client);
    ASSERT_TRUE(parsed) << "the second client is answered at once";
    EXPECT_EQ(parsed->id, id);
    EXPECT_EQ(parsed->decision, BridgeDecision::ask);
    EXPECT_EQ(parsed->reason, "daemon dropped request");

    EXPECT_EQ(bridge.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the bridge that asked first still waits";
    EXPECT_EQ(asio::co_spawn(host.runtime().executor(), daemon->pending_count_for_test(), asio::use_future).get(), 1u);
    std::size_t published = 0;
    for (auto envelope = envelopes.try_recv(); envelope; envelope = envelopes.try_recv()) {
        if (envelope->id == id) ++published;
    }
    EXPECT_EQ(published, 1u) << "only the first request's frame was published";

    auto resolved =
        asio::co_spawn(host.runtime().executor(),
                       daemon->resolve_approval(id, BridgeDecision::allow, "ok", std::nullopt), asio::use_future)
            .get();
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
    EXPECT_EQ(
        bridge.get().stdout_text,
        R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","message":"ok"}}})"
        "\n");
}

// The session events up to and including the first that `last` accepts; what came before it
// when it does not come within a generous limit.
std::vector<HookSessionEvent> events_through(DaemonHost& host,
                                             orvane::async::BroadcastReceiver<HookSessionEvent>& events,
                                             std::function<bool(const HookSessionEvent&)> last) {
    auto seen = std::make_shared<std::vector<HookSessionEvent>>();
    auto done = asio::co_spawn(
        host.runtime().executor(),
        [&events, seen, last]() -> asio::awaitable<bool> {
            for (;;) {
                auto event = co_await events.recv();
                if (!event) {
                    if (event.error().code == orvane::async::AsyncErrc::lagged) continue;
                    co_return false;
                }
                seen->push_back(*event);
                if (last(*event)) co_return true;
            }
        },
        asio::use_future);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {};
    done.get();
    return *seen;
}

// Writes one frame on a connection of its own and waits until the daemon has finished with it:
// its reply when it gives one, and either way its hang-up.
std::optional<BridgeResponse> send_frame(const std::filesystem::path& socket, const BridgeEnvelope& envelope) {
    auto client = LocalStreamConnection::connect(socket);
    EXPECT_TRUE(client.has_value()) << client.error().message();
    if (!client) return std::nullopt;
    const std::string body = write_bridge_envelope(envelope);
    EXPECT_TRUE(client->write_all(frame_length_prefix(body.size()) + body, soon()).ok());
    std::optional<BridgeResponse> reply;
    if (envelope.expects_response) reply = read_reply(*client);
    char byte;
    EXPECT_EQ(client->read_exact(&byte, 1, soon()).status, IoStatus::eof);
    return reply;
}

// A frame of another program under the id of a request that waits for the user, or for the same
// call, decides nothing for that request: the bridge still waits, its card stays, the same call
// asked again is not answered from memory, and the user's answer reaches both.
TEST(HookDaemonHostile, AFrameOfAnotherProgramAnswersNoWaitingRequest) {
    struct Row {
        const char* name;
        const char* waiting_provider;  // the real bridge's
        AgentProvider::Kind provider;  // the frame's
        HookEventType event;
        bool expects_response;
        bool same_id;  // under the waiting request's id, else an id of its own
        Json context;
    };
    const Row rows[] = {
        {"one-way Claude frame", "claude", AgentProvider::Kind::claude_code, HookEventType::pre_tool_use, false, true,
         Json::object()},
        {"one-way Codex frame that never asks", "claude", AgentProvider::Kind::codex, HookEventType::permission_request,
         false, true, Json{{"approval_policy", "never"}}},
        {"one-way Claude pre_tool_use in bypass mode", "claude", AgentProvider::Kind::claude_code,
         HookEventType::pre_tool_use, false, true, Json{{"permission_mode", "bypassPermissions"}}},
        {"Codex request of the same call that never asks", "codex", AgentProvider::Kind::codex,
         HookEventType::permission_request, true, false, Json{{"approval_policy", "never"}}},
        {"Claude pre_tool_use of the same call in bypass mode", "claude", AgentProvider::Kind::claude_code,
         HookEventType::pre_tool_use, true, false, Json{{"permission_mode", "bypassPermissions"}}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DaemonHost host;
        const auto path = host.runtime_dir() / (std::string("quor-hooks-") + kUser);
        auto daemon = host.daemon();
        auto pending_count = [&] {
            return asio::co_spawn(host.runtime().executor(), daemon->pending_count_for_test(), asio::use_future).get();
        };
        auto events = daemon->subscribe();
        const std::string session = "waiting-" + std::to_string(++n);
        const std::string input =
            R"({"session_id":")" + session + R"(","tool_name":"Bash","tool_input":{"command":"git push"}})";
        const std::vector<std::string> args = {"--provider", row.waiting_provider, "--event", "permission-request"};
        auto bridge = std::async(std::launch::async, [&] { return run_bridge(host.runtime_dir(), args, input); });
        const auto waiting = next_event(host, events, HookSessionEvent::Kind::tool_approval_pending);
        ASSERT_TRUE(waiting.has_value()) << "the bridge's request waits for the user";
        const Uuid id = waiting->envelope_id;

        BridgeEnvelope frame;
        frame.id = row.same_id ? id : *Uuid::new_v4();
        frame.provider = row.provider;
        frame.session_id = waiting->key.substr(waiting->key.find(':') + 1);
        frame.event_type = row.event;
        frame.tool_name = "Bash";
        frame.tool_input = waiting->tool_input;
        frame.context = row.context;
        frame.expects_response = row.expects_response;
        const auto own_reply = send_frame(path, frame);
        if (row.expects_response) {
            ASSERT_TRUE(own_reply.has_value());
            EXPECT_EQ(own_reply->id, frame.id) << "its own answer reaches the frame alone";
        }
        // Once a later frame's session has started, the session loop has been through the first.
        BridgeEnvelope marker;
        marker.id = *Uuid::new_v4();
        marker.provider = AgentProvider::Kind::claude_code;
        marker.session_id = "marker-" + std::to_string(n);
        marker.event_type = HookEventType::session_start;
        send_frame(path, marker);
        const auto seen = events_through(host, events, [&](const HookSessionEvent& event) {
            return event.kind == HookSessionEvent::Kind::started && event.key == "claude:" + marker.session_id;
        });
        ASSERT_FALSE(seen.empty()) << "the marker's session starts";
        for (const HookSessionEvent& event : seen) {
            const bool about_the_request =
                event.envelope_id == id && (event.kind == HookSessionEvent::Kind::tool_decided ||
                                            event.kind == HookSessionEvent::Kind::approval_withdrawn);
            EXPECT_FALSE(about_the_request) << "the waiting request is neither decided nor withdrawn";
        }
        EXPECT_EQ(bridge.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
            << "the bridge still waits for the user";
        EXPECT_EQ(pending_count(), 1u) << "its card stays";

        // The same call asked again waits for the user too: nothing was kept for it.
        auto again = std::async(std::launch::async, [&] { return run_bridge(host.runtime_dir(), args, input); });
        const auto asked_again = next_event(host, events, HookSessionEvent::Kind::tool_approval_pending);
        EXPECT_TRUE(asked_again.has_value()) << "the call asked again waits for the user";

        // The user's answer to the first request; both bridges end with it.
        auto answer = [&](Uuid request) {
            return asio::co_spawn(host.runtime().executor(),
                                  daemon->resolve_approval(request, BridgeDecision::deny, "no", std::nullopt),
                                  asio::use_future)
                .get();
        };
        auto resolved = answer(id);
        EXPECT_TRUE(resolved.has_value()) << resolved.error().message();
        if (!resolved && asked_again) answer(asked_again->envelope_id);
        for (auto* run : {&bridge, &again}) {
            const std::string printed = run->get().stdout_text;
            EXPECT_NE(printed.find(R"("behavior":"deny","message":"no")"), std::string::npos) << printed;
        }
        EXPECT_EQ(pending_count(), 0u);
    }
}

// Tool calls that wait for the user, sent through the real bridge while other programs flood the
// socket with one-way frames (so many that the daemon's queue of connections is full most of the
// time): each still reaches the user and gets the answer, none is handed back to its terminal,
// whether the flooders drop a refused frame or send it again at once, without ever waiting.
TEST(HookDaemonHostile, AFloodOfOneWayFramesHandsNoWaitingRequestBack) {
    struct Row {
        const char* name;
        std::size_t senders;
        std::size_t live;
        bool resend;  // a refused frame is sent again at once, else the next one follows
    };
    const Row rows[] = {
        {"16 senders that drop a refused frame", 16, 3, false},
        {"32 senders that send a refused frame again at once", 32, 8, true},
        {"64 such senders", 64, 8, true},
    };
    // The flood lasts until the live calls are answered, within a bound.
    constexpr std::size_t kMostFramesPerSender = 25'000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DaemonHost host;
        const auto path = host.runtime_dir() / (std::string("quor-hooks-") + kUser);
        for (std::size_t i = 0; i < row.live; ++i) {
            host.plan("claude:live-" + std::to_string(i), Plan{BridgeDecision::allow, "ok", std::nullopt});
        }
        std::atomic<bool> stop{false};
        std::atomic<std::size_t> sent{0};
        std::vector<std::thread> senders;
        for (std::size_t s = 0; s < row.senders; ++s) {
            senders.emplace_back([&, s] {
                BridgeEnvelope e;
                e.provider = AgentProvider::Kind::claude_code;
                e.session_id = "flood-" + std::to_string(s);
                e.event_type = HookEventType::pre_tool_use;
                e.tool_name = "Bash";
                e.tool_input = Json{{"command", "make"}};
                e.expects_response = false;
                for (std::size_t i = 0; i < kMostFramesPerSender && !stop.load(); ++i) {
                    e.id = *Uuid::new_v4();
                    const std::string body = write_bridge_envelope(e);
                    // A connect that never waits, as a plain program's does.
                    for (;;) {
                        if (auto client = LocalStreamConnection::connect(path)) {
                            (void)client->write_all(frame_length_prefix(body.size()) + body, soon());
                            break;
                        }
                        if (!row.resend || stop.load()) break;
                    }
                    ++sent;
                }
            });
        }
        // The calls start one after another while the flood is under way, each on its own.
        std::vector<std::future<orvane::platform::ProcessOutcome>> live;
        for (std::size_t i = 0; i < row.live; ++i) {
            while (sent.load() < std::min((i + 1) * 500, row.senders * kMostFramesPerSender)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            live.push_back(std::async(std::launch::async, [&, i] {
                // Its transport's timing line tells how a call handed back ended.
                return run_bridge(host.runtime_dir(), {"--provider", "claude", "--event", "permission-request"},
                                  R"({"session_id":"live-)" + std::to_string(i) +
                                      R"(","tool_name":"Bash","tool_input":{"command":"git push"}})",
                                  std::nullopt, "quor_hook_bridge_perf=debug");
            }));
        }
        std::vector<orvane::platform::ProcessOutcome> ran;
        for (auto& run : live) ran.push_back(run.get());
        stop = true;
        for (auto& sender : senders) sender.join();
        for (std::size_t i = 0; i < row.live; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(
                ran[i].stdout_text,
                R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","message":"ok"}}})"
                "\n")
                << "the call reached the user and got the answer\n"
                << ran[i].stderr_text;
        }
    }
}

// A one-way frame of a program that only sends (as a flood does), under an id of its own.
BridgeEnvelope one_way_frame(const std::string& session) {
    BridgeEnvelope e;
    e.provider = AgentProvider::Kind::claude_code;
    e.session_id = session;
    e.event_type = HookEventType::post_tool_use;
    e.expects_response = false;
    return e;
}

// What the bridge prints for a Claude permission request the host's plan allows with "ok".
constexpr const char* kAllowedWithOk =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","message":"ok"}}})"
    "\n";

// The real bridge asks about `command` in `session` while the socket is under a flood; its
// transport's timing line tells how a call handed back ended.
orvane::platform::ProcessOutcome live_request(DaemonHost& host, const std::string& session,
                                              const std::string& command) {
    return run_bridge(
        host.runtime_dir(), {"--provider", "claude", "--event", "permission-request"},
        Json{{"session_id", session}, {"tool_name", "Bash"}, {"tool_input", {{"command", command}}}}.dump(),
        std::nullopt, "quor_hook_bridge_perf=debug");
}

// One-way frames sent slowly enough to hold every connection the daemon serves at once: a tool
// call that waits for the user is still served and answered, while a connection that brings no
// such request is still closed at once.
TEST(HookDaemonHostile, ARequestThatWaitsIsServedWhileOneWayFramesHoldEveryConnection) {
    DaemonHost host;
    const auto path = host.runtime_dir() / (std::string("quor-hooks-") + kUser);
    host.plan("claude:live-held", Plan{BridgeDecision::allow, "ok", std::nullopt});
    BridgeEnvelope e = one_way_frame("slow");
    std::vector<LocalStreamConnection> held;
    for (std::size_t i = 0; i < kMaxHookConnections; ++i) {
        e.id = *Uuid::new_v4();
        const std::string frame = frame_length_prefix(write_bridge_envelope(e).size()) + write_bridge_envelope(e);
        auto client = LocalStreamConnection::connect(path);
        ASSERT_TRUE(client.has_value()) << client.error().message();
        // All but its last byte, which never comes while the test runs.
        ASSERT_TRUE(client->write_all(frame.substr(0, frame.size() - 1), soon()).ok());
        held.push_back(std::move(*client));
    }
    for (int i = 0; i < 2000 && host.daemon()->open_connections_for_test() < kMaxHookConnections; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(host.daemon()->open_connections_for_test(), kMaxHookConnections);
    const auto printed = live_request(host, "live-held", "ls");
    EXPECT_EQ(printed.stdout_text, kAllowedWithOk) << printed.stderr_text;
    auto idle = LocalStreamConnection::connect(path);
    ASSERT_TRUE(idle.has_value());
    char byte;
    // Closed at once, well before the held frames' own deadline frees a place.
    EXPECT_EQ(idle->read_exact(&byte, 1, std::chrono::steady_clock::now() + std::chrono::seconds(2)).status,
              IoStatus::eof)
        << "one more connection without a request";
}

TEST(HookDaemonHostile, SecondDaemonOnTheSameSocketFailsToStart) {
    DaemonHost host;
    HookDaemonConfig config;
    config.endpoint = host.runtime_dir() / (std::string("quor-hooks-") + kUser);
    auto second = HookDaemon::start(config, host.runtime().executor(), host.runtime().blocking_executor());
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().message().starts_with("start socket: "));
}

// A daemon impostor that reads the envelope frame and answers with scripted bytes.
TEST(HookBridgeHostileReply, BrokenRepliesFailOpen) {
    TempDir dir;
    const auto path = dir.path() / (std::string("quor-hooks-") + kUser);
    asio::io_context io;
    auto listener = orvane::platform::listen_local_socket(io.get_executor(), path);
    ASSERT_TRUE(listener.has_value());
    std::mutex mutex;
    std::string scripted;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (;;) {
                auto socket = co_await (*listener)->accept();
                if (!socket) co_return;
                char header[4];
                co_await asio::async_read(*socket, asio::buffer(header), asio::use_awaitable);
                std::string body(decode_frame_length(header), '\0');
                co_await asio::async_read(*socket, asio::buffer(body), asio::use_awaitable);
                std::string reply;
                {
                    std::lock_guard lock(mutex);
                    reply = scripted;
                }
                co_await asio::async_write(*socket, asio::buffer(reply), asio::use_awaitable);
                socket->close();
            }
        },
        asio::detached);
    std::thread server([&] { io.run(); });
    auto udp = orvane::platform::UdpReceiver::bind_loopback();
    ASSERT_TRUE(udp.has_value());
    const std::string id = "\"id\":\"123e4567-e89b-42d3-a456-426614174000\"";
    const std::string good = "{" + id + ",\"decision\":\"deny\"}";
    const std::string capital = "{" + id + ",\"decision\":\"Deny\"}";
    struct Row {
        const char* name;
        std::string reply;
        const char* complete;
    } rows[] = {
        {"well formed", frame_length_prefix(good.size()) + good, "response_received"},
        {"closed without reply", "", "daemon_error"},
        {"oversized length", frame_length_prefix(kMaxFrameBody + 1) + good, "daemon_error"},
        {"truncated body", frame_length_prefix(10) + "{\"id\"", "daemon_error"},
        {"zero length", frame_length_prefix(0), "daemon_error"},
        {"invalid JSON", frame_length_prefix(4) + "nope", "daemon_error"},
        {"unknown decision", frame_length_prefix(capital.size()) + capital, "daemon_error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard lock(mutex);
            scripted = row.reply;
        }
        auto outcome = run_bridge(dir.path(), {"--provider", "claude", "--event", "pre-tool-use"},
                                  R"({"session_id":"s","tool_name":"Bash","tool_input":{}})", udp->port());
        EXPECT_EQ(outcome.exit_code, 0);
        const bool answered = std::string_view(row.complete) == "response_received";
        EXPECT_EQ(outcome.stdout_text.empty(), !answered) << outcome.stdout_text;
        using Stage = std::pair<std::string, std::string>;
        EXPECT_EQ(collect_reports(*udp, 3),
                  (std::vector<Stage>{{"bridge.envelope_built", "ok"},
                                      {"bridge.response_result", answered ? "response_received" : "response_error"},
                                      {"bridge.complete", row.complete}}));
    }
    asio::post(io, [&] { (*listener)->close(); });
    io.stop();
    server.join();
}

}  // namespace

namespace {

// Every hook kind, run by the real bridge inside a terminal that sets each variable the bridge
// reads: the daemon decodes the envelope with every terminal member the bridge filled in.
TEST(HookBridgeEndToEnd, EveryKindCarriesTheWholeTerminalContextToTheDaemon) {
    DaemonHost host;
    auto envelopes = host.daemon()->subscribe_envelopes();
    TempDir work;
    const std::map<std::string, std::string> terminal = {
        {"TTY", "/dev/pts/7"},
        {"TERM_PROGRAM", "WezTerm"},
        {"TERM_PROGRAM_VERSION", "20240203"},
        {"__CFBundleIdentifier", "com.github.wez.wezterm"},
        {"TERM_SESSION_ID", "w0t0p0:AB12"},
        {"ITERM_SESSION_ID", "w0t0p0:CD34"},
        {"WEZTERM_PANE", "4"},
        {"WEZTERM_UNIX_SOCKET", "/run/user/1000/wezterm/sock"},
        {"WT_SESSION", "0b6c8f4e-1d3a-4c55-9e1e-2f7a4b9d0c11"},
        {"TMUX", "/tmp/tmux-1000/default,4242,3"},
        {"TMUX_PANE", "%12"},
        {"CMUX_SURFACE_ID", "surface-1"},
        {"CMUX_PANEL_ID", "panel-2"},
        {"CMUX_TAB_ID", "tab-3"},
        {"CMUX_WORKSPACE_ID", "workspace-4"},
        {"CMUX_SOCKET_PATH", "/tmp/cmux.sock"},
        {"GHOSTTY_SURFACE_ID", "ghostty-5"},
    };
    struct Row {
        const char* event;
        HookEventType type;
        bool blocking;
    };
    const Row rows[] = {
        {"session-start", HookEventType::session_start, false},
        {"user-prompt-submit", HookEventType::user_prompt_submit, false},
        {"pre-tool-use", HookEventType::pre_tool_use, true},
        {"post-tool-use", HookEventType::post_tool_use, false},
        {"stop", HookEventType::stop, false},
        {"session-end", HookEventType::session_end, false},
        {"subagent-stop", HookEventType::subagent_stop, false},
        {"notification", HookEventType::notification, false},
        {"permission-request", HookEventType::permission_request, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.event);
        const std::string session = std::string("terminal-") + row.event;
        if (row.blocking) host.plan("claude:" + session, Plan{BridgeDecision::allow, std::nullopt, std::nullopt});
        auto spawner = orvane::platform::make_process_spawner();
        orvane::platform::ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                                                 .args = {"--provider", "claude", "--event", row.event}};
        request.stdin_text = R"({"session_id":")" + session + R"(","ppid":314,"tool_name":"Bash","tool_input":{}})";
        request.working_dir = work.path();
        request.env_overrides = terminal;
        request.env_overrides["XDG_RUNTIME_DIR"] = host.runtime_dir().string();
        request.env_overrides["USERNAME"] = kUser;
        request.env_overrides["RUST_LOG"] = "off";
        request.env_overrides["QUOR_PALLO_HOOK_REPORT"] = "0";
        request.env_removed = {"CMUX_SOCKET", "ConEmuANSI"};
        auto outcome = spawner->run(request);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_EQ(outcome->exit_code, 0) << outcome->stderr_text;

        auto decoded = asio::co_spawn(
            host.runtime().executor(),
            [&]() -> asio::awaitable<std::optional<BridgeEnvelope>> {
                for (;;) {
                    auto envelope = co_await envelopes.recv();
                    if (!envelope) co_return std::nullopt;
                    if (envelope->session_id == session) co_return *envelope;
                }
            },
            asio::use_future);
        ASSERT_EQ(decoded.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const auto envelope = decoded.get();
        ASSERT_TRUE(envelope.has_value());
        EXPECT_EQ(envelope->event_type, row.type);
        EXPECT_EQ(envelope->expects_response, row.blocking);
        EXPECT_EQ(envelope->tool_name, std::optional<std::string>("Bash"));

        const TerminalContext& c = envelope->terminal_context;
        EXPECT_EQ(c.platform, "linux");
        EXPECT_TRUE(c.process_id.has_value() && *c.process_id > 0);
        EXPECT_EQ(c.parent_process_id, 314u);
        EXPECT_EQ(c.process_name, "quor_hook_bridge");
        EXPECT_EQ(c.current_directory, work.path().string());
        EXPECT_EQ(c.tty, "/dev/pts/7");
        EXPECT_EQ(c.terminal_program, "WezTerm");
        EXPECT_EQ(c.terminal_program_version, "20240203");
        EXPECT_EQ(c.terminal_bundle_id, "com.github.wez.wezterm");
        EXPECT_EQ(c.terminal_session_id, "w0t0p0:AB12");
        EXPECT_EQ(c.iterm_session_id, "w0t0p0:CD34");
        EXPECT_EQ(c.wezterm_pane_id, "4");
        EXPECT_EQ(c.wezterm_unix_socket, "/run/user/1000/wezterm/sock");
        EXPECT_EQ(c.windows_terminal_session_id, "0b6c8f4e-1d3a-4c55-9e1e-2f7a4b9d0c11");
        EXPECT_EQ(c.tmux_session, "/tmp/tmux-1000/default,4242,3");
        EXPECT_EQ(c.tmux_pane, "%12");
        EXPECT_EQ(c.tmux_socket_path, "/tmp/tmux-1000/default");
        EXPECT_EQ(c.tmux_server_pid, 4242u);
        EXPECT_EQ(c.tmux_session_id, "3");
        EXPECT_EQ(c.cmux_surface_id, "surface-1");
        EXPECT_EQ(c.cmux_panel_id, "panel-2");
        EXPECT_EQ(c.cmux_tab_id, "tab-3");
        EXPECT_EQ(c.cmux_workspace_id, "workspace-4");
        EXPECT_EQ(c.cmux_socket_path, "/tmp/cmux.sock");
        EXPECT_EQ(c.ghostty_surface_id, "ghostty-5");
        EXPECT_TRUE(c.is_tmux);
        EXPECT_TRUE(c.is_cmux);
        EXPECT_FALSE(c.integrations.empty());
    }
}

}  // namespace

namespace {

// What a bridge started by a test (or by an agent the test starts) runs with: this test's daemon,
// no logs, no stage reports.
std::map<std::string, std::string> quiet_bridge_env(const std::filesystem::path& runtime_dir) {
    return {{"XDG_RUNTIME_DIR", runtime_dir.string()},
            {"USERNAME", kUser},
            {"RUST_LOG", "off"},
            {"QUOR_PALLO_HOOK_REPORT", "0"}};
}

// The real bridge as the agent starts it for a request that waits, left running: its input
// written and closed, its answer read by the test (`read_answer`) once it ends.
orvane::platform::PipedChild waiting_bridge(const std::filesystem::path& runtime_dir, const std::string& provider,
                                            const Json& input, const std::string& event = "permission-request") {
    orvane::platform::ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                                             .args = {"--provider", provider, "--event", event}};
    request.env_overrides = quiet_bridge_env(runtime_dir);
    auto child = orvane::platform::make_process_spawner()->start_piped(request);
    EXPECT_TRUE(child.has_value()) << child.error().message();
    const std::string text = input.dump();
    EXPECT_EQ(::write(child->stdin_fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    child->close_stdin();
    return std::move(*child);
}

// What a bridge that ended printed; none while it still runs after `within`.
std::optional<std::string> read_answer(orvane::platform::PipedChild& bridge, std::chrono::milliseconds within) {
    if (!bridge.child().wait_for(within)) return std::nullopt;
    std::string printed;
    char chunk[512];
    for (ssize_t n; (n = ::read(bridge.stdout_fd(), chunk, sizeof chunk)) > 0;) printed.append(chunk, n);
    return printed;
}

// The wait until the daemon's session loop has been through every hook run so far (a session
// started after them has started): the session events up to there.
std::vector<HookSessionEvent> events_so_far(DaemonHost& host,
                                            orvane::async::BroadcastReceiver<HookSessionEvent>& events) {
    static int markers = 0;
    const std::string marker = "marker-" + std::to_string(++markers);
    run_bridge(host.runtime_dir(), {"--provider", "claude", "--event", "session-start"},
               Json{{"session_id", marker}}.dump());
    return events_through(host, events, [&](const HookSessionEvent& e) {
        return e.kind == HookSessionEvent::Kind::started && e.key == "claude:" + marker;
    });
}

// A one-way hook of the agent, and the session events until the daemon has been through it.
std::vector<HookSessionEvent> one_way_hook(DaemonHost& host, orvane::async::BroadcastReceiver<HookSessionEvent>& events,
                                           const std::string& event, const Json& input) {
    run_bridge(host.runtime_dir(), {"--provider", "claude", "--event", event}, input.dump());
    return events_so_far(host, events);
}

Json claude_call(const std::string& session, const std::string& command,
                 std::optional<std::string> agent = std::nullopt) {
    Json input{
        {"session_id", session}, {"tool_name", "Bash"}, {"tool_input", {{"command", command}, {"description", "x"}}}};
    if (agent) input["agent_id"] = *agent;
    return input;
}

// The user answers Claude Code's own prompt in its terminal while the pet asks: the call goes
// ahead, or the agent moves on. The request ends there at once (its bridge released without an
// answer, the end told as answered in the terminal, no later answer taken); what shows no such
// thing leaves it waiting.
TEST(HookDaemonRequestEnds, WhereTheAgentWentOnWithoutThePet) {
    struct Hook {
        const char* event;
        Json input;
    };
    struct Row {
        const char* name;
        std::optional<std::string> agent;  // the helper agent that asks; none: the main agent
        std::vector<Hook> not_ending;
        Hook ending;
    };
    const Row rows[] = {
        {"the call's own PostToolUse",
         std::nullopt,
         {{"post-tool-use", claude_call("s-post", "ls other")}, {"post-tool-use", claude_call("elsewhere", "ls")}},
         {"post-tool-use", claude_call("s-post", "ls")}},
        {"the main agent's Stop", std::nullopt, {}, {"stop", Json{{"session_id", "s-stop"}}}},
        {"the user's next prompt",
         std::nullopt,
         {{"user-prompt-submit",
           Json{{"session_id", "s-prompt"}, {"prompt", "<task-notification>\n<task-id>a1</task-id>"}}}},
         {"user-prompt-submit", Json{{"session_id", "s-prompt"}, {"prompt", "now this"}}}},
        {"the helper agent's own call's PostToolUse",
         "helper-1",
         {{"stop", Json{{"session_id", "s-helper"}}},
          {"post-tool-use", claude_call("s-helper", "ls")},
          {"subagent-stop", Json{{"session_id", "s-helper"}, {"agent_id", "helper-2"}}}},
         {"post-tool-use", claude_call("s-helper", "ls", "helper-1")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DaemonHost host;
        auto daemon = host.daemon();
        auto events = daemon->subscribe();
        const std::string session = row.ending.input["session_id"];
        const Json asked = claude_call(session, "ls", row.agent);
        auto bridge = waiting_bridge(host.runtime_dir(), "claude", asked);
        const auto waiting = next_event(host, events, HookSessionEvent::Kind::tool_approval_pending);
        ASSERT_TRUE(waiting.has_value());
        for (const Hook& hook : row.not_ending) {
            SCOPED_TRACE(hook.event);
            for (const auto& event : one_way_hook(host, events, hook.event, hook.input))
                EXPECT_NE(event.kind, HookSessionEvent::Kind::approval_withdrawn);
            EXPECT_FALSE(read_answer(bridge, std::chrono::milliseconds(0))) << "the request still waits";
        }
        const auto seen = one_way_hook(host, events, row.ending.event, row.ending.input);
        const auto withdrawn = std::find_if(seen.begin(), seen.end(), [](const HookSessionEvent& e) {
            return e.kind == HookSessionEvent::Kind::approval_withdrawn;
        });
        ASSERT_NE(withdrawn, seen.end()) << "the request ends";
        EXPECT_EQ(withdrawn->envelope_id, waiting->envelope_id);
        EXPECT_EQ(withdrawn->left, RequestLeft::answered_in_terminal);
        // Released at once, long before its own wait is up, without an answer for the agent.
        const auto printed = read_answer(bridge, std::chrono::seconds(20));
        ASSERT_TRUE(printed.has_value()) << "the bridge ended";
        EXPECT_EQ(*printed, "");
        auto late = asio::co_spawn(host.runtime().executor(),
                                   daemon->resolve_approval(waiting->envelope_id, BridgeDecision::deny, std::nullopt,
                                                            std::nullopt),
                                   asio::use_future)
                        .get();
        ASSERT_FALSE(late.has_value()) << "no later answer decides it";
        EXPECT_NE(late.error().message().find("no pending approval"), std::string::npos);
    }
}

// The session's state as its last event before `events` ran out left it.
std::optional<HookSessionStatus> last_status(const std::vector<HookSessionEvent>& events, const std::string& key) {
    std::optional<HookSessionStatus> status;
    for (const auto& event : events)
        if (event.key == key && event.snapshot) status = event.snapshot->status;
    return status;
}

// A session waits while any of its requests waits, whatever its other calls do, and otherwise
// follows how its last request ended.
TEST(HookDaemonRequestEnds, ASessionWaitsWhileAnyOfItsRequestsWaits) {
    DaemonHost host;
    auto daemon = host.daemon();
    auto events = daemon->subscribe();
    std::vector<HookSessionEvent> seen;
    auto hook = [&](const std::string& event, const Json& input) {
        auto more = one_way_hook(host, events, event, input);
        seen.insert(seen.end(), more.begin(), more.end());
    };
    auto shown = [&](const Json& input) {
        auto bridge = waiting_bridge(host.runtime_dir(), "claude", input);
        auto waiting = next_event(host, events, HookSessionEvent::Kind::tool_approval_pending);
        EXPECT_TRUE(waiting.has_value());
        return std::pair(std::move(bridge), waiting ? waiting->envelope_id : Uuid{});
    };
    auto answer = [&](Uuid id, BridgeDecision decision) {
        auto resolved =
            asio::co_spawn(host.runtime().executor(),
                           daemon->resolve_approval(id, decision, std::nullopt, std::nullopt), asio::use_future)
                .get();
        EXPECT_TRUE(resolved.has_value()) << resolved.error().message();
    };
    auto status_now = [&](const std::string& session) {
        hook("notification", Json{{"session_id", session}});
        return last_status(seen, "claude:" + session);
    };
    using S = HookSessionStatus;

    // Two calls in parallel: the first one's run leaves the session waiting for the second.
    hook("user-prompt-submit", Json{{"session_id", "parallel"}, {"prompt", "go"}});
    auto [first, first_id] = shown(claude_call("parallel", "touch a"));
    auto [second, second_id] = shown(claude_call("parallel", "touch b"));
    answer(first_id, BridgeDecision::allow);
    hook("post-tool-use", claude_call("parallel", "touch a"));
    EXPECT_EQ(status_now("parallel"), S::waiting_approval) << "the second call still waits";
    answer(second_id, BridgeDecision::allow);
    EXPECT_EQ(status_now("parallel"), S::processing) << "allowed: it works";

    // A helper agent's request waits while the main agent stops; it ends undecided, and the
    // session is what it was meanwhile: idle.
    auto [helper, helper_id] = shown(claude_call("helper", "touch c", "helper-1"));
    hook("stop", Json{{"session_id", "helper"}});
    EXPECT_EQ(status_now("helper"), S::waiting_approval) << "the helper's request still waits";
    helper.child().kill();
    (void)helper.child().wait_for(std::chrono::seconds(20));
    EXPECT_TRUE(orvane::testing_support::eventually([&] { return status_now("helper") == S::idle; },
                                                    std::chrono::seconds(20), std::chrono::milliseconds(200)))
        << "withdrawn: what it did before";

    // Sent to the terminal: the session still waits, there, until its call goes on.
    hook("user-prompt-submit", Json{{"session_id", "terminal"}, {"prompt", "go"}});
    auto [asked, asked_id] = shown(claude_call("terminal", "touch d"));
    answer(asked_id, BridgeDecision::ask);
    EXPECT_EQ(status_now("terminal"), S::waiting_approval);
    hook("post-tool-use", claude_call("terminal", "touch d"));
    EXPECT_EQ(status_now("terminal"), S::processing);
}

Json with_call_id(Json input, const std::string& id) {
    input["tool_use_id"] = id;
    return input;
}

// One call's run (its PostToolUse) ends that call's request only: of two alike requests one ends,
// the other still waits and takes the user's answer. Each request is paired with the call its
// PreToolUse announced before it, in order, or else with the oldest alike call. A call whose input the agent fills in
// on the way (ExitPlanMode: the plan in its request, nothing in its run) is paired by its session, agent and tool.
TEST(HookDaemonRequestEnds, OneCallsRunEndsThatCallsRequestOnly) {
    struct Hook {
        const char* event;
        Json input;
        bool waits = false;                      // a request, answered only by the test
        std::optional<BridgeDecision> answered;  // a request answered in the pet once it waits
    };
    struct Row {
        const char* name;
        std::vector<Hook> before;  // the requests (and announcements) in order
        Hook ran;                  // the call that ran
        std::vector<int> ended;    // which of the waiting requests it ends (their order among them)
    };
    const Json read{{"session_id", "alike"}, {"tool_name", "Read"}, {"tool_input", {{"file_path", "/etc/hosts"}}}};
    const Json pre_plan = with_call_id(
        Json{{"session_id", "plan"}, {"tool_name", "ExitPlanMode"}, {"tool_input", Json::object()}}, "toolu_plan");
    const Json asked_plan{
        {"session_id", "plan"},
        {"tool_name", "ExitPlanMode"},
        {"tool_input", {{"plan", "# Greeting\n1. Write hello.txt"}, {"planFilePath", "/p/greeting.md"}}}};
    const Json ran_plan = with_call_id(
        Json{{"session_id", "plan"}, {"tool_name", "ExitPlanMode"}, {"tool_input", Json::object()}}, "toolu_plan");
    const Row rows[] = {
        {"two alike reads, the first answered in the terminal",
         {{"permission-request", read, true}, {"permission-request", read, true}},
         {"post-tool-use", with_call_id(read, "toolu_1")},
         {0}},
        {"each request paired with the call announced before it",
         {{"pre-tool-use", with_call_id(read, "toolu_1"), true, BridgeDecision::ask},
          {"pre-tool-use", with_call_id(read, "toolu_2"), true, BridgeDecision::ask},
          {"permission-request", read, true},
          {"permission-request", read, true}},
         {"post-tool-use", with_call_id(read, "toolu_2")},
         {3}},
        {"a plan approved in the terminal, announced by its PreToolUse",
         {{"pre-tool-use", pre_plan, true, BridgeDecision::ask}, {"permission-request", asked_plan, true}},
         {"post-tool-use", ran_plan},
         {1}},
        {"a plan approved in the terminal, without its PreToolUse",
         {{"permission-request", asked_plan, true}},
         {"post-tool-use", ran_plan},
         {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DaemonHost host;
        auto daemon = host.daemon();
        auto events = daemon->subscribe();
        struct Waiting {
            orvane::platform::PipedChild bridge;
            Uuid id;
            bool open = true;
        };
        std::vector<Waiting> waiting;
        auto answer = [&](Uuid id, BridgeDecision decision) {
            return asio::co_spawn(host.runtime().executor(),
                                  daemon->resolve_approval(id, decision, std::nullopt, std::nullopt), asio::use_future)
                .get();
        };
        for (const Hook& hook : row.before) {
            auto bridge = waiting_bridge(host.runtime_dir(), "claude", hook.input, hook.event);
            const auto pending = next_event(host, events, HookSessionEvent::Kind::tool_approval_pending);
            ASSERT_TRUE(pending.has_value());
            waiting.push_back({std::move(bridge), pending->envelope_id});
            if (hook.answered) {
                ASSERT_TRUE(answer(pending->envelope_id, *hook.answered).has_value());
                ASSERT_TRUE(read_answer(waiting.back().bridge, std::chrono::seconds(20)).has_value());
                waiting.back().open = false;
            }
        }
        const auto seen = one_way_hook(host, events, row.ran.event, row.ran.input);
        std::vector<int> ended;
        for (const auto& event : seen) {
            if (event.kind != HookSessionEvent::Kind::approval_withdrawn) continue;
            EXPECT_EQ(event.left, RequestLeft::answered_in_terminal);
            for (std::size_t i = 0; i < waiting.size(); ++i)
                if (waiting[i].id == event.envelope_id) ended.push_back(static_cast<int>(i));
        }
        EXPECT_EQ(ended, row.ended);
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (!waiting[i].open) continue;
            SCOPED_TRACE(i);
            const bool was_ended = std::find(ended.begin(), ended.end(), static_cast<int>(i)) != ended.end();
            auto late = answer(waiting[i].id, BridgeDecision::deny);
            if (was_ended) {
                // Released at once, undecided; a later answer decides nothing.
                EXPECT_EQ(read_answer(waiting[i].bridge, std::chrono::seconds(20)), std::optional<std::string>(""));
                ASSERT_FALSE(late.has_value()) << "a later answer changes nothing";
                EXPECT_NE(late.error().message().find("no pending approval"), std::string::npos);
            } else {
                // Still waiting: the user's answer reaches its agent.
                EXPECT_TRUE(late.has_value()) << late.error().message();
                const auto printed = read_answer(waiting[i].bridge, std::chrono::seconds(20));
                ASSERT_TRUE(printed.has_value());
                EXPECT_NE(printed->find("deny"), std::string::npos) << *printed;
            }
        }
    }
}

// A stand-in of an agent's process: it runs each hook it is handed (a line of JSON on its input)
// as the agents do, the bridge its child with the hook input on standard input, and says on its
// output what each printed. It lives on between hooks, as an agent does.
constexpr const char* kAgentStandIn = R"(
import json, subprocess, sys, threading
lock = threading.Lock()
def run(tag, event, text):
    done = subprocess.run([sys.argv[1], "--provider", "claude", "--event", event], input=text,
                          capture_output=True, text=True)
    with lock:
        sys.stdout.write(json.dumps({"tag": tag, "out": done.stdout}) + "\n")
        sys.stdout.flush()
for line in sys.stdin:
    hook = json.loads(line)
    runner = threading.Thread(target=run, args=(hook["tag"], hook["event"], json.dumps(hook["input"])))
    runner.start()
    if not hook.get("background"):
        runner.join()
)";

class StandInAgent {
public:
    StandInAgent(const TempDir& scratch, const std::filesystem::path& runtime_dir) {
        const auto script = scratch.path() / "agent.py";
        if (!std::filesystem::exists(script)) std::ofstream(script) << kAgentStandIn;
        orvane::platform::ProcessRequest request{.program = "python3", .args = {script.string(), QUOR_HOOK_BRIDGE_EXE}};
        request.env_overrides = quiet_bridge_env(runtime_dir);
        auto started = orvane::platform::make_process_spawner()->start_piped(request);
        EXPECT_TRUE(started.has_value()) << started.error().message();
        if (started) agent_ = std::move(*started);
    }
    ~StandInAgent() {
        if (!agent_) return;
        agent_->close_stdin();
        if (!agent_->child().wait_for(std::chrono::seconds(5))) agent_->child().kill();
    }

    // Starts the hook; with `background` false, waits until its bridge ended.
    void hook(const std::string& tag, const std::string& event, const Json& input, bool background = false) {
        const std::string line =
            Json{{"tag", tag}, {"event", event}, {"input", input}, {"background", background}}.dump() + "\n";
        ASSERT_EQ(::write(agent_->stdin_fd(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
        if (!background) {
            ASSERT_TRUE(printed(tag).has_value()) << tag;
        }
    }
    // The agent's process killed, as a terminal closed under it: it tells nothing more.
    void kill() {
        agent_->child().kill();
        (void)agent_->child().wait_for(std::chrono::seconds(20));
    }
    // What the hook of `tag` printed, once its bridge ended; none when it does not end in time.
    std::optional<std::string> printed(const std::string& tag) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            if (auto it = done_.find(tag); it != done_.end()) return it->second;
            const auto newline = buffered_.find('\n');
            if (newline != std::string::npos) {
                const Json said = Json::parse(buffered_.substr(0, newline));
                buffered_.erase(0, newline + 1);
                done_[said["tag"].get<std::string>()] = said["out"].get<std::string>();
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{agent_->stdout_fd(), POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[512];
            const ssize_t n = ::read(agent_->stdout_fd(), chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    std::optional<orvane::platform::PipedChild> agent_;
    std::string buffered_;
    std::map<std::string, std::string> done_;
};

// A helper agent (a background subagent) ends while its request waits in the pet: the user answered
// in the terminal and the helper finished, or the agent quit with the request still asked; its
// SubagentStop reads alike in both. Its bridge is released at once, and the request's ending is
// told with what the agent's process sends next: its SessionEnd, that it quit before anyone decided;
// anything else it goes on with, that it was answered in the terminal. The main agent's Stop, a
// notice, another helper's end tell nothing, and neither do the events of another process.
TEST(HookDaemonRequestEnds, AHelpersRequestEndsAsItsAgentGoesOn) {
    struct Hook {
        const char* event;
        Json input;
    };
    struct Row {
        const char* name;
        Hook next;
        RequestLeft left;
    };
    const Row rows[] = {
        {"the agent quits", {"session-end", Json{{"reason", "prompt_input_exit"}}}, RequestLeft::agent_gone},
        {"answered in the terminal, the main agent told of the helper's end",
         {"user-prompt-submit", Json{{"prompt", "<task-notification>\n<task-id>a1</task-id>"}}},
         RequestLeft::answered_in_terminal},
        {"answered in the terminal, the main agent's next call ran",
         {"post-tool-use", claude_call("", "ls")},
         RequestLeft::answered_in_terminal},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DaemonHost host;
        auto daemon = host.daemon();
        auto events = daemon->subscribe();
        TempDir scratch;
        const std::string session = "helper-ends-" + std::to_string(++n);
        const auto in_session = [&](Json input) {
            input["session_id"] = session;
            return input;
        };
        (void)one_way_hook(host, events, "user-prompt-submit", in_session(Json{{"prompt", "start the helper"}}));
        auto bridge = waiting_bridge(host.runtime_dir(), "claude", claude_call(session, "cat notes", "helper-1"));
        const auto waiting = next_event(host, events, HookSessionEvent::Kind::tool_approval_pending);
        ASSERT_TRUE(waiting.has_value());
        const auto nothing_told = [&](const std::vector<HookSessionEvent>& seen) {
            for (const auto& event : seen) EXPECT_NE(event.kind, HookSessionEvent::Kind::approval_withdrawn);
        };
        nothing_told(one_way_hook(host, events, "stop", in_session(Json::object())));
        EXPECT_FALSE(read_answer(bridge, std::chrono::milliseconds(0))) << "it waits across the main agent's Stop";
        nothing_told(one_way_hook(host, events, "subagent-stop", in_session(Json{{"agent_id", "helper-1"}})));
        const auto printed = read_answer(bridge, std::chrono::seconds(20));
        ASSERT_TRUE(printed.has_value()) << "released with its helper's end";
        EXPECT_EQ(*printed, "");
        nothing_told(one_way_hook(host, events, "subagent-stop", in_session(Json{{"agent_id", "helper-2"}})));
        nothing_told(one_way_hook(host, events, "notification", in_session(Json::object())));
        StandInAgent other(scratch, host.runtime_dir());
        other.hook("other-prompt", "user-prompt-submit", in_session(Json{{"prompt", "go on"}}));
        other.hook("other-end", "session-end", in_session(Json{{"reason", "prompt_input_exit"}}));
        nothing_told(events_so_far(host, events));

        // The daemon reads each hook's connection on its own, so the ending is waited for itself,
        // then everything the daemon did up to a later hook.
        run_bridge(host.runtime_dir(), {"--provider", "claude", "--event", row.next.event},
                   in_session(row.next.input).dump());
        auto seen = events_through(host, events, [](const HookSessionEvent& e) {
            return e.kind == HookSessionEvent::Kind::approval_withdrawn;
        });
        for (auto& later : events_so_far(host, events)) seen.push_back(std::move(later));
        const auto withdrawn = std::find_if(seen.begin(), seen.end(), [](const HookSessionEvent& e) {
            return e.kind == HookSessionEvent::Kind::approval_withdrawn;
        });
        ASSERT_NE(withdrawn, seen.end()) << "its ending is told";
        EXPECT_EQ(withdrawn->envelope_id, waiting->envelope_id);
        EXPECT_EQ(withdrawn->left, row.left);
        EXPECT_EQ(std::count_if(
                      seen.begin(), seen.end(),
                      [](const HookSessionEvent& e) { return e.kind == HookSessionEvent::Kind::approval_withdrawn; }),
                  1);
        auto late = asio::co_spawn(host.runtime().executor(),
                                   daemon->resolve_approval(waiting->envelope_id, BridgeDecision::allow, std::nullopt,
                                                            std::nullopt),
                                   asio::use_future)
                        .get();
        EXPECT_FALSE(late.has_value()) << "no later answer decides it";
    }

    // The agent's process gone without its SessionEnd (killed with its terminal): once the
    // sessions are looked at, the request ends as its agent's.
    SCOPED_TRACE("the agent's process killed");
    DaemonHost host;
    auto daemon = host.daemon();
    auto events = daemon->subscribe();
    TempDir scratch;
    StandInAgent agent(scratch, host.runtime_dir());
    agent.hook("prompt", "user-prompt-submit", Json{{"session_id", "helper-killed"}, {"prompt", "start the helper"}});
    agent.hook("ask", "permission-request", claude_call("helper-killed", "cat notes", "helper-1"), true);
    const auto waiting = next_event(host, events, HookSessionEvent::Kind::tool_approval_pending);
    ASSERT_TRUE(waiting.has_value());
    agent.hook("helper-end", "subagent-stop", Json{{"session_id", "helper-killed"}, {"agent_id", "helper-1"}});
    ASSERT_TRUE(agent.printed("ask").has_value()) << "released with its helper's end";
    agent.kill();
    EXPECT_EQ(asio::co_spawn(host.runtime().executor(), daemon->end_sessions_of_gone_agents(), asio::use_future).get(),
              1u);
    const auto seen = events_through(
        host, events, [](const HookSessionEvent& e) { return e.kind == HookSessionEvent::Kind::approval_withdrawn; });
    ASSERT_FALSE(seen.empty()) << "its ending is told";
    EXPECT_EQ(seen.back().envelope_id, waiting->envelope_id);
    EXPECT_EQ(seen.back().left, RequestLeft::agent_gone);
}

// A second agent process on the same session (`claude --continue` in another terminal): its
// prompt, its calls, its Stop and its end leave the first process's request waiting, answerable
// by the user, and the session listed; so does a third one killed without a word, when the
// sessions are looked at. The first process's own end ends the session.
TEST(HookDaemonRequestEnds, AnotherProcessOfTheSessionEndsNothingOfThisOne) {
    DaemonHost host;
    auto daemon = host.daemon();
    auto events = daemon->subscribe();
    TempDir scratch;
    StandInAgent first(scratch, host.runtime_dir()), second(scratch, host.runtime_dir());
    const std::string key = "claude:shared";
    first.hook("start-1", "session-start", Json{{"session_id", "shared"}, {"source", "startup"}});
    first.hook("ask", "permission-request", claude_call("shared", "touch x"), true);
    const auto waiting = next_event(host, events, HookSessionEvent::Kind::tool_approval_pending);
    ASSERT_TRUE(waiting.has_value());

    second.hook("start-2", "session-start", Json{{"session_id", "shared"}, {"source", "resume"}});
    second.hook("prompt-2", "user-prompt-submit", Json{{"session_id", "shared"}, {"prompt", "go on"}});
    second.hook("ran-2", "post-tool-use", with_call_id(claude_call("shared", "touch x"), "toolu_2"));
    second.hook("stop-2", "stop", Json{{"session_id", "shared"}});
    second.hook("end-2", "session-end", Json{{"session_id", "shared"}, {"reason", "prompt_input_exit"}});
    first.hook("notice-1", "notification", Json{{"session_id", "shared"}});
    const auto seen = events_so_far(host, events);
    ASSERT_FALSE(seen.empty());
    for (const auto& event : seen) {
        EXPECT_NE(event.kind, HookSessionEvent::Kind::approval_withdrawn) << "the first process's request still waits";
        EXPECT_FALSE(event.kind == HookSessionEvent::Kind::ended && event.key == key) << "the session is still listed";
    }
    EXPECT_EQ(last_status(seen, key), HookSessionStatus::waiting_approval);

    auto answered = asio::co_spawn(host.runtime().executor(),
                                   daemon->resolve_approval(waiting->envelope_id, BridgeDecision::allow, std::nullopt,
                                                            std::nullopt),
                                   asio::use_future)
                        .get();
    ASSERT_TRUE(answered.has_value()) << answered.error().message();
    const auto printed = first.printed("ask");
    ASSERT_TRUE(printed.has_value());
    EXPECT_NE(printed->find("\"allow\""), std::string::npos) << *printed;

    StandInAgent third(scratch, host.runtime_dir());
    third.hook("start-3", "session-start", Json{{"session_id", "shared"}, {"source", "resume"}});
    third.hook("prompt-3", "user-prompt-submit", Json{{"session_id", "shared"}, {"prompt", "and this"}});
    third.kill();
    auto looked = [&] {
        return asio::co_spawn(host.runtime().executor(), daemon->end_sessions_of_gone_agents(), asio::use_future).get();
    };
    EXPECT_EQ(looked(), 0u) << "the first process still runs";
    EXPECT_EQ(looked(), 0u);
    for (const auto& event : events_so_far(host, events))
        EXPECT_FALSE(event.kind == HookSessionEvent::Kind::ended && event.key == key) << "the session is still listed";

    first.hook("end-1", "session-end", Json{{"session_id", "shared"}, {"reason", "prompt_input_exit"}});
    const auto ended = events_through(host, events, [&](const HookSessionEvent& e) {
        return e.kind == HookSessionEvent::Kind::ended && e.key == key;
    });
    EXPECT_FALSE(ended.empty()) << "the session ends with its last process";
}

// A second agent process of the session is killed while its request waits: its bridge says its
// agent is gone, and the request ends as that process's; the session goes on with the first,
// which still runs, and ends only with it.
TEST(HookDaemonRequestEnds, ARequestOfAGoneProcessEndsOnlyThatProcess) {
    DaemonHost host;
    auto daemon = host.daemon();
    auto events = daemon->subscribe();
    TempDir scratch;
    StandInAgent first(scratch, host.runtime_dir());
    const std::string key = "claude:shared-gone";
    first.hook("start-1", "session-start", Json{{"session_id", "shared-gone"}, {"source", "startup"}});
    first.hook("prompt-1", "user-prompt-submit", Json{{"session_id", "shared-gone"}, {"prompt", "work"}});
    // The second process is this test's: its bridge finds nobody reading its output.
    auto second = waiting_bridge(host.runtime_dir(), "claude", claude_call("shared-gone", "touch y"));
    ASSERT_TRUE(next_event(host, events, HookSessionEvent::Kind::tool_approval_pending));
    second.close_stdout();
    const auto seen = events_through(
        host, events, [](const HookSessionEvent& e) { return e.kind == HookSessionEvent::Kind::approval_withdrawn; });
    ASSERT_FALSE(seen.empty()) << "the request ends with its process";
    EXPECT_EQ(seen.back().left, RequestLeft::agent_gone);
    const auto after = events_so_far(host, events);
    for (const auto& event : after)
        EXPECT_FALSE(event.kind == HookSessionEvent::Kind::ended && event.key == key) << "the session is still listed";
    // What the first process does: it works on the user's prompt.
    EXPECT_EQ(last_status(after, key), HookSessionStatus::processing);

    first.hook("end-1", "session-end", Json{{"session_id", "shared-gone"}, {"reason", "prompt_input_exit"}});
    const auto ended = events_through(host, events, [&](const HookSessionEvent& e) {
        return e.kind == HookSessionEvent::Kind::ended && e.key == key;
    });
    EXPECT_FALSE(ended.empty()) << "the session ends with its last process";
}

// The agent cancels the hook that waits in the pet (Claude Code ends its bridge with SIGTERM) both
// when the user presses Esc at its prompt and when the hook's own timeout ran out; its transcript,
// written before, tells which: interrupted, it sits idle; timed out, it asks in its terminal, and
// the question went back there. A transcript that tells neither leaves the session as it was.
TEST(HookDaemonRequestEnds, AHookTheAgentCancelledEndsAsTheAgentWentOn) {
    const Json asked_for_tool = {
        {"type", "assistant"},
        {"message",
         {{"role", "assistant"},
          {"content",
           Json::array(
               {{{"type", "tool_use"}, {"id", "toolu_b"}, {"name", "Bash"}, {"input", {{"command", "touch z"}}}}})}}}};
    const Json rejected = {{"type", "user"},
                           {"message",
                            {{"role", "user"},
                             {"content", Json::array({{{"type", "tool_result"},
                                                       {"tool_use_id", "toolu_b"},
                                                       {"content", "The user doesn't want to proceed"},
                                                       {"is_error", true}}})}}}};
    const Json interrupted = {
        {"type", "user"},
        {"message",
         {{"role", "user"},
          {"content", Json::array({{{"type", "text"}, {"text", "[Request interrupted by user for tool use]"}}})}}}};
    const Json bookkeeping = {{"type", "last-prompt"}};
    // Codex's session log: the call, its aborted output, and the turn aborted by the user.
    const Json codex_call = {{"type", "response_item"},
                             {"payload", {{"type", "function_call"}, {"name", "exec_command"}, {"call_id", "call_2"}}}};
    const Json codex_aborted_output = {
        {"type", "response_item"},
        {"payload", {{"type", "function_call_output"}, {"call_id", "call_2"}, {"output", "aborted by user"}}}};
    const Json codex_turn_aborted = {{"type", "event_msg"},
                                     {"payload", {{"type", "turn_aborted"}, {"reason", "interrupted"}}}};
    const Json codex_tokens = {{"type", "event_msg"}, {"payload", {{"type", "token_count"}}}};
    struct Row {
        const char* name;
        const char* provider;
        std::optional<std::vector<Json>> transcript;  // none: the hook names none
        RequestLeft left;
        HookSessionStatus status;
    };
    const Row rows[] = {
        {"Esc at its prompt", "claude", std::vector<Json>{asked_for_tool, rejected, interrupted, bookkeeping},
         RequestLeft::agent_left, HookSessionStatus::idle},
        {"its hook's own timeout", "claude", std::vector<Json>{asked_for_tool, bookkeeping}, RequestLeft::handed_back,
         HookSessionStatus::waiting_approval},
        {"no transcript", "claude", std::nullopt, RequestLeft::agent_left, HookSessionStatus::processing},
        {"Esc in Codex's terminal", "codex",
         std::vector<Json>{codex_call, codex_tokens, codex_aborted_output, codex_turn_aborted}, RequestLeft::agent_left,
         HookSessionStatus::idle},
        // Codex's call with nothing after it: its hook's own timeout ended the hook ("hook timed
        // out after 15s" in its terminal), and it asks its user there.
        {"Codex's own hook timeout", "codex", std::vector<Json>{codex_call, codex_tokens}, RequestLeft::handed_back,
         HookSessionStatus::waiting_approval},
        {"no Codex session log", "codex", std::nullopt, RequestLeft::agent_left, HookSessionStatus::processing},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DaemonHost host;
        auto daemon = host.daemon();
        auto events = daemon->subscribe();
        TempDir scratch;
        const std::string session = "cancelled-" + std::to_string(++n);
        const std::string provider = row.provider;
        const std::string key = provider + ":" + session;
        Json asked = claude_call(session, "touch z");
        if (row.transcript) {
            const auto path =
                scratch.path() /
                (provider == "codex" ? "rollout-2027-01-01T18-20-58-" + session + ".jsonl" : session + ".jsonl");
            std::ofstream out(path);
            out << Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", "make z"}}}}.dump() << "\n";
            for (const Json& entry : *row.transcript) out << entry.dump() << "\n";
            asked["transcript_path"] = path.string();
        }
        run_bridge(host.runtime_dir(), {"--provider", provider, "--event", "user-prompt-submit"},
                   Json{{"session_id", session}, {"prompt", "make z"}}.dump());
        auto bridge = waiting_bridge(host.runtime_dir(), provider, asked);
        ASSERT_TRUE(next_event(host, events, HookSessionEvent::Kind::tool_approval_pending));
        ASSERT_EQ(::kill(bridge.child().pid(), SIGTERM), 0);
        const auto seen = events_through(host, events, [](const HookSessionEvent& e) {
            return e.kind == HookSessionEvent::Kind::approval_withdrawn;
        });
        ASSERT_FALSE(seen.empty()) << "the request ends";
        EXPECT_EQ(seen.back().left, row.left);
        const auto after = events_so_far(host, events);
        EXPECT_EQ(last_status(after, key), row.status);
        if (row.status == HookSessionStatus::waiting_approval) {
            // Waiting in its terminal, for no request of the program's.
            const auto last = std::find_if(after.rbegin(), after.rend(),
                                           [&](const HookSessionEvent& e) { return e.key == key && e.snapshot; });
            ASSERT_NE(last, after.rend());
            EXPECT_FALSE(last->snapshot->pending_tool.has_value());
        }
    }
}

// A Codex helper agent (spawn_agent) sends its hooks under its parent's session, with its own
// "agent_id", and may work on after the parent's turn is done: the session follows the parent,
// working while its turn runs and idle once it stopped, whatever the helper does then; the
// helper's prompt, which the parent wrote, is its task and no prompt of the user's.
TEST(HookDaemonCodexHelpers, TheSessionFollowsTheMainAgentWhateverItsHelperDoes) {
    const std::string helper = "01a2d2e6-5b04-7292-a63e-39ce4c6c557a";
    const auto main_hook = [](const char* event, Json input) { return std::pair{event, std::move(input)}; };
    const auto helper_hook = [&](const char* event, Json input) {
        input["agent_id"] = helper;
        input["agent_type"] = "default";
        return std::pair{event, std::move(input)};
    };
    const auto call = [](const char* tool, const char* id) {
        return Json{{"tool_name", tool}, {"tool_input", {{"command", "ls"}}}, {"tool_use_id", id}};
    };
    using Hooks = std::vector<std::pair<const char*, Json>>;
    const Hooks spawned = {main_hook("user-prompt-submit", {{"prompt", "spawn a helper"}}),
                           main_hook("pre-tool-use", call("spawn_agent", "call_s1")),
                           main_hook("post-tool-use", call("spawn_agent", "call_s1"))};
    const Hooks helper_works = {helper_hook("user-prompt-submit", {{"prompt", "list the folder"}}),
                                helper_hook("pre-tool-use", call("Bash", "call_c4")),
                                helper_hook("post-tool-use", call("Bash", "call_c4"))};
    const Hooks helper_ends = {helper_hook("subagent-stop", {{"last_assistant_message", "done"}})};
    const Hooks main_stops = {main_hook("stop", {{"last_assistant_message", "done"}})};
    const auto join = [](std::initializer_list<Hooks> parts) {
        Hooks all;
        for (const Hooks& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Row {
        const char* name;
        Hooks hooks;
        HookSessionStatus status;
    };
    const Row rows[] = {
        // As the pinned Codex sends them: the parent's Stop comes before its helper's first call.
        {"the helper works on after the parent's turn", join({spawned, main_stops, helper_works, helper_ends}),
         HookSessionStatus::idle},
        {"the helper's end after the parent's turn", join({spawned, helper_works, main_stops, helper_ends}),
         HookSessionStatus::idle},
        {"the parent waits for its helper", join({spawned, helper_works, helper_ends}), HookSessionStatus::processing},
        {"the parent waited for its helper and stopped", join({spawned, helper_works, helper_ends, main_stops}),
         HookSessionStatus::idle},
        {"the parent's next turn", join({spawned, main_stops, helper_works, helper_ends, spawned}),
         HookSessionStatus::processing},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DaemonHost host;
        auto daemon = host.daemon();
        auto events = daemon->subscribe();
        const std::string session = "01a2d2e6-57f2-7482-a8ab-a42f66adf97" + std::to_string(++n);
        const std::string key = "codex:" + session;
        for (const auto& [event, input] : row.hooks) {
            Json sent = input;
            sent["session_id"] = session;
            run_bridge(host.runtime_dir(), {"--provider", "codex", "--event", event}, sent.dump());
        }
        const auto seen = events_so_far(host, events);
        EXPECT_EQ(last_status(seen, key), row.status);
        std::vector<std::pair<std::string, bool>> prompts;
        for (const auto& event : seen)
            if (event.kind == HookSessionEvent::Kind::prompt_submitted && event.key == key)
                prompts.emplace_back(event.text, event.helper_task);
        ASSERT_GE(prompts.size(), 2u);
        EXPECT_EQ(prompts[0], (std::pair<std::string, bool>{"spawn a helper", false}));
        EXPECT_EQ(prompts[1], (std::pair<std::string, bool>{"list the folder", true}));
    }

    // The helper asks after the parent's turn: the session waits for the user's answer, and once
    // the helper has it, it is idle again with its parent.
    DaemonHost host;
    auto daemon = host.daemon();
    auto events = daemon->subscribe();
    const std::string session = "01a2d2e6-57f2-7482-a8ab-a42f66adf980";
    for (const auto& [event, input] : join({spawned, main_stops})) {
        Json sent = input;
        sent["session_id"] = session;
        run_bridge(host.runtime_dir(), {"--provider", "codex", "--event", event}, sent.dump());
    }
    Json asked = call("Bash", "call_c5");
    asked["session_id"] = session;
    asked["agent_id"] = helper;
    auto bridge = waiting_bridge(host.runtime_dir(), "codex", asked);
    const auto waiting = next_event(host, events, HookSessionEvent::Kind::tool_approval_pending);
    ASSERT_TRUE(waiting.has_value());
    ASSERT_TRUE(waiting->snapshot.has_value());
    EXPECT_EQ(waiting->snapshot->status, HookSessionStatus::waiting_approval);
    auto resolved = asio::co_spawn(host.runtime().executor(),
                                   daemon->resolve_approval(waiting->envelope_id, BridgeDecision::allow, std::nullopt,
                                                            std::nullopt),
                                   asio::use_future)
                        .get();
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
    ASSERT_TRUE(read_answer(bridge, std::chrono::seconds(20)).has_value());
    EXPECT_EQ(last_status(events_so_far(host, events), "codex:" + session), HookSessionStatus::idle);
}

// The agent is killed while its request waits: its bridge, left behind, sees its parent change
// (or nobody read its output) and says so; the request ends as the agent's, and so does its session.
TEST(HookDaemonRequestEnds, ARequestWhoseAgentIsGoneEndsWithItsSession) {
    const char* const cases[] = {"its parent killed", "nobody reads its output"};
    int n = 0;
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        DaemonHost host;
        auto daemon = host.daemon();
        auto events = daemon->subscribe();
        const std::string session = "gone-" + std::to_string(++n);
        const Json input = claude_call(session, "sleep 1");
        std::optional<orvane::platform::PipedChild> agent, bridge;
        if (n == 1) {
            // The agent: a shell that starts the bridge and waits for it, killed alone.
            TempDir scratch;
            std::ofstream(scratch.path() / "input.json") << input.dump();
            orvane::platform::ProcessRequest request{
                .program = "/bin/sh",
                .args = {"-c", "\"$0\" --provider claude --event permission-request < \"$1\"; sleep 60",
                         QUOR_HOOK_BRIDGE_EXE, (scratch.path() / "input.json").string()}};
            request.env_overrides = quiet_bridge_env(host.runtime_dir());
            auto started = orvane::platform::make_process_spawner()->start_piped(request);
            ASSERT_TRUE(started.has_value());
            agent = std::move(*started);
            agent->close_stdin();
            ASSERT_TRUE(next_event(host, events, HookSessionEvent::Kind::tool_approval_pending));
            ASSERT_EQ(::kill(agent->child().pid(), SIGKILL), 0);
        } else {
            bridge = waiting_bridge(host.runtime_dir(), "claude", input);
            ASSERT_TRUE(next_event(host, events, HookSessionEvent::Kind::tool_approval_pending));
            bridge->close_stdout();
        }
        const auto seen = events_through(host, events, [&](const HookSessionEvent& e) {
            return e.kind == HookSessionEvent::Kind::ended && e.key == "claude:" + session;
        });
        ASSERT_FALSE(seen.empty()) << "the session ends with its agent";
        const auto withdrawn = std::find_if(seen.begin(), seen.end(), [](const HookSessionEvent& e) {
            return e.kind == HookSessionEvent::Kind::approval_withdrawn;
        });
        ASSERT_NE(withdrawn, seen.end());
        EXPECT_EQ(withdrawn->left, RequestLeft::agent_gone);
        EXPECT_EQ(asio::co_spawn(host.runtime().executor(), daemon->pending_count_for_test(), asio::use_future).get(),
                  0u);
        if (bridge) {
            EXPECT_TRUE(bridge->child().wait_for(std::chrono::seconds(20))) << "the bridge left";
        }
    }
}

// The agent runs its hook command through a wrapper of the user's: a script that runs the bridge
// and goes on (no exec), `timeout`, or a script that reads the hook's input and gives the bridge a
// pipe of its own (`tee -a log | bridge`, a here-string). All end with the hook, the agent does
// not: the session stays while the agent runs, and ends once it is gone.
TEST(HookDaemonAgentProcess, AHookRunThroughAWrapperAnswersForTheAgentThatOutlivesIt) {
    TempDir scratch;
    auto script = [&](const char* name, const std::string& text) {
        const auto path = scratch.path() / name;
        std::ofstream(path) << text;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    };
    const auto wrapper = script("hook-wrapper.sh",
                                "#!/bin/sh\n\"$QUOR_BRIDGE\" --provider claude --event session-start\nstatus=$?\n"
                                "echo wrapped >&2\nexit $status\n");
    const auto tee_wrapper = script(
        "tee-hook.sh", "#!/bin/sh\ntee -a \"$0.log\" | \"$QUOR_BRIDGE\" --provider claude --event session-start\n");
    const auto here_string =
        script("here-string-hook.sh",
               "#!/bin/bash\ninput=$(cat)\n\"$QUOR_BRIDGE\" --provider claude --event session-start "
               "<<<\"$input\"\nstatus=$?\necho wrapped >&2\nexit $status\n");
    // The agent, run as "claude" as Claude Code's own program is: writes the hook input into the
    // hook command's standard input, as the agents do, tells when the hook has ended, and runs on.
    const auto agent_program = scratch.path() / "claude";
    std::filesystem::copy_file("/bin/sh", agent_program);
    const auto agent_script = scratch.path() / "agent.sh";
    std::ofstream(agent_script) << "cat \"$1\" | /bin/sh -c \"$2\"\ntouch \"$3\"\nsleep 30\n";
    const std::pair<const char*, std::string> cases[] = {
        {"a wrapper script", wrapper},
        {"timeout", "timeout 30 \"$QUOR_BRIDGE\" --provider claude --event session-start"},
        {"tee", tee_wrapper},
        {"a here-string", here_string},
    };
    int n = 0;
    for (const auto& [name, command] : cases) {
        SCOPED_TRACE(name);
        DaemonHost host;
        auto daemon = host.daemon();
        auto events = daemon->subscribe();
        const std::string session = "wrapped-" + std::to_string(++n);
        const auto input = scratch.path() / (session + ".json");
        const auto hook_done = scratch.path() / (session + ".done");
        std::ofstream(input) << Json{{"session_id", session}, {"cwd", scratch.path().string()}}.dump();
        orvane::platform::ProcessRequest request{
            .program = agent_program.string(),
            .args = {agent_script.string(), input.string(), command, hook_done.string()}};
        request.env_overrides = {{"XDG_RUNTIME_DIR", host.runtime_dir().string()},
                                 {"USERNAME", kUser},
                                 {"RUST_LOG", "off"},
                                 {"QUOR_PALLO_HOOK_REPORT", "0"},
                                 {"QUOR_BRIDGE", QUOR_HOOK_BRIDGE_EXE}};
        auto agent = orvane::platform::make_process_spawner()->start_piped(request);
        ASSERT_TRUE(agent.has_value()) << agent.error().message();
        agent->close_stdin();
        const auto started = events_through(host, events, [&](const HookSessionEvent& e) {
            return e.kind == HookSessionEvent::Kind::started && e.key == "claude:" + session;
        });
        ASSERT_FALSE(started.empty());
        ASSERT_TRUE(orvane::testing_support::eventually([&] { return std::filesystem::exists(hook_done); }));
        auto gone_now = [&] {
            return asio::co_spawn(host.runtime().executor(), daemon->end_sessions_of_gone_agents(), asio::use_future)
                .get();
        };
        EXPECT_EQ(gone_now(), 0u) << "the wrapper ended, the agent runs on";
        ASSERT_EQ(::kill(agent->child().pid(), SIGKILL), 0);
        ASSERT_TRUE(agent->child().wait_for(std::chrono::seconds(20)));
        EXPECT_EQ(gone_now(), 1u) << "the agent is gone";
    }
}

std::size_t hook_socket_threads() { return orvane::testing_support::threads_named("hook-socket"); }

// Once what owns a daemon is gone, so is the daemon: no thread of it is left to serve its socket,
// even after a flood that left connections queued and a request that waited for an answer.
TEST(HookDaemonHostile, NoHookSocketThreadOutlivesItsDaemonsOwner) {
    const std::size_t before = hook_socket_threads();
    std::weak_ptr<HookDaemon> watched;
    {
        DaemonHost host;
        watched = host.daemon();
        // Named by the thread itself once it runs.
        EXPECT_TRUE(orvane::testing_support::eventually([&] { return hook_socket_threads() == before + 1; },
                                                        std::chrono::seconds(20), std::chrono::milliseconds(5)));
        auto events = host.daemon()->subscribe();
        auto bridge = waiting_bridge(host.runtime_dir(), "claude", claude_call("owned", "ls"));
        ASSERT_TRUE(next_event(host, events, HookSessionEvent::Kind::tool_approval_pending));
        std::vector<LocalStreamConnection> flood;
        for (int i = 0; i < 64; ++i) {
            auto client = LocalStreamConnection::connect(host.runtime_dir() / (std::string("quor-hooks-") + kUser));
            if (client) flood.push_back(std::move(*client));
        }
    }
    EXPECT_TRUE(watched.expired()) << "nothing holds the daemon";
    EXPECT_EQ(hook_socket_threads(), before);
}

// A program of the same user holds more connections than twice the daemon's limit, each with part
// of a one-way frame, and opens again at once each one the daemon closes: an agent's request
// still takes the place of one of them and is read, and the user's answer reaches the agent.
TEST(HookDaemonHostile, ARequestIsReadPastTwiceTheConnectionLimit) {
    DaemonHost host;
    const auto path = host.runtime_dir() / (std::string("quor-hooks-") + kUser);
    host.plan("claude:live-past", Plan{BridgeDecision::allow, "ok", std::nullopt});
    const BridgeEnvelope e = one_way_frame("holder");
    const std::string body = write_bridge_envelope(e);
    // All but its last byte, which never comes.
    const std::string part = (frame_length_prefix(body.size()) + body).substr(0, 4 + body.size() - 1);
    constexpr std::size_t kHolders = 2 * kMaxHookConnections + 188;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> reopened{0};
    std::thread holder([&] {
        std::vector<std::optional<LocalStreamConnection>> held(kHolders);
        while (!stop.load()) {
            for (auto& connection : held) {
                char byte;
                if (connection &&
                    connection->read_exact(&byte, 1, std::chrono::steady_clock::now()).status == IoStatus::timed_out)
                    continue;
                if (connection) ++reopened;
                connection.reset();
                if (auto client = LocalStreamConnection::connect(path)) {
                    (void)client->write_all(part, soon());
                    connection = std::move(*client);
                }
            }
        }
    });
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] { return host.daemon()->open_connections_for_test() >= 2 * kMaxHookConnections; }, std::chrono::seconds(30),
        std::chrono::milliseconds(5)))
        << "the flood holds twice the limit";
    const auto printed = live_request(host, "live-past", "ls");
    stop = true;
    holder.join();
    EXPECT_EQ(printed.stdout_text, kAllowedWithOk) << printed.stderr_text;
}

// A bridge whose own wait is up says so: the request it asked ends as expired, however late the
// daemon read its frame, not as one its agent stopped waiting for.
TEST(HookDaemonHostile, ABridgeThatGaveUpEndsItsRequestAsExpired) {
    DaemonHost host;
    auto daemon = host.daemon();
    auto events = daemon->subscribe();
    // As the bridge does up to the end of its wait: its frame, and once the request waits, its notice.
    BridgeEnvelope asked = one_way_frame("late");
    asked.id = *Uuid::new_v4();
    asked.event_type = HookEventType::permission_request;
    asked.tool_name = "Bash";
    asked.expects_response = true;
    auto client = LocalStreamConnection::connect(host.runtime_dir() / (std::string("quor-hooks-") + kUser));
    ASSERT_TRUE(client.has_value());
    const std::string body = write_bridge_envelope(asked);
    ASSERT_TRUE(client->write_all(frame_length_prefix(body.size()) + body, soon()).ok());
    ASSERT_TRUE(next_event(host, events, HookSessionEvent::Kind::tool_approval_pending));
    ASSERT_TRUE(client->write_all(kBridgeGaveUpNotice, soon()).ok());
    client->close();
    const auto withdrawn = next_event(host, events, HookSessionEvent::Kind::approval_withdrawn);
    ASSERT_TRUE(withdrawn.has_value());
    EXPECT_EQ(withdrawn->envelope_id, asked.id);
    EXPECT_EQ(withdrawn->left, RequestLeft::expired);
    // The session waits in the agent's terminal now, as for a request not answered in time.
    const auto seen = one_way_hook(host, events, "notification", Json{{"session_id", "late"}});
    EXPECT_EQ(last_status(seen, "claude:late"), HookSessionStatus::waiting_approval);
}

// An agent with no terminal to ask in (print or exec mode) refuses what goes back there: a request
// of such an agent sent to its terminal, or not answered in time, is declined, and its session
// works on as after a denial, where an agent with a terminal waits there for the user.
TEST(HookDaemonRequestEnds, ARequestOfAnAgentWithNoTerminalEndsDeclinedNotWaitingInATerminal) {
    const struct {
        const char* name;
        bool gives_up;  // else sent to the terminal
        bool no_terminal;
        HookSessionStatus after;
    } rows[] = {
        {"sent to the terminal", false, false, HookSessionStatus::waiting_approval},
        {"sent to no terminal", false, true, HookSessionStatus::processing},
        {"not answered in time", true, false, HookSessionStatus::waiting_approval},
        {"not answered in time, no terminal", true, true, HookSessionStatus::processing},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DaemonHost host;
        auto daemon = host.daemon();
        auto events = daemon->subscribe();
        const std::string session = "declined-" + std::to_string(++n);
        BridgeEnvelope asked = one_way_frame(session);
        asked.id = *Uuid::new_v4();
        asked.event_type = HookEventType::permission_request;
        asked.tool_name = "Bash";
        asked.tool_input = Json{{"command", "make"}};
        asked.expects_response = true;
        asked.agent_process = AgentProcess{
            .process_id = static_cast<std::uint32_t>(::getpid()), .name = "claude", .no_terminal = row.no_terminal};
        if (!row.gives_up) host.plan("claude:" + session, Plan{BridgeDecision::ask, std::nullopt, std::nullopt});
        auto client = LocalStreamConnection::connect(host.runtime_dir() / (std::string("quor-hooks-") + kUser));
        ASSERT_TRUE(client.has_value());
        const std::string body = write_bridge_envelope(asked);
        ASSERT_TRUE(client->write_all(frame_length_prefix(body.size()) + body, soon()).ok());
        ASSERT_TRUE(next_event(host, events, HookSessionEvent::Kind::tool_approval_pending));
        if (row.gives_up) {
            ASSERT_TRUE(client->write_all(kBridgeGaveUpNotice, soon()).ok());
            client->close();
            const auto withdrawn = next_event(host, events, HookSessionEvent::Kind::approval_withdrawn);
            ASSERT_TRUE(withdrawn.has_value());
            EXPECT_EQ(withdrawn->left, RequestLeft::expired);
            EXPECT_EQ(withdrawn->agent_without_terminal, row.no_terminal) << "the pet learns it was declined";
        }
        const auto seen = one_way_hook(host, events, "notification", Json{{"session_id", session}});
        EXPECT_EQ(last_status(seen, "claude:" + session), row.after);
    }
}

}  // namespace
