/*
 * Cuts the diagnostic tail off a recognised transcript and picks the text a turn ends with. The
 * split and the choice between texts both rest on a search for the earliest marker and on a blank
 * test that ignores white space at both ends. Character counts and prefixes work on raw UTF-8
 * bytes.
 */
#include "voice_input/final_text.hpp"

#include "base/utf8.hpp"

namespace orvane::voice_input {

std::optional<std::size_t> find_asr_diagnostic_start(std::string_view text) {
    std::optional<std::size_t> earliest;
    // Markers overlap: in "protocol error: ASR error: x" the shorter "ASR error:" matches at 16
    // and the longer marker at 0. Taking the lowest offset keeps the message whole.
    for (std::string_view marker : kAsrDiagnosticMarkers) {
        const std::size_t at = text.find(marker);
        if (at != std::string_view::npos && (!earliest || at < *earliest)) earliest = at;
    }
    return earliest;
}

SplitTranscript split_asr_diagnostic_suffix(std::string transcript) {
    const auto start = find_asr_diagnostic_start(transcript);
    if (!start) return {std::move(transcript), std::nullopt};
    const std::string_view all(transcript);
    return {std::string(utf8::trim_white_space(all.substr(0, *start))),
            std::string(utf8::trim_white_space(all.substr(*start)))};
}

TurnFinalText separate_turn_final_text(std::string transcript) {
    auto split = split_asr_diagnostic_suffix(std::move(transcript));
    if (!is_blank(split.text) || !split.diagnostic) return {std::move(split.text), std::move(split.diagnostic)};
    return {std::nullopt, std::move(split.diagnostic)};
}

ResolvedFinalText resolve_final_text(std::string primary, std::optional<std::string> provider_segment_final,
                                     std::optional<std::string> latest_partial) {
    // The split only tests the primary text: "hello ASR error: x" is returned with its diagnostic
    // still in it, while "ASR error: x" falls through to the fallbacks.
    if (!is_blank(split_asr_diagnostic_suffix(primary).text)) return {std::move(primary), false, false};
    if (provider_segment_final && !is_blank(*provider_segment_final)) {
        return {std::move(*provider_segment_final), true, false};
    }
    if (latest_partial && !is_blank(*latest_partial)) return {std::move(*latest_partial), false, true};
    return {std::move(primary), false, false};
}

bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted, so "é" (C3 A9) adds one.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

std::string char_prefix(std::string_view text, std::size_t limit) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut waits for the next character's first byte: "aéb" with limit 2 is cut at byte
            // 3, after both bytes of "é".
            if (seen == limit) return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

}  // namespace orvane::voice_input
