// The speech-recognition node and its engine adapter.

#include "quor_voice_pipeline/asr_node.hpp"

#include <algorithm>
#include <variant>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/log.hpp"

#include "quor_voice_pipeline/deadlines.hpp"
#include "quor_voice_pipeline/select.hpp"

namespace quor::pipeline {

namespace voice = quor::voice;

namespace {

constexpr std::string_view kAsrNodeLog = "quor_voice_pipeline::asr_node";

// One UTF-8 character: its code point (U+FFFD for a broken sequence) and its length in bytes.
struct Character {
    char32_t code = 0;
    std::size_t size = 0;
};

std::size_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

Character decode_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t size = sequence_length(lead);
    if (size == 1) return {lead < 0x80 ? char32_t(lead) : char32_t(0xFFFD), 1};
    if (at + size > text.size()) return {0xFFFD, text.size() - at};
    char32_t code = lead & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {0xFFFD, i};
        code = (code << 6) | (next & 0x3F);
    }
    return {code, size};
}

// The character that ends `text` before `end` (a byte offset), and where it starts.
std::pair<Character, std::size_t> decode_before(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Character c = decode_at(text, start);
    if (start + c.size != end) return {{0xFFFD, end - start}, start};
    return {c, start};
}

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The marks a sentence or a clause of English ends with. A turn spans every sentence the service
// closes while the user speaks, and each comes without its leading space: "part." and "Second"
// must read "part. Second", while Chinese punctuation (full width) runs on as before.
bool is_clause_end(char32_t c) { return c == '.' || c == ',' || c == '!' || c == '?' || c == ';' || c == ':'; }

bool is_closing_mark(char32_t c) {
    return c == '"' || c == '\'' || c == ')' || c == ']' || c == '}' || c == U'\u2019' || c == U'\u201D' ||
           c == U'\u00BB' || c == U'\u203A';
}

bool is_opening_mark(char32_t c) {
    return c == '"' || c == '\'' || c == '(' || c == '[' || c == '{' || c == U'\u2018' || c == U'\u201C' ||
           c == U'\u00AB' || c == U'\u2039';
}

bool is_currency_sign(char32_t c) { return c == '$' || (c >= 0xA2 && c <= 0xA5) || (c >= 0x20A0 && c <= 0x20CF); }

// Letters of the alphabets written with spaces beyond ASCII: Latin with its accents, Greek,
// Cyrillic, Armenian, Hebrew and Arabic.
bool is_spaced_letter(char32_t c) {
    return (c >= 0xC0 && c <= 0x2AF && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x58F) ||
           (c >= 0x5D0 && c <= 0x6FF) || (c >= 0x1E00 && c <= 0x1FFF);
}

// Chinese, Japanese and Korean characters, their punctuation and full-width forms.
bool is_cjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Whether the side is CJK: the first character past the marks around a word (quotes, brackets,
// punctuation, currency), looking from the join into the piece.
bool left_is_cjk(std::string_view a) {
    for (std::size_t end = a.size(); end > 0;) {
        const auto [c, start] = decode_before(a, end);
        if (!is_closing_mark(c.code) && !is_clause_end(c.code) && c.code != '%') return is_cjk(c.code);
        end = start;
    }
    return false;
}

bool right_is_cjk(std::string_view b) {
    for (std::size_t at = 0; at < b.size();) {
        const Character c = decode_at(b, at);
        if (!is_opening_mark(c.code) && !is_currency_sign(c.code)) return is_cjk(c.code);
        at += c.size;
    }
    return false;
}

// Whether the pieces are written with a space between them.
bool spaced_between(std::string_view a, std::string_view b) {
    const char32_t last = decode_before(a, a.size()).first.code;
    const char32_t first = decode_at(b, 0).code;
    const bool after_word = is_ascii_alnum(last);
    const bool after_mark = is_clause_end(last) || is_closing_mark(last) || last == '%';
    const bool word_next = is_ascii_alnum(first);
    const bool mark_next = is_opening_mark(first) || is_currency_sign(first);
    // Two pieces of one word written in another alphabet ("é" and "a") run on, as before; after a
    // sentence's end or a closing mark, a word in any of those alphabets begins after a space.
    const bool spaced =
        ((after_word || after_mark) && (word_next || mark_next)) || (after_mark && is_spaced_letter(first));
    return spaced && !left_is_cjk(a) && !right_is_cjk(b);
}

class SteadyTimer final : public PipelineTimer {
public:
    asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
};

}  // namespace

