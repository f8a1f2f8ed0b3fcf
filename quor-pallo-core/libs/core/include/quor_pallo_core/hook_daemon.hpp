#pragma once

// The desktop side of the hook channel: the socket server with its intake and responders, the
// session tracker with its approval rules, and the daemon that ties them together.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/async/async_mutex.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/channel.hpp"
#include "base/async/oneshot.hpp"
#include "quor_pallo_core/hook_channel.hpp"
#include "quor_pallo_core/hook_records.hpp"

namespace quor::core {

namespace asio = boost::asio;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The most connections the hook socket keeps open at once; the next is closed on accept.
inline constexpr std::size_t kMaxHookConnections = 256;

// An agent session not heard from for this long is forgotten; one that speaks again is registered
// anew. Whatever the agents send, the table never holds more than `kMaxHookSessions`. The program's
// own per-session entries follow the daemon's table: a session it forgets is announced as ended.
inline constexpr std::chrono::minutes kHookSessionIdleTime{30};
inline constexpr std::size_t kMaxHookSessions = 1000;

// The most approval requests one consumer may leave unread. Past it the next request goes back to
// its agent at once, undecided, as when the pet is full: the consumer is held up, and one more
// would only wait for it. A request that waits holds a connection, hence the connection limit.
inline constexpr std::size_t kMaxUnreadApprovals = kMaxHookConnections;
// The reason given with a request handed back undecided: the agent asks in its own way.
inline constexpr std::string_view kHandedBackReason =
    "Orvane delegates unhandled hook approval to provider-native handling";

struct HookDaemonConfig {
    std::filesystem::path endpoint;
    std::size_t channel_capacity = 256;
    // How long a client may take to send its envelope frame.
    std::chrono::milliseconds read_deadline{10'000};
    std::size_t max_connections = kMaxHookConnections;
    std::chrono::milliseconds session_idle_time = kHookSessionIdleTime;

    // The per-user socket path and the default capacity; the idle time in whole seconds from
    // QUOR_PALLO_HOOK_SESSION_IDLE_SECS when it names a positive number (developers and benches
    // that watch sessions being forgotten without waiting half an hour).
    static Result<HookDaemonConfig> default_config();
};

// ---- sessions and approval rules ----------------------------------------------------------------

enum class HookSessionStatus : std::uint8_t {
    idle,
    resuming,
    processing,
    thinking,
    waiting_approval,
    waiting_input,
    ended
};
std::uint8_t session_activity_code(HookSessionStatus status);

// How a request that waited for the user's answer came to an end without the answer it was asked
// for: its agent stopped waiting (interrupted, its hook's own deadline), it was answered with
// another request of the same call, its call went ahead or its agent moved on (the user answered
// in the agent's own terminal), its agent's process ended, or its bridge's own wait ran out.
// `handed_back`: its agent cancelled the hook (the hook's own timeout, shorter than the bridge's
// wait) and asks in its terminal now.
enum class RequestLeft : std::uint8_t {
    agent_left,
    answered_together,
    answered_in_terminal,
    agent_gone,
    expired,
    handed_back
};

// A request of the session that waits for the user's answer in the program.
struct WaitingRequest {
    Uuid id;
    std::string tool;
    // The helper agent of the session that asked (its hooks' "agent_id"); none: its main agent.
    std::optional<std::string> agent;
};

// How a request the user was shown ended, for its session's state.
enum class RequestEnd : std::uint8_t {
    allowed,
    denied,
    asked_in_terminal,
    expired,
    agent_left,
    answered_in_terminal,
    agent_gone,
    // The user interrupted the agent at its prompt (Esc): it sits idle until the next prompt.
    interrupted
};

// What an agent did when it cancelled a hook that waited for the user's answer, as far as its own
// record of the conversation tells: the user interrupted it there, or it asks the user in its
// terminal now (its hook's own timeout ran out), or nothing tells.
enum class AgentAfterCancel : std::uint8_t { unknown, interrupted, asks_in_terminal };
// Read from the tail of the session's transcript the hook input names (a regular file named for
// the session: Claude Code's transcript, Codex's session log): only its last entries are looked at,
// and nothing of them is shown. Claude Code writes the interruption there before it cancels the
// hook, Codex its aborted turn just after; of Codex only an interruption is told.
AgentAfterCancel agent_after_cancelled_hook(const BridgeEnvelope& envelope);

struct HookSession {
    std::string key;
    std::optional<std::string> pending_tool;
    std::optional<TerminalContext> terminal_context;
    AgentProvider provider;
    std::chrono::steady_clock::time_point created_at;
    std::chrono::steady_clock::time_point last_activity;
    std::optional<Uuid> pending_request;
    HookSessionStatus status = HookSessionStatus::idle;
    // Every request of the session that waits for the user, oldest first: while one does, the
    // session waits, whatever its other calls do; `status_after` is what it does meanwhile, and
    // what it is once the last one ends without the user's decision.
    std::vector<WaitingRequest> waiting;
    HookSessionStatus status_after = HookSessionStatus::idle;
    // The agent's process, as its latest hook run named it.
    std::optional<AgentProcess> agent_process;
    // Every agent process its hooks named and that has not ended it (a second `claude --continue`
    // shares the session), oldest first: the session ends with the last of them.
    std::vector<AgentProcess> processes;
    // The main agent's turn runs: from the user's prompt, or a call of its own, to its Stop. A
    // Codex helper agent (spawned by the main one; its hooks name the parent's session and an
    // "agent_id") may work on after that turn is done, while Codex waits for the user's next
    // prompt: the session is then idle, as the main agent is.
    bool main_turn = false;
};

struct HookSessionSnapshot {
    std::string key;
    std::optional<std::string> pending_tool;
    std::optional<TerminalContext> terminal_context;
    AgentProvider provider;
    HookSessionStatus status = HookSessionStatus::idle;
};
HookSessionSnapshot snapshot(const HookSession& session);

struct HookSessionEvent {
    enum class Kind {
        started,
        updated,
        tool_approval_pending,
        tool_decided,
        activity,
        prompt_submitted,
        assistant_replied,
        ended,
        // The agent stopped waiting for a pending approval (its bridge left or gave up) before
        // anyone decided it, or the request was answered with another one of the same call
        // (`answered_with`); `envelope_id` names the request.
        approval_withdrawn
    };
    Kind kind = Kind::updated;
    // started, updated; and ended when its agent ended it (not when the daemon forgot it)
    std::optional<HookSessionSnapshot> snapshot;
    // The hook event that caused it: of the events that carry a snapshot, and of the tool events.
    HookEventType event_type = HookEventType::pre_tool_use;
    BridgeDecision decision = BridgeDecision::ask;  // tool_decided
    Uuid envelope_id;
    Json tool_input;  // null when the envelope has none
    // tool_approval_pending, tool_decided: the hook's own input around the call, as the agent
    // wrote it (its mode and settings live here; `tool_input` is the model's).
    Json context;
    // tool_approval_pending: whether the asking agent has no terminal to ask in.
    bool agent_without_terminal = false;
    std::string key;
    std::string tool_name;
    std::string text;  // prompt or assistant message
    // prompt_submitted: the prompt is a Codex helper agent's task, written by the main agent, not
    // anything the user typed.
    bool helper_task = false;
    std::uint8_t activity = 0;
    // approval_withdrawn: the decision that answered the request together with another one of the
    // same call; none when its agent stopped waiting undecided.
    std::optional<BridgeDecision> answered_with;
    // approval_withdrawn: how it ended.
    RequestLeft left = RequestLeft::agent_left;
    // tool_approval_pending: the requests of the same call asked before it, oldest first (see
    // CallPairing::asked_before); one of them still shown takes this one's decision too.
    std::vector<Uuid> same_call_before;
    // Stamped by the tracker, one more for each event it sends: where an event stood among all of
    // them, so one that came by another path is placed among those of the broadcast.
    std::uint64_t sequence = 0;
};

// The kinds an approval consumer must never miss: a request that waits for an answer and its end.
bool is_approval_event(HookSessionEvent::Kind kind);

class ToolApprovalPolicy {
public:
    virtual ~ToolApprovalPolicy() = default;
    virtual BridgeDecision decide(const AgentProvider& agent, std::string_view tool_name,
                                  const std::optional<Json>& tool_input) const = 0;
};

// Approves nothing on its own: every tool call an agent asks about is left to the user's answer
// in the program (or, with nobody to ask, to the agent's own prompt). What the user approved for
// good lives in the agent's own allow rules, which the agent applies before it asks.
class DefaultToolApprovalPolicy final : public ToolApprovalPolicy {
public:
    BridgeDecision decide(const AgentProvider& agent, std::string_view tool_name,
                          const std::optional<Json>& tool_input) const override;
};

bool is_auto_approval_value(std::string_view setting);
using PolicyKeys = std::span<const std::string_view>;
std::optional<std::string> find_policy_setting(const Json& context, PolicyKeys keys);

// Codex's global state file (".codex/.codex-global-state.json" under the home directory). It is
// read on the blocking pool, and parsed again only when its modification time or size changed.
class CodexGlobalState {
public:
    CodexGlobalState(std::optional<std::filesystem::path> home, asio::any_io_executor blocking);

