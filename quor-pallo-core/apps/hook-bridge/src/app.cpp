/*
 * Carries one agent hook event from stdin to a local daemon and, for events that need a decision,
 * prints the daemon's answer on stdout. bridge_app_run chooses between that path, where run_hook
 * builds an envelope and forward_envelope exchanges it over a socket, and the status-line path,
 * which turns quota JSON into a cached snapshot and one line of text. A daemon that is absent,
 * slow or failing does not fail the run: a one-way event just ends, and a blocking one falls back
 * on asking. Log lines go to stderr through the sink that install_logger registers, because the
 * agent reads stdout.
 */
#include "app.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/local_socket.hpp"
#include "platform/process_facts.hpp"
#include "platform/process_info.hpp"
#include "quor_pallo_core/hook_channel.hpp"
#include "quor_pallo_core/interaction.hpp"
#include "quor_pallo_core/quota.hpp"
#include "quor_pallo_core/terminal_identity.hpp"
#include "response.hpp"

namespace quor::bridge {
namespace core = quor::core;
using orvane::fail;
using orvane::Result;
using Clock = std::chrono::steady_clock;

namespace {

// Bounds the wait for the end of stdin for one-way events; run_hook gives blocking events no
// deadline there.
constexpr auto kNonBlockingStdinLimit = std::chrono::milliseconds(100);
// Bounds the writing of the frame and, separately, of each parting notice sent when a wait for the
// answer ends early.
constexpr auto kDeliveryLimit = std::chrono::milliseconds(100);
// How long a call that waits for the user's answer keeps asking a daemon too busy to take its
// connection (its queue of connections full, as under a flood of other hooks, which may be sent
// again and again without a pause): as long as it would wait for the answer, which the agent
// waits for anyway. A one-way event never waits for it.
constexpr auto kBusyDaemonLimit = core::kBridgeResponseLimit;
// How often a bridge waiting for the user's answer looks whether its agent is still there.
constexpr auto kAgentWatchInterval = std::chrono::milliseconds(200);
// Two targets, so that RUST_LOG=quor_hook_bridge_perf=debug shows the timings without the
// application's own debug lines.
constexpr const char* kAppLog = "quor_hook_bridge::app";
constexpr const char* kPerfLog = "quor_hook_bridge_perf";

// Writes by length into the buffered stdout; callers flush once their whole output is in.
void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::uint64_t micros(Clock::duration d) { return core::duration_micros(d); }

// Callers ask this before they put a message together, which spares the string building on
// ordinary runs.
bool debug_enabled() { return orvane::log::enabled(orvane::log::Level::debug); }
void debug(const char* target, const std::string& message) {
    orvane::log::write(orvane::log::Level::debug, target, message);
}

// None, or Some("text") with the text quoted and escaped.
std::string debug_text(const std::optional<std::string>& value) {
    if (!value) return "None";
    std::string out = "Some(";
    core::append_json_string(out, *value);
    return out + ")";
}

// ---- logger -------------------------------------------------------------------------------------

struct Directive {
    std::string target;  // empty: every target
    // The most detailed level this entry lets through for its target.
    orvane::log::Level level;
};
// Shared by install_logger, which fills it, and stderr_sink, which reads it at each message. There
// is no lock, so it must be complete before logging starts and stay unchanged afterwards.
std::vector<Directive>& directives() {
    static std::vector<Directive> list;
    return list;
}

// Gives nullopt for a word that is no level name; install_logger relies on that to tell a bare
// level from a bare target.
std::optional<orvane::log::Level> level_from(std::string_view text) {
    using orvane::log::Level;
    for (Level level : {Level::off, Level::error, Level::warn, Level::info, Level::debug, Level::trace}) {
        if (text == orvane::log::level_name_lower(level)) return level;
    }
    return std::nullopt;
}

void stderr_sink(orvane::log::Level level, std::string_view target, std::string_view message) {
    // The most specific directive whose target prefixes this one decides.
    std::optional<orvane::log::Level> admitted;
    std::size_t best = 0;
    for (const auto& d : directives()) {
        // The prefix has to end at a "::" boundary: "quor_hook_bridge" covers
        // "quor_hook_bridge::app" but not "quor_hook_bridge_perf".
        const bool matches = d.target.empty() || target == d.target ||
                             (target.starts_with(d.target) && target.substr(d.target.size()).starts_with("::"));
        // The longest matching target wins, whatever the order in the list. With equal lengths the
        // >= lets the later entry win, so "info,warn" admits warn.
        if (matches && (!admitted || d.target.size() >= best)) {
            admitted = d.level;
            best = d.target.size();
        }
    }
    // A target without a matching directive is dropped. The comparison needs the levels ordered
    // from off up to trace, more detail being greater.
    if (!admitted || level > *admitted) return;
    // Put together first and written in one call, so that a line from another thread does not land
    // in its middle.
    std::string line;
    line.append(orvane::log::level_name_upper(level)).append(" ").append(target).append(": ");
    line.append(message).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// ---- executable information ---------------------------------------------------------------------

struct ExecutableInfo {
    // Every field starts as "unknown", so each early return below still leaves something
    // printable.
    std::string path = "unknown";
    std::string modified_at = "unknown";
    std::string modified_unix_seconds = "unknown";
};

ExecutableInfo executable_info() {
    ExecutableInfo info;
    auto path = orvane::platform::current_executable_path();
    if (!path) return info;
    // A Linux path may hold any bytes; the replacement keeps the printed text valid UTF-8.
    info.path = orvane::utf8::replace_invalid(path->string());
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(*path, ec);
    if (ec) return info;
    // The file clock may count from another epoch than Unix time, so the value is converted before
    // its seconds are taken.
    const auto system = std::chrono::file_clock::to_sys(modified);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
    // A time before 1970 leaves both time fields "unknown", though the path is already set.
    if (seconds < 0) return info;
    info.modified_unix_seconds = std::to_string(seconds);
    // Beyond this bound the seconds are still reported, while the calendar form stays "unknown".
    if (seconds <= 253402207200LL) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm tm{};
        // Broken down as UTC, which the Z in the format promises; local time would make the text
        // wrong.
        gmtime_r(&t, &tm);
        char buffer[32];
        std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &tm);
        info.modified_at = buffer;
    }
    return info;
}

// Looks for an exact match at any position, so "--mock=1" does not count as "--mock".
bool has_arg(const std::vector<std::string>& args, std::string_view name) {
    for (const auto& a : args) {
        if (a == name) return true;
    }
    return false;
}

// The first occurrence decides, and the next argument is taken whatever it looks like, even with a
// leading dash. The "--event=x" form is not recognised here; find_option_value is the variant that
// knows it.
std::optional<std::string> value_after(const std::vector<std::string>& args, std::string_view name) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[i + 1];
        }
    }
    return std::nullopt;
}

