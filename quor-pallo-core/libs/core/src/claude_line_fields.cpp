// Reads a Claude Code transcript line into the members the usage reader and the transcript reader
// use (ClaudeLineFields), without a value tree.
//
// The members are chosen by one event handler. Most lines are fed to it by a scanner of plain JSON
// here; any line it is not sure of, it leaves to nlohmann's event parser, which reads it again from
// the start. The scanner is strict JSON as nlohmann reads it (RFC 8259; white space is space, tab,
// line feed and carriage return; strings valid UTF-8 with no raw control character, the same
// escapes and surrogate rules), and it hands the handler the events nlohmann would, in the same
// order, with the same values. It gives up on what it does not read itself: fractions and
// exponents, whole numbers that may not fit 64 bits (nlohmann reads those as floating point), a
// byte order mark, and every malformed text, so a refusal for bad syntax is always nlohmann's own.
// Whatever the scanner reads, then, nlohmann reads the same way; the differential tests hold it
// to that over a table of tricky lines and every cut of them.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"
#include "quor_pallo_core/usage.hpp"

namespace quor::core {

namespace {

// Where the reader is: the containers whose members it keeps, down to the first one it does not
// (whose contents are only counted for the depth).
enum class ClaudeLineFrame : std::uint8_t {
    root,
    usage,  // "usage" or "message"."usage"
    message,
    content_array,  // "message"."content" as an array
    block,          // an object in that array
    payload,
    payload_turn_context,
    params,
    params_thread,
    params_turn,
};

class ClaudeLineReader {
public:
    ClaudeLineReader(ClaudeLineFields& fields, std::size_t max_depth) : fields_(fields), max_depth_(max_depth) {}

    bool null() { return other_value(); }
    bool boolean(bool value) {
        if (ClaudeLineScalar* target = scalar_value()) {
            target->kind = ClaudeLineScalar::Kind::boolean;
            target->flag = value;
        }
        return true;
    }
    bool number_integer(std::int64_t value) {
        if (ClaudeLineScalar* target = scalar_value()) {
            target->kind = ClaudeLineScalar::Kind::signed_number;
            target->signed_value = value;
        }
        return true;
    }
    bool number_unsigned(std::uint64_t value) {
        if (ClaudeLineScalar* target = scalar_value()) {
            target->kind = ClaudeLineScalar::Kind::unsigned_number;
            target->unsigned_value = value;
        }
        return true;
    }
    // A value of no kind kept: a fraction, a whole number beyond 64 bits.
    bool other() { return other_value(); }
    // `value`: a std::string to move from, or a std::string_view to copy.
    template <class Text>
    bool string(Text&& value) {
        if (content_pending_) {
            content_pending_ = false;
            fields_.message.content = ClaudeLineFields::Message::Content::text;
            fields_.message.content_text = std::forward<Text>(value);
            return true;
        }
        if (ClaudeLineScalar* target = scalar_value()) {
            target->kind = ClaudeLineScalar::Kind::text;
            target->text = std::forward<Text>(value);
        }
        return true;
    }
    bool start_object() { return enter(true); }
    bool start_array() { return enter(false); }
    bool end_object() { return leave(); }
    bool end_array() { return leave(); }
    bool key(std::string_view name) {
        pending_scalar_ = nullptr;
        pending_frame_.reset();
        content_pending_ = false;
        if (skipped_ > 0 || frames_count_ == 0) return true;
        choose_member(frames_[frames_count_ - 1], name);
        return true;
    }

private:
    void choose_usage_member(ClaudeLineUsage& usage, std::string_view name) {
        if (name == "input_tokens")
            pending_scalar_ = &usage.input_tokens;
        else if (name == "output_tokens")
            pending_scalar_ = &usage.output_tokens;
        else if (name == "cache_creation_input_tokens")
            pending_scalar_ = &usage.cache_creation_input_tokens;
        else if (name == "cache_creation_tokens")
            pending_scalar_ = &usage.cache_creation_tokens;
        else if (name == "cacheCreationInputTokens")
            pending_scalar_ = &usage.cacheCreationInputTokens;
        else if (name == "cache_read_input_tokens")
            pending_scalar_ = &usage.cache_read_input_tokens;
        else if (name == "cache_read_tokens")
            pending_scalar_ = &usage.cache_read_tokens;
        else if (name == "cacheReadInputTokens")
            pending_scalar_ = &usage.cacheReadInputTokens;
        else if (name == "reasoning_tokens")
            pending_scalar_ = &usage.reasoning_tokens;
    }

