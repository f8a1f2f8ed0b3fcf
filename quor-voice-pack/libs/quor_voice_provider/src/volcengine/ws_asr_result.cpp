#include "quor_voice_provider/volcengine/ws_asr_result.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json/duplicate_keys.hpp"
#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "quor_voice_provider/text.hpp"
#include "quor_voice_provider/volcengine/asr_protocol.hpp"

namespace quor::voice::volcengine {
namespace {

constexpr std::string_view kWsAsrResultLog = "quor_voice_provider::volcengine::ws_asr_result";

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

using FieldError = std::optional<std::string>;

FieldError type_error(std::string_view key, std::string_view expected) {
    return fmt::format("invalid type for `{}`, expected {}", key, expected);
}

FieldError read_text(const json& obj, const char* key, std::string& out) {
    const auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (!it->is_string()) return type_error(key, "a string");
    out = it->get<std::string>();
    return std::nullopt;
}

FieldError read_i64(const json& obj, const char* key, std::int64_t& out) {
    const auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        out = it->get<std::int64_t>();
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
            out = static_cast<std::int64_t>(v);
            return std::nullopt;
        }
        return fmt::format("invalid value for `{}`: {} is out of range for i64", key, v);
    }
    return type_error(key, "i64");
}

FieldError read_bool(const json& obj, const char* key, bool& out) {
    const auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (!it->is_boolean()) return type_error(key, "a boolean");
    out = it->get<bool>();
    return std::nullopt;
}

// Optional record members: absent and null both mean "none".
const json* optional_object(const json& obj, const char* key, FieldError& error, const char* record) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    if (!it->is_object()) {
        error = type_error(key, fmt::format("struct {}", record));
        return nullptr;
    }
    return &*it;
}

FieldError check_words(const json& utterance) {
    const auto it = utterance.find("words");
    if (it == utterance.end()) return std::nullopt;
    if (!it->is_array()) return type_error("words", "a sequence");
    for (const auto& word : *it) {
        if (!word.is_object()) return type_error("words", "struct AsrWord");
        std::string text;
        std::int64_t t = 0;
        if (auto e = read_text(word, "text", text)) return e;
        if (auto e = read_i64(word, "start_time", t)) return e;
        if (auto e = read_i64(word, "end_time", t)) return e;
    }
    return std::nullopt;
}

FieldError read_result(const json& obj, AsrResult& result) {
    if (auto e = read_text(obj, "text", result.text)) return e;
    if (const auto it = obj.find("utterances"); it != obj.end()) {
        if (!it->is_array()) return type_error("utterances", "a sequence");
        for (const auto& item : *it) {
            if (!item.is_object()) return type_error("utterances", "struct AsrUtterance");
            AsrUtterance u;
            if (auto e = read_text(item, "text", u.text)) return e;
            if (auto e = read_i64(item, "start_time", u.start_time)) return e;
            if (auto e = read_i64(item, "end_time", u.end_time)) return e;
            if (auto e = read_bool(item, "definite", u.definite)) return e;
            if (auto e = check_words(item)) return e;
            result.utterances.push_back(std::move(u));
        }
    }
    FieldError error;
    if (const json* additions = optional_object(obj, "additions", error, "AsrAdditions")) {
        std::string log_id;
        if (auto e = read_text(*additions, "log_id", log_id)) return e;
    }
    return error;
}

void send_event(ResultSender& tx, AsrProviderEvent event) { (void)send_result(tx, std::move(event)); }

void emit_partial_text(VolcengineResultState& state, const std::string& text, ResultSender& tx) {
    if (text == state.partial_text) return;
    state.partial_text = text;
    state.produced_text = true;
    send_event(tx, AsrPartial{text});
}

// The service no longer says the pending hypothesis (a word guessed for a breath or a noise and
// taken back): the receiver drops it too, so it never becomes part of the turn's text.
void withdraw_partial_text(VolcengineResultState& state, ResultSender& tx) {
    if (state.partial_text.empty()) return;
    state.partial_text.clear();
    ORVANE_LOG_DEBUG(kWsAsrResultLog, "Volcano ASR: pending hypothesis withdrawn");
    send_event(tx, AsrPartial{std::string()});
}

void emit_final_segment(VolcengineResultState& state, const std::string& text, ResultSender& tx,
                        std::optional<AsrRevision> revises = std::nullopt) {
    state.produced_text = true;
    // What was said stays out of the log at the usual levels: its length only, the text at debug.
    ORVANE_LOG_INFO(kWsAsrResultLog, "Volcano ASR segment final: text_chars={}{}", text.size(),
                    revises ? fmt::format(" revises={}+{}", revises->first, revises->count) : std::string());
    ORVANE_LOG_DEBUG(kWsAsrResultLog, "Volcano ASR segment final text: {}", text);
    send_event(tx, AsrFinal{text, revises});
}

