#pragma once

// The "orvane:" URL scheme: the desktop learns that links of this scheme open the program from a
// desktop entry in the user's own applications directory (nothing system-wide).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/process.hpp"
#include "shell/app_config.hpp"  // kDeepLinkScheme

namespace orvane::shell {

// $XDG_DATA_HOME/applications, or ~/.local/share/applications when that is unset or relative.
Result<std::filesystem::path> user_applications_dir(std::optional<std::string> xdg_data_home,
                                                    std::optional<std::string> home);

// The desktop entry that hands links of `scheme` to `executable`, shown with the icon theme's
// `icon_name`.
std::string scheme_handler_entry(const std::filesystem::path& executable, std::string_view scheme,
                                 std::string_view product_name, std::string_view icon_name);

// The entry's file name in the applications directory.
std::string scheme_handler_file_name(std::string_view scheme);

// The user's list of default applications: $XDG_CONFIG_HOME/mimeapps.list, else
// ~/.config/mimeapps.list.
Result<std::filesystem::path> user_mimeapps_list(std::optional<std::string> xdg_config_home,
                                                 std::optional<std::string> home);

// The longest mimeapps.list that is read and edited; a larger one is left as it is.
inline constexpr std::size_t kMaxMimeappsListBytes = 256 * 1024;

// Makes `desktop_file` the default handler of `scheme` in the [Default Applications] section of
// `mimeapps_list`, keeping every other line (comments included). The file is the user's own: a
// symbolic link is edited at its target and stays a link, and the file keeps its mode. What is
// not a regular file (a FIFO, a device) or is longer than kMaxMimeappsListBytes is neither read
// nor written, nor is a list the change would take past that length; the error says why. Returns
// whether the file changed.
Result<bool> set_default_scheme_handler(const std::filesystem::path& mimeapps_list, std::string_view desktop_file,
                                        std::string_view scheme);

// Writes the entry into `applications_dir` when it is missing or differs, and makes it the user's
// default handler of the scheme in `mimeapps_list`. Returns whether the entry was written.
Result<bool> register_url_scheme(const std::filesystem::path& applications_dir,
                                 const std::filesystem::path& mimeapps_list, const std::filesystem::path& executable,
                                 std::string_view scheme, std::string_view product_name, std::string_view icon_name);

// The pages' event for a link handed over by a second start, its payload the links as a list.
inline constexpr std::string_view kNewDeepLinkEvent = "deep-link://new-url";
// A handed-over link longer than this is refused: no link of the program is near it.
inline constexpr std::size_t kMaxHandedOverLinkBytes = 4096;

// The program's arguments that are links of `scheme` (the desktop passes the link as one).
std::vector<std::string> links_in_arguments(const std::vector<std::string>& args, std::string_view scheme);

// The links a second start handed over that the pages are given: links of `scheme`, at most
// kMaxHandedOverLinkBytes long; anything else is dropped.
std::vector<std::string> handed_over_links(const std::vector<std::string>& links, std::string_view scheme);

}  // namespace orvane::shell
