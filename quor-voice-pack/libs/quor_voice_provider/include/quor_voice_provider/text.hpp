#pragma once

// Small text helpers shared by the providers.

#include <cstddef>
#include <string>
#include <string_view>

namespace quor::voice {

// Trims ASCII white space (space, tab, LF, VT, FF, CR) at both ends.
std::string_view trim_ascii(std::string_view text) noexcept;

// Trims Unicode white space at both ends; invalid UTF-8 is trimmed of ASCII white space only.
std::string_view trim_unicode(std::string_view text) noexcept;

std::string ascii_lower(std::string_view text);

// A header value the HTTP layer accepts: tab, or bytes 32..255 except 127. Refuses CR and LF.
bool is_valid_header_value(std::string_view value) noexcept;

// The words of a text, for telling whether two transcripts say the same: case folded, letters
// and digits kept, every run of anything else one space, none at either end. Invalid UTF-8 is
// compared as given.
std::string comparable_words(std::string_view text);

// How deeply a service's JSON message may nest arrays and objects. Read into a tree, every level
// costs some 75 bytes, so a 16 MiB message of "[" alone would take more than a gigabyte; the
// services' messages nest a few levels.
inline constexpr std::size_t kMaxServiceJsonDepth = 128;
// What a message reader reports for a message nested deeper than that.
inline constexpr std::string_view kServiceJsonTooDeep = "recursion limit exceeded";

// Whether JSON text opens more than `limit` arrays and objects inside one another (brackets in
// strings do not count). Looked at before a service's message is read into a tree.
bool json_nests_deeper_than(std::string_view text, std::size_t limit = kMaxServiceJsonDepth) noexcept;

// Standard padded Base64 (RFC 4648).
std::string base64_encode(std::string_view data);

}  // namespace quor::voice