    // The thread's entry among the per-thread permissions, or nothing (no home, no file, a file
    // that is not the expected JSON, no such thread).
    asio::awaitable<std::optional<Json>> thread_entry(std::string thread);

    struct Cache;

private:
    std::optional<std::filesystem::path> file_;
    asio::any_io_executor blocking_;
    std::shared_ptr<Cache> cache_;
};

// Codex sessions running under an automatic approval policy. The settings come from the hook
// context and Codex's own global state file, never from the tool input. The file is consulted
// only when the hook context does not settle the call.
asio::awaitable<std::optional<BridgeDecision>> codex_auto_approval(const BridgeEnvelope& envelope,
                                                                   CodexGlobalState& global);
bool claude_bypass_fallthrough(const BridgeEnvelope& envelope, BridgeDecision decided);
// A Codex tool call before Codex's own approval rules have looked at it: answered at once with no
// decision, so Codex runs what its rules allow and sends a permission request for what it would
// ask its user. Its questions are not left to it.
bool codex_own_approval_fallthrough(const BridgeEnvelope& envelope, BridgeDecision decided);
// The helper agent a Codex hook speaks for (a thread the main agent spawned, whose hooks carry the
// parent's session id and the helper's "agent_id"); none: the main agent, or another agent.
std::optional<std::string> codex_helper_agent(const BridgeEnvelope& envelope);
// What the session does while an agent of it works: working, except for a Codex helper agent that
// works on once the main agent's turn is done (the session then stays as idle as its main agent).
HookSessionStatus working_status(const HookSession& session, bool codex_helper);

// Whatever can put an approval in front of the user (the pages, once one listens). While one is
// registered, a call the rules leave to the user waits for its answer; with none, the call is
// answered ask at once, so the agent asks in its own terminal instead of waiting for nobody.
// A consumer subscribes to the session events before it registers.
class ApprovalConsumers {
public:
    // One consumer's place; dropping it (or `reset`) unregisters.
    class Registration {
    public:
        Registration() = default;
        explicit Registration(std::shared_ptr<std::atomic<std::size_t>> count);
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();
        void reset();

