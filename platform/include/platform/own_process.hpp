#pragma once

// Facts about the running program itself.

#include <string>
#include <vector>

namespace orvane::platform {

// The arguments the program was started with, without the program name.
std::vector<std::string> command_line_arguments();

}  // namespace orvane::platform
