#pragma once

// Linux details of the application directories, exposed for tests.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/directories.hpp"

namespace orvane::platform {

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

std::unique_ptr<AppDirectories> make_app_directories(std::string identifier, EnvLookup env);

// A directory of the user's own under `parent` (mode 0700, owned by `uid`), for when the session
// has no runtime directory. Refuses one that someone else owns or can enter.
Result<std::filesystem::path> private_fallback_runtime_dir(const std::filesystem::path& parent, unsigned uid);

}  // namespace orvane::platform
