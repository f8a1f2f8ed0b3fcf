#pragma once

// Showing the user a file or folder where it lies: selected in its folder, in the desktop's file
// manager.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/app_launcher.hpp"

namespace orvane::platform {

class ItemReveal {
public:
    virtual ~ItemReveal() = default;
    // Shows `item` (an absolute path to something that exists) in its folder. Waits on the
    // desktop's peers for at most its deadline, so it is called off the window's loop.
    virtual Result<void> reveal(const std::filesystem::path& item) = 0;
};

// How long the file manager has to answer, its start included when the bus starts it for the call.
inline constexpr std::chrono::milliseconds kShowItemsDeadline{5000};

// The file manager's org.freedesktop.FileManager1.ShowItems on the session bus. When none answers
// within `deadline`, the item's folder is opened by `launcher` instead (the folder, never the item
// itself, so nothing is run); when that fails too, the error says both.
std::unique_ptr<ItemReveal> make_file_manager_reveal(std::shared_ptr<AppLauncher> launcher,
                                                     std::chrono::milliseconds deadline = kShowItemsDeadline);

// The file: URI of an absolute path: every byte but the unreserved ones and "/" percent-escaped.
std::string file_uri(const std::filesystem::path& path);

}  // namespace orvane::platform
