// libFuzzer target for the voice keyboard's device configuration reader: arbitrary bytes as the
// value stored under "orvane_device_config" or given by a page. Every input must either be refused
// with an error text or read into a record whose normal form is stable: normalising it again, or
// writing it and reading it back, gives the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keyboard/device_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::voice_keyboard;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = orvane::json::from_text<OrvaneDeviceConfig>(text);
    if (!config) {
        if (config.error().message().empty()) std::abort();
        return 0;
    }
    const OrvaneDeviceConfig normal = normalize_orvane_device_config(*config);
    if (normalize_orvane_device_config(normal) != normal) std::abort();
    const std::size_t keys = normal.key_bindings.size();
    if (keys != 3 && keys != 82) std::abort();
    auto back = orvane::json::from_text<OrvaneDeviceConfig>(orvane::json::to_text(normal));
    if (!back || *back != normal) std::abort();
    for (const auto& key : normal.lighting.key_colors)
        if (!normalize_hex_color(key_lighting_color(normal.lighting, key.key_index, normal.lighting.mode)))
            std::abort();
    return 0;
}