    private:
        std::shared_ptr<std::atomic<std::size_t>> count_;
    };

    [[nodiscard]] Registration add();
    bool any() const { return count_->load() > 0; }

private:
    std::shared_ptr<std::atomic<std::size_t>> count_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// The approval events one consumer has not read yet, in the order they were sent. A request whose
// agent stopped waiting before it was read leaves together with its withdrawal: neither is kept.
class ApprovalQueue {
public:
    struct State;
    explicit ApprovalQueue(std::shared_ptr<State> state);
    ApprovalQueue(ApprovalQueue&& other) noexcept = default;
    ApprovalQueue& operator=(ApprovalQueue&&) = delete;
    ApprovalQueue(const ApprovalQueue&) = delete;
    ApprovalQueue& operator=(const ApprovalQueue&) = delete;
    // The tracker lets go of the queue at its next approval event.
    ~ApprovalQueue();

    // Takes out the oldest unread event if it is numbered `sequence` or lower.
    std::optional<HookSessionEvent> take_through(std::uint64_t sequence);
    // The requests in it (withdrawals aside).
    std::size_t unread_requests() const;

private:
    std::shared_ptr<State> state_;
};

using SessionTable = std::unordered_map<std::string, HookSession>;

class HookSessionTracker {
public:
    // `clock` gives the sessions' instants (the steady clock unless a test moves its own).
    HookSessionTracker(orvane::async::BroadcastSender<HookSessionEvent> events,
                       std::unique_ptr<ToolApprovalPolicy> policy, Clock clock = {},
                       std::chrono::milliseconds idle_time = kHookSessionIdleTime);

