// libFuzzer target for the keyboard edition's hand-off reader: arbitrary bytes read as a hand-off
// (a migration or a bare profile) within its size and depth caps, and a profile that reads put
// through the edition's slot checks. Every input is read or refused; a profile that passes the
// checks passes them again unchanged, in canonical order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keyboard_edition/edition_profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace edition = orvane::keyboard_edition;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto migration = edition::read_legacy_handoff(text);
    if (!migration) return 0;
    auto checked = edition::validate_keyboard_profile(migration->profile);
    if (!checked) return 0;
    if (checked->slots.size() != edition::kEditionSlotIds.size()) std::abort();
    for (std::size_t i = 0; i < checked->slots.size(); ++i)
        if (checked->slots[i].id != edition::kEditionSlotIds[i]) std::abort();
    auto again = edition::validate_keyboard_profile(*checked);
    if (!again || *again != *checked) std::abort();
    return 0;
}
