#pragma once

// The text rules the personal data shares: white space collapsed, characters counted as Unicode
// scalar values, prompt text kept to one line, subject keys and random ids.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::voice_data {

// The pieces between runs of Unicode white space, joined by one space; blank gives "".
std::string collapse_whitespace(std::string_view text);

// Unicode scalar values of valid UTF-8 (an invalid byte counts as one).
std::size_t scalar_count(std::string_view text) noexcept;

// The first `count` scalar values of `text`.
std::string first_scalars(std::string_view text, std::size_t count);

// Text that goes into a prompt line: control characters (C0, DEL, C1) become white space, then the
// white space is collapsed, so a stored value never opens a new line or forges another fact.
std::string prompt_line_text(std::string_view text);

// The subject key of a memory profile item: letters and digits kept and fully lower-cased, each run
// of anything else between two kept characters one "-"; "" when the subject has no letter or digit.
std::string memory_profile_subject_key(std::string_view subject);

// Each alias collapsed; empty, longer than 80 characters or repeated (byte for byte) ones dropped;
// at most 12 kept.
std::vector<std::string> normalize_memory_aliases(std::vector<std::string> aliases);

// A random version-4 UUID from a cryptographic source, lower-case, hyphenated (36 characters).
std::string new_uuid_text();
// The same 32 digits without hyphens.
std::string new_uuid_hex();

}  // namespace orvane::voice_data
