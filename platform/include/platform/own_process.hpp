#pragma once

// Facts about the running program itself.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform {

// The absolute path of the running executable.
Result<std::filesystem::path> executable_path();

// The arguments the program was started with, without the program name.
std::vector<std::string> command_line_arguments();

}  // namespace orvane::platform