// ---- hook run -----------------------------------------------------------------------------------

core::BridgeProcessFacts process_facts(const std::vector<std::string>& argv) {
    core::BridgeProcessFacts facts;
    facts.process_id = orvane::platform::current_process_id();
    // A program name or directory that is not valid UTF-8 is left out of the facts rather than
    // passed on into the envelope.
    if (!argv.empty() && orvane::utf8::is_valid(argv[0])) {
        // Just the last path component: "/opt/tools/bridge" gives "bridge".
        facts.process_name = std::filesystem::path(argv[0]).filename().string();
    }
    if (auto cwd = orvane::platform::current_directory(); cwd && orvane::utf8::is_valid(*cwd)) {
        facts.current_directory = *cwd;
    }
    return facts;
}

// Turns the hook's JSON into the message for the daemon. Empty input is no error but stands for an
// empty object, so an event whose stdin ran late can still be sent, with the session "unknown".
// Malformed JSON fails the whole run.
Result<core::BridgeEnvelope> build_bridge_envelope(const core::AgentProvider& provider, core::HookEventType event,
                                                   std::string_view input, const std::vector<std::string>& argv) {
    core::Json value = core::Json::object();
    if (!input.empty()) {
        auto parsed = core::parse_json_text(input, 128);
        if (!parsed) return fail("invalid stdin JSON: " + parsed.error().message());
        value = std::move(*parsed);
    }
    core::BridgeEnvelope e;
    e.provider = provider;
    e.event_type = event;
    e.session_id = "unknown";
    // Valid JSON of another type, such as [1], is accepted too, but nothing of it enters the
    // envelope.
    if (value.is_object()) {
        // A session_id that is missing or is no string leaves the "unknown" set above; a bad
        // tool_name likewise leaves that field unset.
        if (auto it = value.find("session_id"); it != value.end() && it->is_string()) {
            e.session_id = it->get<std::string>();
        }
        if (auto it = value.find("tool_name"); it != value.end() && it->is_string()) {
            e.tool_name = it->get<std::string>();
        }
        // Taken with whatever type it has, since run_hook later hands it on when it shapes the
        // agent's output.
        if (auto it = value.find("tool_input"); it != value.end()) e.tool_input = *it;
        e.context = value;
    }
    // Has to come after the context is filled in, because the terminal is worked out from it as
    // well as from the environment.
    e.terminal_context = core::bridge_terminal_context(core::process_env(), process_facts(argv), e.context);
    auto id = core::Uuid::new_v4();
    if (!id) return fail(id.error().message());
    e.id = *id;
    // Needs the final session_id, so it must stay below the parsing.
    e.agent_navigation = core::agent_session_navigation(provider, e.session_id);
    // The same two events as "blocking" in run_hook. If the lists drift apart, an event could wait
    // for an answer after its stdin was cut short, or read stdin without limit for no answer.
    e.expects_response = event == core::HookEventType::pre_tool_use || event == core::HookEventType::permission_request;
    return e;
}

// no_reply covers several harmless ends: no daemon, a one-way event delivered, or a time-out while
// sending or waiting. error is for a broken exchange, and agent_gone means that nobody is left to
// read an answer.
enum class TransportKind { reply, no_reply, error, agent_gone };
struct TransportResult {
    // The default makes "return {}" mean no_reply. A reply is set just with kind reply, and the
    // error text just with kind error.
    TransportKind kind = TransportKind::no_reply;
    std::optional<core::BridgeResponse> reply;
    std::string error;
};

