#include "app_core/app_logging.hpp"

#include <filesystem>
#include <string>

#include "app_core/app_identity.hpp"
#include "base/logging.hpp"
#include "platform/directories.hpp"
#include "app_core/startup_logging.hpp"

namespace orvane::app {

void install_app_logging() {
    logging::LoggingConfig config;
    config.level = configured_log_level();
    auto directories = platform::make_app_directories(std::string(kAppIdentifier));
    if (auto log_dir = directories->log_dir()) config.log_dir = *log_dir;
    if (!config.log_dir.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(config.log_dir, ignored);
    }
    auto installed = logging::install_logging(config);
    if (!installed) {
        ORVANE_LOG_WARN("app_lib", "[Logging] log file unavailable: {}",
                        installed.error().message());
    }
}

}  // namespace orvane::app