    orvane::async::AsyncLocked<SessionTable>& sessions() { return sessions_; }
    const ToolApprovalPolicy& policy() const { return *policy_; }
    ApprovalConsumers& approval_consumers() { return approval_consumers_; }
    // Stamps the event's sequence and broadcasts it; an approval event goes first to every
    // approval queue, so a receiver that meets it on the broadcast already holds its copy.
    void send(HookSessionEvent event);
    // A queue of every approval event sent from now on, in order, that skips none still to be
    // answered: the broadcast drops the oldest events for a receiver that falls behind, and an
    // approval nobody received would wait for an answer that never comes. A request that ended
    // unread leaves with its withdrawal, so the queue holds at most the requests that still wait,
    // and never more than `kMaxUnreadApprovals` of them (see `approvals_unread_full`).
    ApprovalQueue subscribe_approvals();
    // Some consumer has `kMaxUnreadApprovals` requests unread: the next one is handed back.
    bool approvals_unread_full();

    // Adds a session under `key` unless one exists; announces it.
    void register_session(SessionTable& table, const std::string& key, const BridgeEnvelope& envelope,
                          HookSessionStatus status, bool announce_activity);
    void emit_activity(const std::string& key, std::uint8_t code);
    // A request the session waited on ended: the session waits while another one does, and
    // otherwise follows the ending (allowed or denied: it works; sent to the terminal or expired: it
    // waits there; left undecided: what it did meanwhile; its agent gone: it ended, unless another
    // process of the session still runs, which it then follows). `process` is the asking agent's
    // process. Announced when the session changed.
    void settle_request(SessionTable& table, const std::string& key, Uuid id, RequestEnd end,
                        const std::optional<AgentProcess>& process = std::nullopt);
    // The session's status for an event that would set `status`: waiting while a request waits.
    void set_status(HookSession& session, HookSessionStatus status);
    std::chrono::steady_clock::time_point now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
    // Drops the sessions idle for the idle time (looked for every thirtieth of it), an ended one
    // among them (it stays, as ended, until then), then, past `kMaxHookSessions`, the ended ones
    // and then those heard from longest ago: a session waiting for the user's answer only when no
    // other is left. Each one dropped is announced as ended.
    void forget_stale(SessionTable& table);
    // Ends the session under `key` as one whose agent's process is gone, unless it ended already,
    // a request of it waits (its bridge tells of its agent itself), its hooks have named another
    // process since `agent` was looked at, or another of its processes is left (then the session
    // goes on with that one). Announced as ended; true when it ended here.
    bool end_with_agent_gone(SessionTable& table, const std::string& key, const AgentProcess& agent);

private:
    void forget(SessionTable& table, SessionTable::iterator session);
    void announce_agent_gone(const std::string& key, HookSession& session);

