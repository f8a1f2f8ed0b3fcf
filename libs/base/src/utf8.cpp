/*
 * Checks, repairs, trims, shortens and compares UTF-8 text held in plain byte strings. A strict
 * decoder underlies both validation and trimming, while replace_invalid has its own byte checks
 * because it must know how much of a broken sequence to skip. The ASCII case helpers work on
 * single bytes and leave all others alone.
 */
#include "base/utf8.hpp"
#include "base/utf8_truncate.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace orvane::utf8 {
namespace {

// Decodes one code point at `pos`; returns its length, or 0 when the bytes are not well-formed.
std::size_t decode(std::string_view s, std::size_t pos, char32_t& out) noexcept {
    // pos must be inside s, as this byte is read unchecked. On failure out is left unset.
    const auto b0 = static_cast<std::uint8_t>(s[pos]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (pos + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<std::uint8_t>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values
    // above U+10FFFF are refused as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

}  // namespace

// Does not check cp, which must be a Unicode scalar value: a surrogate would become three bytes
// that is_valid rejects. U+20AC gives E2 82 AC.
void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII, eight bytes at a time: most of the text this checks is ASCII.
        while (pos + 8 <= text.size()) {
            std::uint64_t word;
            // memcpy avoids an unaligned read. The mask tests the top bit of each byte, so byte
            // order does not matter.
            std::memcpy(&word, text.data() + pos, sizeof word);
            if (word & 0x8080808080808080ull) break;
            pos += 8;
        }
        // The loop above may have consumed everything, and decode must not be called at the end.
        if (pos >= text.size()) break;
        char32_t cp;
        const std::size_t len = decode(text, pos, cp);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

// Puts one U+FFFD in place of each broken piece and copies valid text unchanged. E2 82 41 gives
// one replacement and then A, because E2 82 was a valid start. E0 80 gives two, because 80 cannot
// follow E0.
std::string replace_invalid(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        const unsigned char b0 = byte(i);
        if (b0 < 0x80) {
            std::size_t end = i + 1;
            while (end < s.size() && byte(end) < 0x80) ++end;
            out.append(s.substr(i, end - i));
            i = end;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            // The narrower ranges keep out overlong forms (E0, F0), surrogates (ED) and values
            // above U+10FFFF (F4).
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = 1;
        bool ok = true;
        for (; j <= need; ++j) {
            if (i + j >= s.size()) {
                ok = false;
                break;
            }
            const unsigned char b = byte(i + j);
            const unsigned char l = j == 1 ? lo : 0x80;
            const unsigned char h = j == 1 ? hi : 0xBF;
            if (b < l || b > h) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(s.substr(i, need + 1));
            i += need + 1;
        } else {
            out += kReplacement;
            // j counts the lead byte and the continuation bytes accepted, so the offending byte is
            // looked at again as a possible start.
            i += j;  // the maximal subpart that was valid so far
        }
    }
    return out;
}

bool is_unicode_white_space(char32_t cp) noexcept {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Returns a view into text, which must outlive it. Malformed bytes count as content and stop the
// trimming.
std::string_view trim_white_space(std::string_view text) noexcept {
    // Most texts start and end with a visible ASCII character: no white space of any script is one,
    // and a last byte below 0x80 ends no longer sequence, so there is nothing to decode.
    const auto visible_ascii = [](char c) { return c > ' ' && c < 0x7f; };
    if (!text.empty() && visible_ascii(text.front()) && visible_ascii(text.back())) return text;
    // Leading: decode forwards.
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        const std::size_t len = decode(text, begin, cp);
        if (len == 0 || !is_unicode_white_space(cp)) break;
        begin += len;
    }
    // Trailing: step back to the start of each code point.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        const std::size_t len = decode(text, start, cp);
        // The length must match exactly: in a space followed by a stray 0x80, decode reads one
        // byte of two, so nothing is cut.
        if (len != end - start || !is_unicode_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Counts code points, not bytes, and never cuts inside one. With max_chars 5, "abcde" stays whole
// and "abcdefg" becomes "ab...". Below 3 there is no room for text, so a longer input becomes just
// the three dots.
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars) {
    const std::size_t kept = max_chars < 3 ? 0 : max_chars - 3;
    std::size_t chars = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        // Remembers where the kept part would end, before it is known whether the text is too
        // long.
        if (chars == kept) cut = std::min(cut, i);
        if (++chars > max_chars) return std::string(text.substr(0, cut)) + "...";
    }
    return std::string(text);
}

bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

namespace {
constexpr char ascii_lower_byte(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Folds only A to Z, so an accented letter matches only its own bytes. The early size check is
// valid because folding never changes the length.
bool ascii_case_equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower_byte(a[i]) != ascii_lower_byte(b[i])) return false;
    }
    return true;
}

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower_byte(c);
    return out;
}

}  // namespace orvane::utf8
