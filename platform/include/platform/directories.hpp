#pragma once

// Where the application keeps its files. The Linux backend follows the XDG base directories, each
// joined with the application identifier.

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace orvane::platform {

class AppDirectories {
public:
    virtual ~AppDirectories() = default;
    virtual Result<std::filesystem::path> config_dir() const = 0;  // settings
    virtual Result<std::filesystem::path> data_dir()
        const = 0;  // catalogs, models (the database lies beside the settings)
    virtual Result<std::filesystem::path> cache_dir() const = 0;
    virtual Result<std::filesystem::path> log_dir() const = 0;
    virtual Result<std::filesystem::path> runtime_dir() const = 0;  // sockets; private to the user
};

// The system's directories for the application `identifier`.
std::unique_ptr<AppDirectories> make_app_directories(std::string identifier);

}  // namespace orvane::platform