    Clock clock_;
    std::chrono::milliseconds idle_time_;
    std::optional<std::chrono::steady_clock::time_point> last_sweep_;
    orvane::async::AsyncLocked<SessionTable> sessions_;
    orvane::async::BroadcastSender<HookSessionEvent> events_;
    std::unique_ptr<ToolApprovalPolicy> policy_;
    ApprovalConsumers approval_consumers_;
    // Guards the sequence and the approval queues: an event's number, its queue copies and its
    // broadcast go out together, in the same order for everyone.
    std::mutex send_mutex_;
    std::uint64_t next_sequence_ = 1;
    std::vector<std::shared_ptr<ApprovalQueue::State>> approval_queues_;
};

// ---- calls and their requests ------------------------------------------------------------------

// Which waiting requests an event of the agent ends, decided in one place. Each request is paired
// with the agent's call it asks about: the call a pre-tool-use hook announced before it (same
// session, agent, process, tool and input; the oldest such call first), or a call of its own. One
// call's post-tool-use ends that call's requests and no other's (the call its id names, else the
// oldest alike call), even when another alike call still waits. The asking agent's Stop, the
// user's next prompt, or a helper agent's end ends what that agent of that process still asks.
// An event of another process of the same session (a second `claude --continue`) ends nothing of
// this process's. For a tool whose input the agent fills in on the way (Claude Code's
// ExitPlanMode: the plan and its file in the request, nothing after it ran), the input is not
// compared. A helper agent's end says nothing of how its requests ended: the user answered in the
// terminal and the helper finished, or the agent quit with the helper's request still asked. Its
// requests are released at once and their ending is told with what that process sends next: its
// SessionEnd (the agent quit before anyone decided), or anything else it goes on with (answered in
// the terminal). Used by the session loop alone, in the order it takes the envelopes.
class CallPairing {
public:
    // What one event ends (each request at most once; whether one still waits is the socket
    // server's to know).
    struct Ends {
        // Released now, their ending told later (their helper agent stopped).
        std::vector<Uuid> held;
        // Ended now, or released before and told now, with how they ended.
        std::vector<Uuid> answered_in_terminal;
        std::vector<Uuid> agent_quit;
    };
    // Notes what `event` says of its session's calls and gives the requests it ends.
    Ends requests_ended_by(const BridgeEnvelope& event);
    // The requests of the same call that asked before `request` (once it was noted): the agent
    // asking again about one call, which the user decides once.
    std::vector<Uuid> asked_before(Uuid request) const;
    // Every request paired with the call `request` asks about, `request` among them (only it when
    // it was not noted): what the user's one answer decides.
    std::vector<Uuid> requests_of_call(Uuid request) const;
    // The user sent the shown `request` to the agent's terminal ("ask"): for as long as an allow
    // or a deny is remembered, the agent asking about the same call again (same session, tool and
    // exact input) is sent there too (`sent_to_terminal`), and not asked in the pet a second time.
    void leave_to_terminal(const BridgeEnvelope& request, std::chrono::steady_clock::time_point now);
    bool sent_to_terminal(const BridgeEnvelope& request, std::chrono::steady_clock::time_point now);
    static constexpr std::chrono::seconds kLeftToTerminalFor{3};

    // The most calls kept: the oldest goes first (a call denied, or whose agent was interrupted,
    // never sees its post-tool-use, and is otherwise dropped only at its agent's Stop).
    static constexpr std::size_t kMostCalls = 4096;

