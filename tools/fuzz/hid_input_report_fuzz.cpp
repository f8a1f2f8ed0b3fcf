// libFuzzer target for a linked input device's reports: arbitrary bytes as one input report,
// parsed and mapped to a remote's key on either key table. The parse keeps at most the read
// buffer's bytes, names only the keyboard and consumer pages, and a usage of 0 is a release that
// names no key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "orvane_keyboard/input_monitor.hpp"
#include "orvane_keyboard/tv_remote.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::keyboard;
    const std::span<const std::uint8_t> report(data, size);
    const auto event = parse_hid_input_report(7, report);
    if (!event.report || event.report->size() != std::min(size, hid_input_report_capacity)) std::abort();
    if (!std::equal(event.report->begin(), event.report->end(), report.begin())) std::abort();
    if (event.usage_page != 0 && event.usage_page != 7 && event.usage_page != 12) std::abort();
    if (event.usage_page == 0 && (event.usage != 0 || event.press_state != hid_press_unknown)) std::abort();
    if (event.usage_page != 0 && event.press_state != (event.usage != 0 ? hid_press_pressed : hid_press_released))
        std::abort();
    if (event.usage == 0 && event.key_name) std::abort();
    InputDeviceIdentity xiaomi{"remote", xiaomi_remote_vendor_id, xiaomi_remote_product_id, {}, {}, {}, {}, {}};
    InputDeviceIdentity other{"remote", 1, 2, {}, {}, {}, {}, {}};
    for (const auto& device : {xiaomi, other}) {
        const auto semantic = tv_remote_semantic_event(device, event);
        if (semantic && (event.usage == 0 || semantic->key_name.empty())) std::abort();
    }
    return 0;
}