// A stage that was not reached or not measured is logged as 0, so each line has the same fields; a
// 0 therefore does not prove that a stage ran.
void log_transport_timings(std::string_view outcome, bool expects, std::optional<Clock::duration> connect,
                           std::optional<Clock::duration> write, std::optional<Clock::duration> wait,
                           Clock::duration delivery, Clock::duration total) {
    if (!debug_enabled()) return;
    auto us = [](std::optional<Clock::duration> d) { return std::to_string(d ? micros(*d) : 0); };
    debug(kPerfLog, "stage=transport outcome=" + std::string(outcome) +
                        " expects_response=" + (expects ? "true" : "false") + " connect_us=" + us(connect) +
                        " write_us=" + us(write) + " delivery_us=" + std::to_string(micros(delivery)) +
                        " response_wait_us=" + us(wait) + " total_us=" + std::to_string(micros(total)));
}

// Connects, sends the frame and, if an answer is expected, waits for it and reads it. Each way out
// calls either finish_delivery or finish_response once, so the report gets one closing stage per
// run; a new return must do the same.
TransportResult forward_envelope(const core::BridgeEnvelope& e,
                                 const std::optional<orvane::platform::SocketAddress>& report, unsigned agent_process,
                                 const std::function<bool()>& agent_runs) {
    using orvane::platform::IoStatus;
    // May hold an error instead of a path; the connection below then takes over that error and the
    // run goes on as without a daemon.
    auto path = core::hook_socket_path(core::process_env());
    const auto t0 = Clock::now();
    const auto t1 = Clock::now();
    auto finish_delivery = [&](std::string_view outcome) {
        const auto d = Clock::now() - t1;
        core::report_hook_stage(report, "bridge", "bridge.delivery_result", e, outcome, d);
        return d;
    };

    // Open once; a missing, foreign or busy socket is simply "no daemon".
    const auto c0 = Clock::now();
    // Only a run that expects an answer passes a deadline here, as it alone may wait for a busy
    // daemon.
    orvane::Result<orvane::platform::LocalStreamConnection> connection =
        path ? orvane::platform::LocalStreamConnection::connect(
                   *path, e.expects_response ? std::optional(c0 + kBusyDaemonLimit) : std::nullopt)
             : orvane::Result<orvane::platform::LocalStreamConnection>(std::unexpected(path.error()));
    const auto connect_time = Clock::now() - c0;
    // The frame's own limit runs from the connection: a wait for a busy daemon is not its.
    const auto delivery_deadline = Clock::now() + kDeliveryLimit;
    if (!connection) {
        const auto d = finish_delivery("daemon_unavailable");
        log_transport_timings("daemon_unavailable", e.expects_response, connect_time, std::nullopt, std::nullopt, d,
                              Clock::now() - t0);
        // A plain no_reply, not an error: agents must be able to run their hooks while no daemon
        // is up.
        return {};
    }
    const auto c1 = Clock::now();
    // The length and the body in one write: the daemon wakes once for the whole frame.
    const std::string body = core::write_bridge_envelope(e);
    // Four bytes of length, then the body. The reply comes back in the same shape and is read with
    // decode_frame_length below.
    std::string frame = core::frame_length_prefix(static_cast<std::uint32_t>(body.size()));
    frame += body;
    // Sorts a failed write: a time-out becomes no_reply, anything else an error with the step in
    // front of its text.
    auto delivery_failed = [&](const orvane::platform::IoOutcome& io, std::string prefix) -> TransportResult {
        if (io.status == IoStatus::timed_out) {
            const auto d = finish_delivery("delivery_timeout");
            log_transport_timings("delivery_timeout", e.expects_response, std::nullopt, std::nullopt, std::nullopt, d,
                                  Clock::now() - t0);
            return {};
        }
        const auto d = finish_delivery("delivery_error");
        log_transport_timings("delivery_error", e.expects_response, std::nullopt, std::nullopt, std::nullopt, d,
                              Clock::now() - t0);
        return {TransportKind::error, std::nullopt, prefix + io.error};
    };
    if (auto io = connection->write_all(frame, delivery_deadline); !io.ok()) {
        // The first four bytes are the length, so the count tells which part broke: 2 bytes
        // written gives "write len: ", 10 gives "write payload: ".
        return delivery_failed(io, io.transferred < 4 ? "write len: " : "write payload: ");
    }
    const auto write_time = Clock::now() - c1;
    // A one-way event is finished once its bytes are written; no confirmation from the daemon is
    // awaited.
    if (!e.expects_response) {
        const auto d = finish_delivery("delivered");
        log_transport_timings("delivered", false, connect_time, write_time, std::nullopt, d, Clock::now() - t0);
        return {};
    }
    // Kept as a value because finish_delivery is not called on this path; finish_response logs it
    // together with the wait.
    const auto delivery = Clock::now() - t1;
    const auto t2 = Clock::now();
    // One deadline covers the wait, the header and the body, so a reply that trickles in cannot
    // stretch the total.
    const auto response_deadline = t2 + core::kBridgeResponseLimit;
    auto finish_response = [&](std::string_view outcome) {
        const auto w = Clock::now() - t2;
        core::report_hook_stage(report, "bridge", "bridge.response_result", e, outcome, w);
        log_transport_timings(outcome, true, connect_time, write_time, w, delivery, Clock::now() - t0);
    };
    // Counterpart of delivery_failed for reading: a time-out while the reply comes in counts as
    // no_reply, other failures as errors.
    auto read_failed = [&](const orvane::platform::IoOutcome& io, std::string prefix) -> TransportResult {
        if (io.status == IoStatus::timed_out) {
            finish_response("response_timeout");
            return {};
        }
        finish_response("response_error");
        return {TransportKind::error, std::nullopt, prefix + io.error};
    };
    // The agent may go while the user is asked (killed, its terminal gone with it): this bridge
    // then lives on for nobody. Once its parent changed or nobody reads its output, it says so to
    // the daemon and leaves, and the request ends there as its agent's.
    using ReplyWait = orvane::platform::LocalStreamConnection::ReplyWait;
    // Watches three things at once: the socket, the parent process and, if set, agent_runs.
    // agent_runs is empty when the agent is the parent itself. Results other than the two handled
    // below go on to the reading.
    const auto waited = connection->wait_for_reply(response_deadline, agent_process, kAgentWatchInterval, agent_runs);
    // Tells the daemon that the wait is over. The notice gets a fresh limit because the response
    // deadline has already passed, and its result is ignored since the run ends either way.
    if (waited == ReplyWait::timed_out) {
        (void)connection->write_all(core::kBridgeGaveUpNotice, Clock::now() + kDeliveryLimit);
        finish_response("response_timeout");
        return {};
    }
    // Kept apart from the time-out, so that run_hook can leave without printing a decision to a
    // closed output.
    if (waited == ReplyWait::requester_gone) {
        (void)connection->write_all(core::kAgentGoneNotice, Clock::now() + kDeliveryLimit);
        finish_response("agent_gone");
        return {TransportKind::agent_gone, std::nullopt, {}};
    }
    char header[4];
    if (auto io = connection->read_exact(header, 4, response_deadline); !io.ok()) {
        return read_failed(io, "read resp len: ");
    }
    // The length comes from the peer and may claim up to 4294967295 bytes, so it is checked before
    // the buffer is sized by it.
    const std::uint32_t length = core::decode_frame_length(header);
    if (length > core::kMaxFrameBody) {
        // A reply this large is no reply of ours; do not allocate for it.
        finish_response("response_error");
        return {TransportKind::error, std::nullopt,
                "read resp: reply of " + std::to_string(length) + " bytes exceeds the limit"};
    }
    std::string reply(length, '\0');
    if (auto io = connection->read_exact(reply.data(), length, response_deadline); !io.ok()) {
        return read_failed(io, "read resp: ");
    }
    auto parsed = core::parse_bridge_response(reply);
    if (!parsed) {
        finish_response("response_error");
        return {TransportKind::error, std::nullopt, "parse resp: " + parsed.error().message()};
    }
    finish_response("response_received");
    return {TransportKind::reply, std::move(*parsed), {}};
}