    struct Call {
        std::string session;  // provider:session id
        std::optional<std::string> agent;
        std::optional<AgentProcess> process;
        std::string raw_tool;              // as the agent named it
        std::string tool;                  // normalized
        std::optional<std::string> input;  // the call's input key; none: never matched by input
        std::optional<std::string> call_id;
        bool asked = false;  // a permission request of the call was paired with it
        std::vector<Uuid> requests;
    };

private:
    std::deque<Call> calls_;  // oldest first
    // Calls whose helper agent stopped while their requests waited, until their process's next event.
    std::deque<Call> held_;
    // Calls the user sent to the terminal, by their input key, and when.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> left_to_terminal_;
};

// ---- socket server
// --------------------------------------------------------------------------------

enum class ResponseOrigin { decided, recent };

struct HookConnectionOutcome {
    std::optional<BridgeResponse> reply;
    ResponseOrigin origin = ResponseOrigin::decided;
};

struct RecentResponse {
    std::optional<std::string> reason;
    std::chrono::steady_clock::time_point stored_at;
    std::optional<Json> updated_input;
    BridgeDecision decision = BridgeDecision::allow;
};
using RecentResponses = std::unordered_map<std::string, RecentResponse>;
// Drops entries 3 seconds old or older.
void prune_recent_responses(RecentResponses& recent, std::chrono::steady_clock::time_point now);

struct PendingResponder {
    BridgeEnvelope envelope;
    std::optional<std::string> interaction_key;  // none: answered alone, never remembered
    orvane::async::OneshotSender<BridgeResponse> responder;
    // The session loop has taken the envelope (from the broadcast, or after it skipped it).
    bool seen_by_session_loop = false;
    // Its request was put in front of the user: only then is its end without a decision told.
    bool shown = false;
    std::chrono::steady_clock::time_point received_at{};
};
using PendingTable = std::unordered_map<Uuid, PendingResponder, UuidHash>;

class HookSocketServer : public std::enable_shared_from_this<HookSocketServer> {
public:
    HookSocketServer(std::filesystem::path endpoint, orvane::async::BroadcastSender<BridgeEnvelope> envelopes,
                     std::optional<orvane::platform::SocketAddress> report_address, Clock clock = {});

    // Binds the socket and spawns the accept loop; the returned sender stops it (send or drop).
    // `executor` must run one handler at a time (an io_context run by one thread, or a strand):
    // the accept loop and every connection run on it as they are, and their `||` races cancel the
    // losing operation from the winner's completion, which asio allows only on a serial executor.
    Result<orvane::async::Sender<int>> serve(asio::any_io_executor executor, std::chrono::milliseconds read_deadline,
                                             std::size_t max_connections = kMaxHookConnections);
    // Keeps whatever owns the executor given to `serve` alive as long as this server: every
    // connection and waiter holds the server and resumes on that executor.
    void hold_executor_owner(std::shared_ptr<void> owner) { executor_owner_ = std::move(owner); }
    // Completes once the accept loop has ended and closed its listener (which removes the socket
    // file if it is still the one it bound). Right away when it never ran or was already waited for.
    asio::awaitable<void> wait_stopped();
    // Connections being served now.
    std::size_t open_connections() const;

    // What to answer one envelope. `peer_gone` completes when the client hangs up; a parked
    // responder is then dropped.
    // How the client left: it hung up, it said that its agent is gone (`kAgentGoneNotice`), or
    // that its own wait ran out (`kBridgeGaveUpNotice`).
    enum class PeerLeft { hung_up, agent_gone, gave_up };
    asio::awaitable<HookConnectionOutcome> accept_envelope(BridgeEnvelope envelope,
                                                           std::optional<asio::awaitable<PeerLeft>> peer_gone);
    void report_response_written(const BridgeEnvelope& envelope, ResponseOrigin origin);
    // Who a decision answers: every request waiting for the same call (and it is remembered for
    // the call asked again), or the named request alone and nothing remembered. A decision read
    // from a request's own hook input is only that request's claim, so it answers it alone. The
    // user's answer (`whole_call`) also reaches every request the pairing put with its call (the
    // agent asking again about it under another key, its call id named or not); it is resolved
    // on the daemon's own thread, where the calls are paired.
    enum class Reach { same_call, request_alone, whole_call };
    asio::awaitable<Result<void>> resolve_approval(Uuid id, BridgeDecision decision, std::optional<std::string> reason,
                                                   std::optional<Json> updated_input, Reach reach = Reach::same_call);

