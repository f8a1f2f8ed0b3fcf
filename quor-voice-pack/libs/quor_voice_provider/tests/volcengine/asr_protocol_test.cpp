/*
 * Pins the binary frame format byte by byte: the gzip helpers, the two encoders for outgoing
 * frames and the parser for incoming ones. Expected headers are built from literal bytes and
 * big-endian fields, so the encoders are not merely checked against the parser. The gzip helpers
 * have tests of their own because the frame tests use them to build and open payloads. The parser
 * yields nothing for a frame it refuses, and otherwise a response, an error or another frame.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "quor_voice_provider/volcengine/asr_protocol.hpp"
#include "support/big_endian.hpp"

namespace {
using namespace quor::voice::volcengine;
using namespace std::string_literals;
using quor::voice::testing::be32;

// Taking ints spares callers a cast for values above 0x7F and keeps zero bytes, at which a plain
// string literal would end.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// The ten-byte gzip member header with no flags, a zero time and an unknown operating system. With
// no time in it, equal input gives equal bytes, which the tests that compare two compressions rely
// on.
const std::string kGzipHead = bytes({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0xFF});

TEST(GzipCompress, FixedHeaderAndRoundTrip) {
    for (const std::string& input : {""s, "hello"s, std::string(100000, 'z')}) {
        const std::string gz = gzip_compress(input);
        // A gzip member has at least 10 bytes of header and 8 of trailer.
        ASSERT_GE(gz.size(), 18u);
        EXPECT_EQ(gz.substr(0, 10), kGzipHead);
        // Trailer: CRC-32 and length, little-endian.
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size()));
        const std::string tail = gz.substr(gz.size() - 8);
        // Each byte passes through unsigned char, since a negative char would spread its sign bits
        // over the higher bytes.
        const auto le = [&](int at) {
            return std::uint32_t(static_cast<unsigned char>(tail[at])) |
                   std::uint32_t(static_cast<unsigned char>(tail[at + 1])) << 8 |
                   std::uint32_t(static_cast<unsigned char>(tail[at + 2])) << 16 |
                   std::uint32_t(static_cast<unsigned char>(tail[at + 3])) << 24;
        };
        EXPECT_EQ(le(0), crc);
        EXPECT_EQ(le(4), input.size());
        EXPECT_EQ(gzip_decompress(gz), input);
    }
}

TEST(GzipDecompress, RefusesOversizedAndBrokenInput) {
    const std::string bomb = gzip_compress(std::string(2u << 20, '\0'));
    EXPECT_LT(bomb.size(), 10000u);
    // The limit applies to the inflated size and is inclusive: 2 MiB of zeros is refused at 1 MiB
    // and accepted at exactly 2 MiB.
    EXPECT_FALSE(gzip_decompress(bomb, 1u << 20).has_value());
    EXPECT_TRUE(gzip_decompress(bomb, 2u << 20).has_value());
    const std::string gz = gzip_compress("hello world");
    // The cut reaches only into the trailer, so the text itself is still complete; the member is
    // refused all the same.
    EXPECT_FALSE(gzip_decompress(gz.substr(0, gz.size() - 3)).has_value());
    EXPECT_FALSE(gzip_decompress("{}").has_value());
}

TEST(EncodeFullRequestFrame, HeaderSequenceSizeThenGzip) {
    const std::string json = R"({"user":{"uid":"quor_voice"}})";
    const std::string frame = encode_full_request_frame(json);
    const std::string gz = gzip_compress(json);
    // Twelve bytes precede the gzip data: the 4-byte header, sequence number 1, and the size of
    // the compressed JSON, not of the original.
    EXPECT_EQ(frame.substr(0, 12), bytes({0x11, 0x11, 0x11, 0x00, 0, 0, 0, 1}) + be32(gz.size()));
    EXPECT_EQ(frame.substr(12), gz);
    EXPECT_EQ(frame.substr(12, 10), kGzipHead);
}

TEST(EncodeAudioFrame, SequenceFieldAndFlags) {
    struct Case {
        std::int32_t sequence;
        bool last;
        int flags_byte;
        std::uint32_t field;
    };
    // The field holds the magnitude of the sequence, raised to at least 1, and negated on the last
    // frame. So 0 and -1 give 1, a last 0 gives -1 (FFFFFFFF), and a last 5 gives -5 (FFFFFFFB).
    // The last frame also changes the low nibble of the flags byte from 1 to 3.
    const Case cases[] = {
        {0, false, 0x21, 1},  {1, false, 0x21, 1},         {-1, false, 0x21, 1},        {0, true, 0x23, 0xFFFFFFFF},
        {-5, false, 0x21, 5}, {5, true, 0x23, 0xFFFFFFFB}, {7, true, 0x23, 0xFFFFFFF9}, {2, false, 0x21, 2},
    };
    for (const auto& c : cases) {
        const std::string frame = encode_audio_frame("\x01\x02", c.sequence, c.last);
        EXPECT_EQ(frame.substr(0, 8), bytes({0x11, c.flags_byte, 0x01, 0x00}) + be32(c.field))
            << c.sequence << " " << c.last;
        EXPECT_EQ(frame.substr(8, 4), be32(frame.size() - 12));
        EXPECT_EQ(gzip_decompress(frame.substr(12)), "\x01\x02");
    }
}

TEST(EncodeAudioFrame, EmptyChunkStillCarriesAGzipMember) {
    // With no audio the payload is still a complete gzip member, not zero bytes. Sequence 2 on the
    // last frame is sent as -2, FFFFFFFE.
    const std::string frame = encode_audio_frame("", 2, true);
    EXPECT_EQ(frame.substr(0, 8), bytes({0x11, 0x23, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(frame.substr(12), gzip_compress(""));
    EXPECT_EQ(frame.substr(12, 10), kGzipHead);
}

TEST(ParseServerFrame, WorkedExamples) {
    // The high nibble of 0x90 is the message type, 9 for a response, and the low nibble holds the
    // flags. With no flags set, the size 2 follows the header directly, and 7B 7D is the payload
    // "{}".
    const auto response = parse_server_frame(bytes({0x11, 0x90, 0x10, 0x00, 0, 0, 0, 2, 0x7B, 0x7D}));
    ASSERT_TRUE(response);
    EXPECT_EQ(std::get<ServerResponse>(*response), (ServerResponse{"{}", std::nullopt, 0}));

    // Type 15 is an error: after the header come the code 7, the length 3 and the text "bad".
    const auto error = parse_server_frame(bytes({0x11, 0xF0, 0x10, 0x00, 0, 0, 0, 7, 0, 0, 0, 3, 0x62, 0x61, 0x64}));
    ASSERT_TRUE(error);
    EXPECT_EQ(std::get<ServerErrorFrame>(*error), (ServerErrorFrame{7, "bad"}));
}

TEST(ParseServerFrame, LengthChecks) {
    EXPECT_FALSE(parse_server_frame(bytes({0x11, 0x90, 0x10})));
    // Header size nibble 3 claims 12 bytes.
    EXPECT_FALSE(parse_server_frame(bytes({0x13, 0x90, 0x10, 0x00, 0, 0, 0, 0})));
    // Flag bit 0 set with only H + 7 bytes.
    EXPECT_FALSE(parse_server_frame(bytes({0x11, 0x91, 0x10, 0x00, 0, 0, 0, 1, 0, 0, 0})));
    // H + 4 bytes, size 0, no sequence: empty response.
    auto empty = parse_server_frame(bytes({0x11, 0x90, 0x10, 0x00, 0, 0, 0, 0}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(std::get<ServerResponse>(*empty).payload, "");
    // Size one more than what remains.
    EXPECT_FALSE(parse_server_frame(bytes({0x11, 0x90, 0x10, 0x00, 0, 0, 0, 3, 0x7B, 0x7D})));
    // Extra bytes after the payload are ignored.
    auto extra = parse_server_frame(bytes({0x11, 0x90, 0x10, 0x00, 0, 0, 0, 2, 0x7B, 0x7D, 0x20, 0x20}));
    ASSERT_TRUE(extra);
    EXPECT_EQ(std::get<ServerResponse>(*extra).payload, "{}");
    // A huge size field does not overflow the check.
    EXPECT_FALSE(parse_server_frame(bytes({0x11, 0x90, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x7B})));
}

TEST(ParseServerFrame, SequenceFlagsAndCompression) {
    // Flag bit 0 announces a sequence field before the size, read as signed, so FFFFFFFD is -3.
    // Flags value 2 leaves that bit clear, and the sequence is then nullopt, distinct from a
    // sequence of 0.
    auto seq = parse_server_frame(bytes({0x11, 0x93, 0x10, 0x00}) + be32(0xFFFFFFFD) + be32(0));
    ASSERT_TRUE(seq);
    EXPECT_EQ(std::get<ServerResponse>(*seq).sequence, -3);
    EXPECT_EQ(std::get<ServerResponse>(*seq).flags, 3);
    auto no_seq = parse_server_frame(bytes({0x11, 0x92, 0x10, 0x00}) + be32(0));
    ASSERT_TRUE(no_seq);
    EXPECT_EQ(std::get<ServerResponse>(*no_seq).sequence, std::nullopt);
    EXPECT_EQ(std::get<ServerResponse>(*no_seq).flags, 2);

    const std::string gz = gzip_compress(R"({"a":1})");
    auto gzipped = parse_server_frame(bytes({0x11, 0x90, 0x11, 0x00}) + be32(gz.size()) + gz);
    ASSERT_TRUE(gzipped);
    EXPECT_EQ(std::get<ServerResponse>(*gzipped).payload, R"({"a":1})");
    // Says gzip, carries plain JSON: passed on unchanged.
    auto plain = parse_server_frame(bytes({0x11, 0x90, 0x11, 0x00}) + be32(2) + "{}");
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::get<ServerResponse>(*plain).payload, "{}");
    // Version and serialization nibbles have no effect.
    auto odd = parse_server_frame(bytes({0xF1, 0x90, 0xF0, 0x00}) + be32(2) + "{}");
    ASSERT_TRUE(odd);
    EXPECT_EQ(std::get<ServerResponse>(*odd).payload, "{}");
}

TEST(ParseServerFrame, OversizedGzipPayloadStaysRaw) {
    // One byte over the limit makes inflation fail, and the parser then hands on the compressed
    // bytes as they came instead of refusing the frame.
    const std::string bomb = gzip_compress(std::string(kMaxInflatedPayload + 1, ' '));
    auto frame = parse_server_frame(bytes({0x11, 0x90, 0x11, 0x00}) + be32(bomb.size()) + bomb);
    ASSERT_TRUE(frame);
    EXPECT_EQ(std::get<ServerResponse>(*frame).payload, bomb);
}

TEST(ParseServerFrame, ErrorFramesAndOtherTypes) {
    // A declared length of 5 with fewer bytes left does not invalidate an error frame: the code 9
    // is kept and the message is left empty.
    auto bare = parse_server_frame(bytes({0x11, 0xF0, 0x10, 0x00, 0, 0, 0, 9, 0, 0, 0, 5}));
    ASSERT_TRUE(bare);
    EXPECT_EQ(std::get<ServerErrorFrame>(*bare), (ServerErrorFrame{9, ""}));
    auto truncated = parse_server_frame(bytes({0x11, 0xF0, 0x10, 0x00, 0, 0, 0, 9, 0, 0, 0, 5, 0x61}));
    ASSERT_TRUE(truncated);
    EXPECT_EQ(std::get<ServerErrorFrame>(*truncated).message, "");
    // 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, encoded EF BF BD, and the message
    // stays valid text.
    auto invalid = parse_server_frame(bytes({0x11, 0xF0, 0x10, 0x00, 0, 0, 0, 1, 0, 0, 0, 2, 0x61, 0xFF}));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(std::get<ServerErrorFrame>(*invalid).message, "a\xEF\xBF\xBD");
    EXPECT_FALSE(parse_server_frame(bytes({0x11, 0xF0, 0x10, 0x00, 0, 0, 0})));

    // Type 11 is neither a response nor an error, so no size field is read and everything after
    // the header becomes the payload.
    const std::string msg = bytes({0x11, 0xB0, 0x00, 0x00, 1, 2, 3});
    auto other = parse_server_frame(msg);
    ASSERT_TRUE(other);
    EXPECT_EQ(std::get<OtherFrame>(*other).message_type, 11);
    EXPECT_EQ(std::get<OtherFrame>(*other).payload, bytes({1, 2, 3}));
}

}  // namespace
