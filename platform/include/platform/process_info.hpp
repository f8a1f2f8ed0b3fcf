#pragma once

// Facts about the running process.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace orvane::platform {

unsigned current_process_id();
// The process that started this one, or the one this one was handed to when that ended.
unsigned parent_process_id();
// The current directory, when it can be read.
std::optional<std::string> current_directory();
// The path of the running executable, when the system tells it.
std::optional<std::filesystem::path> current_executable_path();
// Fills `size` bytes from the system's cryptographic random source.
Result<void> fill_random(void* buffer, std::size_t size);
// Loads the program module at `path` into this process and runs its `extern "C" int entry()`,
// returning what it returns. The module stays loaded until the process ends.
Result<int> run_program_module(const std::filesystem::path& path, const char* entry);

}  // namespace orvane::platform