    const std::optional<orvane::platform::SocketAddress>& report_address() const { return report_address_; }
    asio::awaitable<std::size_t> pending_count();
    // For the session loop: marks a waiting envelope as taken; and, after its broadcast skipped
    // envelopes, takes (and marks) every waiting one it has not seen, which would otherwise wait
    // for a decision nobody is asked for.
    asio::awaitable<void> mark_seen_by_session_loop(Uuid id);
    asio::awaitable<std::vector<BridgeEnvelope>> take_unseen_by_session_loop();
    // Runs `show` (which announces the request) only while the request still waits for its
    // answer, and marks it shown: a withdrawal, when its agent stops waiting, then always comes
    // after the announcement, and one that stopped before is never announced. False when the
    // request no longer waits.
    asio::awaitable<bool> show_while_waiting(Uuid id, std::function<void()> show);
    // Ends those of `ids` that still wait, without a decision: each bridge is answered ask (it
    // prints nothing, as for a call handed back) and a shown one's end is told with `how`; with no
    // `how`, it is told later, by a call that names it with its `how`. The envelopes of those it
    // ended (not of those only told now).
    asio::awaitable<std::vector<BridgeEnvelope>> end_waiting(std::vector<Uuid> ids, std::optional<RequestLeft> how);
    // The session loop's: which of the waiting requests each envelope ends.
    CallPairing& call_pairing() { return call_pairing_; }
    std::chrono::steady_clock::time_point now() const;
    // Called with the envelope of each shown approval whose agent stopped waiting before it was
    // decided (no decision), and of each shown one answered together with another request of the
    // same call (the decision it was given). Set before `serve`.
    using WithdrawnListener = std::function<void(const BridgeEnvelope&, std::optional<BridgeDecision>, RequestLeft)>;
    void on_withdrawn(WithdrawnListener listener) { withdrawn_ = std::move(listener); }
    // Called with the envelope of every shown request that leaves the table, and how it ended
    // (decided, or not); set before `serve`.
    using SettledListener = std::function<void(const BridgeEnvelope&, RequestEnd)>;
    void on_settled(SettledListener listener) { settled_ = std::move(listener); }

private:
    std::filesystem::path endpoint_;
    std::optional<orvane::platform::SocketAddress> report_address_;
    orvane::async::BroadcastSender<BridgeEnvelope> envelopes_;
    orvane::async::AsyncLocked<PendingTable> pending_;
    orvane::async::AsyncLocked<RecentResponses> recent_;
    Clock clock_;
    WithdrawnListener withdrawn_;
    SettledListener settled_;
    CallPairing call_pairing_;
    // Shown requests released with their ending still to tell, by id (touched by the session loop
    // alone); the oldest go untold past `CallPairing::kMostCalls`.
    std::deque<BridgeEnvelope> untold_;
    std::mutex stopped_mutex_;
    std::optional<orvane::async::OneshotReceiver<int>> stopped_;  // guarded by stopped_mutex_
    // Shared with the accept loop and each connection task, which may outlive this object.
    const std::shared_ptr<std::atomic<std::size_t>> open_connections_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<void> executor_owner_;
};

// Reads one envelope frame: "read len: ", "envelope too large: N bytes", "read payload: ",
// "parse envelope: ".
Result<BridgeEnvelope> decode_envelope_frame(std::string_view header_and_body);

// ---- daemon
// ---------------------------------------------------------------------------------------

// The daemon's own loop: one io_context run by one named thread ("hook-socket"), on which the
// socket is served and the session loop runs. A hook call is then accepted, read, decided and
// answered without handing anything to another thread; only Codex's state file goes to the
// blocking pool, and session events reach their subscribers on their own executors.
class HookSocketLoop;

class HookDaemon {
public:
    // The socket and the session loop run on the daemon's own thread, started here and stopped
    // and joined by `stop` (or when the daemon goes); `executor` is the caller's runtime, which
    // nothing of the daemon needs any more. File reads go to `blocking`.
    static Result<std::shared_ptr<HookDaemon>> start(HookDaemonConfig config, asio::any_io_executor executor,
                                                     asio::any_io_executor blocking);
    // Same, with a policy of the caller's choosing, the home directory used for Codex's global
    // state and the clock of the socket side and the session table (tests).
    static Result<std::shared_ptr<HookDaemon>> start_with(HookDaemonConfig config, asio::any_io_executor executor,
                                                          asio::any_io_executor blocking,
                                                          std::unique_ptr<ToolApprovalPolicy> policy,
                                                          std::optional<std::filesystem::path> home, Clock clock = {});

