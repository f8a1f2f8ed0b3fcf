#include "orvane_keyboard/adpcm.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "base/error.hpp"

namespace orvane::keyboard {

namespace {

constexpr std::array<std::int32_t, 89> kImaStepTable = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr std::array<std::int32_t, 8> kImaIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8};

inline std::int16_t ima_step_nibble(ImaAdpcmState& state, unsigned nibble) {
    const std::int32_t step = kImaStepTable[state.step_index];
    std::int32_t difference = step >> 3;
    if (nibble & 4) difference += step;
    if (nibble & 2) difference += step >> 1;
    if (nibble & 1) difference += step >> 2;
    std::int32_t predictor = state.predictor;
    predictor = (nibble & 8) ? predictor - difference : predictor + difference;
    state.predictor = static_cast<std::int16_t>(std::clamp(predictor, -32768, 32767));
    const std::int32_t index = state.step_index + kImaIndexTable[nibble & 7];
    state.step_index = static_cast<std::uint8_t>(std::clamp(index, 0, static_cast<std::int32_t>(kImaMaxStepIndex)));
    return state.predictor;
}

std::size_t rx_block_len_for(std::uint32_t output_rate) {
    // round() rounds half away from zero; the rate is never negative.
    const double len = std::round(0.03 * static_cast<double>(output_rate));
    return std::max<std::size_t>(1, static_cast<std::size_t>(len));
}

}  // namespace

std::vector<std::int16_t> ima_adpcm_decode(ImaAdpcmState& state, std::span<const std::uint8_t> bytes) {
    std::vector<std::int16_t> out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        out.push_back(ima_step_nibble(state, byte >> 4));
        out.push_back(ima_step_nibble(state, byte & 0x0f));
    }
    return out;
}

std::string Rx83154PacketError::text() const {
    if (kind_ == Kind::wrong_length)
        return fmt::format("RX83154 packet length is {}; expected {} bytes", value_, kRx83154FrameBytes);
    return fmt::format("RX83154 IMA ADPCM step index {} is outside 0..=88", value_);
}

Rx83154PcmDecoder::Rx83154PcmDecoder(std::uint32_t output_rate) { reset(output_rate); }

void Rx83154PcmDecoder::reset(std::uint32_t output_rate) {
    if (output_rate == 0) fatal("output sample rate must be non-zero");
    input_.clear();
    pending_.clear();
    position_ = 0.0;
    step_ = static_cast<double>(kRx83154InputRate) / static_cast<double>(output_rate);
    block_len_ = rx_block_len_for(output_rate);
}

RxPacketResult decode_rx83154_packet(Rx83154PcmDecoder& decoder, std::span<const std::uint8_t> frame) {
    if (frame.size() != kRx83154FrameBytes) return std::unexpected(Rx83154PacketError::wrong_length(frame.size()));
    if (frame[122] > kImaMaxStepIndex) return std::unexpected(Rx83154PacketError::step_index(frame[122]));

    ImaAdpcmState state{static_cast<std::int16_t>(static_cast<std::uint16_t>(frame[120] | (frame[121] << 8))),
                        frame[122]};
    auto& input = decoder.input_;
    for (std::uint8_t byte : frame.first(120)) {
        input.push_back(static_cast<float>(ima_step_nibble(state, byte >> 4)) * (1.0f / 32768.0f));
        input.push_back(static_cast<float>(ima_step_nibble(state, byte & 0x0f)) * (1.0f / 32768.0f));
    }

    auto& pending = decoder.pending_;
    double position = decoder.position_;
    const double step = decoder.step_;
    while (static_cast<double>(input.size()) > position + 1.0) {
        const auto i = static_cast<std::size_t>(position);
        const auto f = static_cast<float>(position - static_cast<double>(i));
        pending.push_back((1.0f - f) * input[i] + f * input[i + 1]);
        position += step;
    }
    const auto consumed = std::min(input.size(), static_cast<std::size_t>(position));
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(consumed));
    decoder.position_ = position - static_cast<double>(consumed);

    RxPcmBlocks blocks;
    const std::size_t block_len = decoder.block_len_;
    const std::size_t whole = pending.size() - pending.size() % block_len;
    for (std::size_t at = 0; at < whole; at += block_len)
        blocks.emplace_back(pending.begin() + static_cast<std::ptrdiff_t>(at),
                            pending.begin() + static_cast<std::ptrdiff_t>(at + block_len));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
    return blocks;
}

std::optional<RxPacketResult> Rx83154PcmDecoder::push_packet(std::span<const std::uint8_t> frame,
                                                             const std::atomic<bool>& forwarding,
                                                             const std::atomic<std::uint64_t>& generation,
                                                             std::uint64_t& last_generation,
                                                             std::uint32_t output_rate) {
    if (!forwarding.load()) return std::nullopt;
    const std::uint64_t g = generation.load();
    if (g == 0) return std::nullopt;
    if (g != last_generation) {
        reset(output_rate);
        last_generation = g;
    }
    auto result = decode_rx83154_packet(*this, frame);
    if (!forwarding.load() || generation.load() != g) return std::nullopt;
    return result;
}

}  // namespace orvane::keyboard