    // The member `name` of the object at `frame`: a kept value is reset here (a repeated member
    // replaces the earlier one whole) and filled by the value that follows.
    void choose_member(ClaudeLineFrame frame, std::string_view name) {
        ClaudeLineFields& f = fields_;
        switch (frame) {
            case ClaudeLineFrame::root:
                if (name == "type")
                    pending_scalar_ = &f.type;
                else if (name == "uuid")
                    pending_scalar_ = &f.uuid;
                else if (name == "sessionId")
                    pending_scalar_ = &f.sessionId;
                else if (name == "timestamp")
                    pending_scalar_ = &f.timestamp;
                else if (name == "session_id")
                    pending_scalar_ = &f.session_id;
                else if (name == "thread_id")
                    pending_scalar_ = &f.thread_id;
                else if (name == "threadId")
                    pending_scalar_ = &f.threadId;
                else if (name == "id")
                    pending_scalar_ = &f.id;
                else if (name == "model")
                    pending_scalar_ = &f.model;
                else if (name == "cwd")
                    pending_scalar_ = &f.cwd;
                else if (name == "project_path")
                    pending_scalar_ = &f.project_path;
                else if (name == "created_at")
                    pending_scalar_ = &f.created_at;
                else if (name == "createdAt")
                    pending_scalar_ = &f.createdAt;
                else if (name == "isMeta")
                    pending_scalar_ = &f.isMeta;
                else if (name == "message") {
                    f.message = {};
                    pending_frame_ = ClaudeLineFrame::message;
                } else if (name == "usage") {
                    f.usage = {};
                    pending_frame_ = ClaudeLineFrame::usage;
                    usage_target_ = &f.usage;
                } else if (name == "payload") {
                    f.payload = {};
                    pending_frame_ = ClaudeLineFrame::payload;
                } else if (name == "params") {
                    f.params = {};
                    pending_frame_ = ClaudeLineFrame::params;
                }
                break;
            case ClaudeLineFrame::usage: choose_usage_member(*usage_target_, name); break;
            case ClaudeLineFrame::message:
                if (name == "content") {
                    f.message.content = ClaudeLineFields::Message::Content::absent;
                    f.message.content_text.clear();
                    f.message.content_blocks = false;
                    content_pending_ = true;
                } else if (name == "model") {
                    pending_scalar_ = &f.message.model;
                } else if (name == "id") {
                    pending_scalar_ = &f.message.id;
                } else if (name == "usage") {
                    f.message.usage = {};
                    pending_frame_ = ClaudeLineFrame::usage;
                    usage_target_ = &f.message.usage;
                }
                break;
            case ClaudeLineFrame::block:
                if (name == "type")
                    pending_scalar_ = &block_type_;
                else if (name == "text")
                    pending_scalar_ = &block_text_;
                break;
            case ClaudeLineFrame::payload:
                if (name == "id")
                    pending_scalar_ = &f.payload.id;
                else if (name == "model")
                    pending_scalar_ = &f.payload.model;
                else if (name == "cwd")
                    pending_scalar_ = &f.payload.cwd;
                else if (name == "turn_context") {
                    f.payload.turn_context = {};
                    pending_frame_ = ClaudeLineFrame::payload_turn_context;
                }
                break;
            case ClaudeLineFrame::payload_turn_context:
                if (name == "model") pending_scalar_ = &f.payload.turn_context.value;
                break;
            case ClaudeLineFrame::params:
                if (name == "threadId")
                    pending_scalar_ = &f.params.threadId;
                else if (name == "model")
                    pending_scalar_ = &f.params.model;
                else if (name == "cwd")
                    pending_scalar_ = &f.params.cwd;
                else if (name == "thread") {
                    f.params.thread = {};
                    pending_frame_ = ClaudeLineFrame::params_thread;
                } else if (name == "turn") {
                    f.params.turn = {};
                    pending_frame_ = ClaudeLineFrame::params_turn;
                }
                break;
            case ClaudeLineFrame::params_thread:
                if (name == "id") pending_scalar_ = &f.params.thread.value;
                break;
            case ClaudeLineFrame::params_turn:
                if (name == "model") pending_scalar_ = &f.params.turn.value;
                break;
            case ClaudeLineFrame::content_array: break;
        }
    }

