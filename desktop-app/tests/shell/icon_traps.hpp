#pragma once

// What may stand where the program puts a file of its own among the user's (its icons, its link
// handler's entry), for the tests of those installs: a FIFO, which blocks whoever opens it until
// the other end comes; a link to a file far larger than any such file; a link to a device that
// never ends; a link to a small file of the user's elsewhere.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::testing_shell {

enum class IconTrap { fifo, link_to_large_file, link_to_endless_device, link_to_users_file };

inline constexpr std::uintmax_t kLargeFileBytes = std::uintmax_t{1} << 30;
// What the user's file behind a link holds (a list of default applications of theirs).
inline constexpr std::string_view kUsersFileText = "[Default Applications]\ntext/plain=vim.desktop;\n";

inline const char* icon_trap_name(IconTrap trap) {
    switch (trap) {
        case IconTrap::fifo: return "a FIFO";
        case IconTrap::link_to_large_file: return "a link to a large sparse file";
        case IconTrap::link_to_endless_device: return "a link to /dev/zero";
        case IconTrap::link_to_users_file: return "a link to a file of the user's elsewhere";
    }
    return "?";
}

// Puts `trap` under the name `at` (its folder made); the file of a link goes into `scratch`, a
// large one `large_bytes` long and sparse, so it costs no disk. What stands behind the name (the
// FIFO itself, the file, /dev/zero), or none when the trap could not be set.
inline std::optional<std::filesystem::path> plant_icon_trap(const std::filesystem::path& at, IconTrap trap,
                                                            const std::filesystem::path& scratch,
                                                            std::uintmax_t large_bytes = kLargeFileBytes) {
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
            fs::resize_file(behind, large_bytes, ec);
            if (ec) return std::nullopt;
            break;
        case IconTrap::link_to_users_file:
            fs::create_directories(scratch, ec);
            behind = scratch / (at.filename().string() + ".theirs");
            if (!(std::ofstream(behind, std::ios::binary) << kUsersFileText)) return std::nullopt;
            break;
        case IconTrap::link_to_endless_device: break;
    }
    fs::create_symlink(behind, at, ec);
    if (ec) return std::nullopt;
    return behind;
}

}  // namespace orvane::testing_shell
