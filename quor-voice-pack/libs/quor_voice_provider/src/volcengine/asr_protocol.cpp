/*
 * Encodes and decodes the binary WebSocket frames of the Volcengine speech recognition service. A
 * session sends one full request frame with sequence 1, then audio frames counting up from 2, the
 * last marked by a negative sequence; replies go through parse_server_frame. Outgoing payloads are
 * gzip-compressed behind a 12-byte prefix with big-endian numbers. Frames too short for their own
 * fields come back as nullopt, while a failure to compress ends the program.
 */
#include "quor_voice_provider/volcengine/asr_protocol.hpp"

#include <zlib.h>

#include <cstring>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace quor::voice::volcengine {
namespace {

constexpr std::uint8_t kTypeFullServerResponse = 9;
constexpr std::uint8_t kTypeServerError = 15;
constexpr std::uint8_t kFlagSequence = 0x1;

// The caller must have checked that four bytes exist at `at`. Going through unsigned char stops
// bytes from 0x80 up being sign-extended into the higher ones.
std::uint32_t read_u32(std::string_view s, std::size_t at) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + k])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

void write_u32(char* out, std::uint32_t v) {
    out[0] = static_cast<char>(v >> 24);
    out[1] = static_cast<char>(v >> 16);
    out[2] = static_cast<char>(v >> 8);
    out[3] = static_cast<char>(v);
}

// Layout: 4 header bytes, sequence, payload size, payload. A negative sequence travels as two's
// complement, so -5 is FF FF FF FB.
std::string frame(const char header[4], std::int32_t sequence, std::string_view payload) {
    std::string out(12 + payload.size(), '\0');
    std::memcpy(out.data(), header, 4);
    write_u32(out.data() + 4, static_cast<std::uint32_t>(sequence));
    write_u32(out.data() + 8, static_cast<std::uint32_t>(payload.size()));
    std::memcpy(out.data() + 12, payload.data(), payload.size());
    return out;
}

}  // namespace

std::string gzip_compress(std::string_view data) {
    z_stream zs{};
    // 16 + 15 window bits: a gzip wrapper instead of zlib's.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        orvane::fatal("gzip: deflateInit2 failed");
    }
    gz_header header{};
    // 255 is gzip's code for an unknown system, so the header does not depend on the platform.
    // zlib keeps a pointer to this struct, which must live until deflate has written it.
    header.os = 255;
    deflateSetHeader(&zs, &header);
    // The bound is asked for after the gzip header is set, so it includes it. With that much room
    // a single Z_FINISH call must reach the end of the stream.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) orvane::fatal("gzip: deflate did not finish");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Gives nullopt for corrupt or truncated data and for output beyond `limit`; output of exactly
// `limit` bytes is accepted. The test comes before the append, so the result never grows past it.
std::optional<std::string> gzip_decompress(std::string_view data, std::size_t limit) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + 15) != Z_OK) return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const std::size_t produced = sizeof buffer - zs.avail_out;
        if (out.size() + produced > limit) {
            // The piece that breaks the limit may also be the last, with rc already at
            // Z_STREAM_END; overwriting it makes the final test refuse the data.
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(buffer, produced);
        if (rc == Z_OK && produced == 0 && zs.avail_in == 0) {
            rc = Z_BUF_ERROR;  // truncated input
            break;
        }
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

std::string encode_full_request_frame(std::string_view json) {
    const std::string payload = gzip_compress(json);
    // In the terms parse_server_frame uses: a header of one 4-byte word, the sequence flag set,
    // and a gzip payload.
    constexpr char header[4] = {0x11, 0x11, 0x11, 0x00};
    return frame(header, 1, payload);
}

std::string encode_audio_frame(std::string_view pcm, std::int32_t sequence, bool is_last) {
    // Widened first, because negating INT32_MIN in 32 bits is undefined.
    std::int64_t magnitude = sequence < 0 ? -static_cast<std::int64_t>(sequence) : sequence;
    if (magnitude < 2) magnitude = 1;
    // |INT32_MIN| does not fit; the sequence never gets near it, so saturate.
    if (magnitude > INT32_MAX) magnitude = INT32_MAX;
    // The sign marks the end: sequence 7 is sent as 7, or as -7 when last. The magnitude is at
    // least 1 by now, so the sign cannot be lost on a zero.
    const auto field = static_cast<std::int32_t>(is_last ? -magnitude : magnitude);
    const std::string payload = gzip_compress(pcm);
    // Both values carry the sequence flag 0x1; the last packet adds 0x2. Empty pcm still makes a
    // full frame, which a session needs when no samples are left over.
    const char header[4] = {0x11, static_cast<char>(is_last ? 0x23 : 0x21), 0x01, 0x00};
    return frame(header, field, payload);
}

std::optional<ServerFrame> parse_server_frame(std::string_view m) {
    const std::size_t len = m.size();
    if (len < 4) return std::nullopt;
    // The low nibble counts 4-byte words, so 0x11 means a 4-byte header and 0x12 an 8-byte one,
    // whose extra bytes are skipped.
    const std::size_t h = (static_cast<unsigned char>(m[0]) & 0x0F) * 4u;
    if (len < h) return std::nullopt;
    const auto type = static_cast<std::uint8_t>(static_cast<unsigned char>(m[1]) >> 4);
    const auto flags = static_cast<std::uint8_t>(static_cast<unsigned char>(m[1]) & 0x0F);

    if (type == kTypeFullServerResponse) {
        std::optional<std::int32_t> sequence;
        std::size_t size_at = h;
        // A sequence, when flagged, sits before the size and moves it four bytes on.
        if (flags & kFlagSequence) {
            if (len < h + 8) return std::nullopt;
            sequence = static_cast<std::int32_t>(read_u32(m, h));
            size_at = h + 4;
        } else if (len < h + 4) {
            return std::nullopt;
        }
        const std::uint64_t size = read_u32(m, size_at);
        // The checks above guarantee len is at least size_at + 4, so the subtraction cannot wrap.
        // With len 20, h 4 and a sequence, size_at is 8 and at most 8 payload bytes fit.
        if (len - (size_at + 4) < size) return std::nullopt;
        const std::string_view raw = m.substr(size_at + 4, static_cast<std::size_t>(size));
        ServerResponse response{.sequence = sequence, .flags = flags};
        if ((static_cast<unsigned char>(m[2]) & 0x0F) == 1) {
            if (auto decoded = gzip_decompress(raw)) {
                response.payload = std::move(*decoded);
            } else {
                // A payload that does not unpack is passed on raw, and the frame still counts as a
                // response.
                response.payload.assign(raw);
            }
        } else {
            response.payload.assign(raw);
        }
        return ServerFrame{std::move(response)};
    }
    if (type == kTypeServerError) {
        if (len < h + 4) return std::nullopt;
        ServerErrorFrame error{.code = read_u32(m, h)};
        // The code alone is enough for an error frame. If the message is absent or its stated size
        // exceeds the frame, the message keeps its default and the code is still reported.
        if (len > h + 8) {
            const std::uint64_t size = read_u32(m, h + 4);
            if (len - (h + 8) >= size) {
                error.message = orvane::utf8::replace_invalid(m.substr(h + 8, static_cast<std::size_t>(size)));
            }
        }
        return ServerFrame{std::move(error)};
    }
    // The payload is given as a view into m, not copied here, so m must stay alive while it is
    // read.
    return ServerFrame{OtherFrame{.message_type = type, .payload = m.substr(h)}};
}

}  // namespace quor::voice::volcengine
