#pragma once

// Reading what a program under test wrote: its log, a report, a file it was asked to make.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orvane::testing_support {

// The whole file, byte for byte; "" when it is not there (yet) or cannot be read.
inline std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orvane::testing_support
