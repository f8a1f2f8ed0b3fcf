// libFuzzer target for the voice keyboard's frame decoder: arbitrary bytes cut into notifications
// of arbitrary lengths, decoded at one of several output rates. Every notification is either
// refused for exactly the reason the frame layout gives (leaving the decoder as it was) or turns
// into whole blocks of in-range samples, with at most one block's worth pending.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "orvane_keyboard/adpcm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::keyboard;
    if (size < 1) return 0;
    static constexpr std::uint32_t kRates[] = {16000, 8000, 48000, 15625, 44100, 10, 1};
    const std::uint32_t rate = kRates[data[0] % std::size(kRates)];
    Rx83154PcmDecoder decoder(rate);
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    while (!rest.empty()) {
        // The first byte of each notification picks its length: mostly a whole frame.
        const std::size_t wanted = rest[0] < 200 ? kRx83154FrameBytes : rest[0] - 200u + 100u;
        rest = rest.subspan(1);
        const auto frame = rest.first(std::min(wanted, rest.size()));
        rest = rest.subspan(frame.size());
        const auto pending = decoder.pending_len();
        const auto position = decoder.position();
        const auto result = decode_rx83154_packet(decoder, frame);
        const bool acceptable = frame.size() == kRx83154FrameBytes && frame[122] <= kImaMaxStepIndex;
        if (result.has_value() != acceptable) std::abort();
        if (!result) {
            if (decoder.pending_len() != pending || decoder.position() != position) std::abort();
            continue;
        }
        for (const auto& block : *result) {
            if (block.size() != decoder.block_len()) std::abort();
            for (float sample : block)
                if (!(sample >= -1.0f && sample <= 1.0f)) std::abort();
        }
        if (decoder.pending_len() >= decoder.block_len() || decoder.input_len() > 1 || decoder.position() < 0)
            std::abort();
    }
    return 0;
}