    // The kept scalar the value now read fills, if any; taken once.
    ClaudeLineScalar* scalar_value() {
        ClaudeLineScalar* target = pending_scalar_;
        pending_scalar_ = nullptr;
        pending_frame_.reset();
        if (content_pending_) {
            content_pending_ = false;
            fields_.message.content = ClaudeLineFields::Message::Content::other;
        }
        if (target) target->text.clear();
        return target;
    }

    bool other_value() {
        if (ClaudeLineScalar* target = scalar_value()) target->kind = ClaudeLineScalar::Kind::other;
        return true;
    }

    bool enter(bool object) {
        if (frames_count_ + skipped_ + 1 > max_depth_) return false;
        std::optional<ClaudeLineFrame> next;
        if (skipped_ == 0) {
            if (frames_count_ == 0 && !started_) {
                if (object) {
                    fields_.object = true;
                    next = ClaudeLineFrame::root;
                }
            } else if (content_pending_) {
                content_pending_ = false;
                if (object) {
                    fields_.message.content = ClaudeLineFields::Message::Content::other;
                } else {
                    fields_.message.content = ClaudeLineFields::Message::Content::array;
                    next = ClaudeLineFrame::content_array;
                }
            } else if (pending_frame_) {
                // A kept object member: only an object gives it members.
                if (object) {
                    next = *pending_frame_;
                    mark_object(*pending_frame_);
                }
            } else if (frames_count_ > 0 && frames_[frames_count_ - 1] == ClaudeLineFrame::content_array) {
                if (object) {
                    block_type_ = {};
                    block_text_ = {};
                    next = ClaudeLineFrame::block;
                }
            } else if (pending_scalar_) {
                pending_scalar_->kind = ClaudeLineScalar::Kind::other;
                pending_scalar_->text.clear();
            }
        }
        started_ = true;
        pending_scalar_ = nullptr;
        pending_frame_.reset();
        content_pending_ = false;
        if (next && frames_count_ < frames_.size()) {
            frames_[frames_count_++] = *next;
        } else {
            ++skipped_;
        }
        return true;
    }

    void mark_object(ClaudeLineFrame frame) {
        switch (frame) {
            case ClaudeLineFrame::message: fields_.message.object = true; break;
            case ClaudeLineFrame::usage: usage_target_->object = true; break;
            case ClaudeLineFrame::payload: fields_.payload.object = true; break;
            case ClaudeLineFrame::payload_turn_context: fields_.payload.turn_context.object = true; break;
            case ClaudeLineFrame::params: fields_.params.object = true; break;
            case ClaudeLineFrame::params_thread: fields_.params.thread.object = true; break;
            case ClaudeLineFrame::params_turn: fields_.params.turn.object = true; break;
            default: break;
        }
    }

    bool leave() {
        pending_scalar_ = nullptr;
        pending_frame_.reset();
        content_pending_ = false;
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        if (frames_count_ == 0) return true;
        const ClaudeLineFrame frame = frames_[--frames_count_];
        if (frame == ClaudeLineFrame::block && block_type_.is_text() && block_type_.text == "text" &&
            block_text_.is_text()) {
            fields_.message.content_text += block_text_.text;
            fields_.message.content_blocks = true;
        }
        return true;
    }

    ClaudeLineFields& fields_;
    std::size_t max_depth_;
    std::array<ClaudeLineFrame, 8> frames_{};
    std::size_t frames_count_ = 0;
    std::size_t skipped_ = 0;  // containers open inside the first one not kept
    bool started_ = false;
    ClaudeLineScalar* pending_scalar_ = nullptr;
    std::optional<ClaudeLineFrame> pending_frame_;
    bool content_pending_ = false;
    ClaudeLineUsage* usage_target_ = nullptr;
    ClaudeLineScalar block_type_, block_text_;
};

// nlohmann's events, handed to the reader.
class ClaudeLineLibraryEvents final : public nlohmann::json_sax<Json> {
public:
    explicit ClaudeLineLibraryEvents(ClaudeLineReader& reader) : reader_(reader) {}

