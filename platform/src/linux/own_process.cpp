/*
 * Recovers the process's own arguments, without the program name, by splitting /proc/self/cmdline
 * at its NUL bytes.
 */
#include <fstream>
#include <iterator>

#include "platform/own_process.hpp"

namespace orvane::platform {

std::vector<std::string> command_line_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> args;
    std::size_t start = 0;
    // For app, NUL, -v, NUL the pieces are app and -v; the final NUL adds no empty one.
    while (start < raw.size()) {
        const auto end = raw.find('\0', start);
        args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

}  // namespace orvane::platform
