#include "quor_voice_engine/asr/provider_bridge.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <variant>

#include "base/logging.hpp"
#include "base/async/select.hpp"
#include "quor_voice_provider/forward.hpp"

namespace quor::voice {
namespace {

constexpr std::string_view kProviderBridgeLog = "quor_voice_engine::asr::provider_bridge";

// Audio blocks a session may hold that its provider has not read yet (a connection still being
// opened, a service that stopped reading). The bridge never waits for room, so a command such
// as Shutdown is always heard; past this backlog (over a minute of 20 ms blocks) blocks are
// dropped and counted.
constexpr std::size_t kAudioBacklog = 4096;

// How long a session that is being left (Shutdown) gets to end after it was cancelled. A
// provider that ignores the cancellation is left behind: the engine ends anyway.
constexpr std::chrono::milliseconds kAbandonBound{100};

// After the end of the audio, a provider is expected to finish (or fail) within its own
// post-commit budget. The bridge gives it this much longer before it gives the session up
// itself, so a provider without a deadline of its own cannot hold the next session back.
constexpr std::chrono::milliseconds kBackstopMargin{2'000};

using namespace asio::experimental::awaitable_operators;

namespace oa = orvane::async;

struct CommandIn {
    AsrEngineCommand command;
};
struct CommandsClosed {};
struct ResultIn {
    std::uint64_t session;
    AsrProviderEvent event;
};
struct ResultsClosed {
    std::uint64_t session;
};
using BridgeInput = std::variant<CommandIn, CommandsClosed, ResultIn, ResultsClosed>;

// How a provider session task ended.
struct SessionOutcome {
    enum class Kind { success, error, failed } kind = Kind::failed;
    std::optional<ProviderError> error;
    std::string failure;  // the runtime's description, for `failed`
};

std::string describe(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

// One provider session (or, in reusable mode, one open stream) as the bridge sees it.
struct SessionTask {
    std::uint64_t id = 0;
    std::optional<AudioSender> audio;
    std::unique_ptr<oa::OneshotReceiver<SessionOutcome>> outcome;
    std::shared_ptr<asio::cancellation_signal> cancel;
    // The session's own strand: cancellation is emitted there, so it can never race the
    // session's completion (which tears down what the signal reaches).
    std::optional<asio::strand<asio::any_io_executor>> strand;
    ForwardStop results_stop;
    bool results_closed = false;
    std::uint64_t dropped_blocks = 0;
};

class Bridge {
public:
    Bridge(asio::any_io_executor base, asio::any_io_executor strand, std::shared_ptr<const AsrStreamProvider> provider,
           EngineEventSender events, oa::Receiver<BridgeInput> inputs, ForwardStop commands_stop,
           oa::Sender<BridgeInput> input_tx)
        : base_(std::move(base)),
          strand_(std::move(strand)),
          provider_(std::move(provider)),
          post_commit_budget_(provider_->post_commit_budget()),
          events_(std::move(events)),
          inputs_(std::move(inputs)),
          commands_stop_(std::move(commands_stop)),
          input_tx_(std::move(input_tx)) {}

    asio::awaitable<void> run_asr_session_task() {
        for (;;) {
            auto input = co_await next_input();
            if (!input) break;
            if (auto* c = std::get_if<CommandIn>(&*input)) {
                if (!co_await on_command(std::move(c->command))) break;
            } else if (auto* r = std::get_if<ResultIn>(&*input)) {
                if (session_ && r->session == session_->id) forward(std::move(r->event));
            } else if (auto* rc = std::get_if<ResultsClosed>(&*input)) {
                if (session_ && rc->session == session_->id) {
                    session_->results_closed = true;
                    co_await settle_early_end();
                }
            } else {
                break;  // commands closed
            }
        }
        if (session_) {
            co_await abandon_session();
            report_coalesced_events();
        }
        co_await finish();
    }

    asio::awaitable<void> run_reusable_asr_stream_task() {
        for (;;) {
            auto input = co_await next_input();
            if (!input || std::holds_alternative<CommandsClosed>(*input)) break;
            if (auto* r = std::get_if<ResultIn>(&*input)) {
                if (session_ && r->session == session_->id && session_active_) forward(std::move(r->event));
                continue;
            }
            if (auto* rc = std::get_if<ResultsClosed>(&*input)) {
                if (!session_ || rc->session != session_->id) continue;
                const SessionOutcome outcome = co_await wait_outcome();
                log_outcome(outcome, orvane::log::Level::error, "ASR provider task panicked: ", "ASR provider error: ");
                if (session_active_) {
                    report_outcome(outcome);
                    report_coalesced_events();
                    send(AsrSessionEnded{});
                }
                session_.reset();
                session_active_ = false;
                continue;
            }
            auto command = std::move(std::get<CommandIn>(*input).command);
            if (std::holds_alternative<AsrShutdown>(command)) break;
            if (std::holds_alternative<AsrStart>(command) || std::holds_alternative<AsrStartWithAudio>(command)) {
                if (reopen_pending_) {
                    co_await close_stream();
                    reopen_pending_ = false;
                }
                if (!session_) open_session();
                session_active_ = true;
                if (auto* s = std::get_if<AsrStartWithAudio>(&command)) send_audio(std::move(s->chunk));
            } else if (auto* a = std::get_if<AsrAudio>(&command)) {
                if (session_active_) {
                    if (!session_) open_session();
                    send_audio(std::move(a->chunk));
                }
            } else if (std::holds_alternative<AsrCommit>(command)) {
                session_active_ = false;
                report_coalesced_events();
                // Logged before the event goes out, so whoever sees the event finds the line.
                ORVANE_LOG_INFO(kProviderBridgeLog, "ASR logical session ended");
                send(AsrSessionEnded{});
            } else {
                store_options(std::move(command));
                if (session_active_) {
                    reopen_pending_ = true;
                } else {
                    co_await close_stream();
                }
            }
        }
        co_await close_stream(StreamEnd::cancel);
        commands_stop_->stop();
    }

private:
    // Commands held back while a commit drained come first.
    asio::awaitable<std::optional<BridgeInput>> next_input() {
        if (!held_.empty()) {
            BridgeInput input = std::move(held_.front());
            held_.pop_front();
            co_return input;
        }
        auto input = co_await inputs_.recv();
        if (!input) co_return std::nullopt;
        co_return std::move(*input);
    }

    void forward(AsrProviderEvent event) {
        if (auto* p = std::get_if<AsrPartial>(&event)) {
            // Hypotheses the session's own result channel coalesced count as this bridge's.
            losses_.coalesced_partials += p->replaced;
            send(AsrEnginePartial{std::move(p->text)});
        } else {
            auto& final_segment = std::get<AsrFinal>(event);
            send(AsrEngineFinal{std::move(final_segment.text), final_segment.revises});
        }
    }

    // Never waits (the commands must always be heard): a pipeline that stops reading gets its
    // partial results coalesced past the backlog, and what it lost is counted.
    void send(AsrEngineEvent event) {
        (void)send_engine_event(events_, std::move(event), losses_);
        if (losses_.total() > reported_.total() && !losses_warned_) {
            losses_warned_ = true;
            ORVANE_LOG_WARN(kProviderBridgeLog,
                            "ASR events are not being read; coalescing partial results past a backlog of {}",
                            kEngineEventBacklog);
        }
    }

    // Called as a session ends, before its end is sent.
    void report_coalesced_events() {
        if (losses_.total() == reported_.total()) return;
        ORVANE_LOG_WARN(kProviderBridgeLog,
                        "ASR partial results coalesced in this session: {} (diagnostics dropped: {})",
                        losses_.coalesced_partials - reported_.coalesced_partials,
                        losses_.dropped_diagnostics - reported_.dropped_diagnostics);
        reported_ = losses_;
        losses_warned_ = false;
    }

    void store_options(AsrEngineCommand command) {
        if (auto* c = std::get_if<AsrConfigure>(&command)) {
            options_ = std::move(c->options);
        } else if (auto* h = std::get_if<AsrSetHotwords>(&command)) {
            options_.hotwords = std::move(h->hotwords);
        }
    }

    // Per-session mode: false when the engine is to end.
    asio::awaitable<bool> on_command(AsrEngineCommand command) {
        if (std::holds_alternative<AsrShutdown>(command)) co_return false;
        if (!session_) {
            if (std::holds_alternative<AsrStart>(command)) {
                open_session();
            } else if (auto* s = std::get_if<AsrStartWithAudio>(&command)) {
                open_session();
                send_audio(std::move(s->chunk));
            } else {
                store_options(std::move(command));  // Audio and Commit while idle are dropped
            }
            co_return true;
        }
        if (auto* a = std::get_if<AsrAudio>(&command)) {
            send_audio(std::move(a->chunk));
        } else if (auto* s = std::get_if<AsrStartWithAudio>(&command)) {
            send_audio(std::move(s->chunk));
        } else if (std::holds_alternative<AsrCommit>(command)) {
            co_return co_await commit();
        } else if (!std::holds_alternative<AsrStart>(command)) {
            store_options(std::move(command));
        }
        co_return true;
    }

    void open_session() {
        auto [audio_tx, audio_rx] = oa::make_channel<AsrAudioChunk>(kAudioBacklog);
        auto [result_tx, result_rx] = make_result_channel();
        auto [outcome_tx, outcome_rx] = oa::make_oneshot<SessionOutcome>();
        auto task = std::make_unique<SessionTask>();
        task->id = ++next_session_id_;
        task->audio.emplace(std::move(audio_tx));
        task->outcome = std::make_unique<oa::OneshotReceiver<SessionOutcome>>(std::move(outcome_rx));
        task->cancel = std::make_shared<asio::cancellation_signal>();
        const std::uint64_t id = task->id;
        task->results_stop = spawn_forwarder(
            strand_, std::move(result_rx), input_tx_,
            [id](AsrProviderEvent event) {
                return BridgeInput{ResultIn{id, std::move(event)}};
            },
            [id] { return BridgeInput{ResultsClosed{id}}; });

        auto session_strand = asio::make_strand(base_);
        task->strand.emplace(session_strand);
        asio::co_spawn(
            session_strand,
            [provider = provider_, audio_rx = std::move(audio_rx), result_tx = std::move(result_tx),
             options = options_]() mutable -> asio::awaitable<ProviderResult> {
                co_return co_await provider->open_stream(std::move(audio_rx), std::move(result_tx), std::move(options));
            },
            asio::bind_cancellation_slot(
                task->cancel->slot(),
                asio::bind_executor(session_strand, [outcome_tx = std::move(outcome_tx), keep = task->cancel](
                                                        std::exception_ptr e, ProviderResult result) mutable {
                    SessionOutcome outcome;
                    if (e) {
                        outcome.failure = describe(e);
                    } else if (result) {
                        outcome.kind = SessionOutcome::Kind::success;
                    } else {
                        outcome.kind = SessionOutcome::Kind::error;
                        outcome.error = std::move(result.error());
                    }
                    (void)std::move(outcome_tx).send(std::move(outcome));
                })));
        session_ = std::move(task);
    }

    // Never waits: the command input stays the only thing the bridge waits on.
    void send_audio(AsrAudioChunk chunk) {
        if (!session_ || !session_->audio) return;
        auto sent = session_->audio->try_send(std::move(chunk));
        // A session that no longer reads audio has closed its channel: the block is dropped.
        if (sent || sent.error().error.code != oa::AsyncErrc::full) return;
        if (session_->dropped_blocks++ == 0) {
            ORVANE_LOG_WARN(kProviderBridgeLog,
                            "ASR provider is not reading audio; dropping audio blocks past a backlog of {}",
                            kAudioBacklog);
        }
    }

    // Called as the session's audio ends or the session is left.
    void report_dropped_audio() {
        if (session_ && session_->dropped_blocks > 0) {
            ORVANE_LOG_WARN(kProviderBridgeLog, "ASR audio blocks dropped in this session: {}",
                            session_->dropped_blocks);
        }
    }

    asio::awaitable<SessionOutcome> wait_outcome() {
        auto outcome = co_await session_->outcome->recv();
        if (!outcome) co_return SessionOutcome{.failure = "provider session task ended without an outcome"};
        co_return std::move(*outcome);
    }

    static void log_outcome(const SessionOutcome& outcome, orvane::log::Level level, std::string_view failed_prefix,
                            std::string_view error_prefix) {
        if (outcome.kind == SessionOutcome::Kind::failed) {
            ORVANE_LOG_AT(level, kProviderBridgeLog, "{}{}", failed_prefix, outcome.failure);
        } else if (outcome.kind == SessionOutcome::Kind::error) {
            ORVANE_LOG_AT(level, kProviderBridgeLog, "{}{}", error_prefix, outcome.error->display());
        }
    }

    void report_outcome(const SessionOutcome& outcome) {
        if (outcome.kind == SessionOutcome::Kind::failed) {
            send(AsrEngineError{"task panic: " + outcome.failure});
        } else if (outcome.kind == SessionOutcome::Kind::error) {
            send(AsrEngineError{outcome.error->display()});
        }
    }

    // The outcome of the session, or nothing when it has not come within `bound`.
    asio::awaitable<std::optional<SessionOutcome>> wait_outcome_within(std::chrono::milliseconds bound) {
        asio::steady_timer timer(co_await asio::this_coro::executor, bound);
        auto outcome = session_->outcome->recv();
        auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
        auto first = co_await (std::move(outcome) || std::move(expiry));
        if (first.index() == 1) co_return std::nullopt;
        auto& received = std::get<0>(first);
        if (!received) co_return SessionOutcome{.failure = "provider session task ended without an outcome"};
        co_return std::move(*received);
    }

    // The audio is complete: forward results until the session ends, then report it. Shutdown
    // (or the end of the command channel) is still honoured meanwhile; other commands wait.
    asio::awaitable<bool> commit() {
        report_dropped_audio();
        session_->audio.reset();
        // The backstop's expiry comes as a message, so that the wait below is a selection over
        // two channels, woken directly by whichever speaks first. An input that is there when the
        // backstop has expired still goes first.
        auto [expiry_tx, expiry_rx] = oa::make_channel<std::monostate>(1);
        asio::steady_timer backstop(co_await asio::this_coro::executor, post_commit_budget_ + kBackstopMargin);
        backstop.async_wait([tx = std::move(expiry_tx)](const boost::system::error_code& ec) mutable {
            if (!ec) (void)tx.try_send(std::monostate{});
        });
        struct Expired {};
        struct ExpiryGone {};
        using Next = std::variant<std::optional<BridgeInput>, Expired, ExpiryGone>;
        oa::Selector<Next, 2> select({
            oa::branch_of<Next>(
                inputs_, [](BridgeInput input) { return Next(std::optional<BridgeInput>(std::move(input))); },
                [] { return Next(std::optional<BridgeInput>()); }),
            oa::branch_of<Next>(
                expiry_rx, [](std::monostate) { return Next(Expired{}); }, [] { return Next(ExpiryGone{}); }),
        });
        bool expired = false;
        while (!session_->results_closed) {
            std::optional<BridgeInput> input;
            if (expired) {
                auto ready = inputs_.try_recv();
                if (!ready && ready.error().code == oa::AsyncErrc::empty) {
                    co_await give_up_session();
                    co_return true;
                }
                if (ready) input = std::move(*ready);
            } else {
                Next next = co_await select.next();
                if (std::holds_alternative<Expired>(next)) {
                    expired = true;
                    continue;
                }
                if (std::holds_alternative<ExpiryGone>(next)) {
                    select.disable(1);  // the runtime is going away: no backstop any more
                    continue;
                }
                input = std::move(std::get<0>(next));
            }
            if (!input) co_return false;
            if (auto* r = std::get_if<ResultIn>(&*input)) {
                if (r->session == session_->id) forward(std::move(r->event));
            } else if (auto* rc = std::get_if<ResultsClosed>(&*input)) {
                if (rc->session == session_->id) session_->results_closed = true;
            } else if (auto* c = std::get_if<CommandIn>(&*input);
                       c && !std::holds_alternative<AsrShutdown>(c->command)) {
                held_.push_back(std::move(*input));
            } else {
                co_return false;  // Shutdown or commands closed: abandoned by the caller
            }
        }
        SessionOutcome outcome = co_await wait_outcome();
        end_session(outcome);
        co_return true;
    }

    // Reports how the session ended and lets it go.
    void end_session(const SessionOutcome& outcome) {
        log_outcome(outcome, orvane::log::Level::error, "ASR provider task panicked: ", "ASR provider error: ");
        report_outcome(outcome);
        report_coalesced_events();
        // Logged before the event goes out, so whoever sees the event finds the line.
        ORVANE_LOG_INFO(kProviderBridgeLog, "ASR session ended");
        send(AsrSessionEnded{});
        session_.reset();
    }

    // The provider ended its session before the commit (its results are closed): a failure (a
    // refused connection, for one) or a service that ended the recognition by itself (a session
    // cap, its own end of speech). Either is told and the session ended now, while the user still
    // speaks, rather than after the audio that nobody reads: the turn can then go on on a
    // session of its own.
    asio::awaitable<void> settle_early_end() {
        SessionOutcome outcome = co_await wait_outcome();
        report_dropped_audio();
        end_session(outcome);
    }

    // The provider neither finished nor failed well past its budget: the session is stopped and
    // ended with an error, so the commands held behind it run.
    asio::awaitable<void> give_up_session() {
        const auto waited = post_commit_budget_ + kBackstopMargin;
        const std::string text =
            "no final result within " + std::to_string(waited.count()) + " ms after the end of the audio";
        ORVANE_LOG_ERROR(kProviderBridgeLog, "ASR provider error: {}", text);
        co_await abandon_session();
        send(AsrEngineError{text});
        report_coalesced_events();
        ORVANE_LOG_INFO(kProviderBridgeLog, "ASR session ended");
        send(AsrSessionEnded{});
    }

    // Shutdown with a session running: end the audio, stop the session, discard its outcome. A
    // session that does not end promptly on cancellation is left to end on its own.
    asio::awaitable<void> abandon_session() {
        report_dropped_audio();
        session_->audio.reset();
        asio::dispatch(*session_->strand,
                       [cancel = session_->cancel] { cancel->emit(asio::cancellation_type::terminal); });
        if (!co_await wait_outcome_within(kAbandonBound)) {
            ORVANE_LOG_WARN(kProviderBridgeLog,
                            "ASR provider session did not end within {} ms of its cancellation; left behind",
                            kAbandonBound.count());
        }
        session_->results_stop->stop();
        session_.reset();
    }

    enum class StreamEnd : std::uint8_t { drain, cancel };

    // Reusable mode: closes the open stream (if any), then the provider. At shutdown the stream
    // is cancelled rather than drained.
    asio::awaitable<void> close_stream(StreamEnd how = StreamEnd::drain) {
        if (session_ && how == StreamEnd::cancel) {
            co_await abandon_session();
        } else if (session_) {
            report_dropped_audio();
            session_->audio.reset();
            const SessionOutcome outcome = co_await wait_outcome();
            log_outcome(outcome, orvane::log::Level::warn,
                        "ASR provider reusable stream task panic: ", "ASR provider reusable stream close error: ");
            session_->results_stop->stop();
            session_.reset();
        }
        co_await close_provider();
    }

    asio::awaitable<void> close_provider() {
        auto closed = co_await provider_->close();
        if (!closed) ORVANE_LOG_WARN(kProviderBridgeLog, "ASR provider shutdown error: {}", closed.error().display());
    }

    asio::awaitable<void> finish() {
        commands_stop_->stop();
        co_await close_provider();
    }

    asio::any_io_executor base_;
    asio::any_io_executor strand_;
    std::shared_ptr<const AsrStreamProvider> provider_;
    std::chrono::milliseconds post_commit_budget_;
    EngineEventSender events_;
    EngineEventLosses losses_;
    EngineEventLosses reported_;  // as of the last session's report
    bool losses_warned_ = false;
    oa::Receiver<BridgeInput> inputs_;
    ForwardStop commands_stop_;
    oa::Sender<BridgeInput> input_tx_;
    std::deque<BridgeInput> held_;
    AsrSessionOptions options_;
    std::unique_ptr<SessionTask> session_;
    std::uint64_t next_session_id_ = 0;
    bool session_active_ = false;
    bool reopen_pending_ = false;
};

}  // namespace

AsrEngineHandle spawn_asr_provider_bridge(const asio::any_io_executor& executor,
                                          std::shared_ptr<const AsrStreamProvider> provider,
                                          EngineCommandReceiver commands, EngineEventSender events) {
    asio::any_io_executor strand = asio::make_strand(executor);
    auto [input_tx, input_rx] = oa::make_unbounded_channel<BridgeInput>();
    ForwardStop commands_stop = spawn_forwarder(
        strand, std::move(commands), input_tx,
        [](AsrEngineCommand command) { return BridgeInput{CommandIn{std::move(command)}}; },
        [] { return BridgeInput{CommandsClosed{}}; });
    const bool reusable = provider->supports_reusable_stream();
    const auto budget = provider->post_commit_budget();
    auto bridge = std::make_shared<Bridge>(executor, strand, std::move(provider), std::move(events),
                                           std::move(input_rx), std::move(commands_stop), std::move(input_tx));
    auto [done_tx, done_rx] = oa::make_oneshot<std::monostate>();
    asio::co_spawn(
        strand,
        [bridge, reusable]() -> asio::awaitable<void> {
            if (reusable) {
                co_await bridge->run_reusable_asr_stream_task();
            } else {
                co_await bridge->run_asr_session_task();
            }
        },
        [done_tx = std::move(done_tx)](std::exception_ptr) mutable {
            (void)std::move(done_tx).send(std::monostate{});
        });
    return AsrEngineHandle(std::move(done_rx), budget);
}

}  // namespace quor::voice