// Whether `next` reads the same stretch of audio as `taken`: the same start, or an overlap of at
// least half the shorter of the two (neighbouring sentences may touch, never overlap that much).
bool covers_same_audio(const TakenUtterance& taken, const TakenUtterance& next) {
    if (taken.start_time == next.start_time) return true;
    const std::int64_t overlap = std::min(taken.end_time, next.end_time) - std::max(taken.start_time, next.start_time);
    if (overlap <= 0) return false;
    const std::int64_t shorter = std::min(taken.end_time - taken.start_time, next.end_time - next.start_time);
    return overlap * 2 >= shorter;
}

// A closed utterance: appended when it is new audio, replacing what was taken of the same audio
// when it is a revision, nothing when it was taken as it is. True when a final was sent.
bool take_utterance(VolcengineResultState& state, TakenUtterance next, ResultSender& tx) {
    std::optional<std::size_t> first, last;
    for (std::size_t i = 0; i < state.taken.size(); ++i) {
        if (!covers_same_audio(state.taken[i], next)) continue;
        if (!first) first = i;
        last = i;
    }
    if (!first) {
        const std::string text = next.text;
        state.taken.push_back(std::move(next));
        emit_final_segment(state, text, tx);
        return true;
    }
    if (*first == *last && state.taken[*first] == next) return false;
    const AsrRevision revision{*first, *last - *first + 1};
    const auto begin = state.taken.begin() + static_cast<std::ptrdiff_t>(*first);
    const auto at = state.taken.erase(begin, begin + static_cast<std::ptrdiff_t>(revision.count));
    const std::string text = next.text;
    state.taken.insert(at, std::move(next));
    emit_final_segment(state, text, tx, revision);
    return true;
}

void apply_asr_result(VolcengineResultState& state, const AsrResult& result, bool is_final, ResultSender& tx) {
    if (result.utterances.empty()) {
        // No utterances: the result's whole text is all there is.
        const std::string text(trim_unicode(result.text));
        if (text.empty()) {
            withdraw_partial_text(state, tx);
        } else if (is_final) {
            // The whole text of the session: it stands for every segment taken before it.
            std::optional<AsrRevision> revises;
            if (!state.taken.empty()) revises = AsrRevision{0, state.taken.size()};
            state.taken.assign(1, TakenUtterance{text, 0, 0});
            emit_final_segment(state, text, tx, revises);
            state.partial_text.clear();
        } else {
            emit_partial_text(state, text, tx);
        }
        return;
    }
    std::optional<std::string> interim;
    bool final_sent = false;
    for (const auto& utterance : result.utterances) {
        std::string text(trim_unicode(utterance.text));
        if (text.empty()) continue;
        if (is_final || utterance.definite) {
            if (take_utterance(state, {std::move(text), utterance.start_time, utterance.end_time}, tx)) {
                // The receiver drops its hypothesis at a final: one still pending is sent again.
                final_sent = true;
                state.partial_text.clear();
            }
        } else {
            interim = std::move(text);
        }
    }
    if (interim) {
        emit_partial_text(state, *interim, tx);
    } else if (!final_sent) {
        // Nothing but utterances taken already (or empty ones): the hypothesis is gone from what
        // the service says, and a final frame that does not confirm it is the answer without it.
        withdraw_partial_text(state, tx);
    }
}

std::string describe_utterances(const std::vector<AsrUtterance>& utterances) {
    std::string out = "[";
    for (std::size_t i = 0; i < utterances.size(); ++i) {
        const auto& u = utterances[i];
        if (i) out += ", ";
        out += fmt::format("({}, {}, {}, {})", orvane::json::dump_tree_replacing_invalid(json(u.text)), u.start_time,
                           u.end_time, u.definite);
    }
    return out + "]";
}

}  // namespace

