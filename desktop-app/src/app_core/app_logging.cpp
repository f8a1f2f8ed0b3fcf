#include "app_core/app_logging.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

#include "app_core/app_identity.hpp"
#include "base/logging.hpp"
#include "platform/directories.hpp"
#include "app_core/startup_logging.hpp"
#include "platform/files.hpp"

namespace orvane::app {

void install_app_logging() {
    logging::LoggingConfig config;
    config.level = configured_log_level();
    config.stdout_level = configured_terminal_log_level();
    auto directories = platform::make_app_directories(std::string(kAppIdentifier));
    if (auto log_dir = directories->log_dir()) config.log_dir = *log_dir;
    // What the program keeps (settings, database, logs, page data) is the user's alone: its own
    // folders are private before anything is written into them.
    for (auto dir :
         {directories->config_dir(), directories->data_dir(), directories->cache_dir(), directories->log_dir()}) {
        if (dir) (void)platform::create_private_directory(*dir);
    }
    auto installed = logging::install_logging(config);
    if (!installed) {
        ORVANE_LOG_WARN("app_lib", "[Logging] log file unavailable: {}", installed.error().message());
    } else if (config.stdout_level && *config.stdout_level < config.level && !config.log_dir.empty()) {
        // The terminal is told less than the file keeps: say once where the rest is.
        std::printf("Orvane's full log: %s\n", (config.log_dir / logging::kLogFileName).c_str());
        std::fflush(stdout);
    }
}

}  // namespace orvane::app
