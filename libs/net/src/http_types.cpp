// The server's plain types, free of Beast: what the socket-free code above the server uses.
#include "net/http_server.hpp"

namespace orvane::net {

std::optional<std::string_view> HttpRequestHead::field(std::string_view lower_name) const {
    for (const HttpField& f : fields) {
        if (f.name == lower_name) return std::string_view(f.value);
    }
    return std::nullopt;
}

std::size_t HttpRequestHead::field_count(std::string_view lower_name) const {
    std::size_t count = 0;
    for (const HttpField& f : fields) count += f.name == lower_name ? 1 : 0;
    return count;
}

}  // namespace orvane::net