std::optional<std::string> build_recognition_context(const std::optional<AsrHotwordList>& hotwords,
                                                     const std::vector<AsrSessionTextHint>& text_hints) {
    ordered_json words = ordered_json::array();
    if (hotwords) {
        for (const auto& entry : hotwords->entries) {
            const std::string_view word = trim_unicode(entry.word);
            if (word.empty()) continue;
            words.push_back(ordered_json{{"word", std::string(word)}});
        }
    }
    ordered_json hints = ordered_json::array();
    for (const auto& hint : text_hints) {
        const std::string_view text = trim_unicode(hint.text);
        if (text.empty()) continue;
        ordered_json item = ordered_json::object();
        item["kind"] = std::string(trim_unicode(hint.kind));
        item["text"] = std::string(text);
        hints.push_back(std::move(item));
    }
    if (words.empty() && hints.empty()) return std::nullopt;
    ordered_json context = ordered_json::object();
    context["hotwords"] = std::move(words);
    if (!hints.empty()) context["text_hints"] = std::move(hints);
    try {
        return context.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

AsrFullClientRequest build_volcengine_request(std::uint32_t sample_rate, std::string language,
                                              std::optional<std::string> context, bool enable_nonstream) {
    AsrFullClientRequest request;
    request.audio.rate = sample_rate;
    request.audio.language = std::move(language);
    request.request.enable_nonstream = enable_nonstream;
    if (context) request.request.corpus = AsrCorpus{std::move(context)};
    return request;
}

std::expected<std::string, std::string> serialize_request(const AsrFullClientRequest& r) {
    ordered_json audio = ordered_json::object();
    audio["format"] = r.audio.format;
    audio["rate"] = r.audio.rate;
    audio["language"] = r.audio.language;
    audio["bits"] = r.audio.bits;
    audio["channel"] = r.audio.channel;
    audio["codec"] = r.audio.codec;
    ordered_json request = ordered_json::object();
    request["model_name"] = r.request.model_name;
    request["enable_itn"] = r.request.enable_itn;
    request["enable_punctuation"] = r.request.enable_punctuation;
    request["show_utterances"] = r.request.show_utterances;
    request["enable_nonstream"] = r.request.enable_nonstream;
    request["result_type"] = r.request.result_type;
    if (r.request.corpus) {
        ordered_json corpus = ordered_json::object();
        if (r.request.corpus->context) corpus["context"] = *r.request.corpus->context;
        request["corpus"] = std::move(corpus);
    }
    ordered_json top = ordered_json::object();
    top["user"] = ordered_json{{"uid", r.user.uid}};
    top["audio"] = std::move(audio);
    top["request"] = std::move(request);
    try {
        return top.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<AsrServerResponse, std::string> parse_asr_server_response(std::string_view text) {
    if (json_nests_deeper_than(text)) return std::unexpected(std::string(kServiceJsonTooDeep));
    // One pass builds the tree and refuses a repeated key, with the words the check gives.
    auto parsed = orvane::json::parse_tree_refusing_duplicates(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const json doc = std::move(*parsed);
    if (!doc.is_object()) {
        return std::unexpected(std::string("invalid type, expected struct AsrServerResponse"));
    }
    AsrServerResponse response;
    FieldError error;
    if (const json* result = optional_object(doc, "result", error, "AsrResult")) {
        AsrResult r;
        if (auto e = read_result(*result, r)) return std::unexpected(std::move(*e));
        response.result = std::move(r);
    }
    if (error) return std::unexpected(std::move(*error));
    if (const json* info = optional_object(doc, "audio_info", error, "AsrAudioInfo")) {
        std::int64_t duration = 0;
        if (auto e = read_i64(*info, "duration", duration)) return std::unexpected(std::move(*e));
    }
    if (error) return std::unexpected(std::move(*error));
    return response;
}

ServerFrameOutcome handle_volcengine_server_frame(std::string_view message, VolcengineResultState& state,
                                                  ResultSender& event_tx) {
    auto parsed = parse_server_frame(message);
    if (!parsed) {
        ORVANE_LOG_DEBUG(kWsAsrResultLog, "Volcano ASR: ignoring malformed server frame");
        return FrameContinue{false};
    }
    if (auto* error = std::get_if<ServerErrorFrame>(&*parsed)) {
        return FrameFail{
            ProviderError::protocol(fmt::format("ASR error: code={}, msg={}", error->code, error->message))};
    }
    if (auto* other = std::get_if<OtherFrame>(&*parsed)) {
        ORVANE_LOG_DEBUG(kWsAsrResultLog, "Volcano ASR: ignoring server message type {}",
                         static_cast<unsigned>(other->message_type));
        return FrameContinue{false};
    }
    auto& response = std::get<ServerResponse>(*parsed);
    const bool is_final = (response.flags & 0x2) != 0 || (response.sequence && *response.sequence < 0);
    ORVANE_LOG_DEBUG(kWsAsrResultLog, "Volcano ASR response: flags=0x{:x}, sequence={}, final={}",
                     static_cast<unsigned>(response.flags),
                     response.sequence ? std::to_string(*response.sequence) : std::string("none"), is_final);
    // A final frame without a result (no payload, or none in it) ends the recognition but says
    // nothing of the words: the hypothesis the user saw is not withdrawn, and the session's end
    // promotes it. Only a result that says the text is empty takes it back.
    const auto final_without_result = [&] { return FrameContinue{is_final}; };
    if (response.payload.empty()) return final_without_result();
    auto body = parse_asr_server_response(response.payload);
    if (!body) {
        return FrameFail{ProviderError::protocol("parse ASR response JSON: " + body.error())};
    }
    if (!body->result) return final_without_result();
    if (is_final) state.final_frame_seen = true;
    if (orvane::log::enabled(orvane::log::Level::debug)) {
        ORVANE_LOG_DEBUG(kWsAsrResultLog, "Volcano ASR result: text={}, utterances={}",
                         orvane::json::dump_tree_replacing_invalid(json(body->result->text)),
                         describe_utterances(body->result->utterances));
    }
    apply_asr_result(state, *body->result, is_final, event_tx);
    return FrameContinue{is_final};
}

}  // namespace quor::voice::volcengine
