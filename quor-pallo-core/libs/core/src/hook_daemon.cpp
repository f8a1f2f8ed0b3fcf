#include "quor_pallo_core/hook_daemon.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <charconv>
#include <future>
#include <thread>
#include <unordered_set>

#include "base/logging.hpp"
#include "platform/environment.hpp"
#include "platform/process_facts.hpp"
#include "platform/thread.hpp"
#include "quor_pallo_core/interaction.hpp"
#include "quor_pallo_core/terminal_identity.hpp"

namespace quor::core {

// One io_context, run by one thread: everything on it is serial without strands, and a handler
// posted from the thread itself needs no wake-up.
class HookSocketLoop {
public:
    explicit HookSocketLoop(std::string name) : io_(1), guard_(io_.get_executor()) {
        ran_out_ = finished_.get_future();
        thread_ = std::thread([this, name = std::move(name)] {
            orvane::platform::set_current_thread_name(name);
            io_.run();
            finished_.set_value();
        });
    }
    ~HookSocketLoop() { stop(); }
    HookSocketLoop(const HookSocketLoop&) = delete;
    HookSocketLoop& operator=(const HookSocketLoop&) = delete;

    asio::any_io_executor executor() { return io_.get_executor(); }
    // Emitted on the loop when it is asked to finish: the session loop ends on it.
    asio::cancellation_slot session_loop_slot() { return session_loop_stop_.slot(); }

