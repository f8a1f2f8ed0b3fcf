/*
 * Plays the server side of a speech recognition WebSocket on loopback, so that a real client can
 * be tested against chosen answers and failures. The script given to the server handles a
 * connection from token check to close: it parses the client's binary frames, counts their audio
 * and sends interim results and a final picked by the options. Unless the text is scripted, the
 * audio is piped through a FIFO to a pocketsphinx process, whose output becomes the answer. The
 * connections share one State, whose mutex guards the finished turns and counters that tests read
 * as copies. A turn is recorded before its final, refusal or deliberate failure goes out.
 */
#include "volcengine_proxy_stand_in.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "quor_voice_provider/volcengine/asr_protocol.hpp"

namespace orvane::testing {

namespace asio = boost::asio;
namespace volcengine = quor::voice::volcengine;

namespace {

// The message type is the high nibble of a frame's second byte and the flags are its low nibble.
// The flags are separate bits, so 0x3 means numbered and last.
constexpr std::uint8_t kFullClientRequest = 0x1;
constexpr std::uint8_t kAudioOnly = 0x2;
constexpr std::uint8_t kFlagSequence = 0x1;
constexpr std::uint8_t kFlagLast = 0x2;

// The caller must have checked that four bytes exist at `at`. The cast through unsigned char
// matters where char is signed: 0xFF would otherwise widen to 0xFFFFFFFF and spoil the higher
// bytes.
std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

// The inverse of read_be32: 401 becomes 00 00 01 91. Sequence numbers are cast to unsigned first,
// so a negative one travels as two's complement.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

}  // namespace

// The monotonic clock does not jump when the wall clock is set, so two stamps taken on one machine
// can be subtracted. The seconds are widened before the multiplication, which would overflow 32
// bits after four seconds.
std::uint64_t monotonic_now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

// Reads header, optional sequence, payload size and payload, in that order. A message that is too
// short for what it announces, or whose gzip data does not inflate, gives nullopt; bytes after the
// announced payload are ignored.
std::optional<ClientFrame> parse_client_frame(std::string_view message) {
    if (message.size() < 8) return std::nullopt;
    // The low nibble counts the header in four-byte words: 0x11 gives 1 * 4 = 4 bytes.
    const std::size_t header = std::size_t(static_cast<unsigned char>(message[0]) & 0x0F) * 4;
    ClientFrame frame;
    frame.message_type = static_cast<unsigned char>(message[1]) >> 4;
    frame.flags = static_cast<unsigned char>(message[1]) & 0x0F;
    const bool gzip = (static_cast<unsigned char>(message[2]) & 0x0F) == 0x1;
    std::size_t at = header;
    // The sequence number is stepped over, not kept. With a four-byte header the size then starts
    // at byte 8 instead of 4.
    if (frame.flags & kFlagSequence) at += 4;
    // Must come before read_be32, which does no bounds check of its own.
    if (message.size() < at + 4) return std::nullopt;
    const std::uint32_t size = read_be32(message, at);
    at += 4;
    if (message.size() < at + size) return std::nullopt;
    const std::string_view payload = message.substr(at, size);
    if (!gzip) {
        frame.payload = std::string(payload);
        return frame;
    }
    auto inflated = volcengine::gzip_decompress(payload);
    if (!inflated) return std::nullopt;
    frame.payload = std::move(*inflated);
    return frame;
}

// The sequence is written as given; the script passes it negated for a final, so a turn that has
// counted to 4 ends with -4. The size field counts the compressed bytes, not the JSON.
std::string encode_final_response(std::string_view json, std::int32_t sequence) {
    const std::string gz = volcengine::gzip_compress(json);
    // Version 1 with a one-word header; full server response (9) with a sequence, marked last;
    // JSON, gzip.
    std::string frame{0x11, static_cast<char>(0x90 | kFlagSequence | kFlagLast), 0x11, 0x00};
    return frame + be32(static_cast<std::uint32_t>(sequence)) + be32(static_cast<std::uint32_t>(gz.size())) + gz;
}

std::string encode_interim_response(std::string_view json, std::int32_t sequence) {
    const std::string gz = volcengine::gzip_compress(json);
    // The same frame without the last flag: the second byte is 0x91 here and 0x93 in a final. The
    // braces build the string from four chars, so the closing zero byte is part of it.
    std::string frame{0x11, static_cast<char>(0x90 | kFlagSequence), 0x11, 0x00};
    return frame + be32(static_cast<std::uint32_t>(sequence)) + be32(static_cast<std::uint32_t>(gz.size())) + gz;
}

// For "hi" this gives {"result":{"text":"hi","utterances":[{"definite":true,"text":"hi"}]}}. The
// extra pair of braces is what makes utterances a list of one object. dump() throws if the text is
// not valid UTF-8.
std::string final_result_json(std::string_view text) {
    return nlohmann::json{{"result", {{"text", text}, {"utterances", {{{"text", text}, {"definite", true}}}}}}}.dump();
}

std::string partial_result_json(std::string_view text) {
    return nlohmann::json{{"result", {{"text", text}, {"utterances", {{{"text", text}, {"definite", false}}}}}}}.dump();
}

std::string utterances_result_json(std::string_view text, const std::vector<StandInUtterance>& utterances) {
    // Starts as an explicit array, so that no utterances give [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& u : utterances)
        list.push_back(
            {{"text", u.text}, {"start_time", u.start_ms}, {"end_time", u.end_ms}, {"definite", u.definite}});
    return nlohmann::json{{"result", {{"text", text}, {"utterances", std::move(list)}}}}.dump();
}

std::string timed_result_json(std::string_view text, int start_ms, int end_ms, bool definite) {
    return utterances_result_json(text, {{std::string(text), start_ms, end_ms, definite}});
}

namespace {

// pocketsphinx decoding one turn's audio (16 kHz mono s16le) as it arrives, through a FIFO, as a
// streaming service decodes: at the last frame only the tail is left to decode.
class StreamingTranscription {
public:
    // If the FIFO cannot be made, no thread starts; feed() then does nothing and finish() answers
    // an empty text.
    explicit StreamingTranscription(const std::optional<std::string>& phrase) : fifo_(dir_.path() / "turn.raw") {
        if (::mkfifo(fifo_.c_str(), 0600) != 0) return;
        std::vector<std::string> args = {"-infile", fifo_.string(), "-logfn", "/dev/null"};
        if (phrase) {
            const auto grammar = dir_.path() / "phrase.gram";
            // A grammar with a single phrase limits the decoder to that phrase. The temporary
            // stream is closed at the end of this statement, so the file is complete before the
            // decoder starts.
            std::ofstream(grammar) << "#JSGF V1.0;\ngrammar phrase;\npublic <phrase> = " << *phrase << ";\n";
            args.insert(args.end(), {"-jsgf", grammar.string()});
        }
        // run() blocks until the process ends, hence the thread of its own. The deadline also
        // bounds how long the join in finish() can take. text_ needs no lock, because it is
        // written only here and read only after the join.
        decoder_ = std::thread([this, args = std::move(args)] {
            auto outcome = platform::make_process_spawner()->run(
                {.program = "pocketsphinx_continuous", .args = args, .deadline = std::chrono::seconds(120)});
            if (outcome && outcome->succeeded()) text_ = outcome->stdout_text;
        });
    }
    // A turn cut short never reaches its own finish(). The thread must be joined all the same,
    // since destroying a joinable std::thread ends the program.
    ~StreamingTranscription() { (void)finish(); }

