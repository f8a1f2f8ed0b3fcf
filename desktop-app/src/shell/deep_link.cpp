#include "deep_link.hpp"

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace orvane::shell {
namespace fs = std::filesystem;

namespace {

// One argument of an Exec line: quoted, with the characters the desktop-entry format reserves
// inside quotes escaped, and '%' doubled so that no field code is read into it.
std::string exec_argument(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += "\\\\";  // the entry's string escape, then the Exec quoting escape
            if (c == '\\')
                out += "\\\\";
            else
                out += c;
            continue;
        }
        if (c == '%') {
            out += "%%";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Values of the entry are one line each.
std::string one_line(std::string_view text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

fs::path followed_links(const fs::path& path) { return platform::path_behind_links(path); }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// `text` with `key=value` in its [Default Applications] section: an existing line of the key is
// replaced, else the line is added at the section's end, else the section is added. Every other
// line stays as it was.
std::string with_default_handler(std::string_view text, const std::string& key, const std::string& value) {
    constexpr std::string_view kSection = "[Default Applications]";
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        lines.emplace_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    const std::string wanted = key + "=" + value + ";";
    std::optional<std::size_t> section_end;  // one past the section's last key line
    bool in_section = false;
    bool done = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trimmed(lines[i]);
        if (line.starts_with("[")) {
            in_section = line == kSection;
            if (in_section) section_end = i + 1;
            continue;
        }
        if (!in_section) continue;
        if (!line.empty() && !line.starts_with("#")) section_end = i + 1;
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos && trimmed(line.substr(0, equals)) == key) {
            const std::string_view current = trimmed(line.substr(equals + 1));
            const bool already = current == value || current == value + ";";
            if (!done && !already) lines[i] = wanted;
            if (done) lines[i].clear();
            done = true;
        }
    }
    if (!done && section_end) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*section_end), wanted);
    } else if (!done) {
        while (!lines.empty() && trimmed(lines.back()).empty()) lines.pop_back();
        if (!lines.empty()) lines.emplace_back();
        lines.emplace_back(kSection);
        lines.push_back(wanted);
    }
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

}  // namespace

Result<fs::path> user_applications_dir(std::optional<std::string> xdg_data_home, std::optional<std::string> home) {
    if (xdg_data_home && fs::path(*xdg_data_home).is_absolute()) {
        return fs::path(*xdg_data_home) / "applications";
    }
    if (home && fs::path(*home).is_absolute()) return fs::path(*home) / ".local/share/applications";
    return fail("no home directory for the desktop entry");
}

std::string scheme_handler_file_name(std::string_view scheme) { return std::string(scheme) + "-url-handler.desktop"; }

std::string scheme_handler_entry(const fs::path& executable, std::string_view scheme, std::string_view product_name,
                                 std::string_view icon_name) {
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Name=" + one_line(product_name) + "\n";
    out += "Exec=" + exec_argument(executable.string()) + " %u\n";
    out += "Icon=" + one_line(icon_name) + "\n";
    out += "Terminal=false\n";
    out += "NoDisplay=true\n";
    out += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
    return out;
}

Result<fs::path> user_mimeapps_list(std::optional<std::string> xdg_config_home, std::optional<std::string> home) {
    if (xdg_config_home && fs::path(*xdg_config_home).is_absolute()) {
        return fs::path(*xdg_config_home) / "mimeapps.list";
    }
    if (home && fs::path(*home).is_absolute()) return fs::path(*home) / ".config/mimeapps.list";
    return fail("no home directory for the default applications");
}

