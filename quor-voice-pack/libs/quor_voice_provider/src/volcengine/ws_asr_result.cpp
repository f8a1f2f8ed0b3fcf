#include "quor_voice_provider/volcengine/ws_asr_result.hpp"

#include <algorithm>
#include <iterator>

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

// A stretch of audio the service can have meant: times from the start of the audio, with an end
// after the start. The service leaves them out (read as 0 and 0) on some responses.
bool has_usable_times(const TakenUtterance& u) { return u.start_time >= 0 && u.end_time > u.start_time; }

// Whether the two cover the same audio by at least half the longer of them. Sentences that touch or
// overlap by a breath stay two. Both stretches are usable, so each difference below is between
// ordered values and fits an unsigned 64-bit count; nothing is doubled, so nothing overflows.
bool covers_same_audio(const TakenUtterance& taken, const TakenUtterance& next) {
    const auto span = [](std::int64_t from, std::int64_t to) {
        return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
    };
    const std::int64_t from = std::max(taken.start_time, next.start_time);
    const std::int64_t to = std::min(taken.end_time, next.end_time);
    if (to <= from) return false;
    const std::uint64_t overlap = span(from, to);
    const std::uint64_t longer = std::max(span(taken.start_time, taken.end_time), span(next.start_time, next.end_time));
    // overlap * 2 >= longer, with the overlap never longer than either.
    return overlap >= longer - overlap;
}

// The words of a sentence without their case, punctuation or spacing: a sentence sent again with
// other punctuation says the same words.
std::string spoken_words(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) out.push_back(static_cast<char>(c));
            if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
            ++i;
            continue;
        }
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const std::string_view sequence = text.substr(i, length);
        i += sequence.size();
        // General punctuation, CJK punctuation and the full-width forms of ASCII punctuation.
        if (sequence.size() == 3) {
            const auto b0 = static_cast<unsigned char>(sequence[0]);
            const auto b1 = static_cast<unsigned char>(sequence[1]);
            const auto b2 = static_cast<unsigned char>(sequence[2]);
            const unsigned cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
            if ((cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF01 && cp <= 0xFF0F) ||
                (cp >= 0xFF1A && cp <= 0xFF20))
                continue;
        }
        out.append(sequence);
    }
    return out;
}

// Whether `next`, sent in a later response than `taken`, is `taken` read again: the same audio,
// or, where either has no usable times, the same words (times of 0 and 0 alone say nothing).
bool revises(const TakenUtterance& taken, const TakenUtterance& next) {
    if (has_usable_times(taken) && has_usable_times(next)) return covers_same_audio(taken, next);
    const std::string words = spoken_words(next.text);
    return !words.empty() && words == spoken_words(taken.text);
}

std::string taken_key(const TakenUtterance& u) {
    return fmt::format("{}\x1f{}\x1f{}", u.text, u.start_time, u.end_time);
}

void forget_key(VolcengineResultState& state, const TakenUtterance& u) {
    const auto it = state.taken_keys.find(taken_key(u));
    if (it != state.taken_keys.end() && --it->second == 0) state.taken_keys.erase(it);
}

// Puts `replacement` in the place of taken[first, first + count) and tells the receiver: the
// first as a revision of that range (an empty text when nothing takes its place), the rest as
// the segments after it. With nothing replaced, they all follow the earlier segments.
void replace_taken(VolcengineResultState& state, std::size_t first, std::size_t count,
                   std::vector<TakenUtterance> replacement, ResultSender& tx) {
    const auto at = static_cast<std::ptrdiff_t>(first);
    for (std::size_t i = first; i < first + count; ++i) forget_key(state, state.taken[i]);
    state.taken.erase(state.taken.begin() + at, state.taken.begin() + at + static_cast<std::ptrdiff_t>(count));
    state.taken_in.erase(state.taken_in.begin() + at, state.taken_in.begin() + at + static_cast<std::ptrdiff_t>(count));
    for (const auto& u : replacement) ++state.taken_keys[taken_key(u)];
    state.taken_in.insert(state.taken_in.begin() + at, replacement.size(), state.responses);
    if (count > 0)
        emit_final_segment(state, replacement.empty() ? std::string() : replacement.front().text, tx,
                           AsrRevision{first, count});
    for (std::size_t i = count > 0 ? 1 : 0; i < replacement.size(); ++i)
        emit_final_segment(state, replacement[i].text, tx);
    state.taken.insert(state.taken.begin() + at, std::make_move_iterator(replacement.begin()),
                       std::make_move_iterator(replacement.end()));
}

