#pragma once

// The whole content of a file, for the tests' before-and-after comparisons ("" when missing).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::testing_support {

inline std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace orvane::testing_support
