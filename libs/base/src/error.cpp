#include "base/error.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvane {

void fatal(std::string_view message) noexcept {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace orvane