std::shared_ptr<PipelineTimer> make_steady_timer() { return std::make_shared<SteadyTimer>(); }

namespace {

// `join_transcript` in place: a turn's text grows by each closed sentence without being copied.
void append_transcript(std::string& a, std::string_view b) {
    if (b.empty()) return;
    if (!a.empty() && spaced_between(a, b)) a.push_back(' ');
    a.append(b);
}

}  // namespace

std::string join_transcript(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size() + 1);
    out.append(a);
    append_transcript(out, b);
    return out;
}

EngineAsrAdapter::EngineAsrAdapter(AsrEngineFactory& factory, std::shared_ptr<PipelineTimer> timer)
    : timer_(std::move(timer)) {
    auto [cmd_tx, cmd_rx] = orvane::async::make_unbounded_channel<voice::AsrEngineCommand>();
    auto [evt_tx, evt_rx] = voice::make_engine_event_channel();
    commands_.emplace(std::move(cmd_tx));
    events_ = std::make_unique<voice::EngineEventReceiver>(std::move(evt_rx));
    if (auto started = factory.start(std::move(cmd_rx), std::move(evt_tx)); !started) {
        startup_error_ = started.error().message();
    } else {
        engine_.emplace(std::move(*started));
    }
}

std::chrono::milliseconds EngineAsrAdapter::finish_wait() const {
    const auto budget = engine_ ? engine_->post_commit_budget() : kPostCommitDeadline;
    return budget + kFinishWaitMargin;
}

asio::awaitable<void> EngineAsrAdapter::shutdown() {
    using namespace asio::experimental::awaitable_operators;
    if (commands_) {
        send(voice::AsrShutdown{});
        commands_.reset();
    }
    events_.reset();
    if (!engine_) co_return;
    auto ended = engine_->wait();
    auto bound = timer_->sleep_for(kEngineJoinBound);
    auto first = co_await (std::move(ended) || std::move(bound));
    if (first.index() == 1) {
        orvane::log::write(orvane::log::Level::warn, kAsrNodeLog,
                           "speech engine still running " + std::to_string(kEngineJoinBound.count()) +
                               " ms after shutdown; left to end on its own");
    }
    engine_.reset();
}

EngineAsrAdapter::~EngineAsrAdapter() {
    // A moved-from adapter has nothing to release.
    if (commands_) {
        send(voice::AsrShutdown{});
        commands_.reset();
    }
    events_.reset();
}

void EngineAsrAdapter::send(voice::AsrEngineCommand command) {
    // An engine that went away simply misses the message.
    if (commands_) (void)commands_->try_send(std::move(command));
}

void EngineAsrAdapter::open_session() {
    segments_.clear();
    committed_.clear();
    partial_.clear();
    error_.reset();
    final_seen_ = false;
    failed_by_engine_ = false;
    ended_by_engine_ = false;
    session_base_ = 0;
    send(voice::AsrStart{});
    session_open_ = true;
}

void EngineAsrAdapter::continue_turn() {
    // What the ended session still held pending is what it heard: it stays in the turn's text.
    if (!partial_.empty()) {
        segments_.push_back(partial_);
        committed_ = join_transcript(committed_, partial_);
        partial_.clear();
    }
    // The new session numbers its own sentences from its first: a revision it sends names them.
    session_base_ = segments_.size();
    ended_by_engine_ = false;
    send(voice::AsrStart{});
    session_open_ = true;
}

void EngineAsrAdapter::begin_turn() {
    if (session_open_) return;
    open_session();
}

