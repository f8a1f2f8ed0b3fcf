#pragma once

// The short text each key's binding is shown with in a keymap: an RX83154 entry by its kind and
// data bytes, a ZMK binding through the behaviours its keyboard reports (the behaviour's code and
// a readable text per parameter, with ZMK's names for HID usages).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "orvane_keyboard/rx83154_protocol.hpp"
#include "orvane_keyboard/zmk_studio_messages.hpp"

namespace orvane::keyboard {

class ZmkStudioClient;

// "kb 0x02 0x04", "media 0x00e9", "macro 3 count=10", "type=0x05 data=0x1234", ...
std::string describe_rx83154_binding(const rx83154::Rx83154KeymapEntry& entry);

// The keyboard's behaviours by id, as its details answers gave them.
using ZmkBehaviorCatalog = std::unordered_map<std::int32_t, ZmkBehaviorDetails>;

// One details request per distinct behaviour id of `bindings`, in ascending order; a behaviour
// whose request fails is left out, and its bindings are described as unknown.
ZmkBehaviorCatalog build_zmk_behavior_catalog(ZmkStudioClient& client, std::span<const ZmkBehaviorBinding> bindings);

// "&kp A", "&mo layer:1", "&trans", "behavior:7 0x00000005 0x00000000", ...
std::string describe_zmk_binding(const ZmkBehaviorBinding& binding, const ZmkBehaviorCatalog& catalog);
// The text of one parameter (number 1 or 2) under a behaviour's parameter sets; nothing where
// the value needs none.
std::optional<std::string> describe_zmk_parameter(std::span<const ZmkParameterSet> sets, int parameter,
                                                  std::uint32_t value);
// ZMK's name of a HID usage (page in the upper 16 bits): "A", "C_VOL_UP", "HID_KEYBOARD(0x0032)".
std::string zmk_hid_usage_name(std::uint32_t usage);

}  // namespace orvane::keyboard
