/*
 * Turns recorded 16-bit samples into one multipart transcription request and reads the JSON reply.
 * The provider wraps the samples with wav_from_pcm16, places that file in build_transcription_body
 * under a fresh new_boundary, posts it to transcription_url and gives a 2xx body to
 * parse_transcription_response. The functions here do no networking and report bad replies as
 * ProviderError values. The only state kept between calls is a UUID generator for each thread.
 */
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include "quor_voice_provider/openai_protocol.hpp"
#include "quor_voice_provider/text.hpp"

#include "base/json/tree_text.hpp"

namespace quor::voice::openai {
namespace {

using nlohmann::json;

// Least significant byte first, as RIFF fields need: 16000 (0x3E80) over 4 bytes gives 80 3E 00
// 00. `bytes` must not exceed 4, because shifting a 32-bit value by 32 or more is undefined.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

OpenAiConfig openai_voice_config_default() { return OpenAiConfig{}; }

std::string transcription_url(std::string_view base_url) {
    // A base that already names the endpoint is used as given. Otherwise trailing slashes go
    // first, so a path of "/v1//" becomes "/v1/audio/transcriptions".
    if (base_url.ends_with("/audio/transcriptions")) return std::string(base_url);
    std::string url(base_url);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + "/audio/transcriptions";
}

// The samples must already be mono 16-bit little-endian: they are appended unconverted behind a
// 44-byte header.
std::string wav_from_pcm16(std::string_view pcm, std::uint32_t sample_rate) {
    std::string out;
    out.reserve(44 + pcm.size());
    const auto data_size = static_cast<std::uint32_t>(pcm.size());
    out += "RIFF";
    // RIFF counts what follows this field: 36 more header bytes plus the samples. 32000 bytes of
    // samples give 32036 here and a file of 32044. Both sizes are 32-bit, so the samples must stay
    // below 4 GiB less 36 bytes.
    put_le(out, 36 + data_size, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);  // format chunk size
    put_le(out, 1, 2);   // PCM
    put_le(out, 1, 2);   // mono
    put_le(out, sample_rate, 4);
    put_le(out, sample_rate * 2, 4);  // bytes per second
    put_le(out, 2, 2);                // block align
    put_le(out, 16, 2);               // bits per sample
    out += "data";
    put_le(out, data_size, 4);
    out.append(pcm);
    return out;
}

std::string new_boundary() {
    // One generator per thread, since a Boost generator must not be used by two threads at once.
    thread_local boost::uuids::random_generator generator;
    std::string id = boost::uuids::to_string(generator());
    // Without hyphens the id is 32 hex digits, so the boundary has 42 characters, within the 70
    // that multipart allows.
    std::erase(id, '-');
    return "----orvane" + id;
}

// The CRLF before each delimiter belongs to the delimiter and not to the part, so the WAV bytes
// arrive unchanged. The body is not searched for the boundary; its randomness keeps the two apart.
MultipartBody build_transcription_body(std::string_view boundary, std::string_view wav, std::string_view model) {
    const std::string dashes = "--" + std::string(boundary);
    std::string body;
    body.reserve(wav.size() + 512);
    body += dashes + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n\r\n";
    body.append(wav);
    body += "\r\n" + dashes + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n";
    body.append(model);
    // The verbose format is what makes the service add language, duration and segments to the
    // text.
    body += "\r\n" + dashes + "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\nverbose_json\r\n";
    body += dashes + "--\r\n";
    return {"multipart/form-data; boundary=" + std::string(boundary), std::move(body)};
}

// Only `text` is required. A missing optional field keeps its default, but one of the wrong type
// fails the whole reply.
std::expected<TranscriptionResponse, ProviderError> parse_transcription_response(std::string_view body) {
    auto failure = [](std::string what) {
        return std::unexpected(ProviderError::protocol("OpenAI ASR parse: " + what));
    };
    // Depth is measured on the raw text, so an overly nested body is refused before a tree is
    // built.
    if (json_nests_deeper_than(body)) return failure(std::string(kServiceJsonTooDeep));
    // A JSON library exception becomes a protocol error here, because the caller runs on a pool
    // thread where nothing may be thrown.
    try {
        const json reply = orvane::json::parse_tree(body);
        if (!reply.is_object()) return failure("expected an object");
        TranscriptionResponse response;
        auto text = reply.find("text");
        if (text == reply.end()) return failure("missing field `text`");
        if (!text->is_string()) return failure("invalid type for `text`");
        response.text = text->get<std::string>();
        if (auto it = reply.find("language"); it != reply.end() && !it->is_null()) {
            if (!it->is_string()) return failure("invalid type for `language`");
            response.language = it->get<std::string>();
        }
        if (auto it = reply.find("duration"); it != reply.end() && !it->is_null()) {
            if (!it->is_number()) return failure("invalid type for `duration`");
            response.duration = it->get<double>();
        }
        // Unlike language and duration, a null here does not count as absent: it fails the array
        // test.
        if (auto it = reply.find("segments"); it != reply.end()) {
            if (!it->is_array()) return failure("invalid type for `segments`");
            for (const json& item : *it) {
                if (!item.is_object()) return failure("invalid segment");
                TranscriptionSegmentResponse segment;
                if (auto id = item.find("id"); id != item.end()) {
                    // The range is tested in 64 bits before narrowing, so an id of 2147483648 is
                    // refused instead of wrapping to a negative number.
                    if (!id->is_number_integer() || id->get<std::int64_t>() < INT32_MIN ||
                        id->get<std::int64_t>() > INT32_MAX) {
                        return failure("invalid segment `id`");
                    }
                    segment.id = static_cast<std::int32_t>(id->get<std::int64_t>());
                }
                // Each key is paired with the field it fills, so both times follow one rule:
                // absent keeps the default, anything but a number fails.
                for (auto [key, slot] : {std::pair{"start", &segment.start}, {"end", &segment.end}}) {
                    if (auto v = item.find(key); v != item.end()) {
                        if (!v->is_number()) return failure(std::string("invalid segment `") + key + "`");
                        *slot = v->get<double>();
                    }
                }
                if (auto t = item.find("text"); t != item.end()) {
                    if (!t->is_string()) return failure("invalid segment `text`");
                    segment.text = t->get<std::string>();
                }
                response.segments.push_back(std::move(segment));
            }
        }
        return response;
    } catch (const json::exception& e) {
        return failure(e.what());
    }
}

}  // namespace quor::voice::openai
