#pragma once

// What the file system says about one file (links followed): kind, size, last write, owner and
// permission bits. Behind an interface so that ownership rules can be tested without root.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/error.hpp"

namespace orvane::platform {

struct FileFacts {
    bool regular = false;
    bool socket = false;  // a Unix domain socket
    std::uintmax_t size = 0;
    std::chrono::system_clock::time_point modified;
    unsigned owner_uid = 0;
    unsigned mode = 0;  // permission bits, as in 0755
};

class FileFactsReader {
public:
    virtual ~FileFactsReader() = default;
    virtual Result<FileFacts> facts(const std::filesystem::path& path) const = 0;
    virtual unsigned current_uid() const = 0;
};

std::shared_ptr<const FileFactsReader> system_file_facts();

}  // namespace orvane::platform