std::optional<std::string> EngineAsrAdapter::apply_partial(std::string hypothesis) {
    error_.reset();
    // An empty hypothesis after a guess is the service taking the guess back: what the user reads
    // loses it too, even when nothing is left to show.
    const bool withdrawn = hypothesis.empty() && !partial_.empty();
    partial_ = std::move(hypothesis);
    auto text = join_transcript(committed_, partial_);
    if (text.empty() && !withdrawn) return std::nullopt;
    return text;
}

void EngineAsrAdapter::commit_segment(const std::string& segment, const std::optional<voice::AsrRevision>& revises) {
    error_.reset();
    if (revises) {
        // A closed sentence read again: it takes the place of what was taken of that audio,
        // never a second copy after it. An empty one only takes those away (the service no
        // longer says them); it never stands for the pending guess. Only the recognition
        // session's own sentences can be read again.
        const std::size_t from = std::min(session_base_ + revises->first, segments_.size());
        const auto first = segments_.begin() + static_cast<std::ptrdiff_t>(from);
        const std::size_t count = std::min(revises->count, segments_.size() - from);
        const auto at = segments_.erase(first, first + static_cast<std::ptrdiff_t>(count));
        if (!segment.empty()) segments_.insert(at, segment);
        committed_.clear();
        for (const auto& s : segments_) append_transcript(committed_, s);
    } else if (!segment.empty()) {
        segments_.push_back(segment);
        append_transcript(committed_, segment);
    } else if (!partial_.empty()) {
        segments_.push_back(partial_);
        append_transcript(committed_, partial_);
    }
    partial_.clear();
}

EngineAsrAdapter::TurnEnd EngineAsrAdapter::current_end() const {
    if (error_) return TurnEnd{*error_, true};
    return TurnEnd{join_transcript(committed_, partial_), false};
}

