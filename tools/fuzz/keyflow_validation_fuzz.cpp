// libFuzzer target for the keyflow checks: arbitrary bytes read as a stored keyflow list, each
// keyflow read checked, and the bytes themselves taken as an address and as a step text. A check
// answers or refuses, never crashes; a keyflow it lets pass unrolls to at most 200 steps, and a
// text that passes its placeholder scan renders or is refused with a text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "keyflows/keyflow_forms.hpp"
#include "keyflows/validation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace kf = orvane::keyflows;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto list = kf::read_keyflows_from_text(text)) {
        for (const auto& keyflow : *list) {
            if (!kf::validate_keyflow(keyflow)) continue;
            auto expanded = kf::count_expanded_steps(keyflow.steps);
            if (!expanded || *expanded > kf::kMostExpandedSteps) std::abort();
        }
    }
    if (!orvane::utf8::is_valid(text)) return 0;
    (void)kf::validate_open_url(text);
    const bool scanned = kf::scan_macro_text_placeholders(text, "fuzz").has_value();
    // A clipboard whose text holds a placeholder of its own: it is put in as it is.
    const kf::ClipboardTextReader clipboard = [] {
        return std::expected<std::optional<std::string>, std::string>(std::optional<std::string>("{{date}}"));
    };
    auto rendered = kf::render_keyflow_text(text, kf::LocalTime{2026, 3, 3, 9, 5}, clipboard);
    // Rendering refuses what the scan refuses.
    if (!scanned && rendered) std::abort();
    if (rendered && text.find("{{clipboard}}") == std::string::npos && rendered->find("{{date}}") != std::string::npos)
        std::abort();
    return 0;
}
