#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "quor_voice_provider/openai_protocol.hpp"

namespace {
using namespace quor::voice;
using namespace quor::voice::openai;

TEST(OpenAiRequest, Address) {
    EXPECT_EQ(transcription_url("https://h/v1"), "https://h/v1/audio/transcriptions");
    EXPECT_EQ(transcription_url("https://h/v1///"), "https://h/v1/audio/transcriptions");
    EXPECT_EQ(transcription_url("https://h/x/audio/transcriptions"), "https://h/x/audio/transcriptions");
}

// The upload is read back by Python's own multipart parser, and the file part by its wave module.
TEST(OpenAiRequest, MultipartBodyReadsBackWithARealParser) {
    const std::string pcm("\x01\x00\xff\x7f\x00\x80", 6);
    const auto wav = wav_from_pcm16(pcm, kUploadSampleRate);
    const auto body = build_transcription_body(new_boundary(), wav, "gpt-4o-transcribe");
    const std::string script = R"(
import sys, io, wave, email.parser, email.policy
raw = sys.stdin.buffer.read()
msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
    b'Content-Type: ' + sys.argv[1].encode() + b'\r\n\r\n' + raw)
for part in msg.iter_parts():
    name = part.get_param('name', header='content-disposition')
    data = part.get_payload(decode=True)
    if name == 'file':
        w = wave.open(io.BytesIO(data))
        print('file', part.get_filename(), part.get('content-type') is None, w.getnchannels(),
              w.getsampwidth(), w.getframerate(), w.readframes(10).hex())
    else:
        print(name, data.decode())
)";
    auto spawner = orvane::platform::make_process_spawner();
    auto outcome = spawner->run(
        {.program = "/usr/bin/python3", .args = {"-c", script, body.content_type}, .stdin_text = body.body});
    ASSERT_TRUE(outcome) << outcome.error().message();
    ASSERT_EQ(outcome->exit_code, 0) << outcome->stderr_text;
    EXPECT_EQ(outcome->stdout_text,
              "file audio.wav True 1 2 16000 0100ff7f0080\n"
              "model gpt-4o-transcribe\n"
              "response_format verbose_json\n");
}

TEST(OpenAiReply, Parsing) {
    auto full = parse_transcription_response(
        R"({"text":"hi","language":null,"duration":1.5,"extra":1,"segments":[{"id":3,"text":"hi"},{}]})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->text, "hi");
    EXPECT_FALSE(full->language);
    EXPECT_EQ(full->duration, 1.5);
    ASSERT_EQ(full->segments.size(), 2u);
    EXPECT_EQ(full->segments[0].id, 3);
    EXPECT_EQ(full->segments[1].id, 0);
    EXPECT_EQ(full->segments[1].text, "");

    for (const char* bad : {R"({"language":"en"})", R"({"text":"x","segments":null})",
                            R"({"text":"x","segments":[{"id":4294967296}]})", "<html>"}) {
        auto reply = parse_transcription_response(bad);
        ASSERT_FALSE(reply) << bad;
        EXPECT_TRUE(reply.error().display().starts_with("protocol error: OpenAI ASR parse: ")) << bad;
    }
}

}  // namespace