std::optional<EngineAsrAdapter::Output> EngineAsrAdapter::apply(voice::AsrEngineEvent event, bool& session_ended) {
    if (stale_sessions_ > 0) {
        if (std::holds_alternative<voice::AsrSessionEnded>(event)) --stale_sessions_;
        return std::nullopt;
    }
    if (auto* partial = std::get_if<voice::AsrEnginePartial>(&event)) {
        if (auto text = apply_partial(std::move(partial->text))) return Output{OutputKind::partial, std::move(*text)};
        return std::nullopt;
    }
    if (auto* final_segment = std::get_if<voice::AsrEngineFinal>(&event)) {
        commit_segment(final_segment->text, final_segment->revises);
        final_seen_ = true;
        auto text = error_ ? *error_ : join_transcript(committed_, partial_);
        if (text.empty()) return std::nullopt;
        return Output{OutputKind::segment_final, std::move(text)};
    }
    if (std::holds_alternative<voice::AsrSessionEnded>(event)) {
        session_ended = true;
        return std::nullopt;
    }
    if (auto* failure = std::get_if<voice::AsrEngineError>(&event)) {
        // A hypothesis the service never confirmed is not part of a failed turn's text.
        error_ = "ASR error: " + failure->text;
        partial_.clear();
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<EngineAsrAdapter::Output> EngineAsrAdapter::drain_results() {
    std::vector<Output> outputs;
    bool ended = false;
    for (;;) {
        auto next = events_->try_recv();
        if (!next) break;
        if (auto out = apply(std::move(*next), ended)) outputs.push_back(std::move(*out));
    }
    if (ended && error_ && session_open_) {
        // The session is over and the turn with it, told now while the user may still speak,
        // whatever was closed before: the words the turn showed wait for the user, never typed
        // as if the turn had ended well. The turn's end (its commit) then answers at once.
        session_open_ = false;
        failed_by_engine_ = true;
        outputs.push_back(Output{OutputKind::failed, *error_});
    } else if (ended && session_open_) {
        // The service ended the recognition by itself while the user still speaks (a session
        // cap, its own end of speech): the user ends the turn, not the service. The turn's next
        // audio goes to a new session, whose words join what this one said.
        session_open_ = false;
        ended_by_engine_ = true;
    }
    return outputs;
}

std::vector<EngineAsrAdapter::Output> EngineAsrAdapter::push_audio(const AudioFrame& frame) {
    if (failed_by_engine_) return {};
    if (ended_by_engine_) {
        continue_turn();
    } else if (!session_open_) {
        open_session();
    }
    send(voice::AsrAudio{voice::AsrAudioChunk{frame.samples}});
    return drain_results();
}

void EngineAsrAdapter::set_context(const AsrContext& context) {
    voice::AsrSessionOptions options;
    options.text_hints.reserve(context.hints.size());
    for (const auto& [kind, text] : context.hints) options.text_hints.push_back({kind, text});
    options.hotwords = context.hotwords;
    send(voice::AsrConfigure{std::move(options)});
}

void EngineAsrAdapter::cancel_turn() {
    if (session_open_) {
        // The engine has no abort: ending the audio closes the session, and whatever it still
        // reports belongs to this dropped turn.
        send(voice::AsrCommit{});
        if (commands_ && !commands_->is_closed()) ++stale_sessions_;
    }
    segments_.clear();
    committed_.clear();
    partial_.clear();
    error_.reset();
    session_open_ = false;
    final_seen_ = false;
    failed_by_engine_ = false;
    ended_by_engine_ = false;
    session_base_ = 0;
}

asio::awaitable<EngineAsrAdapter::TurnEnd> EngineAsrAdapter::finish_turn() {
    if (startup_error_) {
        session_open_ = false;
        final_seen_ = false;
        co_return TurnEnd{"ASR error: " + *startup_error_, true};
    }
    if (!session_open_) {
        final_seen_ = false;
        failed_by_engine_ = false;
        ended_by_engine_ = false;
        co_return current_end();
    }
    send(voice::AsrCommit{});
    session_open_ = false;

    // Results already queued update the transcript but are not reported as events.
    bool ended = false;
    while (!ended) {
        auto next = events_->try_recv();
        if (!next) break;
        (void)apply(std::move(*next), ended);
    }

    if (!ended) {
        // Wait for the end of the session, up to the deadline. The deadline is fixed now; every
        // wait sleeps only for what is left of it.
        const auto wait = finish_wait();
        const auto deadline = std::chrono::steady_clock::now() + wait;
        enum class Wake : std::uint8_t { engine_event, engine_gone, deadline, sleeper_gone };
        using Item = std::pair<Wake, std::optional<voice::AsrEngineEvent>>;
        // The deadline comes as a message from a sleeper of its own, so that the selection below
        // is over two channels and is woken directly by whichever speaks first. The sleeper runs
        // on a strand of its own, where it is also stopped.
        auto [deadline_tx, deadline_rx] = orvane::async::make_channel<std::monostate>(1);
        auto sleeper = asio::make_strand(co_await asio::this_coro::executor);
        auto stop_sleeper = std::make_shared<asio::cancellation_signal>();
        asio::co_spawn(
            sleeper,
            // The sleeper keeps the signal alive: its cancellation slot lives inside it.
            [timer = timer_, deadline, tx = std::move(deadline_tx),
             keep = stop_sleeper]() mutable -> asio::awaitable<void> {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                co_await timer->sleep_for(std::max(left, std::chrono::milliseconds(0)));
                // A sleep cut short because the engine answered first is not the deadline.
                auto state = co_await asio::this_coro::cancellation_state;
                if (state.cancelled() != asio::cancellation_type::none) co_return;
                (void)tx.try_send(std::monostate{});
            },
            asio::bind_cancellation_slot(stop_sleeper->slot(), asio::detached));
        struct SleeperStop {
            asio::strand<asio::any_io_executor> strand;
            std::shared_ptr<asio::cancellation_signal> signal;
            ~SleeperStop() {
                asio::dispatch(strand, [signal = signal] { signal->emit(asio::cancellation_type::terminal); });
            }
        } sleeper_stop{sleeper, stop_sleeper};
        Selector<Item, 2> select({
            branch_of<Item>(
                *events_,
                [](voice::AsrEngineEvent e) {
                    return Item{Wake::engine_event, std::move(e)};
                },
                [] {
                    return Item{Wake::engine_gone, std::nullopt};
                }),
            branch_of<Item>(
                deadline_rx,
                [](std::monostate) {
                    return Item{Wake::deadline, std::nullopt};
                },
                [] {
                    return Item{Wake::sleeper_gone, std::nullopt};
                }),
        });
        for (;;) {
            auto [wake, event] = co_await select.next();
            if (wake == Wake::engine_gone) break;
            if (wake == Wake::deadline) {
                // The session's remaining results must not reach a later turn; the turn failed.
                ++stale_sessions_;
                error_ = "ASR error: no final result within " + std::to_string(wait.count()) +
                         " ms after the end of the audio";
                break;
            }
            if (wake == Wake::sleeper_gone) {
                // Ended without its deadline (only when the runtime goes away): no more deadline.
                select.disable(1);
                continue;
            }
            (void)apply(std::move(*event), ended);
            if (ended) break;
        }
    }

    final_seen_ = false;
    co_return current_end();
}

asio::awaitable<void> run_asr_node(std::unique_ptr<EngineAsrAdapter> adapter, Receiver<AsrNodeCommand> input,
                                   Sender<AsrNodeEvent> output) {
    using Kind = AsrNodeEvent::Kind;
    for (;;) {
        auto next = co_await input.recv();
        if (!next) break;
        bool keep_going = true;
        AsrNodeCommand& command = *next;
        if (auto* begin = std::get_if<asr_command::BeginTurn>(&command)) {
            (void)begin;
            adapter->begin_turn();
        } else if (auto* audio = std::get_if<asr_command::Audio>(&command)) {
            auto outputs = adapter->push_audio(audio->frame);
            for (auto& out : outputs) {
                const Kind kind = out.kind == EngineAsrAdapter::OutputKind::partial         ? Kind::partial
                                  : out.kind == EngineAsrAdapter::OutputKind::segment_final ? Kind::segment_final
                                                                                            : Kind::turn_failed;
                AsrNodeEvent event{kind, audio->turn_id, std::move(out.text)};
                auto sent = co_await output.send(std::move(event));
                if (!sent) {
                    keep_going = false;
                    break;
                }
            }
        } else if (auto* finish = std::get_if<asr_command::FinishTurn>(&command)) {
            auto end = co_await adapter->finish_turn();
            AsrNodeEvent event{end.failed ? Kind::turn_failed : Kind::turn_final, finish->turn_id, std::move(end.text)};
            auto sent = co_await output.send(std::move(event));
            keep_going = sent.has_value();
        } else if (auto* context = std::get_if<asr_command::SetContext>(&command)) {
            adapter->set_context(context->context);
        } else if (auto* cancel = std::get_if<asr_command::CancelTurn>(&command)) {
            adapter->cancel_turn();
            AsrNodeEvent event{Kind::turn_cancelled, cancel->turn_id, std::nullopt};
            auto sent = co_await output.send(std::move(event));
            keep_going = sent.has_value();
        } else {
            adapter->cancel_turn();
            AsrNodeEvent event{Kind::stopped, std::nullopt, std::nullopt};
            auto sent = co_await output.send(std::move(event));
            (void)sent;
            keep_going = false;
        }
        if (!keep_going) break;
    }
    // Input first, then the adapter (which shuts the engine down and joins it), then the output.
    input.close();
    co_await adapter->shutdown();
    adapter.reset();
}

AsrNodeHandle spawn_asr_node(const asio::any_io_executor& executor, AsrEngineFactory& factory,
                             std::shared_ptr<PipelineTimer> timer, std::size_t output_capacity) {
    auto adapter = std::make_unique<EngineAsrAdapter>(factory, std::move(timer));
    return spawn_pipeline_node<AsrNodeCommand, AsrNodeEvent>(
        executor, kNodeInputCapacity, output_capacity,
        [adapter = std::move(adapter)](Receiver<AsrNodeCommand> in, Sender<AsrNodeEvent> out) mutable {
            return run_asr_node(std::move(adapter), std::move(in), std::move(out));
        });
}

}  // namespace quor::pipeline
