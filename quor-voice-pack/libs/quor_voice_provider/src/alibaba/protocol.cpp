#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include <cctype>

#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"
#include "quor_voice_provider/alibaba_protocol.hpp"
#include "quor_voice_provider/text.hpp"

namespace quor::voice::alibaba {
namespace {

using nlohmann::json;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// A member of an object, or null when the value is not an object or lacks it.
const json* member(const json* value, const char* key) {
    if (!value || !value->is_object()) return nullptr;
    auto it = value->find(key);
    return it == value->end() ? nullptr : &*it;
}

const std::string* string_member(const json* value, const char* key) {
    const json* found = member(value, key);
    return found && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

const bool* bool_member(const json* value, const char* key) {
    const json* found = member(value, key);
    return found && found->is_boolean() ? found->get_ptr<const bool*>() : nullptr;
}

bool ends_with_remove(std::string& text, std::string_view suffix) {
    if (!text.ends_with(suffix)) return false;
    text.erase(text.size() - suffix.size());
    return true;
}

std::string event_id(std::string_view kind) { return "event_" + std::string(kind) + "_" + new_uuid_v4(); }

}  // namespace

bool uses_qwen_realtime(std::string_view model_id) {
    return orvane::utf8::trim_white_space(model_id).starts_with(kQwenRealtimeModelPrefix);
}

std::string dashscope_endpoint_url(std::string_view base_url) {
    std::string url = replace_all(std::string(base_url), "https://", "wss://");
    url = replace_all(std::move(url), "http://", "ws://");
    return url + "/api-ws/v1/inference/";
}

json build_dashscope_run_task(std::string_view task_id, std::string_view model_id, std::uint32_t sample_rate) {
    return json{{"header", {{"action", "run-task"}, {"task_id", task_id}, {"streaming", "duplex"}}},
                {"payload",
                 {{"task_group", "audio"},
                  {"task", "asr"},
                  {"function", "recognition"},
                  {"model", model_id},
                  {"parameters", {{"format", "pcm"}, {"sample_rate", sample_rate}}},
                  {"input", json::object()}}}};
}

json build_dashscope_finish_task(std::string_view task_id) {
    return json{{"header", {{"action", "finish-task"}, {"task_id", task_id}, {"streaming", "duplex"}}},
                {"payload", {{"input", json::object()}}}};
}

std::expected<DashScopeEvent, ProviderError> parse_dashscope_event(std::string_view text) {
    if (json_nests_deeper_than(text)) {
        return std::unexpected(ProviderError::protocol("parse ASR event: " + std::string(kServiceJsonTooDeep)));
    }
    json message;
    try {
        message = orvane::json::parse_tree(text);
    } catch (const json::exception& e) {
        return std::unexpected(ProviderError::protocol(std::string("parse ASR event: ") + e.what()));
    }
    const json* header = member(&message, "header");
    const std::string* event = string_member(header, "event");
    if (!event) return Ignored{};
    if (*event == "task-started") return TaskStarted{};
    if (*event == "task-finished") return TaskFinished{};
    if (*event == "task-failed") {
        const std::string* code = string_member(header, "error_code");
        const std::string* detail = string_member(header, "error_message");
        return TaskFailed{(code ? *code : "") + " " + (detail ? *detail : "")};
    }
    if (*event != "result-generated" && *event != "sentence-begin" && *event != "sentence-end") {
        return Ignored{};
    }
    const json* output = member(member(&message, "payload"), "output");
    const json* sentence = member(output, "sentence");
    const std::string* recognised = string_member(output, "text");
    if (!recognised) recognised = string_member(sentence, "text");
    if (!recognised || recognised->empty()) return Ignored{};
    bool final = false;
    if (const bool* is_final = bool_member(output, "is_final")) {
        final = *is_final;
    } else if (const bool* sentence_end = bool_member(sentence, "sentence_end")) {
        final = *sentence_end;
    }
    if (*event == "sentence-end") final = true;
    if (final) return FinalText{*recognised};
    return PartialText{*recognised};
}

std::string build_qwen_realtime_url(std::string_view base_url, std::string_view model_id) {
    std::string base(orvane::utf8::trim_white_space(base_url));
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!ends_with_remove(base, "/compatible-mode/v1")) ends_with_remove(base, "/compatible-mode");
    if (!ends_with_remove(base, "/api-ws/v1/realtime") && !ends_with_remove(base, "/api-ws/v1/inference")) {
        ends_with_remove(base, "/api-ws/v1");
    }
    if (base.empty()) {
        base = kDefaultRealtimeOrigin;
    } else {
        base = replace_all(std::move(base), "https://", "wss://");
        base = replace_all(std::move(base), "http://", "ws://");
    }
    // The model id is escaped: a stored value must not be able to add query parameters. Ordinary
    // model ids (letters, digits, '-', '.', '_') come out unchanged.
    std::string url = base + "/api-ws/v1/realtime?model=";
    for (char c : orvane::utf8::trim_white_space(model_id)) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            url.push_back(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            url += {'%', kHex[byte >> 4], kHex[byte & 15]};
        }
    }
    return url;
}

