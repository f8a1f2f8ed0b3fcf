#include "base/json/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvane::json {

namespace {
// Stays a template so that the shortest digits are found for the type itself: 0.1f gives 0.1,
// while the same value widened to double would give 0.10000000149011612.
template <class F>
void append_real(std::string& out, F value, FloatForm form) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The sign goes out first, so everything below works on a magnitude. signbit also catches
    // negative zero, which becomes -0.0.
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    if (value == 0) {
        out += "0.0";
        return;
    }
    // Shortest round-trip digits in scientific form: "d.ddde[+-]XX".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t e = sci.find('e');
    std::string digits;
    digits.reserve(20);
    for (std::size_t i = 0; i < e; ++i)
        if (sci[i] != '.') digits.push_back(sci[i]);
    // The copy gives atoi the terminating null that the view lacks. It reads the sign and leading
    // zero, so "-05" becomes -5.
    int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
    int length = static_cast<int>(digits.size());
    // Exponents from -5 to 15 are written out in full. With the digits 15, exponent 3 gives
    // 1500.0, exponent 0 gives 1.5 and exponent -3 gives 0.0015. 1e16 is the first power of ten to
    // keep an exponent, as 1e16 or 1e+16 depending on form.
    if (exp10 >= -5 && exp10 < 16) {
        int point = exp10 + 1;  // digits before the decimal point
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= length) {
            out += digits;
            out.append(static_cast<std::size_t>(point - length), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(point));
        }
        return;
    }
    out.push_back(digits[0]);
    if (length > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    if (exp10 < 0) {
        out.push_back('-');
    } else if (form == FloatForm::signed_exponent) {
        out.push_back('+');
    }
    out += std::to_string(std::abs(exp10));
}
}  // namespace

void append_double(std::string& out, double value, FloatForm form) { append_real(out, value, form); }
void append_float(std::string& out, float value, FloatForm form) { append_real(out, value, form); }

// Bytes from 0x7F up are copied unchanged, so the output is valid UTF-8 only if text is.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // run is the first byte not yet copied. The stretch before the escape goes out in one
        // append, and is empty when two escapes are adjacent.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void append_quoted_for_error(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            default: break;
        }
        unsigned cp = 0;
        bool control = false;
        if (c < 0x20 || c == 0x7F) {
            cp = c;
            control = true;
        } else if (c == 0xC2 && i + 1 < text.size()) {
            // U+0080..U+009F, the C1 controls.
            unsigned char d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0x80 && d <= 0x9F) {
                cp = d;
                control = true;
                ++i;
            }
        }
        if (control) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

// Scans in one pass without recursion, so deep input costs no stack here. Brackets inside strings
// do not count. With limit 2, "[[]]" passes and "[[[" returns true at the third bracket. It does
// not validate: a closer at depth zero is ignored.
bool nests_deeper_than(std::string_view text, std::size_t limit) noexcept {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace orvane::json
