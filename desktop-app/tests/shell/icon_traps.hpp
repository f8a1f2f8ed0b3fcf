#pragma once

// What may stand where the program puts its icon, for the icon install's tests: a FIFO, which
// blocks whoever opens it for reading until a writer comes; a link to a file far larger than any
// icon; a link to a device that never ends.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace orvane::testing_shell {

enum class IconTrap { fifo, link_to_large_file, link_to_endless_device };

inline constexpr std::uintmax_t kLargeFileBytes = std::uintmax_t{1} << 30;

inline const char* icon_trap_name(IconTrap trap) {
    switch (trap) {
        case IconTrap::fifo: return "a FIFO";
        case IconTrap::link_to_large_file: return "a link to a 1 GiB file";
        case IconTrap::link_to_endless_device: return "a link to /dev/zero";
    }
    return "?";
}

// Puts `trap` under the name `at` (its folder made); the large file of a link goes into `scratch`,
// sparse, so it costs no disk. What stands behind the name (the FIFO itself, the large file,
// /dev/zero), or none when the trap could not be set.
inline std::optional<std::filesystem::path> plant_icon_trap(const std::filesystem::path& at, IconTrap trap,
                                                            const std::filesystem::path& scratch) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(at.parent_path(), ec);
    if (ec) return std::nullopt;
    fs::path behind = "/dev/zero";
    switch (trap) {
        case IconTrap::fifo:
            if (::mkfifo(at.c_str(), 0644) != 0) return std::nullopt;
            return at;
        case IconTrap::link_to_large_file:
            fs::create_directories(scratch, ec);
            behind = scratch / (at.filename().string() + ".large");
            std::ofstream(behind).put('x');
            fs::resize_file(behind, kLargeFileBytes, ec);
            if (ec) return std::nullopt;
            break;
        case IconTrap::link_to_endless_device: break;
    }
    fs::create_symlink(behind, at, ec);
    if (ec) return std::nullopt;
    return behind;
}

}  // namespace orvane::testing_shell
