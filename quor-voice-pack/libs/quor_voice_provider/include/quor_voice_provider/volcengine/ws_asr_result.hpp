#pragma once

// The JSON of the Volcengine protocol: the full client request sent once per session, and the
// server responses, turned into partial and final transcript events.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quor_voice_provider/traits.hpp"

namespace quor::voice::volcengine {

struct AsrUser {
    std::string uid = "quor_voice";
};
struct AsrAudio {
    std::string format = "pcm";
    std::uint32_t rate = 16000;
    std::string language;
    std::uint32_t bits = 16;
    std::uint32_t channel = 1;
    std::string codec = "pcm";
};
struct AsrCorpus {
    std::optional<std::string> context;
};
struct AsrRequest {
    std::string model_name = "bigmodel";
    bool enable_itn = true;
    bool enable_punctuation = true;
    bool show_utterances = true;
    bool enable_nonstream = true;
    std::string result_type = "full";
    std::optional<AsrCorpus> corpus;
};
struct AsrFullClientRequest {
    AsrUser user;
    AsrAudio audio;
    AsrRequest request;
};

// The recognition context as compact JSON text; nothing when there are no hotwords and no hints
// left after trimming.
std::optional<std::string> build_recognition_context(const std::optional<AsrHotwordList>& hotwords,
                                                     const std::vector<AsrSessionTextHint>& text_hints);

AsrFullClientRequest build_volcengine_request(std::uint32_t sample_rate, std::string language,
                                              std::optional<std::string> context, bool enable_nonstream);

// Compact JSON, members in declared order. Fails (with the JSON writer's text) on invalid UTF-8.
std::expected<std::string, std::string> serialize_request(const AsrFullClientRequest& request);

struct AsrUtterance {
    std::string text;
    std::int64_t start_time = 0;
    std::int64_t end_time = 0;
    bool definite = false;
};
struct AsrResult {
    std::string text;
    std::vector<AsrUtterance> utterances;
};
struct AsrServerResponse {
    std::optional<AsrResult> result;
};

// Reads one response strictly: exact keys, unknown keys skipped, a key given twice fails, integers
// only where integers are declared. The error is the JSON reader's description.
std::expected<AsrServerResponse, std::string> parse_asr_server_response(std::string_view json);

// A closed utterance sent as final, with the stretch of audio it covers (milliseconds).
struct TakenUtterance {
    std::string text;
    std::int64_t start_time = 0;
    std::int64_t end_time = 0;
    friend bool operator==(const TakenUtterance&, const TakenUtterance&) = default;
};

// In its "full" result mode the service sends the whole text so far in every response: what it
// says last is the turn's text. A response that lists a closed sentence taken before is such a
// whole list: the closed sentences it lists are the turn's, and one it no longer lists is gone.
// A response that lists none of them only adds to what was taken (a service or a proxy that sends
// each sentence once): its sentences follow, and one revises a taken sentence only when both
// cover the same audio by at least half the longer (or, without usable times, say the same
// words). A response without the pending hypothesis withdraws it; the final frame is the answer,
// and a hypothesis it does not confirm is dropped.
struct VolcengineResultState {
    std::string partial_text;
    // The session's finals in order, as the receiver holds them (revisions applied).
    std::vector<TakenUtterance> taken;
    // The response each of `taken` came in (same order): a response's own sentences never
    // revise each other.
    std::vector<std::uint64_t> taken_in;
    std::uint64_t responses = 0;
    // How often each (text, start, end) stands in `taken`: what tells a whole list at once.
    std::unordered_map<std::string, std::size_t> taken_keys;
    bool produced_text = false;
    // The service sent a final frame with a result: it is the answer, and nothing pending is
    // promoted at the end. A final frame without a result leaves the hypothesis to be promoted.
    bool final_frame_seen = false;
};

struct FrameContinue {
    bool is_final = false;
};
struct FrameFail {
    ProviderError error;
};
using ServerFrameOutcome = std::variant<FrameContinue, FrameFail>;

// One binary message from the server: updates the state and sends events on `event_tx` (dropped
// silently when its receiver is gone).
ServerFrameOutcome handle_volcengine_server_frame(std::string_view message, VolcengineResultState& state,
                                                  ResultSender& event_tx);

}  // namespace quor::voice::volcengine
