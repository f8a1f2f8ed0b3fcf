// libFuzzer target for the software remap's rule parser: arbitrary bytes as JSON text read as a
// remap configuration and, when it reads, parsed into rules; and the same bytes as a source key
// and as a target shortcut. Every input is read or refused with an error text; a configuration
// that parses parses again from its normalised form to the same rules, and a normalised target
// is its own normal form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keyboard/remap_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace vk = orvane::voice_keyboard;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto key = vk::parse_remap_source_key(text)) {
        if (!vk::remap_key_virtual_key(*key)) std::abort();
        if (vk::parse_remap_source_key(*key) != *key) std::abort();
    }
    if (auto target = vk::normalize_remap_target(text)) {
        if (vk::normalize_remap_target(*target) != *target) std::abort();
        if (vk::parse_remap_chord(*target).key == 0) std::abort();
    }
    (void)vk::shortcut_primary_key(text);
    auto config = orvane::json::from_text<vk::SoftwareRemapConfig>(text);
    if (!config) return 0;
    (void)vk::remap_owned_keys(config->rules);
    auto parsed = vk::parse_software_remap_rules(*config);
    if (!parsed) return 0;
    auto again = vk::parse_software_remap_rules(parsed->config);
    if (!again || !(again->config == parsed->config) || !(again->compiled == parsed->compiled)) std::abort();
    auto written = orvane::json::from_text<vk::SoftwareRemapConfig>(orvane::json::to_text(parsed->config));
    if (!written || !(*written == parsed->config)) std::abort();
    return 0;
}