    bool null() override { return reader_.null(); }
    bool boolean(bool value) override { return reader_.boolean(value); }
    bool number_integer(number_integer_t value) override { return reader_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return reader_.number_unsigned(value); }
    bool number_float(number_float_t, const string_t&) override { return reader_.other(); }
    bool string(string_t& value) override { return reader_.string(std::move(value)); }
    bool binary(binary_t&) override { return reader_.other(); }
    bool start_object(std::size_t) override { return reader_.start_object(); }
    bool key(string_t& name) override { return reader_.key(name); }
    bool end_object() override { return reader_.end_object(); }
    bool start_array(std::size_t) override { return reader_.start_array(); }
    bool end_array() override { return reader_.end_array(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    ClaudeLineReader& reader_;
};

// `fields = {}`, in place: the old members are destroyed and new ones made, without a temporary
// to move from member by member.
void reset_claude_line_fields(ClaudeLineFields& fields) {
    std::destroy_at(&fields);
    std::construct_at(&fields);
}

// How the scanner left a line: read to its end, refused by the handler (nesting too deep), or
// left to nlohmann.
enum class ClaudeLineScan : std::uint8_t { read, refused, unsure };

// Containers the scanner keeps track of; deeper is left to nlohmann (the handler refuses far
// sooner at the usual limits).
constexpr std::size_t kClaudeScanDepth = 256;

// The bytes inside a string, by what the scanner does with them.
enum class ClaudeStringByte : std::uint8_t { plain, quote, backslash, control, multibyte };

constexpr std::array<ClaudeStringByte, 256> kClaudeStringBytes = [] {
    std::array<ClaudeStringByte, 256> kinds{};
    for (std::size_t c = 0; c < 256; ++c) {
        kinds[c] = c < 0x20    ? ClaudeStringByte::control
                   : c == '"'  ? ClaudeStringByte::quote
                   : c == '\\' ? ClaudeStringByte::backslash
                   : c >= 0x80 ? ClaudeStringByte::multibyte
                               : ClaudeStringByte::plain;
    }
    return kinds;
}();

bool is_claude_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Steps over one UTF-8 sequence whose lead byte is at `at`, with the byte ranges nlohmann accepts
// (no overlong forms, no surrogates, nothing past U+10FFFF); false when it is not one.
bool skip_claude_utf8_sequence(const char*& at, const char* end) {
    const auto lead = static_cast<unsigned char>(*at);
    unsigned char low = 0x80, high = 0xBF;
    std::ptrdiff_t tail = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        tail = 1;
    } else if (lead == 0xE0) {
        tail = 2;
        low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        tail = 2;
    } else if (lead == 0xED) {
        tail = 2;
        high = 0x9F;
    } else if (lead == 0xF0) {
        tail = 3;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        tail = 3;
    } else if (lead == 0xF4) {
        tail = 3;
        high = 0x8F;
    } else {
        return false;
    }
    if (end - at <= tail) return false;
    const auto second = static_cast<unsigned char>(at[1]);
    if (second < low || second > high) return false;
    for (std::ptrdiff_t k = 2; k <= tail; ++k) {
        const auto next = static_cast<unsigned char>(at[k]);
        if (next < 0x80 || next > 0xBF) return false;
    }
    at += tail + 1;
    return true;
}

// Four hex digits at `at` (advanced past them), or -1.
int claude_escape_hex4(const char*& at, const char* end) {
    if (end - at < 4) return -1;
    int value = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = *at++;
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// The escape after a backslash (`at` just past it), decoded onto `out`; false when JSON has no
// such escape, or a \u surrogate is not half of a pair.
bool decode_claude_escape(const char*& at, const char* end, std::string& out) {
    if (at == end) return false;
    switch (*at++) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': break;
        default: return false;
    }
    const int first = claude_escape_hex4(at, end);
    if (first < 0) return false;
    auto cp = static_cast<std::uint32_t>(first);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end - at < 2 || at[0] != '\\' || at[1] != 'u') return false;
        at += 2;
        const int second = claude_escape_hex4(at, end);
        if (second < 0xDC00 || second > 0xDFFF) return false;
        cp = ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00) + 0x10000;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return false;
    }
    orvane::utf8::append_code_point(out, cp);
    return true;
}

