#pragma once

// Which text a finished voice turn delivers. Recognition errors can reach a transcript as plain
// text (a timeout reported mid-turn); these functions find that diagnostic tail, cut it off, and
// choose the turn's text from a primary text and two fallbacks. Pure functions over UTF-8 text.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::voice_input {

// Each opens diagnostic text; matched exactly, anywhere in the transcript.
inline constexpr std::array<std::string_view, 5> kAsrDiagnosticMarkers = {
    "ASR error:", "ASR engine error:", "protocol error: ASR error:", "Timeout waiting next packet",
    "Handle response: pre-handle"};

struct SplitTranscript {
    std::string text;
    std::optional<std::string> diagnostic;
    friend bool operator==(const SplitTranscript&, const SplitTranscript&) = default;
};

// A turn's final transcript as its spoken text and its diagnostic. The text is absent only when
// the transcript held nothing but a diagnostic.
struct TurnFinalText {
    std::optional<std::string> text;
    std::optional<std::string> diagnostic;
    friend bool operator==(const TurnFinalText&, const TurnFinalText&) = default;
};

struct ResolvedFinalText {
    std::string text;  // as given: neither trimmed nor stripped
    bool used_provider_segment_final = false;
    bool used_latest_partial = false;
    friend bool operator==(const ResolvedFinalText&, const ResolvedFinalText&) = default;
};

// The lowest byte offset at which any marker begins.
std::optional<std::size_t> find_asr_diagnostic_start(std::string_view text);
// Without a marker the transcript comes back untouched; otherwise both parts are trimmed.
SplitTranscript split_asr_diagnostic_suffix(std::string transcript);
// Spoken text left before a diagnostic: both parts, trimmed (a transcript without one comes back
// untouched). Nothing spoken and no diagnostic: the transcript as it was. Only a diagnostic: no
// text, the diagnostic.
TurnFinalText separate_turn_final_text(std::string transcript);
// The primary text while something is left of it before its diagnostic; else the first non-blank
// fallback; else the primary text.
ResolvedFinalText resolve_final_text(std::string primary, std::optional<std::string> provider_segment_final,
                                     std::optional<std::string> latest_partial);

// Blank: nothing left after removing Unicode white space at both ends.
bool is_blank(std::string_view text);
// Unicode characters (code points), not bytes.
std::size_t char_count(std::string_view text);
// The first `limit` characters of `text`.
std::string char_prefix(std::string_view text, std::size_t limit);

}  // namespace orvane::voice_input