// Runs one event from reading stdin to printing the answer. Bad arguments, unreadable stdin and
// malformed JSON are returned as errors; from the forwarding on, trouble with the daemon changes
// the outcome in the report but not the success of the run.
Result<void> run_hook(StartInstant start, const std::vector<std::string>& argv, const core::AgentProvider& provider,
                      const std::optional<orvane::platform::SocketAddress>& report) {
    auto event_name = value_after(argv, "--event");
    if (!event_name) return fail("missing --event");
    auto event = core::parse_hook_event_type(*event_name);
    if (!event) return std::unexpected(event.error());
    // Decides whether stdin may take as long as it needs. A blocking event must be read whole,
    // because the decision depends on its contents.
    const bool blocking =
        *event == core::HookEventType::pre_tool_use || *event == core::HookEventType::permission_request;
    // The agent that started this run, as it stands now: the one a waiting run answers for.
    const unsigned agent_process = orvane::platform::parent_process_id();
    const auto stdin_mark = Clock::now();
    std::string input;
    input.reserve(4096);
    const auto deadline = stdin_mark + kNonBlockingStdinLimit;
    // A null deadline means reading until the agent closes its end; a one-way event gives up 100
    // ms after stdin_mark.
    auto read = orvane::platform::read_stdin_to_end(input, blocking ? nullptr : &deadline);
    if (read.status == orvane::platform::IoStatus::timed_out) {
        if (debug_enabled()) {
            debug(kAppLog,
                  "timed out reading stdin for non-blocking hook " + std::string(core::hook_event_debug_name(*event)));
        }
        // Drops the part that did arrive: half a JSON text would fail to parse and lose the event.
        // Empty input still gives an envelope, with the session "unknown".
        input.clear();
    } else if (!read.ok()) {
        return fail("read stdin: " + read.error);
    }
    const auto stdin_time = Clock::now() - stdin_mark;
    if (debug_enabled()) debug(kAppLog, "stdin: " + input);

    const auto envelope_mark = Clock::now();
    auto envelope = build_bridge_envelope(provider, *event, input, argv);
    if (!envelope) return std::unexpected(envelope.error());
    // Whose session this is, for the program to tell once that process has gone.
    const auto processes = orvane::platform::system_process_facts();
    // Filled in from the finished envelope, so this step must stay below build_bridge_envelope;
    // the agent's process is then looked up with the session and directory as hints.
    core::HookRun hook_run;
    hook_run.input = orvane::platform::own_standard_input();
    hook_run.session_id = envelope->session_id;
    hook_run.cwd = core::first_context_text(envelope->context, {"cwd"});
    envelope->agent_process = core::hook_agent_process(agent_process, *processes, hook_run);
    const auto envelope_time = Clock::now() - envelope_mark;
    // Reported after agent_process is set, so that this stage and the later ones describe the same
    // envelope.
    core::report_hook_stage(report, "bridge", "bridge.envelope_built", *envelope, "ok", envelope_time);
    if (debug_enabled()) {
        debug(kAppLog, "envelope: provider=" + provider.debug_name() +
                           " event=" + std::string(core::hook_event_debug_name(*event)) +
                           " tool=" + debug_text(envelope->tool_name) +
                           " expects_response=" + (envelope->expects_response ? "true" : "false"));
    }

    const auto daemon_mark = Clock::now();
    // The agent may be no parent of this run (a Codex terminal UI whose turns its app server
    // runs): a wait then ends once that agent has.
    std::function<bool()> agent_runs;
    // Set just when the agent is another process than the parent, as the wait already watches the
    // parent by its id.
    if (const auto& agent = envelope->agent_process; agent && agent->process_id != agent_process) {
        // The callback keeps its own copy of the agent's facts. Start time and name go along with
        // the id because the system may give the id of an ended process to a new one.
        agent_runs = [processes, agent = *agent] {
            return orvane::platform::still_running(*processes, agent.process_id, agent.started, agent.name);
        };
    }
    TransportResult result = forward_envelope(*envelope, report, agent_process, agent_runs);
    std::string_view outcome = "no_response";
    // Leaves before the output step below, which would otherwise print a fallback decision.
    if (result.kind == TransportKind::agent_gone) {
        // Nobody reads an answer now.
        core::report_hook_stage(report, "bridge", "bridge.complete", *envelope, "agent_gone", Clock::now() - start);
        return {};
    }
    // A broken exchange is noted for the log and the report, then handled like a missing reply.
    if (result.kind == TransportKind::error) {
        outcome = "daemon_error";
        if (debug_enabled()) debug(kAppLog, "daemon unreachable: " + result.error);
    } else if (result.kind == TransportKind::reply) {
        outcome = "response_received";
        if (debug_enabled()) {
            const auto& r = *result.reply;
            debug(kAppLog, "daemon response: Some(BridgeResponse { id: " + r.id.to_string() +
                               ", decision: " + std::string(core::bridge_decision_name(r.decision)) +
                               ", reason: " + debug_text(r.reason) + ", updated_input: " +
                               (r.updated_input ? "Some(" + core::json_compact(*r.updated_input) + ")" : "None") +
                               " })");
        }
    } else if (debug_enabled()) {
        debug(kAppLog, "daemon response: None");
    }
    const auto daemon_time = Clock::now() - daemon_mark;
    const auto stdout_mark = Clock::now();
    // Stdout stays empty for one-way events, even though they take the same path up to here.
    if (envelope->expects_response) {
        // Without a reply the decision is "ask", which neither allows nor denies. With no daemon
        // running, a pre_tool_use event gets no_reply, result.reply is empty, and the answer is
        // built from the envelope's own id.
        core::BridgeResponse reply = result.reply.value_or(
            core::BridgeResponse{envelope->id, core::BridgeDecision::ask, std::nullopt, std::nullopt});
        // There may be no text for this provider, event and decision; then nothing is printed, not
        // even the newline.
        if (auto text = hook_output_from_response(provider, *event, reply, envelope->tool_name, envelope->tool_input)) {
            if (debug_enabled()) debug(kAppLog, "stdout: " + *text);
            out(*text);
            out("\n");
            // Hands the answer to the agent before the remaining timing and report work, and lets
            // stdout_time include the actual write.
            std::fflush(stdout);
        }
    }
    const auto stdout_time = Clock::now() - stdout_mark;
    if (debug_enabled()) {
        debug(kPerfLog, "stage=bridge provider=" + provider.debug_name() +
                            " event=" + std::string(core::hook_event_debug_name(*event)) +
                            " expects_response=" + (envelope->expects_response ? "true" : "false") +
                            " stdin_us=" + std::to_string(micros(stdin_time)) +
                            " envelope_us=" + std::to_string(micros(envelope_time)) + " daemon_us=" +
                            std::to_string(micros(daemon_time)) + " stdout_us=" + std::to_string(micros(stdout_time)) +
                            " total_us=" + std::to_string(micros(Clock::now() - start)));
    }
    // Measured from the start instant passed in by the caller, so it includes the time spent
    // before run_hook.
    core::report_hook_stage(report, "bridge", "bridge.complete", *envelope, outcome, Clock::now() - start);
    return {};
}

