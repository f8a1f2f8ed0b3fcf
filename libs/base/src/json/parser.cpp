/*
 * Turns JSON text into a flat list of nodes in one recursive-descent pass and words syntax errors
 * with a line and column. parse_document checks the size, prepares the Document and runs a Parser,
 * whose value() dispatches to array(), object(), string() and number(). A container's node is
 * stored before its children, and its next index points past the whole subtree, so siblings are
 * reached without visiting descendants. String nodes view either the input text or the document's
 * arena, so both have to outlive the nodes. When partial results are kept, a broken document can
 * still come back as a success with its error stored beside the nodes.
 */
#include "base/json/node.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

namespace orvane::json {

LineColumn Document::position_of(std::uint32_t consumed) const {
    // The scan is clamped to the source so that a larger count cannot read past its end.
    std::size_t limit = std::min<std::size_t>(consumed, source.size());
    LineColumn lc{1, 0};
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        if (source[i] == '\n') {
            ++lc.line;
            line_start = i + 1;
        }
    }
    lc.column = consumed - line_start;
    return lc;
}

namespace {

// A failure as a fixed message plus the number of bytes consumed when it was noticed; position_of
// turns that number into a line and column. The text points at a string literal, so nobody owns or
// frees it.
struct SyntaxError {
    const char* text;
    std::size_t consumed;
};

// Holds a cursor that moves forward over one text and appends to one Document. Methods that return
// bool report failure through the error member, which fail_peek and fail_here fill in, so a caller
// just passes the false upwards. An object is meant for a single run(), since nothing rewinds the
// cursor.
class Parser {
public:
    Parser(std::string_view text, Document& doc, const ParseLimits& limits)
        : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()), doc_(doc), limits_(limits) {}

    // Reads one value with optional whitespace around it. Empty or blank input fails inside
    // value() with the end-of-input message.
    bool run() {
        skip_ws();
        if (!value(0)) return false;
        skip_ws();
        if (p_ != end_) {
            // With partial results wanted, surplus text is recorded in the document and the run
            // still succeeds. The cursor is before the end here, so the recorded number is at
            // least 1 and counts the first surplus byte as read.
            if (limits_.keep_partial) {
                // The caller reads the value first: its own errors come before this one.
                doc_.trailing = std::min<std::uint32_t>(offset(p_) + 1, offset(end_));
                return true;
            }
            return fail_peek("trailing characters");
        }
        return true;
    }

    SyntaxError error{nullptr, 0};

private:
    const char* p_;
    const char* begin_;
    const char* end_;
    Document& doc_;
    // Kept by reference, so the limits must stay alive as long as the parser does.
    const ParseLimits& limits_;

    // The cast loses nothing because parse_document refuses texts whose size reaches no_position.
    std::uint32_t offset(const char* at) const { return static_cast<std::uint32_t>(at - begin_); }

