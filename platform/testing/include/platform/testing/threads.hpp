#pragma once

// This process's own threads, as a test that checks none outlives its owner counts them.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace orvane::testing_support {

// The threads of this process that named themselves `name` (as the kernel keeps it, at most 15
// characters).
inline std::size_t threads_named(std::string_view name) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string named;
        if (std::getline(comm, named) && named == name) ++count;
    }
    return count;
}

}  // namespace orvane::testing_support
