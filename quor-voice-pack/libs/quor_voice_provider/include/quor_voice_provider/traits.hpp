#pragma once

// What every cloud speech-recognition provider offers, and what crosses between a provider session
// and the provider bridge.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/channel.hpp"
#include "base/utf8.hpp"
#include "net/transport_error.hpp"
#include "quor_voice_provider/deadlines.hpp"

namespace quor::voice {

namespace asio = boost::asio;

// Mono 32-bit float samples at 16 kHz, nominally in [-1, 1], exactly as the pipeline delivers them.
struct AsrAudioChunk {
    std::vector<float> samples;
};

struct AsrPartial {
    std::string text;
    // Older hypotheses this one replaced before anyone read them (see `send_result`).
    std::uint64_t replaced = 0;
};
// Segments of the session's finals, counted from its first, that a revised segment takes the
// place of: a service that reads a stretch of audio again (a second decoding pass) sends the
// sentence it closed earlier once more, with other words or other times.
struct AsrRevision {
    std::size_t first = 0;
    std::size_t count = 0;
    friend bool operator==(const AsrRevision&, const AsrRevision&) = default;
};
struct AsrFinal {
    std::string text;
    // Absent: the segment follows the earlier ones. Present: it replaces those segments; with an
    // empty text it only takes them away (the service no longer lists them).
    std::optional<AsrRevision> revises;
};
// Interim text (replaced by a later result; an empty one withdraws the pending hypothesis) or a
// finished segment.
using AsrProviderEvent = std::variant<AsrPartial, AsrFinal>;

struct AsrSessionTextHint {
    std::string kind;
    std::string text;
};

struct AsrHotwordEntry {
    std::string word;
    std::uint32_t first_value = 0;
    std::uint32_t second_value = 0;
};

struct AsrHotwordList {
    std::vector<AsrHotwordEntry> entries;
    std::uint32_t int_value = 0;
    float float_value = 0.0f;
};

struct AsrSessionOptions {
    std::vector<AsrSessionTextHint> text_hints;
    std::optional<AsrHotwordList> hotwords;
};

class ProviderError {
public:
    enum class Kind : std::uint8_t { request_failed, upstream_status, connection, protocol, unsupported, rate_limited };

    static ProviderError request_failed(std::string text) { return {Kind::request_failed, std::move(text)}; }
    // Only the start of a long body is kept (see orvane::net::body_for_error).
    static ProviderError upstream_status(std::uint16_t status, std::string_view body) {
        ProviderError e{Kind::upstream_status, orvane::net::body_for_error(body)};
        e.status_ = status;
        return e;
    }
    // These texts may quote the service (its error message, the JSON reader's view of a message
    // up to the transport's 16 MiB, bytes that are no UTF-8 included): like a body, only their
    // start is kept, and what is not UTF-8 is replaced, since error texts are written into JSON.
    static ProviderError connection(std::string_view text) { return {Kind::connection, quoted(text)}; }
    static ProviderError protocol(std::string_view text) { return {Kind::protocol, quoted(text)}; }
    static ProviderError unsupported(std::string text) { return {Kind::unsupported, std::move(text)}; }
    static ProviderError rate_limited() { return {Kind::rate_limited, {}}; }

    Kind kind() const noexcept { return kind_; }
    // The payload text (the body, for an upstream status).
    const std::string& text() const noexcept { return text_; }
    std::uint16_t status() const noexcept { return status_; }
    // "connection error: ...", "upstream returned error: 401 body", ...
    std::string display() const;

    friend bool operator==(const ProviderError&, const ProviderError&) = default;

private:
    ProviderError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    static std::string quoted(std::string_view text) {
        return orvane::utf8::replace_invalid(orvane::net::body_for_error(text));
    }
    Kind kind_;
    std::string text_;
    std::uint16_t status_ = 0;
};

using ProviderResult = std::expected<void, ProviderError>;

using AudioReceiver = orvane::async::Receiver<AsrAudioChunk>;
using AudioSender = orvane::async::Sender<AsrAudioChunk>;
using ResultSender = orvane::async::Sender<AsrProviderEvent>;
using ResultReceiver = orvane::async::Receiver<AsrProviderEvent>;

inline constexpr std::size_t kAudioChannelCapacity = 64;

// Results a session may leave unread before its partial results are coalesced: a reader stalled
// behind its own consumer must not let a flood of hypotheses grow without end.
inline constexpr std::size_t kResultBacklog = 256;

// The result channel of one session, with that backlog.
std::pair<ResultSender, ResultReceiver> make_result_channel();

// Sends `event` without ever waiting; a session's every result goes this way. Finals are never
// dropped. At the backlog, each run of unread partials keeps only its newest (the partial just
// before a final stays, as a final without text commits it) and a new partial replaces the one
// last queued; the partial that stays counts what it replaced in `replaced`. False once the
// receiver is gone.
bool send_result(ResultSender& results, AsrProviderEvent event);

// A streaming recognition provider. Immutable once built and shared by reference count: the bridge
// holds one reference and every running session another.
class AsrStreamProvider {
public:
    virtual ~AsrStreamProvider() = default;

    // One recognition session: reads audio until `audio_rx` closes, sends results on `event_tx`
    // as they come, and completes once the service delivered its last result or failed. Nothing
    // runs until the returned operation is awaited.
    virtual asio::awaitable<ProviderResult> open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                        AsrSessionOptions options) const = 0;

    // The longest this provider may take, from the end of the audio (the closing of `audio_rx`),
    // to deliver its last result or fail. Whoever waits on a session waits at least this long
    // (plus a margin of its own) before giving up on it.
    virtual std::chrono::milliseconds post_commit_budget() const { return kPostCommitDeadline; }

    // Whether one stream can carry several logical sessions.
    virtual bool supports_reusable_stream() const { return false; }

    virtual asio::awaitable<ProviderResult> close() const { co_return ProviderResult{}; }
};

// Clamps to [-1, 1], scales by 32767, truncates toward zero; NaN becomes 0. Two bytes per sample,
// little-endian.
std::string f32_to_pcm16le(std::span<const float> samples);

}  // namespace quor::voice
