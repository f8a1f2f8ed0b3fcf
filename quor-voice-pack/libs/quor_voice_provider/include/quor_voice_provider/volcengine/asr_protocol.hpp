#pragma once

// The binary frame codec of the Volcengine streaming recognition protocol: a four-byte header, an
// optional sequence number, a payload size and a payload, all integers big-endian. Pure functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quor::voice::volcengine {

// Decompressed server payloads larger than this are refused (kept raw, which then fails to parse
// as JSON), so a small compressed frame cannot inflate without end.
inline constexpr std::size_t kMaxInflatedPayload = 8u << 20;

// One gzip member at level 6: no name, no comment, mtime 0, XFL 0, OS 255.
std::string gzip_compress(std::string_view data);

// Decodes one gzip member; nothing when the input is not valid gzip or inflates beyond `limit`.
std::optional<std::string> gzip_decompress(std::string_view data, std::size_t limit = kMaxInflatedPayload);

// Frame of type 1 (full client request), sequence 1, around the compressed JSON.
std::string encode_full_request_frame(std::string_view json);

// Frame of type 2 (audio only) around the compressed PCM. The sequence magnitude is |sequence|
// but at least 1; it is negated, and flag bit 1 set, on the last packet.
std::string encode_audio_frame(std::string_view pcm, std::int32_t sequence, bool is_last);

struct ServerResponse {
    std::string payload;  // already gunzipped when the frame said gzip and decoding worked
    std::optional<std::int32_t> sequence;
    std::uint8_t flags = 0;
    friend bool operator==(const ServerResponse&, const ServerResponse&) = default;
};

struct ServerErrorFrame {
    std::uint32_t code = 0;
    std::string message;
    friend bool operator==(const ServerErrorFrame&, const ServerErrorFrame&) = default;
};

struct OtherFrame {
    std::uint8_t message_type = 0;
    std::string_view payload;  // a view into the parsed message
    friend bool operator==(const OtherFrame&, const OtherFrame&) = default;
};

using ServerFrame = std::variant<ServerResponse, ServerErrorFrame, OtherFrame>;

// Nothing when the bytes are no valid frame.
std::optional<ServerFrame> parse_server_frame(std::string_view message);

}  // namespace quor::voice::volcengine