    // An error about the character under the cursor: its column counts it as read.
    bool fail_peek(const char* text) {
        // For "[x" the cursor stands at offset 1 and 2 bytes are reported, so the column names the
        // x itself.
        error = {text, std::min<std::size_t>(offset(p_) + 1, offset(end_))};
        return false;
    }
    // An error after what was consumed so far.
    bool fail_here(const char* text) {
        // For a lone "[" the cursor is at offset 1 at the end of input, so the error lands on
        // column 1, the last byte read.
        error = {text, offset(p_)};
        return false;
    }

    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
    }

    // Appends a node and returns its index rather than a reference: the vector may grow while
    // children are parsed, which would leave a reference dangling. The caller fills in the payload
    // and then calls close() or cut().
    std::uint32_t push(Kind kind, const char* start) {
        Node& n = doc_.nodes.emplace_back();
        n.kind = kind;
        n.begin = offset(start);
        return static_cast<std::uint32_t>(doc_.nodes.size() - 1);
    }
    // Called once the cursor is past the value and its children have been appended. The current
    // node count is then the index of whatever follows this subtree, which for a scalar is simply
    // its own index plus one.
    void close(std::uint32_t index) {
        Node& n = doc_.nodes[index];
        n.end = offset(p_);
        n.next = static_cast<std::uint32_t>(doc_.nodes.size());
    }

    // Compares the rest of a literal byte by byte. What follows the literal is not looked at, so
    // "nullx" reads as null and the x is left for the caller to reject.
    bool ident(const char* rest, std::size_t len) {
        // The first letter is already consumed.
        for (std::size_t i = 0; i < len; ++i) {
            if (p_ == end_) return fail_here("EOF while parsing a value");
            if (*p_ != rest[i]) {
                // The mismatching byte is consumed first so that the column includes it: "nul!"
                // fails with 4 bytes consumed.
                ++p_;
                return fail_here("expected ident");
            }
            ++p_;
        }
        return true;
    }

    // Dispatches on the first byte. The cursor must already be past whitespace, and on success it
    // stands right after the value. A failing scalar leaves no node behind, while a container that
    // failed after its opening bracket does; array() and object() tell the two cases apart by
    // comparing node counts.
    bool value(std::uint32_t depth) {
        if (p_ == end_) return fail_here("EOF while parsing a value");
        const char* start = p_;
        switch (*p_) {
            case 'n': {
                ++p_;
                if (!ident("ull", 3)) return false;
                close(push(Kind::null, start));
                return true;
            }
            case 't': {
                ++p_;
                if (!ident("rue", 3)) return false;
                auto i = push(Kind::boolean, start);
                doc_.nodes[i].boolean = true;
                close(i);
                return true;
            }
            case 'f': {
                ++p_;
                if (!ident("alse", 4)) return false;
                // Nothing is assigned to the boolean member, so the result rests on a fresh Node
                // holding false.
                auto i = push(Kind::boolean, start);
                close(i);
                return true;
            }
            case '"': {
                ++p_;
                std::string_view s;
                if (!string(s)) return false;
                // The node is added only after the string has been read, so a broken string leaves
                // none; its begin offset still points at the opening quote.
                auto i = push(Kind::string, start);
                doc_.nodes[i].text = s;
                close(i);
                return true;
            }
            case '[': return array(depth);
            case '{': return object(depth);
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number();
                return fail_peek("expected value");
        }
    }

    // Checks the nesting limit while the cursor is still on the opening bracket, before a node
    // exists. With max_depth 3, containers at depths 0 and 1 pass, and one at depth 2 fails
    // because 2 + 1 >= 3. Scalars are not subject to the limit. The check also bounds the
    // recursion of value(), array() and object().
    bool enter(std::uint32_t depth) {
        if (depth + 1 >= limits_.max_depth) return fail_peek("recursion limit exceeded");
        return true;
    }

    // A container cut short by a syntax error keeps what was read before it, so the caller can
    // report an earlier error of the value first (the order in which a streaming reader meets
    // them). Its end is unknown.
    bool cut(std::uint32_t index, std::uint32_t count) {
        // The count and the next index are filled in as for a finished container, so the kept part
        // can be walked in the usual way. It returns false so that callers can hand the failure on
        // in one statement.
        Node& n = doc_.nodes[index];
        n.count = count;
        n.next = static_cast<std::uint32_t>(doc_.nodes.size());
        n.end = no_position;
        return false;
    }

    // After an element or a member: a comma leads to the next one and the closing bracket ends
    // the container; the error texts name the container's kind.
    enum class After : std::uint8_t { next, closed, failed };
    // On After::next the cursor is on the first byte of the following item, with whitespace
    // already skipped and the end of input ruled out, so the loops can go straight on to read it.
    After separator(char closing, const char* eof_text, const char* expected_text) {
        skip_ws();
        if (p_ == end_) {
            fail_here(eof_text);
            return After::failed;
        }
        if (*p_ == ',') {
            ++p_;
            skip_ws();
            if (p_ == end_) {
                // After a comma a value is due, so running out here is worded differently from
                // running out before the comma, where eof_text applies.
                fail_here("EOF while parsing a value");
                return After::failed;
            }
            if (*p_ == closing) {
                fail_peek("trailing comma");
                return After::failed;
            }
            return After::next;
        }
        if (*p_ == closing) {
            ++p_;
            return After::closed;
        }
        fail_peek(expected_text);
        return After::failed;
    }

    bool array(std::uint32_t depth) {
        if (!enter(depth)) return false;
        // The bracket is consumed only after enter() has passed, so the depth error points at the
        // bracket itself.
        const char* start = p_;
        ++p_;
        auto index = push(Kind::array, start);
        std::uint32_t count = 0;
        skip_ws();
        if (p_ == end_) {
            fail_here("EOF while parsing a list");
            return cut(index, count);
        }
        if (*p_ == ']') {
            ++p_;
        } else {
            while (true) {
                // Remembered so that a failing value() can be judged by whether it left nodes
                // behind.
                std::size_t before = doc_.nodes.size();
                if (!value(depth + 1)) {
                    if (doc_.nodes.size() > before) ++count;  // a container cut short
                    return cut(index, count);
                }
                ++count;
                const After after = separator(']', "EOF while parsing a list", "expected `,` or `]`");
                if (after == After::failed) return cut(index, count);
                if (after == After::closed) break;
            }
        }
        // The node is looked up again by index because parsing the elements may have moved the
        // vector's storage.
        doc_.nodes[index].count = count;
        close(index);
        return true;
    }

    // Members are stored as alternating key and value nodes, while count holds the number of
    // members, not of nodes. When reading stops early, a key without a usable value is removed
    // again so that this pairing holds: {"a":1,"b":[2, keeps both members, with b holding one
    // element, whereas {"a":1,"b":tru keeps only a.
    bool object(std::uint32_t depth) {
        if (!enter(depth)) return false;
        const char* start = p_;
        ++p_;
        auto index = push(Kind::object, start);
        std::uint32_t count = 0;
        skip_ws();
        if (p_ == end_) {
            fail_here("EOF while parsing an object");
            return cut(index, count);
        }
        if (*p_ == '}') {
            ++p_;
        } else {
            while (true) {
                if (p_ == end_) {
                    fail_here("EOF while parsing a value");
                    return cut(index, count);
                }
                if (*p_ != '"') {
                    fail_peek("key must be a string");
                    return cut(index, count);
                }
                const char* key_start = p_;
                ++p_;
                std::string_view key;
                // A broken key has not been stored yet, so only the members read before it are
                // counted.
                if (!string(key)) return cut(index, count);
                auto k = push(Kind::string, key_start);
                doc_.nodes[k].text = key;
                close(k);
                skip_ws();
                if (p_ == end_ || *p_ != ':') {
                    if (p_ == end_) {
                        fail_here("EOF while parsing an object");
                    } else {
                        fail_peek("expected `:`");
                    }
                    // Drops the key just stored, as no value will follow it.
                    doc_.nodes.resize(k);
                    return cut(index, count);
                }
                ++p_;
                skip_ws();
                std::size_t before = doc_.nodes.size();
                if (!value(depth + 1)) {
                    // Scalars leave no node when they fail, so extra nodes mean the value was cut
                    // short but can still be walked.
                    if (doc_.nodes.size() > before) {
                        ++count;  // the member's value is a container cut short
                    } else {
                        doc_.nodes.resize(k);
                    }
                    return cut(index, count);
                }
                ++count;
                const After after = separator('}', "EOF while parsing an object", "expected `,` or `}`");
                if (after == After::failed) return cut(index, count);
                if (after == After::closed) break;
            }
        }
        doc_.nodes[index].count = count;
        close(index);
        return true;
    }

    // Gives the value of a hex digit in either case, or -1 for another character.
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hex digits, shifting the result by one digit each time: 00e9 gives 0, 0,
    // 14 and then 14 * 16 + 9 = 233. A bad digit is consumed before the failure so that the column
    // includes it.
    bool hex4(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ == end_) return fail_here("EOF while parsing a string");
            int h = hex(*p_);
            ++p_;
            if (h < 0) return fail_here("invalid escape");
            out = out * 16 + static_cast<std::uint32_t>(h);
        }
        return true;
    }

    // Checks one UTF-8 sequence starting at p_ (a byte >= 0x80) and steps over it. A malformed
    // sequence is noted and reported once the string is closed, past its closing quote.
    bool bad_utf8_ = false;
    // Returns true in both cases, so reading goes on after a malformed byte. Stepping over just
    // one byte lets the scan pick up again at the next one, and the closing quote is still found.
    bool utf8_sequence() {
        if (!valid_utf8_sequence()) {
            bad_utf8_ = true;
            ++p_;
        }
        return true;
    }
    // Accepts a sequence by its lead byte, which fixes the length and the range of the second
    // byte; later bytes need only lie in 0x80 to 0xBF. E2 82 AC passes as three bytes. The
    // narrowed ranges keep out overlong forms (after E0 and F0) and values above U+10FFFF (after
    // F4), and lead bytes C0 and C1 are refused because they could only start overlong forms. The
    // cursor moves only on success.
    bool valid_utf8_sequence() {
        auto b = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(p_[i]); };
        std::size_t avail = static_cast<std::size_t>(end_ - p_);
        unsigned c = b(0);
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return fail_here("invalid unicode code point");
        }
        // This has to come before b(1) and the later bytes are read, because they may lie beyond
        // the end of the text.
        if (avail < len) {
            // A truncated sequence at the end: the string is unterminated too, but the bytes are
            // what is wrong first.
            return fail_here("invalid unicode code point");
        }
        if (b(1) < lo || b(1) > hi) return fail_here("invalid unicode code point");
        for (std::size_t i = 2; i < len; ++i)
            if (b(i) < 0x80 || b(i) > 0xBF) return fail_here("invalid unicode code point");
        p_ += len;
        return true;
    }

    // Called right after the closing quote, so a malformed sequence is reported from there. The
    // error set while scanning is overwritten, and the flag is cleared for the next string.
    bool utf8_checked() {
        if (!bad_utf8_) return true;
        bad_utf8_ = false;
        return fail_here("invalid unicode code point");
    }

    // After the opening quote. Leaves p_ after the closing quote.
    bool string(std::string_view& out) {
        const char* start = p_;
        // Fast path: no escapes.
        while (true) {
            if (p_ == end_) return fail_here("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                // Without escapes the result is a view of the input itself and nothing is copied.
                out = std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return utf8_checked();
            }
            if (c == '\\') break;
            // The increment in the condition consumes the control character so that the column
            // counts it; a pointer into the text is not null, so it does not change the outcome.
            if (c < 0x20 && ++p_) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                if (!utf8_sequence()) return false;
            } else {
                ++p_;
            }
        }
        // Slow path: unescape into the arena. The arena never reallocates: it was reserved to the
        // source size, and an unescaped string is never longer than its source.
        std::string& arena = doc_.arena;
        // Unescaped strings lie one after another in the arena, so this string's view begins at
        // the current size.
        std::size_t arena_start = arena.size();
        // Copies what the fast path already accepted, then carries on from the backslash.
        arena.append(start, static_cast<std::size_t>(p_ - start));
        while (true) {
            if (p_ == end_) return fail_here("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                out = std::string_view(arena.data() + arena_start, arena.size() - arena_start);
                return utf8_checked();
            }
            if (c == '\\') {
                ++p_;
                if (p_ == end_) return fail_here("EOF while parsing a string");
                // The escape letter is consumed before it is judged, so "invalid escape" counts it
                // as read.
                char e = *p_++;
                switch (e) {
                    case '"': arena.push_back('"'); break;
                    case '\\': arena.push_back('\\'); break;
                    case '/': arena.push_back('/'); break;
                    case 'b': arena.push_back('\b'); break;
                    case 'f': arena.push_back('\f'); break;
                    case 'n': arena.push_back('\n'); break;
                    case 'r': arena.push_back('\r'); break;
                    case 't': arena.push_back('\t'); break;
                    case 'u': {
                        std::uint32_t u1;
                        if (!hex4(u1)) return false;
                        if (u1 >= 0xDC00 && u1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                        if (u1 >= 0xD800 && u1 <= 0xDBFF) {
                            if (p_ == end_) return fail_here("EOF while parsing a string");
                            if (*p_ != '\\') {
                                ++p_;
                                return fail_here("unexpected end of hex escape");
                            }
                            ++p_;
                            if (p_ == end_) return fail_here("EOF while parsing a string");
                            if (*p_ != 'u') {
                                ++p_;
                                return fail_here("unexpected end of hex escape");
                            }
                            ++p_;
                            std::uint32_t u2;
                            if (!hex4(u2)) return false;
                            if (u2 < 0xDC00 || u2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                            orvane::utf8::append_code_point(arena, 0x10000 + ((u1 - 0xD800) << 10) + (u2 - 0xDC00));
                        } else {
                            orvane::utf8::append_code_point(arena, u1);
                        }
                        break;
                    }
                    default: return fail_here("invalid escape");
                }
                continue;
            }
            if (c < 0x20 && ++p_) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                const char* seq = p_;
                if (!utf8_sequence()) return false;
                // Copies the bytes just stepped over. If they were malformed, the single skipped
                // byte is copied too, but the string is then refused at its closing quote.
                arena.append(seq, static_cast<std::size_t>(p_ - seq));
            } else {
                arena.push_back(static_cast<char>(c));
                ++p_;
            }
        }
    }

    // Checks the JSON grammar by hand while adding up the integer digits, then picks the narrowest
    // fitting kind: u64 for non-negative integers, i64 for negative ones, f64 for the rest. So 5
    // is u64, -5 is i64, and 5.0 and 5e0 are f64.
    bool number() {
        const char* start = p_;
        bool negative = false;
        if (*p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_) return fail_here("EOF while parsing a value");
        if (!(*p_ >= '0' && *p_ <= '9')) return fail_peek("invalid number");
        std::uint64_t mantissa = 0;
        bool overflow = false;
        const char* int_start = p_;
        if (*p_ == '0') {
            ++p_;
            // A leading zero must stand alone: 0 and 0.5 are accepted, 01 is not.
            if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return fail_peek("invalid number");
        } else {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                unsigned d = static_cast<unsigned>(*p_ - '0');
                // Tests before multiplying whether the next digit still fits. At
                // 1844674407370955161 a further 5 gives exactly the largest 64-bit value and
                // passes, while a 6 sets the flag. The flag stays set, and the wrapped mantissa is
                // then not used.
                if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
                mantissa = mantissa * 10 + d;
                ++p_;
            }
        }
        std::size_t int_digits = static_cast<std::size_t>(p_ - int_start);
        bool is_float = false;
        long exponent = 0;
        if (p_ != end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            if (p_ == end_) return fail_here("EOF while parsing a value");
            if (!(*p_ >= '0' && *p_ <= '9')) return fail_peek("invalid number");
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            bool exp_negative = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                exp_negative = *p_ == '-';
                ++p_;
            }
            if (p_ == end_) return fail_here("EOF while parsing a value");
            if (!(*p_ >= '0' && *p_ <= '9')) return fail_peek("invalid number");
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                // Further digits are ignored once the value reaches 100000, so a long exponent
                // cannot overflow; it stays below 1000000. The exact number comes from the text
                // itself, and this copy serves only the out-of-range decision.
                if (exponent < 100000) exponent = exponent * 10 + (*p_ - '0');
                ++p_;
            }
            if (exp_negative) exponent = -exponent;
        }
        // Added with a provisional kind. The failing paths below remove it again, because array()
        // and object() take a leftover node for a container cut short.
        auto index = push(Kind::u64, start);
        Node& n = doc_.nodes[index];
        if (!is_float && !overflow) {
            if (!negative) {
                n.kind = Kind::u64;
                n.u64 = mantissa;
                close(index);
                return true;
            }
            // The magnitude may reach 2^63, one more than the largest positive int64. That value
            // is mapped straight to the minimum, because converting it and then negating would
            // overflow.
            if (mantissa != 0 && mantissa <= std::uint64_t{1} << 63) {
                n.kind = Kind::i64;
                n.i64 = mantissa == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                             : -static_cast<std::int64_t>(mantissa);
                close(index);
                return true;
            }
            // "-0" and integers beyond 64 bits fall through to floating point.
        }
        double value = 0;
        // Converts the original characters, sign included, so digits that did not fit the mantissa
        // still count. This is also how "-0" becomes -0.0 and keeps its sign.
        auto [ptr, ec] = std::from_chars(start, p_, value);
        (void)ptr;
        if (ec == std::errc::result_out_of_range) {
            // Either too large (refused) or too small (becomes zero): decide from the decimal
            // exponent of the first significant digit.
            long magnitude = exponent + static_cast<long>(int_digits) - 1;
            bool int_is_zero = int_digits == 1 && *int_start == '0';
            if (!int_is_zero && magnitude > 0) {
                doc_.nodes.pop_back();
                return fail_here("number out of range");
            }
            if (int_is_zero || magnitude < 0) {
                value = negative ? -0.0 : 0.0;
            } else {
                doc_.nodes.pop_back();
                return fail_here("number out of range");
            }
        } else if (ec != std::errc()) {
            doc_.nodes.pop_back();
            return fail_here("invalid number");
        }
        Node& m = doc_.nodes[index];
        m.kind = Kind::f64;
        m.f64 = value;
        close(index);
        return true;
    }
};

}  // namespace

