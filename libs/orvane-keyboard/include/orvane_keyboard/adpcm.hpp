#pragma once

// The voice keyboard's microphone frames: 123 bytes of IMA ADPCM at 15625 samples per second, each
// carrying its own decoder state, turned into 30 ms blocks of float samples at the output rate.
//
// Frame layout: bytes 0-119 hold 240 four-bit codes, the high nibble of each byte first; bytes
// 120-121 the predictor before the first sample (signed, little-endian); byte 122 the step index
// before the first sample (0 to 88).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::keyboard {

inline constexpr std::size_t kRx83154FrameBytes = 123;
inline constexpr std::size_t kRx83154FrameSamples = 240;
inline constexpr std::uint32_t kRx83154InputRate = 15625;
inline constexpr std::uint8_t kImaMaxStepIndex = 88;

struct ImaAdpcmState {
    std::int16_t predictor = 0;
    std::uint8_t step_index = 0;
};

// Two samples per byte, high nibble first; leaves the final state in `state`.
std::vector<std::int16_t> ima_adpcm_decode(ImaAdpcmState& state, std::span<const std::uint8_t> bytes);

// Why a frame was refused. A small value, copied freely.
class Rx83154PacketError {
public:
    enum class Kind : std::uint8_t { wrong_length, step_index_out_of_range };
    static Rx83154PacketError wrong_length(std::size_t length) { return {Kind::wrong_length, length}; }
    static Rx83154PacketError step_index(std::uint8_t index) { return {Kind::step_index_out_of_range, index}; }

    Kind kind() const noexcept { return kind_; }
    // The received length, or the step index byte.
    std::size_t value() const noexcept { return value_; }
    // "RX83154 packet length is 100; expected 123 bytes",
    // "RX83154 IMA ADPCM step index 89 is outside 0..=88".
    std::string text() const;

    friend bool operator==(const Rx83154PacketError&, const Rx83154PacketError&) = default;

private:
    Rx83154PacketError(Kind kind, std::size_t value) : kind_(kind), value_(value) {}
    Kind kind_;
    std::size_t value_;
};

using RxPcmBlocks = std::vector<std::vector<float>>;
using RxPacketResult = std::expected<RxPcmBlocks, Rx83154PacketError>;

// The decoding state of one stream: the resampler's carried input sample and position, and the
// output samples that do not yet make a whole block. Used by one thread.
class Rx83154PcmDecoder {
public:
    // A zero rate is a broken invariant: the program stops.
    explicit Rx83154PcmDecoder(std::uint32_t output_rate);

    // Empties the buffers and sets the step and block length for `output_rate`.
    void reset(std::uint32_t output_rate);

    // The worker's entry: nothing while `forwarding` is clear or the generation is 0, or when either
    // changed while the frame was decoded; a new generation starts from a reset decoder.
    std::optional<RxPacketResult> push_packet(std::span<const std::uint8_t> frame, const std::atomic<bool>& forwarding,
                                              const std::atomic<std::uint64_t>& generation,
                                              std::uint64_t& last_generation, std::uint32_t output_rate);

    double step() const noexcept { return step_; }
    double position() const noexcept { return position_; }
    std::size_t block_len() const noexcept { return block_len_; }
    std::size_t pending_len() const noexcept { return pending_.size(); }
    std::size_t input_len() const noexcept { return input_.size(); }

private:
    friend RxPacketResult decode_rx83154_packet(Rx83154PcmDecoder& decoder, std::span<const std::uint8_t> frame);

    std::vector<float> input_;
    double step_ = 1.0;
    double position_ = 0.0;
    std::vector<float> pending_;
    std::size_t block_len_ = 1;
};

// One frame through the whole chain: ADPCM, floats, resampling, blocks. A refused frame leaves the
// decoder as it was.
RxPacketResult decode_rx83154_packet(Rx83154PcmDecoder& decoder, std::span<const std::uint8_t> frame);

}  // namespace orvane::keyboard