// ---- status line --------------------------------------------------------------------------------

std::uint64_t unix_now_seconds() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives 0; casting the negative count would give an enormous time
    // instead.
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Has three results: an error when the option is there without a value, an empty optional when it
// is absent, and otherwise the value. Callers must check the Result before the optional inside it.
Result<std::optional<std::string>> find_option_value(const std::vector<std::string>& args, std::string_view name) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == name) {
            // A following argument with a leading dash is taken for the next option. A value that
            // does begin with a dash has to be given in the "=" form.
            if (i + 1 >= args.size() || args[i + 1].starts_with("-")) {
                return fail("missing value for " + std::string(name));
            }
            return std::optional<std::string>(args[i + 1]);
        }
        // The "=" belongs to the comparison, so looking for "--status-line" does not hit
        // "--status-line-cache=x".
        if (a.starts_with(std::string(name) + "=")) {
            std::string value = a.substr(name.size() + 1);
            if (value.empty()) return fail("missing value for " + std::string(name));
            return std::optional<std::string>(std::move(value));
        }
    }
    return std::optional<std::string>{};
}

// The order of the names is their precedence. A key holding null counts as present and ends the
// search. The pointer leads into the given object, so it is valid just while that object lives
// unchanged.
const core::Json* first_present(const core::Json& object, std::initializer_list<const char*> names) {
    if (!object.is_object()) return nullptr;
    for (const char* name : names) {
        if (auto it = object.find(name); it != object.end()) return &*it;
    }
    return nullptr;
}

