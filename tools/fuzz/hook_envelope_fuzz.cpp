// libFuzzer target for the hook envelope's text reader, the daemon's side of the hook channel and
// the path any local agent's hook payload reaches: arbitrary text. The reader must never crash; an
// envelope it accepts must read back the same from its own written form, and any refusal must say
// where in the text it was found.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quor_pallo_core/hook_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = quor::core::read_bridge_envelope(text);
    if (!read) {
        if (read.error().message().find(" at line ") == std::string::npos &&
            read.error().message() != "recursion limit exceeded") {
            std::abort();
        }
        return 0;
    }
    auto again = quor::core::read_bridge_envelope(quor::core::write_bridge_envelope(*read));
    if (!again || again->id != read->id || again->provider != read->provider || again->session_id != read->session_id ||
        again->event_type != read->event_type || again->tool_name != read->tool_name ||
        again->terminal_context != read->terminal_context || again->agent_navigation != read->agent_navigation ||
        again->expects_response != read->expects_response) {
        std::abort();
    }
    return 0;
}
