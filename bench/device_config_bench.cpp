// A full voice keyboard configuration (82 bindings, a colour per key with its four state colours),
// read from its stored text and normalised, against parsing the same text with nlohmann alone in
// the same run. Reading and normalising should stay within 3 times the plain parse.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "keyboard/device_config.hpp"

namespace bench_device_config {

namespace vk = orvane::voice_keyboard;

const std::string& full_config_text() {
    static const std::string text = [] {
        vk::OrvaneDeviceConfig config = vk::default_orvane_device_config();
        config.enabled = true;
        config.selected_device_id = "28e9:3000:bluetooth:physical:{0f6c1a2e-77d4-4e4b-9c1a-3c2d1e0f9a8b}";
        config.model_id = "RX83154-Zentrova";
        for (std::uint8_t i = 0; i < 82; ++i) {
            config.key_bindings.push_back(
                {i, orvane::keyboard::KeyActionChord{{"LeftShift", "LeftControl", i % 2 ? "A" : "F13"}}});
        }
        config.lighting.mode = vk::OrvaneLightingMode::pet_state;
        config.lighting.effect = 17;
        for (std::uint8_t i = 0; i < 82; ++i)
            config.lighting.key_colors.push_back({i, "#A0B1C2", vk::default_pet_state_colors()});
        return orvane::json::to_text(config);
    }();
    return text;
}

void BM_DeviceConfigReadAndNormalize(benchmark::State& state) {
    const std::string& text = full_config_text();
    for (auto _ : state) {
        auto config = orvane::json::from_text<vk::OrvaneDeviceConfig>(text);
        if (!config) state.SkipWithError(config.error().message().c_str());
        vk::OrvaneDeviceConfig normal = vk::normalize_orvane_device_config(std::move(*config));
        benchmark::DoNotOptimize(normal);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DeviceConfigReadAndNormalize)->Unit(benchmark::kMicrosecond);

void BM_DeviceConfigPlainNlohmannParse(benchmark::State& state) {
    const std::string& text = full_config_text();
    for (auto _ : state) {
        nlohmann::json tree = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DeviceConfigPlainNlohmannParse)->Unit(benchmark::kMicrosecond);

}  // namespace bench_device_config