std::optional<core::QuotaWindow> parse_status_line_window(std::string id, std::string title, std::string kind,
                                                          const core::Json* window) {
    // Takes the null that first_present gives for a missing key, so the two calls can be nested.
    if (!window || !window->is_object()) return std::nullopt;
    std::optional<double> used;
    for (const char* name : {"used_percentage", "usedPercent", "used_percent"}) {
        auto it = window->find(name);
        // Unlike first_present, this passes over a key of the wrong type: with "used_percentage"
        // as a string, a numeric "usedPercent" is still found.
        if (it != window->end() && it->is_number()) {
            used = it->get<double>();
            break;
        }
    }
    // Without a usage figure there is no window at all, while a missing reset time just leaves
    // that field unset.
    if (!used) return std::nullopt;
    core::QuotaWindow w{std::move(id), std::move(title), std::move(kind)};
    w = core::quota_window_from_used_percent(std::move(w), *used);
    for (const char* name : {"resets_at", "resetsAt", "reset_at"}) {
        auto it = window->find(name);
        // Only whole numbers count; a reset time written as 1.5 or as text is passed over.
        if (it != window->end() && it->is_number_integer()) {
            // The JSON library stores signed and unsigned integers as different types, so the
            // value is read as the type it has and then brought to the field's signed one.
            w.resets_at_unix_seconds = it->is_number_unsigned() ? static_cast<std::int64_t>(it->get<std::uint64_t>())
                                                                : it->get<std::int64_t>();
            break;
        }
    }
    w.usage_known = true;
    return w;
}

// std::nearbyint in the default rounding mode (halves to even), without libm: the bridge then
// loads no libm at start-up for its one rounding. Adding and taking away 2^52 leaves a double
// rounded to an integer.
double nearest_even_integer(double x) {
    // From 2^52 to 2^53 neighbouring doubles are 1 apart, so the sum has no room for a fraction.
    // For 62.5 the exact sum 4503599627370558.5 is a tie and goes to the even ...558; taking 2^52
    // away leaves 62. Likewise 63.5 gives 64. Compiler options that allow reordering of
    // floating-point sums would cancel the two steps out.
    constexpr double kTwoTo52 = 4503599627370496.0;
    // From 2^52 on a double has no fraction left to round. The negated comparison also catches
    // NaN, which compares false and is returned as it came.
    if (!(std::fabs(x) < kTwoTo52)) return x;
    // Negative values are mirrored, as adding 2^52 to one would land below 2^52, where halves
    // still fit: -62.5 gives -62.
    return x < 0 ? -((-x + kTwoTo52) - kTwoTo52) : (x + kTwoTo52) - kTwoTo52;
}

// Windows with 80 and 60 percent remaining give "Pallo quota: 5h 80% left | 7d 60% left". An id
// other than the two known ones is shown as it stands.
std::string render_status_line_quota(const core::QuotaSnapshot& s) {
    if (s.windows.empty()) return "Pallo quota: unavailable";
    std::string line = "Pallo quota: ";
    for (std::size_t i = 0; i < s.windows.size(); ++i) {
        const auto& w = s.windows[i];
        if (i) line += " | ";
        line += w.id == "5h" ? "5h" : w.id == "weekly" ? "7d" : w.id;
        line += ' ';
        if (w.remaining_percent) {
            // Rounded before the cast, which alone would cut 79.6 down to 79; the integer type
            // also keeps to_string from adding decimals.
            line += std::to_string(static_cast<long long>(nearest_even_integer(*w.remaining_percent))) + "% left";
        } else {
            line += "unknown";
        }
    }
    return line;
}