Result<bool> set_default_scheme_handler(const fs::path& mimeapps_list, std::string_view desktop_file,
                                        std::string_view scheme) {
    // A link (a dotfile manager's) is followed to the user's file, which is read only when it is a
    // regular file of a list's size: a FIFO is not waited on, and a device or a huge file behind
    // the link is neither read nor written back.
    const fs::path target = followed_links(mimeapps_list);
    auto read = platform::read_regular_file(target, kMaxMimeappsListBytes);
    const bool existed = read.has_value();
    using Kind = platform::OwnFileReadError::Kind;
    if (!read && read.error().kind == Kind::refused)
        return fail(target.string() + " is left as it is: it " + read.error().message);
    if (!read && read.error().kind == Kind::failed)
        return fail("cannot read " + target.string() + ": " + read.error().message);
    const std::string current = existed ? std::move(*read) : std::string();
    const std::string changed =
        with_default_handler(current, "x-scheme-handler/" + std::string(scheme), std::string(desktop_file));
    if (existed && changed == current) return false;
    // A list the handler's line would take past the bound is left as it is: written, it would be
    // too long for this program to read at every later start.
    if (changed.size() > kMaxMimeappsListBytes) {
        return fail(target.string() + " is left as it is: the handler's line would make it larger than " +
                    std::to_string(kMaxMimeappsListBytes) + " bytes");
    }
    // The user's file keeps the mode it had (a new one gets the usual mode of a desktop
    // configuration file).
    fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    std::error_code ec;
    if (existed) {
        const auto status = fs::symlink_status(target, ec);
        if (!ec && status.permissions() != fs::perms::unknown) mode = status.permissions() & fs::perms::all;
    } else {
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail("cannot create " + target.parent_path().string() + ": " + ec.message());
    }
    auto replaced = platform::replace_file_atomically(target, changed, ".mimeapps.list.", static_cast<unsigned>(mode));
    if (!replaced) return fail("cannot write " + target.string() + ": " + replaced.error().message());
    return true;
}

Result<bool> register_url_scheme(const fs::path& applications_dir, const fs::path& mimeapps_list,
                                 const fs::path& executable, std::string_view scheme, std::string_view product_name,
                                 std::string_view icon_name) {
    const std::string wanted = scheme_handler_entry(executable, scheme, product_name, icon_name);
    const std::string name = scheme_handler_file_name(scheme);
    const fs::path file = applications_dir / name;
    // What stands under the entry's name is looked at only when it is a plain file of the user's
    // no longer than the entry: a link is not followed and a FIFO is not waited on, and whatever
    // else is there is replaced below.
    const auto current = platform::read_file_written_by_user_alone(file, wanted.size());
    // Checked on every start: the user (or another program) may have changed the default.
    if (current && *current == wanted) {
        auto defaulted = set_default_scheme_handler(mimeapps_list, name, scheme);
        if (!defaulted) return std::unexpected(defaulted.error());
        return false;
    }
    std::error_code ec;
    fs::create_directories(applications_dir, ec);
    if (ec) return fail("cannot create " + applications_dir.string() + ": " + ec.message());
    // Written beside under a name made new for it, then renamed over: the desktop never reads half
    // an entry, and nothing already standing beside it is written through. Entries are read by the
    // desktop's own programs: the usual mode of a shared data file.
    auto replaced = platform::replace_file_atomically(file, wanted, "." + name + ".", 0644u);
    if (!replaced) return fail("cannot write " + file.string() + ": " + replaced.error().message());
    auto defaulted = set_default_scheme_handler(mimeapps_list, name, scheme);
    if (!defaulted) return std::unexpected(defaulted.error());
    return true;
}

std::vector<std::string> links_in_arguments(const std::vector<std::string>& args, std::string_view scheme) {
    std::vector<std::string> out;
    for (const std::string& arg : args) {
        if (arg.size() <= scheme.size() + 1 || arg[scheme.size()] != ':') continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            same = same && std::tolower(static_cast<unsigned char>(arg[i])) == scheme[i];
        }
        if (same) out.push_back(arg);
    }
    return out;
}

std::vector<std::string> handed_over_links(const std::vector<std::string>& links, std::string_view scheme) {
    std::vector<std::string> out;
    for (std::string& link : links_in_arguments(links, scheme))
        if (link.size() <= kMaxHandedOverLinkBytes) out.push_back(std::move(link));
    return out;
}

}  // namespace orvane::shell
