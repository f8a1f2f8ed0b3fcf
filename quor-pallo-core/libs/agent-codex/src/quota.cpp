/*
 * Starts a Codex app-server as a child process, asks it for the account's rate limits over
 * line-delimited JSON, and turns the answer into a quota snapshot. Control runs from
 * probe_codex_quota, which moves the work to blocking jobs, through run_codex_quota_probe, which
 * owns the child's lifetime, to codex_quota_exchange. The exchange sends requests 1, 2 and 3 in
 * that order and waits on each before sending the next; only the account answer may be missing.
 * One CodexRpcLines serves all three waits, because bytes read beyond one answer stay in its
 * buffer. The cancel flag is shared between the coroutine, which sets it, and the job's reader,
 * which polls it.
 */
#include "quor_agent_codex/quota.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "quor_agent_codex/discovery.hpp"

namespace quor::codex {

namespace {

using Clock = std::chrono::steady_clock;

core::ConnectorError quota_other(std::string text) {
    return core::ConnectorError(core::ConnectorError::Kind::other, std::move(text));
}

// A null object reads as a missing member here and in the readers below, so a caller can pass on a
// lookup that found nothing without testing it first.
std::optional<double> read_number(const Json* object, std::string_view key) {
    const Json* value = object ? json_member(*object, key) : nullptr;
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Only a non-negative integer counts: 300 is read, while -1, 300.0 and "300" give none.
std::optional<std::uint64_t> read_count(const Json* object, std::string_view key) {
    const Json* value = object ? json_member(*object, key) : nullptr;
    if (!value || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

std::optional<std::int64_t> read_timestamp(const Json* object, std::string_view key) {
    const Json* value = object ? json_member(*object, key) : nullptr;
    if (!value || !value->is_number_integer()) return std::nullopt;
    // A value above INT64_MAX is stored unsigned and would turn negative in the conversion below,
    // so 9223372036854775808 gives none instead of a time far in the past.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return value->get<std::int64_t>();
}

std::optional<std::string> read_text(const Json* object, std::string_view key) {
    const Json* value = object ? json_member(*object, key) : nullptr;
    if (!value || !value->is_string()) return std::nullopt;
    std::string trimmed = orvane::utf8::trimmed(value->get_ref<const std::string&>());
    // Text of white space alone counts as absent, so a caller trying several keys moves on to the
    // next one.
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// None means "not given" and differs from false; callers rely on that to try a second spelling
// before they settle on a default.
std::optional<bool> read_flag(const Json* object, std::string_view key) {
    const Json* value = object ? json_member(*object, key) : nullptr;
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// Refuses instead of narrowing: 4294967295 passes, but 4294967296 would become 0 in the cast and
// gives none.
std::optional<std::uint32_t> count_below_2_32(std::optional<std::uint64_t> count) {
    if (!count || *count >= (1ULL << 32)) return std::nullopt;
    return static_cast<std::uint32_t>(*count);
}

// Lines of a child's output within deadlines.
class CodexRpcLines {
public:
    // Neither the descriptor nor the flag is owned, and both must outlive this object. The flag
    // may be null, in which case only the deadline ends a wait.
    CodexRpcLines(int fd, const std::atomic<bool>* cancelled) : fd_(fd), cancelled_(cancelled) {}

    // The next line, "" at its end; an error text when the output closed, failed, or the time ran out.
    std::expected<std::string, core::ConnectorError> next(Clock::time_point deadline, std::uint64_t id) {
        for (;;) {
            // Buffered lines go first, ahead of the deadline and the cancel flag, so a line that
            // has already arrived is still handed out after the time ran out.
            if (const std::size_t newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                if (line.ends_with('\r')) line.pop_back();
                return line;
            }
            if (closed_) {
                // Output that ends without a newline still yields its last bytes as a line, once:
                // the exchange empties the buffer, so the next call reports the closed output.
                if (!buffer_.empty()) return std::exchange(buffer_, std::string());
                return std::unexpected(quota_other("codex rpc closed stdout"));
            }
            // Reached only while the buffer holds no newline, so this bounds one unfinished line
            // and not the total output. The buffer can pass the bound by up to one chunk before
            // the check sees it.
            if (buffer_.size() > kMaxMessageBytes) return std::unexpected(quota_other("read codex rpc: line too long"));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // The cast drops fractions, so less than a whole millisecond counts as expired.
            // Cancelling ends in the same "timed out" error as a passed deadline.
            if (left <= 0 || (cancelled_ && cancelled_->load())) {
                return std::unexpected(quota_other("codex rpc request " + std::to_string(id) + " timed out"));
            }
            pollfd pfd{fd_, POLLIN, 0};
            // Waits in slices of at most 100 ms so that the cancel flag is seen soon: with 2500 ms
            // left it polls for 100, with 40 left for 40. The bound also keeps the value within an
            // int.
            const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 100)));
            if (ready < 0 && errno != EINTR)
                return std::unexpected(quota_other(std::string("read codex rpc: ") + std::strerror(errno)));
            // An empty slice or an interrupting signal is no failure; the next round checks the
            // deadline and the flag again.
            if (ready <= 0) continue;
            char chunk[8192];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return std::unexpected(quota_other(std::string("read codex rpc: ") + std::strerror(errno)));
            }
            if (n == 0) {
                // Only noted here, not returned, because the buffer may still hold an unfinished
                // last line that the next round hands out.
                closed_ = true;
            } else {
                buffer_.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }

private:
    int fd_;
    const std::atomic<bool>* cancelled_;
    // Kept between calls: one read can bring the end of one line together with the start of
    // another.
    std::string buffer_;
    bool closed_ = false;
};

ConnectorResult<void> send_codex_rpc_request(int fd, std::uint64_t id, std::string_view method, const Json& params) {
    // Members in this order, not sorted: "id", "method", "params".
    std::string line = "{\"id\":" + std::to_string(id) + ",\"method\":" + json_text(Json(std::string(method))) +
                       ",\"params\":" + json_text(params) + "}\n";
    // A child that already ended makes the write fail with EPIPE; the signal that comes with it is
    // held back on this thread and taken, so it never ends this program.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // The caller's mask is saved and put back as it was, so a thread that already blocked SIGPIPE
    // keeps it blocked.
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    std::string_view rest = line;
    ConnectorResult<void> sent;
    // One write may take only part of the line, so the loop goes on with what is left; `rest`
    // views `line`, which must stay unchanged meanwhile.
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, since sigtimedwait may overwrite errno before the error text is built.
            const int err = errno;
            if (n < 0 && err == EPIPE) {
                // A zero timeout takes the pending signal without waiting. This has to happen
                // before the mask is restored, or the signal would be delivered at that moment.
                const timespec none{};
                ::sigtimedwait(&pipe_signal, nullptr, &none);
            }
            sent = std::unexpected(
                quota_other(std::string("write codex rpc: ") + (n < 0 ? std::strerror(err) : "no bytes written")));
            // Leaves the loop instead of returning, so that the signal mask is restored on failure
            // too.
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return sent;
}

ConnectorResult<Json> await_codex_rpc_response(CodexRpcLines& lines, std::uint64_t id, std::chrono::milliseconds wait) {
    // Fixed once for the whole wait: lines that are skipped use up the same time and do not extend
    // it.
    const auto deadline = Clock::now() + wait;
    for (;;) {
        auto line = lines.next(deadline, id);
        if (!line) return std::unexpected(line.error());
        Json message = parse_app_server_message(*line);
        // A message with a "method" is a notification or a request from the server. It is dropped
        // before the id is compared, because a server's request may carry the same number as ours.
        if (message.is_discarded() || !message.is_object() || message.contains("method")) continue;
        const Json* got = json_member(message, "id");
        // Passes over answers to other requests. If the wait for request 2 ran out and its answer
        // arrives late, the wait for request 3 reads it here and goes on.
        if (!got || !got->is_number_unsigned() || got->get<std::uint64_t>() != id) continue;
        if (const Json* error = json_member(message, "error")) {
            return std::unexpected(quota_other("codex rpc error: " + json_text(*error)));
        }
        return json_copy(message, "result");
    }
}

ConnectorResult<core::QuotaSnapshot> codex_quota_exchange(orvane::platform::PipedChild& child,
                                                          const CodexQuotaProbeOptions& options,
                                                          const std::atomic<bool>* cancelled) {
    CodexRpcLines lines(child.stdout_fd(), cancelled);
    Json init_params = {{"clientInfo", {{"name", "quor-pallo"}, {"version", "0.1.0"}}}};
    if (auto sent = send_codex_rpc_request(child.stdin_fd(), 1, "initialize", init_params); !sent) {
        return std::unexpected(sent.error());
    }
    if (auto init = await_codex_rpc_response(lines, 1, options.initialize_wait); !init) {
        return std::unexpected(init.error());
    }
    if (auto sent = send_codex_rpc_request(child.stdin_fd(), 2, "account/read", Json::object()); !sent) {
        return std::unexpected(sent.error());
    }
    std::optional<Json> account;
    // A failed or late account answer does not end the exchange: `account` stays empty, the check
    // below then has no objection, and the snapshot is built without the account's email and plan.
    if (auto read = await_codex_rpc_response(lines, 2, options.account_wait)) account = std::move(*read);
    // Checked before the limits are asked for, so a known reason for having no quota is reported
    // as such and not as a failed request.
    if (auto objection = check_codex_quota_auth(account)) return std::unexpected(*objection);
    if (auto sent = send_codex_rpc_request(child.stdin_fd(), 3, "account/rateLimits/read", Json::object()); !sent) {
        return std::unexpected(sent.error());
    }
    auto limits = await_codex_rpc_response(lines, 3, options.rate_limits_wait);
    if (!limits) return std::unexpected(limits.error());
    core::QuotaSnapshot snapshot = codex_rate_limits_from_result(*limits, account);
    // A snapshot without windows counts as a failure, so a successful result holds at least one
    // window.
    if (snapshot.windows.empty()) return std::unexpected(quota_other("codex app-server returned no quota windows"));
    return snapshot;
}

}  // namespace

// Gives none when the window is missing or names no used percentage; a missing length or reset
// time only leaves that field unset.
std::optional<core::QuotaWindow> codex_rate_limit_window(std::string_view key, const Json* window) {
    if (!window) return std::nullopt;
    auto used = read_number(window, "used_percent");
    if (!used) used = read_number(window, "usedPercent");
    if (!used) return std::nullopt;
    std::optional<std::uint64_t> length = read_count(window, "windowDurationMins");
    if (!length) length = read_count(window, "window_duration_mins");
    const std::optional<std::uint32_t> minutes = count_below_2_32(length);
    core::QuotaWindow out;
    // The length decides the identity and the key is only the fallback: a "secondary" window of
    // 300 minutes becomes "5h", 10080 minutes (7 * 24 * 60) becomes "weekly", and a "primary" one
    // of 1440 minutes keeps the id "primary". An unknown length equals neither number and also
    // takes the key.
    if (minutes == 300u) {
        out.id = "5h";
        out.title = "5h limit";
        out.kind = core::QuotaWindowKind("session");
    } else if (minutes == 10080u) {
        out.id = "weekly";
        out.title = "Weekly limit";
        out.kind = core::QuotaWindowKind("weekly");
    } else {
        out.id = std::string(key);
        out.title = key == "primary" ? "Primary limit" : "Secondary limit";
        out.kind = core::QuotaWindowKind(std::string(key));
    }
    out = core::quota_window_from_used_percent(std::move(out), *used);
    out.window_minutes = minutes;
    // The first spelling that holds an integer wins; one that holds another type is passed over.
    for (std::string_view alias : {"reset_at", "resetAt", "resetsAt"}) {
        if (auto at = read_timestamp(window, alias)) {
            out.resets_at_unix_seconds = at;
            break;
        }
    }
    out.usage_known = true;
    return out;
}

core::QuotaSnapshot codex_rate_limits_from_result(const Json& result, const std::optional<Json>& account_result) {
    const Json* limits = json_member(result, "rateLimits");
    // The limits may also stand directly in the result, without a "rateLimits" wrapper.
    if (!limits) limits = &result;
    core::QuotaSnapshot snapshot;
    snapshot.provider = core::AgentProvider::Kind::codex;
    snapshot.source = core::QuotaSource("local_cli");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A system clock set before 1970 gives a negative count, which is stored as 0.
    snapshot.updated_at_unix_seconds = now < 0 ? 0 : now;
    const Json* account = account_result ? json_member(*account_result, "account") : nullptr;
    core::QuotaAccountIdentity identity;
    identity.email = read_text(account, "email");
    // The account's own plan is preferred, and the one beside the limits is used only when the
    // account names none. `account` may be null here, which read_text takes as absent.
    for (auto [object, key] : {std::pair{account, "planType"}, std::pair{account, "plan_type"},
                               std::pair{limits, "planType"}, std::pair{limits, "plan_type"}}) {
        if (auto plan = read_text(object, key)) {
            identity.plan = plan;
            break;
        }
    }
    if (identity.email || identity.plan) snapshot.identity = identity;
    const Json* credits = json_member(*limits, "credits");
    const Json* reset_credits = json_member(result, "rateLimitResetCredits");
    if (!reset_credits) reset_credits = json_member(*limits, "rateLimitResetCredits");
    std::optional<std::uint64_t> reset_count = read_count(reset_credits, "availableCount");
    if (!reset_count) reset_count = read_count(reset_credits, "available_count");
    const std::optional<std::uint32_t> resets = count_below_2_32(reset_count);
    // Either a usable reset count or a "credits" member is enough for a credits entry; with the
    // count alone, both flags below stay false.
    if (resets || credits) {
        core::QuotaCredits out;
        out.rate_limit_resets_available = resets;
        // "balance" is read by its type: the number 12.5 fills `remaining` when no "remaining"
        // number is given, while the string "12.50" fills only `balance`.
        out.remaining = read_number(credits, "remaining");
        if (!out.remaining) out.remaining = read_number(credits, "balance");
        out.balance = read_text(credits, "balance");
        out.has_credits = read_flag(credits, "hasCredits").value_or(read_flag(credits, "has_credits").value_or(false));
        out.unlimited = read_flag(credits, "unlimited").value_or(false);
        snapshot.credits = out;
    }
    for (std::string_view key : {"primary", "secondary"}) {
        if (auto window = codex_rate_limit_window(key, json_member(*limits, key))) snapshot.windows.push_back(*window);
    }
    return snapshot;
}

namespace {
constexpr std::string_view kCodexSignedOut = "no Codex account is signed in; sign in to Codex to see its quota";
}  // namespace

// Returns the reason why no quota can be read, or none when the limits are worth asking for. A
// missing account answer is no reason, so the rate limit request then decides.
std::optional<core::ConnectorError> check_codex_quota_auth(const std::optional<Json>& result) {
    if (!result) return std::nullopt;
    const Json* account = json_member(*result, "account");
    // Without an "account" member the sign-in type is looked for in the result itself.
    const Json& object = account ? *account : *result;
    const core::ConnectorError objection(core::ConnectorError::Kind::quota_unavailable);
    for (std::string_view key : {"type", "authMode", "auth_mode"}) {
        const Json* value = json_member(object, key);
        if (!value || !value->is_string()) continue;
        std::string letters;
        // Compares letters and digits only, in lower case, so "apiKey", "api_key" and "API-Key"
        // all match. The casts matter because the ctype functions are undefined for negative char
        // values.
        for (char c : value->get_ref<const std::string&>()) {
            if (std::isalnum(static_cast<unsigned char>(c)))
                letters.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        if (letters == "apikey") return objection;
    }
    // Only an explicit null means signed out; a result that has no "account" member raises no
    // objection.
    if (account && account->is_null()) {
        // No sign-in at all: Codex works with a model provider of its own configuration.
        if (const Json* requires_auth = json_member(*result, "requiresOpenaiAuth");
            requires_auth && requires_auth->is_boolean() && !requires_auth->get<bool>()) {
            // Needs an explicit false; a missing or non-boolean "requiresOpenaiAuth" falls through
            // to the signed-out error below.
            return core::ConnectorError(core::ConnectorError::Kind::quota_unavailable,
                                        "no account is signed in; the model provider Codex uses reports no quota");
        }
        // No sign-in where Codex needs one: its rate limits would be refused for that, which is
        // the user's to mend (sign in to Codex), not a failure to read them.
        return core::ConnectorError(core::ConnectorError::Kind::quota_unavailable, std::string(kCodexSignedOut));
    }
    return std::nullopt;
}

// Blocks the calling thread for the whole exchange and the clean-up, so it belongs in a blocking
// job. `cancelled` may be null.
ConnectorResult<core::QuotaSnapshot> run_codex_quota_probe(orvane::platform::ProcessSpawner& spawner,
                                                           const CodexQuotaProbeOptions& options,
                                                           const std::atomic<bool>* cancelled) {
    orvane::platform::ProcessRequest request;
    request.program = options.command;
    request.args = {"app-server"};
    request.env_overrides = options.environment;
    // Set after the overrides are copied, so it replaces a PATH that `options.environment` may
    // hold.
    if (options.path_env) request.env_overrides["PATH"] = *options.path_env;
    auto child = spawner.start_piped(request);
    if (!child) {
        return std::unexpected(core::ConnectorError(core::ConnectorError::Kind::session_spawn_failed,
                                                    "spawn codex app-server: " + child.error().message()));
    }
    // Held in a local and not returned at once, so the clean-up below runs after failures as well.
    auto outcome = codex_quota_exchange(*child, options, cancelled);
    // Whatever the outcome: the child and what it started go, and it is reaped.
    child->child().kill();
    // Bounded, so a child that is slow to end holds the job for two seconds at most in this wait.
    child->child().wait_for(std::chrono::milliseconds(2'000));
    child->close_stdin();
    child->close_stdout();
    return outcome;
}

asio::awaitable<ConnectorResult<core::QuotaSnapshot>> probe_codex_quota(orvane::Runtime& runtime,
                                                                        CodexDiscovery& discovery) {
    // Jobs are named locals: GCC 12 destroys a temporary inside a co_await twice.
    auto resolve = [&discovery] {
        return codex_resolve_executable("auto", core::AgentCapability::Kind::query_quota, discovery);
    };
    ORVANE_CO_TRY(auto command, co_await runtime.spawn_blocking(std::move(resolve)));
    CodexQuotaProbeOptions options;
    options.command = command;
    options.path_env = codex_launch_path_env(command, core::process_env());
    // The job outlives a cancelled caller only until it sees the flag (within 100 ms).
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    struct CancelOnExit {
        std::shared_ptr<std::atomic<bool>> flag;
        // Runs however the coroutine ends. After a normal finish the job is already done and the
        // store has no effect.
        ~CancelOnExit() { flag->store(true); }
    } guard{cancelled};
    // Captures copies only, so the job never reaches back into the coroutine's frame.
    auto probe = [options, cancelled] {
        auto spawner = orvane::platform::make_process_spawner();
        return run_codex_quota_probe(*spawner, options, cancelled.get());
    };
    co_return co_await runtime.spawn_blocking(std::move(probe));
}

}  // namespace quor::codex
