#include "app_core/app_logging.hpp"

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
    }
}

}  // namespace orvane::app