// Built as JSON text rather than as a snapshot, so that --mock goes through the same parsing,
// cache writing and rendering as real input.
std::string status_line_mock_payload(std::uint64_t now) {
    // Stops at the largest value instead of wrapping round; comparing with UINT64_MAX - b tests
    // for the overflow without causing it.
    auto add = [](std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
    core::Json payload = core::Json::object();
    // 18000 seconds are five hours and the 604800 below are seven days, matching the keys.
    payload["rate_limits"]["five_hour"]["resets_at"] = add(now, 18000);
    payload["rate_limits"]["five_hour"]["used_percentage"] = 20;
    payload["rate_limits"]["seven_day"]["resets_at"] = add(now, 604800);
    payload["rate_limits"]["seven_day"]["used_percentage"] = 40;
    payload["session_id"] = "quor-hook-bridge-mock";
    return core::json_compact(payload);
}

// Returns an error for a wrong provider, a cache option without its value or unreadable stdin. A
// failure after that still prints a line and succeeds, so the status line shows "unavailable"
// instead of breaking.
Result<void> run_status_line(StartInstant start, const std::vector<std::string>& argv,
                             const core::AgentProvider& provider) {
    if (provider.kind() != core::AgentProvider::Kind::claude_code) {
        return fail("--status-line is only supported for Claude Code");
    }
    // Checked before stdin is read, so a malformed option fails at once instead of after a wait
    // for input.
    auto cache_option = find_option_value(argv, "--status-line-cache");
    if (!cache_option) return std::unexpected(cache_option.error());
    const auto input_mark = Clock::now();
    std::string input;
    if (has_arg(argv, "--mock")) {
        input = status_line_mock_payload(unix_now_seconds());
    } else {
        // No deadline here: the read lasts until the caller closes its end of stdin.
        auto read = orvane::platform::read_stdin_to_end(input, nullptr);
        if (!read.ok()) return fail("read status line stdin: " + read.error);
    }
    const auto input_time = Clock::now() - input_mark;
    const auto capture_mark = Clock::now();
    // A lambda called on the spot, so that each failing step, ORVANE_TRY included, returns into
    // "capture" and not out of run_status_line.
    auto capture = [&]() -> Result<core::QuotaSnapshot> {
        std::filesystem::path path;
        // A path given on the command line wins, and the environment is then not consulted.
        if (*cache_option) {
            path = **cache_option;
        } else {
            path = ORVANE_TRY(core::claude_statusline_cache_path(core::process_env()));
        }
        // A byte-order mark is no JSON white space; the parser would pass over it silently.
        if (input.starts_with("\xEF\xBB\xBF"))
            return fail("parse Claude status line JSON: expected value at line 1 column 1");
        auto parsed = core::parse_json_text(input, 128);
        if (!parsed) return fail("parse Claude status line JSON: " + parsed.error().message());
        // Stays null when neither key is there, or when the text is valid JSON but no object; the
        // check below covers both.
        const core::Json* limits = first_present(*parsed, {"rate_limits", "rateLimits"});
        core::QuotaSnapshot snapshot;
        snapshot.provider = core::AgentProvider::Kind::claude_code;
        snapshot.source = "status_line";
        snapshot.updated_at_unix_seconds = static_cast<std::int64_t>(unix_now_seconds());
        // The 5h window goes in before the weekly one, which fixes their order in the printed
        // line. Either may be missing; one is enough for a snapshot.
        if (limits && limits->is_object()) {
            if (auto w = parse_status_line_window("5h", "5h limit", "session",
                                                  first_present(*limits, {"five_hour", "fiveHour", "session"}))) {
                snapshot.windows.push_back(std::move(*w));
            }
            if (auto w = parse_status_line_window("weekly", "Weekly limit", "weekly",
                                                  first_present(*limits, {"seven_day", "sevenDay", "weekly"}))) {
                snapshot.windows.push_back(std::move(*w));
            }
        }
        // Stands before the cache write, so a payload without limits does not replace an earlier
        // snapshot with an empty one.
        if (snapshot.windows.empty()) {
            return fail("Claude status line payload did not include rate limit windows");
        }
        // Part of the capture: if the cache cannot be written, the snapshot is given up and the
        // line reads "unavailable".
        ORVANE_TRY(core::write_claude_statusline_cache(path, snapshot));
        return snapshot;
    }();
    if (capture) {
        out(render_status_line_quota(*capture) + "\n");
    } else {
        if (debug_enabled()) {
            debug(kAppLog, "Claude status line capture unavailable: " + capture.error().message());
        }
        out("Pallo quota: unavailable\n");
    }
    std::fflush(stdout);
    if (debug_enabled()) {
        debug(kPerfLog, "stage=status_line provider=" + provider.debug_name() +
                            " input_us=" + std::to_string(micros(input_time)) +
                            " capture_us=" + std::to_string(micros(Clock::now() - capture_mark)) +
                            " total_us=" + std::to_string(micros(Clock::now() - start)));
    }
    return {};
}

}  // namespace

