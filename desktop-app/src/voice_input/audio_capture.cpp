#include "voice_input/audio_capture.hpp"

#include <ctime>
#include <cstdio>

#include "base/logging.hpp"

namespace orvane::voice_input {

namespace {

constexpr std::string_view kAudioCaptureLog = "app_lib::voice_input::audio_capture";

// The byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t capture_utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

bool capture_name_keeps(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// `path` made absolute and without "." or ".." parts, following the links that exist.
std::filesystem::path capture_resolved(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return std::filesystem::absolute(path).lexically_normal();
    return resolved.lexically_normal();
}

bool capture_inside(const std::filesystem::path& directory, const std::filesystem::path& root) {
    const auto dir = capture_resolved(directory), base = capture_resolved(root);
    auto d = dir.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++d) {
        if (b->empty()) continue;  // a trailing separator
        if (d == dir.end() || *d != *b) return false;
    }
    return true;
}

}  // namespace

std::string capture_file_name_part(std::string_view text) {
    std::string out;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size() && characters < kCaptureNamePartLimit; ++characters) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = std::min(capture_utf8_length(lead), text.size() - at);
        out += length == 1 && capture_name_keeps(lead) ? static_cast<char>(lead) : '_';
        at += length;
    }
    return out.empty() ? std::string("unknown") : out;
}

std::string capture_timestamp(std::chrono::system_clock::time_point at) {
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

std::expected<std::filesystem::path, std::string> transcription_capture_path(
    const std::filesystem::path& directory, const std::optional<std::filesystem::path>& capture_root,
    std::string_view host_label, std::string_view session_label, std::chrono::system_clock::time_point at) {
    if (!capture_root) return std::unexpected(std::string("no capture folder in the data folder"));
    if (!capture_inside(directory, *capture_root)) {
        return std::unexpected("capture folder outside " + capture_root->string());
    }
    const std::string name = capture_timestamp(at) + "_" + capture_file_name_part(host_label) + "_" +
                             capture_file_name_part(session_label) + ".wav";
    return directory / name;
}

std::optional<std::filesystem::path> arm_transcription_audio_capture(const VoiceApp& app, std::string_view host_label,
                                                                     std::string_view session_label) {
    if (!app.audio_capture) return std::nullopt;
    const auto directory = app.audio_capture->output_directory();
    if (!directory) return std::nullopt;
    auto path = transcription_capture_path(*directory, app.capture_root, host_label, session_label,
                                           std::chrono::system_clock::now());
    if (!path) {
        ORVANE_LOG_WARN(kAudioCaptureLog, "[VoiceInput] Transcription audio capture refused: {}", path.error());
        return std::nullopt;
    }
    ORVANE_LOG_INFO(kAudioCaptureLog, "[VoiceInput] Transcription audio capture armed path={}", path->string());
    return std::move(*path);
}

}  // namespace orvane::voice_input
