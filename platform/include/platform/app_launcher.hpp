#pragma once

// Starting installed applications and handing links to their handlers.

#include <filesystem>
#include <set>
#include <string>

#include "base/error.hpp"

namespace orvane::platform {

class AppLauncher {
public:
    virtual ~AppLauncher() = default;
    // Starts the application of an installed desktop entry ("org.gnome.gedit.desktop"); the error
    // is the system's own text.
    virtual Result<void> launch_desktop_id(const std::string& desktop_id) = 0;
    // Hands `uri` to the handler of its scheme. Only schemes in `allowed_schemes` (lower case,
    // without the colon) are opened; "file" links, paths and empty texts never are.
    virtual Result<void> open_uri(const std::string& uri, const std::set<std::string>& allowed_schemes) = 0;
    // Opens `folder`, an existing directory, in the desktop's application for folders (its file
    // manager); anything but a directory is refused, so no file is ever run. The error is the
    // system's own text.
    virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
};

// Checks `uri` against the rules of open_uri and answers its lower-cased scheme.
Result<std::string> checked_uri_scheme(const std::string& uri, const std::set<std::string>& allowed_schemes);

}  // namespace orvane::platform