    // Lets the loop finish what is left and joins its thread. Everything that waits for the loop
    // holds work on it, so once nothing does, `run` returns and no completion can reach a loop
    // that no longer runs. Whatever is still there after `kFinishBound` is dropped. Idempotent;
    // never called from the loop's own thread, since nothing the daemon runs there owns the loop.
    void stop() {
        std::lock_guard lock(stop_mutex_);
        if (!thread_.joinable()) return;
        asio::post(io_, [this] { session_loop_stop_.emit(asio::cancellation_type::terminal); });
        guard_.reset();
        if (ran_out_.wait_for(kFinishBound) != std::future_status::ready) io_.stop();
        thread_.join();
    }

private:
    static constexpr auto kFinishBound = std::chrono::seconds(2);

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    asio::cancellation_signal session_loop_stop_;
    std::promise<void> finished_;
    std::future<void> ran_out_;
    std::mutex stop_mutex_;
    std::thread thread_;
};

namespace {
constexpr const char* kHookSocketThreadName = "hook-socket";

constexpr const char* kHookDaemonLog = "quor_pallo_core::hooks";
constexpr std::size_t kMostSessionProcesses = 8;
using Kind = HookSessionEvent::Kind;

// The session as the hook event of `type` left it.
HookSessionEvent updated_event(const HookSession& session, HookEventType type) {
    HookSessionEvent event;
    event.kind = Kind::updated;
    event.snapshot = snapshot(session);
    event.event_type = type;
    event.key = session.key;
    return event;
}

HookSessionEvent keyed(Kind kind, const std::string& key, std::string text = {}) {
    HookSessionEvent event;
    event.kind = kind;
    event.key = key;
    event.text = std::move(text);
    return event;
}

// Touches an existing session: activity time and a fresh terminal context laid over the old one.
void touch(HookSession& session, const BridgeEnvelope& e, std::chrono::steady_clock::time_point now) {
    session.last_activity = now;
    merge_terminal_context(session.terminal_context, build_terminal_context(e));
    if (e.agent_process) {
        session.agent_process = e.agent_process;
        if (std::find(session.processes.begin(), session.processes.end(), *e.agent_process) ==
            session.processes.end()) {
            // A few at most share a session; one that never said it ended goes first.
            if (session.processes.size() >= kMostSessionProcesses) session.processes.erase(session.processes.begin());
            session.processes.push_back(*e.agent_process);
        }
    }
}

// Another agent process than the event's still shares the session.
bool another_process_runs(const HookSession& session, const BridgeEnvelope& e) {
    return e.agent_process && std::any_of(session.processes.begin(), session.processes.end(),
                                          [&](const AgentProcess& p) { return p != *e.agent_process; });
}

asio::awaitable<void> run_hook_session_loop(orvane::async::BroadcastReceiver<BridgeEnvelope> receiver,
                                            std::shared_ptr<HookSessionTracker> tracker,
                                            std::shared_ptr<HookSocketServer> server,
                                            std::shared_ptr<CodexGlobalState> codex_state) {
    // Waiting envelopes taken after a gap, so that their broadcast copies, still ahead in the
    // receiver, are not processed twice. A copy received takes its id out; one a later gap skipped
    // for good leaves it behind, so the set is emptied only once it holds far more than the
    // requests that can wait at once. A gap does not empty it: a request taken after one gap has
    // its copy still ahead when the next gap comes, and was processed twice.
    constexpr std::size_t kTakenAfterGapLimit = 4096;
    std::unordered_set<Uuid, UuidHash> taken_after_gap;
    std::uint64_t burst_skipped = 0, burst_gaps = 0;
    for (;;) {
        auto next = receiver.try_recv();
        if (!next && next.error().code == orvane::async::AsyncErrc::empty) {
            // Caught up: a burst of gaps is told once, with its sum.
            if (burst_gaps > 1) {
                ORVANE_LOG_WARN(kHookDaemonLog, "session store caught up; skipped {} events in {} gaps", burst_skipped,
                                burst_gaps);
            }
            burst_skipped = burst_gaps = 0;
            next = co_await receiver.recv();
        }
        if (!next) {
            if (next.error().code == orvane::async::AsyncErrc::lagged) {
                if (burst_gaps++ == 0) {
                    ORVANE_LOG_WARN(kHookDaemonLog, "session store lagged {} events", next.error().skipped);
                }
                burst_skipped += next.error().skipped;
                // A skipped one-way event is lost; a skipped request still waits, and is taken now.
                if (taken_after_gap.size() > kTakenAfterGapLimit) taken_after_gap.clear();
                for (const BridgeEnvelope& waiting : co_await server->take_unseen_by_session_loop()) {
                    taken_after_gap.insert(waiting.id);
                    co_await process_hook_envelope(waiting, *tracker, *server, *codex_state);
                }
                continue;
            }
            break;
        }
        if (next->expects_response) {
            if (taken_after_gap.erase(next->id) > 0) continue;
            co_await server->mark_seen_by_session_loop(next->id);
        }
        co_await process_hook_envelope(*next, *tracker, *server, *codex_state);
    }
}

// An agent with no terminal to ask in (print or exec mode) refuses whatever would be asked there:
// a request sent to its terminal, unanswered in time or handed back at its hook's timeout was
// declined, and the agent goes on as after a denial.
RequestEnd end_for_agent(RequestEnd end, const std::optional<AgentProcess>& agent) {
    const bool to_terminal = end == RequestEnd::asked_in_terminal || end == RequestEnd::expired;
    return to_terminal && agent && agent->no_terminal ? RequestEnd::denied : end;
}
}  // namespace

Result<HookDaemonConfig> HookDaemonConfig::default_config() {
    auto path = hook_socket_path(process_env());
    if (!path) return std::unexpected(path.error());
    HookDaemonConfig config;
    config.endpoint = *path;
    if (auto idle = process_env()("QUOR_PALLO_HOOK_SESSION_IDLE_SECS")) {
        unsigned seconds = 0;
        const auto [end, error] = std::from_chars(idle->data(), idle->data() + idle->size(), seconds);
        if (error == std::errc{} && end == idle->data() + idle->size() && seconds > 0) {
            config.session_idle_time = std::chrono::seconds(seconds);
        }
    }
    return config;
}

asio::awaitable<void> process_hook_envelope(const BridgeEnvelope& e, HookSessionTracker& tracker,
                                            HookSocketServer& server, CodexGlobalState& codex_state) {
    const auto& address = server.report_address();
    report_hook_stage(address, "daemon", "daemon.process_started", e, "ok", std::nullopt);
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<BridgeDecision> decision;
    // A decision read from the envelope's own hook input answers that request alone.
    auto reach = HookSocketServer::Reach::same_call;
    std::optional<std::string> reason;
    const std::string key = std::string(e.provider.as_str()) + ":" + e.session_id;
    // A Codex helper agent's hooks name its parent's session: its work is the session's only
    // while the main agent's turn runs.
    const bool codex_helper = codex_helper_agent(e).has_value();
    // Codex's own approval settings may need its state file: read before the session table is
    // locked, so no other hook event waits behind the disk.
    std::optional<BridgeDecision> auto_decision;
    if (e.event_type == HookEventType::pre_tool_use || e.event_type == HookEventType::permission_request) {
        auto_decision = co_await codex_auto_approval(e, codex_state);
    }
    // The requests this event shows went ahead without the program's answer (answered in the
    // agent's own terminal, or its agent moved on): they end at once, before the session's state
    // is taken from the event.
    // Those of a helper agent that stopped are released as well, their ending told once the
    // agent's next event shows it.
    CallPairing::Ends ends = server.call_pairing().requests_ended_by(e);
    std::vector<BridgeEnvelope> answered_elsewhere =
        co_await server.end_waiting(std::move(ends.answered_in_terminal), RequestLeft::answered_in_terminal);
    for (const BridgeEnvelope& ended : answered_elsewhere) {
        ORVANE_LOG_INFO(kHookDaemonLog, "request answered in the agent's terminal session_id={} tool={} event={}",
                        ended.session_id, ended.tool_name.value_or("-"), hook_event_debug_name(e.event_type));
    }
    (void)co_await server.end_waiting(std::move(ends.agent_quit), RequestLeft::agent_gone);
    for (BridgeEnvelope& held : co_await server.end_waiting(std::move(ends.held), std::nullopt)) {
        ORVANE_LOG_INFO(kHookDaemonLog,
                        "request released with its helper agent's end; told with the agent's next event "
                        "session_id={} tool={}",
                        held.session_id, held.tool_name.value_or("-"));
        answered_elsewhere.push_back(std::move(held));
    }
    {
        auto locked = co_await tracker.sessions().lock();
        if (!locked) co_return;
        SessionTable& table = **locked;
        auto existing = [&]() -> HookSession* {
            auto it = table.find(key);
            return it == table.end() ? nullptr : &it->second;
        };
        if (HookSession* s = existing()) {
            for (const BridgeEnvelope& ended : answered_elsewhere)
                std::erase_if(s->waiting, [&](const auto& w) { return w.id == ended.id; });
        }
        switch (e.event_type) {
            case HookEventType::session_start: {
                if (HookSession* s = existing();
                    s && s->status != HookSessionStatus::ended && another_process_runs(*s, e)) {
                    // A second process on the session (`--continue`, `--resume`): the session goes
                    // on, with whatever its other process still waits for.
                    touch(*s, e, tracker.now());
                    tracker.send(updated_event(*s, e.event_type));
                    break;
                }
                HookSession session;
                session.key = key;
                session.terminal_context = build_terminal_context(e);
                session.provider = e.provider;
                session.agent_process = e.agent_process;
                if (e.agent_process) session.processes.push_back(*e.agent_process);
                session.created_at = session.last_activity = tracker.now();
                HookSessionEvent started = updated_event(session, e.event_type);
                started.kind = Kind::started;
                table.insert_or_assign(key, std::move(session));
                tracker.send(std::move(started));
                tracker.emit_activity(key, 0);
                break;
            }
            case HookEventType::user_prompt_submit: {
                tracker.register_session(table, key, e, HookSessionStatus::idle, false);
                HookSession& s = *existing();
                touch(s, e, tracker.now());
                // A helper's prompt is its task, which the main agent wrote: no turn of the user's.
                if (!codex_helper) s.main_turn = true;
                tracker.set_status(s, working_status(s, codex_helper));
                tracker.send(updated_event(s, e.event_type));
                if (auto prompt = first_context_text(e.context, {"prompt"})) {
                    HookSessionEvent submitted = keyed(Kind::prompt_submitted, key, *prompt);
                    submitted.helper_task = codex_helper;
                    tracker.send(std::move(submitted));
                }
                tracker.emit_activity(key, session_activity_code(s.status));
                break;
            }
            case HookEventType::post_tool_use:
            case HookEventType::subagent_stop: {
                if (HookSession* s = existing()) {
                    touch(*s, e, tracker.now());
                    if (!codex_helper && e.event_type == HookEventType::post_tool_use) s->main_turn = true;
                    tracker.set_status(*s, working_status(*s, codex_helper));
                    if (codex_helper && e.event_type == HookEventType::subagent_stop) {
                        ORVANE_LOG_INFO(kHookDaemonLog, "helper agent ended session={} main_turn={}", key,
                                        s->main_turn ? "running" : "done");
                    }
                    tracker.send(updated_event(*s, e.event_type));
                    tracker.emit_activity(key, session_activity_code(s->status));
                }
                break;
            }
            case HookEventType::stop: {
                tracker.register_session(table, key, e, HookSessionStatus::idle, false);
                HookSession& s = *existing();
                touch(s, e, tracker.now());
                s.main_turn = false;
                tracker.set_status(s, HookSessionStatus::idle);
                tracker.send(updated_event(s, e.event_type));
                if (auto text = first_context_text(e.context, {"last_assistant_message"})) {
                    tracker.send(keyed(Kind::assistant_replied, key, *text));
                }
                tracker.emit_activity(key, session_activity_code(s.status));
                break;
            }
            case HookEventType::session_end: {
                if (HookSession* s = existing()) {
                    touch(*s, e, tracker.now());
                    if (another_process_runs(*s, e)) {
                        // One of its processes ended; the session goes on with the others, as
                        // they left it.
                        std::erase(s->processes, *e.agent_process);
                        s->agent_process = s->processes.back();
                        tracker.send(updated_event(*s, e.event_type));
                        break;
                    }
                    s->status = HookSessionStatus::ended;
                    s->pending_tool.reset();
                    s->pending_request.reset();
                    s->waiting.clear();
                    tracker.emit_activity(key, 0);
                    // With the session as it ended: its terminal, for those that show its state.
                    HookSessionEvent ended = keyed(Kind::ended, key);
                    ended.snapshot = snapshot(*s);
                    ended.event_type = e.event_type;
                    tracker.send(std::move(ended));
                }
                break;
            }
            case HookEventType::notification: {
                if (HookSession* s = existing()) {
                    touch(*s, e, tracker.now());
                    tracker.send(updated_event(*s, e.event_type));
                }
                break;
            }
            case HookEventType::pre_tool_use:
            case HookEventType::permission_request: {
                const std::string tool = e.tool_name.value_or("");
                const BridgeDecision d =
                    auto_decision ? *auto_decision : tracker.policy().decide(e.provider, tool, e.tool_input);
                const bool fall_through = e.event_type == HookEventType::pre_tool_use &&
                                          (claude_bypass_fallthrough(e, d) || codex_own_approval_fallthrough(e, d));
                // A request whose sender waits for no answer is no request to put to the user:
                // nothing could answer it, and it would take a place that a waiting one needs.
                // Its session moves on as for a call decided at once.
                const bool nobody_waits = !e.expects_response;
                // Nothing can show the request: waiting would only hold the agent until its
                // bridge gives up, so it is handed back at once.
                const bool nobody_to_ask =
                    d == BridgeDecision::ask && !fall_through && !nobody_waits && !tracker.approval_consumers().any();
                if (nobody_to_ask) {
                    ORVANE_LOG_INFO(kHookDaemonLog,
                                    "no approval consumer; handing the call back to the agent "
                                    "session_id={} tool={}",
                                    e.session_id, tool.empty() ? "-" : tool);
                }
                // Whoever shows the requests is held up with as many unread as may wait: one more
                // would only wait for it, so it goes back to its agent, as when the pet is full.
                const bool unread_full = d == BridgeDecision::ask && !fall_through && !nobody_waits && !nobody_to_ask &&
                                         tracker.approvals_unread_full();
                if (unread_full) {
                    ORVANE_LOG_INFO(kHookDaemonLog,
                                    "approvals unread at their limit; handing the call back to the agent "
                                    "session_id={} tool={} limit={}",
                                    e.session_id, tool.empty() ? "-" : tool, kMaxUnreadApprovals);
                    reason = std::string(kHandedBackReason);
                }
                // The user sent this call to the agent's terminal a moment ago: asked again, it
                // goes there too.
                const bool sent_to_terminal = d == BridgeDecision::ask && !fall_through && !nobody_waits &&
                                              !nobody_to_ask && !unread_full &&
                                              server.call_pairing().sent_to_terminal(e, server.now());
                if (sent_to_terminal) {
                    ORVANE_LOG_INFO(kHookDaemonLog,
                                    "call sent to the agent's terminal asked again; asked there session_id={} tool={}",
                                    e.session_id, tool.empty() ? "-" : tool);
                    reason = std::string(kHandedBackReason);
                }
                tracker.register_session(table, key, e, HookSessionStatus::idle, true);
                HookSession& s = *existing();
                touch(s, e, tracker.now());
                if (!codex_helper) s.main_turn = true;
                HookSessionEvent event;
                event.event_type = e.event_type;
                event.envelope_id = e.id;
                event.tool_input = e.tool_input.value_or(Json());
                event.context = e.context;
                event.agent_without_terminal = e.agent_process && e.agent_process->no_terminal;
                event.key = key;
                event.tool_name = tool;
                if (d == BridgeDecision::ask && !fall_through && !nobody_waits && !nobody_to_ask && !unread_full &&
                    !sent_to_terminal) {
                    std::function<void()> show = [&] {
                        if (s.waiting.empty()) s.status_after = s.status;
                        s.waiting.push_back({e.id, tool, hook_agent_id(e.context)});
                        s.status = HookSessionStatus::waiting_approval;
                        s.pending_tool = tool;
                        s.pending_request = e.id;
                        event.kind = Kind::tool_approval_pending;
                        event.same_call_before = server.call_pairing().asked_before(e.id);
                        // Its session as it stands, so the request can be shown even to a receiver
                        // that missed the events announcing the session.
                        event.snapshot = snapshot(s);
                        tracker.send(std::move(event));
                        tracker.emit_activity(key, 3);
                    };
                    if (!co_await server.show_while_waiting(e.id, std::move(show))) {
                        // Its agent stopped waiting before the request was taken (the Codex state
                        // read, or the envelopes ahead of it): nobody is left to answer.
                        ORVANE_LOG_DEBUG(kHookDaemonLog, "request left before it was shown session_id={} tool={}",
                                         e.session_id, tool.empty() ? "-" : tool);
                    }
                } else {
                    tracker.set_status(s, working_status(s, codex_helper));
                    event.kind = Kind::tool_decided;
                    // As the session stands: still waiting when another of its requests does.
                    event.snapshot = snapshot(s);
                    event.decision = d;
                    tracker.send(std::move(event));
                    tracker.emit_activity(key, session_activity_code(s.status));
                    // A frame that waits for no answer has no request of its own to answer: an id
                    // it shares with a waiting one must not answer that one in its place.
                    if (!nobody_waits) decision = d;
                    if (auto_decision || fall_through || sent_to_terminal)
                        reach = HookSocketServer::Reach::request_alone;
                }
                break;
            }
        }
        tracker.forget_stale(table);
    }
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    report_hook_stage(address, "daemon", "daemon.process_finished", e, decision ? "auto_resolved" : "processed",
                      elapsed);
    if (decision) {
        std::optional<Json> no_input;
        auto resolved =
            co_await server.resolve_approval(e.id, *decision, std::move(reason), std::move(no_input), reach);
        report_hook_stage(address, "daemon", "daemon.auto_resolve_response", e, resolved ? "ok" : "error",
                          std::nullopt);
        if (!resolved) {
            ORVANE_LOG_WARN(kHookDaemonLog, "auto-resolve respond failed: {}", resolved.error().message());
        }
    }
}

Result<std::shared_ptr<HookDaemon>> HookDaemon::start(HookDaemonConfig config, asio::any_io_executor executor,
                                                      asio::any_io_executor blocking) {
    std::optional<std::filesystem::path> home;
    if (auto value = orvane::platform::env_var("HOME"); value && !value->empty()) home = *value;
    return start_with(std::move(config), std::move(executor), std::move(blocking),
                      std::make_unique<DefaultToolApprovalPolicy>(), std::move(home));
}

Result<std::shared_ptr<HookDaemon>> HookDaemon::start_with(HookDaemonConfig config,
                                                           [[maybe_unused]] asio::any_io_executor executor,
                                                           asio::any_io_executor blocking,
                                                           std::unique_ptr<ToolApprovalPolicy> policy,
                                                           std::optional<std::filesystem::path> home, Clock clock) {
    orvane::async::BroadcastSender<BridgeEnvelope> envelopes(config.channel_capacity);
    auto envelope_receiver = envelopes.subscribe();
    orvane::async::BroadcastSender<HookSessionEvent> events(config.channel_capacity);
    const auto address = hook_report_address(process_env());
    auto tracker = std::make_shared<HookSessionTracker>(events, std::move(policy), clock, config.session_idle_time);
    auto server = std::make_shared<HookSocketServer>(config.endpoint, envelopes, address, std::move(clock));
    // Whoever showed the request learns that nobody waits for its answer any more.
    server->on_withdrawn(
        [weak = std::weak_ptr<HookSessionTracker>(tracker)](
            const BridgeEnvelope& envelope, std::optional<BridgeDecision> answered_with, RequestLeft left) {
            auto sessions = weak.lock();
            if (!sessions) return;
            HookSessionEvent event;
            event.kind = Kind::approval_withdrawn;
            event.answered_with = answered_with;
            event.left = left;
            event.event_type = envelope.event_type;
            event.envelope_id = envelope.id;
            event.agent_without_terminal = envelope.agent_process && envelope.agent_process->no_terminal;
            event.key = std::string(envelope.provider.as_str()) + ":" + envelope.session_id;
            event.tool_name = envelope.tool_name.value_or("");
            sessions->send(std::move(event));
        });
    auto loop = std::make_shared<HookSocketLoop>(kHookSocketThreadName);
    // The session follows its requests as each ends, on the daemon's thread: after the decision
    // that answered it, before any event the agent sends once it has that answer.
    server->on_settled([weak = std::weak_ptr<HookSessionTracker>(tracker), executor = loop->executor()](
                           const BridgeEnvelope& envelope, RequestEnd end) {
        const std::string key = std::string(envelope.provider.as_str()) + ":" + envelope.session_id;
        auto settle = [weak, key, id = envelope.id, end = end_for_agent(end, envelope.agent_process),
                       process = envelope.agent_process]() -> asio::awaitable<void> {
            auto sessions = weak.lock();
            if (!sessions) co_return;
            auto table = co_await sessions->sessions().lock();
            if (table) sessions->settle_request(**table, key, id, end, process);
        };
        asio::co_spawn(executor, std::move(settle), asio::detached);
    });
    server->hold_executor_owner(loop);
    auto shutdown = server->serve(loop->executor(), config.read_deadline, config.max_connections);
    if (!shutdown) return std::unexpected(shutdown.error());
    // On the socket's own thread too: an envelope goes from its connection to the session loop
    // and its decision back without a hop to another thread.
    auto codex_state = std::make_shared<CodexGlobalState>(std::move(home), blocking);
    asio::co_spawn(loop->executor(),
                   run_hook_session_loop(std::move(envelope_receiver), tracker, server, std::move(codex_state)),
                   asio::bind_cancellation_slot(loop->session_loop_slot(), asio::detached));
    return std::make_shared<HookDaemon>(server, tracker, std::move(envelopes), std::move(events), std::move(*shutdown),
                                        std::move(loop), std::move(blocking));
}

HookDaemon::HookDaemon(std::shared_ptr<HookSocketServer> socket, std::shared_ptr<HookSessionTracker> sessions,
                       orvane::async::BroadcastSender<BridgeEnvelope> envelope_sender,
                       orvane::async::BroadcastSender<HookSessionEvent> session_event_sender,
                       orvane::async::Sender<int> shutdown_sender, std::shared_ptr<HookSocketLoop> loop,
                       std::optional<asio::any_io_executor> blocking)
    : loop_(std::move(loop)),
      blocking_(std::move(blocking)),
      socket_(std::move(socket)),
      sessions_(std::move(sessions)),
      envelope_sender_(std::move(envelope_sender)),
      session_event_sender_(std::move(session_event_sender)),
      shutdown_sender_(std::move(shutdown_sender)) {}

// The thread goes with the daemon even when nobody stopped it: the accept loop ends as in `stop`,
// without being waited for, and the loop finishes with it.
HookDaemon::~HookDaemon() {
    {
        std::lock_guard lock(shutdown_mutex_);
        shutdown_sender_.reset();
    }
    if (loop_) loop_->stop();
}

orvane::async::BroadcastReceiver<HookSessionEvent> HookDaemon::subscribe() const {
    return session_event_sender_.subscribe();
}

orvane::async::BroadcastReceiver<BridgeEnvelope> HookDaemon::subscribe_envelopes() const {
    return envelope_sender_.subscribe();
}

asio::awaitable<void> HookDaemon::stop() {
    {
        std::lock_guard lock(shutdown_mutex_);
        shutdown_sender_.reset();
    }
    co_await socket_->wait_stopped();
    if (loop_) loop_->stop();
}

asio::awaitable<Result<void>> HookDaemon::resolve_approval(Uuid id, BridgeDecision decision,
                                                           std::optional<std::string> reason,
                                                           std::optional<Json> updated_input,
                                                           HookSocketServer::Reach reach) {
    if (reach == HookSocketServer::Reach::whole_call && loop_) {
        co_return co_await asio::co_spawn(
            loop_->executor(),
            socket_->resolve_approval(id, decision, std::move(reason), std::move(updated_input), reach),
            asio::use_awaitable);
    }
    co_return co_await socket_->resolve_approval(id, decision, std::move(reason), std::move(updated_input), reach);
}

asio::awaitable<std::size_t> HookDaemon::end_sessions_of_gone_agents() {
    using Named = std::vector<std::pair<std::string, AgentProcess>>;
    Named named;
    if (auto table = co_await sessions_->sessions().lock()) {
        for (const auto& [key, session] : **table)
            if (session.agent_process && session.status != HookSessionStatus::ended && session.waiting.empty())
                named.emplace_back(key, *session.agent_process);
    }
    if (named.empty()) co_return 0;
    auto look = [named = std::move(named)]() mutable -> asio::awaitable<Named> {
        const auto processes = orvane::platform::system_process_facts();
        std::erase_if(named, [&](const auto& entry) {
            const AgentProcess& agent = entry.second;
            return orvane::platform::still_running(*processes, agent.process_id, agent.started, agent.name);
        });
        co_return std::move(named);
    };
    Named gone;
    if (blocking_) {
        gone = co_await asio::co_spawn(*blocking_, std::move(look), asio::use_awaitable);
    } else {
        gone = co_await look();
    }
    if (gone.empty()) co_return 0;
    std::size_t ended = 0;
    // A process gone without its SessionEnd ends, as one, what its helper agents still asked when
    // they stopped.
    std::vector<BridgeEnvelope> ends;
    if (auto table = co_await sessions_->sessions().lock()) {
        for (const auto& [key, agent] : gone) {
            if (!sessions_->end_with_agent_gone(**table, key, agent)) continue;
            ++ended;
            ORVANE_LOG_INFO(kHookDaemonLog, "session ended: its agent's process is gone session={} pid={}", key,
                            agent.process_id);
            const HookSession& s = (**table).at(key);
            BridgeEnvelope end;
            end.event_type = HookEventType::session_end;
            end.provider = s.provider;
            end.session_id = key.substr(std::min(key.size(), s.provider.as_str().size() + 1));
            end.agent_process = agent;
            ends.push_back(std::move(end));
        }
    }
    if (!ends.empty() && loop_) {
        // On the daemon's own thread, where the session loop pairs the calls.
        auto tell = [socket = socket_, ends = std::move(ends)]() -> asio::awaitable<void> {
            for (const BridgeEnvelope& end : ends) {
                auto quit = socket->call_pairing().requests_ended_by(end).agent_quit;
                (void)co_await socket->end_waiting(std::move(quit), RequestLeft::agent_gone);
            }
        };
        co_await asio::co_spawn(loop_->executor(), std::move(tell), asio::use_awaitable);
    }
    co_return ended;
}

}  // namespace quor::core
