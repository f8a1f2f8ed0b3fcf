// libFuzzer target for the ZMK Studio frame reader and response decoder as the client drives them:
// arbitrary received bytes cut into reads of arbitrary sizes. Every completed frame stays under
// the cap, decodes or fails with the decode prefix, and framing that payload again reads back as
// the same payload.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "orvane_keyboard/zmk_studio_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::keyboard;
    if (size < 1) return 0;
    const std::size_t cap = 1 + data[0] % 64;
    ZmkFrameReader reader(cap);
    for (std::size_t i = 1; i < size; ++i) {
        const auto fed = reader.feed(data[i]);
        if (reader.payload().size() > cap) std::abort();
        if (fed == ZmkFrameReader::Fed::overflow) {
            reader.reset();
            continue;
        }
        if (fed != ZmkFrameReader::Fed::frame) continue;
        const auto payload = reader.payload();
        auto decoded = decode_zmk_response(payload);
        if (!decoded && !decoded.error().message().starts_with("failed to decode Protobuf message: ")) std::abort();
        if (decoded && zmk_message_text(*decoded).empty()) std::abort();
        ZmkFrameReader again(cap);
        bool done = false;
        for (auto b : frame_zmk_payload(payload)) {
            if (again.feed(b) == ZmkFrameReader::Fed::frame) {
                if (again.payload() != payload) std::abort();
                done = true;
            }
        }
        if (!done) std::abort();
        reader.reset();
    }
    return 0;
}