// Whether any of the eight bytes of `word` is one the string scanner must look at: a quote, a
// backslash, a control character or a byte of a multibyte sequence. (Each test may flag a plain
// byte too; none misses one it looks for.)
// The mask's lowest set bit is the high bit of the first such byte (the word read in memory
// order, little-endian): a borrow only runs towards higher bytes, so no plain byte below the first
// flagged one is ever flagged.
std::uint64_t claude_word_look_mask(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto has_zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    return has_zero_byte(word ^ (ones * '"')) | has_zero_byte(word ^ (ones * '\\')) | below_space | (word & highs);
}
bool claude_word_needs_a_look(std::uint64_t word) { return claude_word_look_mask(word) != 0; }

// The string whose opening quote is at `at`: `at` ends just past its closing quote, `text` is its
// value (a view of the line, or of `scratch` when it has escapes). False when it is malformed.
bool scan_claude_string(const char*& at, const char* end, std::string& scratch, std::string_view& text) {
    ++at;
    const char* run = at;  // the first byte not yet copied to `scratch`
    bool escaped = false;
    while (at != end) {
        // Plain ASCII eight bytes at a time, and the plain bytes before the first byte to look at.
        while (end - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, 8);
            if constexpr (std::endian::native == std::endian::little) {
                if (const std::uint64_t look = claude_word_look_mask(word); look != 0) {
                    at += std::countr_zero(look) / 8;
                    break;
                }
            } else if (claude_word_needs_a_look(word)) {
                break;
            }
            at += 8;
        }
        if (at == end) break;
        switch (kClaudeStringBytes[static_cast<unsigned char>(*at)]) {
            case ClaudeStringByte::plain: ++at; continue;
            case ClaudeStringByte::multibyte:
                if (!skip_claude_utf8_sequence(at, end)) return false;
                continue;
            case ClaudeStringByte::control: return false;
            case ClaudeStringByte::quote:
                if (escaped) {
                    scratch.append(run, at);
                    text = scratch;
                } else {
                    text = std::string_view(run, static_cast<std::size_t>(at - run));
                }
                ++at;
                return true;
            case ClaudeStringByte::backslash:
                if (!escaped) {
                    scratch.clear();
                    escaped = true;
                }
                scratch.append(run, at);
                ++at;
                if (!decode_claude_escape(at, end, scratch)) return false;
                run = at;
                continue;
        }
    }
    return false;
}

// A number at `at` that is a whole number certain to fit 64 bits (at most 19 digits, 18 after a
// minus sign), handed to the reader as nlohmann types it; false for anything else.
bool scan_claude_whole_number(const char*& at, const char* end, ClaudeLineReader& reader) {
    const bool negative = *at == '-';
    if (negative) ++at;
    const char* digits = at;
    if (at == end || *at < '0' || *at > '9') return false;
    if (*at == '0') {
        ++at;
    } else {
        while (at != end && *at >= '0' && *at <= '9') ++at;
    }
    if (at != end && (*at == '.' || *at == 'e' || *at == 'E' || (*at >= '0' && *at <= '9'))) return false;
    const auto count = static_cast<std::size_t>(at - digits);
    if (count > (negative ? 18u : 19u)) return false;
    std::uint64_t value = 0;
    for (const char* d = digits; d != at; ++d) value = value * 10 + static_cast<std::uint64_t>(*d - '0');
    if (negative) return reader.number_integer(-static_cast<std::int64_t>(value));
    return reader.number_unsigned(value);
}

