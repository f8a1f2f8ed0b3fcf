// Fuzz entry for the installed-app inventory's two readers of outside text: desktop-entry files
// (with the Exec line's program) and a resolver's JSON records. Any input must end in a value or
// an error, never a crash, a hang or a read past the input.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvane_desktop/app_inventory.hpp"
#include "orvane_desktop/desktop_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto entry = orvane::desktop::parse_desktop_entry(text)) {
        if (entry->exec) (void)orvane::desktop::desktop_exec_program(*entry->exec);
    } else if (entry.error().message().empty()) {
        __builtin_trap();
    }
    (void)orvane::desktop::desktop_exec_program(text);
    auto shortcuts = orvane::desktop::read_shortcut_resolver_output(text);
    if (!shortcuts && shortcuts.error().message().empty()) __builtin_trap();
    auto installed = orvane::desktop::read_installed_app_resolver_output(text);
    if (!installed && installed.error().message().empty()) __builtin_trap();
    return 0;
}
