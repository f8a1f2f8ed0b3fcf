#pragma once

// Reading one record from JSON text in the tests: the error text, or "" when it reads.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json/record.hpp"

namespace quor::catalog::testing {

template <class T>
std::string read_error(std::string_view text) {
    auto read = orvane::json::from_text<T>(text);
    return read ? std::string() : read.error().message();
}

// The error without its " at line L column C" suffix.
template <class T>
std::string read_error_head(std::string_view text) {
    std::string error = read_error<T>(text);
    const auto at = error.rfind(" at line ");
    return at == std::string::npos ? error : error.substr(0, at);
}

template <class T>
T read_ok(std::string_view text) {
    auto read = orvane::json::from_text<T>(text);
    if (!read) throw std::runtime_error(read.error().message());
    return std::move(*read);
}

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace quor::catalog::testing