    void feed(std::string_view pcm) {
        if (!open()) return;
        while (!pcm.empty()) {
            // A pipe may take only part of the data, so the loop goes on with the rest. When the
            // pipe is full the call waits until the decoder has read some.
            const ssize_t n = ::write(fd_, pcm.data(), pcm.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the decoder is gone
            pcm.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Closes the audio and answers what was heard; empty when nothing was.
    std::string finish() {
        // Covers a second call, as from the destructor after a normal turn, and a decoder that was
        // never started.
        if (!decoder_.joinable()) return text_;
        (void)open();
        // Closing the only write end is the decoder's end of file, so it has to come before the
        // join. The open() above matters when no audio was fed: the decoder would otherwise still
        // be waiting for a writer.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        decoder_.join();
        while (!text_.empty() && (text_.back() == '\n' || text_.back() == ' ')) text_.pop_back();
        return text_;
    }

private:
    // The decoder opens its end at once; a decoder that never does ends the wait at the bound.
    bool open() {
        if (fd_ >= 0) return true;
        if (!decoder_.joinable()) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            // Without a reader a non-blocking open for writing fails at once, so the loop can
            // retry every 5 ms up to its bound. A blocking open would hang for good if the decoder
            // never started.
            fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // O_NONBLOCK was needed only for the open. It is cleared so that feed() waits on a
            // full pipe instead of failing and losing audio.
            if (fd_ >= 0) {
                ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    platform::fakes::TempDir dir_;
    std::filesystem::path fifo_;
    int fd_ = -1;
    std::string text_;
    std::thread decoder_;
};

}  // namespace

struct VolcengineProxyStandIn::State {
    ProxyStandInOptions options;
    mutable std::mutex mutex;
    std::vector<ProxyTurn> turns;
    std::size_t connections = 0;  // accepted with the right token
    std::size_t sentences_closed = 0;
};

VolcengineProxyStandIn::VolcengineProxyStandIn(ProxyStandInOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    // The coroutine reaches `state` through the lambda object, not through a copy in its own
    // frame, so the lambda must outlive the calls it started. It is moved into the server below.
    auto script = [state = state_](net::testing::ServerConnection& c) -> asio::awaitable<void> {
        ProxyTurn turn;
        turn.target = c.target;
        turn.authorization = c.headers.contains("authorization") ? c.headers.at("authorization") : "";
        if (turn.authorization != "Bearer " + state->options.bearer_token) {
            // A refused connection appears in turns() but does not raise `connections`, so it does
            // not shift the indexes of the per-turn options.
            turn.refused = true;
            {
                std::lock_guard lock(state->mutex);
                state->turns.push_back(turn);
            }
            // As the proxy does: an error frame naming the refusal, then the close.
            const std::string text = "unauthorized";
            // 0xF0 is message type 15 without flags, and the low nibble of 0x10 says the payload
            // is not compressed. Then come the code 401, the length 12 and the text.
            net::testing::ServerMessage refusal{true, std::string{0x11, static_cast<char>(0xF0), 0x10, 0x00} +
                                                          be32(401) + be32(static_cast<std::uint32_t>(text.size())) +
                                                          text};
            (void)co_await c.write(std::move(refusal));
            co_await c.close();
            co_return;
        }
        std::size_t audio_bytes = 0;
        std::optional<StreamingTranscription> heard;
        // Only scripted_text or sentences turn the decoder off. A text given per turn alone does
        // not, and the normal final then carries what was heard.
        if (!state->options.scripted_text && !state->options.sentences) heard.emplace(state->options.expected_phrase);
        // Grows by one with each audio packet, so the first packet's answers carry 2. The final
        // carries the negated value.
        std::int32_t sequence = 1;
        std::int64_t first_closed_ms = 0;
        std::size_t partials_sent = 0;
        std::vector<std::string> partials, after_audio;
        std::string scripted = state->options.scripted_text.value_or(std::string());
        std::size_t index = 0;
        {
            std::lock_guard lock(state->mutex);
            // Taken and raised under one lock, so connections that overlap get different indexes.
            // Lists shorter than the index leave the turn with its defaults.
            index = state->connections++;
            if (index < state->options.partials_by_turn.size()) partials = state->options.partials_by_turn[index];
            if (index < state->options.results_after_audio_by_turn.size())
                after_audio = state->options.results_after_audio_by_turn[index];
            if (index < state->options.scripted_text_by_turn.size())
                scripted = state->options.scripted_text_by_turn[index];
        }
        // Stores a copy of the turn, so whatever a test should find in it has to be set before the
        // call.
        const auto record = [&] {
            turn.audio_bytes = audio_bytes;
            std::lock_guard lock(state->mutex);
            state->turns.push_back(turn);
        };
        for (;;) {
            auto message = co_await c.read();
            // A client that leaves before its last packet ends the loop here, and its turn is not
            // recorded.
            if (!message) break;
            auto frame = parse_client_frame(message->data);
            if (!frame) continue;
            if (frame->message_type == kFullClientRequest) {
                turn.client_request = frame->payload;
                continue;
            }
            if (frame->message_type != kAudioOnly) continue;
            // Counts the bytes after decompression, which is what makes the conversion to
            // milliseconds below valid.
            audio_bytes += frame->payload.size();
            if (heard) heard->feed(frame->payload);
            ++sequence;
            // One partial answers one audio packet, in list order, until the list is used up. With
            // an empty list cut_after_partials has no effect, as it is tested only after a partial
            // went out.
            if (partials_sent < partials.size()) {
                net::testing::ServerMessage partial{
                    true, encode_interim_response(partial_result_json(partials[partials_sent]), sequence)};
                (void)co_await c.write(std::move(partial));
                if (++partials_sent == partials.size() && state->options.cut_after_partials) {
                    turn.audio_bytes = audio_bytes;
                    {
                        std::lock_guard lock(state->mutex);
                        state->turns.push_back(turn);
                    }
                    c.drop();
                    co_return;
                }
            }
            // 16 kHz mono s16le: 32 bytes a millisecond.
            const auto audio_ms = static_cast<std::int64_t>(audio_bytes / 32);
            // This branch handles the packet completely: each way through it continues, breaks or
            // returns, so the options further down do not apply when it is set. 48000 bytes of
            // audio, for example, stand for 1500 ms.
            if (const auto& fails = state->options.fails_after_sentence) {
                using Failure = ProxyStandInOptions::FailsAfterASentence::Failure;
                // The whole text so far: the closed sentence keeps its end time, while the pending
                // one stretches to the audio received up to now.
                const auto both = [&](bool definite) {
                    return utterances_result_json(fails->closed + " " + fails->pending,
                                                  {{fails->closed, 0, first_closed_ms, true},
                                                   {fails->pending, first_closed_ms, audio_ms, definite}});
                };
                if (!(frame->flags & kFlagLast)) {
                    std::string result;
                    // segment_sent_ns doubles as the mark that the first sentence has closed. With
                    // a threshold of 32000 bytes and packets of 6400, the fifth packet closes it
                    // at 1000 ms.
                    if (turn.segment_sent_ns == 0 && audio_bytes >= fails->closed_after_bytes) {
                        first_closed_ms = audio_ms;
                        result = utterances_result_json(fails->closed, {{fails->closed, 0, first_closed_ms, true}});
                        turn.segment_sent_ns = monotonic_now_ns();
                        // The lock ends with this block, before the write is awaited; a suspended
                        // coroutine must not keep the mutex from other connections.
                        std::lock_guard lock(state->mutex);
                        ++state->sentences_closed;
                    } else if (turn.segment_sent_ns != 0) {
                        result = both(false);
                    }
                    if (!result.empty()) {
                        net::testing::ServerMessage interim{true, encode_interim_response(result, sequence)};
                        (void)co_await c.write(std::move(interim));
                    }
                    // late_final never fails in mid-stream. The other kinds need both a closed
                    // sentence and enough audio; if the last packet comes first, the turn ends
                    // with the late final as well.
                    if (fails->failure == Failure::late_final || turn.segment_sent_ns == 0 ||
                        audio_bytes < fails->fails_after_bytes)
                        continue;
                    record();
                    if (fails->failure == Failure::reset) {
                        c.drop();
                        co_return;
                    }
                    if (fails->failure == Failure::error_frame) {
                        // As the service does: an error frame with its code and message, then the close.
                        const std::string text = "server is busy";
                        net::testing::ServerMessage error{
                            true, std::string{0x11, static_cast<char>(0xF0), 0x10, 0x00} + be32(55000031) +
                                      be32(static_cast<std::uint32_t>(text.size())) + text};
                        (void)co_await c.write(std::move(error));
                    }
                    // 1011 is WebSocket's code for an internal error and 1000 a normal close. An
                    // error frame is therefore followed by 1000.
                    co_await c.close(fails->failure == Failure::close_internal_error ? 1011 : 1000);
                    co_return;
                }
                // The last packet: the final comes, late.
                record();
                asio::steady_timer late(co_await asio::this_coro::executor, fails->final_after);
                (void)co_await late.async_wait(asio::as_tuple(asio::use_awaitable));
                net::testing::ServerMessage reply{true, encode_final_response(both(true), -sequence)};
                (void)co_await c.write(std::move(reply));
                break;
            }
            // One interim closes the first sentence, and each later packet reports the second one
            // growing, still not definite. The last packet skips this and gets the final below.
            if (const auto& two = state->options.sentences; two && !(frame->flags & kFlagLast)) {
                if (turn.segment_sent_ns == 0 && audio_bytes >= two->first_closed_after_bytes) {
                    first_closed_ms = audio_ms;
                    const std::vector<StandInUtterance> closed{{two->first, 0, first_closed_ms, true}};
                    net::testing::ServerMessage segment{
                        true, encode_interim_response(utterances_result_json(two->first, closed), sequence)};
                    turn.segment_sent_ns = monotonic_now_ns();
                    {
                        std::lock_guard lock(state->mutex);
                        ++state->sentences_closed;
                    }
                    (void)co_await c.write(std::move(segment));
                } else if (turn.segment_sent_ns != 0) {
                    const std::vector<StandInUtterance> heard_so_far{{two->first, 0, first_closed_ms, true},
                                                                     {two->second, first_closed_ms, audio_ms, false}};
                    // The two sentences are joined without a separator, unlike in the failure
                    // branch above, so a space between them must be part of the option's text.
                    net::testing::ServerMessage interim{
                        true, encode_interim_response(utterances_result_json(two->first + two->second, heard_so_far),
                                                      sequence)};
                    (void)co_await c.write(std::move(interim));
                }
            }
            // Applies to the first accepted connection only, so a client that connects again gets
            // an ordinary turn. Audio sent after this final is read and dropped by the loop at the
            // end.
            if (const auto& ends_after = state->options.first_final_after_bytes;
                ends_after && index == 0 && audio_bytes >= *ends_after && !(frame->flags & kFlagLast)) {
                // The service ends the recognition by itself: its final, while the audio streams.
                turn.answer = scripted;
                record();
                turn.final_sent_ns = monotonic_now_ns();
                net::testing::ServerMessage reply{true, encode_final_response(final_result_json(scripted), -sequence)};
                (void)co_await c.write(std::move(reply));
                break;
            }
            // Sends the scripted text once as a definite sentence inside an interim frame, so the
            // client sees a closed segment while the stream goes on.
            const auto& segment_after = state->options.segment_final_after_bytes;
            if (state->options.scripted_text && segment_after && turn.segment_sent_ns == 0 &&
                audio_bytes >= *segment_after) {
                net::testing::ServerMessage segment{true,
                                                    encode_interim_response(final_result_json(scripted), sequence)};
                turn.segment_sent_ns = monotonic_now_ns();
                (void)co_await c.write(std::move(segment));
            }
            if (!(frame->flags & kFlagLast)) continue;
            turn.audio_bytes = audio_bytes;
            // The turn is recorded but gets no final, and the connection stays open until the
            // client gives up.
            if (state->options.withhold_final) {
                std::lock_guard lock(state->mutex);
                state->turns.push_back(turn);
                break;
            }
            for (const auto& result : after_audio) {
                // These results are sent as ready JSON, not wrapped as text. Raising the sequence
                // keeps the numbering unbroken: after 5, two results go out as 6 and 7 and the
                // final as -7.
                net::testing::ServerMessage interim{true, encode_interim_response(result, ++sequence)};
                (void)co_await c.write(std::move(interim));
            }
            // finish() waits for the decoder to work through the tail of the audio, so the final
            // can come well after the last packet.
            turn.answer = heard ? heard->finish() : scripted;
            std::string final_json = final_result_json(turn.answer);
            // A custom payload may hold anything, so no answer text is recorded for it. If
            // sentences are set too, the block below replaces both again.
            if (state->options.final_payload) {
                turn.answer.clear();
                final_json = *state->options.final_payload;
            }
            if (const auto& two = state->options.sentences) {
                turn.answer = two->first + two->second;
                // A turn ended before its first sentence closed has heard it whole all the same.
                const std::int64_t closed_ms = turn.segment_sent_ns != 0 ? first_closed_ms : audio_ms / 2;
                // With 3000 ms of audio and no sentence closed earlier, the two run from 0 to 1500
                // and from 1500 to 3000.
                final_json = utterances_result_json(
                    turn.answer, {{two->first, 0, closed_ms, true}, {two->second, closed_ms, audio_ms, true}});
            }
            net::testing::ServerMessage reply{true, encode_final_response(final_json, -sequence)};
            // Stamped before the turn is copied into the record, so it marks the moment just
            // before the write.
            turn.final_sent_ns = monotonic_now_ns();
            // Recorded before the client can see its final, so a reader after the turn finds it.
            {
                std::lock_guard lock(state->mutex);
                state->turns.push_back(turn);
            }
            (void)co_await c.write(std::move(reply));
            break;
        }
        // The client closes once it has its final.
        while (co_await c.read()) {
        }
    };
    // Created last, because the script may run as soon as the server accepts, and it needs the
    // options in place.
    server_ = std::make_unique<net::testing::LoopbackWsServer>(std::move(script), state_->options.tls);
}

VolcengineProxyStandIn::~VolcengineProxyStandIn() = default;

std::uint16_t VolcengineProxyStandIn::port() const { return server_->port(); }

std::size_t VolcengineProxyStandIn::sentences_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->sentences_closed;
}

// Answers a copy made under the lock, so a test can go through it while other connections add
// turns.
std::vector<ProxyTurn> VolcengineProxyStandIn::turns() const {
    std::lock_guard lock(state_->mutex);
    return state_->turns;
}

}  // namespace orvane::testing
