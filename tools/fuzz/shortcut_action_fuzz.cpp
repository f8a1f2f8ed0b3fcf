// libFuzzer target for the shortcut action reader: arbitrary bytes as a saved or submitted action.
// Every input must either be refused with an error text or read into an action whose written form
// reads back to the same action (the canonical form is a fixed point).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shortcut/types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // As the settings loader and the pages give it: a parsed value tree.
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) {
        auto action = orvane::shortcut::shortcut_action_from_wire(value);
        if (action) {
            auto again =
                orvane::shortcut::shortcut_action_from_wire(orvane::shortcut::shortcut_action_to_value(*action));
            if (!again || *again != *action) std::abort();
            (void)orvane::shortcut::validate_shortcut_action(*action, orvane::shortcut::TriggerKind::accelerator,
                                                             orvane::shortcut::shortcut_grammar());
            (void)orvane::shortcut::render(*action);
        }
    }
    // As strict JSON text, where a repeated member is refused.
    (void)orvane::json::from_text<orvane::shortcut::ShortcutActionWire>(text);
    return 0;
}