ClaudeLineScan scan_claude_line(std::string_view line, ClaudeLineReader& reader, std::string& scratch) {
    const char* at = line.data();
    const char* const end = at + line.size();
    std::array<bool, kClaudeScanDepth> in_object{};  // per open container: an object, else an array
    std::size_t depth = 0;
    auto skip_space = [&] {
        while (at != end && is_claude_json_space(*at)) ++at;
    };
    // A member's name, its colon and the white space after it.
    auto scan_key = [&] {
        std::string_view name;
        if (at == end || *at != '"' || !scan_claude_string(at, end, scratch, name)) return false;
        reader.key(name);
        skip_space();
        if (at == end || *at != ':') return false;
        ++at;
        skip_space();
        return true;
    };
    auto literal = [&](std::string_view word) {
        if (static_cast<std::size_t>(end - at) < word.size() || std::memcmp(at, word.data(), word.size()) != 0)
            return false;
        at += word.size();
        return true;
    };
    skip_space();
    for (;;) {
        // A value starts here.
        if (at == end) return ClaudeLineScan::unsure;
        switch (*at) {
            case '{':
                if (!reader.start_object()) return ClaudeLineScan::refused;
                ++at;
                skip_space();
                if (at != end && *at == '}') {
                    ++at;
                    reader.end_object();
                    break;
                }
                if (depth == kClaudeScanDepth) return ClaudeLineScan::unsure;
                in_object[depth++] = true;
                if (!scan_key()) return ClaudeLineScan::unsure;
                continue;
            case '[':
                if (!reader.start_array()) return ClaudeLineScan::refused;
                ++at;
                skip_space();
                if (at != end && *at == ']') {
                    ++at;
                    reader.end_array();
                    break;
                }
                if (depth == kClaudeScanDepth) return ClaudeLineScan::unsure;
                in_object[depth++] = false;
                continue;
            case '"': {
                std::string_view text;
                if (!scan_claude_string(at, end, scratch, text)) return ClaudeLineScan::unsure;
                reader.string(text);
                break;
            }
            case 't':
                if (!literal("true")) return ClaudeLineScan::unsure;
                reader.boolean(true);
                break;
            case 'f':
                if (!literal("false")) return ClaudeLineScan::unsure;
                reader.boolean(false);
                break;
            case 'n':
                if (!literal("null")) return ClaudeLineScan::unsure;
                reader.null();
                break;
            default:
                if (!scan_claude_whole_number(at, end, reader)) return ClaudeLineScan::unsure;
                break;
        }
        // After a value: the next member or element, or the ends of containers.
        for (;;) {
            skip_space();
            if (depth == 0) return at == end ? ClaudeLineScan::read : ClaudeLineScan::unsure;
            if (at == end) return ClaudeLineScan::unsure;
            const bool object = in_object[depth - 1];
            if (*at == ',') {
                ++at;
                skip_space();
                if (object && !scan_key()) return ClaudeLineScan::unsure;
                break;
            }
            if (*at != (object ? '}' : ']')) return ClaudeLineScan::unsure;
            ++at;
            --depth;
            if (object) {
                reader.end_object();
            } else {
                reader.end_array();
            }
        }
    }
}

}  // namespace

bool read_claude_line_fields_by_library_events(std::string_view line, ClaudeLineFields& fields, std::size_t max_depth) {
    reset_claude_line_fields(fields);
    ClaudeLineReader reader(fields, max_depth);
    ClaudeLineLibraryEvents events(reader);
    return orvane::json::parse_events(line, events);
}

std::optional<bool> scan_claude_line_fields(std::string_view line, ClaudeLineFields& fields, std::size_t max_depth) {
    reset_claude_line_fields(fields);
    ClaudeLineReader reader(fields, max_depth);
    std::string scratch;
    switch (scan_claude_line(line, reader, scratch)) {
        case ClaudeLineScan::read: return true;
        case ClaudeLineScan::refused: return false;
        case ClaudeLineScan::unsure: break;
    }
    return std::nullopt;
}

bool read_claude_line_fields(std::string_view line, ClaudeLineFields& fields, std::size_t max_depth) {
    if (auto scanned = scan_claude_line_fields(line, fields, max_depth)) return *scanned;
    return read_claude_line_fields_by_library_events(line, fields, max_depth);
}

}  // namespace quor::core
