#include "voice_data/text_rules.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/utf8.hpp"

namespace orvane::voice_data {

namespace {

// One code point from `text` at `at`; an invalid byte reads as itself (U+FFFD would change the
// text) and advances one byte.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    at += length;
    return cp;
}

bool is_control_code_point(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_subject_key_character(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        const char32_t cp = next_code_point(text, at);
        if (utf8::is_unicode_white_space(cp)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.append(text.substr(start, at - start));
    }
    return out;
}

std::size_t scalar_count(std::string_view text) noexcept {
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        (void)next_code_point(text, at);
        ++count;
    }
    return count;
}

std::string first_scalars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at < text.size(); ++i) (void)next_code_point(text, at);
    return std::string(text.substr(0, at));
}

std::string prompt_line_text(std::string_view text) {
    std::string spaced;
    spaced.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        const char32_t cp = next_code_point(text, at);
        if (is_control_code_point(cp))
            spaced.push_back(' ');
        else
            spaced.append(text.substr(start, at - start));
    }
    return collapse_whitespace(spaced);
}

std::string memory_profile_subject_key(std::string_view subject) {
    const std::string_view trimmed = utf8::trim_white_space(subject);
    std::string key;
    bool pending_dash = false;
    std::size_t at = 0;
    while (at < trimmed.size()) {
        const char32_t cp = next_code_point(trimmed, at);
        if (!is_subject_key_character(cp)) {
            pending_dash = !key.empty();
            continue;
        }
        if (pending_dash) key.push_back('-');
        pending_dash = false;
        if (cp < 0x80) {
            key.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
            continue;
        }
        icu::UnicodeString one(static_cast<UChar32>(cp));
        one.toLower(icu::Locale::getRoot());
        for (int32_t i = 0; i < one.length();) {
            const UChar32 lowered = one.char32At(i);
            orvane::utf8::append_code_point(key, static_cast<char32_t>(lowered));
            i += U16_LENGTH(lowered);
        }
    }
    return key;
}

std::vector<std::string> normalize_memory_aliases(std::vector<std::string> aliases) {
    std::vector<std::string> kept;
    for (auto& alias : aliases) {
        if (kept.size() >= 12) break;
        std::string collapsed = collapse_whitespace(alias);
        if (collapsed.empty() || scalar_count(collapsed) > 80) continue;
        bool repeated = false;
        for (const auto& seen : kept) repeated = repeated || seen == collapsed;
        if (!repeated) kept.push_back(std::move(collapsed));
    }
    return kept;
}

std::string new_uuid_text() {
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

std::string new_uuid_hex() {
    std::string text = new_uuid_text();
    std::erase(text, '-');
    return text;
}

}  // namespace orvane::voice_data