    orvane::async::BroadcastReceiver<HookSessionEvent> subscribe() const;
    // See HookSessionTracker::subscribe_approvals. A consumer that reads its approval events only
    // here subscribes before it registers and before the broadcast, and takes none from the broadcast.
    ApprovalQueue subscribe_approvals() { return sessions_->subscribe_approvals(); }
    // Every envelope read from the socket after this call, as the daemon decoded it.
    orvane::async::BroadcastReceiver<BridgeEnvelope> subscribe_envelopes() const;
    // With `whole_call` for the user's own answer (see HookSocketServer::Reach).
    asio::awaitable<Result<void>> resolve_approval(Uuid id, BridgeDecision decision, std::optional<std::string> reason,
                                                   std::optional<Json> updated_input,
                                                   HookSocketServer::Reach reach = HookSocketServer::Reach::same_call);
    // Ends each session whose agent's process, as its hooks named it, no longer runs (see
    // HookSessionTracker::end_with_agent_gone); the processes are looked at on the blocking pool,
    // with no lock held. For whoever lists the sessions: an agent killed while none of its requests
    // waited sends nothing more. The sessions ended.
    asio::awaitable<std::size_t> end_sessions_of_gone_agents();
    // See ApprovalConsumers: subscribe first, then register.
    [[nodiscard]] ApprovalConsumers::Registration register_approval_consumer() {
        return sessions_->approval_consumers().add();
    }
    // Stops accepting clients and waits until the socket is closed and its file removed (when it
    // is still the one this daemon bound). The connections still open see their stream end (a
    // waiting bridge leaves the call to its agent, as when the program ends); once they are done,
    // the daemon's thread is joined.
    asio::awaitable<void> stop();
    std::size_t open_connections_for_test() const { return socket_->open_connections(); }
    const std::shared_ptr<HookSessionTracker>& sessions() const { return sessions_; }
    asio::awaitable<std::size_t> pending_count_for_test() { return socket_->pending_count(); }

    HookDaemon(std::shared_ptr<HookSocketServer> socket, std::shared_ptr<HookSessionTracker> sessions,
               orvane::async::BroadcastSender<BridgeEnvelope> envelope_sender,
               orvane::async::BroadcastSender<HookSessionEvent> session_event_sender,
               orvane::async::Sender<int> shutdown_sender, std::shared_ptr<HookSocketLoop> loop = nullptr,
               std::optional<asio::any_io_executor> blocking = std::nullopt);
    ~HookDaemon();
    HookDaemon(const HookDaemon&) = delete;
    HookDaemon& operator=(const HookDaemon&) = delete;

private:
    std::shared_ptr<HookSocketLoop> loop_;
    std::optional<asio::any_io_executor> blocking_;
    std::shared_ptr<HookSocketServer> socket_;
    std::shared_ptr<HookSessionTracker> sessions_;
    orvane::async::BroadcastSender<BridgeEnvelope> envelope_sender_;
    orvane::async::BroadcastSender<HookSessionEvent> session_event_sender_;
    // Dropped to stop the accept loop: a closed channel stays closed, where a value sent on it
    // could be taken by a receive that lost its race against an accept.
    std::mutex shutdown_mutex_;
    std::optional<orvane::async::Sender<int>> shutdown_sender_;
};

// The managed-state entry: empty until the daemon is started.
struct HookDaemonSlot {
    std::shared_ptr<orvane::async::AsyncLocked<std::shared_ptr<HookDaemon>>> daemon =
        std::make_shared<orvane::async::AsyncLocked<std::shared_ptr<HookDaemon>>>();
};

// One pass of the session loop for one envelope; what the loop does between receives.
asio::awaitable<void> process_hook_envelope(const BridgeEnvelope& envelope, HookSessionTracker& tracker,
                                            HookSocketServer& server, CodexGlobalState& codex_state);

}  // namespace quor::core
