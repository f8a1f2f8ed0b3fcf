#include "volcengine_proxy_stand_in.hpp"

#include <time.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "quor_voice_provider/volcengine/asr_protocol.hpp"

namespace orvane::testing {

namespace asio = boost::asio;
namespace volcengine = quor::voice::volcengine;

namespace {

constexpr std::uint8_t kFullClientRequest = 0x1;
constexpr std::uint8_t kAudioOnly = 0x2;
constexpr std::uint8_t kFlagSequence = 0x1;
constexpr std::uint8_t kFlagLast = 0x2;

std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint64_t monotonic_now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

std::optional<ClientFrame> parse_client_frame(std::string_view message) {
    if (message.size() < 8) return std::nullopt;
    const std::size_t header = std::size_t(static_cast<unsigned char>(message[0]) & 0x0F) * 4;
    ClientFrame frame;
    frame.message_type = static_cast<unsigned char>(message[1]) >> 4;
    frame.flags = static_cast<unsigned char>(message[1]) & 0x0F;
    const bool gzip = (static_cast<unsigned char>(message[2]) & 0x0F) == 0x1;
    std::size_t at = header;
    if (frame.flags & kFlagSequence) at += 4;
    if (message.size() < at + 4) return std::nullopt;
    const std::uint32_t size = read_be32(message, at);
    at += 4;
    if (message.size() < at + size) return std::nullopt;
    const std::string_view payload = message.substr(at, size);
    if (!gzip) {
        frame.payload = std::string(payload);
        return frame;
    }
    auto inflated = volcengine::gzip_decompress(payload);
    if (!inflated) return std::nullopt;
    frame.payload = std::move(*inflated);
    return frame;
}

std::string encode_final_response(std::string_view json, std::int32_t sequence) {
    const std::string gz = volcengine::gzip_compress(json);
    // Version 1 with a one-word header; full server response (9) with a sequence, marked last;
    // JSON, gzip.
    std::string frame{0x11, static_cast<char>(0x90 | kFlagSequence | kFlagLast), 0x11, 0x00};
    return frame + be32(static_cast<std::uint32_t>(sequence)) + be32(static_cast<std::uint32_t>(gz.size())) + gz;
}

std::string final_result_json(std::string_view text) {
    return nlohmann::json{{"result", {{"text", text}, {"utterances", {{{"text", text}, {"definite", true}}}}}}}
        .dump();
}

std::string transcribe_pcm16(const std::string& pcm) {
    platform::fakes::TempDir dir;
    const auto wav = dir.path() / "turn.wav";
    std::string header = "RIFF";
    put_le(header, static_cast<std::uint32_t>(36 + pcm.size()), 4);
    header += "WAVEfmt ";
    put_le(header, 16, 4);
    put_le(header, 1, 2);          // PCM
    put_le(header, 1, 2);          // mono
    put_le(header, 16000, 4);      // rate
    put_le(header, 16000 * 2, 4);  // bytes per second
    put_le(header, 2, 2);          // block align
    put_le(header, 16, 2);         // bits
    header += "data";
    put_le(header, static_cast<std::uint32_t>(pcm.size()), 4);
    {
        std::ofstream out(wav, std::ios::binary);
        out << header << pcm;
    }
    auto spawner = platform::make_process_spawner();
    auto outcome = spawner->run({.program = "pocketsphinx_continuous",
                                 .args = {"-infile", wav.string(), "-logfn", "/dev/null"},
                                 .deadline = std::chrono::seconds(120)});
    if (!outcome || !outcome->succeeded()) return {};
    std::string text = outcome->stdout_text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

struct VolcengineProxyStandIn::State {
    ProxyStandInOptions options;
    mutable std::mutex mutex;
    std::vector<ProxyTurn> turns;
};

VolcengineProxyStandIn::VolcengineProxyStandIn(ProxyStandInOptions options)
    : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    auto script = [state = state_](net::testing::ServerConnection& c) -> asio::awaitable<void> {
        ProxyTurn turn;
        turn.target = c.target;
        turn.authorization = c.headers.contains("authorization") ? c.headers.at("authorization") : "";
        if (turn.authorization != "Bearer " + state->options.bearer_token) {
            turn.refused = true;
            {
                std::lock_guard lock(state->mutex);
                state->turns.push_back(turn);
            }
            // As the proxy does: an error frame naming the refusal, then the close.
            const std::string text = "unauthorized";
            net::testing::ServerMessage refusal{
                true, std::string{0x11, static_cast<char>(0xF0), 0x10, 0x00} + be32(401) +
                          be32(static_cast<std::uint32_t>(text.size())) + text};
            (void)co_await c.write(std::move(refusal));
            co_await c.close();
            co_return;
        }
        std::string pcm;
        std::int32_t sequence = 1;
        for (;;) {
            auto message = co_await c.read();
            if (!message) break;
            auto frame = parse_client_frame(message->data);
            if (!frame) continue;
            if (frame->message_type == kFullClientRequest) continue;
            if (frame->message_type != kAudioOnly) continue;
            pcm += frame->payload;
            ++sequence;
            if (!(frame->flags & kFlagLast)) continue;
            turn.audio_bytes = pcm.size();
            turn.answer = state->options.scripted_text ? *state->options.scripted_text : transcribe_pcm16(pcm);
            net::testing::ServerMessage reply{true, encode_final_response(final_result_json(turn.answer), -sequence)};
            turn.final_sent_ns = monotonic_now_ns();
            // Recorded before the client can see its final, so a reader after the turn finds it.
            {
                std::lock_guard lock(state->mutex);
                state->turns.push_back(turn);
            }
            (void)co_await c.write(std::move(reply));
            break;
        }
        // The client closes once it has its final.
        while (co_await c.read()) {
        }
    };
    server_ = std::make_unique<net::testing::LoopbackWsServer>(std::move(script), state_->options.tls);
}

VolcengineProxyStandIn::~VolcengineProxyStandIn() = default;

std::uint16_t VolcengineProxyStandIn::port() const { return server_->port(); }

std::vector<ProxyTurn> VolcengineProxyStandIn::turns() const {
    std::lock_guard lock(state_->mutex);
    return state_->turns;
}

}  // namespace orvane::testing
