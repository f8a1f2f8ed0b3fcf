#pragma once

// A loopback stand-in of the maker's speech proxy: it speaks the Volcengine streaming recognition
// protocol over WebSocket, refuses a connection without the expected bearer token (an error
// frame, then the close), collects the
// audio of the turn and, at the last audio frame, answers one final result. By default the answer
// is what Debian's pocketsphinx hears in the turn's audio, decoded as the audio arrives (as a
// streaming service does, so the final follows the last frame within the client's short wait); a
// scripted stand-in answers a fixed text instead and stamps CLOCK_MONOTONIC as it sends the final.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/testing/loopback_ws_server.hpp"

namespace orvane::testing {

struct ProxyStandInOptions {
    std::string bearer_token;
    std::optional<net::testing::TlsFiles> tls;
    // Answer this text (streaming stand-in) instead of transcribing.
    std::optional<std::string> scripted_text;
    // With a scripted text: the answers of the first turns, the stand-in's first turn first; a turn
    // past the list answers the scripted text.
    std::vector<std::string> scripted_text_by_turn;
    // With a scripted text: once this much audio has come in, close the utterance there with a
    // definite result of that text (not marked last), as a service does at the end of speech
    // while the stream goes on.
    std::optional<std::size_t> segment_final_after_bytes;
    // Interim results (not definite) by turn, the stand-in's first turn first: one after each of
    // the turn's first audio frames, as a service streams what it has heard so far. A turn past
    // the list gets none.
    std::vector<std::vector<std::string>> partials_by_turn;
    // After the partials, the connection is cut: the service goes away before any final.
    bool cut_after_partials = false;
    // The last audio frame is never answered: the final does not come.
    bool withhold_final = false;
    // With a scripted text: a streaming service hearing two sentences, as the service answers in
    // its "full" result mode. Once `first_closed_after_bytes` of audio have come in, the first is
    // closed (a definite utterance, the response not marked last); every later audio frame is
    // answered with all heard so far (the first sentence definite, the second still being heard),
    // and the last frame with both definite and the whole text: the two as they stand, with
    // nothing between them (as a Chinese text runs on).
    struct TwoSentences {
        std::string first, second;
        std::size_t first_closed_after_bytes = 0;
    };
    std::optional<TwoSentences> sentences;
    // Results by turn, the stand-in's first turn first, sent (not marked last) after the turn's
    // last audio frame and before its final, as a service that decodes the end of the audio, or
    // reads a closed sentence again, sends them: whole response JSON texts.
    std::vector<std::vector<std::string>> results_after_audio_by_turn;
    // Transcribing: hear only this phrase (a grammar of its words in order), so a fixture's speech
    // comes back as its words on every machine; without it any English is heard.
    std::optional<std::string> expected_phrase;
    // A service that closes a sentence while the user speaks, goes on hearing the words after it
    // (each later frame answered with both, the second not definite, as in the "full" result
    // mode), and then fails in one of the ways a real one does: its final comes only
    // `final_after` after the last packet, or, once `fails_after_bytes` of audio came in, an error
    // frame (then the close), a reset connection, or a close with 1011 (internal error).
    struct FailsAfterASentence {
        enum class Failure : std::uint8_t { late_final, error_frame, reset, close_internal_error };
        std::string closed, pending;
        std::size_t closed_after_bytes = 0;
        Failure failure = Failure::late_final;
        std::size_t fails_after_bytes = 0;
        std::chrono::milliseconds final_after{4000};
    };
    std::optional<FailsAfterASentence> fails_after_sentence;
    // With a scripted text: the first connection's final (marked last) comes once this much audio
    // came in, while the audio still streams, as a service that caps a session or ends it at its
    // own end of speech does; later connections answer at their last packet.
    std::optional<std::size_t> first_final_after_bytes;
    // The final frame's JSON payload in place of its result, as a service may answer the last
    // packet with one that carries no result (or with an empty payload).
    std::optional<std::string> final_payload;
};

struct ProxyTurn {
    std::string target;                 // request target of the handshake
    std::string authorization;          // the handshake's Authorization field
    std::size_t audio_bytes = 0;        // PCM collected
    std::string answer;                 // the final text sent, byte for byte
    std::string client_request;         // the full client request's JSON, as the client sent it
    std::uint64_t final_sent_ns = 0;    // CLOCK_MONOTONIC when the final frame was written
    std::uint64_t segment_sent_ns = 0;  // when the segment's definite result was written, if it was
    bool refused = false;
};

class VolcengineProxyStandIn {
public:
    explicit VolcengineProxyStandIn(ProxyStandInOptions options);
    ~VolcengineProxyStandIn();

    std::uint16_t port() const;
    std::vector<ProxyTurn> turns() const;
    // How many sentences were closed while their turn went on, over all turns so far (a turn is
    // in `turns()` only once it has ended).
    std::size_t sentences_closed() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<net::testing::LoopbackWsServer> server_;
};

// One client frame of the protocol: its message type, flags and (gunzipped) payload.
struct ClientFrame {
    std::uint8_t message_type = 0;
    std::uint8_t flags = 0;
    std::string payload;
};
std::optional<ClientFrame> parse_client_frame(std::string_view message);
// A full server response carrying `json`, marked last, as the proxy writes a final result.
std::string encode_final_response(std::string_view json, std::int32_t sequence);
// The same response not marked last: a result while the stream goes on.
std::string encode_interim_response(std::string_view json, std::int32_t sequence);
// The result object of one definite utterance.
std::string final_result_json(std::string_view text);
// The result object of an utterance still being heard.
std::string partial_result_json(std::string_view text);
// The result object of a "full" mode response: the whole text so far and its utterances, each
// with its stretch of audio in milliseconds.
struct StandInUtterance {
    std::string text;
    std::int64_t start_ms = 0, end_ms = 0;
    bool definite = false;
};
std::string utterances_result_json(std::string_view text, const std::vector<StandInUtterance>& utterances);
// The result object of one utterance over a stretch of the audio (milliseconds), definite or not.
std::string timed_result_json(std::string_view text, int start_ms, int end_ms, bool definite);

std::uint64_t monotonic_now_ns();

}  // namespace orvane::testing