json build_qwen_session_update(std::uint32_t sample_rate) {
    return json{{"event_id", event_id("session_update")},
                {"type", "session.update"},
                {"session",
                 {{"modalities", json::array({"text"})},
                  {"input_audio_format", "pcm"},
                  {"sample_rate", sample_rate},
                  {"turn_detection", nullptr}}}};
}

json build_qwen_audio_append(std::string_view pcm_bytes) {
    return json{{"event_id", event_id("audio_append")},
                {"type", "input_audio_buffer.append"},
                {"audio", base64_encode(pcm_bytes)}};
}

json build_qwen_audio_commit() {
    return json{{"event_id", event_id("audio_commit")}, {"type", "input_audio_buffer.commit"}};
}

json build_qwen_session_finish() { return json{{"event_id", event_id("session_finish")}, {"type", "session.finish"}}; }

std::expected<QwenRealtimeEvent, ProviderError> parse_qwen_realtime_event(std::string_view text) {
    if (json_nests_deeper_than(text)) {
        return std::unexpected(
            ProviderError::protocol("parse Qwen-ASR realtime event: " + std::string(kServiceJsonTooDeep)));
    }
    json message;
    try {
        message = orvane::json::parse_tree(text);
    } catch (const json::exception& e) {
        return std::unexpected(ProviderError::protocol(std::string("parse Qwen-ASR realtime event: ") + e.what()));
    }
    const std::string* type = string_member(&message, "type");
    if (!type) return Ignored{};
    if (*type == "conversation.item.input_audio_transcription.text") {
        const std::string* part = string_member(&message, "text");
        const std::string* stash = string_member(&message, "stash");
        std::string joined = (part ? *part : "") + (stash ? *stash : "");
        if (joined.empty()) return Ignored{};
        return PartialText{std::move(joined)};
    }
    if (*type == "conversation.item.input_audio_transcription.completed") {
        const std::string* transcript = string_member(&message, "transcript");
        if (!transcript || transcript->empty()) return Ignored{};
        return FinalText{*transcript};
    }
    if (*type == "session.finished") return SessionFinished{};
    if (*type == "error") {
        const json* record = member(&message, "error");
        if (!record) record = &message;
        const std::string* code = string_member(record, "code");
        const std::string* detail = string_member(record, "message");
        if (!detail) detail = string_member(&message, "message");
        const std::string body = detail ? *detail : "Qwen-ASR realtime error";
        if (code && !code->empty()) return ServerError{*code + " " + body};
        return ServerError{body};
    }
    return Ignored{};
}

std::string new_uuid_v4() {
    // Boost's random generator draws from the operating system's cryptographic source.
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

}  // namespace quor::voice::alibaba