// Returns true once it has answered the command line itself, and false when the run should go on.
// Help is checked first, then the version, then --info, so help wins if several are given.
bool print_usage(const std::vector<std::string>& args) {
    if (has_arg(args, "-h") || has_arg(args, "--help")) {
        const auto info = executable_info();
        out("Forwards agent hook events to the Quor Pallo hook daemon.\n\nUsage:\n"
            "  quor-hook-bridge --provider <PROVIDER> --event <EVENT>\n"
            "  quor-hook-bridge --provider claude --status-line\n"
            "  quor-hook-bridge --provider claude --status-line --mock --status-line-cache <FILE>\n"
            "  quor-hook-bridge --info\n\nOptions:\n"
            "  -h, --help       Show this help\n"
            "  -V, --version    Print the bridge version\n"
            "      --info       Print parseable executable information\n"
            "      --provider   Agent provider: claude, codex, or opencode\n"
            "      --event      Hook event name\n"
            "      --status-line  Capture Claude Code status-line quota\n"
            "      --mock         Use built-in Claude status-line test data\n"
            "      --status-line-cache <FILE>  Override the quota cache file\n\n"
            "Performance diagnostics:\n"
            "  RUST_LOG=quor_hook_bridge_perf=debug\n"
            "    Emit stage timings to stderr without writing a metrics file.\n\n"
            "Executable information:\n");
        out("  path: " + info.path + "\n  modified_at: " + info.modified_at +
            "\n  modified_unix_seconds: " + info.modified_unix_seconds + "\n");
        return true;
    }
    if (has_arg(args, "-V") || has_arg(args, "--version")) {
        // The version is written out here and again in the --info text below; the two must be
        // changed together.
        out("quor-hook-bridge 0.1.0\n");
        return true;
    }
    if (has_arg(args, "--info")) {
        const auto info = executable_info();
        // One key=value pair per line for other programs to parse, so the keys are part of the
        // interface. Facts that could not be found appear as "unknown".
        out("name=quor-hook-bridge\nversion=0.1.0\nexecutable=" + info.path + "\nmodified_at=" + info.modified_at +
            "\nmodified_unix_seconds=" + info.modified_unix_seconds + "\n");
        return true;
    }
    return false;
}

// Reads RUST_LOG as a comma-separated list of a level, a target or target=level. Without the
// variable, errors of every target are shown. If it is set but holds no usable entry, the list
// stays empty and nothing is logged.
void install_logger() {
    auto filter = orvane::platform::env_var("RUST_LOG");
    auto& list = directives();
    orvane::log::Level max = orvane::log::Level::error;
    if (!filter) {
        list.push_back({"", orvane::log::Level::error});
    } else {
        // Starts at the bottom, so that the entries alone decide how far it rises.
        max = orvane::log::Level::off;
        std::string_view rest = *filter;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            // With no comma left, find gives npos and substr takes the whole remainder, which the
            // next line then empties to end the loop.
            std::string_view part = orvane::utf8::trim_white_space(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            if (part.empty()) continue;
            const auto eq = part.find('=');
            Directive d{"", orvane::log::Level::error};
            if (eq == std::string_view::npos) {
                // A bare word is first tried as a level for every target: "debug" sets debug
                // everywhere. Any other word is a target and gets everything up to trace.
                if (auto level = level_from(part)) {
                    d.level = *level;
                } else {
                    d = {std::string(part), orvane::log::Level::trace};
                }
            } else {
                auto level = level_from(part.substr(eq + 1));
                // An entry with an unknown level is skipped, and the remaining entries still
                // count.
                if (!level) continue;
                d = {std::string(part.substr(0, eq)), *level};
            }
            // Keeps the most detailed level any entry asks for, as the limit for the whole logger.
            // With "warn,quor_hook_bridge_perf=debug" it is debug, and stderr_sink still drops
            // debug lines of kAppLog, for which just "warn" matches.
            if (d.level > max) max = d.level;
            list.push_back(std::move(d));
        }
    }
    // Comes last: from here on messages may reach the sink, which reads the list filled above.
    orvane::log::install(&stderr_sink, max);
}

// The provider is required in both modes and is looked at before the mode is chosen.
Result<void> bridge_app_run(StartInstant start, const std::vector<std::string>& argv) {
    auto provider_name = value_after(argv, "--provider");
    if (!provider_name) return fail("missing --provider");
    const auto provider = core::AgentProvider::from_str(*provider_name);
    const auto report = core::hook_report_address(core::process_env());
    // Both spellings select the status line. It takes precedence over a hook run, so an --event
    // given as well is not looked at.
    if (has_arg(argv, "--status-line") || has_arg(argv, "--statusline")) {
        return run_status_line(start, argv, provider);
    }
    return run_hook(start, argv, provider, report);
}

}  // namespace quor::bridge