// A whole list: the closed sentences it lists are the turn's. What it keeps as it was stays; from
// the first change on, its sentences take the place of the rest. True when a final was sent.
bool take_whole_list(VolcengineResultState& state, std::vector<TakenUtterance> closed, ResultSender& tx) {
    std::size_t same = 0;
    while (same < state.taken.size() && same < closed.size() && state.taken[same].text == closed[same].text) {
        // The same words: only the times may have moved, and the receiver holds the words.
        if (!(state.taken[same] == closed[same])) {
            forget_key(state, state.taken[same]);
            state.taken[same] = std::move(closed[same]);
            ++state.taken_keys[taken_key(state.taken[same])];
        }
        ++same;
    }
    if (same == state.taken.size() && same == closed.size()) return false;
    std::vector<TakenUtterance> rest(std::make_move_iterator(closed.begin() + static_cast<std::ptrdiff_t>(same)),
                                     std::make_move_iterator(closed.end()));
    replace_taken(state, same, state.taken.size() - same, std::move(rest), tx);
    return true;
}

// Sentences sent once each: each follows what was taken, or takes the place of the sentences of
// earlier responses it reads again. True when a final was sent.
bool take_new_sentences(VolcengineResultState& state, std::vector<TakenUtterance> closed, ResultSender& tx) {
    bool sent = false;
    for (auto& next : closed) {
        std::optional<std::size_t> first, last;
        for (std::size_t i = 0; i < state.taken.size(); ++i) {
            if (state.taken_in[i] == state.responses || !revises(state.taken[i], next)) continue;
            if (!first) first = i;
            last = i;
        }
        if (first && *first == *last && state.taken[*first].text == next.text) {
            // Read again to the same words: nothing changes for the receiver.
            forget_key(state, state.taken[*first]);
            state.taken[*first] = std::move(next);
            state.taken_in[*first] = state.responses;
            ++state.taken_keys[taken_key(state.taken[*first])];
            continue;
        }
        const std::size_t at = first.value_or(state.taken.size());
        const std::size_t count = first ? *last - *first + 1 : 0;
        std::vector<TakenUtterance> one;
        one.push_back(std::move(next));
        replace_taken(state, at, count, std::move(one), tx);
        sent = true;
    }
    return sent;
}

// The closed sentences of one response; true when a final was sent.
bool take_closed(VolcengineResultState& state, std::vector<TakenUtterance> closed, ResultSender& tx) {
    ++state.responses;
    const bool whole_list = state.taken.empty() || std::any_of(closed.begin(), closed.end(), [&](const auto& u) {
                                return state.taken_keys.contains(taken_key(u));
                            });
    return whole_list ? take_whole_list(state, std::move(closed), tx)
                      : take_new_sentences(state, std::move(closed), tx);
}

void apply_asr_result(VolcengineResultState& state, const AsrResult& result, bool is_final, ResultSender& tx) {
    if (result.utterances.empty()) {
        // No utterances: the result's whole text is all there is.
        const std::string text(trim_unicode(result.text));
        if (text.empty()) {
            withdraw_partial_text(state, tx);
        } else if (is_final) {
            // The whole text of the session: it stands for every segment taken before it.
            std::vector<TakenUtterance> whole;
            whole.push_back(TakenUtterance{text, 0, 0});
            ++state.responses;
            replace_taken(state, 0, state.taken.size(), std::move(whole), tx);
            state.partial_text.clear();
        } else {
            emit_partial_text(state, text, tx);
        }
        return;
    }
    std::optional<std::string> interim;
    std::vector<TakenUtterance> closed;
    for (const auto& utterance : result.utterances) {
        std::string text(trim_unicode(utterance.text));
        if (text.empty()) continue;
        if (is_final || utterance.definite) {
            closed.push_back({std::move(text), utterance.start_time, utterance.end_time});
        } else {
            interim = std::move(text);
        }
    }
    const bool final_sent = !closed.empty() && take_closed(state, std::move(closed), tx);
    // The receiver drops its hypothesis at a final: one still pending is sent again.
    if (final_sent) state.partial_text.clear();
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
