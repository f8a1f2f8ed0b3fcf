// libFuzzer target for the text that reaches the session locations from outside: the rows tmux
// prints for `list-panes -F` and the reply a page sends. Neither reader may crash; every pane it
// keeps has the five required fields of its row; a reply it accepts reads back the same.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session_location/session_locations.hpp"
#include "session_location/terminal_programs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace orvane::session_location;
    for (const TmuxPane& pane : parse_tmux_pane_list(input)) {
        if (pane.pane_id.find('\n') != std::string::npos || pane.tty == std::optional<std::string>("")) std::abort();
    }
    if (auto line = parse_tmux_pane_line(input)) {
        // Four tabs at least: a kept row has its five required fields.
        if (std::count(input.begin(), input.end(), '\t') < 4) std::abort();
    }
    if (auto reply = read_agent_session_reply_request(input)) {
        std::string again = "[\"";
        auto escape = [](const std::string& text) {
            std::string out;
            for (unsigned char c : text) {
                if (c == '"' || c == '\\') {
                    out += '\\';
                    out += static_cast<char>(c);
                } else if (c < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
            }
            return out;
        };
        again += escape(reply->provider) + "\",\"" + escape(reply->session_id) + "\",\"" + escape(reply->text) + "\"]";
        auto read_back = read_agent_session_reply_request(again);
        if (!read_back || read_back->provider != reply->provider || read_back->session_id != reply->session_id ||
            read_back->text != reply->text) {
            std::abort();
        }
    }
    return 0;
}