// Expects a fresh Document: nodes and arena are appended to, not cleared, and the space reserved
// below is enough only for an arena that starts empty. The text is not copied into the nodes'
// views, so the caller must keep it alive as long as the document.
bool parse_document(std::string_view text, Document& doc, const ParseLimits& limits, std::string& error) {
    // The second test keeps offsets within 32 bits and distinct from no_position, which marks an
    // unknown end.
    if (text.size() > limits.max_bytes || text.size() >= no_position) {
        error = "input of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                std::to_string(limits.max_bytes) + " bytes";
        return false;
    }
    doc.source = text;
    doc.from_text = true;
    doc.has_positions = true;
    // At least past the small-string buffer, so moving the document keeps the views valid.
    doc.arena.reserve(std::max<std::size_t>(text.size(), 64));
    // An estimate only; dense input such as [1,1,1,1] needs more nodes per byte and makes the
    // vector grow.
    doc.nodes.reserve(text.size() / 8 + 4);
    Parser parser(text, doc, limits);
    if (!parser.run()) {
        LineColumn lc = doc.position_of(static_cast<std::uint32_t>(parser.error.consumed));
        error = std::string(parser.error.text) + " at line " + std::to_string(lc.line) + " column " +
                std::to_string(lc.column);
        // Returns true although the syntax is broken, so a caller that keeps partial results must
        // look at truncated. If not even one node was stored, as with a broken top-level scalar,
        // the call fails in the ordinary way.
        if (limits.keep_partial && !doc.nodes.empty()) {
            doc.truncated = true;
            doc.syntax_error = error;
            doc.syntax_consumed = static_cast<std::uint32_t>(parser.error.consumed);
            return true;
        }
        return false;
    }
    return true;
}

}  // namespace orvane::json
